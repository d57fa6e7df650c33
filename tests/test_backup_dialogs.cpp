// The log dialogs, the Network Backup page with its progress dialog and the
// Search List page, driven in-process against the simulated device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include "config/download_file_page.h"
#include "config/event_page.h"
#include "config/core/player_link.h"
#include "config/server_log_dialogs.h"
#include "controls/dlg_get_path.h"
#include "kernel/app_globals.h"
#include "support/archive_env.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

namespace {

std::string Folder(const ScratchDir& dir)
{
    std::string f = dir.Path();
    if (!f.empty() && f.back() == '/') f.pop_back();
    return f;
}

TEST(ServerLogDialog, FilterAndClear)
{
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    std::vector<std::uint8_t> records(kLogBufferBytes, 0);
    const std::uint32_t events[] = {0x1, 0x4, 0x10, 0xFFFF, 0x40000};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t b = 0; b < 4; ++b) records[i * 32 + b] = std::uint8_t(events[i] >> (8 * b));
    CServerLogDialog dlg(records.data(), 5, nullptr);
    EXPECT_EQ(dlg.List()->rowCount(), 4);
    EXPECT_EQ(dlg.List()->item(0, 2)->text(), "");  // POWER ON has no time
    static_cast<QCheckBox*>(dlg.Control(1462))->click();  // ALARM off
    EXPECT_EQ(dlg.List()->rowCount(), 3);
    EXPECT_FALSE(static_cast<QCheckBox*>(dlg.Control(1462))->isChecked());
    EXPECT_FALSE(dlg.Control(1446)->isVisibleTo(&dlg));  // MAIL SUCCESS is hidden

    env.env.messages = std::make_shared<plat::RecordingMessageSink>(plat::IDNO);
    plat::SetMessageSink(env.env.messages);
    dlg.OnClearServerLog();
    ASSERT_TRUE(WaitForWindowRequests());
    EXPECT_EQ(env.env.messages->Ids(), std::vector<int>{4117});
    EXPECT_TRUE(env.RequestsTo("/ClearLog.cgi").empty());
    env.env.messages = std::make_shared<plat::RecordingMessageSink>(plat::IDYES);
    plat::SetMessageSink(env.env.messages);
    dlg.OnClearServerLog();
    ASSERT_TRUE(WaitForWindowRequests());
    EXPECT_EQ(env.RequestsTo("/ClearLog.cgi").size(), 1u);
    EXPECT_EQ(env.archive->ClearCount(), 1u);
}

TEST(ServerLogFetcherRun, ReportsOnTheGuiThread)
{
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    ServerLogFetcher fetcher;
    int result = 0;
    auto progress = std::make_shared<RecordingProgressSink>();
    ASSERT_TRUE(fetcher.Start(progress, [&](int r) { result = r; }));
    ASSERT_TRUE(WaitUntil([&] { return result != 0; }, 10000));
    EXPECT_EQ(result, ServerLogReceived);
    EXPECT_EQ(fetcher.Buffer().received.load(), 75);
    CDvrLogDialog dlg(fetcher.Buffer().records.data(), fetcher.Buffer().received, nullptr);
    EXPECT_GT(dlg.List()->rowCount(), 0);
}

