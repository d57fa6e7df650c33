// The shown picture in one pass: the decoder's bottom-up BGR picture becomes
// the window's 32-bit picture (row order, line doubling, full-screen scaling
// and the PTZ marker together), pixel for pixel what the step-by-step path
// made: doubling into a BGR buffer, flipping or scaling it, and letting Qt
// convert that 24-bit picture to the window's format.
#include <QImage>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/app_globals.h"
#include "media/jpeg_decoder.h"
#include "media/shown_picture.h"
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
        // The picture as the decoder hands it on: 32-bit, doubled on the way.
        std::vector<uint8_t> shown(Rgb32RowBytes(c.w) * size_t(c.h));
        ASSERT_TRUE(ComposeRgb32(pic.data(), c.w, c.h, false, shown.data(), c.w, c.h, Rgb32RowBytes(c.w),
                                 shown.size()));
        const size_t stride = Rgb32RowBytes(c.W), bytes = ScreenBufferBytes(c.W, c.H);
        std::vector<uint32_t> whole(bytes / 4, 0x12345678u), banded(bytes / 4, 0x12345678u);
        ASSERT_TRUE(ScaleRgb32Rows(shown.data(), c.w, c.h, Rgb32RowBytes(c.w), c.doubled,
                                   reinterpret_cast<uint8_t*>(whole.data()), c.W, c.H, stride, bytes, 0, c.H));
        EXPECT_EQ(FirstDifferentRow(whole, c.W, c.H, expect), -1);
        // Three bands of unequal height, the last one first.
        const int cut1 = c.H / 3, cut2 = c.H - c.H / 5;
        for (auto [from, to] : {std::pair{cut2, c.H}, std::pair{0, cut1}, std::pair{cut1, cut2}})
            ASSERT_TRUE(ScaleRgb32Rows(shown.data(), c.w, c.h, Rgb32RowBytes(c.w), c.doubled,
                                       reinterpret_cast<uint8_t*>(banded.data()), c.W, c.H, stride, bytes, from, to));
        EXPECT_EQ(banded, whole);
    }
    // Bounds: a row range outside the picture, a short buffer, a short source row.
    const std::vector<uint32_t> pic(8 * 8, 0xFF000000u);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(pic.data());
    std::vector<uint32_t> out(16 * 8);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    EXPECT_FALSE(ScaleRgb32Rows(src, 8, 8, 32, false, dst, 16, 8, 64, out.size() * 4, 0, 9));
    EXPECT_FALSE(ScaleRgb32Rows(src, 8, 8, 32, false, dst, 16, 8, 64, out.size() * 4, 5, 4));
    EXPECT_FALSE(ScaleRgb32Rows(src, 8, 8, 32, false, dst, 16, 8, 64, out.size() * 4 - 1, 0, 8));
    EXPECT_FALSE(ScaleRgb32Rows(src, 8, 8, 32, false, dst, 16, 8, 60, out.size() * 4, 0, 8));
    EXPECT_FALSE(ScaleRgb32Rows(src, 8, 8, 28, false, dst, 16, 8, 64, out.size() * 4, 0, 8));
    EXPECT_TRUE(ScaleRgb32Rows(src, 8, 8, 32, false, dst, 16, 8, 64, out.size() * 4, 3, 3));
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
// BGR picture as shown (doubled, with the marker), made from the shown
// picture; the shown picture is never written.
TEST(PictureRgb32, ReadersGetTheBottomUpPictureAsShown)
{
    const int w = 704, h = 240;
    const std::vector<uint8_t> pic = Noise(w, h, 9);
    std::vector<uint8_t> buffer(kPictureBufferBytes);
    const size_t stride = Rgb32RowBytes(w);
    std::vector<uint8_t> shown(stride * size_t(h));
    ASSERT_TRUE(ComposeRgb32(pic.data(), w, h, false, shown.data(), w, h, stride, shown.size()));
    const std::vector<uint8_t> before = shown;
    const uint8_t* r = ReaderPicture(shown.data(), w, h, stride, false, nullptr, buffer.data(), buffer.size());
    ASSERT_EQ(r, buffer.data());
    EXPECT_EQ(0, std::memcmp(r, pic.data(), pic.size()));

    const Marker m{300, 200, 0xFF0000};
    std::vector<uint8_t> marked = pic;
    DrawReticle(marked.data(), w, h, m.colour, 2, m.x, m.y, 0, 0);
    r = ReaderPicture(shown.data(), w, h, stride, false, &m, buffer.data(), buffer.size());
    EXPECT_EQ(0, std::memcmp(r, marked.data(), marked.size()));

    std::vector<uint8_t> doubled(pic.size() * 2);
    ASSERT_TRUE(DoubleLines(pic.data(), w, h, doubled.data(), doubled.size()));
    DrawReticle(doubled.data(), w, 2 * h, m.colour, 2, m.x, m.y, 0, 0);
    r = ReaderPicture(shown.data(), w, h, stride, true, &m, buffer.data(), buffer.size());
    ASSERT_EQ(r, buffer.data());
    EXPECT_EQ(0, std::memcmp(r, doubled.data(), doubled.size()));
    EXPECT_EQ(shown, before);

    // No room, or nothing to read: nothing.
    EXPECT_EQ(ReaderPicture(shown.data(), w, h, stride, true, nullptr, buffer.data(), pic.size() * 2 - 1), nullptr);
    EXPECT_EQ(ReaderPicture(shown.data(), w, h, stride, false, &m, nullptr, 0), nullptr);
    EXPECT_EQ(ReaderPicture(nullptr, w, h, stride, false, nullptr, buffer.data(), buffer.size()), nullptr);
    EXPECT_EQ(ReaderPicture(shown.data(), w, h, stride - 4, false, nullptr, buffer.data(), buffer.size()), nullptr);
}

