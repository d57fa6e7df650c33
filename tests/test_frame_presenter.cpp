// The main window's shown picture: composed aside and swapped in, in the
// window and in full screen, with the painter never seeing a torn frame.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "viewer/core/frame_presenter.h"
#include "viewer/core/frame_renderer.h"

namespace {

using render::FramePresenter;
using render::PaddedRowBytes;
using render::ScreenBufferBytes;

// A bottom-up picture whose memory row r is filled with `base + r`.
std::vector<uint8_t> Rows(int w, int h, int base)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
    for (int r = 0; r < h; ++r)
        for (size_t i = 0; i < size_t(w) * 3; ++i) p[size_t(r) * size_t(w) * 3 + i] = uint8_t(base + r);
    return p;
}

TEST(FramePresenter, WindowShowsTopRowFirstAndCutsTo720x576)
{
    FramePresenter presenter;
    EXPECT_TRUE(presenter.Copy().isNull());
    const std::vector<uint8_t> small = Rows(352, 240, 0);
    ASSERT_TRUE(presenter.PresentWindowed(small.data(), 352, 240, 720, 576));
    bool full = true;
    QImage shown = presenter.Copy(&full);
    EXPECT_FALSE(full);
    ASSERT_EQ(shown.size(), QSize(352, 240));
    EXPECT_EQ(shown.constScanLine(0)[0], 239);  // last memory row on top
    EXPECT_EQ(shown.constScanLine(239)[0], 0);

    const std::vector<uint8_t> big = Rows(720, 600, 0);
    ASSERT_TRUE(presenter.PresentWindowed(big.data(), 720, 600, 720, 576));
    shown = presenter.Copy();
    ASSERT_EQ(shown.size(), QSize(720, 576));
    EXPECT_EQ(shown.constScanLine(0)[0], uint8_t(599));
    EXPECT_EQ(shown.constScanLine(575)[0], uint8_t(599 - 575));
    EXPECT_FALSE(presenter.PresentWindowed(nullptr, 720, 600, 720, 576));
    EXPECT_EQ(presenter.Copy().size(), QSize(720, 576));

    presenter.Clear();
    EXPECT_TRUE(presenter.Copy(&full).isNull());
    EXPECT_FALSE(full);
}

TEST(FramePresenter, FullScreenSwapsBuffersOfTheSameSizeAndRefusesWhatDoesNotFit)
{
    FramePresenter presenter;
    const int W = 1366, H = 768;
    const size_t bytes = ScreenBufferBytes(W, H);
    auto work = std::make_unique<uint8_t[]>(bytes);
    const std::vector<uint8_t> pic = Rows(704, 480, 10);

    uint8_t* first = work.get();
    ASSERT_TRUE(presenter.PresentFullScreen(pic.data(), 704, 480, work, bytes, W, H));
    ASSERT_TRUE(work);
    EXPECT_NE(work.get(), first);  // the caller composes the next frame elsewhere
    bool full = false;
    QImage shown = presenter.Copy(&full);
    EXPECT_TRUE(full);
    ASSERT_EQ(shown.size(), QSize(W, H));
    EXPECT_EQ(shown.constScanLine(0)[0], uint8_t(10 + 479));
    EXPECT_EQ(shown.constScanLine(H - 1)[0], 10);

    uint8_t* second = work.get();
    ASSERT_TRUE(presenter.PresentFullScreen(pic.data(), 704, 480, work, bytes, W, H));
    EXPECT_EQ(work.get(), first);  // the two buffers take turns
    ASSERT_TRUE(presenter.PresentFullScreen(pic.data(), 704, 480, work, bytes, W, H));
    EXPECT_EQ(work.get(), second);

    // A work area larger than the buffer: refused, the shown frame stays.
    EXPECT_FALSE(presenter.PresentFullScreen(pic.data(), 704, 480, work, bytes, W, H + 1));
    EXPECT_EQ(work.get(), second);
    EXPECT_EQ(presenter.Copy().size(), QSize(W, H));

    // Back to the window, then a full screen of another size: the buffer handed
    // back is as large as the one given.
    ASSERT_TRUE(presenter.PresentWindowed(pic.data(), 704, 480, 720, 576));
    EXPECT_EQ(presenter.Copy(&full).size(), QSize(704, 480));
    EXPECT_FALSE(full);
    const int W2 = 1920, H2 = 1080;
    const size_t bytes2 = ScreenBufferBytes(W2, H2);
    work = std::make_unique<uint8_t[]>(bytes2);
    ASSERT_TRUE(presenter.PresentFullScreen(pic.data(), 704, 480, work, bytes2, W2, H2));
    ASSERT_TRUE(work);
    std::fill_n(work.get(), bytes2, uint8_t(0));  // all of it is ours to write
    EXPECT_EQ(presenter.Copy().size(), QSize(W2, H2));
}

