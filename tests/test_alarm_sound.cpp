// "alarm.wav" loading and the looped playback of the sound thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "kernel/alarm_sound.h"
#include "kernel/handles.h"
#include "kernel/session/app.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "support/cgi_test_env.h"
#include "support/scratch_dir.h"
#include "viewer/core/session_commands.h"

namespace {
// Appends the value as four bytes, lowest byte first, as RIFF sizes and WAVE format fields are
// stored; for example 3000 (0x0BB8) becomes B8 0B 00 00.
void put32(std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s += char(v >> (8 * i)); }
void put16(std::string& s, uint16_t v) { s += char(v); s += char(v >> 8); }

// Builds one RIFF chunk: a four-character id, the body size, then the body. An odd-sized body gets
// one zero pad byte that the size does not count, so the next chunk starts at an even offset.
std::string chunk(const char* id, const std::string& body)
{
    std::string s(id, 4);
    put32(s, uint32_t(body.size()));
    return s + body + (body.size() % 2 ? std::string(1, '\0') : std::string());
}
// A 16-byte PCM format: tag 1, one channel, 8000 samples/s, 16000 bytes/s, block align 2 and 16
// bits. `extra` appends zero bytes, so fmtBody(2) gives the 18-byte variant and
// fmtBody().substr(0, 10) a body that is too short.
std::string fmtBody(size_t extra = 0)
{
    std::string b;
    put16(b, 1); put16(b, 1); put32(b, 8000); put32(b, 16000); put16(b, 2); put16(b, 16);
    return b + std::string(extra, '\0');
}
// Byte i is i * 7 + 1, so neighbouring bytes always differ and a dropped, repeated or shifted byte
// shows up in a byte-by-byte comparison.
std::string samples(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 1);
    return s;
}
// The RIFF size counts the "WAVE" tag plus every chunk, but not the eight bytes of the RIFF header
// itself.
std::string wave(const std::string& chunks)
{
    std::string s = "RIFF";
    put32(s, uint32_t(4 + chunks.size()));
    return s + "WAVE" + chunks;
}

// Records what the sound thread plays; stops it after `limit` chunks.
class TestSink : public AudioSink {
public:
    // `stop` is set once `limit` chunks have been written. `opens` = false makes Open fail,
    // standing in for a machine with no sound device.
    explicit TestSink(plat::EventHandle stop, size_t limit, bool opens = true) : m_stop(stop), m_limit(limit), m_opens(opens) {}
    bool Open(const WaveFormat& f) override { format = f; return m_opens; }
    bool Write(const uint8_t* data, size_t bytes, plat::Waitable*) override
    {
        chunks.push_back(bytes);
        played.append(reinterpret_cast<const char*>(data), bytes);
        // The stop is set from inside the write that reaches the limit. The tests then expect
        // exactly `limit` chunks, so the thread must check the stop before its next write.
        if (chunks.size() >= m_limit) m_stop->Set();
        return true;
    }
    void Close() override { closed = true; }
    WaveFormat format;
    std::vector<size_t> chunks;
    std::string played;
    bool closed = false;

private:
    plat::EventHandle m_stop;
    size_t m_limit;
    bool m_opens;
};
}  // namespace

