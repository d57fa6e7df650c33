// The search window against the simulated device's discovery responder, on
// loopback only (127.255.255.255 / 127.0.0.1), driven by its control ids.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QStyleOption>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/session/app.h"
#include "kernel/app_globals.h"
#include "login/login_dialog.h"
#include "login/core/discovery.h"
#include "login/search_dialog.h"
#include "platform/messages.h"
#include "support/discovery_test_env.h"
#include "support/gui_heartbeat.h"
#include "support/qt_app.h"
#include "support/text_fit.h"

namespace {

std::string TestLocalAddress() { return "127.0.0.1"; }

class SearchTest : public ::testing::Test {
protected:
    // Installs fresh app globals as g_lpApp and clears g_strLocalIP so the search's own setting
    // can be checked. It also installs the address provider and swaps in a recording message sink,
    // keeping the old sink.
    void SetUp() override
    {
        EnsureApp();
        app = std::make_unique<AppGlobals>();
        g_lpApp = app.get();
        g_strLocalIP.clear();
        SetLocalAddressProvider(&TestLocalAddress);
        sink = std::make_shared<plat::RecordingMessageSink>();
        previousSink = plat::SetMessageSink(sink);
    }
    void TearDown() override
    {
        // Undoes SetUp: resets the discovery options and provider, restores the sink, and clears
        // g_lpApp before the globals it points at are released.
        SetDiscoveryOptions(DiscoveryOptions{});
        SetLocalAddressProvider(nullptr);
        plat::SetMessageSink(previousSink);
        g_lpApp = nullptr;
        app.reset();
    }
    // Opens the window and waits for its search to end.
    std::unique_ptr<CSearchDialog> Search(const DiscoveryOptions& o)
    {
        // Every search in these tests must stay on loopback.
        EXPECT_TRUE(o.LoopbackOnly());
        auto d = std::make_unique<CSearchDialog>(nullptr, o);
        // Stands in for the Confirm Authority window. It returns false, as a cancel, when
        // authorityOk is false; otherwise it hands back authUser and authPassword.
        d->SetAuthorityProvider([this](QWidget*, std::string& user, std::string& password) {
            if (!authorityOk) return false;
            user = authUser;
            password = authPassword;
            return true;
        });
        d->show();
        // The search starts as the window is shown, and Apply stays disabled until the search
        // ends.
        EXPECT_TRUE(d->Searching());
        EXPECT_FALSE(d->Control(IDC_SEARCH_APPLY)->isEnabled());
        // Waits up to 10 seconds for the search to finish.
        EXPECT_TRUE(WaitUntil([&] { return !d->Searching(); }, 10000));
        return d;
    }
    static void SelectRow(CSearchDialog& d, int row)
    {
        // Making a row current is how the dialog takes it as selected.
        d.List()->setCurrentItem(d.List()->topLevelItem(row));
    }

    std::unique_ptr<AppGlobals> app;
    std::shared_ptr<plat::RecordingMessageSink> sink;
    std::shared_ptr<plat::MessageSink> previousSink;
    bool authorityOk = true;
    std::string authUser = "admin", authPassword = "1234";
};

// Two more devices answering just before the simulated one: one leaves bytes
// 0-16 of its reply zero, one sends 74 bytes (up to its port); a datagram cut
// before the port is not a reply.
std::vector<std::string> OtherDevices(const simdevice::DiscoveryDatagram& reply)
{
    // A copy of the real reply with the MAC's last byte, the device kind and the address's last
    // octet changed, and bytes 0–16 zeroed.
    std::string other(reinterpret_cast<const char*>(reply.data()), reply.size());
    other[23] = 0x77;           // MAC ...:77
    other[17] = 113;            // "4CH NETWORK DVR"
    other[59] = 77;             // 192.168.1.77
    std::memset(&other[0], 0, 17);
    // The second decoy is the first 74 bytes of the reply, with kind 85 and octet 78.
    std::string third(reinterpret_cast<const char*>(reply.data()), 74);
    third[23] = 0x78;
    third[17] = 85;             // "8CH MPEG4 DVR"
    third[59] = 78;
    // The 73-byte copy stops before the port and must not be listed.
    return {other, third, other.substr(0, 73)};
}

}  // namespace

