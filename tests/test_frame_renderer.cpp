// The renderer's picture steps and its rate statistics (with an injected clock),
// and the snapshot writer.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "kernel/app_globals.h"
#include "media/snapshot.h"
#include "platform/clock.h"
#include "support/scratch_dir.h"
#include "viewer/core/frame_renderer.h"
#include "viewer/core/stall_watch.h"

namespace {

using namespace render;

TEST(FrameRenderer, LineDoublingRule)
{
    EXPECT_TRUE(NeedsLineDoubling(640, 240, false));
    EXPECT_FALSE(NeedsLineDoubling(640, 240, true));
    EXPECT_FALSE(NeedsLineDoubling(320, 240, false));
    EXPECT_TRUE(NeedsLineDoubling(704, 240, false));
}

TEST(FrameRenderer, DoublingInterpolatesAndRefusesWhatDoesNotFit)
{
    const int w = 2, h = 2;
    std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 20, 40, 60, 80, 100, 120};
    std::vector<uint8_t> dst(size_t(w * h * 2 * 3), 0xEE);
    ASSERT_TRUE(DoubleLines(src.data(), w, h, dst.data(), dst.size()));
    const std::vector<uint8_t> expect = {10, 20, 30, 40, 50, 60,   15, 30, 45, 60, 75, 90,
                                         20, 40, 60, 80, 100, 120, 20, 40, 60, 80, 100, 120};
    EXPECT_EQ(dst, expect);
    // One byte short: refused, nothing written.
    std::vector<uint8_t> small(dst.size() - 1, 0xEE);
    EXPECT_FALSE(DoubleLines(src.data(), w, h, small.data(), small.size()));
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xEE));
    // A 720 x 576 picture would need 2,488,320 bytes: more than the resize buffer.
    std::vector<uint8_t> big(size_t(720) * 576 * 3);
    std::vector<uint8_t> resize(kPictureBufferBytes);
    EXPECT_FALSE(DoubleLines(big.data(), 720, 576, resize.data(), resize.size()));
    EXPECT_TRUE(DoubleLines(big.data(), 720, 288, resize.data(), resize.size()));
}

// Wide rows are averaged many bytes at a time: every byte, the rounding and the
// last row must match the rule, whatever the row length.
TEST(FrameRenderer, DoublingOfWideRowsMatchesTheRule)
{
    for (auto [w, h] : {std::pair{704, 240}, std::pair{17, 3}, std::pair{5, 1}, std::pair{720, 288}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> src(size_t(w) * size_t(h) * 3);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 37) ^ (i >> 7));
        std::vector<uint8_t> dst(src.size() * 2);
        ASSERT_TRUE(DoubleLines(src.data(), w, h, dst.data(), dst.size()));
        const size_t row = size_t(w) * 3;
        for (int y = 0; y < h; ++y) {
            const uint8_t* a = src.data() + row * size_t(y);
            const uint8_t* b = y + 1 < h ? a + row : a;
            ASSERT_EQ(0, std::memcmp(dst.data() + row * size_t(2 * y), a, row)) << y;
            for (size_t i = 0; i < row; ++i)
                ASSERT_EQ(dst[row * size_t(2 * y + 1) + i], uint8_t((a[i] + b[i] + 1) / 2)) << y << "," << i;
        }
    }
}

TEST(FrameRenderer, NearestScalingAndItsBounds)
{
    std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};  // 2 x 1
    const int W = 4, H = 2;
    const size_t stride = PaddedRowBytes(W);
    EXPECT_EQ(stride, 12u);
    std::vector<uint8_t> dst(stride * H);
    ASSERT_TRUE(ScaleNearest(src.data(), 2, 1, 6, dst.data(), W, H, stride, dst.size()));
    const std::vector<uint8_t> row = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6};
    EXPECT_TRUE(std::equal(row.begin(), row.end(), dst.begin()));
    EXPECT_TRUE(std::equal(row.begin(), row.end(), dst.begin() + long(stride)));
    EXPECT_FALSE(ScaleNearest(src.data(), 2, 1, 6, dst.data(), W, H + 1, stride, dst.size()));
    EXPECT_FALSE(ScaleNearest(src.data(), 2, 1, 6, dst.data(), W, H, 11, dst.size()));
    EXPECT_EQ(PaddedRowBytes(1366), 4100u);
}

