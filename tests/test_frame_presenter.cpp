// The main window's shown picture: the decoder's picture shown where it lies
// in the window (copied only before its memory is written again or to carry
// the PTZ marker), scaled and swapped in full screen, with the painter never
// seeing a torn frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QPainter>
#include <QPixmap>

#include "viewer/core/frame_presenter.h"
#include "viewer/core/frame_renderer.h"
#include "support/qt_app.h"

namespace {

using render::FramePresenter;
using render::PaddedRowBytes;
using render::Rgb32RowBytes;
using render::ScreenBufferBytes;

// A shown picture (32-bit, top row first) whose row y is grey `base + y`.
std::vector<uint32_t> Rows(int w, int rows, int base)
{
    std::vector<uint32_t> p(size_t(w) * size_t(rows));
    for (int y = 0; y < rows; ++y) {
        const uint32_t v = uint8_t(base + y);
        std::fill_n(p.begin() + ptrdiff_t(y) * w, w, 0xFF000000u | v << 16 | v << 8 | v);
    }
    return p;
}
const uint8_t* Bytes(const std::vector<uint32_t>& p) { return reinterpret_cast<const uint8_t*>(p.data()); }

TEST(FramePresenter, WindowShowsTheDecodersPictureWhereItLiesCutTo720x576)
{
    FramePresenter presenter;
    EXPECT_TRUE(presenter.Copy().isNull());
    const std::vector<uint32_t> small = Rows(352, 240, 0);
    ASSERT_TRUE(presenter.PresentWindowed(Bytes(small), 352, 240, Rgb32RowBytes(352), false, 720, 576));
    bool full = true;
    QImage shown = presenter.Copy(&full);
    EXPECT_FALSE(full);
    ASSERT_EQ(shown.size(), QSize(352, 240));
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(0, 239), qRgb(239, 239, 239));
    // No copy: the painter reads the decoder's picture itself.
    presenter.Paint([&](const QImage& img, bool) { EXPECT_EQ(img.constBits(), Bytes(small)); });

    const std::vector<uint32_t> big = Rows(720, 600, 0);
    ASSERT_TRUE(presenter.PresentWindowed(Bytes(big), 720, 600, Rgb32RowBytes(720), false, 720, 576));
    shown = presenter.Copy();
    ASSERT_EQ(shown.size(), QSize(720, 576));
    EXPECT_EQ(shown.pixel(0, 575), qRgb(575 % 256, 575 % 256, 575 % 256));
    EXPECT_FALSE(presenter.PresentWindowed(nullptr, 720, 600, Rgb32RowBytes(720), false, 720, 576));
    EXPECT_FALSE(presenter.PresentWindowed(Bytes(big), 720, 600, Rgb32RowBytes(720) - 4, false, 720, 576));
    EXPECT_EQ(presenter.Copy().size(), QSize(720, 576));

    presenter.Clear();
    EXPECT_TRUE(presenter.Copy(&full).isNull());
    EXPECT_FALSE(full);
}

