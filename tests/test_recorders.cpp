// The frame ring and the recorders, fed the way the decoding step and the
// header parser drive them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kernel/app_globals.h"
#include "kernel/main_window_hooks.h"
#include "kernel/recording/alarm_db.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/recording/recorders.h"
#include "kernel/recording/rze_format.h"
#include "platform/messages.h"
#include "support/disk_stall.h"
#include "support/gui_heartbeat.h"
#include "support/scratch_dir.h"
#include "support/test_frames.h"

namespace {
namespace fs = std::filesystem;

std::vector<std::string> filesLike(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Frame i carries the time stamp 1000 + i: the recording tells which frames it holds.
uint32_t stampOf(int i) { return 1000u + uint32_t(i); }

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink = std::make_shared<plat::RecordingMessageSink>();
        plat::SetMessageSink(sink);
        CreateRecordingApp(dir.Path());
        jpeg = MakeTestJpeg(64, 48, 1);
        ASSERT_FALSE(jpeg.empty());
    }
    void TearDown() override
    {
        DestroyRecordingApp();
        plat::SetMessageSink(nullptr);
    }
    void feed(int i, bool noPicture = false)
    {
        RTPH_Struct h;
        h.dwTimeStamp = stampOf(i);
        h.bNoPicture = noPicture;
        OnFrameComposed(jpeg.data(), uint32_t(jpeg.size()), h);
    }
    // A stop waits a bounded time for the recording thread: on a busy machine
    // the last file may still be finishing (and listed) after it returned.
    void alarmFilesFinished()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_lpApp->C_AlarmRecord.IsRecordActive() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(g_lpApp->C_AlarmRecord.IsRecordActive()) << "the alarm recording never finished";
        // Its writer finishes and lists the file behind the stop.
        ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "an alarm file was never finished";
    }
    // The file of the manual recording on: its writer makes it behind the start.
    static std::string userPath(int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string p;
        while ((p = g_lpApp->C_UserRecord.CurrentPath()).empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return p;
    }
    // Frames `from`..`to`; the header parser sees motion in [motionFrom, motionTo].
    void feedWithMotion(int from, int to, int motionFrom, int motionTo)
    {
        for (int i = from; i <= to; ++i) {
            if (i >= motionFrom && i <= motionTo) StartAlarmRecording();
            if (i == motionTo + 1) StopAlarmRecording();
            feed(i);
        }
    }
    std::vector<uint32_t> stamps(const std::string& path, RzeFileInfo& info)
    {
        std::string error;
        EXPECT_TRUE(ReadRzeFile(path, info, &error)) << error;
        std::vector<uint32_t> s;
        for (const auto& f : info.frames) s.push_back(f.timeStamp);
        return s;
    }
    static std::vector<uint32_t> range(int from, int to)
    {
        std::vector<uint32_t> s;
        for (int i = from; i <= to; ++i) s.push_back(stampOf(i));
        return s;
    }
    // The entries of "AlarmData.dat" (the test fails when it is no list).
    std::vector<AlarmDBItem> alarmList()
    {
        std::vector<AlarmDBItem> items;
        bool exists = false;
        EXPECT_TRUE(SystemConfig::ReadList(dir.File("AlarmData.dat"), items, exists));
        return items;
    }
    // Waits (at most `ms`) until the file reads as finished: its index written.
    static bool waitFinished(const std::string& path, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            RzeFileInfo info;
            if (ReadRzeFile(path, info) && info.indexed) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void expectValid(const RzeFileInfo& info)
    {
        EXPECT_TRUE(info.indexed);
        EXPECT_EQ(info.header.dwFrameCount, info.frames.size());
        for (size_t i = 0; i < info.frames.size(); ++i) EXPECT_EQ(info.frames[i].number, i + 1);
    }

    ScratchDir dir;
    std::shared_ptr<plat::RecordingMessageSink> sink;
    std::vector<uint8_t> jpeg;
};
// Holds the manual recording thread where it wakes, once armed, until let go:
// the thread comes late to whatever it woke for. Counts the thread's wakes.
class WakeHold {
public:
    WakeHold()
    {
        CUserRecord::SetWakeHookForTest([this] {
            std::unique_lock<std::mutex> l(m_m);
            ++m_wakes;
            m_cv.notify_all();
            if (!m_armed) return;
            m_armed = false;
            m_held = true;
            m_cv.notify_all();
            m_cv.wait(l, [this] { return m_release; });
        });
    }
    ~WakeHold()
    {
        LetGo();
        CUserRecord::SetWakeHookForTest(nullptr);
    }
    void Arm()
    {
        std::lock_guard<std::mutex> l(m_m);
        m_armed = true;
    }
    // Waits (bounded) until the thread has woken exactly n times in all.
    bool WaitForWakes(int n)
    {
        std::unique_lock<std::mutex> l(m_m);
        return m_cv.wait_for(l, std::chrono::seconds(30), [&] { return m_wakes == n; });
    }
    int Wakes()
    {
        std::lock_guard<std::mutex> l(m_m);
        return m_wakes;
    }
    // Waits (bounded) until the armed thread is held; lets it go when it never came.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> l(m_m);
        const bool held = m_cv.wait_for(l, std::chrono::seconds(30), [this] { return m_held; });
        l.unlock();
        if (!held) LetGo();
        return held;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> l(m_m);
        m_release = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    int m_wakes = 0;
    bool m_armed = false, m_held = false, m_release = false;
};

}  // namespace