TEST_F(SearchTest, FindsTheDeviceOnLoopback)
{
    // These stored bytes match the simulated device's MAC ending in cd:56, so that row is marked
    // PREVIOUS.
    app->m_Setting.m_wLastConnectionMAC1 = 0xCD;
    app->m_Setting.m_wLastConnectionMAC2 = 0x56;
    simdevice::DiscoveryResponderOptions ro;
    ro.decoys = OtherDevices;
    DiscoveryTestEnv env(ro);
    ASSERT_TRUE(env.Start());
    auto d = Search(env.Options());
    EXPECT_EQ(g_strLocalIP, "127.0.0.1");
    // Two decoys plus the device make three rows; the 73-byte datagram adds none.
    ASSERT_EQ(d->List()->topLevelItemCount(), 3) << "a datagram cut before the port is not listed";
    EXPECT_EQ(d->NodeCount(), 3);
    struct Row {
        const char* texts[5];
    };
    // Newest first: the simulated device answered last.
    const Row want[3] = {{{"192.168.1.10", "00:12:ab:34:cd:56", "80", "Video Server", "PREVIOUS"}},
                         {{"192.168.1.78", "00:12:ab:34:cd:78", "80", "8CH MPEG4 DVR", ""}},
                         {{"192.168.1.77", "00:12:ab:34:cd:77", "80", "4CH NETWORK DVR", ""}}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(d->List()->topLevelItem(r)->text(c), want[r].texts[c]) << r << "," << c;
    EXPECT_EQ(d->windowTitle(), "Stop_Search");
    // Every column shows its longest text whole, and all fit side by side.
    {
        QTreeWidget* list = d->List();
        // The room taken on each side of a cell: the style's focus-frame margin plus one pixel.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const QFontMetrics fm(list->font());
        // The widest text each column must hold: the longest address, a MAC, a five-digit port,
        // each device kind name listed here, and PREVIOUS.
        const std::vector<std::vector<QString>> longest = {
            {"255.255.255.255"}, {"00:12:ab:34:cd:56"}, {"65535"},
            {DeviceKindName(83), DeviceKindName(85), DeviceKindName(87), DeviceKindName(113), DeviceKindName(118),
             DeviceKindName(119), DeviceKindName(128), DeviceKindName(50)},
            {"PREVIOUS"}};
        int total = 0;
        for (int c = 0; c < 5; ++c) {
            total += list->columnWidth(c);
            for (const QString& t : longest[size_t(c)])
                EXPECT_GE(list->columnWidth(c) - 2 * margin, fm.horizontalAdvance(t))
                    << t.toStdString() << " in a column " << list->columnWidth(c) << " wide";
            // Each column must also be as wide as its header title.
            EXPECT_GE(list->columnWidth(c), list->header()->sectionSizeHint(c)) << "title of column " << c;
        }
        EXPECT_LE(total, list->viewport()->width()) << "the columns need a horizontal scroll bar";
        // A screenshot is saved only when HV_SCREENSHOT_DIR is set.
        const QString shots = QString::fromLocal8Bit(qgetenv("HV_SCREENSHOT_DIR"));
        if (!shots.isEmpty()) d->grab().save(shots + QStringLiteral("/search-list.png"), "PNG");
    }
    for (int id : {IDC_SEARCH_LIST, IDC_SEARCH_AGAIN, IDC_SEARCH_APPLY, IDC_SEARCH_OK, IDC_SEARCH_RESET})
        EXPECT_TRUE(d->Control(id)->isEnabled()) << id;
    // The address field stays disabled until a row is selected.
    EXPECT_FALSE(d->Control(IDC_SEARCH_IP)->isEnabled());
    EXPECT_TRUE(sink->Ids().empty());

    // Selecting a row shows its node; the MAC edit stays read-only.
    SelectRow(*d, 2);
    EXPECT_EQ(d->SelectedIndex(), 0);
    EXPECT_EQ(d->Edit(IDC_SEARCH_IP)->text(), "192.168.1.77");
    EXPECT_TRUE(d->Edit(IDC_SEARCH_IP)->isEnabled());
    EXPECT_TRUE(d->Edit(IDC_SEARCH_MAC)->isReadOnly());
    SelectRow(*d, 0);
    EXPECT_EQ(d->SelectedIndex(), 2);
    EXPECT_EQ(d->Edit(IDC_SEARCH_MAC)->text(), "00:12:ab:34:cd:56");
    // Mask, gateway, DNS and port come from the simulated device's reply.
    EXPECT_EQ(d->Edit(IDC_SEARCH_MASK)->text(), "255.255.255.0");
    EXPECT_EQ(d->Edit(IDC_SEARCH_GATEWAY)->text(), "192.168.1.1");
    EXPECT_EQ(d->Edit(IDC_SEARCH_DNS)->text(), "168.95.1.1");
    EXPECT_EQ(d->Edit(IDC_SEARCH_PORT)->text(), "80");

    // Escape does not end the window; OK does, with the chosen device.
    d->reject();
    EXPECT_TRUE(d->isVisible());
    d->Button(IDC_SEARCH_OK)->click();
    // OK ends the window with flag 1 and the selected device's address and port.
    EXPECT_EQ(d->ResultFlag(), 1);
    EXPECT_EQ(d->ResultAddress(), "192.168.1.10");
    EXPECT_EQ(d->Port(), 80u);
}

TEST_F(SearchTest, NoDeviceEndsWithAnEmptyList)
{
    // A never-started responder and a free device port mean nobody answers.
    DiscoveryTestEnv env;  // never started: nobody answers
    DiscoveryOptions o = env.Options();
    o.devicePort = FreeLoopbackUdpPort();
    auto d = Search(o);
    EXPECT_EQ(d->List()->topLevelItemCount(), 0);
    EXPECT_EQ(d->windowTitle(), "Stop_Search");
    // Apply and Reset with no row selected each report 4044; OK with nothing selected then gives
    // flag 0.
    d->Button(IDC_SEARCH_APPLY)->click();
    d->Button(IDC_SEARCH_RESET)->click();
    EXPECT_EQ(sink->Ids(), (std::vector<int>{4044, 4044}));
    d->Button(IDC_SEARCH_OK)->click();
    EXPECT_EQ(d->ResultFlag(), 0);
}

TEST_F(SearchTest, ReplyPortInUse)
{
    DiscoveryTestEnv env;
    ASSERT_TRUE(env.Start());
    // The holder binds the reply port first, so the window's own receiver cannot open it.
    DiscoveryReceiver holder;
    ASSERT_TRUE(holder.Open(env.Options()));
    auto d = Search(env.Options());
    // The window reports 4006, and its search ends without sending anything.
    EXPECT_EQ(sink->Ids(), std::vector<int>{4006});
    EXPECT_EQ(d->windowTitle(), "Stop_Search");
    EXPECT_TRUE(d->Control(IDC_SEARCH_OK)->isEnabled());
    EXPECT_FALSE(d->Control(IDC_SEARCH_APPLY)->isEnabled());
    // A 200 ms wait confirms that no request reached the device.
    EXPECT_FALSE(env.device->WaitForRequests(1, 200)) << "nothing is sent without a reply socket";
    holder.Close();
}

TEST_F(SearchTest, ApplyAndReset)
{
    struct Case {
        const char* what;
        bool reset;
        const char* newAddress;  // null: unchanged
        bool authorityOk;
        std::string user, password;
        bool staticMode;
        uint8_t deviceType;
        std::vector<int> messages;
        bool sent;
        bool changed;
    };
    // Each row gives the button, a new address (null leaves the field as listed), the authority
    // answer and credentials, the device's static mode and kind, the expected message ids, whether
    // a second request reaches the device, and whether its record changes.
    const Case cases[] = {
        {"set ip", false, "10.0.0.5", true, "admin", "1234", true, 50, {4005}, true, true},
        {"set ip, mpeg4 dvr", false, "10.0.0.5", true, "admin", "1234", true, 87, {4005}, true, true},
        {"set ip, unknown kind", false, "10.0.0.5", true, "admin", "1234", true, 201, {4005}, true, true},
        {"set ip, network dvr", false, "10.0.0.5", true, "admin", "1234", true, 113, {4036}, false, false},
        {"set ip, unchanged", false, nullptr, true, "admin", "1234", true, 50, {4067}, false, false},
        {"set ip, cancelled", false, "10.0.0.5", false, "admin", "1234", true, 50, {}, false, false},
        {"set ip, empty user", false, "10.0.0.5", true, "", "1234", true, 50, {4080}, false, false},
        {"set ip, long password", false, "10.0.0.5", true, "admin", std::string(16, 'p'), true, 50, {4049}, false, false},
        {"set ip, wrong password", false, "10.0.0.5", true, "admin", "4321", true, 50, {4081}, true, false},
        {"set ip, dhcp", false, "10.0.0.5", true, "admin", "1234", false, 50, {4102}, true, false},
        {"set ip, octet 300", false, "10.0.0.300", true, "admin", "1234", true, 50, {4004}, false, false},
        {"reset", true, nullptr, true, "admin", "1234", true, 50, {4062}, true, true},
        {"reset, wrong password", true, nullptr, true, "admin", "0", true, 50, {4081}, true, false},
        {"reset, dhcp", true, nullptr, true, "admin", "1234", false, 50, {4102}, true, false},
    };
    for (const Case& c : cases) {
        simdevice::DiscoveryResponderOptions ro;
        ro.deviceType = c.deviceType;
        ro.staticMode = c.staticMode;
        ro.record.address = {192, 168, 1, 60};
        DiscoveryTestEnv env(ro);
        ASSERT_TRUE(env.Start());
        auto d = Search(env.Options());
        ASSERT_EQ(d->List()->topLevelItemCount(), 1) << c.what;
        SelectRow(*d, 0);
        if (c.newAddress) d->Edit(IDC_SEARCH_IP)->setText(c.newAddress);
        authorityOk = c.authorityOk;
        authUser = c.user;
        authPassword = c.password;
        // Cleared so only the button's own messages are compared.
        sink->Clear();
        const auto before = env.device->Record();
        d->Button(c.reset ? IDC_SEARCH_RESET : IDC_SEARCH_APPLY)->click();
        // Waits for the window's exchange with the device to end.
        EXPECT_TRUE(WaitForWindowRequests()) << c.what;
        EXPECT_EQ(sink->Ids(), c.messages) << c.what;
        // The search itself was request 1.
        EXPECT_EQ(env.device->WaitForRequests(2, c.sent ? 2000 : 200), c.sent) << c.what;
        const auto after = env.device->Record();
        if (!c.changed) {
            EXPECT_EQ(after, before) << c.what;
        } else if (c.reset) {
            // A reset brings back the simulator's factory record.
            EXPECT_EQ(after, ro.factory) << c.what;
        } else {
            // Setting the IP changes only the address; the mask and web port stay.
            EXPECT_EQ(after.address, (std::array<uint8_t, 4>{10, 0, 0, 5})) << c.what;
            EXPECT_EQ(after.netMask, before.netMask) << c.what;
            EXPECT_EQ(after.webPort, before.webPort) << c.what;
        }
        d->Button(IDC_SEARCH_OK)->click();
        EXPECT_EQ(d->ResultFlag(), 1) << c.what;
        // The result address follows the IP field: the typed address even where the device refused
        // it, otherwise the listed .60.
        EXPECT_EQ(d->ResultAddress().toStdString(), c.newAddress ? c.newAddress : "192.168.1.60") << c.what;
    }
}

// APPLY against a device that answers with the search's code in byte 16,
// and against one whose late answer to a reset comes before the set IP's
// own: the window tells what the device did with the set IP.
TEST_F(SearchTest, ApplyTellsTheSetIpsOwnAnswer)
{
    using Datagram = simdevice::DiscoveryDatagram;
    struct Case {
        const char* what;
        bool lateReset;    // a reset's answer (wrong password) just before
        bool searchCode;   // the set IP answered with byte 16 of a search
        std::vector<int> messages;
    };
    const Case cases[] = {
        {"answered with the search's code", false, true, {4005}},
        {"a reset's late answer first", true, false, {4005}},
    };
    for (const Case& c : cases) {
        // An empty slot, filled once env exists, because the decoys lambda is handed to env first
        // but needs the device to build a reset reply.
        auto responder = std::make_shared<simdevice::DiscoveryResponder*>(nullptr);
        simdevice::DiscoveryResponderOptions ro;
        ro.record.address = {192, 168, 1, 60};
        // Decoys go out just before the reply. In the late-reset case, a set-IP reply is preceded
        // by a reset reply with result 0.
        ro.decoys = [responder, c](const Datagram& reply) {
            std::vector<std::string> d;
            if (c.lateReset && reply[16] == QZ_CODE_SET_IP) {
                const Datagram reset = (*responder)->BuildReply(QZ_CODE_RESET, 0);
                d.emplace_back(reinterpret_cast<const char*>(reset.data()), reset.size());
            }
            return d;
        };
        // Only the set-IP reply is altered: delayed 300 ms in the late-reset case, or given the
        // search's code in byte 16 in the other case.
        ro.shapeReply = [c](const Datagram& reply) {
            std::string s(reinterpret_cast<const char*>(reply.data()), reply.size());
            if (reply[16] != QZ_CODE_SET_IP) return s;
            if (c.lateReset) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.searchCode) s[16] = char(QZ_CODE_SEARCH);
            return s;
        };
        DiscoveryTestEnv env(ro);
        *responder = env.device.get();
        ASSERT_TRUE(env.Start());
        auto d = Search(env.Options());
        ASSERT_EQ(d->List()->topLevelItemCount(), 1) << c.what;
        SelectRow(*d, 0);
        d->Edit(IDC_SEARCH_IP)->setText("10.0.0.5");
        sink->Clear();
        d->Button(IDC_SEARCH_APPLY)->click();
        EXPECT_TRUE(WaitForWindowRequests()) << c.what;
        // Both cases report 4005, as a successful set IP does in ApplyAndReset, and the device's
        // address is changed.
        EXPECT_EQ(sink->Ids(), c.messages) << c.what;
        EXPECT_EQ(env.device->Record().address, (std::array<uint8_t, 4>{10, 0, 0, 5})) << c.what;
        d->Button(IDC_SEARCH_OK)->click();
    }
}