// Back from full screen the window shows the picture full screen showed, as
// the window shows it (one to one, cut to 720 x 576), still the decoder's own
// until it is let go of; a picture scaled into a screen buffer is dropped, and
// a window picture stays.
TEST(FramePresenter, BackFromFullScreenTheWindowShowsTheSamePicture)
{
    EnsureApp();
    struct Case {
        int w, h;
        bool doubled;
    };
    const Case cases[] = {{704, 240, true}, {352, 240, false}, {720, 600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " doubled " << c.doubled);
        const std::vector<uint32_t> pic = Rows(c.w, c.h, 7);
        FramePresenter back, window;
        ASSERT_TRUE(back.PresentFullScreenView(Bytes(pic), c.w, c.h, Rgb32RowBytes(c.w), c.doubled, 1280, 1024));
        back.ShowInWindow(720, 576);
        ASSERT_TRUE(window.PresentWindowed(Bytes(pic), c.w, c.h, Rgb32RowBytes(c.w), c.doubled, 720, 576));
        bool full = true;
        EXPECT_EQ(back.ShownSize(&full), window.ShownSize());
        EXPECT_FALSE(full);
        EXPECT_EQ(back.Copy(), window.Copy());
        QImage drawn(800, 700, QImage::Format_RGB32), expect(800, 700, QImage::Format_RGB32);
        drawn.fill(Qt::blue);
        expect.fill(Qt::blue);
        {
            QPainter p(&drawn);
            EXPECT_FALSE(back.Draw(p, QPoint(5, 9), QRegion(drawn.rect()), false).isEmpty());
        }
        {
            QPainter p(&expect);
            window.Draw(p, QPoint(5, 9), QRegion(expect.rect()), false);
        }
        EXPECT_EQ(drawn, expect);
        back.Paint([&](const QImage& img, bool) { EXPECT_EQ(img.constBits(), Bytes(pic)); });
        back.LetGoOf(Bytes(pic), pic.size() * 4);
        back.Paint([&](const QImage& img, bool) { EXPECT_NE(img.constBits(), Bytes(pic)); });
        EXPECT_EQ(back.Copy(), window.Copy());
        // A window picture stays as it is.
        window.ShowInWindow(720, 576);
        window.Paint([&](const QImage& img, bool) { EXPECT_EQ(img.constBits(), Bytes(pic)); });
    }
    // A picture scaled into a screen buffer: nothing to show in the window.
    const std::vector<uint32_t> pic = Rows(352, 240, 0);
    const size_t bytes = ScreenBufferBytes(1280, 1024);
    std::unique_ptr<uint8_t[]> work(new uint8_t[bytes]);
    FramePresenter buffered;
    ASSERT_TRUE(buffered.PresentFullScreen(Bytes(pic), 352, 240, Rgb32RowBytes(352), false, work, bytes, 1280, 1024));
    buffered.ShowInWindow(720, 576);
    bool full = true;
    EXPECT_TRUE(buffered.Copy(&full).isNull());
    EXPECT_FALSE(full);
}

// Before the decoder writes a slot again (or it is freed) the window lets go
// of it: a picture shown from there is copied, any other is left alone.
TEST(FramePresenter, LetGoOfCopiesOnlyThePictureShownFromThatMemory)
{
    FramePresenter presenter;
    std::vector<uint32_t> slotMemory(size_t(704) * 480 * 2);
    const size_t slotBytes = size_t(704) * 480 * 4;
    uint8_t* first = reinterpret_cast<uint8_t*>(slotMemory.data());
    uint8_t* second = first + slotBytes;
    const std::vector<uint32_t> pic = Rows(704, 480, 7);
    std::memcpy(first, pic.data(), slotBytes);
    ASSERT_TRUE(presenter.PresentWindowed(first, 704, 480, Rgb32RowBytes(704), false, 720, 576));
    const uint8_t* painted = nullptr;

    presenter.LetGoOf(second, slotBytes);  // another slot: still shown in place
    presenter.Paint([&](const QImage& img, bool) { painted = img.constBits(); });
    EXPECT_EQ(painted, first);

    presenter.LetGoOf(first + 100, 1);  // any byte of it: copied
    std::fill_n(first, slotBytes, uint8_t(0));
    presenter.Paint([&](const QImage& img, bool) { painted = img.constBits(); });
    EXPECT_NE(painted, first);
    const QImage shown = presenter.Copy();
    EXPECT_EQ(shown.pixel(5, 0), qRgb(7, 7, 7));
    EXPECT_EQ(shown.pixel(5, 479), qRgb(486 % 256, 486 % 256, 486 % 256));
}

// The PTZ marker goes on a copy; the decoder's picture stays as decoded.
TEST(FramePresenter, MarkerIsDrawnOnACopy)
{
    FramePresenter presenter;
    const std::vector<uint32_t> pic = Rows(704, 480, 0);
    const std::vector<uint32_t> original = pic;
    const render::Marker marker{352, 240, 0xFF0000};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(presenter.PresentWindowed(Bytes(pic), 704, 480, Rgb32RowBytes(704), false, 720, 576, &marker));
    EXPECT_EQ(pic, original);
    const QImage shown = presenter.Copy();
    EXPECT_EQ(shown.pixel(352, 240), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(10, 10), qRgb(10, 10, 10));
}