TEST_F(Recording, MotionInFrames40To49GivesOneAlarmFileWithPreAlarmFrames)
{
    feedWithMotion(0, 59, 40, 49);
    alarmFilesFinished();
    const auto files = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo info;
    // The 19 frames before the alarm, then the alarm frames 40 to 49.
    EXPECT_EQ(stamps(files[0], info), range(21, 49));
    expectValid(info);
    EXPECT_EQ(info.header.bKind, kRzeAlarm);
    EXPECT_EQ(info.header.dwFirstTimeStamp, stampOf(21));
    EXPECT_EQ(info.header.dwLastTimeStamp, stampOf(49));
    EXPECT_EQ(std::string(info.header.szUserName), "operator");
    EXPECT_EQ(info.header.bDeviceIP[0], 192);
    EXPECT_EQ(info.frames[0].channel, 2);
    EXPECT_EQ(info.frames[0].width, 64);
    EXPECT_EQ(fs::file_size(files[0]), info.frames.back().pictureOffset + info.frames.back().length + 29 * 8 + 4);

    const std::vector<AlarmDBItem> items = alarmList();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::string(items[0].szFilePath), files[0]);
    EXPECT_EQ(items[0].dwFrameCount, 29u);
    EXPECT_EQ(std::string(items[0].strSourceIP), "192.168.1.20");
    EXPECT_NE(items[0].stAlarmTime.wYear, 0);
}

TEST_F(Recording, AlarmEarlyInTheSessionRecordsOnlyTheFramesSoFar)
{
    feedWithMotion(0, 12, 8, 10);
    alarmFilesFinished();
    const auto files = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo info;
    EXPECT_EQ(stamps(files[0], info), range(0, 10));
}

TEST_F(Recording, PreAlarmFramesAreThisSessionsOnlyAfterARelogin)
{
    feed(0);
    for (int i = 1; i < 13; ++i) feed(i);  // the ring's next slot is now 13
    // Lost stream: teardown and rebuild of the recorder threads.
    g_lpApp->C_AlarmRecord.Quit();
    g_lpApp->C_AlarmRecord.EndThread(2000);
    g_lpApp->C_UserRecord.EndThread(2000);
    g_lpApp->C_AlarmRecord.CreateThread();
    g_lpApp->C_UserRecord.CreateThread();
    feedWithMotion(100, 110, 105, 108);
    alarmFilesFinished();
    const auto files = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo info;
    EXPECT_EQ(stamps(files[0], info), range(100, 108));
}

TEST_F(Recording, TwoAlarmsInOneSecondKeepBothFiles)
{
    feedWithMotion(0, 30, 22, 24);
    feedWithMotion(31, 40, 33, 35);
    alarmFilesFinished();
    const auto files = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(files.size(), 2u);
    const std::vector<AlarmDBItem> items = alarmList();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(std::string(items[0].szFilePath), std::string(items[1].szFilePath));
    for (const auto& item : items) {
        RzeFileInfo info;
        ASSERT_TRUE(ReadRzeFile(item.szFilePath, info));
        EXPECT_EQ(item.dwFrameCount, info.frames.size());
    }
}

// The alarm list on disk is one the client cannot read (another program's,
// cut short, saved by an editor): the first alarm recording sets it aside,
// byte for byte, and starts a new list, with one message for it; every
// recording is listed.
TEST_F(Recording, AlarmsWithAnUnreadableListAreListedInANewOne)
{
    const std::string unreadable = std::string("\xFF\xFE" "A\0l\0a\0r\0m\0", 12);
    dir.Write("AlarmData.dat", unreadable);
    for (int k = 0; k < 3; ++k) {
        const int base = k * 40;
        feedWithMotion(base, base + 30, base + 22, base + 24);
        alarmFilesFinished();
    }
    const auto files = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(files.size(), 3u);
    const std::vector<AlarmDBItem> items = alarmList();
    std::vector<std::string> listed;
    for (const auto& item : items) listed.push_back(item.szFilePath);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, files);
    ASSERT_TRUE(fs::exists(dir.File("AlarmData.dat.bad")));
    EXPECT_EQ(dir.Read("AlarmData.dat.bad"), unreadable);
    ASSERT_EQ(sink->Messages().size(), 1u);
    EXPECT_NE(sink->Messages()[0].text.find("AlarmData.dat.bad"), std::string::npos) << sink->Messages()[0].text;
}

