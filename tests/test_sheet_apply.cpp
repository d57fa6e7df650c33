// The configuration sheet's APPLY and REBOOT against the simulated device:
// their requests run beside the GUI thread (the sheet paints and answers
// while the device holds one, and closing the sheet stops it), the wait
// after a network change and what ends it, and what a second APPLY sends
// after the device refused some sections: exactly what the pages show and
// the device does not hold.
#include <QApplication>
#include <QComboBox>
#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/page_account.h"
#include "config/page_online_user.h"
#include "config/page_sntp.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "support/gui_heartbeat.h"
#include "support/main_window_fixture.h"
#include "support/scratch_dir.h"
#include "support/sheet_env.h"
#include "viewer/core/session_commands.h"
#include "viewer/marvolen_dlg.h"
#include "viewer/session_buttons.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::SheetPageTest;
using testsupport::kNoWaitOwnMs;

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Ticks of a 10-ms timer on the GUI thread and the longest gap between two;
// also the longest stretch the GUI thread's event loop spent awake (busy)
// between two waits for events: a wait on the network would show there,
// while a loaded machine's scheduling delays are left out (both are
// measured in the GUI thread's own time). What the tests hold (a request
// held for good, a connect that hangs for its 20-s time-out, the 3-s wait
// after a network change) would show as seconds, and so would a wait of a
// second; the bound leaves a busy machine's other stalls (a page read back
// in, a lock holder waiting for a processor) out.
struct Heartbeat : testsupport::GuiHeartbeat {
    Heartbeat() : testsupport::GuiHeartbeat(std::chrono::milliseconds(10), Qt::PreciseTimer) {}
};

// Runs the GUI thread's event loop for `ms` (never sleeping outside it).
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= end) return false;
        Pump(5);
    }
    return true;
}

simdevice::FaultPlan Held(const char* path)
{
    simdevice::FaultPlan plan;
    plan.kind = simdevice::FaultKind::Stall;
    plan.count = -1;
    plan.path = path;
    return plan;
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& section, size_t offset, size_t size)
{
    return std::vector<uint8_t>(section.begin() + long(offset), section.begin() + long(offset + size));
}

// An address's four bytes as the IP section stores them.
std::vector<uint8_t> Octets(const char* dotted)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    const auto* p = reinterpret_cast<const uint8_t*>(&a);
    return std::vector<uint8_t>(p, p + 4);
}

DWORD FeatureBits(const DeviceConfigImages& c)
{
    return DWORD(c.Inf[20]) | DWORD(c.Inf[21]) << 8 | DWORD(c.Inf[22]) << 16 | DWORD(c.Inf[23]) << 24;
}

std::string TextAt(const std::vector<uint8_t>& section, size_t offset, size_t size)
{
    std::string s(reinterpret_cast<const char*>(section.data() + offset), size);
    return s.substr(0, s.find('\0'));
}

class SheetApply : public SheetPageTest {
protected:
    // The requests the device logged from `from` on, as option names.
    std::vector<std::string> SentFrom(size_t from)
    {
        const auto all = SentOptions();
        return std::vector<std::string>(all.begin() + long(std::min(from, all.size())), all.end());
    }
    bool ApplyUntilIdle()
    {
        sheet->OnClickApply();
        return WaitUntil([this] { return !sheet->ApplyPending(); }, 10000);
    }
    bool Logged(const std::string& option)
    {
        for (const std::string& o : SentOptions())
            if (o == option) return true;
        return false;
    }

    // Deletes the sheet (SYSTEM CONFIG, DISCONNECT); returns how long that took
    // in the GUI thread's own time.
    long Delete()
    {
        testsupport::OwnStopwatch own;
        DeleteSystemDialog();
        sheet = nullptr;
        const long ms = own.ElapsedMs();
        std::printf("[ figure ] the sheet's deletion: %ld ms own time (%ld ms by the wall clock)\n", ms, own.WallMs());
        return ms;
    }

    ScratchDir dir;
    const std::string scratch = dir.Path() + "out";
};

// ---------------------------------------------------------------- the device's refusal
TEST_F(SheetApply, SimulatedDeviceRefusesChosenSectionsOnly)
{
    Start("ZK40");
    dev->SetRefusedSections({simdevice::kFtp});
    std::vector<uint8_t> ftp = dev->Section(simdevice::kFtp);
    std::vector<uint8_t> changed = ftp;
    changed[100] = 0x4A;
    EXPECT_FALSE(SetSysCfg(SYSCFG_FTP, changed.data(), int(changed.size()), FALSE));
    EXPECT_EQ(dev->Section(simdevice::kFtp), ftp);
    std::vector<uint8_t> alarm = dev->Section(simdevice::kAlarm);
    alarm[3] = 2;
    EXPECT_TRUE(SetSysCfg(SYSCFG_ALARM, alarm.data(), int(alarm.size()), FALSE));
    EXPECT_EQ(dev->Section(simdevice::kAlarm), alarm);
    dev->SetRefusedSections({});
    EXPECT_TRUE(SetSysCfg(SYSCFG_FTP, changed.data(), int(changed.size()), FALSE));
    EXPECT_EQ(dev->Section(simdevice::kFtp), changed);
}

// ---------------------------------------------------------------- held requests
enum class SheetEnd { Close, Exit, Delete };
struct HeldCase {
    const char* name;
    SheetEnd end;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
class SheetEnding : public SheetApply {
protected:
    // Ends the sheet as the user (or the main window) would; returns how long
    // that took in the GUI thread's own time (the event loop until the APPLY
    // is no longer pending included, at most 20 s by the wall clock).
    long End(SheetEnd how)
    {
        testsupport::OwnStopwatch own;
        switch (how) {
        case SheetEnd::Close: sheet->close(); break;
        case SheetEnd::Exit: sheet->Button(IDC_SHEET_EXIT)->click(); break;
        case SheetEnd::Delete:
            DeleteSystemDialog();  // SYSTEM CONFIG pressed again, DISCONNECT
            sheet = nullptr;
            break;
        }
        EXPECT_TRUE(WaitUntil([this] { return !sheet || !sheet->ApplyPending(); }, 20000));
        const long ms = own.ElapsedMs();
        std::printf("[ figure ] the sheet's end: %ld ms own time (%ld ms by the wall clock)\n", ms, own.WallMs());
        return ms;
    }
};
class HeldApply : public SheetEnding, public ::testing::WithParamInterface<HeldCase> {};

// The device holds the first section of an APPLY that sends two: the sheet
// paints and answers meanwhile, shows that it waits, and its close or end
// returns at once and sends nothing more (a close leaves the send out to
// end beside it, the sheet's end cuts it).
TEST_P(HeldApply, TheSheetAnswersAndItsEndStopsTheRequest)
{
    Start("ZK40");
    Open();
    Type(Show(&MySystemDialog::m_FtpPage), IDC_FTP_PORT, "2121");
    Type(Show(&MySystemDialog::m_NetworkPage), IDC_NET_GATEWAY, "127.0.0.99");
    dev->SetFault(Held("/SetSysCfg.cgi"));
    const uint32_t abandoned = plat::AbandonedThreadCount();
    Pump(200);  // the sheet's first paint
    const auto t0 = Clock::now();
    sheet->OnClickApply();
    // The device holds the section for good: only a wait for it takes 10 s.
    EXPECT_LT(Ms(Clock::now() - t0), 10000) << "APPLY returned only after the device";
    Pump(200);  // the sheet's waiting face
    Heartbeat beat;
    Pump(1300);
    EXPECT_TRUE(beat.WaitForTicks(50, 20000)) << beat.Ticks() << " ticks";  // none while held by the device
    EXPECT_LT(beat.BusiestMs(), kNoWaitOwnMs) << "the GUI thread stood still";
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);
    beat.Print(::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_TRUE(sheet->ApplyPending());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(sheet->Button(IDC_SHEET_APPLY)->isEnabled());
    EXPECT_TRUE(sheet->Button(IDC_SHEET_EXIT)->isEnabled());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"FTP"}));

    // The device holds the section for good: the end waits for nothing.
    EXPECT_LT(End(GetParam().end), kNoWaitOwnMs) << "the sheet's end waited";
    if (sheet) {
        EXPECT_FALSE(sheet->ApplyPending());
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(env.app->f_SystemDialogOpen.load(), 0u);
        EXPECT_LT(Delete(), kNoWaitOwnMs) << "the sheet's deletion waited";
    }
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned) << "the request's thread was given up";
    Pump(100);
    EXPECT_EQ(SentOptions(), (std::vector<std::string>{"FTP"})) << "nothing is sent after the stop";
    EXPECT_TRUE(env.messages->Ids().empty()) << "a stop is no failure to tell";
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldApply,
                         ::testing::Values(HeldCase{"Close", SheetEnd::Close}, HeldCase{"Exit", SheetEnd::Exit},
                                           HeldCase{"Delete", SheetEnd::Delete}),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });

