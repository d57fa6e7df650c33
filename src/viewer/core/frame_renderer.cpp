#include "viewer/core/frame_renderer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "kernel/app_globals.h"

namespace render {

namespace {

// out[i] := the rounded mean (a[i] + b[i] + 1) >> 1 of two rows' bytes.
void AverageRow(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(x, z));
    }
#endif
    for (; i < bytes; ++i) out[i] = uint8_t((unsigned(a[i]) + unsigned(b[i]) + 1) >> 1);
}

}  // namespace

bool DoubleLines(const uint8_t* src, int width, int height, uint8_t* dst, size_t dstBytes)
{
    if (!src || !dst || width <= 0 || height <= 0) return false;
    const size_t row = size_t(width) * 3;
    if (row * size_t(height) * 2 > dstBytes) return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = src + row * size_t(y);
        const uint8_t* b = y + 1 < height ? a + row : a;
        uint8_t* d0 = dst + row * size_t(2 * y);
        std::memcpy(d0, a, row);
        AverageRow(a, b, d0 + row, row);
    }
    return true;
}

namespace {

// What one row of a scaling needs, worked out once per (source width,
// destination width) and kept per thread.
struct RowPlan {
    int width = 0, dstWidth = 0;
    std::vector<uint32_t> columns;  // source byte offset of every destination pixel
    // Whole 16-byte blocks at the start of a destination row whose bytes all
    // come from one 16-byte window of the source row: that window's offset and
    // the byte picked for every destination byte.
    std::vector<uint32_t> blockSource;
    std::vector<std::array<uint8_t, 16>> blockPick;
};

const RowPlan& PlanFor(int width, int dstWidth)
{
    static thread_local RowPlan plan;
    if (plan.width == width && plan.dstWidth == dstWidth) return plan;
    plan.width = width;
    plan.dstWidth = dstWidth;
    plan.columns.resize(size_t(dstWidth));
    for (int x = 0; x < dstWidth; ++x) plan.columns[size_t(x)] = uint32_t((int64_t(x) * width / dstWidth) * 3);
    plan.blockSource.clear();
    plan.blockPick.clear();
    const size_t rowBytes = size_t(dstWidth) * 3, srcRowBytes = size_t(width) * 3;
    for (size_t b = 0; b + 16 <= rowBytes; b += 16) {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (size_t j = b; j < b + 16; ++j) {
            const uint32_t at = plan.columns[j / 3] + uint32_t(j % 3);
            lo = std::min(lo, at);
            hi = std::max(hi, at);
        }
        // The window is read whole, so it must lie inside the source row.
        if (hi - lo >= 16 || size_t(lo) + 16 > srcRowBytes) break;
        std::array<uint8_t, 16> pick{};
        for (size_t j = b; j < b + 16; ++j) pick[j - b] = uint8_t(plan.columns[j / 3] + uint32_t(j % 3) - lo);
        plan.blockSource.push_back(lo);
        plan.blockPick.push_back(pick);
    }
    return plan;
}

// Destination pixels [first, dstWidth) of one row, pixel by pixel. Four-byte
// moves where both sides have a byte to spare: the fourth byte written is
// overwritten by the next pixel, and the fourth byte read lies inside the
// picture. The last pixel, and source pixels at the very end of the picture,
// are copied byte by byte.
void ScaleRowTail(const RowPlan& plan, const uint8_t* s, size_t readLimit, uint8_t* d, int first)
{
    const int last = plan.dstWidth - 1;
    for (int x = first; x < last; ++x) {
        const uint32_t column = plan.columns[size_t(x)];
        const uint8_t* p = s + column;
        uint8_t* q = d + size_t(x) * 3;
        if (column < readLimit) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            std::memcpy(q, &v, 4);
        } else {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    const uint8_t* p = s + plan.columns[size_t(last)];
    uint8_t* q = d + size_t(last) * 3;
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
}

// The planned whole blocks of one row; returns how many were done.
using BlockRowFn = size_t (*)(const RowPlan&, const uint8_t*, uint8_t*);

size_t BlocksPortable(const RowPlan&, const uint8_t*, uint8_t*) { return 0; }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) size_t BlocksShuffle(const RowPlan& plan, const uint8_t* s, uint8_t* d)
{
    const size_t n = plan.blockSource.size();
    const uint32_t* source = plan.blockSource.data();
    const std::array<uint8_t, 16>* pick = plan.blockPick.data();
    for (size_t b = 0; b < n; ++b) {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + source[b]));
        const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pick[b].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + b * 16), _mm_shuffle_epi8(window, order));
    }
    return n;
}