TEST(FrameRenderer, NearestScalingMatchesThePixelRuleWhenEnlargingAndShrinking)
{
    const int w = 5, h = 4;
    std::vector<uint8_t> src(size_t(w) * h * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
    for (auto [dw, dh] : {std::pair{13, 11}, std::pair{3, 2}, std::pair{5, 9}, std::pair{8, 4}}) {
        SCOPED_TRACE(std::to_string(dw) + "x" + std::to_string(dh));
        const size_t stride = PaddedRowBytes(dw);
        std::vector<uint8_t> dst(stride * size_t(dh), 0xEE);
        ASSERT_TRUE(ScaleNearest(src.data(), w, h, size_t(w) * 3, dst.data(), dw, dh, stride, dst.size()));
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(dst[size_t(y) * stride + size_t(x) * 3 + size_t(c)],
                              src[(size_t(y * h / dh) * w + size_t(x * w / dw)) * 3 + size_t(c)])
                        << x << "," << y;
    }
}

// Real picture and screen sizes, both row orders. The source buffer is exactly
// the picture (no spare byte), so a read past it is caught under the sanitizers.
TEST(FrameRenderer, NearestScalingOfScreenSizesInBothRowOrders)
{
    struct Case {
        int w, h, W, H;
    };
    for (const Case c : {Case{704, 480, 1920, 1080}, Case{640, 480, 1366, 768}, Case{720, 576, 1024, 600},
                         Case{352, 240, 1920, 1080}, Case{704, 480, 320, 200}, Case{703, 479, 1917, 1079},
                         Case{16, 4, 1280, 720}}) {
        const int w = c.w, h = c.h, W = c.W, H = c.H;
        std::vector<uint8_t> src(size_t(w) * size_t(h) * 3);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 131) ^ (i >> 9));
        const size_t stride = PaddedRowBytes(W);
        for (bool flip : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " -> " + std::to_string(W) + "x" +
                         std::to_string(H) + (flip ? " flipped" : ""));
            std::vector<uint8_t> dst(stride * size_t(H), 0xEE);
            ASSERT_TRUE(ScaleNearest(src.data(), w, h, size_t(w) * 3, dst.data(), W, H, stride, dst.size(), flip));
            for (int y = 0; y < H; ++y) {
                const uint8_t* row = dst.data() + stride * size_t(flip ? H - 1 - y : y);
                const uint8_t* from = src.data() + size_t(int64_t(y) * h / H) * size_t(w) * 3;
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(0, std::memcmp(row + size_t(x) * 3, from + size_t(int64_t(x) * w / W) * 3, 3))
                        << x << "," << y;
                for (size_t pad = size_t(W) * 3; pad < stride; ++pad) ASSERT_EQ(row[pad], 0xEE);
            }
        }
    }
}

TEST(FrameRenderer, ReticleShapeAndClipping)
{
    const int w = 40, h = 30;
    std::vector<uint8_t> pic(size_t(w * h * 3), 0);
    DrawReticle(pic.data(), w, h, 0xFF0000, 2, 20, 10, 0, 0);
    auto px = [&](int col, int mrow) { return pic.data() + (size_t(mrow) * w + size_t(col)) * 3; };
    const int R = h - 10;
    EXPECT_EQ(px(20, R)[2], 0xFF);  // red byte of the centre
    EXPECT_EQ(px(20, R)[0], 0x00);
    EXPECT_EQ(px(28, R + 1)[2], 0xFF);
    EXPECT_EQ(px(29, R)[2], 0x00);
    EXPECT_EQ(px(12, R - 8)[2], 0xFF);  // corner bracket
    EXPECT_EQ(px(16, R - 8)[2], 0x00);
    // Near the edges nothing is written outside the picture.
    std::vector<uint8_t> tiny(3 * 3 * 3 + 16, 0x55);
    DrawReticle(tiny.data(), 3, 3, 0x00FF00, 2, 0, 0, 0, 0);
    for (size_t i = 27; i < tiny.size(); ++i) EXPECT_EQ(tiny[i], 0x55);
}

TEST(FrameRenderer, AlarmAndHuTexts)
{
    EXPECT_EQ(AlarmChannelText(0), "");
    EXPECT_EQ(AlarmChannelText(0x0006), "2");
    EXPECT_EQ(AlarmChannelText(0x8000), "16");
    const char hu[16] = {'A', 'B'};
    EXPECT_EQ(HuText(hu), "HU: AB");
    const char full[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(HuText(full), "HU: 0123456789abcdef");
    const char none[16] = {};
    EXPECT_EQ(HuText(none), "");
}

class Statistics : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<AppGlobals>();
        plat::SetTickSource([this] { return now; });
    }
    void TearDown() override { plat::SetTickSource(nullptr); }
    std::unique_ptr<AppGlobals> app;
    uint32_t now = 0;
};