// The sheet's close or end while the device holds a step's section: nothing
// of the step is adopted while the device has not answered. The section image
// goes back to what the device holds and the linked-device list keeps what
// it had; after a close the send stays out until the device answers it.
struct StoppedCase {
    const char* name;
    int option;
    SheetEnd end;
};
void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }
class StoppedStepCases : public SheetEnding, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedStepCases, AdoptsNothingOfTheStep)
{
    const StoppedCase& c = GetParam();
    Start("ZK40");
    Open();
    if (c.option == simdevice::kPeri) Type(Show(&MySystemDialog::m_PeripheralPage), IDC_PERI_DEV1_ID, "7");
    else Type(Show(&MySystemDialog::m_FtpPage), IDC_FTP_PORT, "2121");
    const LinkedDeviceEntry listed = env.app->C_ControlD.Entry(0);
    const BYTE listedCount = env.app->C_ControlD.Count();
    const std::vector<uint8_t> held = dev->Section(c.option);
    dev->SetFault(Held("/SetSysCfg.cgi"));
    sheet->OnClickApply();
    ASSERT_TRUE(WaitUntil([&] { return Logged(SysCfgOption[c.option].text); }, 5000));
    End(c.end);
    if (sheet) {
        EXPECT_FALSE(sheet->ApplyPending());
        EXPECT_TRUE(sheet->ClosedRequestOut()) << "the close cut the send the device may still take";
    }
    EXPECT_EQ(dev->Section(c.option), held);
    const BYTE* image = env.app->DeviceConfig.Image(c.option, true);
    EXPECT_EQ(std::vector<uint8_t>(image, image + held.size()), held) << "the image keeps the stopped step's bytes";
    EXPECT_EQ(env.app->C_ControlD.Count(), listedCount);
    EXPECT_EQ(env.app->C_ControlD.Entry(0).bId, listed.bId) << "the list took the refused section";
    EXPECT_EQ(env.app->C_ControlD.Entry(0).bType, listed.bType);
    EXPECT_TRUE(env.messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, StoppedStepCases,
                         ::testing::Values(StoppedCase{"PeripheralClose", simdevice::kPeri, SheetEnd::Close},
                                           StoppedCase{"PeripheralExit", simdevice::kPeri, SheetEnd::Exit},
                                           StoppedCase{"PeripheralDelete", simdevice::kPeri, SheetEnd::Delete},
                                           StoppedCase{"FtpClose", simdevice::kFtp, SheetEnd::Close},
                                           StoppedCase{"FtpExit", simdevice::kFtp, SheetEnd::Exit}),
                         [](const ::testing::TestParamInfo<StoppedCase>& i) { return std::string(i.param.name); });

// The device answers a step's send only after the sheet was closed (by the
// title bar or EXIT): the closed sheet books that answer as the open one
// would have. What the device took is what the client holds (the login uses
// the new password, the client moves to the new address, the linked-device
// list takes the new id); a refusal leaves everything as it was.
struct LateAnswerCase {
    const char* name;
    int option;
    bool taken;
    SheetEnd end;
};
void PrintTo(const LateAnswerCase& c, std::ostream* os) { *os << c.name; }
class LateAnswer : public SheetEnding, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(LateAnswer, TheClientHoldsWhatTheDeviceAnswered)
{
    const LateAnswerCase& c = GetParam();
    Start("ZK40");
    Open();
    if (c.option == simdevice::kSecure) {
        AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
        Select(p.List(), 0);
        Click(p, IDC_ACC_EDIT);
        Type(p, IDC_ACC_PASSWORD, "n3w");
        Click(p, IDC_ACC_OK);
    } else if (c.option == simdevice::kIp) {
        Type(Show(&MySystemDialog::m_NetworkPage), IDC_NET_ADDRESS, "127.0.0.2");
    } else {
        Type(Show(&MySystemDialog::m_PeripheralPage), IDC_PERI_DEV1_ID, "7");
    }
    const LinkedDeviceEntry listed = env.app->C_ControlD.Entry(0);
    // The device holds the send until the test lets it go, then handles it.
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    simdevice::CommandEntry held = dev->Command("/SetSysCfg.cgi");
    held.handler = [arrived, release, handle = held.handler](simdevice::CommandContext& ctx) {
        *arrived = true;
        while (!*release && ctx.Sleep(5)) {
        }
        return handle(ctx);
    };
    dev->SetCommand(held);
    if (!c.taken) dev->SetRefusedSections({c.option});
    sheet->OnClickApply();
    ASSERT_TRUE(PumpUntil([&] { return arrived->load(); }, 10000));
    End(c.end);  // returns while the device still holds the send
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->ApplyPending());
    *release = true;
    ASSERT_TRUE(PumpUntil([this] { return !sheet->ClosedRequestOut(); }, 30000));
    Pump(50);