// The shown rows of a doubled picture, whole and in pieces: exactly the
// doubled picture of the old path, for widths that reach every row-end case.
TEST(PictureRgb32, DoubledRowsMatchTheOldDoubling)
{
    for (auto [w, h] : {std::pair{704, 240}, std::pair{640, 228}, std::pair{1, 1}, std::pair{9, 3}, std::pair{17, 2},
                        std::pair{25, 4}, std::pair{720, 288}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<uint8_t> pic = Noise(w, h, unsigned(w));
        const size_t stride = Rgb32RowBytes(w) + 8;  // rows with room behind them
        std::vector<uint8_t> decoded(stride * size_t(h)), expect(Rgb32RowBytes(w) * size_t(2 * h));
        ASSERT_TRUE(ComposeRgb32(pic.data(), w, h, false, decoded.data(), w, h, stride, decoded.size()));
        ASSERT_TRUE(ComposeRgb32(pic.data(), w, h, true, expect.data(), w, 2 * h, Rgb32RowBytes(w), expect.size()));
        // All rows at once (as into the X server's buffer), every count of
        // rows from one to all, into rows with room behind them: at any
        // alignment, and on 32-byte boundaries (written past the caches).
        for (int rows : {1, 2, 3, 2 * h - 1, 2 * h}) {
            for (bool aligned : {false, true}) {
                if (rows < 1 || rows > 2 * h) continue;
                SCOPED_TRACE(aligned ? "aligned rows" : "unaligned rows");
                const size_t outStride = aligned ? (Rgb32RowBytes(w) + 31) / 32 * 32 + 32 : Rgb32RowBytes(w) + 12;
                std::vector<uint8_t> storage(outStride * size_t(2 * h) + 64, uint8_t(0x5A));
                uint8_t* all = storage.data() + (aligned ? (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32 : 4);
                shown::DoubledRows(decoded.data(), w, h, stride, rows, all, outStride);
                for (int y = 0; y < 2 * h; ++y) {
                    const uint8_t* got = all + outStride * size_t(y);
                    if (y < rows) {
                        ASSERT_EQ(0, std::memcmp(got, expect.data() + Rgb32RowBytes(w) * size_t(y), Rgb32RowBytes(w)))
                            << rows << " rows: row " << y;
                    }
                    const size_t from = y < rows ? Rgb32RowBytes(w) : 0;
                    ASSERT_TRUE(std::all_of(got + from, got + outStride, [](uint8_t b) { return b == 0x5A; }))
                        << rows << " rows: written past row " << y;
                }
            }
        }
        std::vector<uint8_t> row(Rgb32RowBytes(w) + 4), scratch(Rgb32RowBytes(w));
        for (int y = 0; y < 2 * h; ++y) {
            const uint8_t* want = expect.data() + Rgb32RowBytes(w) * size_t(y);
            std::fill(row.begin(), row.end(), uint8_t(0x5A));
            shown::DoubledRow(decoded.data(), h, stride, y, 0, w, row.data());
            ASSERT_EQ(0, std::memcmp(row.data(), want, Rgb32RowBytes(w))) << "row " << y;
            EXPECT_EQ(row[Rgb32RowBytes(w)], 0x5A);
            // A piece of the row, as a paint region asks for it.
            const int first = w / 3, count = std::max(1, w / 2 - w / 3);
            std::fill(row.begin(), row.end(), uint8_t(0x5A));
            shown::DoubledRow(decoded.data(), h, stride, y, first, count, row.data());
            ASSERT_EQ(0, std::memcmp(row.data(), want + size_t(first) * 4, size_t(count) * 4)) << "row " << y;
            EXPECT_EQ(row[size_t(count) * 4], 0x5A);
            EXPECT_EQ(0, std::memcmp(shown::ShownRow(decoded.data(), w, h, stride, true, y, scratch.data()), want,
                                     Rgb32RowBytes(w)));
            // The streamed form (into a window's backing store): the same
            // pixels at every alignment of the destination, nothing behind.
            std::vector<uint8_t> line(Rgb32RowBytes(w) + 64 + 4);
            for (size_t shift = 0; shift < 64; shift += 4) {
                std::fill(line.begin(), line.end(), uint8_t(0x5A));
                shown::DoubledRowStreamed(decoded.data(), h, stride, y, 0, w, line.data() + shift);
                shown::StreamFence();
                ASSERT_EQ(0, std::memcmp(line.data() + shift, want, Rgb32RowBytes(w))) << "row " << y << " +" << shift;
                EXPECT_EQ(line[shift + Rgb32RowBytes(w)], 0x5A);
                if (shift) {
                    EXPECT_EQ(line[shift - 1], 0x5A);
                }
            }
            std::fill(row.begin(), row.end(), uint8_t(0x5A));
            shown::DoubledRowStreamed(decoded.data(), h, stride, y, first, count, row.data());
            shown::StreamFence();
            ASSERT_EQ(0, std::memcmp(row.data(), want + size_t(first) * 4, size_t(count) * 4)) << "row " << y;
            EXPECT_EQ(row[size_t(count) * 4], 0x5A);
        }
    }
}

}  // namespace

namespace {

// A JPEG of the given subsampling (TJSAMP_*) with detail in every block, so
// that colour conversion and upsampling are both exercised.
std::vector<uint8_t> Jpeg(int w, int h, int subsamp, unsigned seed)
{
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    uint32_t x = seed * 747796405u + 1;
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < w; ++c) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(c)) * 3];
            p[0] = uint8_t(c * 3 + (x & 15));
            p[1] = uint8_t(y * 5 + ((x >> 4) & 31));
            p[2] = uint8_t((c ^ y) + ((x >> 9) & 63));
        }
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, subsamp, 85, 0);
    std::vector<uint8_t> jpeg;
    if (rc == 0) jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(t);
    return jpeg;
}

}  // namespace

