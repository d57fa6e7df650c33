// The configuration sheet's pages and the dialogs never wait on the device:
// with the device holding their request, the window's thread goes on
// handling events, the request shows that it is out, and EXIT, closing the
// window or DISCONNECT (which takes the sheet away) ends it at once.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/download_file_page.h"
#include "config/event_page.h"
#include "config/page_general.h"
#include "config/page_online_user.h"
#include "config/page_sntp.h"
#include "config/server_log_dialogs.h"
#include "device/sim_archive.h"
#include "device/sim_time.h"
#include "device/sim_upgrade.h"
#include "kernel/session/request_worker.h"
#include "login/upgrade_fw_dialog.h"
#include "support/archive_env.h"
#include "support/gui_heartbeat.h"
#include "support/scratch_dir.h"
#include "support/sheet_env.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::kNoWaitOwnMs;

// A 20-ms timer on the window's thread: how late it ever came, in the
// thread's own time (a loaded machine's scheduling delays left out).
struct Heartbeat : testsupport::GuiHeartbeat {
    Heartbeat() : testsupport::GuiHeartbeat(20ms) {}
};

void Hold(simdevice::Device& dev, const std::string& path)
{
    simdevice::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(simdevice::ParseFaultText("stall@-1" + path, plan, error)) << error;
    dev.SetFault(plan);
}

// Runs the window's events for `ms`.
void Spin(int ms) { WaitUntil([] { return false; }, ms); }

// ---------------------------------------------------------------- the sheet's pages
class SheetRequests : public testsupport::SheetPageTest {
public:
    using testsupport::SheetPageTest::dev;
    using testsupport::SheetPageTest::Show;
    // The device's connection threads use the archive: the device stops (and
    // joins them) before the archive goes.
    void TearDown() override
    {
        testsupport::SheetPageTest::TearDown();
        dev.reset();
    }
    void StartArchive(const std::string& model = "ZK10")
    {
        archive = std::make_unique<simdevice::RecordArchive>();
        Start(model, {}, [this](simdevice::Device& d) {
            archive->Install(d);
            time = simdevice::InstallTimeCommand(d);
        });
    }
    static QAbstractButton* ButtonOf(CPropertyPage& page, int id)
    {
        return qobject_cast<QAbstractButton*>(page.Control(id));
    }

protected:
    std::unique_ptr<simdevice::RecordArchive> archive;
    std::shared_ptr<simdevice::TimeStore> time;
};

struct SheetCase {
    const char* name;
    const char* path;  // the request the device holds
    const char* model;
    // Shows the page and starts the request (the device holding `path`);
    // returns "the page's request is out".
    std::function<std::function<bool()>(SheetRequests&)> start;
};

enum class SheetEnd { Exit, Close, Disconnect };

const SheetCase kSheetCases[] = {
    {"OnlineUserRefresh", "/GetSysCfg.cgi", "ZK10",
     [](SheetRequests& t) -> std::function<bool()> {
         COnlineUserPage& p = t.Show(&MySystemDialog::m_OnlineUserPage);
         Hold(*t.dev, "/GetSysCfg.cgi");
         SheetRequests::ButtonOf(p, IDC_ONLINE_REFRESH)->click();
         EXPECT_FALSE(p.Control(IDC_ONLINE_REFRESH)->isEnabled()) << "the button waits";
         return [&p] { return p.RequestOut(); };
     }},
    {"SearchListDiskMap", "/GetDvrHDD.cgi", "ZK10",
     [](SheetRequests& t) -> std::function<bool()> {
         Hold(*t.dev, "/GetDvrHDD.cgi");
         CEventPage& p = t.Show(&MySystemDialog::m_SearchListPage);
         return [&p] { return p.RequestOut(); };
     }},
    {"SearchList", "/GetSearchList.cgi", "ZK10",
     [](SheetRequests& t) -> std::function<bool()> {
         CEventPage& p = t.Show(&MySystemDialog::m_SearchListPage);
         EXPECT_TRUE(WaitForWindowRequests(5000));
         EXPECT_GE(p.SelectedDiskNumber(), 0);
         p.m_nMaxNumber = 100;
         p.LoadControls();
         Hold(*t.dev, "/GetSearchList.cgi");
         EXPECT_EQ(p.OnDownloadHddList(), 0);
         return [&p] { return p.RequestOut(); };
     }},
    {"NetworkBackupDiskMap", "/GetDvrHDD.cgi", "ZK10",
     [](SheetRequests& t) -> std::function<bool()> {
         Hold(*t.dev, "/GetDvrHDD.cgi");
         DownloadFilePage& p = t.Show(&MySystemDialog::m_DownloadPage);
         return [&p] { return p.RequestOut(); };
     }},
    {"SyncTime", "/SyncTime.cgi", "ZK40",
     [](SheetRequests& t) -> std::function<bool()> {
         CSNTPPage& p = t.Show(&MySystemDialog::m_SntpPage);
         Hold(*t.dev, "/SyncTime.cgi");
         EXPECT_TRUE(p.OnSyncTime());
         return [&p] { return p.RequestOut(); };
     }},
};