// The device has stopped answering: APPLY and RESET DEFAULT wait for it
// beside the window's thread. The window goes on answering, shows that it
// waits (busy cursor; APPLY, RESET DEFAULT and SEARCH AGAIN disabled) and
// tells the time-out at the end; OK meanwhile ends the wait at once, untold.
TEST_F(SearchTest, ExchangeWithASilentDeviceLeavesTheWindowAnswering)
{
    struct Case {
        const char* what;
        int button;
        bool okMeanwhile;
        std::vector<int> messages;
    };
    const Case cases[] = {
        {"apply", IDC_SEARCH_APPLY, false, {4064}},
        {"reset", IDC_SEARCH_RESET, false, {4064}},
        {"apply, then OK", IDC_SEARCH_APPLY, true, {}},
    };
    // The buttons that must be disabled while an exchange waits.
    const int waitingOnes[] = {IDC_SEARCH_APPLY, IDC_SEARCH_RESET, IDC_SEARCH_AGAIN};
    for (const Case& c : cases) {
        DiscoveryTestEnv env;
        ASSERT_TRUE(env.Start());
        DiscoveryOptions o = env.Options();
        // 3-second waits keep each case short.
        o.setIpWaitSeconds = o.resetWaitSeconds = 3;
        auto d = Search(o);
        ASSERT_EQ(d->List()->topLevelItemCount(), 1) << c.what;
        SelectRow(*d, 0);
        // The device stops after the search, so it never answers the button's request.
        env.device->Stop();
        d->Edit(IDC_SEARCH_PORT)->setText("8080");
        sink->Clear();
        // Ticks every 20 ms; a stall in the window's thread shows up as lateness.
        testsupport::GuiHeartbeat beat(std::chrono::milliseconds(20));
        d->Button(c.button)->click();
        // Right after the click the request is out and nothing has been told yet.
        EXPECT_TRUE(d->RequestOut()) << c.what;
        EXPECT_TRUE(sink->Ids().empty()) << c.what << ": told before the wait";
        EXPECT_EQ(d->cursor().shape(), Qt::BusyCursor) << c.what;
        for (int id : waitingOnes) EXPECT_FALSE(d->Control(id)->isEnabled()) << c.what << " " << id;
        // Ten ticks while the device keeps silent (a window's thread held
        // by the wait would have none before its end).
        EXPECT_TRUE(beat.WaitForTicks(10, 20000)) << c.what;
        // After ten ticks, about 200 ms, the 3-second wait is still running.
        EXPECT_TRUE(d->RequestOut()) << c.what << ": the device never answered";
        if (c.okMeanwhile) {
            // OK ends the wait at once and tells nothing, so the expected message list is empty.
            d->Button(IDC_SEARCH_OK)->click();
            // A wait left to its 3-s time-out would tell it (checked below).
            EXPECT_TRUE(WaitForWindowRequests(10000)) << c.what << ": the wait did not end";
        } else {
            EXPECT_TRUE(WaitForWindowRequests()) << c.what;
            // A thread held by the exchange would be late by its 3-s time-out,
            // one waiting a second by a second.
            EXPECT_LT(beat.LateMs(), testsupport::kNoWaitOwnMs) << c.what << ": the window's thread waited";
            // Prints the heartbeat figures under the case's name.
            beat.Print(c.what);
            EXPECT_EQ(d->cursor().shape(), Qt::ArrowCursor) << c.what;
            for (int id : waitingOnes) EXPECT_TRUE(d->Control(id)->isEnabled()) << c.what << " " << id;
            // The address is still the simulated device's default .10, since nothing changed.
            EXPECT_EQ(d->ResultAddress(), "192.168.1.10") << c.what;
        }
        // A wait that reaches its time-out is told as 4064.
        EXPECT_EQ(sink->Ids(), c.messages) << c.what;
    }
}