TEST_F(Statistics, FirstUpdateAfterTwoSeconds)
{
    RenderStatistics stats;
    now = 100000;
    app->dw_StatStartTick = now;
    std::string text;
    now += 1999;
    EXPECT_FALSE(stats.Update(*app, plat::GetTickCount(), &text));
    app->dw_ShownFrames = 50;
    app->dw_ReceivedBytes = 512000;
    now += 1;
    ASSERT_TRUE(stats.Update(*app, plat::GetTickCount(), &text));
    EXPECT_EQ(text, "FR:25.00 fps DR:2000 kbps ");
    EXPECT_EQ(app->dw_DataRateKbps.load(), 2000u);
    EXPECT_EQ(app->dw_ReceivedBytes.load(), 0u);
    EXPECT_EQ(app->dw_StatStartTick.load(), now);
    EXPECT_EQ(app->dw_LastShownFrames.load(), 50u);
    EXPECT_FLOAT_EQ(stats.FrameRate(), 25.0f);
}

TEST_F(Statistics, VideoLossAndClockQuirks)
{
    RenderStatistics stats;
    now = 0xFFFFF000u;  // the tick wraps inside the period
    app->dw_StatStartTick = now;
    app->f_VideoLoss = 1;
    now += 4000;
    std::string text;
    ASSERT_TRUE(stats.Update(*app, plat::GetTickCount(), &text));
    EXPECT_EQ(text, "Video Loss!");
    // A start tick "in the future" (top bit of the difference set) is skipped.
    app->dw_StatStartTick = now + 10;
    EXPECT_FALSE(stats.Update(*app, plat::GetTickCount(), &text));
    // A fast stream (5,000,000 bytes in 2 s, 20 Mbit/s) does not wrap.
    app->f_VideoLoss = 0;
    app->dw_StatStartTick = now;
    app->dw_ReceivedBytes = 5000000;
    now += 2000;
    ASSERT_TRUE(stats.Update(*app, plat::GetTickCount(), &text));
    EXPECT_EQ(stats.DataRateText(), "DR:19531 kbps ");
    EXPECT_EQ(app->dw_DataRateKbps.load(), 19531u);
}

// A network stall of 6 s: the device's pictures of the stall wait in the
// network and come once it ends, then the stream goes on at its pace. Driven
// the way the renderer drives the statistics: every picture is noted by the
// stall watch (the first after a stall restarts the figures) and followed by
// a statistics step with its interval by the device's time stamps; the
// window's thread looks at the stall every half second. The figures shown
// never take the backlog for the rate, however it comes: at once, evenly
// spaced, or in rounds some milliseconds apart as a relay holding the stream
// lets it go (each round a few pictures at once, the rounds not evenly
// spaced). They are the stream's pace soon after the backlog, also when the
// stream is faster after the stall than before it, or faster than a camera's
// usual 30 frames/s; where the time stamps tell nothing (or tell wrong), no
// later than the stall lasted.
enum class Stamps {
    Device,  // each picture's interval as the device took them
    None,    // no time stamps (every interval 0)
    Double,  // the stamps say twice the time that passed
};

struct BurstCase {
    const char* name;
    uint32_t paceMs;  // the stream's interval between pictures after the stall
    // The backlog's pictures: how long after the one before each comes.
    std::vector<uint32_t> (*gaps)(int count);
    uint32_t paceBeforeMs = 0;  // the interval before the stall (0: paceMs)
    Stamps stamps = Stamps::Device;
    uint32_t firstWithinMs = 1000;  // the first figures after the backlog, at the latest
};
std::vector<uint32_t> Even(int count, uint32_t spacing)
{
    std::vector<uint32_t> g(size_t(count), spacing);
    g[0] = 0;
    return g;
}

// Rounds of `perRound` pictures (1 ms apart) every `roundMs`, every fifth
// round `lateMs` later (a busy relay or receiver).
std::vector<uint32_t> Rounds(int count, int perRound, uint32_t roundMs, uint32_t lateMs)
{
    std::vector<uint32_t> g;
    for (int i = 0; i < count; ++i) {
        const int round = i / perRound;
        if (i == 0) g.push_back(0);
        else if (i % perRound) g.push_back(1);
        else g.push_back(roundMs - uint32_t(perRound - 1) + (round % 5 == 4 ? lateMs : 0));
    }
    return g;
}

// A relay's release: rounds of 2 to 12 pictures, 0 to 25 ms apart (a fixed
// pseudo-random sequence).
std::vector<uint32_t> RelayRelease(int count)
{
    std::vector<uint32_t> g;
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    while (int(g.size()) < count) {
        const int round = 2 + int(next(11));
        const uint32_t gap = g.empty() ? 0 : next(26);
        for (int i = 0; i < round && int(g.size()) < count; ++i) g.push_back(i == 0 ? gap : next(2));
    }
    return g;
}

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class StatisticsAfterAStall : public Statistics, public testing::WithParamInterface<BurstCase> {};

