/*
 * Stand-alone decoders and scanners over caller-given buffers: IMA ADPCM and mu-law samples, MPEG
 * start codes and PES time stamps, JPEG markers, byte order, line doubling, deinterlacing and a
 * libjpeg-turbo decode. They share no state. Only the caller's AdpcmState carries step index and
 * predictor from code to code, so the blocks of one stream must be decoded in order with the same
 * state.
 */
#include "media/stream_codecs.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

const int16_t kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kImaIndexAdjust[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

int16_t AdpcmDecodeCode(int code, AdpcmState* state)
{
    if (!state || code < 0 || code > 15) return 0;
    // The stored index is clamped before use, so a state the caller set out of range still reads
    // inside the 89-entry table.
    const int index = std::clamp(state->index, 0, 88);
    const int step = kImaStepTable[index];
    state->index = std::clamp(index + kImaIndexAdjust[code], 0, 88);
    const int m = code & 7;
    // Example: index 0 gives step 7; code 3 gives m = 3 and delta = 7 x 7 / 8 = 6, so the
    // predictor rises by 6 and the index stays clamped at 0. Bit 3 picks the sign.
    const int delta = step * (2 * m + 1) / 8;
    int p = state->predictor + (code < 8 ? delta : -delta);
    state->predictor = static_cast<int16_t>(std::clamp(p, -32768, 32767));
    return state->predictor;
}

size_t AdpcmDecodeBlock(const uint8_t* data, size_t length, AdpcmState& state, int16_t* out, size_t outCapacity,
                        AdpcmState* initial)
{
    if (initial) *initial = state;
    size_t n = 0;
    for (size_t i = 0; data && out && i < length; ++i) {
        if (n < outCapacity) out[n++] = AdpcmDecodeCode(data[i] & 0x0F, &state);
        if (n < outCapacity) out[n++] = AdpcmDecodeCode(data[i] >> 4, &state);
        if (n >= outCapacity) break;
    }
    return n;
}

int16_t MulawToLinear(uint8_t code)
{
    // Example: code 0xFF gives u = 0, t = 132 and the sample 0; code 0x00 gives t = 252 << 7 =
    // 32256 and the sample -32124.
    const int u = static_cast<uint8_t>(~code);
    const int t = (((u & 0x0F) << 3) + 132) << ((u >> 4) & 7);
    return static_cast<int16_t>((code & 0x80) ? t - 132 : 132 - t);
}

namespace {
// A 5-byte time stamp with its 4-bit prefix; false when a marker bit is clear.
bool ReadTimeStamp(const uint8_t* p, int prefix, uint32_t& out)
{
    if ((p[0] >> 4) != prefix || !(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1)) return false;
    // The 33-bit stamp is gathered from 3 + 8 + 7 + 8 + 7 bits, skipping the marker bits; the cast
    // keeps its low 32 bits and drops bit 32.
    const uint64_t v = (uint64_t((p[0] >> 1) & 7) << 30) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] >> 1) << 15) |
                       (uint64_t(p[3]) << 7) | (p[4] >> 1);
    out = static_cast<uint32_t>(v);
    return true;
}
}  // namespace

uint32_t PesTimeStamp(const uint8_t* h, size_t length)
{
    if (!h || length < 9) return 0;
    if (h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] < 0xE0 || h[3] > 0xEF) return 0;
    // The top two bits of byte 7 are 2 for a PTS alone and 3 for a PTS followed by a DTS; each
    // stamp takes 5 bytes from byte 9.
    const int flags = h[7] >> 6;
    uint32_t pts = 0, dts = 0;
    if (flags == 2) {
        if (length < 14 || !ReadTimeStamp(h + 9, 2, pts)) return 0;
        return pts;
    }
    if (flags == 3) {
        if (length < 19 || !ReadTimeStamp(h + 9, 3, pts) || !ReadTimeStamp(h + 14, 1, dts)) return 0;
        return dts;
    }
    return 0;
}