    const std::vector<uint8_t> device = dev->Section(c.option);
    const BYTE* image = env.app->DeviceConfig.Image(BYTE(c.option), true);
    EXPECT_EQ(std::vector<uint8_t>(image, image + device.size()), device) << "the client's image is not the device's";
    if (c.option == simdevice::kSecure) {
        EXPECT_EQ(env.app->m_Setting.m_strPassword, c.taken ? "n3w" : "1234");
        EXPECT_TRUE(PerformLogin().Ok()) << "the stored login no longer logs in";
    } else if (c.option == simdevice::kIp) {
        EXPECT_EQ(Bytes(device, 4, 4), Octets(c.taken ? "127.0.0.2" : "127.0.0.1"));
        EXPECT_EQ(env.app->m_Setting.m_strServerName, c.taken ? "127.0.0.2" : "127.0.0.1");
    } else {
        EXPECT_EQ(device[12], c.taken ? 7 : listed.bId);
        EXPECT_EQ(env.app->C_ControlD.Entry(0).bId, c.taken ? 7 : listed.bId);
    }
    EXPECT_TRUE(env.messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateAnswer,
    ::testing::Values(LateAnswerCase{"OwnPasswordTaken", simdevice::kSecure, true, SheetEnd::Close},
                      LateAnswerCase{"OwnPasswordRefused", simdevice::kSecure, false, SheetEnd::Close},
                      LateAnswerCase{"AddressTaken", simdevice::kIp, true, SheetEnd::Exit},
                      LateAnswerCase{"AddressRefused", simdevice::kIp, false, SheetEnd::Close},
                      LateAnswerCase{"PeripheralTaken", simdevice::kPeri, true, SheetEnd::Close},
                      LateAnswerCase{"PeripheralRefusedExit", simdevice::kPeri, false, SheetEnd::Exit}),
    [](const ::testing::TestParamInfo<LateAnswerCase>& i) { return std::string(i.param.name); });

// A step of two sections stopped while the device holds the second: the
// first, which the device took, is what the client holds.
TEST_F(SheetApply, AStoppedStepAdoptsWhatTheDeviceTookBeforeTheStop)
{
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    // Read on the device's connection threads, which may outlive this body.
    auto device = std::make_shared<std::atomic<simdevice::Device*>>(nullptr);
    o.logSink = [device](const std::string& line) {
        // The device holds every send after it has taken SMTP.
        simdevice::Device* d = device->load();
        if (d && line.find("Option=SMTP") != std::string::npos && line.find("-> 200") != std::string::npos)
            d->SetFault(Held("/SetSysCfg.cgi"));
    };
    Start(o);
    *device = dev.get();
    Open();
    Type(Show(&MySystemDialog::m_MailPage), IDC_MAIL_SENDER, "alarms.front@example.net");  // SMTP and SYSTEM
    const std::vector<uint8_t> system = dev->Section(simdevice::kSystem);
    sheet->OnClickApply();
    ASSERT_TRUE(WaitUntil([&] { return Logged("SYSTEM"); }, 5000));
    sheet->close();
    *device = nullptr;
    EXPECT_FALSE(sheet->ApplyPending());
    EXPECT_EQ(TextAt(dev->Section(simdevice::kSmtp), 72, 16), "alarms.front@ex");
    EXPECT_EQ(dev->Section(simdevice::kSystem), system);
    for (int option : {simdevice::kSmtp, simdevice::kSystem}) {
        const BYTE* image = env.app->DeviceConfig.Image(option, true);
        EXPECT_EQ(std::vector<uint8_t>(image, image + SysCfgOption[option].size), dev->Section(option))
            << SysCfgOption[option].text;
        EXPECT_EQ(std::vector<uint8_t>(sheet->DeviceHeld().Image(option, true),
                                       sheet->DeviceHeld().Image(option, true) + SysCfgOption[option].size),
                  dev->Section(option))
            << SysCfgOption[option].text;
    }
    EXPECT_TRUE(env.messages->Ids().empty());
}

// The server time page's synchronisation sends its section beside the GUI
// thread, as an APPLY step: the device taking it moves what the sheet holds,
// and while the device holds it the sheet answers and its end stops it.
class SntpSync : public SheetApply {
protected:
    // Another time zone on the server time page; the sheet is asked to send it.
    void ChangeZoneAndSync()
    {
        Show(&MySystemDialog::m_SntpPage);
        auto* zone = qobject_cast<QComboBox*>(sheet->m_SntpPage.Control(IDC_SNTP_ZONE));
        ASSERT_NE(zone, nullptr);
        zone->setCurrentIndex(zone->currentIndex() == 5 ? 6 : 5);
        sheet->PostSheetMessage(WM_APPLYSNTPSYNC);
    }
};

TEST_F(SntpSync, TheDeviceTakesTheSection)
{
    Start("ZK40");
    Open();
    const std::vector<uint8_t> before = dev->Section(simdevice::kSntp);
    ChangeZoneAndSync();
    ASSERT_TRUE(WaitUntil([this] { return Logged("SNTP") && !sheet->RequestOut(); }, 5000));
    const std::vector<uint8_t> now = dev->Section(simdevice::kSntp);
    EXPECT_NE(now[5], before[5]);
    EXPECT_EQ(Bytes(now, 0, now.size()),
              std::vector<uint8_t>(sheet->DeviceHeld().Sntp, sheet->DeviceHeld().Sntp + now.size()));
    EXPECT_NE(sheet->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(sheet->Button(IDC_SHEET_APPLY)->isEnabled());
    EXPECT_TRUE(env.messages->Ids().empty());
}

TEST_F(SntpSync, HeldSectionLeavesTheSheetAnsweringAndItsCloseStopsIt)
{
    Start("ZK40");
    Open();
    dev->SetFault(Held("/SetSysCfg.cgi"));
    const uint32_t abandoned = plat::AbandonedThreadCount();
    Pump(200);
    const auto t0 = Clock::now();
    ChangeZoneAndSync();
    ASSERT_TRUE(WaitUntil([this] { return sheet->RequestOut(); }, 2000));
    EXPECT_LT(Ms(Clock::now() - t0), 10000) << "the sync returned only after the device";  // held for good
    Heartbeat beat;
    Pump(1300);
    EXPECT_TRUE(beat.WaitForTicks(50, 20000)) << beat.Ticks() << " ticks";  // none while held by the device
    EXPECT_LT(beat.BusiestMs(), kNoWaitOwnMs) << "the GUI thread stood still";
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);
    beat.Print(::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_TRUE(sheet->RequestOut());
    EXPECT_EQ(sheet->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(sheet->Button(IDC_SHEET_APPLY)->isEnabled());

    // The device holds the section for good: neither the close nor the
    // deletion waits for anything.
    testsupport::OwnStopwatch own;
    sheet->close();
    const long closed = own.ElapsedMs();
    EXPECT_FALSE(sheet->RequestOut());
    EXPECT_LT(closed, kNoWaitOwnMs) << "closing waited for the device";
    EXPECT_LT(Delete(), kNoWaitOwnMs) << "the deletion waited for the device";
    std::printf("[ figure ] the sheet's close: %ld ms own time\n", closed);
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned) << "the request's thread was given up";
    EXPECT_TRUE(env.messages->Ids().empty()) << "a stop is no failure to tell";
}

// A listening socket that takes no connection: with its queue full, a
// connect to it hangs (the peer's SYN goes unanswered).
struct Unanswered {
    int listener = -1;
    std::vector<int> fillers;
    uint16_t port = 0;
    Unanswered()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0) return;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(s);
        }
    }
    ~Unanswered()
    {
        for (int s : fillers) ::close(s);
        if (listener >= 0) ::close(listener);
    }
};

TEST_F(SheetApply, RebootOnADeviceThatDoesNotAnswerLeavesTheSheetAnswering)
{
    Start("ZK40");
    Open();
    Unanswered peer;
    ASSERT_NE(peer.port, 0);
    env.app->m_Setting.m_wWebPort = peer.port;
    const uint32_t abandoned = plat::AbandonedThreadCount();
    Pump(200);  // the sheet's first paint
    const auto t0 = Clock::now();
    sheet->Button(IDC_SHEET_REBOOT)->click();
    // The connect would hang for its 20-s time-out: only a wait for it takes 10 s.
    EXPECT_LT(Ms(Clock::now() - t0), 10000) << "REBOOT returned only after the device";
    Pump(200);  // the sheet's waiting face
    Heartbeat beat;
    Pump(1000);
    if (!sheet->RequestOut()) GTEST_SKIP() << "connecting to a full listen queue did not hang here";
    EXPECT_LT(beat.BusiestMs(), kNoWaitOwnMs);
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);
    beat.Print(::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_FALSE(sheet->Button(IDC_SHEET_REBOOT)->isEnabled());
    // The connect hangs: neither the close nor the deletion waits for it.
    testsupport::OwnStopwatch own;
    sheet->close();
    const long closed = own.ElapsedMs();
    EXPECT_LT(closed, kNoWaitOwnMs) << "closing waited for the connect";
    EXPECT_LT(Delete(), kNoWaitOwnMs) << "the deletion waited for the connect";
    std::printf("[ figure ] the sheet's close: %ld ms own time\n", closed);
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    EXPECT_TRUE(env.messages->Ids().empty());
}

TEST_F(SheetApply, RebootFailureIsToldWhenItsRequestEnds)
{
    Start("ZK40");
    Open();
    env.app->m_Setting.m_wWebPort = 1;  // nobody listens there
    sheet->Button(IDC_SHEET_REBOOT)->click();
    ASSERT_TRUE(WaitUntil([this] { return !sheet->RequestOut(); }, 20000));
    Pump(20);
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4064}));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->Button(IDC_SHEET_REBOOT)->isEnabled());
}

