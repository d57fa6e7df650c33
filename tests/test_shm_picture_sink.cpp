// Pictures put straight into an X window through shared memory: on a server
// of its own (Xvfb, skipped where there is none) the window then holds exactly
// the pixels given, only within the clip, picture after picture while the
// buffers take turns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/x_server.h"
#include "viewer/core/shm_picture_sink.h"

namespace {

using render::ShmPictureSink;

XServer& Server()
{
    static XServer server;
    return server;
}

// The window's pixels (0x00RRGGBB) of a rectangle, read back from the server.
std::vector<uint32_t> Read(QWidget& w, QRect r) { return ReadWindowPixels(uintptr_t(w.winId()), r); }

// A picture whose every pixel differs from its neighbours and from the
// pictures of other seeds.
uint32_t Pixel(int x, int y, int seed) { return 0xFF000000u | uint32_t((x * 7 + seed * 31) & 0xFF) << 16 |
                                               uint32_t((y * 5 + seed * 11) & 0xFF) << 8 | uint32_t((x ^ y ^ seed) & 0xFF); }

void Fill(uint8_t* bits, int w, int h, int seed)
{
    auto* p = reinterpret_cast<uint32_t*>(bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * size_t(w) + size_t(x)] = Pixel(x, y, seed);
}

class ShmPictureSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Server().Up()) GTEST_SKIP() << "no X server (Xvfb) here";
        m_window = std::make_unique<QWidget>();
        m_window->setAttribute(Qt::WA_OpaquePaintEvent);
        m_window->setAttribute(Qt::WA_NoSystemBackground);
        m_window->resize(400, 300);
        m_window->show();
        for (int i = 0; i < 200 && !(m_window->windowHandle() && m_window->windowHandle()->isExposed()); ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(m_window->windowHandle() && m_window->windowHandle()->isExposed());
        m_sink = ShmPictureSink::Create(uintptr_t(m_window->winId()));
        ASSERT_NE(m_sink, nullptr) << "the server shares memory and its window pixels are 32-bit";
    }
    void TearDown() override
    {
        m_sink.reset();
        m_window.reset();
    }
    // Puts a picture of `seed` at r (within clip when given).
    void Put(QRect r, int seed, const std::vector<QRect>& clip = {})
    {
        uint8_t* bits = m_sink->Begin(r.width(), r.height());
        ASSERT_NE(bits, nullptr);
        Fill(bits, r.width(), r.height(), seed);
        m_sink->End(r.x(), r.y(), clip);
    }
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ShmPictureSink> m_sink;
};

TEST_F(ShmPictureSinkTest, WindowHoldsExactlyThePixelsPutAtTheirPlace)
{
    struct Case {
        QRect r;
    };
    const Case cases[] = {{QRect(0, 0, 400, 300)}, {QRect(42, 16, 300, 240)}, {QRect(1, 3, 17, 5)},
                          {QRect(399, 299, 1, 1)}, {QRect(100, 50, 256, 200)}};
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(seed);
        Put(c.r, seed);
        const std::vector<uint32_t> got = Read(*m_window, c.r);
        ASSERT_EQ(got.size(), size_t(c.r.width()) * size_t(c.r.height()));
        size_t wrong = 0;
        for (int y = 0; y < c.r.height(); ++y)
            for (int x = 0; x < c.r.width(); ++x)
                if (got[size_t(y) * size_t(c.r.width()) + size_t(x)] != (Pixel(x, y, seed) & 0xFFFFFFu)) ++wrong;
        EXPECT_EQ(wrong, 0u);
        ++seed;
    }
    EXPECT_EQ(m_sink->Puts(), 5u);
}

TEST_F(ShmPictureSinkTest, ClipKeepsWhatLiesOutsideIt)
{
    const QRect all(0, 0, 400, 300);
    Put(all, 3);
    // A picture with a button-sized hole at its bottom edge, as the window's
    // own buttons make.
    const QRect picture(20, 10, 360, 280);
    const QRect hole(150, 270, 32, 32);
    const QRegion shown = QRegion(picture) - hole;
    Put(picture, 4, std::vector<QRect>(shown.begin(), shown.end()));
    const std::vector<uint32_t> got = Read(*m_window, all);
    ASSERT_EQ(got.size(), 400u * 300u);
    size_t wrong = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const uint32_t expect = shown.contains(QPoint(x, y)) ? Pixel(x - picture.x(), y - picture.y(), 4)
                                                                 : Pixel(x, y, 3);
            if (got[size_t(y) * 400 + size_t(x)] != (expect & 0xFFFFFFu)) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
    // The next picture without a clip covers the whole rectangle again.
    Put(picture, 5);
    const std::vector<uint32_t> again = Read(*m_window, hole & picture);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0], Pixel(hole.x() - picture.x(), hole.y() - picture.y(), 5) & 0xFFFFFFu);
}