// A wide half-height picture is shown line-doubled: drawn into a 32-bit image
// (what a window's backing store is) it is doubled on the way, written only
// where the paint region is; drawn anywhere else (a pixmap) it is doubled
// aside. Both give the old path's doubled picture, cut to 720 x 576.
TEST(FramePresenter, DoubledPictureIsDrawnAsTheOldPathDoubledIt)
{
    EnsureApp();  // pixmaps need the application
    struct DoubleCase {
        int w, h, shownH;
        QPoint at;
    };
    for (const DoubleCase& c : {DoubleCase{704, 240, 480, {8, 27}}, DoubleCase{720, 300, 576, {0, 0}},
                                DoubleCase{640, 228, 456, {3, 5}}, DoubleCase{17, 3, 6, {1, 1}}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> pic(size_t(c.w) * size_t(c.h) * 3);
        for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t((i * 97) ^ (i >> 7));
        std::vector<uint8_t> decoded(Rgb32RowBytes(c.w) * size_t(c.h));
        ASSERT_TRUE(render::ComposeRgb32(pic.data(), c.w, c.h, false, decoded.data(), c.w, c.h, Rgb32RowBytes(c.w),
                                         decoded.size()));
        QImage expect(c.w, 2 * c.h, QImage::Format_RGB32);
        ASSERT_TRUE(render::ComposeRgb32(pic.data(), c.w, c.h, true, expect.bits(), c.w, 2 * c.h,
                                         size_t(expect.bytesPerLine()), size_t(expect.sizeInBytes())));
        expect = expect.copy(0, 0, c.w, c.shownH);

        FramePresenter presenter;
        ASSERT_TRUE(presenter.PresentWindowed(decoded.data(), c.w, c.h, Rgb32RowBytes(c.w), true, 720, 576));
        EXPECT_EQ(presenter.ShownSize(), QSize(c.w, c.shownH));
        EXPECT_EQ(presenter.Copy(), expect);

        const QSize canvas(c.w + c.at.x() + 5, c.shownH + c.at.y() + 4);
        // Into a 32-bit image, under a translation, in two parts of a region.
        QImage target(canvas, QImage::Format_RGB32);
        target.fill(Qt::green);
        const QRect left(c.at, QSize(c.w / 2, c.shownH)), right(c.at + QPoint(c.w / 2, 0), QSize(c.w - c.w / 2, c.shownH));
        {
            QPainter p(&target);
            p.translate(2, 1);
            EXPECT_EQ(presenter.Draw(p, c.at - QPoint(2, 1), QRegion(left.translated(-2, -1)), false),
                      QRect(c.at - QPoint(2, 1), QSize(c.w, c.shownH)));
            EXPECT_TRUE(presenter.Draw(p, c.at - QPoint(2, 1), QRegion(left.translated(-2, -1)), true).isNull());
        }
        EXPECT_EQ(target.copy(left), expect.copy(QRect(QPoint(0, 0), left.size())));
        EXPECT_EQ(target.pixel(right.center()), QColor(Qt::green).rgb());  // outside the region: untouched
        {
            QPainter p(&target);
            presenter.Draw(p, c.at, QRegion(right), false);
        }
        EXPECT_EQ(target.copy(QRect(c.at, expect.size())), expect);
        if (c.at.x() > 0 && c.at.y() > 0) {
            EXPECT_EQ(target.pixel(c.at - QPoint(1, 1)), QColor(Qt::green).rgb());
        }

        // Into a pixmap: the same picture.
        QPixmap pixmap(canvas);
        pixmap.fill(Qt::green);
        {
            QPainter p(&pixmap);
            presenter.Draw(p, c.at, QRegion(QRect(QPoint(0, 0), canvas)), false);
        }
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(c.at, expect.size())), expect);
    }
}

