/*
 * SheetPageTest starts a simulated device, logs in, fetches the configuration, then opens the
 * configuration sheet on a main widget so that tests drive its pages by control id. The number of
 * requests made up to the fetch is kept in fetched, so SentOptions reports only what is sent
 * afterwards. A copy of the fetched configuration kept in original lets DeviceDiff find the bytes
 * of a section that the device now holds differently. Start must come before Open or Show.
 * TearDown deletes the sheet before the widget it was opened on.
 */
#pragma once
// A logged-in client with its configuration fetched from a simulated device
// on loopback, and the configuration sheet opened on it: the base of the
// configuration-page tests. Pages are driven through their control ids.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/core/syscfg_records.h"
#include "config/system_dialog.h"
#include "device/sim_device.h"
#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "platform/thread.h"
#include "support/device_session.h"
#include "support/cgi_test_env.h"
#include "support/qt_app.h"

namespace testsupport {

class SheetPageTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
    void TearDown() override
    {
        // The sheet goes first, while the main widget it was opened on still exists.
        DeleteSystemDialog();
        main.reset();
    }

    // Starts the device, logs in and fetches the configuration; `seed` edits
    // the device's sections before the login.
    void Start(simdevice::DeviceOptions o, const std::function<void(simdevice::Device&)>& seed = nullptr)
    {
        // A device with no accounts gets admin/1234, and the first account is the one the login
        // uses.
        if (o.accounts.empty()) o.accounts = {{"admin", "1234"}};
        dev = std::make_unique<simdevice::Device>(o);
        std::string error;
        ASSERT_TRUE(dev->Start(&error)) << error;
        // The seed runs after the device starts but before the login, so the fetched configuration
        // already holds its edits.
        if (seed) seed(*dev);
        fetched = LoginAndFetchConfiguration(*dev, *env.app, o.accounts.front().name, o.accounts.front().password);
        // A fatal failure inside the fetch returns here, before original and main are set.
        if (HasFatalFailure()) return;
        original = env.app->DeviceConfig;
        main = std::make_unique<QWidget>();
        main->resize(640, 480);
    }
    void Start(const std::string& model, const std::string& firmware = {},
               const std::function<void(simdevice::Device&)>& seed = nullptr)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.firmware = firmware;
        Start(o, seed);
    }
    MySystemDialog* Open()
    {
        sheet = OpenSystemDialog(main.get());
        sheet->m_nNetworkSettleMs = 1;
        return sheet;
    }
    // Opens the sheet and shows `page`.
    template <class Page>
    Page& Show(Page MySystemDialog::*member)
    {
        // Opens the sheet on first use, so Show needs no Open before it.
        if (!sheet) Open();
        Page& page = sheet->*member;
        EXPECT_TRUE(sheet->SetActivePage(&page));
        return page;
    }
    bool ApplyAndWait()
    {
        sheet->OnClickApply();
        // Returns false if the end code has not reached 3 within 10 s; events keep running
        // meanwhile, so the apply's device requests can finish.
        return WaitUntil([this] { return sheet->EndCode() == 3; }, 10000);
    }
    std::vector<std::string> SentOptions(size_t atLeast = 0)
    {
        // With atLeast, waits up to 5 s until the device has seen that many requests beyond the
        // fetch; without it, waits only 30 ms.
        if (atLeast) dev->WaitForRequests(fetched + atLeast, 5000);
        else plat::Sleep(30);
        std::vector<std::string> out;
        const auto all = dev->Requests();
        // Starts at the first request after the fetch; min covers a device that holds fewer
        // requests than fetched. Each SetSysCfg.cgi request is reported by its last Option
        // parameter (empty if it has none), any other request by its path. For example, two
        // SetSysCfg.cgi requests with Option 3 and 7 give {"3", "7"}.
        for (size_t i = std::min(fetched, all.size()); i < all.size(); ++i) {
            const auto& r = all[i];
            std::string option;
            for (const auto& p : r.params)
                if (p.first == "Option") option = p.second;
            out.push_back(r.path == "/SetSysCfg.cgi" ? option : r.path);
        }
        return out;
    }
    // Byte offsets where the device's section differs from what it held at the fetch.
    std::vector<int> DeviceDiff(BYTE option)
    {
        // The fetched image is picked by UsesLongPppoe for the product and firmware the login
        // reported. The comparison stops at the shorter of the device's section and the option's
        // size in SysCfgOption.
        const BYTE* before = original.Image(option, UsesLongPppoe(env.app->str_ProductID, env.app->str_FirmwareVersion));
        const std::vector<uint8_t> now = dev->Section(option);
        std::vector<int> d;
        for (size_t i = 0; i < now.size() && i < SysCfgOption[option].size; ++i)
            if (now[i] != before[i]) d.push_back(int(i));
        return d;
    }
    // Half-open: Range(4, 8) is {4, 5, 6, 7}, ready to compare with DeviceDiff.
    static std::vector<int> Range(int from, int to)
    {
        std::vector<int> r;
        for (int i = from; i < to; ++i) r.push_back(i);
        return r;
    }

    static QLineEdit* EditOf(CPropertyPage& page, int id) { return qobject_cast<QLineEdit*>(page.Control(id)); }
    static void Type(CPropertyPage& page, int id, const std::string& text)
    {
        QLineEdit* e = EditOf(page, id);
        ASSERT_NE(e, nullptr) << id;
        e->setText(QString::fromStdString(text));
    }
    static std::string Text(CPropertyPage& page, int id)
    {
        QLineEdit* e = EditOf(page, id);
        // A missing control, or one that is not a line edit, reads as "<no edit>", so a comparison
        // fails and shows that value.
        return e ? e->text().toStdString() : std::string("<no edit>");
    }
    static void Click(CPropertyPage& page, int id)
    {
        auto* b = qobject_cast<QAbstractButton*>(page.Control(id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
        // The click may start a device request in the background; waiting until every window
        // request has ended makes the page final before the test checks it.
        ASSERT_TRUE(WaitForWindowRequests()) << id;  // a device request the click started has ended
    }
    static bool Checked(CPropertyPage& page, int id)
    {
        auto* b = qobject_cast<QAbstractButton*>(page.Control(id));
        return b && b->isChecked();
    }
    // A missing control counts as hidden here and as not enabled in Enabled.
    static bool Hidden(CPropertyPage& page, int id) { return !page.Control(id) || page.Control(id)->isHidden(); }
    static bool Enabled(CPropertyPage& page, int id) { return page.Control(id) && page.Control(id)->isEnabled(); }
    static QStringList Rows(QTreeWidget* list, int column = 0)
    {
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(column);
        return rows;
    }
    static void Select(QTreeWidget* list, int row)
    {
        list->clearSelection();
        // A negative row only clears the selection.
        if (row >= 0) list->topLevelItem(row)->setSelected(true);
    }

    CgiTestEnv env;
    std::unique_ptr<simdevice::Device> dev;
    std::unique_ptr<QWidget> main;
    MySystemDialog* sheet = nullptr;
    // The number of device requests made up to the end of the fetch; SentOptions skips that many.
    size_t fetched = 0;
    DeviceConfigImages original;
};

}  // namespace testsupport