BlockRowFn ChooseBlocks() { return __builtin_cpu_supports("ssse3") ? BlocksShuffle : BlocksPortable; }
#else
BlockRowFn ChooseBlocks() { return BlocksPortable; }
#endif

const BlockRowFn g_blocks = ChooseBlocks();

}  // namespace

bool ScaleNearest(const uint8_t* src, int width, int height, size_t srcStride, uint8_t* dst, int dstWidth,
                  int dstHeight, size_t dstStride, size_t dstBytes, bool flipRows)
{
    return ScaleNearestRows(src, width, height, srcStride, dst, dstWidth, dstHeight, dstStride, dstBytes, flipRows, 0,
                            dstHeight);
}

bool ScaleNearestRows(const uint8_t* src, int width, int height, size_t srcStride, uint8_t* dst, int dstWidth,
                      int dstHeight, size_t dstStride, size_t dstBytes, bool flipRows, int firstRow, int endRow)
{
    if (!src || !dst || width <= 0 || height <= 0 || dstWidth <= 0 || dstHeight <= 0) return false;
    if (srcStride < size_t(width) * 3 || dstStride < size_t(dstWidth) * 3) return false;
    if (dstStride * size_t(dstHeight) > dstBytes) return false;
    if (firstRow < 0 || endRow > dstHeight || firstRow > endRow) return false;
    const RowPlan& plan = PlanFor(width, dstWidth);
    const size_t rowBytes = size_t(dstWidth) * 3;
    int64_t previousRow = -1;
    uint8_t* previous = nullptr;
    for (int y = firstRow; y < endRow; ++y) {
        const int64_t sourceRow = int64_t(y) * height / dstHeight;
        uint8_t* d = dst + dstStride * size_t(flipRows ? dstHeight - 1 - y : y);
        if (sourceRow == previousRow) {  // enlarging: this row repeats the one before
            std::memcpy(d, previous, rowBytes);
            previous = d;
            continue;
        }
        previousRow = sourceRow;
        previous = d;
        const uint8_t* s = src + srcStride * size_t(sourceRow);
        const size_t blocks = g_blocks(plan, s, d);
        const size_t readLimit = (sourceRow + 1 < height) ? srcStride + 3 : size_t(width) * 3 - 3;
        ScaleRowTail(plan, s, readLimit, d, int(blocks * 16 / 3));
    }
    return true;
}

// ============================================================ 32-bit pictures
namespace {

inline uint32_t Pixel32(const uint8_t* p)
{
    return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

// Pixels [first, n) of a row, one at a time.
void ConvertTail(const uint8_t* s, uint32_t* d, int first, int n)
{
    for (int x = first; x < n; ++x) d[x] = Pixel32(s + size_t(x) * 3);
}

void AverageTail(const uint8_t* a, const uint8_t* b, uint32_t* d, int first, int n)
{
    for (int x = first; x < n; ++x) {
        uint8_t m[3];
        for (int k = 0; k < 3; ++k) {
            const size_t i = size_t(x) * 3 + size_t(k);
            m[k] = uint8_t((unsigned(a[i]) + unsigned(b[i]) + 1) >> 1);
        }
        d[x] = Pixel32(m);
    }
}

// n pixels of one row to 32 bits; the second form takes the rounded mean of
// two rows on the way (the in-between row of a line doubling).
using ConvertRowFn = void (*)(const uint8_t* s, uint32_t* d, int n);
using AverageRowFn = void (*)(const uint8_t* a, const uint8_t* b, uint32_t* d, int n);

void ConvertPortable(const uint8_t* s, uint32_t* d, int n) { ConvertTail(s, d, 0, n); }
void AveragePortable(const uint8_t* a, const uint8_t* b, uint32_t* d, int n) { AverageTail(a, b, d, 0, n); }

#if defined(__x86_64__) || defined(__i386__)
// Four pixels from every 16-byte load (12 of its bytes), the fourth byte of
// each word set to 0xFF. A load never reaches past the row's n x 3 bytes.
__attribute__((target("ssse3"))) void ConvertShuffle(const uint8_t* s, uint32_t* d, int n)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    const size_t bytes = size_t(n) * 3;
    int x = 0;
    for (; size_t(x) * 3 + 64 <= bytes; x += 16) {
        const uint8_t* p = s + size_t(x) * 3;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_or_si128(_mm_shuffle_epi8(v0, order), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 4), _mm_or_si128(_mm_shuffle_epi8(v1, order), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 8), _mm_or_si128(_mm_shuffle_epi8(v2, order), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 12), _mm_or_si128(_mm_shuffle_epi8(v3, order), alpha));
    }
    for (; size_t(x) * 3 + 16 <= bytes; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(x) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    ConvertTail(s, d, x, n);
}

__attribute__((target("ssse3"))) void AverageShuffle(const uint8_t* a, const uint8_t* b, uint32_t* d, int n)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    const size_t bytes = size_t(n) * 3;
    int x = 0;
    for (; size_t(x) * 3 + 16 <= bytes; x += 4) {
        const size_t i = size_t(x) * 3;
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_or_si128(_mm_shuffle_epi8(_mm_avg_epu8(u, v), order), alpha));
    }
    AverageTail(a, b, d, x, n);
}