TEST(FramePresenter, FullScreenSwapsBuffersOfTheSameSizeAndRefusesWhatDoesNotFit)
{
    FramePresenter presenter;
    const int W = 1366, H = 768;
    const size_t bytes = ScreenBufferBytes(W, H);
    auto work = std::make_unique<uint8_t[]>(bytes);
    const std::vector<uint32_t> pic = Rows(704, 480, 10);
    const size_t stride = Rgb32RowBytes(704);

    uint8_t* first = work.get();
    ASSERT_TRUE(presenter.PresentFullScreen(Bytes(pic), 704, 480, stride, false, work, bytes, W, H));
    ASSERT_TRUE(work);
    EXPECT_NE(work.get(), first);  // the caller composes the next frame elsewhere
    bool full = false;
    QImage shown = presenter.Copy(&full);
    EXPECT_TRUE(full);
    ASSERT_EQ(shown.size(), QSize(W, H));
    EXPECT_EQ(shown.pixel(0, 0), qRgb(10, 10, 10));
    EXPECT_EQ(shown.pixel(0, H - 1), qRgb(uint8_t(10 + 479), uint8_t(10 + 479), uint8_t(10 + 479)));

    uint8_t* second = work.get();
    ASSERT_TRUE(presenter.PresentFullScreen(Bytes(pic), 704, 480, stride, false, work, bytes, W, H));
    EXPECT_EQ(work.get(), first);  // the two buffers take turns
    ASSERT_TRUE(presenter.PresentFullScreen(Bytes(pic), 704, 480, stride, false, work, bytes, W, H));
    EXPECT_EQ(work.get(), second);

    // A work area larger than the buffer: refused, the shown frame stays.
    EXPECT_FALSE(presenter.PresentFullScreen(Bytes(pic), 704, 480, stride, false, work, bytes, W, H + 1));
    EXPECT_EQ(work.get(), second);
    EXPECT_EQ(presenter.Copy().size(), QSize(W, H));

    // Back to the window, then a full screen of another size: the buffer handed
    // back is as large as the one given.
    ASSERT_TRUE(presenter.PresentWindowed(Bytes(pic), 704, 480, stride, false, 720, 576));
    EXPECT_EQ(presenter.Copy(&full).size(), QSize(704, 480));
    EXPECT_FALSE(full);
    const int W2 = 1920, H2 = 1080;
    const size_t bytes2 = ScreenBufferBytes(W2, H2);
    work = std::make_unique<uint8_t[]>(bytes2);
    ASSERT_TRUE(presenter.PresentFullScreen(Bytes(pic), 704, 480, stride, false, work, bytes2, W2, H2));
    ASSERT_TRUE(work);
    std::fill_n(work.get(), bytes2, uint8_t(0));  // all of it is ours to write
    EXPECT_EQ(presenter.Copy().size(), QSize(W2, H2));
}

// The full-screen picture is scaled in bands by several threads: it must be
// exactly the picture the old step-by-step path made (doubling, then one pass
// of scaling with the row flip in 24 bits).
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
        const int rows = doubled ? 2 * h : h;
        if (doubled) {
            source.resize(pic.size() * 2);
            ASSERT_TRUE(render::DoubleLines(pic.data(), w, h, source.data(), source.size()));
        }
        const size_t stride = PaddedRowBytes(W), bytes = stride * size_t(H);
        std::vector<uint8_t> expect(bytes);
        ASSERT_TRUE(render::ScaleNearest(source.data(), w, rows, size_t(w) * 3, expect.data(), W, H, stride, bytes,
                                         true));
        // The picture as the decoder hands it on: 32-bit, doubled on the way.
        std::vector<uint8_t> shown32(Rgb32RowBytes(w) * size_t(h));
        ASSERT_TRUE(render::ComposeRgb32(pic.data(), w, h, false, shown32.data(), w, h, Rgb32RowBytes(w),
                                         shown32.size()));
        const size_t workBytes = ScreenBufferBytes(W, H);
        auto work = std::make_unique<uint8_t[]>(workBytes);
        ASSERT_TRUE(presenter.PresentFullScreen(shown32.data(), w, h, Rgb32RowBytes(w), doubled != 0, work, workBytes,
                                                W, H));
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
    const std::vector<uint32_t> pic = Rows(704, 480, 0);
    ASSERT_TRUE(presenter.PresentWindowed(Bytes(pic), 704, 480, Rgb32RowBytes(704), false, 720, 576));
    bool full = true;
    EXPECT_EQ(presenter.ShownSize(&full), QSize(704, 480));
    EXPECT_FALSE(full);
    presenter.Paint([](const QImage& img, bool) { EXPECT_EQ(img.format(), QImage::Format_RGB32); });

    const int W = 1920, H = 1080;
    auto work = std::make_unique<uint8_t[]>(ScreenBufferBytes(W, H));
    ASSERT_TRUE(presenter.PresentFullScreen(Bytes(pic), 704, 480, Rgb32RowBytes(704), false, work, ScreenBufferBytes(W, H),
                                            W, H));
    EXPECT_EQ(presenter.ShownSize(&full), QSize(W, H));
    EXPECT_TRUE(full);
    presenter.Paint([](const QImage& img, bool) { EXPECT_EQ(img.format(), QImage::Format_RGB32); });
}