namespace {
// The PTS of a PES header at p (either prefix form), 0 when none.
uint32_t PesPresentationStamp(const uint8_t* h, size_t length)
{
    if (length < 14) return 0;
    const int flags = h[7] >> 6;
    uint32_t pts = 0;
    if (flags == 2 && ReadTimeStamp(h + 9, 2, pts)) return pts;
    if (flags == 3 && ReadTimeStamp(h + 9, 3, pts)) return pts;
    return 0;
}
}  // namespace

uint32_t ScanMpegStartCodes(const uint8_t* data, size_t length, int* codingType, uint32_t* pts)
{
    uint32_t result = 0;
    // Starting from all ones means no start code can match before three real bytes have been read,
    // so data + i - 3 below never precedes the buffer.
    uint32_t last = 0xFFFFFFFFu;  // the last three bytes in the low 24 bits
    for (size_t i = 0; data && i < length; ++i) {
        const uint8_t b = data[i];
        if ((last & 0xFFFFFF) == 0x000001) {
            if (b == 0xB6) {
                if (codingType) *codingType = i + 1 < length ? (data[i + 1] >> 6) + 1 : 0;
                return result | 0x100;
            }
            if (b >= 0xC0 && b <= 0xEF) {
                // Each PES header met before B6 overwrites *pts, so the last one wins, and a
                // header without a stamp sets it to 0.
                if (pts) *pts = PesPresentationStamp(data + i - 3, length - (i - 3));
                result |= 0x2;
            }
        }
        last = (last << 8) | b;
    }
    return result;
}

bool FindFrameStartCode(const uint8_t* data, size_t length)
{
    if (!data) return false;
    for (size_t i = 0; i + 1 < length; ++i) {
        if ((data[i + 1] & 0xC0) != 0x80) continue;
        // The window ends at i + 52, so a match must start no later than i + 48; the first match
        // found returns true.
        const size_t end = std::min(length, i + 2 + 50);
        for (size_t j = i + 1; j + 4 <= end; ++j)
            if (data[j] == 0 && data[j + 1] == 0 && (data[j + 2] == 0xC0 || data[j + 2] == 0xD0 || data[j + 2] == 0xE0) &&
                data[j + 3] == 1)
                return true;
    }
    return false;
}

size_t FindEndMarker(const uint8_t* data, size_t length)
{
    for (size_t i = 0; data && i + 4 <= length; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD9 && data[i + 2] == 0xFF && data[i + 3] == 0xFF) return i + 1;
    return 0;
}

int PatchJpegFrameSize(uint8_t* data, size_t length, uint16_t width, uint16_t height)
{
    const size_t scan = std::min<size_t>(length, 100);
    for (size_t i = 0; data && i + 1 < scan; ++i) {
        if (data[i] != 0xFF || data[i + 1] != 0xC0) continue;
        // After FF C0 come a two-byte length and a precision byte, so height sits at +5 and width
        // at +7; both need index i + 8 inside the buffer.
        if (i + 8 >= length) return 0;  // no room for the size fields
        data[i + 5] = static_cast<uint8_t>(height >> 8);
        data[i + 6] = static_cast<uint8_t>(height);
        data[i + 7] = static_cast<uint8_t>(width >> 8);
        data[i + 8] = static_cast<uint8_t>(width);
        return 1;
    }
    return 0;
}

void StoreBigEndian32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