TEST_F(SearchTest, SearchAgainListsAfresh)
{
    DiscoveryTestEnv env;
    ASSERT_TRUE(env.Start());
    auto d = Search(env.Options());
    ASSERT_EQ(d->List()->topLevelItemCount(), 1);
    SelectRow(*d, 0);
    // Search Again clears the selection, disables the address field and starts a new search.
    d->Button(IDC_SEARCH_AGAIN)->click();
    EXPECT_EQ(d->SelectedIndex(), -1);
    EXPECT_TRUE(d->Searching());
    EXPECT_FALSE(d->Control(IDC_SEARCH_IP)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !d->Searching(); }, 10000));
    // One row, not two: the list is rebuilt rather than added to.
    EXPECT_EQ(d->List()->topLevelItemCount(), 1);
    EXPECT_EQ(d->NodeCount(), 1);
    // The device saw both search requests.
    EXPECT_EQ(env.device->Requests().size(), 2u);
}

TEST_F(SearchTest, ClosingDuringASearchEndsItsThread)
{
    DiscoveryTestEnv env;  // nobody answers: the thread waits
    DiscoveryOptions o = env.Options();
    // A 30-second wait keeps the thread waiting when the window is destroyed.
    o.searchWaitSeconds = 30;
    const uint32_t abandoned = plat::AbandonedThreadCount();
    {
        CSearchDialog d(nullptr, o);
        d.show();
        ASSERT_TRUE(d.Searching());
        // Runs events for the full 100 ms, since the condition is never true.
        WaitUntil([] { return false; }, 100);
    }
    // Closing the window must end the search thread, not abandon it.
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    // The reply port is free again.
    DiscoveryReceiver again;
    // The reply port must be free after the window is gone.
    EXPECT_TRUE(again.Open(o));
}