// One thread decodes frames (each a single value throughout) into two slotMemory in
// turn, letting go of a slot before writing it as the decoder does, and
// presents them switching between window and full screen; the painter checks
// every frame it sees is whole.
TEST(FramePresenter, PainterNeverSeesATornFrame)
{
    FramePresenter presenter;
    const int w = 352, h = 240, W = 800, H = 600;
    const size_t bytes = ScreenBufferBytes(W, H);
    auto work = std::make_unique<uint8_t[]>(bytes);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        std::vector<uint32_t> slotMemory(size_t(w) * h * 2);
        const size_t slotPixels = size_t(w) * h;
        for (int frame = 1; frame <= 400; ++frame) {
            uint32_t* slot = slotMemory.data() + slotPixels * size_t(frame % 2);
            presenter.LetGoOf(reinterpret_cast<const uint8_t*>(slot), slotPixels * 4);
            const uint32_t v = uint8_t(frame);
            std::fill_n(slot, slotPixels, 0xFF000000u | v << 16 | v << 8 | v);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(slot);
            if ((frame / 50) % 2) presenter.PresentFullScreen(p, w, h, Rgb32RowBytes(w), false, work, bytes, W, H);
            else presenter.PresentWindowed(p, w, h, Rgb32RowBytes(w), false, 720, 576);
        }
        // The slotMemory go away: nothing is shown from them any more.
        presenter.LetGoOf(reinterpret_cast<const uint8_t*>(slotMemory.data()), slotMemory.size() * 4);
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

// The picture written out for the window system (a buffer the X server reads)
// is exactly what Copy shows, doubled, marked, cut or full screen; a size or
// mode that is not the shown one writes nothing.
TEST(FramePresenter, WriteShownGivesExactlyTheShownPicture)
{
    struct Case {
        int w, h;
        bool doubled, marked, fullScreen;
    };
    const Case cases[] = {{704, 240, true, false, false}, {704, 240, true, true, false}, {352, 240, false, false, false},
                          {720, 300, true, false, false}, {704, 480, false, true, false}, {704, 240, true, false, true},
                          {352, 240, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " doubled " << c.doubled << " marked " << c.marked
                                        << " full " << c.fullScreen);
        FramePresenter presenter;
        std::vector<uint32_t> pic(size_t(c.w) * size_t(c.h));
        for (size_t i = 0; i < pic.size(); ++i) pic[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        const render::Marker marker{100, 60, 0xFF0000};
        constexpr int W = 1280, H = 1024;
        std::unique_ptr<uint8_t[]> work;
        const size_t workBytes = ScreenBufferBytes(W, H);
        if (c.fullScreen) {
            work.reset(new uint8_t[workBytes]);
            ASSERT_TRUE(presenter.PresentFullScreen(Bytes(pic), c.w, c.h, Rgb32RowBytes(c.w), c.doubled, work,
                                                    workBytes, W, H));
        } else {
            ASSERT_TRUE(presenter.PresentWindowed(Bytes(pic), c.w, c.h, Rgb32RowBytes(c.w), c.doubled, 720, 576,
                                                  c.marked ? &marker : nullptr));
        }
        bool full = false;
        const QImage expect = presenter.Copy(&full);
        ASSERT_FALSE(expect.isNull());
        EXPECT_EQ(full, c.fullScreen);
        const QSize size = expect.size();
        // A row step wider than the picture's: the bytes past each row stay untouched.
        const size_t stride = Rgb32RowBytes(size.width()) + 64;
        std::vector<uint8_t> out(stride * size_t(size.height()), 0xAB);
        ASSERT_TRUE(presenter.WriteShown(c.fullScreen, size, out.data(), stride));
        size_t wrong = 0, spilled = 0;
        for (int y = 0; y < size.height(); ++y) {
            const uint8_t* row = out.data() + stride * size_t(y);
            if (std::memcmp(row, expect.constScanLine(y), Rgb32RowBytes(size.width())) != 0) ++wrong;
            for (size_t i = Rgb32RowBytes(size.width()); i < stride; ++i) spilled += row[i] != 0xAB;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(spilled, 0u);
        // Another size, the other mode, no buffer, a short row step: nothing written.
        std::vector<uint8_t> untouched(out.size(), 0xCD);
        EXPECT_FALSE(presenter.WriteShown(c.fullScreen, size + QSize(0, 1), untouched.data(), stride));
        EXPECT_FALSE(presenter.WriteShown(!c.fullScreen, size, untouched.data(), stride));
        EXPECT_FALSE(presenter.WriteShown(c.fullScreen, size, nullptr, stride));
        EXPECT_FALSE(presenter.WriteShown(c.fullScreen, size, untouched.data(), Rgb32RowBytes(size.width()) - 4));
        EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0xCD; }));
    }
}