TEST_F(Recording, FileNamesCarryOnlySafeSessionText)
{
    feedWithMotion(0, 5, 2, 3);
    alarmFilesFinished();
    const auto files = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    const std::string name = fs::path(files[0]).filename().string();
    EXPECT_EQ(fs::path(files[0]).parent_path().string() + "/", dir.Path());
    EXPECT_EQ(name.substr(name.size() - 9), "_a__b.rze");
    EXPECT_EQ(name.size(), std::string("ALARM_MJPEG_060425T090503_a__b.rze").size());
    plat::SYSTEMTIME t;
    t.wYear = 2006; t.wMonth = 4; t.wDay = 25; t.wHour = 9; t.wMinute = 5; t.wSecond = 3;
    EXPECT_EQ(RecordFileBaseName(true, t, "AbC9xyz"), "ALARM_MJPEG_060425T090503_AbC9");
    EXPECT_EQ(RecordFileBaseName(false, t, "AbC9"), "USER_MJPEG_060425T090503_UR");
}

TEST_F(Recording, LongAlarmRotatesAndListsEveryFile)
{
    // 6,001 frames with the pre-alarm ones: files of 6,000 and 1 records.
    StartAlarmRecording();
    for (int i = 0; i < 6001; ++i) feed(i);
    StopAlarmRecording();
    feed(6001);
    alarmFilesFinished();
    const auto files = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(files.size(), 2u);
    const std::vector<AlarmDBItem> items = alarmList();
    ASSERT_EQ(items.size(), 2u);
    const uint32_t counts[2] = {6000, 1};
    for (int k = 0; k < 2; ++k) {
        RzeFileInfo info;
        ASSERT_TRUE(ReadRzeFile(items[k].szFilePath, info));
        EXPECT_EQ(info.frames.size(), counts[k]);
        EXPECT_EQ(items[k].dwFrameCount, counts[k]);
        expectValid(info);
    }
    RzeFileInfo last;
    ASSERT_TRUE(ReadRzeFile(items[1].szFilePath, last));
    EXPECT_EQ(last.frames[0].timeStamp, stampOf(6000));
}