// The window grows when its columns need more room than the list has (a
// larger font); the list, the detail fields and the buttons keep a right
// margin equal to the left one at either width.
TEST_F(SearchTest, MarginsMatchAfterTheWindowGrows)
{
    // The larger font applies only while the window is built; the usual font is restored at once.
    const QFont usual = QApplication::font();
    for (double scale : {1.0, 1.6}) {
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(font);
        CSearchDialog d(nullptr, DiscoveryOptions{});  // never shown: no search
        QApplication::setFont(usual);
        if (scale > 1.0) {
            // At 1.6 times the font, the columns need more room, so the window must be wider than
            // 540.
            ASSERT_GT(d.width(), 540) << "the window did not grow";
        }
        struct Group {
            const char* what;
            std::vector<QWidget*> widgets;
        };
        // Direct children are sorted into the list, push buttons, and everything else (labels and
        // fields).
        Group groups[] = {{"list", {d.List()}}, {"fields", {}}, {"buttons", {}}};
        for (QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w == d.List()) continue;
            groups[qobject_cast<QPushButton*>(w) ? 2 : 1].widgets.push_back(w);
        }
        for (const Group& g : groups) {
            ASSERT_FALSE(g.widgets.empty()) << g.what;
            int left = d.width(), right = 0;
            for (QWidget* w : g.widgets) {
                left = std::min(left, w->x());
                right = std::max(right, w->x() + w->width());
            }
            // The right margin (window width minus the rightmost edge) must equal the left margin,
            // and both must be 10.
            EXPECT_EQ(d.width() - right, left) << g.what << " in a window " << d.width() << " wide";
            EXPECT_EQ(left, 10) << g.what;
        }
    }
}

