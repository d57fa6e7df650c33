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

bool NeedsLineDoubling(int width, int /*height*/, bool isZK50) { return width >= 640 && !isZK50; }

bool DoubleLines(const uint8_t* src, int width, int height, uint8_t* dst, size_t dstBytes)
{
    if (!src || !dst || width <= 0 || height <= 0) return false;
    const size_t row = size_t(width) * 3;
    if (row * size_t(height) * 2 > dstBytes) return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = src + row * size_t(y);
        const uint8_t* b = y + 1 < height ? a + row : a;
        uint8_t* d0 = dst + row * size_t(2 * y);
        uint8_t* d1 = d0 + row;
        std::memcpy(d0, a, row);
        size_t i = 0;
#if defined(__SSE2__)
        // The rounded mean of two bytes, (a + b + 1) >> 1, sixteen at a time.
        for (; i + 16 <= row; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + i), _mm_avg_epu8(x, z));
        }
#endif
        for (; i < row; ++i) d1[i] = uint8_t((unsigned(a[i]) + unsigned(b[i]) + 1) >> 1);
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

int DrawReticle(uint8_t* picture, int width, int height, DWORD colour, int /*thickness*/, int x, int y,
                int /*boxWidth*/, int /*boxHeight*/)
{
    if (!picture || width <= 0 || height <= 0) return 1;
    const uint8_t b = uint8_t(colour), g = uint8_t(colour >> 8), r = uint8_t(colour >> 16);
    const int c = x, row = height - y;
    auto put = [&](int col, int mrow) {
        if (col < 0 || col >= width || mrow < 0 || mrow >= height) return;
        uint8_t* p = picture + (size_t(mrow) * size_t(width) + size_t(col)) * 3;
        p[0] = b;
        p[1] = g;
        p[2] = r;
    };
    for (int d = -1; d <= 1; ++d)
        for (int i = -8; i <= 8; ++i) {
            put(c + i, row + d);  // horizontal bar
            put(c + d, row + i);  // vertical bar
        }
    for (int i = 5; i <= 8; ++i)
        for (int s : {-1, 1}) {
            put(c + s * i, row - 8);
            put(c + s * i, row + 8);
            put(c - 8, row + s * i);
            put(c + 8, row + s * i);
        }
    return 1;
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

bool RenderStatistics::Update(AppGlobals& a, DWORD now, std::string* statusText)
{
    const DWORD elapsed = now - a.dw_StatStartTick.load();
    if (elapsed < 2000 || (elapsed & 0x80000000u)) return false;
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