TEST_F(Recording, ManualRecordingContinuesInTheSameFileAfterALostStream)
{
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    for (int i = 0; i < 30; ++i) feed(i);
    // The stream is lost: the session's threads end, the file stays open.
    a.C_AlarmRecord.Quit();
    a.C_AlarmRecord.EndThread(2000);
    a.C_UserRecord.EndThread(2000);
    EXPECT_TRUE(a.C_UserRecord.IsRecording());
    // Re-login: the threads come back and the recording resumes.
    ASSERT_TRUE(a.C_AlarmRecord.CreateThread());
    ASSERT_TRUE(a.C_UserRecord.CreateThread());
    ASSERT_TRUE(a.C_UserRecord.ResumeRecord());
    for (int i = 30; i < 60; ++i) feed(i);
    a.C_UserRecord.StopRecord();
    // The stop waits a bounded time: on a busy machine the file may still be finishing.
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "a record file was never finished";
    EXPECT_FALSE(a.C_UserRecord.IsRecording());
    const auto files = filesLike(dir.Path(), "USER_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo info;
    EXPECT_EQ(stamps(files[0], info), range(0, 59));
    expectValid(info);
    EXPECT_EQ(info.header.bKind, kRzeManual);
    // A manual recording adds nothing to the alarm list.
    EXPECT_FALSE(fs::exists(dir.File("AlarmData.dat")));
}

TEST_F(Recording, ManualRecordingStoppedDuringALostStreamIsFinished)
{
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    for (int i = 0; i < 10; ++i) feed(i, i == 3);
    a.C_UserRecord.EndThread(2000);
    a.C_UserRecord.StopRecord();
    // The stop waits a bounded time: on a busy machine the file may still be finishing.
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "a record file was never finished";
    const auto files = filesLike(dir.Path(), "USER_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo info;
    EXPECT_EQ(stamps(files[0], info), range(0, 9));
    expectValid(info);
    EXPECT_TRUE(info.frames[3].noPicture);
    EXPECT_FALSE(a.C_UserRecord.ResumeRecord());
}

TEST_F(Recording, ManualStopThenSessionEndWithALateRecordingThreadClosesTheFileWhole)
{
    AppGlobals& a = *g_lpApp;
    // The recording thread is held where it wakes, once armed: it comes late
    // to the stop and to the session's end.
    WakeHold hold;

    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    for (int i = 0; i < 10; ++i) feed(i);
    hold.Arm();
    // Stopped, then the session ends at once (the order of the shut-down).
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(hold.WaitUntilHeld()) << "the recording thread never woke";
    a.C_UserRecord.EndThread(10);
    // A finisher took the file over from the late thread.
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "the file was never finished";

    EXPECT_FALSE(a.C_UserRecord.IsRecording());
    auto files = filesLike(dir.Path(), "USER_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo info;
    auto s = stamps(files[0], info);
    expectValid(info);
    ASSERT_GE(s.size(), 9u);
    EXPECT_EQ(s, range(0, int(s.size()) - 1));

    // The thread comes at last: it finds the recording ended and changes nothing.
    hold.LetGo();
    auto core = a.C_UserRecord.Core();
    for (int i = 0; i < 6000 && core->m_fThreadAlive; ++i) plat::Sleep(5);
    EXPECT_FALSE(core->m_fThreadAlive) << "the recording thread never ended";
    EXPECT_FALSE(a.C_UserRecord.IsRecording());
    files = filesLike(dir.Path(), "USER_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo again;
    EXPECT_EQ(stamps(files[0], again), s);
    expectValid(again);
    EXPECT_FALSE(a.C_UserRecord.ResumeRecord());
}

TEST_F(Recording, WriteErrorStopsTheRecordingWithAMessageAndAValidFile)
{
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    RzeWriter::SetSizeLimitForTest(82 + 10 * (jpeg.size() + 25) + 50);
    // The recorder writes behind the hand-off; wait until it takes frames.
    for (int i = 0; i < 500 && !a.C_UserRecord.IsRecording(); ++i) plat::Sleep(2);
    ASSERT_TRUE(a.C_UserRecord.IsRecording());
    for (int i = 0; i < 30; ++i) feed(i);  // the hand-off goes on after the failure
    for (int i = 0; i < 500 && a.C_UserRecord.IsRecording(); ++i) plat::Sleep(2);
    RzeWriter::SetSizeLimitForTest(0);
    EXPECT_FALSE(a.C_UserRecord.IsRecording());
    ASSERT_EQ(sink->Messages().size(), 1u);
    EXPECT_NE(sink->Messages()[0].text.find("Recording stopped"), std::string::npos);
    const auto files = filesLike(dir.Path(), "USER_MJPEG_");
    ASSERT_EQ(files.size(), 1u);
    RzeFileInfo info;
    const auto s = stamps(files[0], info);
    expectValid(info);
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s, range(0, int(s.size()) - 1));
}

TEST_F(Recording, MissingRecordFolderRefusesTheStartAndListsNothing)
{
    g_lpApp->m_Setting.m_strRecordPath = dir.File("no-such-folder");
    feedWithMotion(0, 10, 3, 6);
    // The writer finds out behind the start: the recording then ends by itself.
    ASSERT_TRUE(WaitForRecordFilesFinished(20000));
    for (int i = 0; i < 2000 && g_lpApp->C_AlarmRecord.IsRecordActive(); ++i) plat::Sleep(5);
    EXPECT_FALSE(g_lpApp->C_AlarmRecord.IsRecordActive());
    EXPECT_FALSE(fs::exists(dir.File("AlarmData.dat")));
}

TEST_F(Recording, HandOffEndsAtTheSessionsEndWhileARecorderHoldsTheSlot)
{
    AppGlobals& a = *g_lpApp;
    // A recorder that never gives its slot back (its thread gone, frames offered).
    a.C_UserRecord.EndThread(2000);
    a.C_UserRecord.Core()->SetAccepting(true);
    feed(0);
    auto end = a.h_EndofGetJpegImageEvent;
    auto t = plat::CreateThread([&] { feed(1); return 0u; });
    plat::Sleep(20);
    end->Set();
    EXPECT_EQ(plat::WaitForSingleObject(t, 5000), plat::WAIT_OBJECT_0);
    a.C_UserRecord.Core()->StopAccepting();
}

// The record folder's disk stops answering (a frozen file system, a lost
// share) while the recording thread writes a frame: the stop returns within
// its bound, and the file ends whole once the disk answers.
TEST_F(Recording, ManualStopReturnsInItsBoundWhileTheDiskDoesNotAnswer)
{
    AppGlobals& a = *g_lpApp;
    DiskStall disk;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string path = userPath();
    ASSERT_FALSE(path.empty());
    for (int i = 0; i < 10; ++i) feed(i);
    // The disk freezes in the write of frame 8, 9 or 10. The hand-off may
    // wait meanwhile for the recorder's slot: the stop lets it go.
    disk.Freeze(std::chrono::seconds(6));
    std::thread feeder([this] { feed(10); });
    struct Join {
        std::thread& t;
        ~Join() { t.join(); }
    } join{feeder};
    ASSERT_TRUE(disk.WaitHeld(10000)) << "the recording thread never wrote";

    testsupport::OwnStopwatch own;
    a.C_UserRecord.StopRecord();
    const long ms = own.ElapsedMs();
    std::printf("stop with the disk frozen: %ld ms own time\n", ms);
    EXPECT_LT(ms, 800) << "the stop waited on the disk";
    EXPECT_FALSE(a.C_UserRecord.IsRecording());

    disk.LetGo();
    ASSERT_TRUE(waitFinished(path, 20000)) << "the file was never finished";
    // The file ends with the frame whose write the disk held.
    RzeFileInfo info;
    const auto s = stamps(path, info);
    expectValid(info);
    ASSERT_GE(s.size(), 9u);
    EXPECT_EQ(s, range(0, int(s.size()) - 1));
}

// Each flush of the record folder's disk takes 3 s: the stop does not wait
// for the finish's flush beyond its bound.
TEST_F(Recording, ManualStopReturnsInItsBoundWhileTheDiskFlushesSlowly)
{
    AppGlobals& a = *g_lpApp;
    DiskStall disk;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string path = userPath();
    ASSERT_FALSE(path.empty());
    for (int i = 0; i < 10; ++i) feed(i);
    disk.SlowFlush(std::chrono::seconds(3));

    testsupport::OwnStopwatch own;
    a.C_UserRecord.StopRecord();
    const long ms = own.ElapsedMs();
    std::printf("stop with a 3-s flush: %ld ms own time\n", ms);
    EXPECT_LT(ms, 800) << "the stop waited on the disk";
    EXPECT_FALSE(a.C_UserRecord.IsRecording());

    ASSERT_TRUE(waitFinished(path, 20000)) << "the file was never finished";
    RzeFileInfo info;
    EXPECT_EQ(stamps(path, info), range(0, 9));
    expectValid(info);
}

// The recording thread wakes on a stop and is held there past the stop's
// bound; RECORD is pressed again meanwhile. When the thread goes on, the old
// stop ends nothing of the new recording.
TEST_F(Recording, ALateStopEndsOnlyTheRecordingItWasGivenFor)
{
    AppGlobals& a = *g_lpApp;
    WakeHold hold;

    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string first = userPath();
    for (int i = 0; i < 10; ++i) feed(i);
    // Armed once the thread has woken for every frame: its next wake is the stop.
    ASSERT_TRUE(hold.WaitForWakes(10)) << hold.Wakes();
    hold.Arm();
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(hold.WaitUntilHeld()) << "the recording thread never woke";
    EXPECT_FALSE(a.C_UserRecord.IsRecording());
    // RECORD again while the thread is still held on the first stop.
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string second = userPath();
    ASSERT_NE(second, first);
    hold.LetGo();
    for (int i = 10; i < 30; ++i) feed(i);
    EXPECT_TRUE(a.C_UserRecord.IsRecording()) << "the old stop ended the new recording";
    a.C_UserRecord.StopRecord();
    EXPECT_FALSE(a.C_UserRecord.IsRecording());

    ASSERT_TRUE(waitFinished(first, 20000)) << "the first file was never finished";
    RzeFileInfo info;
    EXPECT_EQ(stamps(first, info), range(0, 9));
    expectValid(info);
    ASSERT_TRUE(fs::exists(second)) << "the new recording's file was removed";
    ASSERT_TRUE(waitFinished(second, 20000)) << "the second file was never finished";
    EXPECT_EQ(stamps(second, info), range(10, 29));
    expectValid(info);
}

namespace {
// The RECORD button's face as the recorders set it (the window's hooks).
class RecordFace : public MainWindowHooks {
public:
    void ShowImageJob() override {}
    void SetStatusText(const std::string&) override {}
    void ClearInfoTexts() override {}
    void PostLifeTimeUp() override {}
    void ShowDisconnected() override {}
    void ShowRecording(bool on) override
    {
        std::lock_guard<std::mutex> l(m);
        faces.push_back(on);
    }
    std::vector<bool> Faces()
    {
        std::lock_guard<std::mutex> l(m);
        return faces;
    }

private:
    std::mutex m;
    std::vector<bool> faces;
};

struct HooksInstalled {
    explicit HooksInstalled(MainWindowHooks* h) { SetMainWindowHooks(h); }
    ~HooksInstalled() { SetMainWindowHooks(nullptr); }
};

bool waitFor(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Frame stamps are increasing with no frame twice.
bool strictlyIncreasing(const std::vector<uint32_t>& s)
{
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] <= s[i - 1]) return false;
    return true;
}
}  // namespace

// The record folder's disk stops answering while a manual recording is on
// and an alarm starts; the session ends (a lost stream or DISCONNECT) and a
// new one starts before the disk answers again. No caller waits for the disk,
// the new session's recorders start at once, and once the disk answers the
// manual recording goes on in its file and alarms are recorded again; every
// file is whole.
TEST_F(Recording, ASessionEndWhileTheDiskDoesNotAnswerLeavesTheNextSessionRecording)
{
    AppGlobals& a = *g_lpApp;
    DiskStall disk;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string path = userPath();
    ASSERT_FALSE(path.empty());
    for (int i = 0; i < 10; ++i) feed(i);
    disk.Freeze(std::chrono::seconds(15));
    // The decoding step hands over frame 10 and may wait for a recorder.
    std::thread feeder([this] { feed(10); });
    ASSERT_TRUE(disk.WaitHeld(10000)) << "the recording never wrote";
    // An alarm begins (the receive thread, through the header parser).
    std::atomic<long> alarmStartMs{-1};
    std::thread receiver([&] {
        testsupport::OwnStopwatch own;
        StartAlarmRecording();
        alarmStartMs = own.ElapsedMs();
    });
    struct Join {
        std::thread& t;
        ~Join()
        {
            if (t.joinable()) t.join();
        }
    } joinReceiver{receiver};
    for (int i = 0; i < 1000 && alarmStartMs < 0 && !a.C_AlarmRecord.IsRecordActive(); ++i) plat::Sleep(1);

    // The session ends: the hand-off is let go, the alarm quits and the threads end.
    testsupport::OwnStopwatch teardown;
    a.h_EndofGetJpegImageEvent->Set();
    feeder.join();
    a.C_AlarmRecord.Quit();
    a.C_AlarmRecord.EndThread(10);
    a.C_UserRecord.EndThread(10);
    const long teardownMs = teardown.ElapsedMs();
    // The next session, the disk still frozen.
    a.h_EndofGetJpegImageEvent = plat::CreateEvent(true, false);
    testsupport::OwnStopwatch start;
    const BOOL alarmThread = a.C_AlarmRecord.CreateThread();
    const BOOL userThread = a.C_UserRecord.CreateThread();
    const BOOL resumed = a.C_UserRecord.ResumeRecord();
    const long startMs = start.ElapsedMs();
    receiver.join();
    std::printf("disk frozen: alarm start %ld ms, session end %ld ms, next session's start %ld ms own time\n",
                alarmStartMs.load(), teardownMs, startMs);
    EXPECT_LT(alarmStartMs, 500) << "the alarm's start waited on the disk";
    EXPECT_LT(teardownMs, testsupport::kShutdownOwnMs) << "the session's end waited on the disk";
    EXPECT_LT(startMs, 500) << "the next session's recorders waited for the last one's";
    ASSERT_TRUE(alarmThread);
    ASSERT_TRUE(userThread);
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(a.C_UserRecord.IsRecording());

    // The disk answers; the new session's frames, with motion in 50 to 80.
    disk.LetGo();
    feedWithMotion(11, 110, 50, 80);
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "a record file was never finished";
    alarmFilesFinished();

    const auto users = filesLike(dir.Path(), "USER_MJPEG_");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0], path);
    RzeFileInfo info;
    const auto s = stamps(path, info);
    expectValid(info);
    std::printf("manual file: %zu frames of 111 handed over\n", s.size());
    EXPECT_TRUE(strictlyIncreasing(s)) << "a frame twice or out of order";
    ASSERT_GE(s.size(), 100u) << "the recording did not go on after the disk answered";
    EXPECT_EQ(s.front(), stampOf(0));
    EXPECT_EQ(s.back(), stampOf(110));

    // The alarm of the new session is recorded; every alarm file is whole and listed.
    const auto alarms = filesLike(dir.Path(), "ALARM_MJPEG_");
    bool newAlarm = false;
    for (const auto& f : alarms) {
        RzeFileInfo ai;
        const auto as = stamps(f, ai);
        expectValid(ai);
        EXPECT_TRUE(strictlyIncreasing(as));
        if (!as.empty() && as.back() == stampOf(80)) {
            newAlarm = true;
            EXPECT_EQ(as, range(31, 80));
        }
    }
    EXPECT_TRUE(newAlarm) << alarms.size() << " alarm files, none of the new session's alarm";
    EXPECT_EQ(alarmList().size(), alarms.size());
}