struct StartCase {
    const char* name;
    const char* size;
    const char* channel;
    bool folder;
    int message;
};
class BackupPageStart : public ::testing::TestWithParam<StartCase> {};
TEST_P(BackupPageStart, RefusedBeforeAnythingIsSent)
{
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    DownloadFilePage page;
    page.OnInitDialog();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    if (GetParam().folder) page.SetFolder(Folder(dir));
    static_cast<QLineEdit*>(page.Control(1040))->setText(GetParam().size);
    static_cast<QLineEdit*>(page.Control(1041))->setText(GetParam().channel);
    EXPECT_EQ(page.OnButtonStart(), -1);
    EXPECT_EQ(env.env.messages->Ids(), std::vector<int>{GetParam().message});
    EXPECT_TRUE(env.RequestsTo("/NetworkBk.cgi").empty());
}
INSTANTIATE_TEST_SUITE_P(All, BackupPageStart,
                         ::testing::Values(StartCase{"size0", "0", "1", true, 4104},
                                           StartCase{"nofolder", "5", "1", false, 4105},
                                           StartCase{"ch0", "5", "0", true, 4107},
                                           StartCase{"ch17", "5", "17", true, 4107}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackupPage, SearchListHandsARecordingToTheDownload)
{
    EnsureApp();
    simdevice::ArchiveOptions o;
    o.disks = {0, 1, 2, 5};
    testsupport::ArchiveEnv env(o);
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    env.env.app->m_Setting.m_strNetworkFileDirectory = Folder(dir);

    // Search List: disks MASTER, SLAVE, EXT-02; list EXT-02.
    CEventPage search;
    search.OnInitDialog();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    ASSERT_EQ(search.m_DiskList.names, (std::vector<std::string>{"MASTER", "SLAVE", "EXT-02"}));
    search.m_nDiskIndex = 2;
    search.m_nListType = 0;
    search.m_nMaxNumber = 100;
    search.LoadControls();
    bool switched = false;
    search.onShowNetworkBackup = [&] { switched = true; };
    search.onFullList = testsupport::DownloadFirstListedRecording();
    EXPECT_EQ(search.OnDownloadHddList(), 0);
    ASSERT_TRUE(WaitForWindowRequests());
    EXPECT_EQ(search.m_nFullListResult, 0);
    ASSERT_TRUE(g_BackupRequest.pending);
    EXPECT_TRUE(WaitUntil([&] { return switched; }, 2000));
    EXPECT_EQ(env.RequestsTo("/GetSearchList.cgi").back().params[2].second, "5");
    const auto rec = env.archive->Recordings(5, 8).front();

    // Network Backup page takes it over and downloads. The sheet makes it
    // the active page at once: set-up (which asks for the disk map), then
    // OnSetActive with the hand-over; the disk map arrives after that.
    DownloadFilePage page;
    page.EnsureCreated();
    page.OnSetActive();
    EXPECT_FALSE(g_BackupRequest.pending);
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    EXPECT_EQ(page.m_nDiskIndex, 2);
    EXPECT_EQ(static_cast<QComboBox*>(page.Control(1195))->currentText(), "EXT-02");
    static_cast<QLineEdit*>(page.Control(1040))->setText("2");
    page.StoreControls();
    const std::string path = page.m_strPath;
    ASSERT_GT(path.size(), 9u);
    EXPECT_EQ(path.substr(path.size() - 9), "_0001.dvr");
    int status = 0;
    page.onProgressDialog = [&](QDialog* d) {
        auto* progress = static_cast<CDownloadProgressDialog*>(d);
        QMetaObject::invokeMethod(
            d, [progress, &status] {
                WaitUntil([&] { return progress->LastStatus() != 0; }, 10000);
                status = progress->LastStatus();
                static_cast<QPushButton*>(progress->Control(2))->click();  // "Exit"
            },
            Qt::QueuedConnection);
    };
    EXPECT_EQ(page.OnButtonStart(), 0);
    EXPECT_EQ(status, DownloadSuccess);
    auto reqs = env.RequestsTo("/NetworkBk.cgi");
    ASSERT_EQ(reqs.size(), 1u);
    // The handed-over recording's time, and for an alarm or motion recording
    // its channel, are what the device is asked for.
    const char* timeNames[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};
    const int times[] = {2000 + rec[8], rec[9], rec[10], rec[11], rec[12], rec[13]};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(reqs[0].params[std::size_t(1 + i)], (simdevice::QueryParam{timeNames[i], std::to_string(times[i])}));
    if (rec[7] <= 0x1F) {
        EXPECT_EQ(reqs[0].params[8].second, std::to_string(rec[7] & 0x0F));
    }
    EXPECT_EQ(reqs[0].params[7].second, "5");  // Num: the disk of list position 2
    EXPECT_EQ(reqs[0].params[9].second, "2");
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    simdevice::BackupQuery q{2000 + rec[8], rec[9], rec[10], rec[11], rec[12], rec[13], 5,
                             std::stoi(reqs[0].params[8].second), 2};
    EXPECT_EQ(got, env.archive->BackupBytes(q));
    EXPECT_EQ(env.archive->CancelCount(), 1u);  // ZK10 with a recent firmware sends "/CancelNB.cgi" on Exit
}

// "File Path :" opens the folder picker at the page's folder; the folder
// chosen there becomes the page's folder and the proposed file lies in it.
TEST(BackupPage, FilePathOpensTheFolderPicker)
{
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    dir.Write("start/keep", "");
    dir.Write("chosen/keep", "");
    const std::string start = dir.Path() + "start", chosen = dir.Path() + "chosen";
    env.env.app->m_Setting.m_strNetworkFileDirectory = start;
    CDlgGetPath::SetDefaultSources([chosen] { return std::vector<folders::LocalRoot>{{chosen, folders::IMG_FIXED}}; },
                                   nullptr);
    struct Restore {
        ~Restore() { CDlgGetPath::SetDefaultSources(nullptr, nullptr); }
    } restore;
    DownloadFilePage page;
    page.EnsureCreated();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    std::string opened = "(none)", startFolder;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        opened = modal ? modal->metaObject()->className() : "(none)";
        auto* picker = qobject_cast<CDlgGetPath*>(modal);
        if (!picker) {
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            return;
        }
        startFolder = picker->GetPath();
        picker->Tree()->setCurrentItem(picker->Tree()->topLevelItem(0));
        static_cast<QPushButton*>(picker->Control(1))->click();  // OK
    });
    static_cast<QPushButton*>(page.Control(1446))->click();
    std::printf("[ figure ] \"File Path :\" opened %s\n", opened.c_str());
    EXPECT_EQ(opened, "CDlgGetPath");
    EXPECT_EQ(startFolder, start);
    EXPECT_EQ(page.m_strFolder, chosen);
    EXPECT_EQ(static_cast<QLineEdit*>(page.Control(1042))->text().toStdString(), chosen + "/CH01_0001.dvr");
}