// The full-screen picture is scaled in bands by several threads: it must be
// exactly the picture one pass would make, including the padding-free rows
// (and, for wide half-height pictures, one pass over the doubled picture).
TEST(FramePresenter, FullScreenMatchesOnePassScaling)
{
    FramePresenter presenter;
    for (auto [w, h, W, H, doubled] : {std::array{704, 480, 1366, 768, 0}, std::array{352, 240, 1920, 1080, 0},
                                       std::array{704, 480, 1917, 1079, 0}, std::array{720, 576, 7, 5, 0},
                                       std::array{704, 240, 1920, 1080, 1}, std::array{640, 228, 1280, 1024, 1}}) {
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + (doubled ? " doubled" : ""));
        std::vector<uint8_t> pic(size_t(w) * size_t(h) * 3);
        for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t((i * 151) ^ (i >> 8));
        std::vector<uint8_t> source = pic;
        if (doubled) {
            source.resize(pic.size() * 2);
            ASSERT_TRUE(render::DoubleLines(pic.data(), w, h, source.data(), source.size()));
        }
        const size_t stride = PaddedRowBytes(W), bytes = stride * size_t(H);
        std::vector<uint8_t> expect(bytes);
        ASSERT_TRUE(render::ScaleNearest(source.data(), w, doubled ? 2 * h : h, size_t(w) * 3, expect.data(), W, H,
                                         stride, bytes, true));
        const size_t workBytes = ScreenBufferBytes(W, H);
        auto work = std::make_unique<uint8_t[]>(workBytes);
        ASSERT_TRUE(presenter.PresentFullScreen(pic.data(), w, h, work, workBytes, W, H, doubled != 0));
        // Compared as 24-bit pixels.
        const QImage shown = presenter.Copy().convertToFormat(QImage::Format_BGR888);
        ASSERT_EQ(shown.size(), QSize(W, H));
        for (int y = 0; y < H; ++y)
            ASSERT_EQ(0, std::memcmp(shown.constScanLine(y), expect.data() + stride * size_t(y), size_t(W) * 3)) << y;
    }
}

// What is shown is already in the window's own pixel format, so painting it
// is a plain copy with no conversion, in the window and in full screen.
TEST(FramePresenter, ShownPictureIsInTheWindowsPixelFormat)
{
    FramePresenter presenter;
    const std::vector<uint8_t> pic = Rows(704, 240, 0);
    ASSERT_TRUE(presenter.PresentWindowed(pic.data(), 704, 240, 720, 576, true));
    bool full = true;
    EXPECT_EQ(presenter.ShownSize(&full), QSize(704, 480));
    EXPECT_FALSE(full);
    presenter.Paint([](const QImage& img, bool) { EXPECT_EQ(img.format(), QImage::Format_RGB32); });
    EXPECT_EQ(presenter.Copy().pixel(0, 0), qRgb(239, 239, 239));    // last memory row on top
    EXPECT_EQ(presenter.Copy().pixel(0, 479), qRgb(0, 0, 0));

    const int W = 1920, H = 1080;
    auto work = std::make_unique<uint8_t[]>(ScreenBufferBytes(W, H));
    ASSERT_TRUE(presenter.PresentFullScreen(pic.data(), 704, 240, work, ScreenBufferBytes(W, H), W, H, true));
    EXPECT_EQ(presenter.ShownSize(&full), QSize(W, H));
    EXPECT_TRUE(full);
    presenter.Paint([](const QImage& img, bool) { EXPECT_EQ(img.format(), QImage::Format_RGB32); });
}

// One thread presents frames (each a single value throughout) switching between
// window and full screen; the painter checks every frame it sees is whole.
TEST(FramePresenter, PainterNeverSeesATornFrame)
{
    FramePresenter presenter;
    const int w = 352, h = 240, W = 800, H = 600;
    const size_t bytes = ScreenBufferBytes(W, H);
    auto work = std::make_unique<uint8_t[]>(bytes);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        std::vector<uint8_t> pic(size_t(w) * h * 3);
        for (int frame = 1; frame <= 400; ++frame) {
            std::fill(pic.begin(), pic.end(), uint8_t(frame));
            if ((frame / 50) % 2) presenter.PresentFullScreen(pic.data(), w, h, work, bytes, W, H);
            else presenter.PresentWindowed(pic.data(), w, h, 720, 576);
        }
        done = true;
    });
    int seen = 0;
    while (!done) {
        presenter.Paint([&](const QImage& img, bool full) {
            if (img.isNull()) return;
            ASSERT_EQ(img.size(), full ? QSize(W, H) : QSize(w, h));
            const uint8_t v = img.constScanLine(0)[0];
            for (int y = 0; y < img.height(); y += 7) {
                const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = 0; x < img.width(); x += 5) ASSERT_EQ(row[x], qRgb(v, v, v)) << x << "," << y;
            }
            ++seen;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    renderer.join();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(presenter.Copy().constScanLine(0)[0], uint8_t(400 % 256));
}

}  // namespace