class SheetRequestEnds : public SheetRequests,
                         public testing::WithParamInterface<std::tuple<SheetCase, SheetEnd>> {};

TEST_P(SheetRequestEnds, TheWindowAnswersWhileTheDeviceHoldsTheRequestAndItsEndEndsTheWait)
{
    const auto& [c, end] = GetParam();
    StartArchive(c.model);
    Open()->show();
    const size_t before = dev->Requests().size();
    Spin(300);  // the sheet's first painting is no wait for the device
    // From before the page starts its request: the start itself and every
    // moment after it on the window's thread count.
    Heartbeat beat;
    testsupport::OwnStopwatch starting;
    const std::function<bool()> out = c.start(*this);
    const long startMs = starting.ElapsedMs();
    ASSERT_TRUE(out());
    Spin(1100);  // the device holds the request
    // The window's thread goes on while the device holds the request: ten
    // ticks come (a thread held by the request would see none before its end).
    EXPECT_TRUE(beat.WaitForTicks(10, 20000)) << beat.Ticks() << " ticks";
    EXPECT_TRUE(out()) << "held by the device";
    // Held for good, the request would hold a waiting thread 15 s (its read's
    // time-out); a wait of a second would show too, in the start (the gap
    // before the first tick counts) or after it.
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs) << "the window's thread waited";
    EXPECT_LT(beat.BusiestMs(), kNoWaitOwnMs) << "the window's thread stood still";
    std::printf("[ figure ] %s: the start took %ld ms own time\n", c.name, startMs);
    beat.Print(c.name);
    testsupport::OwnStopwatch own;
    switch (end) {
    case SheetEnd::Exit: sheet->OnClickOK(); break;
    case SheetEnd::Close: sheet->close(); break;
    case SheetEnd::Disconnect:
        DeleteSystemDialog();  // DISCONNECT takes the sheet with the session
        sheet = nullptr;
        break;
    }
    EXPECT_TRUE(WaitForWindowRequests(10000)) << "the request did not end";
    // The device holds the request for good: the end and the request's end
    // wait for nothing, in the window's thread's own time.
    EXPECT_LT(own.ElapsedMs(), kNoWaitOwnMs) << own.WallMs() << " ms by the wall clock";
    std::printf("[ figure ] %s: the end took %ld ms own time (%ld ms by the wall clock)\n", c.name, own.ElapsedMs(),
                own.WallMs());
    EXPECT_TRUE(env.messages->Ids().empty()) << "a cancelled request is no failure to tell";
    // The device saw the client leave the held request.
    EXPECT_TRUE(dev->WaitForRequests(before + 1, 3000));
    bool heldEnded = false;
    for (const auto& r : dev->Requests()) heldEnded |= r.path == c.path;
    EXPECT_TRUE(heldEnded);
}

using SheetParam = std::tuple<SheetCase, SheetEnd>;
std::string SheetCaseName(const testing::TestParamInfo<SheetParam>& i)
{
    static const char* const kEnds[] = {"Exit", "Close", "Disconnect"};
    return std::string(std::get<0>(i.param).name) + "_" + kEnds[int(std::get<1>(i.param))];
}

INSTANTIATE_TEST_SUITE_P(Pages, SheetRequestEnds,
                         testing::Combine(testing::ValuesIn(kSheetCases),
                                          testing::Values(SheetEnd::Exit, SheetEnd::Close, SheetEnd::Disconnect)),
                         SheetCaseName);

// The General page's server log fetch: EXIT, closing the sheet or DISCONNECT
// stops it, one the device holds as well as one it answers at once, and no
// log window opens afterwards.
class ServerLogEnds : public SheetRequests, public testing::WithParamInterface<std::tuple<bool, SheetEnd>> {};

