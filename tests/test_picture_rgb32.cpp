// The shown picture in one pass: the decoder's bottom-up BGR picture becomes
// the window's 32-bit picture (row order, line doubling, full-screen scaling
// and the PTZ marker together), pixel for pixel what the step-by-step path
// made: doubling into a BGR buffer, flipping or scaling it, and letting Qt
// convert that 24-bit picture to the window's format.
#include <QImage>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/app_globals.h"
#include "viewer/core/frame_renderer.h"

namespace {

using namespace render;

std::vector<uint8_t> Noise(int w, int h, unsigned seed)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : p) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 7);
    }
    return p;
}

// The step-by-step path: the bottom-up picture (doubled first when asked) as
// the 24-bit top-row-first image the window used to get, cut to outW x outH,
// converted by Qt to the window's format.
QImage OldWindowPicture(const std::vector<uint8_t>& pic, int w, int h, bool doubled, int outW, int outH,
                        const Marker* marker = nullptr)
{
    std::vector<uint8_t> bottomUp = pic;
    int shownH = h;
    if (doubled) {
        bottomUp.assign(pic.size() * 2, 0);
        EXPECT_TRUE(DoubleLines(pic.data(), w, h, bottomUp.data(), bottomUp.size()));
        shownH = 2 * h;
    }
    if (marker) DrawReticle(bottomUp.data(), w, shownH, marker->colour, 2, marker->x, marker->y, 0, 0);
    QImage old(outW, outH, QImage::Format_BGR888);
    for (int y = 0; y < outH; ++y)
        std::memcpy(old.scanLine(y), bottomUp.data() + size_t(w) * 3 * size_t(shownH - 1 - y), size_t(outW) * 3);
    return old.convertToFormat(QImage::Format_RGB32);
}

// The old full-screen path: doubling, then scaling with the row flip into a
// padded 24-bit buffer, converted by Qt.
QImage OldFullScreenPicture(const std::vector<uint8_t>& pic, int w, int h, bool doubled, int W, int H)
{
    std::vector<uint8_t> src = pic;
    int sh = h;
    if (doubled) {
        src.assign(pic.size() * 2, 0);
        EXPECT_TRUE(DoubleLines(pic.data(), w, h, src.data(), src.size()));
        sh = 2 * h;
    }
    const size_t stride = PaddedRowBytes(W);
    std::vector<uint8_t> out(stride * size_t(H));
    EXPECT_TRUE(ScaleNearest(src.data(), w, sh, size_t(w) * 3, out.data(), W, H, stride, out.size(), true));
    return QImage(out.data(), W, H, qsizetype(stride), QImage::Format_BGR888).convertToFormat(QImage::Format_RGB32);
}

// Rows of a 32-bit picture against an image; the first differing row, or -1.
int FirstDifferentRow(const std::vector<uint32_t>& got, int W, int H, const QImage& expect)
{
    if (expect.size() != QSize(W, H) || expect.format() != QImage::Format_RGB32) return -2;
    for (int y = 0; y < H; ++y)
        if (std::memcmp(got.data() + size_t(y) * size_t(W), expect.constScanLine(y), size_t(W) * 4) != 0) return y;
    return -1;
}

struct SizeCase {
    int w, h;
    bool doubled;
    int outW, outH;  // 0: the whole picture
};

// Window pictures of every size the devices send (and odd ones that reach the
// row ends of the fast paths), whole and cut to the 720 x 576 the window shows.
TEST(PictureRgb32, ComposeMatchesTheOldWindowPictureExactly)
{
    const SizeCase cases[] = {
        {704, 240, true, 0, 0},   {640, 228, true, 0, 0},   {720, 288, true, 0, 0},  {704, 288, true, 0, 0},
        {352, 240, false, 0, 0},  {320, 240, false, 0, 0},  {640, 480, false, 0, 0}, {160, 120, false, 0, 0},
        {720, 600, false, 720, 576}, {720, 300, true, 720, 576}, {1, 1, true, 0, 0},  {1, 1, false, 0, 0},
        {5, 3, false, 0, 0},     {6, 2, true, 0, 0},       {17, 4, true, 0, 0},     {21, 5, false, 0, 0},
        {22, 7, true, 13, 9},     {703, 241, true, 0, 0},
    };
    for (const SizeCase& c : cases) {
        const int shownH = c.doubled ? 2 * c.h : c.h;
        const int outW = c.outW ? c.outW : c.w, outH = c.outH ? c.outH : shownH;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.doubled ? " doubled" : "") + " -> " +
                     std::to_string(outW) + "x" + std::to_string(outH));
        const std::vector<uint8_t> pic = Noise(c.w, c.h, unsigned(c.w * 31 + c.h));
        std::vector<uint32_t> got(size_t(outW) * size_t(outH), 0x12345678u);
        ASSERT_TRUE(ComposeRgb32(pic.data(), c.w, c.h, c.doubled, reinterpret_cast<uint8_t*>(got.data()), outW, outH,
                                 Rgb32RowBytes(outW), got.size() * 4));
        EXPECT_EQ(FirstDifferentRow(got, outW, outH, OldWindowPicture(pic, c.w, c.h, c.doubled, outW, outH)), -1);
    }
}

