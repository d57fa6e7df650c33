// Network backup: query and file names, the download against the simulated
// device byte for byte, cut and failed downloads, and the player hand-off
// over the socket stand-in with a fake player in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config/core/network_backup.h"
#include "config/core/player_link.h"
#include "kernel/player_launch.h"
#include "platform/paths.h"
#include "support/archive_env.h"
#include "support/scratch_dir.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector, so tests
// that must tell "missing" from "empty" check Exists as well.
std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Drops one trailing slash so that callers can append "/name" without doubling it, e.g. "/tmp/s/"
// becomes "/tmp/s". An empty path is left as it is.
std::string Folder(const ScratchDir& dir)
{
    std::string f = dir.Path();
    if (!f.empty() && f.back() == '/') f.pop_back();
    return f;
}
// Any failing stat counts as "not there", including one refused for lack of permission.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Splits the observer's reports in two. Percent reports go to percents, and every other code goes
// to codes, so a test can compare the outcome with a one-element vector such as {DownloadSuccess}.
// The mutex is there because Run may report from a thread other than the test's, as in the stop
// test.
class StatusRecorder : public DownloadObserver {
public:
    void Status(int code, int percent) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (code == DownloadPercent)
            percents.push_back(percent);
        else
            codes.push_back(code);
    }
    // Read directly by the tests once Run has returned, without taking m_lock.
    std::vector<int> codes, percents;
    std::mutex m_lock;
};

// The player's side, in this process: records every frame it receives.
class FakePlayer {
public:
    // Starts listening at once at the endpoint's default place, and records the result in
    // listening. answerReady decides whether a START is answered with READY. stepKb is sent as
    // READY's wParam, and the hand-off receivers turn 0 into 102400 bytes.
    explicit FakePlayer(bool answerReady = true, std::uint32_t stepKb = 0) : m_answer(answerReady), m_step(stepKb)
    {
        listening = m_endpoint.Listen([this](const PlayerFrame& f) { onFrame(f); });
    }
    // Returns a copy taken under the lock, so the caller can iterate over it while the listener
    // thread keeps appending.
    std::vector<PlayerFrame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }
    // The predicate scans every frame recorded so far, so a message that arrived before the call
    // also counts. It gives false only when ms milliseconds pass without one.
    bool WaitFor(std::uint32_t msg, unsigned ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (auto& f : m_frames)
                if (f.kind == PlayerFrame::Message && f.msg == msg) return true;
            return false;
        });
    }
    void PostStop() { m_endpoint.Post(WM_NETWORKBK_STOP, 0, 0); }
    bool listening = false;

private:
    // READY is posted before the START frame is recorded and outside the lock. Its lParam is this
    // process's id, which the hand-off receivers compare with the link's WindowId before accepting
    // it.
    void onFrame(const PlayerFrame& f)
    {
        if (f.kind == PlayerFrame::Message && f.msg == WM_NETWORKBK_START && m_answer)
            m_endpoint.Post(WM_NETWORKBK_READY, m_step, std::uint32_t(::getpid()));
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames.push_back(f);
        m_cv.notify_all();
    }
    // Stays open for the object's lifetime; destroying the FakePlayer is what makes the link stop
    // belonging to this process in GoneWhenThePlayerCloses.
    PlayerEndpoint m_endpoint;
    bool m_answer;
    std::uint32_t m_step;
    std::mutex m_lock;
    std::condition_variable m_cv;
    // Frames in arrival order, guarded by m_lock; m_cv is notified after each one is appended.
    std::vector<PlayerFrame> m_frames;
};

// The session id goes first and is percent-encoded, and the dialog fields follow in the fixed
// order Year, Month, Day, Hour, Minute, Second, Num, CH, Size.
TEST(NetworkBkQueryText, CarriesTheDialogValuesAfterTheCookie)
{
    testsupport::CgiTestEnv env;
    std::strcpy(g_szSessionID, "ABC123");
    NetworkBkQuery q{2024, 3, 5, 7, 8, 9, 0, 0, 5};
    EXPECT_EQ(BuildNetworkBkUrl(q),
              "/NetworkBk.cgi?Cookie=ABC123&Year=2024&Month=3&Day=5&Hour=7&Minute=8&Second=9&Num=0&CH=0&Size=5");
    std::strcpy(g_szSessionID, "a&b=c");  // could never change the query's structure
    // 29 characters cover "/NetworkBk.cgi?" (15), "Cookie=" (7) and the first 7 of the encoded id.
    // '&' becomes %26, and '=' starts %3D.
    EXPECT_EQ(BuildNetworkBkUrl(q).substr(0, 29), "/NetworkBk.cgi?Cookie=a%26b%3");
    // A zero first byte empties the C string. The query then reads "Cookie=" directly followed by
    // "&Year".
    g_szSessionID[0] = 0;
    EXPECT_EQ(BuildNetworkBkUrl(q).substr(0, 29), "/NetworkBk.cgi?Cookie=&Year=2");
}