TEST_P(ServerLogEnds, TheFetchStopsAndNoLogOpens)
{
    const auto& [held, end] = GetParam();
    StartArchive("ZK10");  // a log of 75 records
    Open()->show();
    ToolBoxPropertyPage& p = Show(&MySystemDialog::m_GeneralPage);
    int shown = 0;
    p.m_showLog = [&](const ServerLogBuffer&) { ++shown; };
    if (held) Hold(*dev, "/Getlog.cgi");
    const uint32_t abandoned = plat::AbandonedThreadCount();
    ButtonOf(p, IDC_GEN_SERVERLOG)->click();
    ASSERT_TRUE(p.Fetching());
    if (held) {
        Spin(300);
        ASSERT_TRUE(p.Fetcher()->Running()) << "held by the device";
    }
    testsupport::OwnStopwatch own;
    switch (end) {
    case SheetEnd::Exit: sheet->OnClickOK(); break;
    case SheetEnd::Close: sheet->close(); break;
    case SheetEnd::Disconnect:
        DeleteSystemDialog();
        sheet = nullptr;
        break;
    }
    // A held fetch is held for good: the end waits for nothing.
    EXPECT_LT(own.ElapsedMs(), kNoWaitOwnMs) << own.WallMs() << " ms by the wall clock";
    std::printf("[ figure ] the end took %ld ms own time (%ld ms by the wall clock)\n", own.ElapsedMs(), own.WallMs());
    if (sheet) {
        EXPECT_FALSE(p.Fetching());
        EXPECT_FALSE(p.Fetcher()->Running()) << "the fetch outlived the sheet";
        EXPECT_EQ(ButtonOf(p, IDC_GEN_SERVERLOG)->text(), "Server Log");
    }
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned) << "the fetch's thread was given up";
    dev->ClearFault();
    Spin(500);  // a fetch left running would have ended and shown its log
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(env.messages->Ids().empty());
}

std::string ServerLogEndName(const testing::TestParamInfo<std::tuple<bool, SheetEnd>>& i)
{
    static const char* const kEnds[] = {"Exit", "Close", "Disconnect"};
    return std::string(std::get<0>(i.param) ? "Held_" : "Answered_") + kEnds[int(std::get<1>(i.param))];
}

INSTANTIATE_TEST_SUITE_P(Ends, ServerLogEnds,
                         testing::Combine(testing::Bool(),
                                          testing::Values(SheetEnd::Exit, SheetEnd::Close, SheetEnd::Disconnect)),
                         ServerLogEndName);

// Once the device answers, the outcome is the one the page always had.
TEST_F(SheetRequests, AHeldRequestThatIsAnsweredEndsAsBefore)
{
    StartArchive();
    Open()->show();
    COnlineUserPage& p = Show(&MySystemDialog::m_OnlineUserPage);
    Hold(*dev, "/GetSysCfg.cgi");
    ButtonOf(p, IDC_ONLINE_REFRESH)->click();
    Spin(300);
    ASSERT_TRUE(p.RequestOut());
    dev->ClearFault();
    // The held connection stays held; a second click is refused meanwhile.
    ButtonOf(p, IDC_ONLINE_REFRESH)->click();
    EXPECT_TRUE(p.RequestOut());
    sheet->OnClickOK();
    ASSERT_TRUE(WaitForWindowRequests(10000));
    // Shown again: a refresh now runs to its end and fills the list.
    sheet->show();
    ButtonOf(p, IDC_ONLINE_REFRESH)->click();
    ASSERT_TRUE(WaitForWindowRequests(5000));
    EXPECT_TRUE(p.Control(IDC_ONLINE_REFRESH)->isEnabled());
    EXPECT_TRUE(env.messages->Ids().empty());
    EXPECT_TRUE(Rows(p.List()).contains("admin"));
}