// A row step larger than the row leaves the bytes between rows alone.
TEST(PictureRgb32, ComposeKeepsToItsRowsAndRefusesWhatDoesNotFit)
{
    const int w = 10, h = 3;
    const std::vector<uint8_t> pic = Noise(w, h, 7);
    const size_t stride = 48;  // 12 pixels
    std::vector<uint32_t> buf(stride / 4 * 6, 0xA5A5A5A5u);
    uint8_t* dst = reinterpret_cast<uint8_t*>(buf.data());
    ASSERT_TRUE(ComposeRgb32(pic.data(), w, h, true, dst, w, 6, stride, buf.size() * 4));
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(buf[size_t(y) * 12 + 10], 0xA5A5A5A5u);
        EXPECT_EQ(buf[size_t(y) * 12 + 11], 0xA5A5A5A5u);
        EXPECT_EQ(buf[size_t(y) * 12] >> 24, 0xFFu);
    }
    struct Bad {
        const char* why;
        int outW, outH;
        bool doubled;
        size_t stride, bytes, offset;
    };
    const Bad bad[] = {
        {"wider than the picture", w + 1, 3, false, stride, buf.size() * 4, 0},
        {"taller than the picture", w, 4, false, stride, buf.size() * 4, 0},
        {"taller than the doubled picture", w, 7, true, stride, buf.size() * 4, 0},
        {"row step shorter than a row", w, 3, false, size_t(w) * 4 - 4, buf.size() * 4, 0},
        {"row step not whole words", w, 3, false, stride + 2, buf.size() * 4, 0},
        {"buffer one row short", w, 6, true, stride, stride * 5, 0},
        {"misaligned buffer", w, 3, false, stride, buf.size() * 4 - 4, 2},
        {"no picture size", 0, 3, false, stride, buf.size() * 4, 0},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        std::vector<uint32_t> before = buf;
        EXPECT_FALSE(ComposeRgb32(pic.data(), w, h, b.doubled, dst + b.offset, b.outW, b.outH, b.stride, b.bytes));
        EXPECT_EQ(buf, before);
    }
    EXPECT_FALSE(ComposeRgb32(nullptr, w, h, false, dst, w, h, stride, buf.size() * 4));
    EXPECT_FALSE(ComposeRgb32(pic.data(), 0, h, false, dst, 1, 1, stride, buf.size() * 4));
}

struct ScaleCase {
    int w, h;
    bool doubled;
    int W, H;
};

// Full screen: the screen sizes in use, enlarging and shrinking, in one pass
// and in bands, pixel for pixel the old doubled-then-scaled picture.
TEST(PictureRgb32, FullScreenScalingMatchesTheOldPictureExactly)
{
    const ScaleCase cases[] = {
        {704, 240, true, 1920, 1080}, {704, 240, true, 1280, 1024}, {640, 228, true, 1366, 768},
        {352, 240, false, 1920, 1080}, {720, 576, false, 7, 5},     {704, 240, true, 1917, 1079},
        {3, 2, true, 5, 9},            {720, 288, true, 720, 576},  {160, 120, false, 1024, 768},
        {704, 480, false, 640, 400},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.doubled ? " doubled" : "") + " -> " +
                     std::to_string(c.W) + "x" + std::to_string(c.H));
        const std::vector<uint8_t> pic = Noise(c.w, c.h, unsigned(c.W + c.H));
        const QImage expect = OldFullScreenPicture(pic, c.w, c.h, c.doubled, c.W, c.H);
        const size_t stride = Rgb32RowBytes(c.W), bytes = ScreenBufferBytes(c.W, c.H);
        std::vector<uint32_t> whole(bytes / 4, 0x12345678u), banded(bytes / 4, 0x12345678u);
        ASSERT_TRUE(ScaleNearestRgb32Rows(pic.data(), c.w, c.h, c.doubled, reinterpret_cast<uint8_t*>(whole.data()),
                                          c.W, c.H, stride, bytes, 0, c.H));
        EXPECT_EQ(FirstDifferentRow(whole, c.W, c.H, expect), -1);
        // Three bands of unequal height, the last one first.
        const int cut1 = c.H / 3, cut2 = c.H - c.H / 5;
        for (auto [from, to] : {std::pair{cut2, c.H}, std::pair{0, cut1}, std::pair{cut1, cut2}})
            ASSERT_TRUE(ScaleNearestRgb32Rows(pic.data(), c.w, c.h, c.doubled,
                                              reinterpret_cast<uint8_t*>(banded.data()), c.W, c.H, stride, bytes,
                                              from, to));
        EXPECT_EQ(banded, whole);
    }
    // Bounds: a row range outside the picture, a short buffer.
    const std::vector<uint8_t> pic = Noise(8, 4, 1);
    std::vector<uint32_t> out(16 * 8);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    EXPECT_FALSE(ScaleNearestRgb32Rows(pic.data(), 8, 4, true, dst, 16, 8, 64, out.size() * 4, 0, 9));
    EXPECT_FALSE(ScaleNearestRgb32Rows(pic.data(), 8, 4, true, dst, 16, 8, 64, out.size() * 4, 5, 4));
    EXPECT_FALSE(ScaleNearestRgb32Rows(pic.data(), 8, 4, true, dst, 16, 8, 64, out.size() * 4 - 1, 0, 8));
    EXPECT_FALSE(ScaleNearestRgb32Rows(pic.data(), 8, 4, true, dst, 16, 8, 60, out.size() * 4, 0, 8));
    EXPECT_TRUE(ScaleNearestRgb32Rows(pic.data(), 8, 4, true, dst, 16, 8, 64, out.size() * 4, 3, 3));
}