// At a larger font every label, button and field is as large as its text
// needs (never smaller than at the usual font): a label's and a button's
// caption, a field's longest value (an address "ddd.ddd.ddd.ddd", a MAC
// address "xx:xx:xx:xx:xx:xx", a port "ddddd") in any digit, and a field's
// height for the font. The controls stay inside the window, apart from each
// other, in their places (list, fields, then buttons), with equal margins.
TEST_F(SearchTest, EveryControlFitsItsTextAtALargerFont)
{
    const QFont usual = QApplication::font();
    const QString digits = QStringLiteral("0123456789"), hex = QStringLiteral("0123456789abcdef");
    // Replaces each 'x' in the pattern with c; for example, "xxxxx" with '8' gives "88888".
    auto filled = [](const QString& pattern, QChar c) {
        QString t = pattern;
        for (QChar& x : t)
            if (x == QLatin1Char('x')) x = c;
        return t;
    };
    struct Field {
        int id;
        QString pattern, chars;
    };
    const Field fields[] = {
        {IDC_SEARCH_IP, QStringLiteral("xxx.xxx.xxx.xxx"), digits},
        {IDC_SEARCH_MAC, QStringLiteral("xx:xx:xx:xx:xx:xx"), hex},
        {IDC_SEARCH_PORT, QStringLiteral("xxxxx"), digits},
        {IDC_SEARCH_MASK, QStringLiteral("xxx.xxx.xxx.xxx"), digits},
        {IDC_SEARCH_GATEWAY, QStringLiteral("xxx.xxx.xxx.xxx"), digits},
        {IDC_SEARCH_DNS, QStringLiteral("xxx.xxx.xxx.xxx"), digits},
    };
    for (double scale : {1.0, 1.25, 1.6, 2.0}) {
        SCOPED_TRACE(testing::Message() << "font x" << scale);
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(font);
        CSearchDialog d(nullptr, DiscoveryOptions{});  // never shown: no search
        QApplication::setFont(usual);
        // Counts of too-small controls, for the summary line.
        int badLabels = 0, badButtons = 0, badFields = 0;
        const QList<QWidget*> controls = d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* w : controls) {
            const QRect g = w->geometry();
            EXPECT_TRUE(QRect(QPoint(0, 0), d.size()).contains(g)) << "a control outside the window";
            // Every pair of controls is checked both ways, so one overlap is reported twice.
            for (QWidget* other : controls)
                if (other != w && other->geometry().intersects(g))
                    ADD_FAILURE() << "controls overlap at " << g.x() << "," << g.y();
            if (auto* label = qobject_cast<QLabel*>(w)) {
                const QSize need = label->sizeHint();
                // Labels are at least 95x22, and buttons at least 120x28.
                EXPECT_GE(g.width(), 95);
                EXPECT_GE(g.height(), 22);
                if (need.width() > g.width() || need.height() > g.height()) {
                    ++badLabels;
                    ADD_FAILURE() << "label \"" << label->text().toStdString() << "\" " << g.width() << "x"
                                  << g.height() << " needs " << need.width() << "x" << need.height();
                }
            } else if (auto* button = qobject_cast<QPushButton*>(w)) {
                const QSize need = button->sizeHint();
                EXPECT_GE(g.width(), 120);
                EXPECT_GE(g.height(), 28);
                // Buttons must sit below the DNS field, the last field.
                EXPECT_GT(g.y(), d.Edit(IDC_SEARCH_DNS)->geometry().bottom()) << "buttons below the fields";
                if (need.width() > g.width() || need.height() > g.height()) {
                    ++badButtons;
                    ADD_FAILURE() << "button \"" << button->text().toStdString() << "\" " << g.width() << "x"
                                  << g.height() << " needs " << need.width() << "x" << need.height();
                }
            }
        }
        for (const Field& f : fields) {
            QLineEdit* edit = d.Edit(f.id);
            ASSERT_NE(edit, nullptr);
            const QRect g = edit->geometry();
            EXPECT_GE(g.width(), 150);
            EXPECT_GT(g.top(), d.List()->geometry().bottom()) << "fields below the list";
            // The text area: the style's contents rectangle less the field's own margin of 2 on either side.
            QStyleOptionFrame opt;
            opt.initFrom(edit);
            opt.rect = QRect(QPoint(0, 0), g.size());
            opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
            opt.midLineWidth = 0;
            opt.state |= QStyle::State_Sunken;
            // The style's contents width, less the field's margin of 2 on each side.
            const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit).width() - 4;
            const QFontMetrics fm(edit->font());
            int widest = 0;
            // The widest filling of the pattern over every allowed character, plus one pixel.
            for (QChar c : f.chars) widest = std::max(widest, fm.horizontalAdvance(filled(f.pattern, c)) + 1);
            const int needHeight = edit->sizeHint().height();
            if (widest > room || needHeight > g.height()) {
                ++badFields;
                ADD_FAILURE() << "field " << f.id << " " << g.width() << "x" << g.height() << " has room for "
                              << room << " px of text, needs " << widest << ", height " << needHeight;
            }
        }
        // A summary line per scale, whatever the checks found.
        std::printf("[ figure ] font x%.2f: window %dx%d, %d labels, %d buttons, %d fields too small\n", scale,
                    d.width(), d.height(), badLabels, badButtons, badFields);
        // The margins still match.
        int left = d.width(), right = 0;
        for (QWidget* w : controls) {
            left = std::min(left, w->x());
            right = std::max(right, w->x() + w->width());
        }
        EXPECT_EQ(left, 10);
        EXPECT_EQ(d.width() - right, left);
    }
}