// ---------------------------------------------------------------- the wait after a network change
TEST_F(SheetApply, TheWaitAfterANetworkChangeIsThreeSeconds)
{
    Start("ZK40");
    Open();
    sheet->m_nNetworkSettleMs = 3000;
    Type(Show(&MySystemDialog::m_NetworkPage), IDC_NET_GATEWAY, "127.0.0.99");
    // Watched every millisecond on the GUI thread: when the wait begins and when APPLY ends.
    Clock::time_point began{}, ended{};
    std::int64_t beganQueue = 0, endedQueue = 0;  // the GUI thread's run-queue wait then
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (began == Clock::time_point{} && sheet->ApplySettling()) {
            began = Clock::now();
            beganQueue = testsupport::GuiHeartbeat::RunQueueNs();
        }
        if (ended == Clock::time_point{} && sheet->EndCode() == 3) {
            ended = Clock::now();
            endedQueue = testsupport::GuiHeartbeat::RunQueueNs();
        }
    });
    watch.start();
    sheet->OnClickApply();
    ASSERT_TRUE(WaitUntil([&] { return began != Clock::time_point{}; }, 5000));
    Heartbeat beat;  // the GUI thread is free during the wait
    ASSERT_TRUE(PumpUntil([&] { return ended != Clock::time_point{}; }, 8000));
    const long long waited = Ms(ended - began);
    EXPECT_GE(waited, 2995);
    // Not much longer in the GUI thread's own time (a busy machine's delays
    // in handing it a processor left out).
    EXPECT_LT(waited - (endedQueue - beganQueue) / 1000000, 3500) << waited << " ms by the wall clock";
    EXPECT_LT(beat.BusiestMs(), kNoWaitOwnMs);
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);
    beat.Print(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Whatever closes the sheet during the wait, APPLY's end runs: the linked
// devices follow the peripheral the device took, the record path is stored.
class CloseDuringWait : public SheetEnding, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(CloseDuringWait, TheEndOfApplyRuns)
{
    Start("ZK40");
    Open();
    sheet->m_nNetworkSettleMs = 30000;  // a close that waits it out would take 30 s
    sheet->m_RecordPage.m_strRecordPath = scratch + "/records";
    Type(Show(&MySystemDialog::m_PeripheralPage), IDC_PERI_DEV1_ID, "7");
    Type(Show(&MySystemDialog::m_NetworkPage), IDC_NET_GATEWAY, "127.0.0.99");
    sheet->OnClickApply();
    ASSERT_TRUE(WaitUntil([this] { return sheet->ApplySettling(); }, 5000));
    EXPECT_EQ(dev->Section(simdevice::kPeri)[12], 7);
    EXPECT_LT(End(GetParam().end), kNoWaitOwnMs) << "the end waited";
    EXPECT_EQ(env.app->m_Setting.m_strRecordPath, scratch + "/records");
    EXPECT_EQ(env.app->C_ControlD.Entry(0).bId, 7);
    EXPECT_NE(env.app->C_ControlD.Entry(0).wKind & LINKED_MASTER, 0);
    EXPECT_EQ(env.app->f_SystemDialogOpen.load(), 0u);
    if (sheet) {
        EXPECT_FALSE(sheet->isVisible());
    }
    EXPECT_TRUE(env.messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, CloseDuringWait,
                         ::testing::Values(HeldCase{"Close", SheetEnd::Close}, HeldCase{"Exit", SheetEnd::Exit},
                                           HeldCase{"SystemConfig", SheetEnd::Delete}),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- retries
// The device refuses the IP section; the user sets the address back (or
// not) and changes something else; the second APPLY sends what the sheet
// shows and the client's address follows it.
struct IpRetryCase {
    const char* name;
    const char* refusedAddress;
    const char* retryAddress;  // null: left as shown
    const char* retryGateway;
    const char* deviceAddress;
    const char* deviceGateway;
    const char* serverName;
};
void PrintTo(const IpRetryCase& c, std::ostream* os) { *os << c.name; }
class IpRetry : public SheetApply, public ::testing::WithParamInterface<IpRetryCase> {};

TEST_P(IpRetry, TheDeviceHoldsWhatTheSheetShows)
{
    const IpRetryCase& c = GetParam();
    Start("ZK40");
    NetworkConfigPage& p = Show(&MySystemDialog::m_NetworkPage);
    const std::vector<uint8_t> gatewayBefore = Bytes(dev->Section(simdevice::kIp), 12, 4);
    Type(p, IDC_NET_ADDRESS, c.refusedAddress);
    dev->SetRefusedSections({simdevice::kIp});
    ASSERT_TRUE(ApplyUntilIdle());
    EXPECT_EQ(sheet->FailedSections(), (std::vector<std::string>{"Network (IP)"}));
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");

    dev->SetRefusedSections({});
    env.messages->Clear();
    if (c.retryAddress) Type(p, IDC_NET_ADDRESS, c.retryAddress);
    if (c.retryGateway) Type(p, IDC_NET_GATEWAY, c.retryGateway);
    const size_t before = SentOptions().size();
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentFrom(before), (std::vector<std::string>{"IP"}));
    const std::vector<uint8_t> ip = dev->Section(simdevice::kIp);
    EXPECT_EQ(Bytes(ip, 4, 4), Octets(c.deviceAddress));
    EXPECT_EQ(Bytes(ip, 12, 4), c.deviceGateway ? Octets(c.deviceGateway) : gatewayBefore);
    EXPECT_EQ(env.app->m_Setting.m_strServerName, c.serverName);
    EXPECT_TRUE(env.messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpRetry,
    ::testing::Values(
        IpRetryCase{"SetBackAndGateway", "10.9.8.7", "127.0.0.1", "127.0.0.99", "127.0.0.1", "127.0.0.99", "127.0.0.1"},
        IpRetryCase{"AnotherAddress", "10.9.8.7", "127.0.0.2", nullptr, "127.0.0.2", nullptr, "127.0.0.2"},
        IpRetryCase{"KeptAndGateway", "127.0.0.2", nullptr, "127.0.0.99", "127.0.0.2", "127.0.0.99", "127.0.0.2"}),
    [](const ::testing::TestParamInfo<IpRetryCase>& i) { return std::string(i.param.name); });

// While the device holds the IP section of a new address, another thread's
// request is answered: the client stays at the address the device has. The
// device then refuses the section, and the client's requests still reach it.
TEST_F(SheetApply, AnotherThreadsReplyDoesNotMoveTheClient)
{
    Start("ZK40");
    Type(Show(&MySystemDialog::m_NetworkPage), IDC_NET_ADDRESS, "10.9.8.7");
    std::atomic<bool> arrived{false}, release{false};
    simdevice::CommandEntry held = dev->Command("/SetSysCfg.cgi");
    held.handler = [&](simdevice::CommandContext& ctx) {
        arrived = true;
        while (!release && ctx.Sleep(5)) {
        }
        simdevice::Reply r;
        r.status = 500;
        r.note = "held, then refused";
        return r;
    };
    dev->SetCommand(held);
    sheet->OnClickApply();
    ASSERT_TRUE(PumpUntil([&] { return arrived.load(); }, 5000));
    // A request of another thread (a channel click in the main window).
    std::vector<BYTE> system(SysCfgOption[SYSCFG_SYSTEM].size);
    auto other = [&] {
        std::atomic<int> ok{-1};
        std::thread t([&] { ok = GetSysCfg(SYSCFG_SYSTEM, system.data(), int(system.size())) ? 1 : 0; });
        PumpUntil([&] { return ok.load() >= 0; }, 10000);
        t.join();
        return ok.load() == 1;
    };
    EXPECT_TRUE(other());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1") << "moved by another request's reply";
    release = true;
    ASSERT_TRUE(PumpUntil([this] { return !sheet->ApplyPending(); }, 10000));
    EXPECT_EQ(sheet->FailedSections(), (std::vector<std::string>{"Network (IP)"}));
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_TRUE(other()) << "a later request no longer reaches the device";
}

// A field the user sets back after a refusal is not sent with the refused
// value when another field of the same section changes.
struct RevertCase {
    const char* name;
    int option;
    std::function<void(SheetApply&, MySystemDialog*)> refused;  // the edit the device refuses
    std::function<void(SheetApply&, MySystemDialog*)> retry;    // set back, and another change
    std::function<void(const std::vector<uint8_t>& before, const std::vector<uint8_t>& now)> check;
};
void PrintTo(const RevertCase& c, std::ostream* os) { *os << c.name; }
class RevertAfterRefusal : public SheetApply, public ::testing::WithParamInterface<RevertCase> {
public:
    using SheetPageTest::Show;
    using SheetPageTest::Text;
    using SheetPageTest::Type;
};

const RevertCase kReverts[] = {
    {"Ftp", simdevice::kFtp,
     [](SheetApply&, MySystemDialog* s) {
         s->SetActivePage(&s->m_FtpPage);
         RevertAfterRefusal::Type(s->m_FtpPage, IDC_FTP_PORT, "2121");
     },
     [](SheetApply&, MySystemDialog* s) {
         RevertAfterRefusal::Type(s->m_FtpPage, IDC_FTP_PORT, "21");
         RevertAfterRefusal::Type(s->m_FtpPage, IDC_FTP_SERVER, "ftp.example.net");
     },
     [](const std::vector<uint8_t>& before, const std::vector<uint8_t>& now) {
         EXPECT_EQ(Bytes(now, 100, 2), Bytes(before, 100, 2));  // still port 21
         EXPECT_EQ(TextAt(now, 4, 32), "ftp.example.net");
     }},
    {"Alarm", simdevice::kAlarm,
     [](SheetApply&, MySystemDialog* s) {
         s->SetActivePage(&s->m_AlarmPage);
         s->m_AlarmPage.m_bAction = 3;
     },
     [](SheetApply&, MySystemDialog* s) {
         s->m_AlarmPage.m_bAction = s->m_Base.alarmAction;
         s->m_AlarmPage.m_bPictureSize = 3;
     },
     [](const std::vector<uint8_t>& before, const std::vector<uint8_t>& now) {
         EXPECT_EQ(now[3], before[3]);
         EXPECT_EQ(now[5], 3);
     }},
    {"Mail", simdevice::kSmtp,
     [](SheetApply&, MySystemDialog* s) {
         s->SetActivePage(&s->m_MailPage);
         RevertAfterRefusal::Type(s->m_MailPage, IDC_MAIL_SERVER, "smtp.example.net");
     },
     [](SheetApply&, MySystemDialog* s) {
         RevertAfterRefusal::Type(s->m_MailPage, IDC_MAIL_SERVER, s->m_Base.mailServer);
         RevertAfterRefusal::Type(s->m_MailPage, IDC_MAIL_USER, "mailuser");
     },
     [](const std::vector<uint8_t>& before, const std::vector<uint8_t>& now) {
         EXPECT_EQ(TextAt(now, 8, 64), TextAt(before, 8, 64));
         EXPECT_EQ(TextAt(now, 376, 32), "mailuser");
     }},
    {"Peripheral", simdevice::kPeri,
     [](SheetApply&, MySystemDialog* s) {
         s->SetActivePage(&s->m_PeripheralPage);
         RevertAfterRefusal::Type(s->m_PeripheralPage, IDC_PERI_DEV1_ID, "7");
     },
     [](SheetApply&, MySystemDialog* s) {
         RevertAfterRefusal::Type(s->m_PeripheralPage, IDC_PERI_DEV1_ID, std::to_string(s->m_Base.dev1Id));
         RevertAfterRefusal::Type(s->m_PeripheralPage, IDC_PERI_DEV2_ID, "9");
     },
     [](const std::vector<uint8_t>& before, const std::vector<uint8_t>& now) {
         EXPECT_EQ(now[12], before[12]);
         EXPECT_EQ(now[13], 9);
     }},
    {"ServerTime", simdevice::kSntp,
     [](SheetApply&, MySystemDialog* s) {
         s->SetActivePage(&s->m_SntpPage);
         s->m_SntpPage.m_bMode = s->m_Base.sntpMode ? 0 : 1;
     },
     [](SheetApply&, MySystemDialog* s) {
         s->m_SntpPage.m_bMode = s->m_Base.sntpMode;
         auto* zone = qobject_cast<QComboBox*>(s->m_SntpPage.Control(IDC_SNTP_ZONE));
         zone->setCurrentIndex(zone->currentIndex() == 5 ? 6 : 5);
     },
     [](const std::vector<uint8_t>& before, const std::vector<uint8_t>& now) {
         EXPECT_EQ(now[6], before[6]);
         EXPECT_NE(now[5], before[5]);
     }},
};

TEST_P(RevertAfterRefusal, TheSetBackValueIsNotSent)
{
    const RevertCase& c = GetParam();
    Start("ZK40");
    Open();
    const std::vector<uint8_t> before = dev->Section(c.option);
    c.refused(*this, sheet);
    dev->SetRefusedSections({c.option});
    ASSERT_TRUE(ApplyUntilIdle());
    ASSERT_EQ(sheet->FailedSections().size(), 1u);
    EXPECT_EQ(dev->Section(c.option), before);
    dev->SetRefusedSections({});
    c.retry(*this, sheet);
    ASSERT_TRUE(ApplyAndWait());
    c.check(before, dev->Section(c.option));
}

INSTANTIATE_TEST_SUITE_P(Sections, RevertAfterRefusal, ::testing::ValuesIn(kReverts),
                         [](const ::testing::TestParamInfo<RevertCase>& i) { return std::string(i.param.name); });

// Over all twelve steps: one step's sections are refused while other steps'
// sections are taken; the second APPLY sends the refused ones alone.
struct RetryCase {
    const char* name;
    const char* model;
    std::function<void(MySystemDialog*)> edit;  // the step's own change
    std::vector<int> refused;                   // the sections the device refuses
    std::vector<std::string> failed;            // as the sheet names them
    std::vector<std::string> retry;             // what the second APPLY sends
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
class RetrySendsTheDifference : public SheetApply, public ::testing::WithParamInterface<RetryCase> {
public:
    using SheetPageTest::Type;
};

template <class Page>
Page& On(MySystemDialog* s, Page MySystemDialog::*member)
{
    EXPECT_TRUE(s->SetActivePage(&(s->*member)));
    return s->*member;
}
void TypeOn(CPropertyPage& page, int id, const std::string& text) { RetrySendsTheDifference::Type(page, id, text); }

const RetryCase kRetries[] = {
    {"Account", "ZK40", [](MySystemDialog* s) { TypeOn(On(s, &MySystemDialog::m_AccountPage), IDC_ACC_MAXUSERS, "3"); },
     {simdevice::kSecure}, {"Account (SECURE)"}, {"SECURE"}},
    {"Alarm", "ZK40", [](MySystemDialog* s) { On(s, &MySystemDialog::m_AlarmPage).m_bAction = 3; }, {simdevice::kAlarm},
     {"Alarm (ALARM)"}, {"ALARM"}},
    {"Mail", "ZK40",
     [](MySystemDialog* s) { TypeOn(On(s, &MySystemDialog::m_MailPage), IDC_MAIL_SERVER, "smtp.example.net"); },
     {simdevice::kSmtp}, {"Mail (SMTP)"}, {"SMTP"}},
    {"Ftp", "ZK40", [](MySystemDialog* s) { TypeOn(On(s, &MySystemDialog::m_FtpPage), IDC_FTP_SERVER, "ftp.example.net"); },
     {simdevice::kFtp}, {"FTP (FTP)"}, {"FTP"}},
    {"Device", "ZK10",
     [](MySystemDialog* s) {
         DevicePage& p = On(s, &MySystemDialog::m_DevicePage);
         p.m_abId[0] = BYTE(p.m_abId[0] + 1);
         p.m_iRowsChanged = 1;
     },
     {simdevice::kRs485}, {"Device (RS485)"}, {"RS485"}},
    {"Detection", "ZK10",
     [](MySystemDialog* s) {
         On(s, &MySystemDialog::m_DetectionPage).m_iDvrLiveChanged = 1;
         g_lpApp->DeviceConfig.DvrLive[308] ^= 1;  // as the page writes a changed row
     },
     {simdevice::kDvrLive}, {"Detection (DVRLIVE)"}, {"DVRLIVE"}},
    {"Camera", "ZK10",
     [](MySystemDialog* s) {
         On(s, &MySystemDialog::m_CameraPage).m_iRecordChanged = 1;
         g_lpApp->DeviceConfig.DvrRec[20] ^= 1;
     },
     {simdevice::kDvrRec}, {"Camera (DVRREC)"}, {"DVRREC"}},
    {"Ddns", "ZK40", [](MySystemDialog* s) { TypeOn(On(s, &MySystemDialog::m_DdnsPage), IDC_DDNS_DNS, "127.0.0.53"); },
     {simdevice::kDns}, {"DDNS (DNS)"}, {"DNS"}},
    {"Peripheral", "ZK40",
     [](MySystemDialog* s) { TypeOn(On(s, &MySystemDialog::m_PeripheralPage), IDC_PERI_DEV1_ID, "7"); },
     {simdevice::kPeri}, {"Peripheral (PERI)"}, {"PERI"}},
    {"ServerTime", "ZK40", [](MySystemDialog* s) { On(s, &MySystemDialog::m_SntpPage).m_bMode = 1; }, {simdevice::kSntp},
     {"Server Time (SNTP)"}, {"SNTP"}},
    {"General", "ZK10",
     [](MySystemDialog* s) { TypeOn(On(s, &MySystemDialog::m_GeneralPage), IDC_GEN_TITLE, "Front door"); },
     {simdevice::kSystem}, {"General (SYSTEM)"}, {"SYSTEM"}},
    {"Network", "ZK40",
     [](MySystemDialog* s) { TypeOn(On(s, &MySystemDialog::m_NetworkPage), IDC_NET_NETMASK, "255.255.0.0"); },
     {simdevice::kIp}, {"Network (IP)"}, {"IP"}},
    {"NetworkPppoe", "ZK40",
     [](MySystemDialog* s) {
         TypeOn(On(s, &MySystemDialog::m_NetworkPage), IDC_NET_PPPOE_USER, "dialup");
         TypeOn(s->m_NetworkPage, IDC_NET_NETMASK, "255.255.0.0");
     },
     {simdevice::kPppoe}, {"Network (PPPOE)"}, {"PPPOE", "IP"}},
};

TEST_P(RetrySendsTheDifference, OnlyWhatTheDeviceDoesNotHold)
{
    const RetryCase& c = GetParam();
    Start(c.model);
    Open();
    c.edit(sheet);
    // Other steps' changes that the device takes.
    const bool refusesSmtp = std::find(c.refused.begin(), c.refused.end(), int(simdevice::kSmtp)) != c.refused.end();
    const bool refusesFtp = std::find(c.refused.begin(), c.refused.end(), int(simdevice::kFtp)) != c.refused.end();
    const bool networkStep = std::string(c.name).rfind("Network", 0) == 0;
    if (!refusesSmtp) Type(On(sheet, &MySystemDialog::m_MailPage), IDC_MAIL_USER, "mailuser");
    if (!refusesFtp) Type(On(sheet, &MySystemDialog::m_FtpPage), IDC_FTP_PORT, "2121");
    if (!networkStep) Type(On(sheet, &MySystemDialog::m_NetworkPage), IDC_NET_GATEWAY, "127.0.0.99");
    dev->SetRefusedSections(c.refused);
    ASSERT_TRUE(ApplyUntilIdle());
    EXPECT_EQ(sheet->FailedSections(), c.failed);
    EXPECT_EQ(sheet->EndCode(), -1);
    const auto first = SentOptions();

    dev->SetRefusedSections({});
    env.messages->Clear();
    ASSERT_TRUE(ApplyAndWait()) << ::testing::PrintToString(sheet->FailedSections());
    EXPECT_EQ(SentFrom(first.size()), c.retry) << "first APPLY sent " << ::testing::PrintToString(first);
    EXPECT_TRUE(env.messages->Ids().empty());
    // Everything the sheet sent is on the device.
    for (int option : {simdevice::kSmtp, simdevice::kFtp, simdevice::kIp, simdevice::kPppoe}) {
        const BYTE* image = env.app->DeviceConfig.Image(option, UsesLongPppoe(env.app->str_ProductID,
                                                                              env.app->str_FirmwareVersion));
        EXPECT_EQ(dev->Section(option), std::vector<uint8_t>(image, image + SysCfgOption[option].size)) << option;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RetrySendsTheDifference, ::testing::ValuesIn(kRetries),
                         [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// The summary after refusals reads as an error and says what is so.
TEST_F(SheetApply, TheRefusalSummaryIsAnErrorAndItsAdviceIsTrue)
{
    Start("ZK40");
    Open();
    sheet->m_RecordPage.m_strRecordPath = scratch + "/kept";
    Type(Show(&MySystemDialog::m_FtpPage), IDC_FTP_PORT, "2121");
    Type(Show(&MySystemDialog::m_MailPage), IDC_MAIL_USER, "mailuser");
    dev->SetRefusedSections({simdevice::kFtp});
    ASSERT_TRUE(ApplyUntilIdle());
    const auto messages = env.messages->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, 4012);
    const plat::MessageRecord& summary = messages[1];
    EXPECT_EQ(summary.kind, plat::MessageKind::Error);
    EXPECT_NE(summary.text.find("FTP (FTP)"), std::string::npos) << summary.text;
    EXPECT_EQ(summary.text.find("drop"), std::string::npos) << summary.text;
    EXPECT_NE(summary.text.find("stored"), std::string::npos) << summary.text;
    EXPECT_NE(summary.text.find("took stay"), std::string::npos) << summary.text;
    // ... and it is so: the client-side setting is stored, the mail section is on the device.
    EXPECT_EQ(env.app->m_Setting.m_strRecordPath, scratch + "/kept");
    EXPECT_EQ(TextAt(dev->Section(simdevice::kSmtp), 376, 32), "mailuser");
}

// ---------------------------------------------------------------- pages only looked at
struct DdnsNameCase {
    const char* name;
    bool oem;
    const char* stored;
    int choose;  // list row the user picks; -1: none
    const char* expected;
};
void PrintTo(const DdnsNameCase& c, std::ostream* os) { *os << c.name; }
class DdnsNameViewed : public SheetApply, public ::testing::WithParamInterface<DdnsNameCase> {};

TEST_P(DdnsNameViewed, TheDeviceKeepsItsName)
{
    const DdnsNameCase& c = GetParam();
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.featureBits = c.oem ? FEATURE_OEM | 0x03 : 0x03;
    Start(o, [&](simdevice::Device& d) {
        std::vector<uint8_t> smtp = d.Section(simdevice::kSmtp);
        simdevice::PutText(smtp, 88, 16, c.stored);
        smtp[5] = 1;  // DDNS enabled
        d.SetSection(simdevice::kSmtp, std::string(smtp.begin(), smtp.end()));
    });
    env.app->dw_FeatureBits = FeatureBits(env.app->DeviceConfig);  // as the login reads them
    ASSERT_EQ((env.app->dw_FeatureBits & FEATURE_OEM) != 0, c.oem);
    Open();
    CDNSPage& p = Show(&MySystemDialog::m_DdnsPage);
    auto* list = qobject_cast<QComboBox*>(p.Control(IDC_DDNS_SYSTEM));
    ASSERT_NE(list, nullptr);
    if (c.choose >= 0) list->setCurrentIndex(c.choose);
    Type(Show(&MySystemDialog::m_FtpPage), IDC_FTP_PORT, "2121");  // an unrelated change
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(TextAt(dev->Section(simdevice::kSmtp), 88, 16), c.expected);
    const auto sent = SentOptions();
    const bool smtpSent = std::find(sent.begin(), sent.end(), "SMTP") != sent.end();
    EXPECT_EQ(smtpSent, std::string(c.stored) != c.expected) << ::testing::PrintToString(sent);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DdnsNameViewed,
    ::testing::Values(DdnsNameCase{"OemDyndns", true, "dyndns", -1, "dyndns"},
                      DdnsNameCase{"OemVimbrad", true, "vimbrad", -1, "vimbrad"},
                      DdnsNameCase{"OemCustom", true, "custom", -1, "custom"},
                      DdnsNameCase{"OemOstrafeld", true, "ostrafeld", -1, "ostrafeld"},
                      DdnsNameCase{"OemUnknown", true, "other", -1, "other"},
                      DdnsNameCase{"OemChoosesOstrafeld", true, "dyndns", 0, "ostrafeld"},
                      DdnsNameCase{"Ostrafeld", false, "ostrafeld", -1, "ostrafeld"},
                      DdnsNameCase{"Vimbrad", false, "vimbrad", -1, "vimbrad"},
                      DdnsNameCase{"Unknown", false, "other", -1, "other"},
                      DdnsNameCase{"ChoosesCustom", false, "vimbrad", 0, "custom"}),
    [](const ::testing::TestParamInfo<DdnsNameCase>& i) { return std::string(i.param.name); });

// Every page of every model looked at, with values the pages show in their
// own way: APPLY sends nothing.
struct ViewedCase {
    const char* model;
    bool oem;
};
void PrintTo(const ViewedCase& c, std::ostream* os) { *os << c.model << (c.oem ? "Oem" : ""); }
class EveryPageViewed : public SheetApply, public ::testing::WithParamInterface<ViewedCase> {};

TEST_P(EveryPageViewed, ApplySendsNothing)
{
    const ViewedCase& c = GetParam();
    simdevice::DeviceOptions o;
    o.model = c.model;
    if (c.oem) o.featureBits = FEATURE_OEM | 0x03;
    Start(o, [](simdevice::Device& d) {
        std::vector<uint8_t> smtp = d.Section(simdevice::kSmtp);
        simdevice::PutText(smtp, 88, 16, "vimbrad");
        smtp[4] = 1;  // neither "Yes" nor "No"
        smtp[5] = 1;
        d.SetSection(simdevice::kSmtp, std::string(smtp.begin(), smtp.end()));
        std::vector<uint8_t> alarm = d.Section(simdevice::kAlarm);
        alarm[2] = 0;     // no post-picture count
        alarm[6] = 7;     // a duration outside the list
        alarm[8] = 0;     // no alarm source
        d.SetSection(simdevice::kAlarm, std::string(alarm.begin(), alarm.end()));
        std::vector<uint8_t> peri = d.Section(simdevice::kPeri);
        simdevice::PutU32(peri, 4, 1234);  // a baud rate outside the list
        d.SetSection(simdevice::kPeri, std::string(peri.begin(), peri.end()));
        std::vector<uint8_t> ftp = d.Section(simdevice::kFtp);
        std::memset(ftp.data() + 4, 'S', 32);  // a server without terminator
        d.SetSection(simdevice::kFtp, std::string(ftp.begin(), ftp.end()));
    });
    env.app->dw_FeatureBits = FeatureBits(env.app->DeviceConfig);
    Open();
    for (int i = 0; i < sheet->GetPageCount(); ++i) ASSERT_TRUE(sheet->SetActivePage(i)) << i;
    ASSERT_TRUE(sheet->SetActivePage(0));
    ASSERT_TRUE(ApplyAndWait()) << ::testing::PrintToString(sheet->FailedSections());
    // (Some pages ask the device for their lists when shown; no section is sent.)
    for (const auto& r : dev->Requests()) EXPECT_NE(r.path, "/SetSysCfg.cgi") << r.query;
}

INSTANTIATE_TEST_SUITE_P(Models, EveryPageViewed,
                         ::testing::Values(ViewedCase{"ZK10", false}, ViewedCase{"ZK10", true}, ViewedCase{"ZK40", false},
                                           ViewedCase{"ZK40", true}, ViewedCase{"ZK50", true}, ViewedCase{"ZK60", true}),
                         [](const ::testing::TestParamInfo<ViewedCase>& i) {
                             return std::string(i.param.model) + (i.param.oem ? "Oem" : "");
                         });

// Texts that fill their whole field, with no terminator, on the device: every
// page looked at, APPLY sends nothing and the device keeps every byte.
struct FullWidthCase {
    const char* name;
    const char* model;
    const char* firmware;  // empty: the model's own
};
void PrintTo(const FullWidthCase& c, std::ostream* os) { *os << c.name; }
class FullWidthTextsViewed : public SheetApply, public ::testing::WithParamInterface<FullWidthCase> {};

void FillText(simdevice::Device& d, int option, size_t offset, size_t size, char c)
{
    std::vector<uint8_t> s = d.Section(option);
    std::memset(s.data() + offset, c, size);
    d.SetSection(option, std::string(s.begin(), s.end()));
}

TEST_P(FullWidthTextsViewed, TheDeviceKeepsEveryByte)
{
    const FullWidthCase& c = GetParam();
    Start(c.model, c.firmware, [&](simdevice::Device& d) {
        // The mail and DDNS texts (the DDNS page's edits enabled).
        FillText(d, simdevice::kSmtp, 8, 64, 'M');     // mail server
        FillText(d, simdevice::kSmtp, 72, 16, 'F');    // sender, first part
        FillText(d, simdevice::kSmtp, 104, 16, 'U');   // DDNS user
        FillText(d, simdevice::kSmtp, 120, 16, 'P');   // DDNS password
        FillText(d, simdevice::kSmtp, 328, 48, 'D');   // DDNS domain
        FillText(d, simdevice::kSmtp, 376, 32, 'u');   // mail user
        FillText(d, simdevice::kSmtp, 408, 32, 'p');   // mail password
        FillText(d, simdevice::kSmtp, 5, 1, 1);         // DDNS enabled
        FillText(d, simdevice::kSntp, 8, 28, 'N');     // SNTP server or the sender's continuation
        if (IsZK10Family(c.model))
            FillText(d, simdevice::kSystem, 20, 16, 'T');  // title
        else
            FillText(d, simdevice::kSystem, 4, 32, 'S');   // the sender's continuation
        FillText(d, simdevice::kPppoe, 4, 64, 'L');    // long layout: user and password
        FillText(d, simdevice::kPppoe, 36, 32, 'l');   // short layout: user and password
        FillText(d, simdevice::kFtp, 4, 96, 'R');      // server, user, password, directory
        FillText(d, simdevice::kDvrLive, 116, 96, 'C');  // camera titles (six bytes, no terminator)
    });
    Open();
    for (int i = 0; i < sheet->GetPageCount(); ++i) ASSERT_TRUE(sheet->SetActivePage(i)) << i;
    ASSERT_TRUE(sheet->SetActivePage(0));
    ASSERT_TRUE(ApplyAndWait()) << ::testing::PrintToString(sheet->FailedSections());
    for (const auto& r : dev->Requests()) EXPECT_NE(r.path, "/SetSysCfg.cgi") << r.query;
    for (int option : {SYSCFG_SMTP, SYSCFG_SYSTEM, SYSCFG_SNTP, SYSCFG_PPPOE, SYSCFG_FTP, SYSCFG_DNS, SYSCFG_IP,
                       SYSCFG_DVRLIVE})
        EXPECT_EQ(DeviceDiff(BYTE(option)), std::vector<int>{}) << SysCfgOption[option].text;
    EXPECT_TRUE(env.messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(Models, FullWidthTextsViewed,
                         ::testing::Values(FullWidthCase{"Zk10", "ZK10", ""}, FullWidthCase{"Zk10Old", "ZK10", "1026"},
                                           FullWidthCase{"Zk40", "ZK40", ""}, FullWidthCase{"Zk40Old", "ZK40", "1002"},
                                           FullWidthCase{"Zk60", "ZK60", ""}),
                         [](const ::testing::TestParamInfo<FullWidthCase>& i) { return std::string(i.param.name); });

// An edited text keeps the edit's limit and its terminator; an untouched
// full-width text in the same section goes back as the device has it.
TEST_F(SheetApply, FullWidthTextsEditedKeepTheirLimits)
{
    Start("ZK10", "", [](simdevice::Device& d) {
        FillText(d, simdevice::kSystem, 20, 16, 'T');
        FillText(d, simdevice::kSmtp, 104, 16, 'U');
        FillText(d, simdevice::kSmtp, 120, 16, 'P');
        FillText(d, simdevice::kSmtp, 5, 1, 1);
    });
    Open();
    Type(Show(&MySystemDialog::m_GeneralPage), IDC_GEN_TITLE, "ABCDEFGHIJKLMNOP");
    Type(Show(&MySystemDialog::m_DdnsPage), IDC_DDNS_PASSWORD, "secret");
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(), (std::vector<std::string>{"SMTP", "SYSTEM"}));
    const std::vector<uint8_t> system = dev->Section(simdevice::kSystem);
    EXPECT_EQ(std::string(system.begin() + 20, system.end()), std::string("ABCDEFGHIJKLMNO") + '\0');
    const std::vector<uint8_t> smtp = dev->Section(simdevice::kSmtp);
    EXPECT_EQ(std::string(smtp.begin() + 104, smtp.begin() + 120), std::string(16, 'U'));
    EXPECT_EQ(std::string(smtp.begin() + 120, smtp.begin() + 136), std::string("secret") + std::string(10, '\0'));
}

// A full-width text edited, the page left (its texts read), then the text
// typed back as the page showed it at first: the device's text, which APPLY
// leaves as the device holds it, to the last byte.
struct SetBackCase {
    const char* name;
    std::function<CPropertyPage&(MySystemDialog&)> page;
    std::function<CPropertyPage&(MySystemDialog&)> elsewhere;  // another page to go to
    int edit;
    int option;
    size_t offset, size;
};
void PrintTo(const SetBackCase& c, std::ostream* os) { *os << c.name; }
class TextSetBack : public SheetApply, public ::testing::WithParamInterface<SetBackCase> {};

TEST_P(TextSetBack, SentAsTheDeviceHoldsIt)
{
    const SetBackCase& c = GetParam();
    std::string full(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) full[i] = char('A' + i % 26);  // "ABCDEFGHIJKLMNOP..."
    Start("ZK10", "", [&](simdevice::Device& d) {
        std::vector<uint8_t> s = d.Section(c.option);
        std::memcpy(s.data() + c.offset, full.data(), c.size);
        d.SetSection(c.option, std::string(s.begin(), s.end()));
    });
    Open();
    auto show = [&](const std::function<CPropertyPage&(MySystemDialog&)>& which) -> CPropertyPage& {
        CPropertyPage& p = which(*sheet);
        EXPECT_TRUE(sheet->SetActivePage(&p));
        return p;
    };
    CPropertyPage& page = show(c.page);
    const std::string shown = Text(page, c.edit);
    ASSERT_EQ(shown, full.substr(0, c.size - 1));  // one character short of the field
    Type(page, c.edit, "X");
    show(c.elsewhere);
    show(c.page);
    Type(page, c.edit, shown);
    ASSERT_TRUE(ApplyAndWait()) << ::testing::PrintToString(sheet->FailedSections());
    EXPECT_EQ(DeviceDiff(BYTE(c.option)), std::vector<int>{});
    const std::vector<uint8_t> now = dev->Section(c.option);
    EXPECT_EQ(std::string(now.begin() + long(c.offset), now.begin() + long(c.offset + c.size)), full);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextSetBack,
    ::testing::Values(
        SetBackCase{"DdnsUser", [](MySystemDialog& s) -> CPropertyPage& { return s.m_DdnsPage; },
                    [](MySystemDialog& s) -> CPropertyPage& { return s.m_GeneralPage; }, IDC_DDNS_USER, simdevice::kSmtp,
                    104, 16},
        SetBackCase{"DdnsDomain", [](MySystemDialog& s) -> CPropertyPage& { return s.m_DdnsPage; },
                    [](MySystemDialog& s) -> CPropertyPage& { return s.m_GeneralPage; }, IDC_DDNS_DOMAIN,
                    simdevice::kSmtp, 328, 48},
        SetBackCase{"Title", [](MySystemDialog& s) -> CPropertyPage& { return s.m_GeneralPage; },
                    [](MySystemDialog& s) -> CPropertyPage& { return s.m_DdnsPage; }, IDC_GEN_TITLE, simdevice::kSystem,
                    20, 16}),
    [](const ::testing::TestParamInfo<SetBackCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- online users
struct OnlineCase {
    const char* name;
    const char* model;
    bool pal;
    const char* resolution;  // of resolution 0
};
void PrintTo(const OnlineCase& c, std::ostream* os) { *os << c.name; }
class OnlineUserRefresh : public SheetApply, public ::testing::WithParamInterface<OnlineCase> {};

TEST_P(OnlineUserRefresh, ShowsTheModelsResolution)
{
    const OnlineCase& c = GetParam();
    simdevice::DeviceOptions o;
    o.model = c.model;
    o.videoMode = c.pal ? 1 : 0;
    Start(o);
    env.app->b_VideoStandard = c.pal ? 1 : 0;
    COnlineUserPage& p = Show(&MySystemDialog::m_OnlineUserPage);
    ASSERT_GE(p.List()->topLevelItemCount(), 1);
    EXPECT_EQ(p.List()->topLevelItem(0)->text(3).toStdString(), c.resolution);
    p.List()->topLevelItem(0)->setText(3, QStringLiteral("stale"));
    const size_t before = dev->Requests().size();
    Click(p, IDC_ONLINE_REFRESH);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return dev->Requests().size() > before && p.List()->topLevelItemCount() >= 1 &&
                   p.List()->topLevelItem(0)->text(3) != QStringLiteral("stale");
        },
        5000));
    EXPECT_EQ(p.List()->topLevelItem(0)->text(3).toStdString(), c.resolution);
}

INSTANTIATE_TEST_SUITE_P(Models, OnlineUserRefresh,
                         ::testing::Values(OnlineCase{"Zk10", "ZK10", false, "640*456"},
                                           OnlineCase{"Zk40", "ZK40", false, "704*480"},
                                           OnlineCase{"Zk40Pal", "ZK40", true, "704*576"},
                                           OnlineCase{"Zk50", "ZK50", false, "640*480"},
                                           OnlineCase{"Zk60", "ZK60", false, "704*480"},
                                           OnlineCase{"Zk60Pal", "ZK60", true, "704*576"}),
                         [](const ::testing::TestParamInfo<OnlineCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- as a user would
// Title and an FTP field changed, APPLY, the sheet opened again on a fresh
// fetch: it shows what was sent.
TEST_F(SheetApply, ReopenedSheetShowsWhatWasSent)
{
    Start("ZK10");
    Type(Show(&MySystemDialog::m_GeneralPage), IDC_GEN_TITLE, "Back yard");
    Type(Show(&MySystemDialog::m_FtpPage), IDC_FTP_DIRECTORY, "/pictures");
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_TRUE(env.messages->Ids().empty());
    EXPECT_EQ(env.app->str_DeviceTitle.Get(), "Back yard");
    DeleteSystemDialog();
    sheet = nullptr;
    ASSERT_TRUE(FetchDeviceConfiguration());
    Open();
    EXPECT_EQ(Text(Show(&MySystemDialog::m_GeneralPage), IDC_GEN_TITLE), "Back yard");
    EXPECT_EQ(Text(Show(&MySystemDialog::m_FtpPage), IDC_FTP_DIRECTORY), "/pictures");
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(), (std::vector<std::string>{"FTP", "SYSTEM", "/GetSysCfg.cgi"}));
}

// ---------------------------------------------------------------- with the main window
class SheetInMainWindow : public MainWindowDeviceTest {
protected:
    void Session(const char* model)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        ASSERT_NO_FATAL_FAILURE(LogIn(o));
        app->f_VideoConnected = 1;
        app->f_VideoStarted = 1;
        app->C_ControlD.Clear();
        app->C_ControlD.AddDevice(0, 3, 10, LINKED_MASTER);
        app->C_ControlD.MakeCurrent(LINKED_MASTER, 0);
        ASSERT_NO_FATAL_FAILURE(BindCtrlFile());
        SetReLoginHooks({[](uint32_t* id) { return plat::CreateThread([] { return 0u; }, id); }, [] {}});
    }
    MySystemDialog* OpenSheet(CMarvolenDlg& dlg)
    {
        dlg.OnCommand(IDC_SYSTEM_CONFIG);
        auto* s = static_cast<MySystemDialog*>(app->p_SystemDialog);
        if (s) s->m_nNetworkSettleMs = 1;
        return s;
    }
    static void TypeIn(CPropertyPage& page, int id, const std::string& text)
    {
        auto* e = qobject_cast<QLineEdit*>(page.Control(id));
        ASSERT_NE(e, nullptr);
        e->setText(QString::fromStdString(text));
    }
    bool Logged(const std::string& option)
    {
        for (const auto& r : dev->Requests())
            for (const auto& p : r.params)
                if (r.path == "/SetSysCfg.cgi" && p.first == "Option" && p.second == option) return true;
        return false;
    }
};

// DISCONNECT and the main window's end while the device holds an APPLY
// section: the sheet goes, its request with it, at once.
enum class WindowEnd { Disconnect, SystemConfig, Exit };
class HeldApplyInMainWindow : public SheetInMainWindow, public ::testing::WithParamInterface<WindowEnd> {};

TEST_P(HeldApplyInMainWindow, TheWindowsButtonEndsTheRequestAtOnce)
{
    Session("ZK40");
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    MySystemDialog* s = OpenSheet(dlg);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->SetActivePage(&s->m_FtpPage));
    TypeIn(s->m_FtpPage, IDC_FTP_PORT, "2121");
    dev->SetFault(Held("/SetSysCfg.cgi"));
    const uint32_t abandoned = plat::AbandonedThreadCount();
    s->OnClickApply();
    ASSERT_TRUE(WaitUntil([&] { return Logged("FTP"); }, 5000));
    Pump(200);  // the sheet's waiting face
    Heartbeat beat;
    Pump(500);
    EXPECT_LT(beat.BusiestMs(), kNoWaitOwnMs);
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);
    beat.Print(::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_TRUE(s->ApplyPending());
    testsupport::OwnStopwatch own;
    switch (GetParam()) {
    case WindowEnd::Disconnect: dlg.OnCommand(IDC_CONNECT); break;
    case WindowEnd::SystemConfig: dlg.OnCommand(IDC_SYSTEM_CONFIG); break;
    case WindowEnd::Exit: dlg.DestroyWindow(); break;
    }
    // The section is held for good: the button waits for nothing.
    EXPECT_LT(own.ElapsedMs(), kNoWaitOwnMs) << own.WallMs() << " ms by the wall clock";
    std::printf("[ figure ] the window's button: %ld ms own time (%ld ms by the wall clock)\n", own.ElapsedMs(),
                own.WallMs());
    EXPECT_EQ(app->p_SystemDialog, nullptr);
    EXPECT_EQ(app->f_SystemDialogOpen.load(), 0u);
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    EXPECT_TRUE(messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, HeldApplyInMainWindow,
                         ::testing::Values(WindowEnd::Disconnect, WindowEnd::SystemConfig, WindowEnd::Exit),
                         [](const ::testing::TestParamInfo<WindowEnd>& i) {
                             return std::string(i.param == WindowEnd::Disconnect     ? "Disconnect"
                                                : i.param == WindowEnd::SystemConfig ? "SystemConfig"
                                                                                     : "Exit");
                         });

// DISCONNECT during the wait after a network change: APPLY's end runs.
TEST_F(SheetInMainWindow, DisconnectDuringTheWaitRunsTheEndOfApply)
{
    Session("ZK40");
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    MySystemDialog* s = OpenSheet(dlg);
    ASSERT_NE(s, nullptr);
    s->m_nNetworkSettleMs = 30000;  // a DISCONNECT that waits it out would take 30 s
    const std::string path = app->m_Setting.m_strRecordPath + "-moved";
    s->m_RecordPage.m_strRecordPath = path;
    ASSERT_TRUE(s->SetActivePage(&s->m_PeripheralPage));
    TypeIn(s->m_PeripheralPage, IDC_PERI_DEV1_ID, "7");
    ASSERT_TRUE(s->SetActivePage(&s->m_NetworkPage));
    TypeIn(s->m_NetworkPage, IDC_NET_GATEWAY, "127.0.0.99");
    s->OnClickApply();
    ASSERT_TRUE(WaitUntil([&] { return s->ApplySettling(); }, 5000));
    testsupport::OwnStopwatch own;
    dlg.OnCommand(IDC_CONNECT);  // DISCONNECT
    EXPECT_LT(own.ElapsedMs(), kNoWaitOwnMs) << own.WallMs() << " ms by the wall clock";
    std::printf("[ figure ] DISCONNECT: %ld ms own time (%ld ms by the wall clock)\n", own.ElapsedMs(), own.WallMs());
    EXPECT_EQ(app->p_SystemDialog, nullptr);
    EXPECT_EQ(app->m_Setting.m_strRecordPath, path);
    EXPECT_EQ(app->C_ControlD.Entry(0).bId, 7);
    EXPECT_EQ(dev->Section(simdevice::kPeri)[12], 7);
    EXPECT_EQ(app->f_VideoConnected.load(), 0u);
}

}  // namespace
