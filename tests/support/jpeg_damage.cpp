/*
 * Builds damaged copies of a good baseline JPEG for the decoder tests, one maker per kind of
 * damage, all listed by JpegDamageKinds(). The makers share one walk over the segment headers:
 * findSegment steps from marker to marker by each segment's length, sofPatch overwrites bytes
 * inside the SOF0 frame header, and scanStart finds the entropy-coded data that the scan makers
 * cut short or overwrite. Each maker returns its input unchanged when the segment it damages is
 * absent, and the makers that shorten the picture put FF D9 back at its end.
 */
#include "support/jpeg_damage.h"

#include <random>

namespace {
using Bytes = std::vector<uint8_t>;

// Offset of the first segment with marker FF `marker` (its FF byte), or 0.
size_t findSegment(const Bytes& j, uint8_t marker)
{
    // Starts after the FF D8 start-of-image marker, so 0 is never a real segment offset and can
    // mean not found.
    size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        if (j[i + 1] == marker) return i;
        if (j[i + 1] == 0xDA) return 0;  // the scan: no segment headers after it
        // The length counts its own two bytes but not the marker: a segment at 2 with length
        // 0x0043 (67) puts the next marker at 71.
        i += 2 + ((size_t(j[i + 2]) << 8) | j[i + 3]);
    }
    return 0;
}

// Big-endian 16-bit length; `at` must be a found segment, as no bounds are checked.
size_t segmentLength(const Bytes& j, size_t at) { return (size_t(j[at + 2]) << 8) | j[at + 3]; }

// The scan data: from behind the SOS segment to the final FF D9.
size_t scanStart(const Bytes& j)
{
    const size_t sos = findSegment(j, 0xDA);
    // Skips the FF DA marker and the whole SOS header, landing on the first byte of scan data.
    return sos ? sos + 2 + segmentLength(j, sos) : 0;
}

Bytes ended(Bytes j)
{
    if (j.size() < 2 || j[j.size() - 2] != 0xFF || j.back() != 0xD9) {
        j.push_back(0xFF);
        j.push_back(0xD9);
    }
    return j;
}

Bytes sofPatch(const Bytes& good, size_t offset, std::initializer_list<uint8_t> bytes)
{
    Bytes j = good;
    const size_t sof = findSegment(j, 0xC0);
    if (!sof) return j;
    // Payload of the SOF0 header: offset 0 is the precision, 1-2 the height, 3-4 the width, 5 the
    // component count, 7 the first component's sampling byte.
    size_t i = sof + 4 + offset;
    for (uint8_t b : bytes) j[i++] = b;
    return j;
}

Bytes zeroSize(const Bytes& g) { return sofPatch(g, 1, {0, 0, 0, 0}); }
Bytes hugeSize(const Bytes& g) { return sofPatch(g, 1, {0x10, 0x00, 0x10, 0x00}); }  // 4096 x 4096
Bytes precision12(const Bytes& g) { return sofPatch(g, 0, {12}); }
Bytes fourComponents(const Bytes& g) { return sofPatch(g, 5, {4}); }
Bytes zeroSampling(const Bytes& g) { return sofPatch(g, 7, {0x00}); }  // first component's H/V factors

Bytes badTableIndex(const Bytes& g)
{
    Bytes j = g;
    const size_t dqt = findSegment(j, 0xDB);
    if (dqt) j[dqt + 4] = 0x07;  // precision 0, table 7: no such table
    return j;
}

Bytes lengthPastEnd(const Bytes& g)
{
    Bytes j = g;
    const size_t sof = findSegment(j, 0xC0);
    if (sof) {
        // 65520, so the declared segment runs past the data of any shorter picture.
        j[sof + 2] = 0xFF;
        j[sof + 3] = 0xF0;
    }
    return j;
}

Bytes noFrameHeader(const Bytes& g)
{
    Bytes j = g;
    const size_t sof = findSegment(j, 0xC0);
    // Removes the marker and its length-counted bytes, so the next segment directly follows the
    // one before it.
    if (sof) j.erase(j.begin() + long(sof), j.begin() + long(sof + 2 + segmentLength(j, sof)));
    return j;
}

Bytes scanCutShort(const Bytes& g)
{
    const size_t s = scanStart(g);
    if (!s) return g;
    // Keeps the first tenth of the scan data: scan data starting at 600 in a 1600-byte picture
    // keeps 700 bytes, then ended() appends FF D9.
    Bytes j(g.begin(), g.begin() + long(s + (g.size() - s) / 10));
    return ended(j);
}

Bytes scanNoise(const Bytes& g)
{
    Bytes j = g;
    const size_t s = scanStart(j);
    if (!s) return j;
    // A fixed seed gives the same noise on every run; the loop leaves the last two bytes, the
    // final FF D9, alone.
    std::mt19937 rng(7);
    for (size_t i = s + (j.size() - s) / 3; i + 2 < j.size(); ++i) {
        j[i] = uint8_t(rng());
        if (j[i] == 0xFF) j[i] = 0xD0 + (j[i] & 7);  // markers inside the scan: only restart-like noise
    }
    return j;
}

Bytes headerOnly(const Bytes& g)
{
    const size_t s = scanStart(g);
    return s ? ended(Bytes(g.begin(), g.begin() + long(s))) : g;
}
}  // namespace

const std::vector<JpegDamage>& JpegDamageKinds()
{
    // Built once, on the first call.
    static const std::vector<JpegDamage> kinds = {
        {"frame size zero", zeroSize},
        {"frame size 4096x4096", hugeSize},
        {"precision 12", precision12},
        {"four components", fourComponents},
        {"sampling factor zero", zeroSampling},
        {"quantisation table 7", badTableIndex},
        {"segment length past the end", lengthPastEnd},
        {"no frame header", noFrameHeader},
        {"scan cut short", scanCutShort},
        {"scan noise", scanNoise},
        {"no scan data", headerOnly},
    };
    return kinds;
}