// Names take the form CH<two-digit channel>_<four-digit number>.dvr, using the lowest number with
// no file on disk. Numbering is per channel: CH16 starts at 0001 although CH03 files exist.
// Channels outside 1..16 and over-long folders give an empty string.
TEST(BackupFileNames, NextFreeNumberAndLimits)
{
    ScratchDir dir;
    const std::string folder = Folder(dir);
    EXPECT_EQ(NextFreeBackupFileName(folder, 3), folder + "/CH03_0001.dvr");
    // Only the existence of the file matters; one byte of content is enough to take the number.
    std::ofstream(folder + "/CH03_0001.dvr").put('x');
    std::ofstream(folder + "/CH03_0002.dvr").put('x');
    EXPECT_EQ(NextFreeBackupFileName(folder, 3), folder + "/CH03_0003.dvr");
    EXPECT_EQ(NextFreeBackupFileName(folder, 16), folder + "/CH16_0001.dvr");
    EXPECT_EQ(NextFreeBackupFileName(folder, 0), "");
    EXPECT_EQ(NextFreeBackupFileName(folder, 17), "");
    EXPECT_EQ(NextFreeBackupFileName(std::string(600, 'a'), 1), "");  // over 512 bytes: refused
}

// One download's whole world: the simulated device and its archive, a scratch folder, the
// observers, the player state and an optional backup lock (null unless a test sets it). The
// default query asks for disk 5, channel 2 and size 3, which the device turns into 3 × 4096 =
// 12,288 bytes. The file name is fixed at CH03_0001 whatever the channel.
struct Download {
    testsupport::ArchiveEnv env;
    ScratchDir dir;
    std::shared_ptr<StatusRecorder> status = std::make_shared<StatusRecorder>();
    std::shared_ptr<RecordingProgressSink> progress = std::make_shared<RecordingProgressSink>();
    std::shared_ptr<DownloadPlayer> player = std::make_shared<DownloadPlayer>();
    std::shared_ptr<BackupFileLock> lock;
    std::string path;
    NetworkBkQuery query{2024, 3, 5, 7, 8, 9, 5, 2, 3};
    std::unique_ptr<NetworkBackupDownload> job;

    Download() { path = Folder(dir) + "/CH03_0001.dvr"; }
    // Builds fresh Params from the current fields on each call and replaces job. A test can
    // therefore change the query, path or fault and run again, as
    // TwoFailuresOnOneNameKeepBothPartialFiles does with the same path. The start event is set
    // before the job is handed back.
    NetworkBackupDownload& Make()
    {
        NetworkBackupDownload::Params p;
        p.server = "127.0.0.1";
        p.port = env.dev->Port();
        p.query = query;
        p.filePath = path;
        p.hostText = "127.0.0.1";
        job = std::make_unique<NetworkBackupDownload>(p, player, lock, status, progress);
        job->StartEvent()->Set();
        return *job;
    }
    // Asks the simulated archive for the bytes this query should produce, copying the fields one
    // by one in the same order the URL uses.
    std::vector<std::uint8_t> Expected() const
    {
        simdevice::BackupQuery q{query.year, query.month, query.day, query.hour, query.minute,
                                 query.second, query.disk, query.channel0, query.sizeMb};
        return env.archive->BackupBytes(q);
    }
};

// A clean run. The file must equal the archive's bytes exactly, the observer must get one
// non-percent code, and the job must report no partial file.
TEST(BackupDownload, WholeDownloadIsByteExact)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    EXPECT_EQ(d.Make().Run(), DownloadSuccess);
    const auto want = d.Expected();
    ASSERT_EQ(want.size(), 3u * 4096u);
    EXPECT_EQ(ReadAll(d.path), want);
    EXPECT_EQ(d.status->codes, std::vector<int>{DownloadSuccess});
    EXPECT_FALSE(d.status->percents.empty());
    // The progress sink receives (1,0) first, then (2,100), and a command whose first value is 4
    // last; the fault cases also check that last one.
    EXPECT_EQ(d.progress->Commands().front(), (std::pair<int, int>{1, 0}));
    EXPECT_EQ(d.progress->Commands()[1], (std::pair<int, int>{2, 100}));
    EXPECT_EQ(d.progress->Commands().back().first, 4);
    EXPECT_EQ(d.job->PartialPath(), "");
    // The device saw the query of the dialog, Cookie first.
    auto reqs = d.env.RequestsTo("/NetworkBk.cgi");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].params[0].first, "Cookie");
    EXPECT_EQ(reqs[0].params[7], (simdevice::QueryParam{"Num", "5"}));
    EXPECT_EQ(reqs[0].params[8], (simdevice::QueryParam{"CH", "2"}));
}