TEST_F(SearchTest, ConfirmAuthorityFields)
{
    CConfirmAuthorityDialog a;
    EXPECT_EQ(a.windowTitle(), "Confirm Authority");
    // Both fields take at most 15 characters, so 16 typed characters leave 15.
    EXPECT_EQ(a.Edit(IDC_AUTH_USERNAME)->maxLength(), 15);
    EXPECT_EQ(a.Edit(IDC_AUTH_PASSWORD)->maxLength(), 15);
    EXPECT_EQ(a.Edit(IDC_AUTH_PASSWORD)->echoMode(), QLineEdit::Password);
    a.Edit(IDC_AUTH_USERNAME)->setText(QString(16, QLatin1Char('u')));
    EXPECT_EQ(a.UserName(), std::string(15, 'u'));
}

// At larger fonts the Confirm Authority window's labels, fields and buttons
// are as large as their text needs ("User name :" whole, fields as high as
// the font); at the usual font the window keeps its size.
TEST_F(SearchTest, ConfirmAuthorityFitsItsTextAtLargerFonts)
{
    for (double scale : {1.0, 1.25, 1.6, 2.0}) {
        SCOPED_TRACE(testing::Message() << "font x" << scale);
        QSize size;
        // Builds the window at the given font scale, counts controls too small for their text, and
        // reports the window size.
        const testsupport::TextFit bad = testsupport::CheckTextFitsAtScale(
            scale, [] { return std::make_unique<CConfirmAuthorityDialog>(); }, "Confirm Authority", &size);
        EXPECT_EQ(bad.Total(), 0);
        if (scale == 1.0) {
            // At the usual font the window stays 260x120.
            EXPECT_EQ(size, QSize(260, 120));
        }
    }
}