bool HasSsse3() { return __builtin_cpu_supports("ssse3"); }
ConvertRowFn ChooseConvert() { return HasSsse3() ? ConvertShuffle : ConvertPortable; }
AverageRowFn ChooseAverage() { return HasSsse3() ? AverageShuffle : AveragePortable; }
#else
ConvertRowFn ChooseConvert() { return ConvertPortable; }
AverageRowFn ChooseAverage() { return AveragePortable; }
#endif

const ConvertRowFn g_convert = ChooseConvert();
const AverageRowFn g_average = ChooseAverage();

bool Rgb32TargetOk(const uint8_t* dst, int outW, int outH, size_t dstStride, size_t dstBytes)
{
    return dst && outW > 0 && outH > 0 && reinterpret_cast<uintptr_t>(dst) % 4 == 0 && dstStride % 4 == 0 &&
           dstStride >= Rgb32RowBytes(outW) && dstStride * size_t(outH) <= dstBytes;
}

}  // namespace

bool ComposeRgb32(const uint8_t* src, int width, int height, bool doubleLines, uint8_t* dst, int outW, int outH,
                  size_t dstStride, size_t dstBytes)
{
    if (!src || width <= 0 || height <= 0 || !Rgb32TargetOk(dst, outW, outH, dstStride, dstBytes)) return false;
    const int shownHeight = doubleLines ? height * 2 : height;
    if (outW > width || outH > shownHeight) return false;
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < outH; ++y) {
        const int m = shownHeight - 1 - y;  // row of the (doubled) bottom-up picture
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + dstStride * size_t(y));
        if (!doubleLines) {
            g_convert(src + row * size_t(m), d, outW);
            continue;
        }
        // Doubled: even rows are the picture's rows, odd rows the mean of a
        // row and the next (the last row repeated).
        const int r = m / 2;
        const uint8_t* a = src + row * size_t(r);
        if (m % 2 == 0) g_convert(a, d, outW);
        else g_average(a, r + 1 < height ? a + row : a, d, outW);
    }
    return true;
}