// cutAfter is the byte count the device sends before the fault takes effect, and status is the
// code Run must return.
struct FaultCase {
    const char* name;
    simdevice::BackupFault fault;
    std::size_t cutAfter;
    int status;
    bool partial;  // data kept under "<name>.part"
};
class BackupDownloadFault : public ::testing::TestWithParam<FaultCase> {};
// Partial cases need the final name absent and the data under ".part" as a prefix of the expected
// bytes. With a nonzero cutAfter the prefix must be exactly that long, e.g. 5000 of 12,288. Other
// cases may leave an empty file at the final name, but never a ".part".
TEST_P(BackupDownloadFault, ReportedAndNeverLeftAsComplete)
{
    const auto& c = GetParam();
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.env.archive->SetBackupFault(c.fault, c.cutAfter);
    EXPECT_EQ(d.Make().Run(), c.status);
    EXPECT_EQ(d.status->codes, std::vector<int>{c.status});
    if (c.partial) {
        EXPECT_FALSE(Exists(d.path)) << "a failed download must not look complete";
        EXPECT_EQ(d.job->PartialPath(), d.path + ".part");
        const auto want = d.Expected();
        const auto got = ReadAll(d.path + ".part");
        ASSERT_LE(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        if (c.cutAfter) {
            EXPECT_EQ(got.size(), c.cutAfter);
        }
    } else {
        EXPECT_FALSE(Exists(d.path + ".part"));
        if (Exists(d.path)) {
            EXPECT_TRUE(ReadAll(d.path).empty());
        }
    }
    EXPECT_EQ(d.progress->Commands().back().first, 4);
}
// cut_at_start fails before any byte arrives, so there is nothing to keep and no ".part" appears.
// oversized keeps whatever arrived before the bad chunk, so only the prefix is checked. busy and
// no_data map to their own codes.
INSTANTIATE_TEST_SUITE_P(
    All, BackupDownloadFault,
    ::testing::Values(FaultCase{"cut", simdevice::BackupFault::CutAfter, 5000, DownloadFailed, true},
                      FaultCase{"cut_at_start", simdevice::BackupFault::CutAfter, 0, DownloadFailed, false},
                      FaultCase{"oversized", simdevice::BackupFault::OversizedChunk, 0, DownloadFailed, true},
                      FaultCase{"busy", simdevice::BackupFault::Busy, 0, DownloadBusy, false},
                      FaultCase{"no_data", simdevice::BackupFault::NoData, 0, DownloadNoRecord, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Cuts at 3000 and then at 100 on the same path. The second ".part" name gets ".2" because the
// first is taken.
TEST(BackupDownload, TwoFailuresOnOneNameKeepBothPartialFiles)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.env.archive->SetBackupFault(simdevice::BackupFault::CutAfter, 3000);
    EXPECT_EQ(d.Make().Run(), DownloadFailed);
    EXPECT_EQ(d.job->PartialPath(), d.path + ".part");
    // The next proposed name is a new one ...
    EXPECT_EQ(NextFreeBackupFileName(Folder(d.dir), 3), Folder(d.dir) + "/CH03_0002.dvr");
    // ... and a second failure under the same name never replaces the first.
    d.env.archive->SetBackupFault(simdevice::BackupFault::CutAfter, 100);
    EXPECT_EQ(d.Make().Run(), DownloadFailed);
    EXPECT_EQ(d.job->PartialPath(), d.path + ".2.part");
    EXPECT_EQ(ReadAll(d.path + ".part").size(), 3000u);
    EXPECT_EQ(ReadAll(d.path + ".2.part").size(), 100u);
}

// A non-empty file at the target path makes Run refuse with DownloadPathInvalid before writing
// anything; the bytes are read back unchanged.
TEST(BackupDownload, AFileHoldingDataIsNeverEmptied)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    std::ofstream(d.path) << "someone's data";
    EXPECT_EQ(d.Make().Run(), DownloadPathInvalid);
    const auto kept = ReadAll(d.path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone's data");
}

// Unlike the general fault case, which only allows it, this pins down that NoData leaves a
// zero-length file at the final name.
TEST(BackupDownload, NoRecordLeavesAnEmptyFile)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.env.archive->SetBackupFault(simdevice::BackupFault::NoData);
    EXPECT_EQ(d.Make().Run(), DownloadNoRecord);
    EXPECT_TRUE(Exists(d.path));
    EXPECT_TRUE(ReadAll(d.path).empty());
}

// The port is read before Stop so the connection goes to a port with nothing behind it. The query
// is left at its default, and the lock and progress sink are null. A failed send creates no file
// at all.
TEST(BackupDownload, NoDeviceIsASendFailure)
{
    Download d;
    const uint16_t port = d.env.dev->Port();
    d.env.dev->Stop();
    NetworkBackupDownload::Params p;
    p.server = "127.0.0.1";
    p.port = port;
    p.filePath = d.path;
    NetworkBackupDownload job(p, d.player, nullptr, d.status, nullptr);
    job.StartEvent()->Set();
    EXPECT_EQ(job.Run(), DownloadSendFailed);
    EXPECT_FALSE(Exists(d.path));
}

// A missing parent folder is reported as a path problem, not a network one.
TEST(BackupDownload, UnwritablePathIsReported)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.path = Folder(d.dir) + "/no-such-folder/CH01_0001.dvr";
    EXPECT_EQ(d.Make().Run(), DownloadPathInvalid);
}

// The device stops sending after 3000 bytes and keeps the connection open. The test polls Total
// for up to 500 × 10 ms, then calls Stop from its own thread. A stopped run returns 0, not a
// failure code, and its data still moves to ".part".
TEST(BackupDownload, StopWakesAStalledDownload)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.env.archive->SetBackupFault(simdevice::BackupFault::StallAfter, 3000);
    auto& job = d.Make();
    int result = -1;
    std::thread t([&] { result = job.Run(); });
    for (int i = 0; i < 500 && job.Total() < 3000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(job.Total(), 3000u);
    job.Stop();
    t.join();  // returns without waiting out the 10-second receive
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Exists(d.path));
    EXPECT_EQ(ReadAll(d.path + ".part").size(), 3000u);
}