// While a page's disk map is on the way, the page shows a busy cursor and
// the button that needs the map is disabled; neither the button nor its
// handler tells a false "no disk" meanwhile. Once the map has come, the
// button is enabled and the disks are listed.
struct DiskMapWaitCase {
    const char* name;
    std::function<std::unique_ptr<CPropertyPage>()> make;
    std::function<void(CPropertyPage&)> handler;  // what the button runs
};
void PrintTo(const DiskMapWaitCase& c, std::ostream* os) { *os << c.name; }
class DiskMapWait : public ::testing::TestWithParam<DiskMapWaitCase> {};
TEST_P(DiskMapWait, ThePageShowsItLoadsInsteadOfTellingNoDisk)
{
    const DiskMapWaitCase& c = GetParam();
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    env.env.app->m_Setting.m_strNetworkFileDirectory = Folder(dir);
    std::unique_ptr<CPropertyPage> page = c.make();
    QPushButton* button = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == c.name) button = b;
    ASSERT_NE(button, nullptr);
    auto* disks = page->findChild<QComboBox*>();  // the disk list, the page's first
    ASSERT_NE(disks, nullptr);
    page->EnsureCreated();  // asks for the disk map; it has not come yet
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(disks->isEnabled());
    EXPECT_EQ(page->cursor().shape(), Qt::BusyCursor);
    button->click();
    c.handler(*page);
    EXPECT_TRUE(env.env.messages->Ids().empty()) << "told before the disk map came";
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(page->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(disks->isEnabled());
    EXPECT_EQ(disks->count(), 3);
    EXPECT_TRUE(env.env.messages->Ids().empty());
    EXPECT_TRUE(env.RequestsTo("/NetworkBk.cgi").empty());
    EXPECT_TRUE(env.RequestsTo("/GetSearchList.cgi").empty());
}
INSTANTIATE_TEST_SUITE_P(
    Pages, DiskMapWait,
    ::testing::Values(
        DiskMapWaitCase{"Start", [] { return std::unique_ptr<CPropertyPage>(new DownloadFilePage); },
                        [](CPropertyPage& p) { EXPECT_EQ(static_cast<DownloadFilePage&>(p).OnButtonStart(), -1); }},
        DiskMapWaitCase{"Download HDD List", [] { return std::unique_ptr<CPropertyPage>(new CEventPage); },
                        [](CPropertyPage& p) { EXPECT_EQ(static_cast<CEventPage&>(p).OnDownloadHddList(), -1); }}),
    [](const auto& info) {
        std::string name = info.param.name;
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    });