namespace {

// What one row of a 32-bit scaling needs, worked out once per (source width,
// destination width) and kept per thread: the source column of every
// destination pixel, and for each group of eight destination pixels whose
// sources lie within eight neighbouring source pixels (enlarging), where that
// window starts and which of its pixels each one takes.
struct ScalePlan {
    int width = 0, dstWidth = 0;
    std::vector<uint32_t> columns;
    std::vector<uint32_t> groupStart;  // UINT32_MAX: the group is taken pixel by pixel
    std::vector<std::array<uint32_t, 8>> groupPick;
};

const ScalePlan& ScalePlanFor(int width, int dstWidth)
{
    static thread_local ScalePlan plan;
    if (plan.width == width && plan.dstWidth == dstWidth) return plan;
    plan.width = width;
    plan.dstWidth = dstWidth;
    plan.columns.resize(size_t(dstWidth));
    for (int x = 0; x < dstWidth; ++x) plan.columns[size_t(x)] = uint32_t(int64_t(x) * width / dstWidth);
    plan.groupStart.clear();
    plan.groupPick.clear();
    for (int g = 0; g + 8 <= dstWidth; g += 8) {
        const uint32_t lo = plan.columns[size_t(g)], hi = plan.columns[size_t(g) + 7];
        std::array<uint32_t, 8> pick{};
        // The window is read whole, so it must lie inside the source row.
        const bool inWindow = hi - lo < 8 && size_t(lo) + 8 <= size_t(width);
        for (int j = 0; j < 8 && inWindow; ++j) pick[size_t(j)] = plan.columns[size_t(g + j)] - lo;
        plan.groupStart.push_back(inWindow ? lo : UINT32_MAX);
        plan.groupPick.push_back(pick);
    }
    return plan;
}

// One destination row's whole groups of eight; returns the pixels done.
using ScaleGroupsFn = int (*)(const ScalePlan&, const uint32_t*, uint32_t*);

int ScaleGroupsPortable(const ScalePlan& plan, const uint32_t* s, uint32_t* d)
{
    const size_t n = plan.groupStart.size() * 8;
    for (size_t x = 0; x < n; ++x) d[x] = s[plan.columns[x]];
    return int(n);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int ScaleGroupsAvx2(const ScalePlan& plan, const uint32_t* s, uint32_t* d)
{
    const size_t n = plan.groupStart.size();
    for (size_t g = 0; g < n; ++g) {
        uint32_t* out = d + g * 8;
        const uint32_t lo = plan.groupStart[g];
        if (lo == UINT32_MAX) {
            for (size_t j = 0; j < 8; ++j) out[j] = s[plan.columns[g * 8 + j]];
            continue;
        }
        const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + lo));
        const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.groupPick[g].data()));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(window, pick));
    }
    return int(n * 8);
}

ScaleGroupsFn ChooseScaleGroups() { return __builtin_cpu_supports("avx2") ? ScaleGroupsAvx2 : ScaleGroupsPortable; }
#else
ScaleGroupsFn ChooseScaleGroups() { return ScaleGroupsPortable; }
#endif

const ScaleGroupsFn g_scaleGroups = ChooseScaleGroups();

}  // namespace

bool ScaleRgb32Rows(const uint8_t* src, int width, int height, size_t srcStride, bool doubled, uint8_t* dst,
                    int dstWidth, int dstHeight, size_t dstStride, size_t dstBytes, int firstRow, int endRow)
{
    if (!src || width <= 0 || height <= 0 || srcStride < Rgb32RowBytes(width) ||
        !Rgb32TargetOk(dst, dstWidth, dstHeight, dstStride, dstBytes))
        return false;
    if (firstRow < 0 || endRow > dstHeight || firstRow > endRow) return false;
    if (firstRow == endRow) return true;
    const int rows = doubled ? 2 * height : height;
    const ScalePlan& plan = ScalePlanFor(width, dstWidth);
    // The in-between row of a doubling is made here, once per row used.
    static thread_local std::vector<uint8_t> scratch;
    if (doubled && scratch.size() < Rgb32RowBytes(width)) scratch.resize(Rgb32RowBytes(width));
    const size_t outBytes = Rgb32RowBytes(dstWidth);
    int64_t previousRow = -1;
    const uint32_t* previous = nullptr;
    for (int y = firstRow; y < endRow; ++y) {
        // Row y shows row m = (H - 1 - y) x h' / H of the shown picture
        // counted from the bottom.
        const int64_t m = int64_t(dstHeight - 1 - y) * rows / dstHeight;
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + dstStride * size_t(y));
        if (m == previousRow) {  // enlarging: this row repeats the one before
            std::memcpy(d, previous, outBytes);
            previous = d;
            continue;
        }
        previousRow = m;
        previous = d;
        const uint32_t* s = reinterpret_cast<const uint32_t*>(
            shown::ShownRow(src, width, height, srcStride, doubled, int(rows - 1 - m), scratch.data()));
        for (int x = g_scaleGroups(plan, s, d); x < dstWidth; ++x) d[x] = s[plan.columns[size_t(x)]];
    }
    return true;
}