// Full screen scaled where it is drawn shows exactly the pixels of the
// full screen scaled into a buffer first: in a copy, painted into a 32-bit
// image (a backing store, written directly) or into a pixmap, and written out
// for the X server; the decoder's picture is held, not copied, until let go of.
TEST(FramePresenter, FullScreenScaledWhereDrawnMatchesTheScaledBuffer)
{
    EnsureApp();  // pixmaps need the application
    struct Case {
        int w, h;
        bool doubled;
        int W, H;
    };
    const Case cases[] = {{704, 240, true, 1280, 1024}, {352, 240, false, 1280, 1024}, {704, 480, false, 1920, 1080},
                          {720, 288, true, 1024, 768}, {704, 240, true, 700, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " doubled " << c.doubled << " to " << c.W << "x" << c.H);
        std::vector<uint32_t> pic(size_t(c.w) * size_t(c.h));
        for (size_t i = 0; i < pic.size(); ++i) pic[i] = 0xFF000000u | uint32_t(i * 2246822519u >> 8);
        FramePresenter buffered, view;
        const size_t bytes = ScreenBufferBytes(c.W, c.H);
        std::unique_ptr<uint8_t[]> work(new uint8_t[bytes]);
        ASSERT_TRUE(buffered.PresentFullScreen(Bytes(pic), c.w, c.h, Rgb32RowBytes(c.w), c.doubled, work, bytes, c.W,
                                               c.H));
        ASSERT_TRUE(view.PresentFullScreenView(Bytes(pic), c.w, c.h, Rgb32RowBytes(c.w), c.doubled, c.W, c.H));
        const QImage expect = buffered.Copy();
        bool full = false;
        EXPECT_EQ(view.ShownSize(&full), QSize(c.W, c.H));
        EXPECT_TRUE(full);
        EXPECT_EQ(view.Copy(), expect);
        // The picture itself is held.
        view.Paint([&](const QImage& img, bool isFull) {
            EXPECT_TRUE(isFull);
            EXPECT_EQ(img.constBits(), Bytes(pic));
        });
        // Into a backing-store-like image, at an offset inside it.
        QImage store(c.W + 16, c.H + 8, QImage::Format_RGB32);
        store.fill(0xFF123456u);
        {
            QPainter p(&store);
            p.translate(8, 4);
            EXPECT_EQ(view.Draw(p, QPoint(0, 0), QRegion(0, 0, c.W, c.H), true), QRect(0, 0, c.W, c.H));
            EXPECT_TRUE(view.Draw(p, QPoint(0, 0), QRegion(0, 0, c.W, c.H), false).isEmpty());  // not the window's
        }
        EXPECT_EQ(store.copy(8, 4, c.W, c.H), expect);
        EXPECT_EQ(store.pixel(7, 3), 0xFF123456u);
        EXPECT_EQ(store.pixel(c.W + 8, c.H + 4), 0xFF123456u);
        // A paint of part of it (clipped, as a window's paint is): scaled
        // aside, nothing written outside the part.
        {
            QImage partStore(c.W, c.H, QImage::Format_RGB32);
            partStore.fill(0xFF654321u);
            const QRegion part(0, 0, c.W / 2, c.H / 3);
            QPainter p(&partStore);
            p.setClipRegion(part);
            EXPECT_EQ(view.Draw(p, QPoint(0, 0), part, true), QRect(0, 0, c.W, c.H));
            p.end();
            EXPECT_EQ(partStore.copy(part.boundingRect()), expect.copy(part.boundingRect()));
            EXPECT_EQ(partStore.pixel(c.W - 1, c.H - 1), 0xFF654321u);
        }
        // Into a pixmap (scaled aside, then drawn).
        QPixmap pixmap(c.W, c.H);
        {
            QPainter p(&pixmap);
            view.Draw(p, QPoint(0, 0), QRegion(0, 0, c.W, c.H), true);
        }
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_RGB32), expect);
        // Written out.
        std::vector<uint8_t> out(ScreenBufferBytes(c.W, c.H));
        ASSERT_TRUE(view.WriteShown(true, QSize(c.W, c.H), out.data(), Rgb32RowBytes(c.W)));
        EXPECT_EQ(std::memcmp(out.data(), expect.constBits(), out.size()), 0);
        // Let go of: copied, still the same picture.
        view.LetGoOf(Bytes(pic), pic.size() * 4);
        std::fill(pic.begin(), pic.end(), 0xFF000000u);
        EXPECT_EQ(view.Copy(), expect);
    }
    FramePresenter refused;
    std::vector<uint32_t> pic(704 * 240);
    EXPECT_FALSE(refused.PresentFullScreenView(nullptr, 704, 240, Rgb32RowBytes(704), true, 1280, 1024));
    EXPECT_FALSE(refused.PresentFullScreenView(Bytes(pic), 704, 240, Rgb32RowBytes(704) - 4, true, 1280, 1024));
    EXPECT_FALSE(refused.PresentFullScreenView(Bytes(pic), 704, 240, Rgb32RowBytes(704), true, 0, 1024));
    EXPECT_TRUE(refused.Copy().isNull());
}