void SwapBytes32(uint32_t& v) { v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

void SubtractSaturate4(const uint16_t a[4], const uint16_t b[4], uint16_t out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = a[i] > b[i] ? static_cast<uint16_t>(a[i] - b[i]) : 0;
}

uint8_t SaturateTo255(int16_t v) { return static_cast<uint8_t>(std::clamp<int>(v, 0, 255)); }

bool DoubleLinesRgb24(const uint8_t* src, int width, int lines, uint8_t* out, size_t outBytes)
{
    if (!src || !out || width <= 0 || lines <= 0) return false;
    const size_t stride = size_t(width) * 3;
    if (outBytes < stride * size_t(lines) * 2) return false;
    auto line = [&](int k) { return src + stride * size_t(std::clamp(k, 0, lines - 1)); };
    for (int k = 0; k < lines; ++k) {
        std::memcpy(out + stride * size_t(2 * k), line(k), stride);
        uint8_t* o = out + stride * size_t(2 * k + 1);
        // With 6 lines, k = 0, 1 and k = 3, 4, 5 are averaged; only k = 2 uses the six-line
        // filter, whose weights sum to 1, so a flat area of 100 stays 100.
        const bool edge = (2 * k + 1) < 4 || k >= lines - 3;
        if (edge) {
            // The last source line has no line below: it is repeated.
            const uint8_t* a = line(k);
            const uint8_t* b = line(k + 1);
            for (size_t x = 0; x < stride; ++x) o[x] = static_cast<uint8_t>((a[x] + b[x] + 1) / 2);
            continue;
        }
        const uint8_t *m2 = line(k - 2), *m1 = line(k - 1), *l0 = line(k), *p1 = line(k + 1), *p2 = line(k + 2),
                      *p3 = line(k + 3);
        for (size_t x = 0; x < stride; ++x) {
            const double v = 0.08 * (m2[x] + p3[x]) - 0.22 * (m1[x] + p2[x]) + 0.64 * (l0[x] + p1[x]);
            o[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5), 0, 255));
        }
    }
    return true;
}

bool Deinterlace16(uint16_t* pic, int width, int height, size_t bytes)
{
    if (!pic || width <= 0 || height <= 0 || bytes < size_t(width) * size_t(height) * 2) return false;
    // Only odd rows with a row above and below change; with an even height the last row, height -
    // 1, is left as it is.
    for (int y = 1; y + 1 < height; y += 2) {
        uint16_t* above = pic + size_t(y - 1) * width;
        uint16_t* row = pic + size_t(y) * width;
        uint16_t* below = pic + size_t(y + 1) * width;
        for (int x = 0; x < width; ++x) {
            const int a = (above[x] & 0xFF) >> 1;
            const int b = (row[x] & 0xFF) >> 1;
            const int c = (below[x] & 0xFF) >> 1;
            // The test uses each pixel's low byte, halved: 100, 20, 100 give 50, 10, 50 and 40 x
            // 40 = 1600 > 73, so the row is replaced. The replacement halves both bytes of above
            // and below and adds them; the 0x7F7F mask keeps a high byte's low bit out of the low
            // byte, and no sum can carry.
            if ((a - b) * (c - b) - (((a - c) * (a - c)) >> 12) * 625 > 73)
                row[x] = static_cast<uint16_t>(((above[x] >> 1) & 0x7F7F) + ((below[x] >> 1) & 0x7F7F));
        }
    }
    return true;
}

int DecodeJpegBottomUp(const uint8_t* jpeg, size_t length, uint8_t* dest, size_t destBytes, int width, int height)
{
    if (!jpeg || !dest || length == 0 || width <= 0 || height <= 0) return 0;
    if (destBytes < size_t(width) * size_t(height) * 3) return 0;
    tjhandle h = tjInitDecompress();
    if (!h) return 0;
    int w = 0, hh = 0, sub = 0, cs = 0;
    int ok = 0;
    // The decode runs only when the header's size equals width x height exactly; dest is filled
    // bottom row first, in rows of width x 3 bytes.
    if (tjDecompressHeader3(h, jpeg, static_cast<unsigned long>(length), &w, &hh, &sub, &cs) == 0 && w == width &&
        hh == height)
        ok = tjDecompress2(h, jpeg, static_cast<unsigned long>(length), dest, width, width * 3, height, TJPF_BGR,
                           TJFLAG_BOTTOMUP) == 0;
    tjDestroy(h);
    return ok ? 1 : 0;
}