// Stop is called before the start event is set and with no player. Run then returns 0 without any
// request reaching the device.
TEST(BackupDownload, StopBeforeStartSendsNothing)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    NetworkBackupDownload::Params p;
    p.server = "127.0.0.1";
    p.port = d.env.dev->Port();
    p.filePath = d.path;
    NetworkBackupDownload job(p, nullptr, nullptr, d.status, nullptr);
    job.Stop();
    EXPECT_EQ(job.Run(), 0);
    EXPECT_TRUE(d.env.RequestsTo("/NetworkBk.cgi").empty());
}

// --- Player hand-off

TEST(PlayerHandOff, FollowingPlayerGetsDataNoticesAndEnd)
{
    // The hand-off runs in this order: the fake listens, and the link to it is found by this
    // process's id. The receiver turns READY into notifyBytes (wParam KB, or 100 KB for 0) and
    // acked. The lock name goes over as copy data, START is posted, and the test waits up to 2.5 s
    // for the ack before the download runs.
    FakePlayer fake(true, 0);  // notice step 0 = 100 KB
    ASSERT_TRUE(fake.listening);
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.query.sizeMb = 60;  // 60 x 4096 = 245,760 bytes
    auto link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(link);
    d.player->link = link;
    std::string name;
    d.lock = BackupFileLock::CreateNew(&name);
    ASSERT_TRUE(d.lock);
    link->SetReceiver([&](const PlayerFrame& f) {
        // Only a READY whose lParam matches this window is taken as the player's answer.
        if (f.msg == WM_NETWORKBK_READY && f.lParam == link->WindowId()) {
            d.player->notifyBytes = f.wParam ? f.wParam * 1024 : 102400;
            d.player->acked = true;
        }
    });
    // The name is sent in a fixed-size field, which the fake sees as 32 bytes of data.
    ASSERT_TRUE(link->SendCopyData(COPYDATA_MUTEX_NAME, name, kCopyDataMutexNameBytes));
    ASSERT_TRUE(link->Post(WM_NETWORKBK_START, 0, 1));
    for (int i = 0; i < 500 && !d.player->acked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(d.player->acked);
    EXPECT_EQ(d.Make().Run(), DownloadSuccess);
    ASSERT_TRUE(fake.WaitFor(WM_NETWORKBK_END));
    link->SetReceiver(nullptr);

    const auto frames = fake.Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, PlayerFrame::CopyData);
    EXPECT_EQ(frames[0].msg, COPYDATA_MUTEX_NAME);
    EXPECT_EQ(frames[0].data.size(), 32u);
    EXPECT_EQ(CopyDataText(frames[0]), name);
    EXPECT_EQ(frames[1].msg, WM_NETWORKBK_START);
    std::uint64_t sum = 0;
    std::vector<std::uint32_t> data;
    // Every frame between START and the last one must be a DATA notice; its lParam is the number
    // of bytes it announces.
    for (std::size_t i = 2; i + 1 < frames.size(); ++i) {
        EXPECT_EQ(frames[i].msg, WM_NETWORKBK_DATA);
        data.push_back(frames[i].lParam);
        sum += frames[i].lParam;
    }
    EXPECT_EQ(frames.back().msg, WM_NETWORKBK_END);
    // wParam 0 on END marks a download that completed; the fault cases expect 1 instead.
    EXPECT_EQ(frames.back().wParam, 0u);
    EXPECT_EQ(sum, 60u * 4096u);  // the notices add up to the file
    ASSERT_GE(data.size(), 3u);   // two past 100 KB steps and the remainder
    // Every notice but the last exceeds 102,400 bytes. Of 245,760 bytes, two such notices take
    // over 204,800, which leaves under 40,960 for the last one.
    for (std::size_t i = 0; i + 1 < data.size(); ++i) EXPECT_GT(data[i], 102400u);
    EXPECT_EQ(ReadAll(d.path).size(), 60u * 4096u);
}