// On a finer device (a window at a device pixel ratio other than 1, integer
// or not) the window picture is written straight into the backing store
// exactly where, and as, the painter draws the picture itself; its pixels
// written out for the X server, whole or in part, are those same pixels. A
// full-screen picture is scaled straight to the device's pixels, the same
// painted whole, in part or written out.
TEST(FramePresenter, OnAFinerDeviceThePictureLiesWhereThePainterDrawsIt)
{
    struct Case {
        int w, h;
        bool doubled;
        QPoint at;
    };
    const Case cases[] = {{352, 240, false, QPoint(0, 0)}, {353, 121, true, QPoint(21, 13)},
                          {704, 240, true, QPoint(7, 3)},  {31, 17, false, QPoint(1, 1)}};
    for (const qreal scale : {2.0, 1.5, 1.25, 1.75, 3.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << c.w << "x" << c.h << " doubled "
                                            << c.doubled << " at " << c.at.x() << "," << c.at.y());
            std::vector<uint32_t> pic(size_t(c.w) * size_t(c.h));
            for (size_t i = 0; i < pic.size(); ++i) pic[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
            FramePresenter presenter;
            ASSERT_TRUE(presenter.PresentWindowed(Bytes(pic), c.w, c.h, Rgb32RowBytes(c.w), c.doubled, 720, 576));
            const QImage logical = presenter.Copy();
            const QSize size = logical.size();
            const QSize device = (QSizeF(c.at.x() + size.width() + 5, c.at.y() + size.height() + 5) * scale).toSize();
            auto store = [&] {
                QImage image(device, QImage::Format_RGB32);
                image.fill(0xFF123456u);
                image.setDevicePixelRatio(scale);
                return image;
            };
            // The painter's own drawing of the picture.
            QImage expect = store();
            {
                QPainter p(&expect);
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.drawImage(c.at, logical);
            }
            QImage direct = store();
            {
                QPainter p(&direct);
                EXPECT_EQ(presenter.Draw(p, c.at, QRegion(0, 0, device.width(), device.height()), false),
                          QRect(c.at, size));
            }
            EXPECT_EQ(direct, expect);
            const QRect pixels = render::DeviceTarget(QRect(c.at, size), scale).toRect();
            for (const QRect part : {pixels, QRect(pixels.x() + 3, pixels.y() + 2, pixels.width() / 2, 5)}) {
                std::vector<uint32_t> out(size_t(part.width()) * size_t(part.height()), 0xABABABABu);
                ASSERT_TRUE(presenter.WriteShown(false, size, c.at, scale, part, reinterpret_cast<uint8_t*>(out.data()),
                                                 Rgb32RowBytes(part.width())));
                QImage written(reinterpret_cast<const uint8_t*>(out.data()), part.width(), part.height(),
                               qsizetype(Rgb32RowBytes(part.width())), QImage::Format_RGB32);
                QImage wanted = expect.copy(part);
                wanted.setDevicePixelRatio(1);
                EXPECT_EQ(written, wanted);
            }
            // Outside the picture's pixels, the other mode, another size: nothing written.
            std::vector<uint32_t> none(size_t(pixels.width() + 1) * size_t(pixels.height()), 0xCDCDCDCDu);
            uint8_t* noneBits = reinterpret_cast<uint8_t*>(none.data());
            EXPECT_FALSE(presenter.WriteShown(false, size, c.at, scale, pixels.adjusted(0, 0, 1, 0), noneBits,
                                              Rgb32RowBytes(pixels.width() + 1)));
            EXPECT_FALSE(presenter.WriteShown(true, size, c.at, scale, pixels, noneBits, Rgb32RowBytes(pixels.width())));
            EXPECT_FALSE(presenter.WriteShown(false, size + QSize(1, 0), c.at, scale, pixels, noneBits,
                                              Rgb32RowBytes(pixels.width())));
            EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](uint32_t v) { return v == 0xCDCDCDCDu; }));
        }
        // Full screen: the picture scaled to the screen's size, drawn as the
        // painter draws that at this scale (whole, in part, written out).
        SCOPED_TRACE(testing::Message() << "full screen, scale " << scale);
        constexpr int w = 704, h = 240, W = 640, H = 480;
        std::vector<uint32_t> pic(size_t(w) * size_t(h));
        for (size_t i = 0; i < pic.size(); ++i) pic[i] = 0xFF000000u | uint32_t(i * 2246822519u >> 8);
        FramePresenter view;
        ASSERT_TRUE(view.PresentFullScreenView(Bytes(pic), w, h, Rgb32RowBytes(w), true, W, H));
        const QRect pixels = render::DeviceTarget(QRect(0, 0, W, H), scale).toRect();
        QImage expect(pixels.size(), QImage::Format_RGB32);
        expect.setDevicePixelRatio(scale);
        {
            QPainter p(&expect);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QPoint(0, 0), view.Copy());
        }
        expect.setDevicePixelRatio(1);
        std::vector<uint32_t> out(size_t(pixels.width()) * size_t(pixels.height()));
        ASSERT_TRUE(view.WriteShown(true, QSize(W, H), QPoint(0, 0), scale, pixels,
                                    reinterpret_cast<uint8_t*>(out.data()), Rgb32RowBytes(pixels.width())));
        EXPECT_EQ(QImage(reinterpret_cast<const uint8_t*>(out.data()), pixels.width(), pixels.height(),
                         QImage::Format_RGB32),
                  expect);
        for (const QRegion& region : {QRegion(0, 0, W, H), QRegion(0, 0, W / 2, H / 3) + QRect(W / 2, H / 2, 40, 30)}) {
            QImage store(pixels.size(), QImage::Format_RGB32);
            store.fill(0xFF123456u);
            store.setDevicePixelRatio(scale);
            {
                QPainter p(&store);
                EXPECT_EQ(view.Draw(p, QPoint(0, 0), region, true), QRect(0, 0, W, H));
            }
            store.setDevicePixelRatio(1);
            EXPECT_EQ(store, expect);
        }
    }
}
