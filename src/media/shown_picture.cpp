#include "media/shown_picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "kernel/app_globals.h"

// The decoder's BGRX bytes are the window's 0xFFRRGGBB word only in this order.
static_assert(std::endian::native == std::endian::little, "32-bit pictures assume a little-endian machine");

namespace shown {

bool NeedsLineDoubling(int width, int /*height*/, bool isZK50) { return width >= 640 && !isZK50; }

bool DoublesLines(int width, int height, bool isZK50)
{
    return width > 0 && height > 0 && NeedsLineDoubling(width, height, isZK50) &&
           size_t(width) * size_t(height) * 6 <= kPictureBufferBytes;
}

namespace {

// out[i] := the rounded mean (a[i] + b[i] + 1) >> 1, byte by byte. The fourth
// byte of every pixel is 0xFF on both sides and stays so.
void MeanPortable(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t((unsigned(a[i]) + unsigned(b[i]) + 1) >> 1);
}

// A pair of shown rows from picture rows a (above) and b: mean := the
// rounded mean of a and b, copy := b.
void PairPortable(const uint8_t* a, const uint8_t* b, uint8_t* mean, uint8_t* copy, size_t bytes)
{
    MeanPortable(a, b, mean, bytes);
    std::memcpy(copy, b, bytes);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void MeanAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes)
{
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_avg_epu8(x, y));
    }
    MeanPortable(a + i, b + i, out + i, bytes - i);
}

__attribute__((target("sse2"))) void MeanSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes)
{
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(x, y));
    }
    MeanPortable(a + i, b + i, out + i, bytes - i);
}

// Both rows with plain stores, or (Stream) written past the caches (32-byte
// aligned rows).
template <bool Stream>
__attribute__((target("avx2"))) void PairAvx2(const uint8_t* a, const uint8_t* b, uint8_t* mean, uint8_t* copy,
                                              size_t bytes)
{
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        if constexpr (Stream) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(mean + i), _mm256_avg_epu8(x, y));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(copy + i), y);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(mean + i), _mm256_avg_epu8(x, y));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + i), y);
        }
    }
    PairPortable(a + i, b + i, mean + i, copy + i, bytes - i);
}

using PairFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, size_t);
const PairFn g_pair = __builtin_cpu_supports("avx2") ? PairAvx2<false> : PairPortable;

using MeanFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t);
MeanFn ChooseMean()
{
    if (__builtin_cpu_supports("avx2")) return MeanAvx2;
    if (__builtin_cpu_supports("sse2")) return MeanSse2;
    return MeanPortable;
}
const MeanFn g_mean = ChooseMean();
#else
const auto g_mean = MeanPortable;
const auto g_pair = PairPortable;
#endif

#if defined(__x86_64__) || defined(__i386__)
// Streamed forms: plain stores up to the first 32-byte boundary of `out`,
// then non-temporal 32-byte stores, then plain stores for the rest.
__attribute__((target("avx2"))) void CopyStreamAvx2(const uint8_t* a, uint8_t* out, size_t bytes)
{
    size_t head = (32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31;
    if (head > bytes) head = bytes;
    std::memcpy(out, a, head);
    size_t i = head;
    for (; i + 32 <= bytes; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)));
    std::memcpy(out + i, a + i, bytes - i);
}

__attribute__((target("avx2"))) void MeanStreamAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes)
{
    size_t head = (32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31;
    if (head > bytes) head = bytes;
    MeanPortable(a, b, out, head);
    size_t i = head;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), _mm256_avg_epu8(x, y));
    }
    MeanPortable(a + i, b + i, out + i, bytes - i);
}

void CopyPlain(const uint8_t* a, uint8_t* out, size_t bytes) { std::memcpy(out, a, bytes); }