// Start never empties a file that appeared under the proposed name, and a
// download that broke off says where its data went.
struct PageDownloadCase {
    const char* name;
    bool plantFile;             // a file appears under the proposed name first
    std::size_t cutAfter;       // 0: the whole download
    int status;
    const char* downloadedAs;   // the file that holds the data
};
void PrintTo(const PageDownloadCase& c, std::ostream* os) { *os << c.name; }
class BackupPageDownload : public ::testing::TestWithParam<PageDownloadCase> {};
TEST_P(BackupPageDownload, NeverLosesAFile)
{
    const PageDownloadCase& c = GetParam();
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    if (c.cutAfter) env.archive->SetBackupFault(simdevice::BackupFault::CutAfter, c.cutAfter);
    ScratchDir dir;
    DownloadFilePage page;
    page.OnInitDialog();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    page.SetFolder(Folder(dir));
    static_cast<QLineEdit*>(page.Control(1040))->setText("1");
    page.StoreControls();
    ASSERT_EQ(page.m_strPath, Folder(dir) + "/CH01_0001.dvr");
    if (c.plantFile) std::ofstream(page.m_strPath) << "mine";
    int status = 0;
    QString note;
    page.onProgressDialog = [&](QDialog* d) {
        auto* progress = static_cast<CDownloadProgressDialog*>(d);
        QMetaObject::invokeMethod(
            d, [progress, &status, &note] {
                WaitUntil([&] { return progress->LastStatus() != 0; }, 10000);
                QCoreApplication::processEvents();
                status = progress->LastStatus();
                note = progress->PartialNote();
                static_cast<QPushButton*>(progress->Control(2))->click();  // "Exit"
            },
            Qt::QueuedConnection);
    };
    EXPECT_EQ(page.OnButtonStart(), 0);
    EXPECT_EQ(status, c.status);
    if (c.plantFile) {
        std::ifstream planted(Folder(dir) + "/CH01_0001.dvr");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "mine");
    }
    const std::string data = Folder(dir) + "/" + c.downloadedAs;
    std::ifstream f(data, std::ios::binary | std::ios::ate);
    EXPECT_EQ(std::size_t(f.tellg()), c.cutAfter ? c.cutAfter : 4096u) << data;
    if (c.cutAfter) EXPECT_TRUE(note.contains(QString::fromStdString(data))) << note.toStdString();
    else EXPECT_TRUE(note.isEmpty());
    EXPECT_TRUE(env.env.messages->Ids().empty());
}
INSTANTIATE_TEST_SUITE_P(
    All, BackupPageDownload,
    ::testing::Values(PageDownloadCase{"planted_file_kept", true, 0, DownloadSuccess, "CH01_0002.dvr"},
                      PageDownloadCase{"cut_says_where", false, 3000, DownloadFailed, "CH01_0001.dvr.part"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchPage, NoDiskAndNoData)
{
    EnsureApp();
    simdevice::ArchiveOptions o;
    o.recordingsPerDisk = 0;
    testsupport::ArchiveEnv env(o);
    ASSERT_TRUE(env.Login());
    CEventPage page;
    EXPECT_EQ(page.OnDownloadHddList(), -1);  // no disk list yet
    page.OnInitDialog();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    page.m_nMaxNumber = 50;
    page.m_nListType = 0;
    page.LoadControls();
    EXPECT_EQ(page.OnDownloadHddList(), 0);  // the list is asked for
    ASSERT_TRUE(WaitForWindowRequests());
    EXPECT_EQ(page.m_nFullListResult, -1);  // no Full List
    EXPECT_EQ(env.env.messages->Ids(), (std::vector<int>{4109, 4110}));
}

}  // namespace

// Dynamic Download, and no backup lock can be made (no folder for it): the
// user is told "Create mutex error" and Start ends there; nothing is
// downloaded and no empty file is left behind.
TEST(BackupPage, CreateMutexErrorEndsStart)
{
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* v : {"TMPDIR", "XDG_RUNTIME_DIR", "HALVETRA_RUNTIME_DIR"}) {
        const char* old = std::getenv(v);
        saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("TMPDIR", (Folder(dir) + "/no-such-folder").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("HALVETRA_RUNTIME_DIR");
    DownloadFilePage page;
    page.OnInitDialog();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    page.SetFolder(Folder(dir));
    static_cast<QLineEdit*>(page.Control(1040))->setText("1");
    page.m_bDynamicDownload = 1;
    page.LoadControls();
    page.StoreControls();
    ASSERT_EQ(page.m_bDynamicDownload, 1);
    const std::string path = page.m_strPath;
    bool downloaded = false;
    page.onProgressDialog = [&](QDialog* d) {
        downloaded = true;
        QMetaObject::invokeMethod(d, [d] { d->reject(); }, Qt::QueuedConnection);
    };
    const int result = page.OnButtonStart();
    for (auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    EXPECT_EQ(result, -1);
    const auto messages = env.env.messages->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Create mutex error");
    EXPECT_FALSE(downloaded);
    EXPECT_TRUE(env.RequestsTo("/NetworkBk.cgi").empty());
    EXPECT_FALSE(std::ifstream(path).good()) << "an empty file left behind: " << path;
}

namespace {

// What Sarnex (headless) has written, read until `text` appears or it ends;
// false after `ms` without it.
bool WaitForSarnex(QProcess& p, QString& out, const QString& text, int ms)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        out += QString::fromLocal8Bit(p.readAllStandardOutput());
        if (out.contains(text)) return true;
        if (p.state() == QProcess::NotRunning || t.elapsed() > ms) return false;
        p.waitForReadyRead(100);
    }
}

// A listening port whose connections never complete: its one-place queue is
// taken, so the loopback drops every further SYN and a connect stays in
// progress until it is given up.
struct PortThatNeverAccepts {
    int listener = -1, filler = -1;
    std::uint16_t port = 0;
    PortThatNeverAccepts()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 0) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        port = ntohs(a.sin_port);
    }
    ~PortThatNeverAccepts()
    {
        if (filler >= 0) ::close(filler);
        if (listener >= 0) ::close(listener);
    }
    // A connect to the port is in progress (SYN_SENT in the kernel's table).
    bool ConnectInProgress() const
    {
        char want[32];
        std::snprintf(want, sizeof want, "0100007F:%04X 02", unsigned(port));
        std::ifstream f("/proc/net/tcp");
        std::string line;
        while (std::getline(f, line))
            if (line.find(want) != std::string::npos) return true;
        return false;
    }
};