// RECORD and an alarm's start while the record folder's disk does not
// answer: neither caller waits for the file to be made; the recording takes
// the frames once the disk answers.
TEST_F(Recording, StartsDoNotWaitForTheDisk)
{
    AppGlobals& a = *g_lpApp;
    for (int i = 0; i < 5; ++i) feed(i);
    DiskStall disk;
    disk.Freeze(std::chrono::seconds(6));
    testsupport::OwnStopwatch manual;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const long manualMs = manual.ElapsedMs();
    EXPECT_TRUE(a.C_UserRecord.IsRecording()) << "the button shows recording while the file is being made";
    testsupport::OwnStopwatch alarm;
    StartAlarmRecording();
    const long alarmMs = alarm.ElapsedMs();
    std::printf("disk frozen: RECORD %ld ms, alarm start %ld ms own time\n", manualMs, alarmMs);
    EXPECT_LT(manualMs, 500) << "RECORD waited on the disk";
    EXPECT_LT(alarmMs, 500) << "the alarm's start waited on the disk";
    EXPECT_TRUE(a.C_AlarmRecord.IsRecordActive());
    disk.LetGo();
    for (int i = 5; i < 15; ++i) feed(i);
    StopAlarmRecording();
    a.C_UserRecord.StopRecord();
    alarmFilesFinished();
    const auto users = filesLike(dir.Path(), "USER_MJPEG_");
    ASSERT_EQ(users.size(), 1u);
    RzeFileInfo info;
    EXPECT_EQ(stamps(users[0], info), range(5, 14));
    expectValid(info);
    const auto alarms = filesLike(dir.Path(), "ALARM_MJPEG_");
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(stamps(alarms[0], info), range(0, 14));
    expectValid(info);
}