TEST_F(ShmPictureSinkTest, ScaledByTheServerEveryPixelIsRepeatedOnlyWithinTheClip)
{
    ASSERT_TRUE(m_sink->ScalesOnServer()) << "Xvfb has the picture rendering extension";
    const QRect all(0, 0, 400, 300);
    struct Case {
        int scale;
        QRect picture;  // picture pixels, at picture pixel (x, y) of the window's scale
        bool withHole;
    };
    const Case cases[] = {{2, QRect(10, 20, 100, 60), false}, {2, QRect(7, 5, 150, 90), true},
                          {3, QRect(3, 4, 90, 70), true},     {4, QRect(1, 1, 50, 40), false}};
    int seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Put(all, seed);
        const QRect device(c.picture.topLeft() * c.scale, c.picture.size() * c.scale);
        QRegion shown(device);
        if (c.withHole) shown -= QRect(device.x() + 40, device.bottom() - 20, 33, 40);
        uint8_t* bits = m_sink->Begin(c.picture.width(), c.picture.height());
        ASSERT_NE(bits, nullptr);
        Fill(bits, c.picture.width(), c.picture.height(), seed + 1);
        m_sink->EndScaled(c.picture.x(), c.picture.y(), c.scale,
                          c.withHole ? std::vector<QRect>(shown.begin(), shown.end()) : std::vector<QRect>());
        const std::vector<uint32_t> got = Read(*m_window, all);
        ASSERT_EQ(got.size(), 400u * 300u);
        size_t wrong = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                const uint32_t expect = shown.contains(QPoint(x, y))
                                            ? Pixel((x - device.x()) / c.scale, (y - device.y()) / c.scale, seed + 1)
                                            : Pixel(x, y, seed);
                if (got[size_t(y) * 400 + size_t(x)] != (expect & 0xFFFFFFu)) ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
        seed += 2;
    }
    EXPECT_EQ(m_sink->ScaledPuts(), 4u);
    EXPECT_EQ(m_sink->Puts(), 8u);
}

TEST_F(ShmPictureSinkTest, BuffersTakeTurnsWithoutTearingOrGrowingTheWait)
{
    // Many pictures in a row, some larger than the buffers so far, and
    // pictures over 4 MB (fewer buffers in turn) between window-sized ones:
    // each one read back (its part within the window) is exactly itself.
    const QRect sizes[] = {QRect(10, 10, 100, 80), QRect(0, 0, 400, 300), QRect(5, 5, 200, 150),
                           QRect(0, 0, 1100, 1000)};
    for (int i = 0; i < 80; ++i) {
        SCOPED_TRACE(i);
        const QRect r = sizes[i % 4];
        Put(r, 10 + i);
        const QRect seen = r & m_window->rect();
        const int y = seen.bottom() - r.y(), right = seen.right() - r.x();
        const std::vector<uint32_t> got = Read(*m_window, QRect(seen.x(), seen.bottom(), seen.width(), 1));
        ASSERT_EQ(got.size(), size_t(seen.width()));
        EXPECT_EQ(got.front(), Pixel(0, y, 10 + i) & 0xFFFFFFu);
        EXPECT_EQ(got.back(), Pixel(right, y, 10 + i) & 0xFFFFFFu);
    }
    EXPECT_EQ(m_sink->Puts(), 80u);
}