using CopyFn = void (*)(const uint8_t*, uint8_t*, size_t);
const bool g_stream = __builtin_cpu_supports("avx2");
const CopyFn g_copyStream = g_stream ? CopyStreamAvx2 : CopyPlain;
const MeanFn g_meanStream = g_stream ? MeanStreamAvx2 : g_mean;
const PairFn g_pairStream = g_stream ? PairAvx2<true> : g_pair;
#else
void CopyPlain(const uint8_t* a, uint8_t* out, size_t bytes) { std::memcpy(out, a, bytes); }
const bool g_stream = false;
const auto g_copyStream = CopyPlain;
const auto g_meanStream = g_mean;
const auto g_pairStream = g_pair;
#endif

}  // namespace

void DoubledRowStreamed(const uint8_t* picture, int height, size_t stride, int row, int first, int count,
                        uint8_t* out)
{
    if (!picture || height <= 0 || row < 0 || row >= 2 * height || count <= 0) return;
    const size_t offset = size_t(first) * 4, bytes = size_t(count) * 4;
    const int k = row / 2;
    const uint8_t* a = picture + stride * size_t(k) + offset;
    if (row % 2 != 0 || k == 0) g_copyStream(a, out, bytes);
    else g_meanStream(a - stride, a, out, bytes);
}

void StreamFence()
{
#if defined(__x86_64__) || defined(__i386__)
    if (g_stream) _mm_sfence();
#endif
}

void DoubledRows(const uint8_t* picture, int width, int height, size_t stride, int rows, uint8_t* out,
                 size_t outStride)
{
    if (!picture || width <= 0 || height <= 0 || rows <= 0) return;
    rows = std::min(rows, 2 * height);
    const size_t bytes = size_t(width) * 4;
    // Shown row 2k is the mean of picture rows k - 1 and k, shown row 2k + 1
    // picture row k (row 0 is picture row 0).
    std::memcpy(out, picture, bytes);
    if (rows > 1) std::memcpy(out + outStride, picture, bytes);
    // Rows on 32-byte boundaries (the X server's buffers) are written past
    // the caches: the server reads them, not this thread, and a plain store
    // would first read each line in (from the cache of the processor the
    // server last read it on, as often as not).
    const bool streamed = g_stream && (reinterpret_cast<uintptr_t>(out) & 31) == 0 && (outStride & 31) == 0;
    const auto pair = streamed ? g_pairStream : g_pair;
    int row = 2;
    for (; row + 1 < rows; row += 2) {
        const uint8_t* b = picture + stride * size_t(row / 2);
        pair(b - stride, b, out + outStride * size_t(row), out + outStride * size_t(row + 1), bytes);
    }
    if (row < rows) {
        const uint8_t* b = picture + stride * size_t(row / 2);
        g_mean(b - stride, b, out + outStride * size_t(row), bytes);
    }
    if (streamed) StreamFence();
}

void DoubledRow(const uint8_t* picture, int height, size_t stride, int row, int first, int count, uint8_t* out)
{
    if (!picture || height <= 0 || row < 0 || row >= 2 * height || count <= 0) return;
    const size_t offset = size_t(first) * 4, bytes = size_t(count) * 4;
    const int k = row / 2;
    const uint8_t* a = picture + stride * size_t(k) + offset;
    if (row % 2 != 0 || k == 0) std::memcpy(out, a, bytes);
    else g_mean(a - stride, a, out, bytes);
}

const uint8_t* ShownRow(const uint8_t* picture, int width, int height, size_t stride, bool doubled, int row,
                        uint8_t* scratch)
{
    if (!doubled) return picture + stride * size_t(row);
    if (row % 2 != 0 || row == 0) return picture + stride * size_t(row / 2);
    DoubledRow(picture, height, stride, row, 0, width, scratch);
    return scratch;
}

void RowToBgr(const uint8_t* row, int width, uint8_t* out)
{
    for (int x = 0; x < width; ++x, row += 4, out += 3) {
        out[0] = row[0];
        out[1] = row[1];
        out[2] = row[2];
    }
}

void FillBlack(uint8_t* image, int width, int rows, size_t stride)
{
    if (!image || width <= 0 || rows <= 0) return;
    for (int y = 0; y < rows; ++y) {
        uint32_t* p = reinterpret_cast<uint32_t*>(image + stride * size_t(y));
        for (int x = 0; x < width; ++x) p[x] = 0xFF000000u;
    }
}

}  // namespace shown