// The Search List hands a recording of its third disk (EXT-02) to the
// Network Backup page through the sheet, which makes that page active at
// once: its set-up asks for the disk map, its OnSetActive takes the
// hand-over, and the map arrives after that. The handed-over disk stays
// chosen, and Start asks the device for it.
TEST_F(SheetRequests, TheBackupPageKeepsTheHandedOverDiskWhenItsDiskMapComes)
{
    StartArchive();  // disks 0, 1 and 5
    Open()->show();
    CEventPage& search = Show(&MySystemDialog::m_SearchListPage);
    ASSERT_TRUE(WaitForWindowRequests(5000));  // its disk map
    ASSERT_EQ(search.m_DiskList.names, (std::vector<std::string>{"MASTER", "SLAVE", "EXT-02"}));
    search.m_nDiskIndex = 2;
    search.m_nListType = 0;
    search.m_nMaxNumber = 100;
    search.LoadControls();
    search.onFullList = testsupport::DownloadFirstListedRecording();
    ASSERT_EQ(search.OnDownloadHddList(), 0);
    DownloadFilePage& backup = sheet->m_DownloadPage;
    ASSERT_TRUE(WaitUntil([&] { return sheet->GetActivePage() == &backup; }, 10000)) << "no switch to the backup page";
    ASSERT_TRUE(WaitForWindowRequests(5000));  // the backup page's disk map
    EXPECT_EQ(backup.m_nDiskIndex, 2);
    EXPECT_EQ(qobject_cast<QComboBox*>(backup.Control(1195))->currentText(), "EXT-02");

    ScratchDir dir;
    std::string folder = dir.Path();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    backup.SetFolder(folder);
    qobject_cast<QLineEdit*>(backup.Control(1040))->setText("1");
    backup.onProgressDialog = [](QDialog* d) {
        auto* progress = static_cast<CDownloadProgressDialog*>(d);
        QMetaObject::invokeMethod(
            d, [progress] {
                WaitUntil([&] { return progress->LastStatus() != 0; }, 10000);
                qobject_cast<QAbstractButton*>(progress->Control(2))->click();  // "Exit"
            },
            Qt::QueuedConnection);
    };
    EXPECT_EQ(backup.OnButtonStart(), 0);
    std::vector<simdevice::RequestRecord> backups;
    for (const auto& r : dev->Requests())
        if (r.path == "/NetworkBk.cgi") backups.push_back(r);
    ASSERT_EQ(backups.size(), 1u);
    ASSERT_GT(backups[0].params.size(), 7u);
    EXPECT_EQ(backups[0].params[7], (simdevice::QueryParam{"Num", "5"}));  // EXT-02
    EXPECT_TRUE(env.messages->Ids().empty());
}

// ---------------------------------------------------------------- dialogs
class DialogRequests : public testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
    void TearDown() override { EndUpgradeFirmwareThread(); }
};

struct DialogCase {
    const char* name;
    const char* path;
    // Opens the dialog and starts its request (held by the device); returns
    // the dialog, its "request out" and how long opening took.
    std::function<void(testsupport::ArchiveEnv&, std::unique_ptr<QDialog>&, std::function<bool()>&)> open;
};

const DialogCase kDialogCases[] = {
    {"FirmwareVersion", "/GetVersion.cgi",
     [](testsupport::ArchiveEnv& e, std::unique_ptr<QDialog>& d, std::function<bool()>& out) {
         static std::shared_ptr<simdevice::UpgradeReceiver> receiver;
         receiver = simdevice::UpgradeReceiver::Attach(*e.dev, {});
         Hold(*e.dev, "/GetVersion.cgi");
         const auto t0 = Clock::now();
         auto* dlg = new CUpgradeFWDlg;
         d.reset(dlg);
         dlg->show();
         // The device holds the version for good (the client's own read
         // would wait 15 s): only a wait for it takes 10 s.
         EXPECT_LT(Clock::now() - t0, 10s) << "the dialog waited for the version";
         EXPECT_FALSE(dlg->UpgradeEnabled()) << "Upgrade waits for the version";
         out = [dlg] { return dlg->RequestOut(); };
     }},
    {"ClearServerLog", "/ClearLog.cgi",
     [](testsupport::ArchiveEnv& e, std::unique_ptr<QDialog>& d, std::function<bool()>& out) {
         static std::vector<std::uint8_t> records(kLogBufferBytes, 0);
         auto* dlg = new CServerLogDialog(records.data(), 0, nullptr);
         d.reset(dlg);
         dlg->show();
         e.env.messages = std::make_shared<plat::RecordingMessageSink>(plat::IDYES);
         plat::SetMessageSink(e.env.messages);
         Hold(*e.dev, "/ClearLog.cgi");
         dlg->OnClearServerLog();
         e.env.messages->Clear();
         out = [dlg] { return dlg->RequestOut(); };
     }},
    {"CancelNetworkBackup", "/CancelNB.cgi",
     [](testsupport::ArchiveEnv& e, std::unique_ptr<QDialog>& d, std::function<bool()>& out) {
         const NetworkBkQuery q{2024, 1, 2, 3, 4, 5, 0, 0, 1};
         static ScratchDir dir;
         auto* dlg = new CDownloadProgressDialog(q, dir.File("CH01_0001.dvr"), nullptr);
         d.reset(dlg);
         dlg->show();
         Hold(*e.dev, "/CancelNB.cgi");
         dlg->OnCancel();
         EXPECT_TRUE(dlg->isVisible()) << "the dialog ends when the device has answered";
         out = [dlg] { return dlg->RequestOut(); };
     }},
};

class DialogRequestEnds : public DialogRequests, public testing::WithParamInterface<DialogCase> {};