namespace {

// The marker's pixels as (column, row of the bottom-up picture) with the
// centre at column c, row r: a plus sign of two bars 17 pixels long and 3
// thick, and four corner brackets.
template <typename Put>
void ForEachReticlePixel(int c, int r, Put put)
{
    for (int d = -1; d <= 1; ++d)
        for (int i = -8; i <= 8; ++i) {
            put(c + i, r + d);  // horizontal bar
            put(c + d, r + i);  // vertical bar
        }
    for (int i = 5; i <= 8; ++i)
        for (int s : {-1, 1}) {
            put(c + s * i, r - 8);
            put(c + s * i, r + 8);
            put(c - 8, r + s * i);
            put(c + 8, r + s * i);
        }
}

}  // namespace

int DrawReticle(uint8_t* picture, int width, int height, DWORD colour, int /*thickness*/, int x, int y,
                int /*boxWidth*/, int /*boxHeight*/)
{
    if (!picture || width <= 0 || height <= 0) return 1;
    const uint8_t b = uint8_t(colour), g = uint8_t(colour >> 8), r = uint8_t(colour >> 16);
    ForEachReticlePixel(x, height - y, [&](int col, int mrow) {
        if (col < 0 || col >= width || mrow < 0 || mrow >= height) return;
        uint8_t* p = picture + (size_t(mrow) * size_t(width) + size_t(col)) * 3;
        p[0] = b;
        p[1] = g;
        p[2] = r;
    });
    return 1;
}

void DrawReticleRgb32(uint8_t* image, size_t stride, int outW, int outH, int width, int height, const Marker& marker)
{
    if (!image || width <= 0 || height <= 0) return;
    const uint32_t value = 0xFF000000u | (marker.colour & 0xFFFFFFu);
    ForEachReticlePixel(marker.x, height - marker.y, [&](int col, int mrow) {
        if (col < 0 || col >= width || mrow < 0 || mrow >= height) return;
        const int top = height - 1 - mrow;  // the shown picture is top row first
        if (col >= outW || top >= outH) return;
        reinterpret_cast<uint32_t*>(image + stride * size_t(top))[col] = value;
    });
}

const uint8_t* ReaderPicture(const uint8_t* shown, int width, int height, size_t stride, bool doubled,
                             const Marker* marker, uint8_t* buffer, size_t bufferBytes)
{
    if (!shown || width <= 0 || height <= 0 || stride < Rgb32RowBytes(width)) return nullptr;
    const int rows = doubled ? 2 * height : height;
    const size_t row = size_t(width) * 3;
    if (!buffer || row * size_t(rows) > bufferBytes) return nullptr;
    std::vector<uint8_t> scratch(doubled ? Rgb32RowBytes(width) : 0);
    for (int y = 0; y < rows; ++y) {
        shown::RowToBgr(shown::ShownRow(shown, width, height, stride, doubled, y, scratch.data()), width,
                        buffer + row * size_t(rows - 1 - y));
    }
    if (marker) DrawReticle(buffer, width, rows, marker->colour, 2, marker->x, marker->y, 0, 0);
    return buffer;
}

std::string AlarmChannelText(WORD alarmData)
{
    if (alarmData == 0) return {};
    int n = 1;
    while (!(alarmData & 1)) {
        alarmData = WORD(alarmData >> 1);
        ++n;
    }
    return std::to_string(n);
}

std::string HuText(const char* status16)
{
    if (!status16) return {};
    size_t n = 0;
    while (n < 16 && status16[n]) ++n;
    if (n == 0) return {};
    return "HU: " + std::string(status16, n);
}

std::string IpInfoText(const std::string& server)
{
    if (server.empty() || server.size() > 15) return {};
    int parts[4] = {0, 0, 0, 0};
    int n = 0, digits = 0;
    for (char ch : server) {
        if (ch == '.') {
            if (digits == 0 || ++n > 3) return {};
            digits = 0;
        } else if (ch >= '0' && ch <= '9') {
            if (++digits > 3) return {};
            parts[n] = parts[n] * 10 + (ch - '0');
            if (parts[n] > 255) return {};
        } else {
            return {};
        }
    }
    if (n != 3 || digits == 0) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "IP:%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return buf;
}

