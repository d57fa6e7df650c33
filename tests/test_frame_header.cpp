/*
 * Checks frame-header parsing and the alarm decisions taken from parsed headers. A table of
 * hand-built little-endian byte strings, in the tagged layout (version word first) and in the
 * older flag-word layout, is parsed by ParseFrameHeader and compared field by field with an
 * expected RTPH_Struct and HeaderExtras. Every shorter prefix of each row must then ask for more.
 * The Decisions fixture installs fresh AppGlobals, a fake recording control and an offscreen
 * renderer, feeds headers through StreamHeaderParser and checks the sound, recording, channel,
 * clock and status posts that follow.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "kernel/alarm_sound.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/device/linked_devices.h"
#include "kernel/recording/frame_header.h"
#include "kernel/session/app.h"
#include "media/offscreen_renderer.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "viewer/core/session_commands.h"

namespace {
// Builds test input byte by byte; multi-byte values are appended low byte first, so
// u32(0x12345678) gives 78 56 34 12.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint32_t x)
    {
        v.push_back(uint8_t(x));
        return *this;
    }
    Bytes& u16(uint32_t x) { return u8(x).u8(x >> 8); }
    Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    // Writes exactly 16 bytes: the characters of s followed by zero padding, with anything past 16
    // characters dropped.
    Bytes& text16(const char* s)
    {
        for (size_t i = 0; i < 16; ++i) u8(i < std::strlen(s) ? uint8_t(s[i]) : 0);
        return *this;
    }
};

// Lays out the 8-byte tagged header: version word 1, length word, a users byte, the channel in the
// high nibble of the next byte, and the flag word; callers append one field per set flag after it.
Bytes tagged(uint16_t length, uint8_t users, uint8_t channel, uint16_t flags)
{
    Bytes b;
    b.u16(1).u16(length).u8(users).u8(uint32_t(channel) << 4).u16(flags);
    return b;
}

// Packed device clock with the year offset in bits 26 and up, then month, day, hour, minute and
// second; PackedDateTimeRoundTrips expects it to read 2024-07-15 13:45:30.
const uint32_t kPacked = (uint32_t(24) << 26) | (7u << 22) | (15u << 17) | (13u << 12) | (45u << 6) | 30u;

// One table row: the bytes, which layout, whether the length counts the header (zk50), and the
// record and extras the parse must give; fields not set in expect are compared against a
// default-constructed record.
struct ParseCase {
    const char* name;
    bool taggedFormat;
    bool zk50;
    std::vector<uint8_t> bytes;
    RTPH_Struct expect;
    HeaderExtras extras;
};

RTPH_Struct rec(uint32_t len, uint32_t hlen)
{
    RTPH_Struct r;
    r.dwDataLength = len;
    r.dwHeaderLength = hlen;
    return r;
}

std::vector<ParseCase> cases()
{
    std::vector<ParseCase> c;
    {
        // Header only: length 5000 becomes dwDataLength and the header length is the bare 8 bytes.
        ParseCase p{"tagged_plain", true, false, tagged(5000, 3, 7, 0).v, rec(5000, 8), {}};
        p.expect.bOnlineUsers = 3;
        p.expect.bChannel = 7;
        c.push_back(p);
    }
    {
        // Users byte 0xF5 yields 5, so only its low nibble counts; channel 15 survives the shift
        // into the high nibble.
        ParseCase p{"tagged_users_high_bits_ignored", true, false, tagged(10, 0xF5, 15, 0).v, rec(10, 8), {}};
        p.expect.bOnlineUsers = 5;
        p.expect.bChannel = 15;
        c.push_back(p);
    }
    {
        // Flags 0x000E: bits 1, 2 and 3 each add one word, in the order motion, alarm input, extra
        // event, giving 8 + 3*2 = 14 header bytes.
        ParseCase p{"tagged_events", true, false, tagged(10, 0, 0, 0x000E).u16(0x0004).u16(0x0001).u16(0x0100).v,
                    rec(10, 14), {}};
        p.expect.wMotionDetect = 4;
        p.expect.wAlarmInput = 1;
        p.expect.wExtraEvent = 0x100;
        p.extras.events[0] = {rtph::kKindMotion, true, 4};
        p.extras.events[1] = {rtph::kKindAlarmInput, true, 1};
        p.extras.events[2] = {rtph::kKindExtraEvent, true, 0x100};
        c.push_back(p);
    }
    {
        // Flags 0x01E0 add a timestamp word, the packed clock, 16 text bytes and one extra byte: 8
        // + 4 + 4 + 16 + 1 = 33; the stored timestamp 200 is expected back as 1000.
        ParseCase p{"tagged_time_clock_text_extra", true, false,
                    tagged(10, 0, 0, 0x01E0).u32(200).u32(kPacked).text16("HELLO").u8(0x5A).v, rec(10, 33), {}};
        p.expect.dwTimeStamp = 1000;
        p.expect.stDeviceTime = rtph::UnpackDateTime(kPacked);
        std::memcpy(p.expect.szStatusText, "HELLO", 5);
        p.expect.bExtraByte = 0x5A;
        p.extras.hasDateTime = true;
        c.push_back(p);
    }
    {
        // Flag 0x2000 adds an extension led by magic byte 0x32; with mask 0x003F it carries three
        // more bytes, so 8 + 4 + 3 = 15, and the channel read is 16 rather than the 3 in the fixed
        // header.
        ParseCase p{"tagged_extension_all", true, false,
                    tagged(10, 0, 3, 0x2000).u8(0x32).u8(0x99).u16(0x003F).u8(1).u8(1).u8(0x42).v, rec(10, 15), {}};
        p.expect.bImageSize = 1;
        p.expect.bNoPicture = 1;
        p.expect.bChannel = 16;
        p.extras.hasRetr = true;
        p.extras.retrState = 1;
        p.extras.backupNotice = true;
        p.extras.hasCmosState = true;
        p.extras.cmosState = 0x42;
        c.push_back(p);
    }
    {
        // With magic 0x31 the extension is not counted: the header stays 8 bytes and the
        // fixed-header channel 3 stands.
        ParseCase p{"tagged_extension_wrong_magic_counts_nothing", true, false,
                    tagged(10, 0, 3, 0x2000).u8(0x31).u8(0).u16(0x0004).v, rec(10, 8), {}};
        p.expect.bChannel = 3;
        c.push_back(p);
    }
    {
        // In zk50 mode the length word includes the header, so 5000 minus the 12 header bytes (8
        // plus the timestamp) leaves 4988.
        ParseCase p{"tagged_zk50_length_counts_header", true, true, tagged(5000, 0, 0, 0x0020).u32(0).v,
                    rec(4988, 12), {}};
        c.push_back(p);
    }
    {
        // A length smaller than the 8-byte header gives zero rather than wrapping around.
        ParseCase p{"tagged_zk50_length_below_header_is_zero", true, true, tagged(4, 0, 0, 0).v, rec(0, 8), {}};
        c.push_back(p);
    }
    {
        // Flag bits 0, 4, 10, 11 and 12 in the tagged layout add no bytes and set no fields.
        ParseCase p{"tagged_unknown_flags_carry_nothing", true, false, tagged(10, 0, 0, 0x1C11).v, rec(10, 8), {}};
        c.push_back(p);
    }
    {
        Bytes b;
        b.u32(0x0001).u32(777);
        // Old layout: a 32-bit flag word, kept whole in dwFlags; bit 0 brings a 32-bit length
        // after it.
        ParseCase p{"old_length_only", false, false, b.v, rec(777, 8), {}};
        p.expect.dwFlags = 1;
        c.push_back(p);
    }
    {
        // Every flag bit: 4 flags + 4 length + 16 text + 4 single bytes + 4 timestamp + users +
        // three event words + channel + 4 clock = 44 bytes; here alarm input comes before motion,
        // the reverse of the tagged order, and timestamp 40 comes back as 200.
        Bytes b;
        b.u32(0x3FFF)
            .u32(1234)
            .text16("STATUS")
            .u8(1)
            .u8(0)
            .u8(1)
            .u8(0x77)
            .u32(40)
            .u8(4)
            .u16(0x0002)
            .u16(0x0008)
            .u16(0x0010)
            .u8(9)
            .u32(kPacked);
        ParseCase p{"old_every_flag", false, false, b.v, rec(1234, 44), {}};
        p.expect.dwFlags = 0x3FFF;
        std::memcpy(p.expect.szStatusText, "STATUS", 6);
        p.expect.bImageSize = 1;
        p.expect.bExtraByte = 0x77;
        p.expect.dwTimeStamp = 200;
        p.expect.bOnlineUsers = 4;
        p.expect.wAlarmInput = 2;
        p.expect.wMotionDetect = 8;
        p.expect.wExtraEvent = 0x10;
        p.expect.bChannel = 9;
        p.expect.bNoPicture = 1;
        p.expect.stDeviceTime = rtph::UnpackDateTime(kPacked);
        p.extras.events[0] = {rtph::kKindAlarmInput, true, 2};
        p.extras.events[1] = {rtph::kKindMotion, true, 8};
        p.extras.events[2] = {rtph::kKindExtraEvent, true, 0x10};
        p.extras.hasRetr = true;
        p.extras.retrState = 1;
        p.extras.backupNotice = true;
        p.extras.hasDateTime = true;
        c.push_back(p);
    }
    {
        Bytes b;
        b.u32(0x0000);
        // With bit 0 clear there is no length field at all: the 4-byte flag word is the whole
        // header and the length is zero.
        ParseCase p{"old_no_length_is_zero", false, false, b.v, rec(0, 4), {}};
        c.push_back(p);
    }
    {
        Bytes b;
        b.u32(0x1000 | 0x0001).u32(99);
        // Bit 0x1000 sets bNoPicture without adding any bytes, so the header is still 8.
        ParseCase p{"old_no_picture", false, false, b.v, rec(99, 8), {}};
        p.expect.dwFlags = 0x1001;
        p.expect.bNoPicture = 1;
        c.push_back(p);
    }
    return c;
}

// Compares the two times byte for byte, so every field, not only the date and clock parts, must
// agree.
bool sameTime(const plat::SYSTEMTIME& a, const plat::SYSTEMTIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

TEST(FrameHeader, BothFormatsAndEveryFlagParseByTable)
{
    for (const ParseCase& p : cases()) {
        SCOPED_TRACE(p.name);
        RTPH_Struct r;
        HeaderExtras x;
        // An ASSERT failure here ends the whole test, not just this row, since it returns from the
        // test body.
        ASSERT_EQ(ParseFrameHeader(p.bytes.data(), p.bytes.size(), p.taggedFormat, p.zk50, &r, &x), HeaderParse::Complete);
        EXPECT_EQ(r.dwDataLength, p.expect.dwDataLength);
        EXPECT_EQ(r.dwHeaderLength, p.expect.dwHeaderLength);
        EXPECT_EQ(r.bOnlineUsers, p.expect.bOnlineUsers);
        EXPECT_EQ(r.bImageSize, p.expect.bImageSize);
        EXPECT_EQ(r.bExtraByte, p.expect.bExtraByte);
        EXPECT_EQ(std::memcmp(r.szStatusText, p.expect.szStatusText, 16), 0);
        EXPECT_EQ(r.dwFlags, p.expect.dwFlags);
        EXPECT_EQ(r.dwTimeStamp, p.expect.dwTimeStamp);
        EXPECT_EQ(r.wAlarmInput, p.expect.wAlarmInput);
        EXPECT_EQ(r.wMotionDetect, p.expect.wMotionDetect);
        EXPECT_EQ(r.wExtraEvent, p.expect.wExtraEvent);
        EXPECT_EQ(r.bChannel, p.expect.bChannel);
        EXPECT_EQ(r.bNoPicture, p.expect.bNoPicture);
        EXPECT_TRUE(sameTime(r.stDeviceTime, p.expect.stDeviceTime));
        for (int i = 0; i < 3; ++i) {
            // Events the row does not expect must be absent; kind and value are checked only for
            // expected ones.
            if (!p.extras.events[i].present) {
                EXPECT_FALSE(x.events[i].present) << i;
                continue;
            }
            EXPECT_EQ(x.events[i].kind, p.extras.events[i].kind);
            EXPECT_EQ(x.events[i].value, p.extras.events[i].value);
        }
        EXPECT_EQ(x.hasDateTime, p.extras.hasDateTime);
        EXPECT_EQ(x.hasRetr, p.extras.hasRetr);
        EXPECT_EQ(x.retrState, p.extras.retrState);
        EXPECT_EQ(x.backupNotice, p.extras.backupNotice);
        EXPECT_EQ(x.hasCmosState, p.extras.hasCmosState);
        EXPECT_EQ(x.cmosState, p.extras.cmosState);

        // Every shorter prefix asks for more and reads nothing past it.
        for (size_t n = 0; n < p.expect.dwHeaderLength; ++n) {
            // The sentinel 0xABCD in dwDataLength shows the output record stays unwritten when the
            // parse stops early; extras is null here, which the parser must accept.
            std::vector<uint8_t> prefix(p.bytes.begin(), p.bytes.begin() + long(n));
            RTPH_Struct untouched;
            untouched.dwDataLength = 0xABCD;
            EXPECT_EQ(ParseFrameHeader(prefix.data(), prefix.size(), p.taggedFormat, p.zk50, &untouched, nullptr),
                      HeaderParse::NeedMore)
                << n;
            EXPECT_EQ(untouched.dwDataLength, 0xABCDu);
        }
    }
}

TEST(FrameHeader, PackedDateTimeRoundTrips)
{
    plat::SYSTEMTIME t = rtph::UnpackDateTime(kPacked);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 7);
    EXPECT_EQ(t.wDay, 15);
    EXPECT_EQ(t.wHour, 13);
    EXPECT_EQ(t.wMinute, 45);
    EXPECT_EQ(t.wSecond, 30);
    EXPECT_EQ(t.wDayOfWeek, 0);
    EXPECT_EQ(rtph::PackDateTime(t), kPacked);
}

TEST(FrameHeader, TaggedVersionOtherThanOneIsRefusedAndLeavesTheRecordZero)
{
    StreamHeaderParser parser;
    parser.dw_NewHeaderFormat = 1;
    std::vector<uint8_t> b = tagged(100, 1, 2, 0).v;
    // b[0] is the low byte of the version word, so this makes version 2 with the rest of the
    // header unchanged.
    b[0] = 2;
    RTPH_Struct out;
    out.dwDataLength = 55;
    int h = 77;
    // An invalid header leaves the int out-argument alone but zeroes both the caller's record and
    // the parser's own m_RTPH_Struct.
    EXPECT_EQ(parser.Parse(b.data(), b.size(), &h, &out), HeaderParse::Invalid);
    EXPECT_EQ(h, 77);
    EXPECT_EQ(out.dwDataLength, 0u);
    EXPECT_EQ(parser.m_RTPH_Struct.dwDataLength, 0u);
}

// ---------------------------------------------------------------- decisions

namespace {
// Stands in for the recording control: Start and Stop flip active and count calls, so tests can
// preset active to see whether a running recording is stopped.
class FakeRecording : public AlarmRecordingControl {
public:
    bool active = false;
    int starts = 0, stops = 0;
    bool IsActive() override { return active; }
    void Start() override
    {
        active = true;
        ++starts;
    }
    void Stop() override
    {
        active = false;
        ++stops;
    }
};

// Each test gets fresh AppGlobals set to a ZK40 with alarm-triggered recording on, the tagged
// layout, and the fake recording hooked into the parser; TearDown deletes the globals so no
// setting carries into the next test.
class Decisions : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lpApp = new AppGlobals();
        g_lpApp->str_ProductID = "ZK40";
        g_lpApp->m_Setting.m_bAlarmTriggerRecord = 1;
        parser.dw_NewHeaderFormat = 1;
        parser.SetAlarmRecordingControl(&recording);
    }
    void TearDown() override
    {
        delete g_lpApp;
        g_lpApp = nullptr;
    }
    void feed(const std::vector<uint8_t>& b)
    {
        int h = 0;
        RTPH_Struct out;
        ASSERT_EQ(parser.Parse(b.data(), b.size(), &h, &out), HeaderParse::Complete);
    }
    // Flag 0x0002 alone: a single motion word after the 8-byte header.
    static std::vector<uint8_t> motion(uint16_t value) { return tagged(10, 0, 0, 0x0002).u16(value).v; }
    // Flags 0x0006 put the motion word first and the alarm word second, which is why m is appended
    // before a.
    static std::vector<uint8_t> alarmAndMotion(uint16_t a, uint16_t m)
    {
        return tagged(10, 0, 0, 0x0006).u16(m).u16(a).v;
    }
    // Flag word zero carries no event words; the tests use it to end an alarm.
    static std::vector<uint8_t> none() { return tagged(10, 0, 0, 0).v; }

    OffscreenRenderer ui;
    FakeRecording recording;
    StreamHeaderParser parser;
};
}  // namespace

// In these tests an alarm-audio post of 0 starts the sound and a post of 2 stops it.
TEST_F(Decisions, EventWordStartsSoundAndRecordingAndItsAbsenceStopsThem)
{
    feed(motion(1));
    EXPECT_EQ(ui.AlarmAudioPosts(), std::vector<int>{0});
    EXPECT_EQ(recording.starts, 1);
    EXPECT_EQ(parser.m_wAlarmData, 1);
    g_lpApp->f_AlarmAudioPlaying = 1;
    feed(motion(1));  // sound already playing, recording already active
    EXPECT_EQ(ui.AlarmAudioPosts(), std::vector<int>{0});
    EXPECT_EQ(recording.starts, 1);
    feed(none());
    EXPECT_EQ(ui.AlarmAudioPosts(), (std::vector<int>{0, 2}));
    EXPECT_EQ(recording.stops, 1);
    // ResetAlarmData reports true only while alarm data is held, so a second call returns false.
    EXPECT_TRUE(parser.ResetAlarmData());
    EXPECT_FALSE(parser.ResetAlarmData());
}

// The window's part: each post of the header parser goes to the alarm sound
// handler; the sounds started are counted where they open their output.
namespace {
// Audio sink that counts each Open into a shared counter; Write keeps accepting data until the
// stop event is signalled, polling it for 5 ms per call, so a sound plays until something stops
// it.
struct CountingSink : AudioSink {
    explicit CountingSink(std::atomic<int>* opened) : m_opened(opened) {}
    bool Open(const WaveFormat&) override
    {
        ++*m_opened;
        return true;
    }
    bool Write(const uint8_t*, size_t, plat::Waitable* stop) override
    {
        return !(stop && plat::WaitForSingleObject(stop, 5) == plat::WAIT_OBJECT_0);
    }
    void Close() override {}
    std::atomic<int>* m_opened;
};
}  // namespace

// A session released while its alarm sound plays: the release ends the sound,
// and the next session's first alarm starts it again.
TEST_F(Decisions, TheNextSessionsFirstAlarmStartsTheSoundAfterAReleaseDuringOne)
{
    auto messages = std::make_shared<plat::RecordingMessageSink>();
    auto previous = plat::SetMessageSink(messages);
    g_lpApp->m_Setting.m_strTriggerWavPath = std::string(HV_BIN_DIR) + "/alarm.wav";
    std::atomic<int> opened{0};
    // Every alarm sound now opens a CountingSink, so opened counts the sounds actually started.
    SetAlarmSinkFactory([&opened] { return std::make_unique<CountingSink>(&opened); });
    size_t handled = 0;
    // Hands posts not yet handled to OnAlarmAudio in order, as the window's message handler would;
    // handled remembers how far it got across calls.
    auto window = [&] {
        const std::vector<int> posts = ui.AlarmAudioPosts();
        for (; handled < posts.size(); ++handled) OnAlarmAudio(posts[handled]);
    };
    feed(motion(1));
    window();
    // Grab reports whether the sound thread handle is held, meaning a sound was started.
    ASSERT_TRUE(Grab(g_lpApp->h_PlayAudioWavThread));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The sound thread opens its sink on its own, so wait for it, up to the 30-second deadline
    // shared by both waits.
    while (opened.load() < 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(opened.load(), 1);
    // The session ends while the sound plays.
    ExitLoginResource();
    // After the release the thread is gone and both the playing and started flags are cleared,
    // which is what lets the next alarm start the sound again.
    EXPECT_FALSE(Grab(g_lpApp->h_PlayAudioWavThread));
    EXPECT_EQ(g_lpApp->f_AlarmAudioPlaying.load(), 0u);
    EXPECT_EQ(g_lpApp->f_AlarmAudioStarted.load(), 0u);
    // The next session's first alarm.
    parser.ResetAlarmData();
    feed(motion(2));
    window();
    EXPECT_EQ(ui.AlarmAudioPosts(), (std::vector<int>{0, 0}));
    EXPECT_TRUE(Grab(g_lpApp->h_PlayAudioWavThread)) << "no sound started";
    while (opened.load() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(opened.load(), 2);
    // Handing the stop post directly returns 0 and ends the second sound thread.
    EXPECT_EQ(OnAlarmAudio(2), 0);
    EXPECT_FALSE(Grab(g_lpApp->h_PlayAudioWavThread));
    SetAlarmSinkFactory(nullptr);
    plat::SetMessageSink(previous);
    // The previous message sink is restored before checking that no message was posted during the
    // test.
    EXPECT_TRUE(messages->Ids().empty());
}

// A present motion word of 0 still posts a start, yet the preset active recording is stopped, not
// started.
TEST_F(Decisions, ZeroMotionWordStartsTheSoundButStopsRecording)
{
    recording.active = true;
    feed(motion(0));
    EXPECT_EQ(ui.AlarmAudioPosts(), std::vector<int>{0});
    EXPECT_EQ(recording.starts, 0);
    EXPECT_EQ(recording.stops, 1);
}

// The sound is already playing, so no start post is made; only the stop is checked.
TEST_F(Decisions, StopIsPostedOnlyWhenTheLastSeenKindDisappears)
{
    g_lpApp->f_AlarmAudioPlaying = 1;
    feed(alarmAndMotion(1, 1));  // tagged order: motion then alarm: alarm is the last kind
    // Flag 0x0004: only the alarm word, value 1, remains.
    feed(tagged(10, 0, 0, 0x0004).u16(1).v);  // motion gone, alarm stays
    EXPECT_TRUE(ui.AlarmAudioPosts().empty());
    feed(none());
    EXPECT_EQ(ui.AlarmAudioPosts(), std::vector<int>{2});
}

// Starting needs m_bAlarmTriggerRecord, but stopping a recording already running does not.
TEST_F(Decisions, WithTriggerRecordOffNothingStartsButARunningRecordingStops)
{
    g_lpApp->m_Setting.m_bAlarmTriggerRecord = 0;
    recording.active = true;
    feed(motion(3));
    EXPECT_TRUE(ui.AlarmAudioPosts().empty());
    EXPECT_EQ(recording.starts, 0);
    EXPECT_EQ(recording.stops, 1);
}

TEST_F(Decisions, DeviceWithoutDvrAndNotZK40OrZK60StoresEventsButTriggersNothing)
{
    g_lpApp->str_ProductID = "ZK50";
    feed(motion(1));
    // Parsed events are still stored in m_RTPH_Struct even when they trigger nothing.
    EXPECT_EQ(parser.m_RTPH_Struct.wMotionDetect, 1);
    EXPECT_TRUE(ui.AlarmAudioPosts().empty());
    EXPECT_EQ(recording.starts, 0);
    // A DVR in the linked-device list makes it trigger.
    g_lpApp->C_ControlD.AddDevice(0, 0, 19, LINKED_VALID | LINKED_MASTER);
    // With the linked device added, the same header now starts recording.
    feed(motion(1));
    EXPECT_EQ(recording.starts, 1);
}

// Motion bits map to channels counted from 1, and the lowest set bit wins: 0x0004 selects 3,
// 0x0000 selects nothing, and 0x8010 selects 5 rather than 16.
TEST_F(Decisions, MotionAutoSwitchSelectsTheLowestChannelWithMotion)
{
    g_lpApp->str_ProductID = "ZK10";
    g_lpApp->b_MultiCh = 1;
    g_lpApp->m_Setting.m_bAlarmAutoSwitchVideo = 1;
    feed(motion(0x0004));
    feed(motion(0x0000));
    feed(motion(0x8010));
    EXPECT_EQ(ui.SelectedChannels(), (std::vector<int>{3, 5}));
    g_lpApp->m_Setting.m_bAlarmAutoSwitchVideo = 0;
    // With auto switch off a new motion word selects no channel, so the list stays at two.
    feed(motion(0x0001));
    EXPECT_EQ(ui.SelectedChannels().size(), 2u);
}

// Flag 0x0040 carries only the packed clock; an identical clock is stored again but posts no
// second info-area update.
TEST_F(Decisions, DeviceClockIsKeptAndAChangeIsPostedOnce)
{
    std::vector<uint8_t> b = tagged(10, 0, 0, 0x0040).u32(kPacked).v;
    feed(b);
    feed(b);
    EXPECT_TRUE(sameTime(g_lpApp->st_DeviceTime, rtph::UnpackDateTime(kPacked)));
    EXPECT_EQ(ui.UpdateInfoAreaPosts(), 1u);
    // kPacked + 1 moves the seconds field from 30 to 31, which counts as a change and posts again.
    feed(tagged(10, 0, 0, 0x0040).u32(kPacked + 1).v);
    EXPECT_EQ(ui.UpdateInfoAreaPosts(), 2u);
}

TEST_F(Decisions, BackupNoticeAndRetrStateReachTheWindowAndTheDeviceList)
{
    // Extension with magic 0x32, mask 0x000A and one byte of 1: enough to post the backup status
    // text and set the device list's retr state to 1.
    feed(tagged(10, 0, 0, 0x2000).u8(0x32).u8(0).u16(0x000A).u8(1).v);
    EXPECT_EQ(ui.StatusTexts(), std::vector<std::string>{"Network backup,stop video!!"});
    EXPECT_EQ(g_lpApp->C_ControlD.GetRetrState(), 1);
}