// A start whose file cannot be made (no such folder, a file in the folder's
// place) is told as RECORD tells it, once the making has failed, and the
// recording shows as ended; an alarm's start just ends and is tried again.
TEST_F(Recording, AStartWhoseFileCannotBeMadeIsToldAndShownAsEnded)
{
    AppGlobals& a = *g_lpApp;
    RecordFace face;
    HooksInstalled hooks(&face);
    dir.Write("a-file", "x");
    for (const std::string& folder : {dir.File("no-such-folder"), dir.File("a-file")}) {
        SCOPED_TRACE(folder);
        sink->Clear();
        const size_t facesBefore = face.Faces().size();
        if (a.C_UserRecord.StartRecord(folder)) {
            ASSERT_TRUE(waitFor([&] { return !a.C_UserRecord.IsRecording(); }, 20000)) << "still shown as recording";
            ASSERT_TRUE(waitFor([&] { return face.Faces().size() > facesBefore; }, 20000));
            EXPECT_FALSE(face.Faces().back()) << "the button still shows recording";
        }
        ASSERT_TRUE(waitFor([&] { return !sink->Ids().empty(); }, 20000));
        EXPECT_EQ(sink->Ids(), std::vector<int>{4018});
        EXPECT_FALSE(a.C_UserRecord.IsRecording());
        // The next press starts a recording again.
        ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
        ASSERT_FALSE(userPath().empty());
        for (int i = 0; i < 3; ++i) feed(i);
        a.C_UserRecord.StopRecord();
        ASSERT_TRUE(WaitForRecordFilesFinished(20000));

        a.m_Setting.m_strRecordPath = folder;
        StartAlarmRecording();
        ASSERT_TRUE(waitFor([&] { return !a.C_AlarmRecord.IsRecordActive(); }, 20000));
        StartAlarmRecording();  // the next event header tries again
        ASSERT_TRUE(waitFor([&] { return !a.C_AlarmRecord.IsRecordActive(); }, 20000));
        a.m_Setting.m_strRecordPath = dir.Path();
    }
    EXPECT_TRUE(filesLike(dir.Path(), "ALARM_MJPEG_").empty());
    EXPECT_FALSE(fs::exists(dir.File("AlarmData.dat")));
}