// A player whose READY comes after the first data still hears of every
// byte: what was appended before goes with its first notice.
TEST(PlayerHandOff, LateReadyStillAnnouncesEveryByte)
{
    // No lock and no copy data here. The download starts first, and START is posted only once at
    // least 20,000 bytes have been received, polling for up to 1000 × 2 ms. The chunk delay slows
    // the device enough for READY to arrive mid-transfer.
    FakePlayer fake(true, 0);
    ASSERT_TRUE(fake.listening);
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.query.sizeMb = 60;  // 245,760 bytes
    d.env.archive->SetChunkDelay(2);
    auto link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(link);
    d.player->link = link;
    link->SetReceiver([&](const PlayerFrame& f) {
        if (f.msg == WM_NETWORKBK_READY && f.lParam == link->WindowId()) {
            d.player->notifyBytes = 102400;
            d.player->acked = true;
        }
    });
    auto& job = d.Make();
    int result = -1;
    std::thread t([&] { result = job.Run(); });
    for (int i = 0; i < 1000 && job.Total() < 20000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(link->Post(WM_NETWORKBK_START, 0, 1));  // the player answers only now
    t.join();
    EXPECT_EQ(result, DownloadSuccess);
    ASSERT_TRUE(fake.WaitFor(WM_NETWORKBK_END));
    link->SetReceiver(nullptr);
    std::uint64_t announced = 0;
    for (const auto& f : fake.Frames())
        if (f.kind == PlayerFrame::Message && f.msg == WM_NETWORKBK_DATA) announced += f.lParam;
    // The notices must add up to the file's size, so the bytes written before READY have to be
    // counted in a later notice.
    EXPECT_EQ(announced, ReadAll(d.path).size());
    EXPECT_EQ(announced, 60u * 4096u);
}

// A runtime folder under the usual name that someone else owns, or that
// others may write to, is never used; the player link still works through a
// private folder of the client's own.
struct ForeignFolderCase {
    const char* name;
    mode_t mode;
    bool otherOwner;
};
// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const ForeignFolderCase& c, std::ostream* os) { *os << c.name; }
class ForeignRuntimeFolder : public ::testing::TestWithParam<ForeignFolderCase> {
protected:
    // Saves the three variables, recording unset ones as nullopt. It then points TMPDIR at the
    // scratch folder and clears the other two, so the runtime folder can only be derived from
    // TMPDIR.
    void SetUp() override
    {
        for (const char* v : {"TMPDIR", "XDG_RUNTIME_DIR", kPlayerRuntimeEnv}) {
            const char* old = std::getenv(v);
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("TMPDIR", Folder(tmp).c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv(kPlayerRuntimeEnv);
    }
    // Puts back each saved value, unsetting the ones that were absent before the test.
    void TearDown() override
    {
        for (auto& [name, value] : saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ScratchDir tmp;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_P(ForeignRuntimeFolder, DoesNotStopTheDownload)
{
    const auto& c = GetParam();
    // The folder under the usual name for this user, created before the code under test looks for
    // it.
    const std::string planted = Folder(tmp) + "/halvetra-" + std::to_string(::getuid());
    // mkdir's mode is reduced by the umask, so the exact bits come from the chmod that follows.
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(planted.c_str(), c.mode), 0);
    if (c.otherOwner) {
        if (::getuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);  // nobody
    }
    // The folder chosen must not be the planted one, must lie under the scratch TMPDIR, and must
    // be a real directory (lstat does not follow a link) owned by this user with mode 0700.
    // Repeated calls must return it again. It ends in a slash, as the comparison with planted +
    // "/" shows.
    const std::string folder = PlayerRuntimeFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, planted + "/");
    EXPECT_EQ(folder.rfind(Folder(tmp) + "/", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PlayerRuntimeFolder(), folder);  // the same folder from now on

    // Dynamic Download works through it: lock, player link and notices.
    FakePlayer fake(true, 0);
    ASSERT_TRUE(fake.listening);
    Download d;
    ASSERT_TRUE(d.env.Login());
    std::string name;
    d.lock = BackupFileLock::CreateNew(&name);
    ASSERT_TRUE(d.lock) << "Create mutex error";
    auto link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(link);
    d.player->link = link;
    link->SetReceiver([&](const PlayerFrame& f) {
        if (f.msg == WM_NETWORKBK_READY) {
            d.player->notifyBytes = 102400;
            d.player->acked = true;
        }
    });
    ASSERT_TRUE(link->Post(WM_NETWORKBK_START, 0, 1));
    for (int i = 0; i < 500 && !d.player->acked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(d.Make().Run(), DownloadSuccess);
    EXPECT_TRUE(fake.WaitFor(WM_NETWORKBK_END));
    link->SetReceiver(nullptr);

    // The player program, started as Dynamic Download starts it, listens in
    // the same private folder and is found there.
    plat::SetProgramFolderOverride(std::string(HV_BIN_DIR) + "/");
    std::string shared = folder;
    shared.pop_back();
    const pid_t pid = StartPlayer(PlayerForm::DynamicLoad, d.path,
                                  {std::string(kPlayerRuntimeEnv) + "=" + shared, "QT_QPA_PLATFORM=offscreen"});
    plat::SetProgramFolderOverride("");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(PlayerWindowLink::WaitForPlayerIdle(pid, 10000));
    EXPECT_TRUE(PlayerWindowLink::FindWindowByProcessId(pid));
    ::kill(pid, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(All, ForeignRuntimeFolder,
                         ::testing::Values(ForeignFolderCase{"world_writable", 0777, false},
                                           ForeignFolderCase{"group_writable", 0770, false},
                                           ForeignFolderCase{"owned_by_nobody", 0700, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerHandOff, PlayerThatDidNotAnswerGetsNoNotices)
{
    // This fake never answers START, and acked is never set in this test.
    FakePlayer fake(false);
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.player->link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(d.player->link);
    EXPECT_EQ(d.Make().Run(), DownloadSuccess);
    // Gives any stray frame time to arrive before asserting that none came.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fake.Frames().empty());
}

// The last frame the player must receive, with both of its parameters.
struct HandOffFault {
    const char* name;
    simdevice::BackupFault fault;
    std::uint32_t msg, wParam, lParam;
};
class PlayerHandOffFault : public ::testing::TestWithParam<HandOffFault> {};
// acked and notifyBytes are set directly, with no START and READY exchange. Every frame the fake
// gets therefore comes from the download, and the last must say how it ended: a cut ends in STOP
// carrying kNetworkBkNetworkFailure, while busy or empty ends in END with wParam 1.
TEST_P(PlayerHandOffFault, PlayerIsToldHowItEnded)
{
    const auto& c = GetParam();
    FakePlayer fake(true);
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.env.archive->SetBackupFault(c.fault, 2000);
    d.player->link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(d.player->link);
    d.player->acked = true;
    d.player->notifyBytes = 102400;
    d.Make().Run();
    ASSERT_TRUE(fake.WaitFor(c.msg));
    const auto frames = fake.Frames();
    EXPECT_EQ(frames.back().msg, c.msg);
    EXPECT_EQ(frames.back().wParam, c.wParam);
    EXPECT_EQ(frames.back().lParam, c.lParam);
}
INSTANTIATE_TEST_SUITE_P(
    All, PlayerHandOffFault,
    ::testing::Values(HandOffFault{"cut", simdevice::BackupFault::CutAfter, WM_NETWORKBK_STOP, 0, kNetworkBkNetworkFailure},
                      HandOffFault{"busy", simdevice::BackupFault::Busy, WM_NETWORKBK_END, 1, 0},
                      HandOffFault{"empty", simdevice::BackupFault::NoData, WM_NETWORKBK_END, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With stopped set, even an acknowledged player gets no frames, not even END.
TEST(PlayerHandOff, StoppedPlayerGetsNoMoreNotices)
{
    FakePlayer fake(true);
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.player->link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(d.player->link);
    d.player->acked = true;
    d.player->stopped = true;  // the player sent WM_NETWORKBK_STOP
    EXPECT_EQ(d.Make().Run(), DownloadSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fake.Frames().empty());
}

// --- The link itself

struct FrameCase {
    std::vector<std::uint8_t> bytes;
    int result;
};
class PlayerFrameDecode : public ::testing::TestWithParam<FrameCase> {};
TEST_P(PlayerFrameDecode, Table)
{
    PlayerFrame f;
    std::size_t used = 0;
    // The number of bytes used is not checked here; FrameRoundTrip checks it.
    EXPECT_EQ(DecodePlayerFrame(GetParam().bytes.data(), GetParam().bytes.size(), f, &used), GetParam().result);
}
// Writes four 32-bit words low byte first, making a 16-byte header. Head(1, 0x1201, 0, 5) starts
// 01 00 00 00 01 12 00 00.
std::vector<std::uint8_t> Head(std::uint32_t kind, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : {kind, a, b, c})
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    return out;
}
// Fifteen bytes are one short of a header. In the kind-2 cases the third word is the data length:
// 1025 is refused, 4 with no bytes after it waits for more, and 3 followed by 'a', 'b', 0 is
// complete.
INSTANTIATE_TEST_SUITE_P(All, PlayerFrameDecode,
                         ::testing::Values(FrameCase{Head(1, 0x1201, 0, 5), 1},
                                           FrameCase{std::vector<std::uint8_t>(15, 0), 0},
                                           FrameCase{Head(3, 0, 0, 0), -1},
                                           FrameCase{Head(2, 1, 1025, 0), -1},  // copy data over 1024 bytes
                                           FrameCase{Head(2, 1, 4, 0), 0},      // its bytes still to come
                                           FrameCase{[] {
                                                         auto h = Head(2, 2, 3, 0);
                                                         h.insert(h.end(), {'a', 'b', 0});
                                                         return h;
                                                     }(),
                                                     1}));

// A 1024-byte payload encodes to a 16-byte header plus the payload, and decoding consumes all of
// it. The text read back stops at the zero padding, so it equals the 16 path characters. One byte
// more and Encode returns nothing.
TEST(PlayerLink, FrameRoundTrip)
{
    PlayerFrame f;
    f.kind = PlayerFrame::CopyData;
    f.msg = COPYDATA_BACKUP_PATH;
    f.data.assign(1024, 0);
    std::memcpy(f.data.data(), "/x/CH01_0001.dvr", 16);
    const auto bytes = EncodePlayerFrame(f);
    ASSERT_EQ(bytes.size(), 16u + 1024u);
    PlayerFrame g;
    std::size_t used = 0;
    ASSERT_EQ(DecodePlayerFrame(bytes.data(), bytes.size(), g, &used), 1);
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(CopyDataText(g), "/x/CH01_0001.dvr");
    f.data.resize(1025);
    EXPECT_TRUE(EncodePlayerFrame(f).empty());
}

// The impostor listens under the parent's id but is answered by this process. The credential check
// must therefore reject it, and with the socket closed or an id of 0 no link is found either.
TEST(PlayerLink, ProcessIdIsCheckedWithPeerCredentials)
{
    // A socket at another process's name that this process answers is not
    // that player.
    const pid_t other = ::getppid();
    PlayerEndpoint impostor;
    ASSERT_TRUE(impostor.Listen([](const PlayerFrame&) {}, PlayerSocketPath(other)));
    EXPECT_FALSE(PlayerWindowLink::FindWindowByProcessId(other));
    impostor.Close();
    EXPECT_FALSE(PlayerWindowLink::FindWindowByProcessId(other));  // no socket at all
    EXPECT_FALSE(PlayerWindowLink::FindWindowByProcessId(0));
}

// The player's socket is there only while it listens: a window that finds it
// (as the wait for a starting player does) can connect at once, also while
// the player opens and closes it.
TEST(PlayerLink, TheSocketIsThereOnlyWhileItListens)
{
    ScratchDir dir;
    const std::string path = dir.File("sarnex-1.sock");
    std::atomic<bool> stop{false};
    std::atomic<int> found{0}, refused{0};
    std::thread watcher([&] {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        while (!stop) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) ++found;
            else if (errno == ECONNREFUSED) ++refused;
            ::close(fd);
        }
    });
    for (int i = 0; i < 300; ++i) {
        PlayerEndpoint player;
        ASSERT_TRUE(player.Listen([](const PlayerFrame&) {}, path));
        player.Close();
    }
    stop = true;
    watcher.join();
    std::printf("[ figure ] socket found %d times, refused %d times\n", found.load(), refused.load());
    EXPECT_EQ(refused.load(), 0) << "a socket was there without a listener";
}

// Destroying the fake closes its endpoint. The link must then stop belonging to the process within
// about 1 s, and posting through it must fail.
TEST(PlayerLink, GoneWhenThePlayerCloses)
{
    auto fake = std::make_unique<FakePlayer>();
    auto link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->BelongsToProcess());
    fake.reset();
    for (int i = 0; i < 200 && link->BelongsToProcess(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(link->BelongsToProcess());
    EXPECT_FALSE(link->Post(WM_NETWORKBK_DATA, 0, 1));
}

struct NameCase {
    const char* name;
    bool ok;
};
class BackupMutexName : public ::testing::TestWithParam<NameCase> {};
// Letters, digits and underscores pass; empty names, slashes, dots and dashes do not. 31
// characters is the longest accepted, one less than the 32-byte mutex-name field seen in the
// hand-off test.
TEST_P(BackupMutexName, OnlySafeNames)
{
    EXPECT_EQ(IsValidBackupMutexName(GetParam().name), GetParam().ok);
}
INSTANTIATE_TEST_SUITE_P(All, BackupMutexName,
                         ::testing::Values(NameCase{"NETWORKBK_12345", true}, NameCase{"", false},
                                           NameCase{"../../etc/passwd", false}, NameCase{"a/b", false},
                                           NameCase{"NETWORKBK_-1", false},
                                           NameCase{"A234567890123456789012345678901", true},
                                           NameCase{"A2345678901234567890123456789012", false}));

// Two handles opened by name on one lock exclude each other. Take with a timeout returns false if
// the other handle still holds the lock when the wait ends, and true once it has been released. A
// name that fails validation cannot be opened.
TEST(BackupLock, ExcludesAnotherHolderWithTimedWaits)
{
    std::string name;
    auto mine = BackupFileLock::CreateNew(&name);
    ASSERT_TRUE(mine);
    auto theirs = BackupFileLock::Open(name);  // the player's own handle
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(theirs->Take(100));
    EXPECT_FALSE(mine->Take(50));
    theirs->Release();
    EXPECT_TRUE(mine->Take(100));
    EXPECT_FALSE(theirs->Take(20));
    mine->Release();
    EXPECT_FALSE(BackupFileLock::Open("../x"));
}

}  // namespace

// A private runtime folder the process had to make (the usual name was
// taken) goes with the process: this test runs itself again as a child
// that makes one, takes a backup lock and listens there, and then exits.
TEST(PrivateRuntimeFolder, ChildMakesOneAndLeaves)
{
    // In an ordinary run this test passes without doing anything. As the child it prints the
    // folder, whether a lock was made, and whether listening worked, and flushes so that the line
    // reaches the redirected file before the process exits.
    if (!std::getenv("HV_RUNTIME_FOLDER_CHILD")) return;  // only as the child below
    const std::string folder = PlayerRuntimeFolder();
    std::string name;
    auto lock = BackupFileLock::CreateNew(&name);
    PlayerEndpoint endpoint;
    const bool listening = endpoint.Listen([](const PlayerFrame&) {});
    std::printf("folder=%s lock=%d listening=%d\n", folder.c_str(), lock ? 1 : 0, listening ? 1 : 0);
    std::fflush(stdout);
}

// The usual folder is planted open to everyone so the child must make a private one. The child is
// this same binary, run through /proc/<pid>/exe and filtered to the child test, with a clean
// environment apart from TMPDIR; system returns 0 only when it exits with 0.
TEST(PrivateRuntimeFolder, IsRemovedWhenTheProcessEnds)
{
    ScratchDir tmp;
    const std::string base = Folder(tmp);
    const std::string usual = base + "/halvetra-" + std::to_string(::getuid());
    ASSERT_EQ(::mkdir(usual.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(usual.c_str(), 0777), 0);  // open to others: never used
    const std::string out = base + "/child.txt";
    const std::string command = "env -u XDG_RUNTIME_DIR -u " + std::string(kPlayerRuntimeEnv) + " TMPDIR='" + base +
                                "' HV_RUNTIME_FOLDER_CHILD=1 /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=PrivateRuntimeFolder.ChildMakesOneAndLeaves > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto bytes = ReadAll(out);
    const std::string text(bytes.begin(), bytes.end());
    const auto at = text.find("folder=");
    ASSERT_NE(at, std::string::npos) << text;
    // The folder runs from just after "folder=" up to the next space. In "folder=/t/x-7 lock=1"
    // that is "/t/x-7".
    const std::string folder = text.substr(at + 7, text.find(' ', at) - at - 7);
    EXPECT_EQ(folder.rfind(usual + "-", 0), 0u) << folder;
    EXPECT_NE(text.find("lock=1 listening=1"), std::string::npos) << text;
    EXPECT_FALSE(Exists(folder)) << "left behind: " << folder;
    EXPECT_TRUE(Exists(usual)) << "the folder of the usual name is not ours to remove";
    // Only the planted folder may start with the usual prefix afterwards, so the child left no
    // other folder of its own behind.
    int made = 0;
    for (const auto& e : std::filesystem::directory_iterator(base))
        made += e.path().filename().string().rfind("halvetra-", 0) == 0;
    EXPECT_EQ(made, 1);
}

// A download that breaks off while a player follows it: its data moves to
// the ".part" name, and the player is told the new name before STOP, so at
// STOP it still finds every byte (as a player looks: at the path it was told).
TEST(PlayerHandOff, FollowingPlayerIsToldThePartialFilesName)
{
    Download d;
    ASSERT_TRUE(d.env.Login());
    std::mutex mu;
    std::string followed = d.path;  // the player follows the file it was started with
    long long sizeAtStop = -2;
    std::string told;
    PlayerEndpoint endpoint;
    ASSERT_TRUE(endpoint.Listen([&](const PlayerFrame& f) {
        std::lock_guard<std::mutex> lock(mu);
        if (f.kind == PlayerFrame::CopyData && f.msg == COPYDATA_BACKUP_PATH) {
            followed = told = CopyDataText(f);
        } else if (f.kind == PlayerFrame::Message && f.msg == WM_NETWORKBK_STOP) {
            struct stat st {};
            sizeAtStop = ::stat(followed.c_str(), &st) == 0 ? (long long)st.st_size : -1;
        }
    }));
    d.env.archive->SetBackupFault(simdevice::BackupFault::CutAfter, 5000);
    d.player->link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(d.player->link);
    d.player->acked = true;
    d.player->notifyBytes = 102400;
    // The cut comes at 5000 bytes; the test then waits up to 500 × 10 ms for the STOP frame to be
    // handled.
    EXPECT_EQ(d.Make().Run(), DownloadFailed);
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (sizeAtStop != -2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(told, d.path + ".part");
    // 5000 here means the new name arrived before STOP and the file had already been moved to it.
    EXPECT_EQ(sizeAtStop, 5000) << "the player lost its file";
    EXPECT_EQ(ReadAll(d.path + ".part").size(), 5000u);
}

namespace {

// A player that was sent START for the download but whose READY has not
// been handled: every way the download ends reaches it, exactly once.
struct ToldEndCase {
    const char* name;
    simdevice::BackupFault fault;
    bool stopFirst;  // Cancel before the download gets going
    std::uint32_t msg, wParam, lParam;
};
void PrintTo(const ToldEndCase& c, std::ostream* os) { *os << c.name; }
class PlayerToldOfTheDownload : public ::testing::TestWithParam<ToldEndCase> {};
// told marks a player that was sent START, and the fake never sends READY. Whatever happens,
// including a Stop before Run, exactly one ending frame must arrive within 30 s. It is END, with
// wParam 1 unless the download completed, or STOP carrying kNetworkBkNetworkFailure after a cut.
TEST_P(PlayerToldOfTheDownload, HearsHowItEndedOnce)
{
    const auto& c = GetParam();
    FakePlayer fake(false);  // its READY never comes
    ASSERT_TRUE(fake.listening);
    Download d;
    ASSERT_TRUE(d.env.Login());
    d.env.archive->SetBackupFault(c.fault, 2000);
    d.player->link = PlayerWindowLink::FindWindowByProcessId(::getpid());
    ASSERT_TRUE(d.player->link);
    d.player->told = true;
    auto& job = d.Make();
    if (c.stopFirst) job.Stop();
    job.Run();
    ASSERT_TRUE(fake.WaitFor(c.msg, 30000));
    d.player->link.reset();  // nothing more can come
    std::vector<PlayerFrame> ends;
    for (const auto& f : fake.Frames())
        if (f.kind == PlayerFrame::Message && (f.msg == WM_NETWORKBK_END || f.msg == WM_NETWORKBK_STOP))
            ends.push_back(f);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].msg, c.msg);
    EXPECT_EQ(ends[0].wParam, c.wParam);
    EXPECT_EQ(ends[0].lParam, c.lParam);
}
INSTANTIATE_TEST_SUITE_P(
    All, PlayerToldOfTheDownload,
    ::testing::Values(
        ToldEndCase{"complete", simdevice::BackupFault::None, false, WM_NETWORKBK_END, 0, 0},
        ToldEndCase{"no_data", simdevice::BackupFault::NoData, false, WM_NETWORKBK_END, 1, 0},
        ToldEndCase{"busy", simdevice::BackupFault::Busy, false, WM_NETWORKBK_END, 1, 0},
        ToldEndCase{"stopped_at_once", simdevice::BackupFault::None, true, WM_NETWORKBK_END, 1, 0},
        ToldEndCase{"cut", simdevice::BackupFault::CutAfter, false, WM_NETWORKBK_STOP, 0, kNetworkBkNetworkFailure}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