// In "data longer than the file", the 80 bytes hold the 12-byte RIFF header, the 24-byte fmt chunk
// and the 8-byte data header. That leaves only 36 of the 100 sample bytes the data chunk claims.
TEST(AlarmSoundFile, LoadsTheDataChunkAmongOthers)
{
    struct Case { const char* name; std::string file; bool ok; size_t bytes; };
    const Case cases[] = {
        {"plain", wave(chunk("fmt ", fmtBody()) + chunk("data", samples(3000))), true, 3000},
        {"LIST between", wave(chunk("fmt ", fmtBody()) + chunk("LIST", "INFOsome") + chunk("data", samples(3000))), true, 3000},
        {"18-byte format", wave(chunk("fmt ", fmtBody(2)) + chunk("data", samples(100))), true, 100},
        {"no data chunk", wave(chunk("fmt ", fmtBody()) + chunk("LIST", "xx")), false, 0},
        {"empty data", wave(chunk("fmt ", fmtBody()) + chunk("data", "")), false, 0},
        {"data longer than the file", wave(chunk("fmt ", fmtBody()) + chunk("data", samples(100))).substr(0, 80), false, 0},
        {"format too short", wave(chunk("fmt ", fmtBody().substr(0, 10)) + chunk("data", samples(100))), false, 0},
        {"not RIFF", "RIFX" + wave(chunk("fmt ", fmtBody())).substr(4), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Each case points the program folder at its own scratch dir, which holds no alarm.wav. A
        // file that fails to load therefore cannot succeed through the fallback.
        plat::SetProgramFolderOverride(dir.Path());
        dir.Write("sound.wav", c.file);
        AlarmSound s;
        std::string error;
        EXPECT_EQ(bool(s.LoadWaveFile(dir.File("sound.wav"), &error)), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(s.SampleBytes(), c.bytes);
            EXPECT_EQ(s.Format().nSamplesPerSec, 8000u);
        }
        plat::SetProgramFolderOverride("");
    }
}

TEST(AlarmSoundFile, FallsBackToTheProgramsOwnAlarmWav)
{
    ScratchDir dir;
    plat::SetProgramFolderOverride(dir.Path());
    dir.Write("alarm.wav", wave(chunk("fmt ", fmtBody()) + chunk("data", samples(500))));
    AlarmSound s;
    // missing.wav does not exist, so the load succeeds only through the program folder's
    // alarm.wav. Path() then reports that file rather than the one asked for.
    EXPECT_TRUE(s.LoadWaveFile(dir.File("missing.wav")));
    EXPECT_EQ(s.Path(), dir.File("alarm.wav"));
    plat::SetProgramFolderOverride("");
}

TEST(AlarmSoundPlay, LoopsSeamlesslyIn8000ByteChunks)
{
    ScratchDir dir;
    dir.Write("a.wav", wave(chunk("fmt ", fmtBody()) + chunk("data", samples(3000))));
    AlarmSound s;
    ASSERT_TRUE(s.LoadWaveFile(dir.File("a.wav")));
    auto stop = plat::CreateEvent(true, false);
    TestSink sink(stop, 5);
    uint32_t code = 1;
    // `code` starts at 1, so a thread that never stored its result cannot pass as the success
    // value 0.
    auto t = plat::CreateThread([&] { code = Play_Alarm_Audio_Thread(s, sink, stop); return code; });
    ASSERT_EQ(plat::WaitForSingleObject(t, 5000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(sink.closed);
    // Five 8000-byte chunks of a 3000-byte sound make 40000 bytes. The first chunk holds two whole
    // plays plus 2000 bytes of a third, so the wrap falls mid-chunk, and the modulo check below
    // shows it leaves no gap.
    ASSERT_EQ(sink.chunks, std::vector<size_t>(5, 8000));
    const std::string one = samples(3000);
    for (size_t i = 0; i < sink.played.size(); ++i)
        ASSERT_EQ(sink.played[i], one[i % 3000]) << "at " << i;
}

// Sample frames that do not divide 8,000 bytes (3 or 6 channels): every
// chunk holds whole frames, so each one begins with the first channel and
// the sound plays on without a shift between the channels.
TEST(AlarmSoundPlay, ChunksHoldWholeSampleFramesForAnyChannelCount)
{
    // The block is channels * 2 bytes. For 3 and 6 channels (6 and 12 bytes) 8000 is no multiple,
    // so a chunk must be a little shorter, e.g. 7998 bytes for a 6-byte block. For 1, 2 and 5
    // channels 8000 divides evenly.
    for (uint16_t channels : {1, 2, 3, 5, 6}) {
        SCOPED_TRACE(channels);
        const uint16_t block = uint16_t(channels * 2);
        std::string fmt;
        put16(fmt, 1); put16(fmt, channels); put32(fmt, 8000); put32(fmt, 8000u * block); put16(fmt, block); put16(fmt, 16);
        // Each sample says its channel in its first byte and its frame in the second.
        std::string data;
        // 700 frames make 700 * block bytes, e.g. 4200 for 3 channels. The frame byte wraps past
        // 255, but the channel byte still exposes any shift.
        for (int f = 0; f < 700; ++f)
            for (int c = 0; c < channels; ++c) {
                data += char(c);
                data += char(f);
            }
        ScratchDir dir;
        dir.Write("a.wav", wave(chunk("fmt ", fmt) + chunk("data", data)));
        AlarmSound s;
        ASSERT_TRUE(s.LoadWaveFile(dir.File("a.wav")));
        auto stop = plat::CreateEvent(true, false);
        TestSink sink(stop, 6);
        auto t = plat::CreateThread([&] { return Play_Alarm_Audio_Thread(s, sink, stop); });
        ASSERT_EQ(plat::WaitForSingleObject(t, 5000), plat::WAIT_OBJECT_0);
        for (size_t bytes : sink.chunks) EXPECT_EQ(bytes % block, 0u);
        for (size_t i = 0; i < sink.played.size(); ++i)
            ASSERT_EQ(sink.played[i], data[i % data.size()]) << "at " << i;
    }
}

// The sink refuses to open on each of the three runs. Every run returns 0xFFFFFFFF without
// writing, yet the no-device report is counted only once.
TEST(AlarmSoundPlay, NoDeviceIsSilentAndReportedOnce)
{
    ScratchDir dir;
    dir.Write("a.wav", wave(chunk("fmt ", fmtBody()) + chunk("data", samples(100))));
    AlarmSound s;
    ASSERT_TRUE(s.LoadWaveFile(dir.File("a.wav")));
    for (int i = 0; i < 3; ++i) {
        auto stop = plat::CreateEvent(true, false);
        TestSink sink(stop, 1, false);
        EXPECT_EQ(Play_Alarm_Audio_Thread(s, sink, stop), 0xFFFFFFFFu);
        EXPECT_TRUE(sink.chunks.empty());
    }
    EXPECT_EQ(AlarmSoundNoDeviceReports(), 1u);
}

TEST(AlarmSoundPlay, TheBuiltAlarmWavLoads)
{
    AlarmSound s;
    ASSERT_TRUE(s.LoadWaveFile(std::string(HV_BIN_DIR) + "/alarm.wav"));
    EXPECT_GT(s.SampleBytes(), 8000u);
    // The real output: whatever the machine has, a stop ends it promptly.
    auto stop = plat::CreateEvent(true, false);
    // The real output may or may not open on the test machine. Either way, setting the stop after
    // 50 ms must end the thread within 5 s.
    auto sink = MakeAlsaSink();
    auto t = plat::CreateThread([&] { return Play_Alarm_Audio_Thread(s, *sink, stop); });
    plat::Sleep(50);
    stop->Set();
    EXPECT_EQ(plat::WaitForSingleObject(t, 5000), plat::WAIT_OBJECT_0);
}

// A sound device whose buffer is full: a write returns once the device has
// played its way through (here only after 3 s), or when the output is
// dropped; the stop event itself does not reach it.
namespace {
// Shared by the test thread and the sound thread. Each flag changes under `lock` with a notify,
// and WaitFor returns whether the condition held within 5 s.
struct DeviceState {
    std::mutex lock;
    std::condition_variable changed;
    bool writing = false, dropped = false, closed = false;
    template <class F>
    bool WaitFor(F f)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(5), f);
    }
};

class FullDeviceSink : public AudioSink {
public:
    explicit FullDeviceSink(std::shared_ptr<DeviceState> d) : m_d(std::move(d)) {}
    bool Open(const WaveFormat&) override { return true; }
    bool Write(const uint8_t*, size_t, plat::Waitable*) override
    {
        std::unique_lock<std::mutex> g(m_d->lock);
        m_d->writing = true;
        m_d->changed.notify_all();
        // Unless Interrupt sets `dropped`, the write returns only after 3 s, failing when dropped.
        // A release that relied on the stop event alone would outwait its bound and give the
        // thread up.
        m_d->changed.wait_for(g, std::chrono::seconds(3), [&] { return m_d->dropped; });
        return !m_d->dropped;
    }
    void Interrupt() override
    {
        std::lock_guard<std::mutex> g(m_d->lock);
        m_d->dropped = true;
        m_d->changed.notify_all();
    }
    // Close is the sink's last call. The test waits for it to confirm that the thread finished.
    void Close() override
    {
        std::lock_guard<std::mutex> g(m_d->lock);
        m_d->closed = true;
        m_d->changed.notify_all();
    }

private:
    std::shared_ptr<DeviceState> m_d;
};
}  // namespace

// The session's release stops a playing alarm sound and waits its short
// bound for the thread: the stop reaches the write waiting in the device, so
// the thread ends within that wait and is not given up.
TEST(AlarmSoundPlay, TheReleaseEndsASoundWaitingInTheDevice)
{
    testsupport::CgiTestEnv env;
    env.app->m_Setting.m_strTriggerWavPath = std::string(HV_BIN_DIR) + "/alarm.wav";
    auto device = std::make_shared<DeviceState>();
    // The factory captures the shared state, so DeviceState outlives every sink it makes and stays
    // readable after the session is released.
    SetAlarmSinkFactory([device] { return std::make_unique<FullDeviceSink>(device); });
    // The abandoned-thread count is process-wide. The test compares against the value taken here
    // instead of expecting zero.
    const uint32_t givenUp = plat::AbandonedThreadCount();
    ASSERT_EQ(OnAlarmAudio(0), 0);
    // Release only once the sound thread is blocked inside Write, so the stop has to reach a write
    // that is already waiting.
    ASSERT_TRUE(device->WaitFor([&] { return device->writing; }));
    ExitLoginResource();
    EXPECT_EQ(plat::AbandonedThreadCount(), givenUp) << "the sound thread was given up";
    EXPECT_FALSE(Grab(env.app->h_PlayAudioWavThread));
    // A thread given up still finishes; it goes before the state it plays from.
    EXPECT_TRUE(device->WaitFor([&] { return device->closed; }));
    // Clears the factory so later tests get the default sink again.
    SetAlarmSinkFactory(nullptr);
}