// STOP when every finish takes long (a slow USB stick): what a stopped
// recording held is let go when its file is finished, not kept until the
// program ends.
TEST_F(Recording, SlowStopsKeepNothingOnceTheirFilesAreFinished)
{
    AppGlobals& a = *g_lpApp;
    DiskStall disk;
    disk.SlowFlush(std::chrono::milliseconds(600));
    const int stops = 12;
    int slow = 0;
    std::vector<std::string> paths;
    for (int k = 0; k < stops; ++k) {
        ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
        paths.push_back(userPath());
        ASSERT_FALSE(paths.back().empty());
        for (int i = 0; i < 3; ++i) feed(k * 3 + i);
        const auto t0 = std::chrono::steady_clock::now();
        a.C_UserRecord.StopRecord();
        if (std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(kRecordStopWaitMs)) ++slow;
    }
    for (const auto& p : paths) ASSERT_TRUE(waitFinished(p, 30000)) << p << " was never finished";
    // A writer lets its recording go right after the finish.
    size_t bytes = 0;
    for (int i = 0; i < 1000 && RecordingsHeld(); ++i) plat::Sleep(5);
    const size_t held = RecordingsHeld(&bytes);
    std::printf("%d stops, %d of them past their wait: %zu recordings with %zu bytes still held\n", stops, slow,
                held, bytes);
    EXPECT_GT(slow, stops / 2) << "the flush was not slow";
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(filesLike(dir.Path(), "USER_MJPEG_").size(), size_t(stops));
}

// RECORD then STOP before the recording thread has looked: the video goes
// on (the hand-off never waits for a thread that has no recording).
TEST_F(Recording, AStopBeforeTheThreadTookTheRecordingLetsTheVideoGoOn)
{
    AppGlobals& a = *g_lpApp;
    int frame = 0;
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
        if (round % 2) plat::Sleep(2);
        a.C_UserRecord.StopRecord();
        for (int i = 0; i < 3; ++i) {
            const int n = frame++;
            auto t = plat::CreateThread([&, n] {
                feed(n);
                return 0u;
            });
            if (plat::WaitForSingleObject(t, 5000) != plat::WAIT_OBJECT_0) {
                a.h_EndofGetJpegImageEvent->Set();
                plat::WaitForSingleObject(t, 5000);
                FAIL() << "the video froze after RECORD and STOP in round " << round;
            }
        }
    }
    ASSERT_TRUE(WaitForRecordFilesFinished(20000));
}

// The recording thread is held while it takes a frame; STOP comes meanwhile
// (and outlasts its wait), then RECORD: the held frame was handed over for
// the stopped recording and goes into no other; the stopped file ends
// without a gap and the new recording holds exactly its own frames.
TEST_F(Recording, AFrameHeldAtAStopGoesToNoOtherRecording)
{
    AppGlobals& a = *g_lpApp;
    WakeHold hold;

    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string first = userPath();
    for (int i = 0; i < 10; ++i) feed(i);
    ASSERT_TRUE(hold.WaitForWakes(10)) << hold.Wakes();
    hold.Arm();
    feed(10);  // the thread wakes for it and is held
    ASSERT_TRUE(hold.WaitUntilHeld()) << "the recording thread never woke";
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string second = userPath();
    ASSERT_NE(second, first);
    hold.LetGo();
    for (int i = 11; i < 21; ++i) feed(i);
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(WaitForRecordFilesFinished(20000));

    RzeFileInfo info;
    const auto s1 = stamps(first, info);
    expectValid(info);
    ASSERT_GE(s1.size(), 10u);
    EXPECT_EQ(s1, range(0, int(s1.size()) - 1)) << "the stopped file has a gap";
    EXPECT_LE(s1.size(), 11u);
    EXPECT_EQ(stamps(second, info), range(11, 20)) << "the new recording holds a frame of the stopped one";
    expectValid(info);
}

