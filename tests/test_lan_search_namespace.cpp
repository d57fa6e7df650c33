// The login window's Search as a user meets it, in a network namespace the
// test makes: the simulated device of the normal run answers the broadcast
// to 255.255.255.255, is listed with its address and kind, is chosen, and the
// login to it succeeds. Where no namespace can be made the test skips; the
// machine's own network never sees a datagram.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <memory>

#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "device/sim_discovery.h"
#include "kernel/app_globals.h"
#include "kernel/session/app.h"
#include "login/core/discovery.h"
#include "login/login_dialog.h"
#include "login/search_dialog.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/net_namespace.h"
#include "support/qt_app.h"

namespace {

// Runs in the namespace's child process only (the QApplication is made there).
bool SearchChooseAndLogIn(std::string& message)
{
    EnsureApp();
    auto app = std::make_unique<AppGlobals>();
    g_lpApp = app.get();
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);
    plat::SetProgramFolderOverride(HV_BIN_DIR);

    // The simulated device as its normal run starts it: web server on loopback,
    // LAN search answered on port 7777.
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    simdevice::Device device(o);
    if (!device.Start(&message)) return false;
    simdevice::DeviceDiscoverySettings settings;
    settings.webAddress = device.Address();
    settings.webPort = device.Port();
    settings.model = "ZK10";
    simdevice::DiscoveryResponderOptions ro;
    if (!simdevice::MakeDeviceDiscoveryOptions(settings, ro, &message)) return false;
    simdevice::DiscoveryResponder responder(ro);
    if (!responder.Start(&message)) return false;

    // The client's own addresses and ports; only the waits are shorter.
    DiscoveryOptions d;
    d.searchWaitSeconds = 1;
    SetDiscoveryOptions(d);

    LoginDialog login(QStringLiteral("10.1.1.1"), QStringLiteral("admin"), QStringLiteral("80"));
    login.show();
    std::string listed;
    QTimer::singleShot(0, &login, [&] {
        login.Button(IDC_LOGIN_SEARCH)->click();  // runs the search window modally
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* search = qobject_cast<CSearchDialog*>(QApplication::activeModalWidget());
        if (!search || search->Searching()) return;
        poll.stop();
        QTreeWidget* list = search->List();
        if (list->topLevelItemCount() > 0) {
            for (int c = 0; c < 4; ++c) listed += list->topLevelItem(0)->text(c).toStdString() + "|";
            list->setCurrentItem(list->topLevelItem(0));
        }
        search->Button(IDC_SEARCH_OK)->click();
    });
    poll.start(50);
    if (!WaitUntil([&] { return !listed.empty() && !QApplication::activeModalWidget(); }, 20000)) {
        message = "the search listed nothing";
        return false;
    }
    const std::string want = "127.0.0.1|00:12:ab:34:cd:56|" + std::to_string(device.Port()) + "|16CH MPEG4 DVR|";
    if (listed != want) {
        message = "listed " + listed + ", wanted " + want;
        return false;
    }
    if (login.AddressText() != "127.0.0.1" || login.PortText() != QString::number(device.Port())) {
        message = "the login window took " + login.AddressText().toStdString() + ":" + login.PortText().toStdString();
        return false;
    }
    login.Edit(IDC_LOGIN_PASSWORD)->setText(QStringLiteral("1234"));
    login.Button(IDC_LOGIN_CONNECT)->click();
    if (!WaitUntil([&] { return login.result() == QDialog::Accepted; }, 20000)) {
        message = "the login failed: " + login.ErrorText().toStdString() + " / " + login.ErrorDetail().toStdString();
        return false;
    }
    if (!sink->Messages().empty()) {
        message = "a message was shown: " + sink->Messages()[0].text;
        return false;
    }
    return true;
}

}  // namespace

TEST(LanSearchNamespace, SimulatedDeviceIsListedChosenAndLoggedInto)
{
    HV_RUN_IN_NETWORK_NAMESPACE(SearchChooseAndLogIn);
}