TEST_P(DialogRequestEnds, TheWindowAnswersWhileTheDeviceHoldsTheRequestAndClosingEndsTheWait)
{
    const DialogCase& c = GetParam();
    testsupport::ArchiveEnv e;
    ASSERT_TRUE(e.Login());
    const size_t before = e.dev->Requests().size();
    std::unique_ptr<QDialog> dlg;
    std::function<bool()> out;
    // From before the dialog starts its request: the start itself and every
    // moment after it on the window's thread count.
    Heartbeat beat;
    testsupport::OwnStopwatch starting;
    c.open(e, dlg, out);
    const long startMs = starting.ElapsedMs();
    ASSERT_TRUE(out && out());
    Spin(1100);
    EXPECT_TRUE(beat.WaitForTicks(10, 20000)) << beat.Ticks() << " ticks";
    EXPECT_TRUE(out()) << "held by the device";
    // Held for good, the request would hold a waiting thread 15 s (its read's
    // time-out); a wait of a second would show too, in the start (the gap
    // before the first tick counts) or after it.
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs) << "the window's thread waited";
    EXPECT_LT(beat.BusiestMs(), kNoWaitOwnMs) << "the window's thread stood still";
    std::printf("[ figure ] %s: the start took %ld ms own time\n", c.name, startMs);
    beat.Print(c.name);
    testsupport::OwnStopwatch own;
    dlg->close();
    EXPECT_TRUE(WaitForWindowRequests(10000)) << "the request did not end";
    // The device holds the request for good: the close and the request's end
    // wait for nothing, in the window's thread's own time.
    EXPECT_LT(own.ElapsedMs(), kNoWaitOwnMs) << own.WallMs() << " ms by the wall clock";
    std::printf("[ figure ] %s: the close took %ld ms own time (%ld ms by the wall clock)\n", c.name, own.ElapsedMs(),
                own.WallMs());
    EXPECT_FALSE(out());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(e.env.messages->Ids().empty()) << "a cancelled request is no failure to tell";
    EXPECT_TRUE(e.dev->WaitForRequests(before + 1, 3000));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogRequestEnds, testing::ValuesIn(kDialogCases),
                         [](const testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the shared helper
// Cancelling one window's requests wakes none of another's.
TEST(WindowRequestsCancel, ReachesOnlyTheOwnersRequests)
{
    EnsureApp();
    testsupport::ArchiveEnv e;
    ASSERT_TRUE(e.Login());
    Hold(*e.dev, "/ClearLog.cgi");
    WindowRequests a, b;
    bool aWhole = true, bDone = false, bWhole = false;
    ASSERT_TRUE(a.Start([] { ClearServerLog(); }, [&](bool whole) { aWhole = whole; }));
    ASSERT_TRUE(b.Start([] { ClearServerLog(); }, [&](bool whole) {
        bDone = true;
        bWhole = whole;
    }));
    Spin(300);
    EXPECT_FALSE(a.Start([] {})) << "one request of a window at a time";
    a.Cancel();
    ASSERT_TRUE(WaitUntil([&] { return !a.Busy(); }, 10000));
    EXPECT_FALSE(aWhole);
    Spin(300);
    EXPECT_TRUE(b.Busy()) << "the other window's request is still held";
    e.dev->ClearFault();
    b.Cancel();
    ASSERT_TRUE(WaitUntil([&] { return bDone; }, 10000));
    EXPECT_FALSE(bWhole);
}

// The waiting form keeps the thread's events going and shows the request's
// messages once it has ended.
TEST(WindowRequestsRun, HandlesEventsAndShowsMessagesAtTheEnd)
{
    EnsureApp();
    auto messages = std::make_shared<plat::RecordingMessageSink>();
    auto previous = plat::SetMessageSink(messages);
    WindowRequests r;
    Heartbeat beat;
    bool seenDuring = false;
    const bool whole = r.Run([&] {
        plat::MessageBoxId(4064);
        std::this_thread::sleep_for(400ms);
        // The request lasts until the window's thread has had ten ticks
        // (none would come were it waiting here), at most 20 s.
        for (const auto end = Clock::now() + 20s; beat.Ticks() < 10 && Clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        seenDuring = !messages->Ids().empty();
    });
    EXPECT_TRUE(whole);
    EXPECT_FALSE(seenDuring);
    EXPECT_EQ(messages->Ids(), std::vector<int>{4064});
    EXPECT_GE(beat.Ticks(), 10);
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);  // the request lasts until 10 ticks came (or 20 s)
    beat.Print("WindowRequests::Run");
    plat::SetMessageSink(previous);
}

}  // namespace