// The PTZ marker on the shown picture: the same pixels as drawing it into the
// doubled BGR picture first, also near the edges and where the window cuts
// the picture.
TEST(PictureRgb32, MarkerOnTheShownPictureMatchesTheOldOne)
{
    struct MarkerCase {
        int w, h;
        bool doubled;
        int outH;
        Marker m;
    };
    const MarkerCase cases[] = {
        {704, 240, true, 480, {352, 240, 0xFF0000}}, {704, 240, true, 480, {0, 0, 0xFF0000}},
        {704, 240, true, 480, {703, 479, 0x123456}}, {352, 240, false, 240, {5, 236, 0xFF0000}},
        {720, 300, true, 576, {100, 570, 0xFF0000}}, {720, 300, true, 576, {100, 580, 0xFF0000}},
        {640, 228, true, 456, {-20, 1000, 0xFF0000}},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.m.x) + "," + std::to_string(c.m.y));
        const std::vector<uint8_t> pic = Noise(c.w, c.h, 3);
        std::vector<uint32_t> got(size_t(c.w) * size_t(c.outH));
        uint8_t* dst = reinterpret_cast<uint8_t*>(got.data());
        ASSERT_TRUE(ComposeRgb32(pic.data(), c.w, c.h, c.doubled, dst, c.w, c.outH, Rgb32RowBytes(c.w), got.size() * 4));
        DrawReticleRgb32(dst, Rgb32RowBytes(c.w), c.w, c.outH, c.w, c.doubled ? 2 * c.h : c.h, c.m);
        EXPECT_EQ(FirstDifferentRow(got, c.w, c.outH, OldWindowPicture(pic, c.w, c.h, c.doubled, c.w, c.outH, &c.m)),
                  -1);
    }
}

// What the snapshot writer and the motion-area editor read stays the bottom-up
// BGR picture as shown; the decoder's picture is never written.
TEST(PictureRgb32, ReadersGetTheBottomUpPictureAsShown)
{
    const int w = 704, h = 240;
    const std::vector<uint8_t> pic = Noise(w, h, 9);
    const std::vector<uint8_t> original = pic;
    std::vector<uint8_t> buffer(kPictureBufferBytes);
    EXPECT_EQ(ReaderPicture(pic.data(), w, h, false, nullptr, buffer.data(), buffer.size()), pic.data());

    std::vector<uint8_t> doubled(pic.size() * 2);
    ASSERT_TRUE(DoubleLines(pic.data(), w, h, doubled.data(), doubled.size()));
    const uint8_t* r = ReaderPicture(pic.data(), w, h, true, nullptr, buffer.data(), buffer.size());
    ASSERT_EQ(r, buffer.data());
    EXPECT_EQ(0, std::memcmp(r, doubled.data(), doubled.size()));

    const Marker m{300, 200, 0xFF0000};
    DrawReticle(doubled.data(), w, 2 * h, m.colour, 2, m.x, m.y, 0, 0);
    r = ReaderPicture(pic.data(), w, h, true, &m, buffer.data(), buffer.size());
    ASSERT_EQ(r, buffer.data());
    EXPECT_EQ(0, std::memcmp(r, doubled.data(), doubled.size()));

    std::vector<uint8_t> marked = pic;
    DrawReticle(marked.data(), w, h, m.colour, 2, m.x, m.y, 0, 0);
    r = ReaderPicture(pic.data(), w, h, false, &m, buffer.data(), buffer.size());
    ASSERT_EQ(r, buffer.data());
    EXPECT_EQ(0, std::memcmp(r, marked.data(), marked.size()));
    EXPECT_EQ(pic, original);

    // No room: nothing.
    EXPECT_EQ(ReaderPicture(pic.data(), w, h, true, nullptr, buffer.data(), pic.size() * 2 - 1), nullptr);
    EXPECT_EQ(ReaderPicture(pic.data(), w, h, false, &m, nullptr, 0), nullptr);
    EXPECT_EQ(ReaderPicture(nullptr, w, h, false, nullptr, buffer.data(), buffer.size()), nullptr);
}

}  // namespace