TEST_P(StatisticsAfterAStall, TheBacklogIsNotShownAsTheRate)
{
    const BurstCase& c = GetParam();
    const uint32_t paceBefore = c.paceBeforeMs ? c.paceBeforeMs : c.paceMs;
    RenderStatistics stats;
    StallWatch watch;
    now = 100000;
    app->dw_StatStartTick = now;
    app->f_VideoConnected = 1;
    app->f_VideoStarted = 1;
    float highest = 0.0f;
    std::vector<std::string> shown;
    std::vector<uint32_t> shownAt;
    // A picture the device took `takenMs` after the one before it.
    auto picture = [&](uint32_t takenMs) {
        ++app->dw_ShownFrames;
        app->dw_ReceivedBytes += 1750;
        const DWORD interval = c.stamps == Stamps::None ? 0 : c.stamps == Stamps::Double ? 2 * takenMs : takenMs;
        if (watch.OnPicture(now)) stats.Restart(*app, now);
        std::string text;
        if (stats.Update(*app, now, &text, interval)) {
            highest = std::max(highest, stats.FrameRate());
            shown.push_back(text);
            shownAt.push_back(now);
        }
    };
    auto paced = [&](int count, uint32_t pace) {
        for (int i = 0; i < count; ++i) {
            now += pace;
            picture(pace);
        }
    };
    const float rateBefore = 1000.0f / float(paceBefore);
    const float rate = 1000.0f / float(c.paceMs);
    paced(int(4000 / paceBefore), paceBefore);
    ASSERT_FALSE(shown.empty());
    const std::string before = shown.back();
    EXPECT_NEAR(stats.FrameRate(), rateBefore, 0.5f) << before;
    // Nothing for 6 s; the window's thread sees the stall.
    for (int i = 0; i < 12; ++i) {
        now += 500;
        std::string status;
        watch.Check(*app, now, &status);
    }
    ASSERT_TRUE(watch.IsStale());
    // The pictures of the stall (taken at the stream's new pace: the first
    // of them right after the last one shown), then the stream at its pace.
    shown.clear();
    shownAt.clear();
    highest = 0.0f;
    now += c.paceMs;
    const int backlog = int(6000 / c.paceMs);
    bool firstOfBacklog = true;
    for (uint32_t gap : c.gaps(backlog)) {
        now += gap;
        picture(firstOfBacklog ? paceBefore : c.paceMs);
        firstOfBacklog = false;
    }
    const uint32_t burstEnd = now;
    paced(int((c.firstWithinMs + 5000) / c.paceMs), c.paceMs);
    std::printf("[ figure ] %s: highest rate shown after the stall %.2f fps (stream %.2f, %.2f before), first "
                "\"%s\" %d ms after the backlog\n",
                c.name, double(highest), double(rate), double(rateBefore), shown.empty() ? "" : shown.front().c_str(),
                shownAt.empty() ? -1 : int(shownAt.front() - burstEnd));
    EXPECT_LE(highest, rate * 1.04f) << (shown.empty() ? std::string() : shown.front());
    ASSERT_FALSE(shown.empty()) << "no figures for " << (c.firstWithinMs + 5000) << " ms after the backlog";
    // The first figures after the backlog come soon, and they are the stream's.
    EXPECT_NEAR(std::atof(shown.front().c_str() + 3), rate, rate * 0.04f) << shown.front();
    EXPECT_LE(shownAt.front() - burstEnd, c.firstWithinMs);
    EXPECT_NEAR(std::atof(shown.back().c_str() + 3), rate, rate * 0.01f) << shown.back();
    if (paceBefore == c.paceMs) EXPECT_EQ(shown.back(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, StatisticsAfterAStall,
    testing::Values(BurstCase{"AllAtOnce", 40, [](int n) { return Even(n, 0); }},
                    BurstCase{"TwoMsApart", 40, [](int n) { return Even(n, 2); }},
                    BurstCase{"EightMsApart", 40, [](int n) { return Even(n, 8); }},
                    BurstCase{"RoundsFifteenMsApart", 40, [](int n) { return Rounds(n, 6, 15, 10); }},
                    BurstCase{"RoundsFifteenMsApartAt30", 33, [](int n) { return Rounds(n, 4, 15, 5); }},
                    BurstCase{"RelayRelease", 40, RelayRelease},
                    BurstCase{"RelayReleaseAt30", 33, RelayRelease},
                    // Without time stamps the pace is the one shown before the stall.
                    BurstCase{"AllAtOnceWithoutStamps", 40, [](int n) { return Even(n, 0); }, 0, Stamps::None},
                    BurstCase{"RelayReleaseWithoutStamps", 40, RelayRelease, 0, Stamps::None},
                    // Faster after the stall than before it, or faster than 30 frames/s.
                    BurstCase{"From8To25", 40, RelayRelease, 120},
                    BurstCase{"From8To25AllAtOnce", 40, [](int n) { return Even(n, 0); }, 120},
                    BurstCase{"At50", 20, RelayRelease},
                    BurstCase{"At50AllAtOnce", 20, [](int n) { return Even(n, 0); }},
                    BurstCase{"From25To50", 20, [](int n) { return Rounds(n, 6, 15, 10); }, 40},
                    // Time stamps that tell nothing, or tell wrong: no later than the stall lasted.
                    BurstCase{"At50WithoutStamps", 20, [](int n) { return Even(n, 0); }, 0, Stamps::None, 7000},
                    BurstCase{"From8To25WithoutStamps", 40, RelayRelease, 120, Stamps::None, 7000},
                    BurstCase{"StampsTwiceTheClock", 40, RelayRelease, 0, Stamps::Double, 7000}),
    [](const testing::TestParamInfo<BurstCase>& i) { return std::string(i.param.name); });

TEST(Snapshot, NameAndPath)
{
    plat::SYSTEMTIME t;
    t.wYear = 2006, t.wMonth = 4, t.wDay = 25, t.wHour = 9, t.wMinute = 5, t.wSecond = 3;
    EXPECT_EQ(SnapshotFileName(t), "060425T090503.jpg");
    EXPECT_EQ(SnapshotPath("/tmp/Snap", t), "/tmp/Snap/060425T090503.jpg");
    EXPECT_EQ(SnapshotPath("/tmp/Snap/", t), "/tmp/Snap/060425T090503.jpg");
    EXPECT_EQ(SnapshotPath("\\tmp\\Snap\\", t), "/tmp/Snap/060425T090503.jpg");
}

TEST(Snapshot, FileAppearsAndDecodesWithItsPicture)
{
    ScratchDir dir;
    // 642 x 32 (row of 1926 bytes: not a multiple of 4): bottom 16 rows red, the rest blue.
    const int w = 642, h = 32;
    std::vector<uint8_t> pic(size_t(w * h * 3), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pic[(size_t(y) * w + size_t(x)) * 3];
            if (y < 16) p[2] = 255;  // memory rows from 0 = bottom rows: red
            else p[0] = 255;         // blue
        }
    plat::SYSTEMTIME t;
    t.wYear = 2026, t.wMonth = 12, t.wDay = 14, t.wHour = 18, t.wMinute = 7, t.wSecond = 9;
    std::string path;
    ASSERT_TRUE(SaveSnapshotAt(dir.Path(), pic.data(), w, h, t, &path));
    EXPECT_EQ(path, dir.Path() + "261214T180709.jpg");
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(jpeg.size(), 100u);
    tjhandle d = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &jw, &jh, &sub, &cs), 0);
    EXPECT_EQ(jw, w);
    EXPECT_EQ(jh, h);
    std::vector<uint8_t> rgb(size_t(jw * jh * 3));
    ASSERT_EQ(tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), jw, 0, jh, TJPF_RGB, 0), 0);
    tjDestroy(d);
    // Top rows of the file are blue, bottom rows red (rows are not shifted by padding).
    const uint8_t* top = &rgb[size_t(w / 2) * 3];
    const uint8_t* bottom = &rgb[(size_t(h - 1) * w + size_t(w - 1)) * 3];
    EXPECT_GT(top[2], 200);
    EXPECT_LT(top[0], 80);
    EXPECT_GT(bottom[0], 150);
    EXPECT_LT(bottom[2], 100);
}

TEST(Snapshot, BadFolderOrPictureFails)
{
    std::vector<uint8_t> pic(16 * 16 * 3, 0);
    plat::SYSTEMTIME t;
    EXPECT_FALSE(SaveSnapshotAt("", pic.data(), 16, 16, t));
    EXPECT_FALSE(SaveSnapshotAt("/nonexistent-folder-hv/x", pic.data(), 16, 16, t));
    EXPECT_FALSE(SaveSnapshotAt("/tmp", nullptr, 16, 16, t));
    EXPECT_FALSE(SaveSnapshotAt("/tmp", pic.data(), 0, 16, t));
    EXPECT_FALSE(SaveSnapshot("/tmp", pic.data(), 16, 16, 0));
}

}  // namespace