void RenderStatistics::startPeriod(AppGlobals& a, DWORD now)
{
    a.dw_StatStartTick.exchange(now);
    a.dw_ReceivedBytes.exchange(0);
    a.dw_LastShownFrames = a.dw_ShownFrames.load();
}

void RenderStatistics::Restart(AppGlobals& a, DWORD now)
{
    startPeriod(a, now);
    m_periodMs = kResumePeriodMs;
    // What the stall held up comes within as long as the stall lasted.
    const DWORD stall = now - m_lastStepAt;
    m_catchingUp = !(stall & 0x80000000u);
    m_catchUpFrom = now;
    m_catchUpMs = stall;
    // The stream's pace as shown before the stall (a camera's at most).
    const float fps = m_frameRate >= 0.5f ? std::min(m_frameRate, kMaxPaceFps) : kMaxPaceFps;
    m_paceMs = 1000.0f / fps;
    m_recentCount = 0;
    m_lastStepAt = now;
}

bool RenderStatistics::Update(AppGlobals& a, DWORD now, std::string* statusText, DWORD streamIntervalMs)
{
    m_lastStepAt = now;
    if (m_catchingUp) {
        // The last pictures, this one with them: faster than the pace?
        m_recent[m_recentCount % kPaceWindow] = now;
        m_recentInterval[m_recentCount % kPaceWindow] = streamIntervalMs;
        ++m_recentCount;
        const int n = std::min(m_recentCount, kPaceWindow);
        const DWORD oldest = m_recent[(m_recentCount - n) % kPaceWindow];
        const DWORD span = now - oldest;
        // What the device's time stamps say the n - 1 intervals took (the
        // oldest picture's own interval lies before the window).
        float paced = 0.0f;
        for (int i = 1; i < n && paced >= 0.0f; ++i) {
            const DWORD interval = m_recentInterval[(m_recentCount - n + i) % kPaceWindow];
            if (interval == 0 || interval >= kMaxStampIntervalMs) paced = -1.0f;
            else paced += float(interval);
        }
        if (paced < 0.0f) paced = float(n - 1) * m_paceMs;
        const bool fast = n < 2 || (!(span & 0x80000000u) && float(span) < paced * 2.0f / 3.0f);
        const DWORD since = now - m_catchUpFrom;
        if (fast && since < m_catchUpMs) {
            // A picture of the catch-up: the figures begin after it.
            startPeriod(a, now);
            return false;
        }
        m_catchingUp = false;
    }
    const DWORD elapsed = now - a.dw_StatStartTick.load();
    if (elapsed < m_periodMs || (elapsed & 0x80000000u)) return false;
    m_periodMs = kPeriodMs;
    a.dw_CurShownFrames = a.dw_ShownFrames.load();
    const DWORD cur = a.dw_CurShownFrames.load(), last = a.dw_LastShownFrames.load();
    const DWORD frames = cur >= last ? cur - last : last - cur;
    m_frameRate = float(double(frames) * 1000.0 / double(elapsed));
    a.dw_LastShownFrames = cur;
    char buf[64];
    std::snprintf(buf, sizeof buf, "FR:%.2f fps ", double(m_frameRate));
    m_frameRateText = buf;
    // The unit is 1,024 bits per second; 64-bit arithmetic, so fast streams
    // (above about 17 Mbit/s) do not wrap.
    const uint64_t bytes = a.dw_ReceivedBytes.load();
    const uint64_t rate64 = bytes * 1000u / elapsed * 8u / 1024u;
    const DWORD rate = rate64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(rate64);
    std::snprintf(buf, sizeof buf, "DR:%lu kbps ", static_cast<unsigned long>(rate));
    m_dataRateText = buf;
    a.dw_DataRateKbps.exchange(rate);
    a.dw_StatStartTick.exchange(now);
    a.dw_ReceivedBytes.exchange(0);
    if (statusText) *statusText = a.f_VideoLoss ? "Video Loss!" : m_frameRateText + m_dataRateText;
    return true;
}

}  // namespace render