// The live decoder writes the picture in the window's format (32-bit, top row
// first) and says whether the window doubles it: pixel for pixel what the old
// path made of the same JPEG (24-bit bottom-up decode, then the row flip and
// conversion), for every subsampling and the sizes in use.
TEST(PictureRgb32, DecoderWritesTheShownPictureExactlyAsTheOldPathMadeIt)
{
    struct DecodeCase {
        int w, h, subsamp;
        bool zk50;
        bool doubled;
    };
    const DecodeCase cases[] = {
        {704, 240, TJSAMP_420, false, true},  {704, 240, TJSAMP_422, false, true}, {640, 228, TJSAMP_444, false, true},
        {720, 288, TJSAMP_420, false, true},  {352, 240, TJSAMP_420, false, false}, {176, 144, TJSAMP_GRAY, false, false},
        {704, 240, TJSAMP_GRAY, false, true}, {640, 240, TJSAMP_420, true, false},  {720, 576, TJSAMP_420, false, false},
        {641, 237, TJSAMP_420, false, true},  {17, 9, TJSAMP_422, false, false},
    };
    JpegDecoder decoder;
    std::vector<uint8_t> slot(kShownPictureBytes), bgr(kPictureBufferBytes);
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " subsampling " + std::to_string(c.subsamp) +
                     (c.zk50 ? " ZK50" : ""));
        const std::vector<uint8_t> jpeg = Jpeg(c.w, c.h, c.subsamp, unsigned(c.w * c.h));
        ASSERT_FALSE(jpeg.empty());
        uint16_t w = 0, h = 0;
        ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), bgr.data(), bgr.size(), &w, &h));
        std::vector<uint8_t> expect(Rgb32RowBytes(c.w) * size_t(c.h));
        ASSERT_TRUE(ComposeRgb32(bgr.data(), c.w, c.h, false, expect.data(), c.w, c.h, Rgb32RowBytes(c.w),
                                 expect.size()));

        std::fill(slot.begin(), slot.end(), uint8_t(0x5A));
        uint16_t sw = 0, sh = 0;
        bool doubled = !c.doubled;
        ASSERT_TRUE(decoder.DecodeShown(jpeg.data(), jpeg.size(), slot.data(), slot.size(), c.zk50, &sw, &sh, &doubled));
        EXPECT_EQ(sw, c.w);
        EXPECT_EQ(sh, c.h);  // the picture's own size
        EXPECT_EQ(doubled, c.doubled);  // shown line-doubled by the window
        EXPECT_EQ(0, std::memcmp(slot.data(), expect.data(), expect.size()));
        EXPECT_EQ(slot[expect.size()], 0x5A);  // nothing written past the picture
    }
    // A picture whose shown form does not fit is refused, nothing written.
    const std::vector<uint8_t> jpeg = Jpeg(704, 240, TJSAMP_420, 1);
    std::fill(slot.begin(), slot.end(), uint8_t(0x5A));
    uint16_t w = 7, h = 7;
    EXPECT_FALSE(decoder.DecodeShown(jpeg.data(), jpeg.size(), slot.data(), size_t(704) * 4 * 240 - 1, false, &w, &h,
                                     nullptr));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(slot[0], 0x5A);
    EXPECT_TRUE(decoder.DecodeShown(jpeg.data(), jpeg.size(), slot.data(), size_t(704) * 4 * 240, false, &w, &h,
                                    nullptr));
}