// STOP while the last file is still being finished (each flush takes 3 s),
// then a short RECORD: the new recording's frames do not wait for that
// finish, and both files are whole.
TEST_F(Recording, ANewRecordingDoesNotWaitForTheLastOnesFinish)
{
    AppGlobals& a = *g_lpApp;
    DiskStall disk;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string first = userPath();
    for (int i = 0; i < 10; ++i) feed(i);
    disk.SlowFlush(std::chrono::seconds(3));
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string second = userPath();
    ASSERT_FALSE(second.empty());
    testsupport::OwnStopwatch own;
    for (int i = 10; i < 20; ++i) feed(i);
    const long feedMs = own.ElapsedMs();
    std::printf("10 frames handed over while the last file flushes: %ld ms own time\n", feedMs);
    EXPECT_LT(feedMs, testsupport::kNoWaitOwnMs) << "the video waited for the last file's finish";
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(WaitForRecordFilesFinished(20000));
    RzeFileInfo info;
    EXPECT_EQ(stamps(first, info), range(0, 9));
    expectValid(info);
    EXPECT_EQ(stamps(second, info), range(10, 19));
    expectValid(info);
}

// A write fails (a full disk): the message tells truly what is kept (a file
// that got no frame is removed and not named as kept), and the RECORD button
// shows the recording ended.
TEST_F(Recording, AWriteFailureTellsWhatIsKeptAndShowsTheRecordingEnded)
{
    AppGlobals& a = *g_lpApp;
    RecordFace face;
    HooksInstalled hooks(&face);
    struct Case {
        int framesThatFit;
    };
    for (const Case c : {Case{0}, Case{6}}) {
        SCOPED_TRACE(c.framesThatFit);
        sink->Clear();
        const size_t facesBefore = face.Faces().size();
        ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
        const std::string path = userPath();
        ASSERT_FALSE(path.empty());
        // Room for the frames that fit and their index, not for one more frame.
        RzeWriter::SetSizeLimitForTest(82 + c.framesThatFit * (jpeg.size() + 25 + 8) + 4 + 10);
        for (int i = 0; i < 20; ++i) feed(i);
        const bool ended = waitFor([&] { return !a.C_UserRecord.IsRecording(); }, 20000);
        RzeWriter::SetSizeLimitForTest(0);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(waitFor([&] { return face.Faces().size() > facesBefore; }, 20000))
            << "the button still shows recording";
        EXPECT_FALSE(face.Faces().back());
        ASSERT_EQ(sink->Messages().size(), 1u);
        const std::string text = sink->Messages()[0].text;
        EXPECT_NE(text.find("Recording stopped"), std::string::npos) << text;
        if (c.framesThatFit == 0) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(text.find("kept in"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("kept in " + path), std::string::npos) << text;
            RzeFileInfo info;
            EXPECT_EQ(stamps(path, info), range(0, c.framesThatFit - 1));
            expectValid(info);
        }
    }
}

// The last session's recording thread is held past its bounded end (a busy
// machine) and ends only after the next session's thread has started: the
// next session's recorder works all the same.
TEST_F(Recording, ALateThreadOfTheLastSessionLeavesTheNextOnesRecorderWorking)
{
    AppGlobals& a = *g_lpApp;
    WakeHold hold;

    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string first = userPath();
    for (int i = 0; i < 5; ++i) feed(i);
    hold.Arm();
    a.C_UserRecord.StopRecord();  // the thread wakes for the stop and is held
    ASSERT_TRUE(hold.WaitUntilHeld()) << "the recording thread never woke";
    a.C_UserRecord.EndThread(10);  // given up: it is still held
    ASSERT_TRUE(a.C_UserRecord.CreateThread());
    hold.LetGo();
    ASSERT_TRUE(plat::WaitForGivenUpThreads(20000)) << "the last session's thread never ended";

    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    const std::string second = userPath();
    ASSERT_NE(second, first);
    for (int i = 5; i < 15; ++i) feed(i);
    a.C_UserRecord.StopRecord();
    ASSERT_TRUE(WaitForRecordFilesFinished(20000));
    RzeFileInfo info;
    // (The frame the held thread woke for came after the stop's wait: it may be left out.)
    const auto s1 = stamps(first, info);
    ASSERT_GE(s1.size(), 4u);
    EXPECT_EQ(s1, range(0, int(s1.size()) - 1));
    expectValid(info);
    ASSERT_TRUE(fs::exists(second)) << "the next session's recording got no frame";
    EXPECT_EQ(stamps(second, info), range(5, 14));
    expectValid(info);
}