TEST_F(SearchTest, LoginWindowTakesTheChosenDevice)
{
    simdevice::DiscoveryResponderOptions ro;
    ro.record.address = {192, 168, 3, 33};
    ro.record.webPort = 8765;
    DiscoveryTestEnv env(ro);
    ASSERT_TRUE(env.Start());
    // The login window's own search uses these loopback options.
    SetDiscoveryOptions(env.Options());
    g_strLocalIP = "127.0.0.1";
    LoginDialog login(QStringLiteral("10.0.0.1"), QStringLiteral("admin"), QStringLiteral("80"));
    bool chosen = false;
    // With a delay of 0, this runs inside the modal event loop that OnSearchButton starts, where
    // the active modal widget is the search window.
    QTimer::singleShot(0, [&] {
        auto* search = qobject_cast<CSearchDialog*>(QApplication::activeModalWidget());
        if (!search) return;
        EXPECT_TRUE(search->Options().LoopbackOnly());
        // If the search never settles on one node, OK is still pressed to end the modal loop, and
        // chosen stays false.
        if (!WaitUntil([&] { return !search->Searching() && search->NodeCount() == 1; }, 10000)) {
            search->Button(IDC_SEARCH_OK)->click();
            return;
        }
        search->List()->setCurrentItem(search->List()->topLevelItem(0));
        search->Button(IDC_SEARCH_OK)->click();
        chosen = true;
    });
    // Returns only after the search window closes.
    login.OnSearchButton();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(login.AddressText(), "192.168.3.33");
    EXPECT_EQ(login.PortText(), "8765");
    // The chosen address and port are also written to the app settings.
    EXPECT_EQ(app->m_Setting.m_strServerName, "192.168.3.33");
    EXPECT_EQ(app->m_Setting.m_wWebPort, 8765);
}