// Dynamic Download with Sarnex following (started for an earlier download,
// so the page reuses it): however the download ends, Sarnex is told and no
// longer says it follows. The page's thread is held from the progress
// dialog's start until Sarnex has had its say, so the player's READY is
// handled only after the download has ended, as on a window's thread that
// is slow to come round.
struct DynamicEndCase {
    const char* name;
    simdevice::BackupFault fault;
    bool cancelInConnect;  // Cancel while the download connects
    int status;            // the dialog's status code (0: none)
    const char* told;      // what Sarnex says at the end
    const char* bar;       // its bar then
};
void PrintTo(const DynamicEndCase& c, std::ostream* os) { *os << c.name; }
class BackupPageDynamicEnd : public ::testing::TestWithParam<DynamicEndCase> {};

TEST_P(BackupPageDynamicEnd, SarnexIsToldAndStopsFollowing)
{
    const DynamicEndCase& c = GetParam();
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    env.archive->SetBackupFault(c.fault);
    ScratchDir dir;
    AppGlobals& app = *env.env.app;

    QProcess sarnex;
    auto sysEnv = QProcessEnvironment::systemEnvironment();
    sysEnv.insert("QT_QPA_PLATFORM", "offscreen");
    sarnex.setProcessEnvironment(sysEnv);
    sarnex.start(QString(HV_BIN_DIR) + "/Sarnex",
                 {"--autotest", QString::fromStdString(dir.File("CH01_0000.dvr")), "DYNAMICLOAD=1"});
    ASSERT_TRUE(sarnex.waitForStarted(30000));
    const pid_t pid = pid_t(sarnex.processId());
    ASSERT_TRUE(PlayerWindowLink::WaitForPlayerIdle(pid, 30000));
    std::string lockName;
    auto lock = BackupFileLock::CreateNew(&lockName);
    ASSERT_TRUE(lock);
    app.f_PlayerStarted = 1;
    app.dw_PlayerProcessId = DWORD(pid);
    app.h_PlayerWindow = PlayerWindowLink::FindWindowByProcessId(pid);
    ASSERT_TRUE(app.h_PlayerWindow);
    app.h_NetworkBkMutex = lock;
    std::snprintf(app.sz_NetworkBkMutexName, sizeof app.sz_NetworkBkMutexName, "%s", lockName.c_str());
    ASSERT_TRUE(app.h_PlayerWindow->SendCopyData(COPYDATA_MUTEX_NAME, lockName, kCopyDataMutexNameBytes));

    DownloadFilePage page;
    page.OnInitDialog();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    page.SetFolder(Folder(dir));
    static_cast<QLineEdit*>(page.Control(1040))->setText("1");
    page.StoreControls();
    page.m_bDynamicDownload = 1;
    page.LoadControls();
    ASSERT_EQ(page.m_nSizeMb, 1);
    ASSERT_EQ(page.m_strPath, Folder(dir) + "/CH01_0001.dvr");

    PortThatNeverAccepts stuck;
    const std::uint16_t devicePort = app.m_Setting.m_wWebPort;
    if (c.cancelInConnect) {
        ASSERT_NE(stuck.port, 0);
        app.m_Setting.m_wWebPort = stuck.port;  // the download's connection only
    }
    QString out;
    bool told = false, connecting = false;
    int status = -1;
    page.onProgressDialog = [&](QDialog* d) {
        auto* progress = static_cast<CDownloadProgressDialog*>(d);
        if (c.cancelInConnect) {
            app.m_Setting.m_wWebPort = devicePort;  // "/CancelNB.cgi" goes to the device
            for (int i = 0; i < 3000 && !(connecting = stuck.ConnectInProgress()); ++i) ::usleep(10000);
            progress->OnCancel();
        }
        told = WaitForSarnex(sarnex, out, c.told, 30000);
        QMetaObject::invokeMethod(
            d, [progress, &status] {
                WaitUntil([&] { return progress->LastStatus() != 0 || progress->isHidden(); }, 10000);
                status = progress->LastStatus();
                if (progress->isVisible()) static_cast<QPushButton*>(progress->Control(2))->click();  // "Exit"
            },
            Qt::QueuedConnection);
    };
    EXPECT_EQ(page.OnButtonStart(), 0);
    if (c.cancelInConnect) {
        EXPECT_TRUE(connecting) << "the Cancel came before the connect";
    }
    EXPECT_TRUE(told) << out.toStdString();
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(sarnex.state() == QProcess::NotRunning || sarnex.waitForFinished(30000));
    out += QString::fromLocal8Bit(sarnex.readAllStandardOutput());
    EXPECT_EQ(sarnex.exitCode(), 0) << out.toStdString();  // it ended on the client's word
    EXPECT_TRUE(out.contains("Following the download of CH01_0001.dvr.")) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QString(c.bar) + "\n")) << out.toStdString();
    EXPECT_TRUE(env.env.messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, BackupPageDynamicEnd,
    ::testing::Values(
        DynamicEndCase{"no_record_data", simdevice::BackupFault::NoData, false, DownloadNoRecord,
                       "The download ended early", "progress none"},
        DynamicEndCase{"device_busy", simdevice::BackupFault::Busy, false, DownloadBusy, "The download ended early",
                       "progress none"},
        DynamicEndCase{"cancel_while_connecting", simdevice::BackupFault::None, true, 0, "The download ended early",
                       "progress none"},
        DynamicEndCase{"complete", simdevice::BackupFault::None, false, DownloadSuccess,
                       "Download complete: CH01_0001.dvr, 4.0 KB (4096 bytes).", "progress 100%"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A key pressed on a control as the user presses it (a disabled control
// takes none).
void PressKey(QWidget* w, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// The Search List of EXT-02 (disk 5, third of MASTER, SLAVE, EXT-02) is
// asked for; once it runs, its first recording is handed over. `title`
// gets the Full List's title.
void HandOverFirstRecordingOfExt02(testsupport::ArchiveEnv& env, CEventPage& search, QString* title = nullptr,
                                   const std::function<void()>& whileItLoads = {})
{
    search.OnInitDialog();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    ASSERT_EQ(search.m_DiskList.names, (std::vector<std::string>{"MASTER", "SLAVE", "EXT-02"}));
    search.m_nDiskIndex = 2;
    search.m_nListType = 0;  // ALL
    search.m_nMaxNumber = 100;
    search.LoadControls();
    const auto download = testsupport::DownloadFirstListedRecording();
    search.onFullList = [title, download](QDialog* d) {
        if (title) *title = d->windowTitle();
        download(d);
    };
    ASSERT_EQ(search.OnDownloadHddList(), 0);
    if (whileItLoads) whileItLoads();
    ASSERT_TRUE(WaitForWindowRequests());
    ASSERT_EQ(search.m_nFullListResult, 0);
    ASSERT_TRUE(g_BackupRequest.pending);
    EXPECT_EQ(env.RequestsTo("/GetSearchList.cgi").back().params[2].second, "5");
}

// The recording of the first row of EXT-02's full list is the one handed over.
void ExpectTheFirstRecordingOfExt02(testsupport::ArchiveEnv& env)
{
    const auto rec = env.archive->Recordings(5, 8).front();
    EXPECT_EQ(g_BackupRequest.year, rec[8]);
    EXPECT_EQ(g_BackupRequest.month, rec[9]);
    EXPECT_EQ(g_BackupRequest.day, rec[10]);
    EXPECT_EQ(g_BackupRequest.hour, rec[11]);
    EXPECT_EQ(g_BackupRequest.minute, rec[12]);
    EXPECT_EQ(g_BackupRequest.second, rec[13]);
}

// While the list loads, its disk and list type cannot be changed; the list
// shown and the recording handed over are those of the disk and type the
// list was asked for.
TEST(SearchPage, AListKeepsTheDiskAndTypeItWasAskedFor)
{
    EnsureApp();
    testsupport::ArchiveEnv env;  // disks 0, 1 and 5
    ASSERT_TRUE(env.Login());
    CEventPage search;
    auto* disks = static_cast<QComboBox*>(search.Control(1195));
    auto* types = static_cast<QComboBox*>(search.Control(1196));
    QString title;
    bool disabledWhileItLoads = false;
    ASSERT_NO_FATAL_FAILURE(HandOverFirstRecordingOfExt02(env, search, &title, [&] {
        disabledWhileItLoads = !disks->isEnabled() && !types->isEnabled();
        // The user goes for MASTER and MANUAL meanwhile.
        PressKey(disks, Qt::Key_Home);
        PressKey(types, Qt::Key_Down);
    }));
    EXPECT_TRUE(disabledWhileItLoads);
    EXPECT_EQ(title.toStdString(), "Full Record List");
    EXPECT_EQ(g_BackupRequest.diskListIndex, 2);  // EXT-02's place in the list
    ExpectTheFirstRecordingOfExt02(env);
    EXPECT_TRUE(disks->isEnabled());
    EXPECT_TRUE(types->isEnabled());
    // The keys take effect once the list has come.
    PressKey(disks, Qt::Key_Home);
    EXPECT_EQ(disks->currentText(), "MASTER");
    ClearBackupRequest();
}

// By the time the Network Backup page has its own disk map, the disks may
// have changed since the Search List listed them. The page selects the
// recording's disk wherever its list has it, and where it has not, says so
// and selects none, so nothing is downloaded from another disk.
struct HandedDiskCase {
    const char* name;
    std::vector<int> disksNow;  // the disk map the backup page gets
    bool mapFirst;              // the page had its disk map before the hand-over
    const char* selected;       // "" = none
    int num;                    // the disk downloaded from (-1: none)
};
void PrintTo(const HandedDiskCase& c, std::ostream* os) { *os << c.name; }
class HandedOverDisk : public ::testing::TestWithParam<HandedDiskCase> {};

TEST_P(HandedOverDisk, IsTheRecordingsDiskOrNone)
{
    const HandedDiskCase& c = GetParam();
    EnsureApp();
    testsupport::ArchiveEnv env;  // disks 0, 1 and 5
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    env.env.app->m_Setting.m_strNetworkFileDirectory = Folder(dir);
    env.archive->SetMappedDisks(c.disksNow);
    DownloadFilePage page;
    auto* disks = static_cast<QComboBox*>(page.Control(1195));
    if (c.mapFirst) {
        page.EnsureCreated();
        ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    }
    env.archive->SetMappedDisks({0, 1, 5});
    CEventPage search;
    ASSERT_NO_FATAL_FAILURE(HandOverFirstRecordingOfExt02(env, search));
    env.archive->SetMappedDisks(c.disksNow);
    page.EnsureCreated();
    page.OnSetActive();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    EXPECT_EQ(disks->currentText().toStdString(), c.selected);
    const auto messages = env.env.messages->Messages();
    if (c.num < 0) {
        EXPECT_EQ(page.m_nDiskIndex, -1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].text.find("EXT-02"), std::string::npos) << messages[0].text;
        EXPECT_NE(messages[0].text.find("does not list now"), std::string::npos) << messages[0].text;
    } else {
        EXPECT_TRUE(messages.empty());
    }

    // Start: the recording's disk, or nothing at all.
    static_cast<QLineEdit*>(page.Control(1040))->setText("1");
    page.StoreControls();
    page.onProgressDialog = [](QDialog* d) {
        auto* progress = static_cast<CDownloadProgressDialog*>(d);
        QMetaObject::invokeMethod(
            d, [progress] {
                WaitUntil([&] { return progress->LastStatus() != 0; }, 10000);
                static_cast<QPushButton*>(progress->Control(2))->click();  // "Exit"
            },
            Qt::QueuedConnection);
    };
    env.env.messages->Clear();
    page.OnButtonStart();
    const auto reqs = env.RequestsTo("/NetworkBk.cgi");
    if (c.num < 0) {
        EXPECT_TRUE(reqs.empty());
        EXPECT_EQ(env.env.messages->Ids(), std::vector<int>{4107});
    } else {
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].params[7], (simdevice::QueryParam{"Num", std::to_string(c.num)}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, HandedOverDisk,
    ::testing::Values(HandedDiskCase{"same_disks", {0, 1, 5}, false, "EXT-02", 5},
                      HandedDiskCase{"one_disk_fewer_before_it", {0, 5}, false, "EXT-02", 5},
                      HandedDiskCase{"one_disk_fewer_before_it_map_first", {0, 5}, true, "EXT-02", 5},
                      HandedDiskCase{"one_disk_more_before_it", {0, 1, 4, 5}, false, "EXT-02", 5},
                      HandedDiskCase{"disk_gone", {0, 1}, false, "", -1},
                      HandedDiskCase{"disk_gone_map_first", {0, 1}, true, "", -1},
                      HandedDiskCase{"another_disk_in_its_place", {0, 1, 6}, false, "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The recorder does not answer the Network Backup page's request for its
// disk map (an error reply, or the connection closed before the reply), before
// or after a recording is handed over: the page selects no disk and says that
// the recorder did not answer, never that the recording's disk is gone.
struct UnansweredMapCase {
    const char* name;
    simdevice::FaultKind fault;
    bool mapFirst;  // the page asked for its disk map before the hand-over
};
void PrintTo(const UnansweredMapCase& c, std::ostream* os) { *os << c.name; }
class HandedOverDiskWithoutMap : public ::testing::TestWithParam<UnansweredMapCase> {};

TEST_P(HandedOverDiskWithoutMap, SaysTheRecorderDidNotAnswer)
{
    const UnansweredMapCase& c = GetParam();
    EnsureApp();
    testsupport::ArchiveEnv env;  // disks 0, 1 and 5
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    env.env.app->m_Setting.m_strNetworkFileDirectory = Folder(dir);
    simdevice::FaultPlan plan;
    plan.kind = c.fault;
    plan.status = 500;
    plan.count = 1;
    plan.path = "/GetDvrHDD.cgi";
    DownloadFilePage page;
    auto* disks = static_cast<QComboBox*>(page.Control(1195));
    if (c.mapFirst) {
        env.dev->SetFault(plan);
        page.EnsureCreated();
        ASSERT_TRUE(WaitForWindowRequests());  // the disk map, unanswered
        EXPECT_EQ(disks->count(), 0);
    }
    CEventPage search;
    ASSERT_NO_FATAL_FAILURE(HandOverFirstRecordingOfExt02(env, search));
    if (!c.mapFirst) env.dev->SetFault(plan);
    page.EnsureCreated();
    page.OnSetActive();
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    EXPECT_EQ(disks->count(), 0);
    EXPECT_EQ(page.m_nDiskIndex, -1);
    const auto messages = env.env.messages->Messages();
    ASSERT_EQ(messages.size(), 1u);
    std::printf("[ figure ] %s: \"%s\"\n", c.name, messages[0].text.c_str());
    EXPECT_NE(messages[0].text.find("EXT-02"), std::string::npos) << messages[0].text;
    EXPECT_NE(messages[0].text.find("did not answer"), std::string::npos) << messages[0].text;
    EXPECT_EQ(messages[0].text.find("does not list"), std::string::npos) << messages[0].text;
    // Start downloads nothing.
    env.env.messages->Clear();
    static_cast<QLineEdit*>(page.Control(1040))->setText("1");
    page.StoreControls();
    page.OnButtonStart();
    EXPECT_TRUE(env.RequestsTo("/NetworkBk.cgi").empty());
    EXPECT_EQ(env.env.messages->Ids(), std::vector<int>{4107});
    ClearBackupRequest();
}

INSTANTIATE_TEST_SUITE_P(
    All, HandedOverDiskWithoutMap,
    ::testing::Values(UnansweredMapCase{"error_reply", simdevice::FaultKind::Status, false},
                      UnansweredMapCase{"error_reply_map_first", simdevice::FaultKind::Status, true},
                      UnansweredMapCase{"connection_closed", simdevice::FaultKind::CloseMidHead, false},
                      UnansweredMapCase{"connection_closed_map_first", simdevice::FaultKind::CloseMidHead, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