TEST_F(ShmPictureSinkTest, PicturesFasterThanTheServerReadsThemWaitForTheirBuffer)
{
    // Back to back, no read in between: a buffer is written again only once
    // the server has read it, so the last picture arrives whole.
    const QRect r(0, 0, 400, 300);
    for (int i = 0; i < 200; ++i) Put(r, 100 + i);
    const std::vector<uint32_t> got = Read(*m_window, r);
    ASSERT_EQ(got.size(), 400u * 300u);
    size_t wrong = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            if (got[size_t(y) * 400 + size_t(x)] != (Pixel(x, y, 299) & 0xFFFFFFu)) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(ShmPictureSinkTest, WithoutWaitingABufferComesOnceTheServerHasReadIt)
{
    // Five pictures, one in each buffer, the fences asked for on the way;
    // a read back is a round trip, after which the server has read them all:
    // the next buffer is there without waiting, and the picture put from it
    // arrives whole.
    const QRect r(0, 0, 400, 300);
    for (int i = 0; i < 5; ++i) Put(r, 60 + i);
    ASSERT_FALSE(Read(*m_window, QRect(0, 0, 1, 1)).empty());
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        uint8_t* bits = m_sink->Begin(r.width(), r.height(), false);
        if (!bits) {
            // Not known to be read yet: a fence is on its way; after a round
            // trip the buffer is there.
            ASSERT_FALSE(Read(*m_window, QRect(0, 0, 1, 1)).empty());
            bits = m_sink->Begin(r.width(), r.height(), false);
        }
        ASSERT_NE(bits, nullptr);
        Fill(bits, r.width(), r.height(), 70 + i);
        m_sink->End(r.x(), r.y());
        const std::vector<uint32_t> got = Read(*m_window, QRect(399, 299, 1, 1));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], Pixel(399, 299, 70 + i) & 0xFFFFFFu);
    }
}

TEST_F(ShmPictureSinkTest, ABufferIsWrittenAgainOnlyOnceTheServerHasReadIt)
{
    // Pictures back to back, each into a cell of its own, while the server
    // reads nothing (stopped): once it goes on, every cell shows exactly its
    // own picture. A buffer written again before the server read it would
    // show a later picture in an earlier cell. Waiting, the puts wait for
    // the server (which goes on after a while); without waiting, a picture
    // whose buffer is not known to be read is not put, and its cell keeps
    // what it had.
    const QRect all(0, 0, 400, 300);
    constexpr int kW = 40, kH = 30, kColumns = 10, kCells = 100;
    auto cell = [](int i) { return QRect((i % kColumns) * kW, (i / kColumns) * kH, kW, kH); };
    struct Case {
        const char* name;
        bool mayWait;
    };
    const Case cases[] = {{"waiting", true}, {"without waiting", false}};
    int seed = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every buffer made and the window filled; a read back is a round
        // trip: the server has read all of it.
        const int background = seed++;
        for (int i = 0; i < 5; ++i) Put(all, background);
        ASSERT_FALSE(Read(*m_window, QRect(0, 0, 1, 1)).empty());

        std::vector<int> shownSeed(kCells, 0);  // 0: not put
        std::atomic<bool> done{false};
        {
            XServerPause pause(Server());
            ASSERT_TRUE(pause.Pause());
            std::thread puts([&] {
                for (int i = 0; i < kCells; ++i) {
                    uint8_t* bits = m_sink->Begin(kW, kH, c.mayWait);
                    if (!bits) continue;
                    Fill(bits, kW, kH, seed + i);
                    m_sink->End(cell(i).x(), cell(i).y());
                    shownSeed[size_t(i)] = seed + i;
                }
                done = true;
            });
            // Waiting, the puts are held until the server goes on.
            for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pause.Resume();
            puts.join();
        }
        const std::vector<uint32_t> got = Read(*m_window, all);
        ASSERT_EQ(got.size(), 400u * 300u);
        int put = 0, torn = 0;
        for (int i = 0; i < kCells; ++i) {
            const QRect r = cell(i);
            bool whole = true;
            for (int y = r.top(); y <= r.bottom() && whole; ++y)
                for (int x = r.left(); x <= r.right() && whole; ++x) {
                    const uint32_t expect = shownSeed[size_t(i)] ? Pixel(x - r.x(), y - r.y(), shownSeed[size_t(i)])
                                                                 : Pixel(x, y, background);
                    whole = got[size_t(y) * 400 + size_t(x)] == (expect & 0xFFFFFFu);
                }
            if (!whole) ++torn;
            if (shownSeed[size_t(i)]) ++put;
        }
        EXPECT_EQ(torn, 0) << "of " << put << " pictures put";
        if (c.mayWait) EXPECT_EQ(put, kCells);
        else EXPECT_GT(put, 0);
        seed += kCells;
    }
}

TEST(ShmPictureSinkRefusal, NoWindowNoSink)
{
    if (!Server().Up()) GTEST_SKIP() << "no X server (Xvfb) here";
    EXPECT_EQ(ShmPictureSink::Create(0), nullptr);
}

}  // namespace
