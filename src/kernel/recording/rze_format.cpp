/*
 * Builds and reads ".rze" record files. MakeRzeHeader fills a header, BuildRzeFrameRecord lays out
 * one frame's record and BuildRzeTrailer lays out the offset index and count. ReadRzeFile checks
 * the header and marker word. It trusts the index only when every entry starts where the previous
 * record ended and the last record ends right at the index. Otherwise it walks the records from
 * offset 82. ReadRzePicture then reads the bytes of one picture that ReadRzeFile found.
 */
#include "kernel/recording/rze_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "kernel/device_identity.h"

RzeFileHeader MakeRzeHeader(const plat::SYSTEMTIME& created, const std::string& serverName,
                            const std::string& userName, BYTE kind)
{
    RzeFileHeader h;
    h.stCreated = created;
    // Milliseconds are dropped, so the header keeps whole seconds only.
    h.stCreated.wMilliseconds = 0;
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(serverName.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 &&
        c < 256 && d < 256) {
        h.bDeviceIP[0] = BYTE(a);
        h.bDeviceIP[1] = BYTE(b);
        h.bDeviceIP[2] = BYTE(c);
        h.bDeviceIP[3] = BYTE(d);
    }
    h.bKind = kind;
    // Copies at most 16 bytes; shorter names keep the zero fill from the header's initializer.
    std::memcpy(h.szUserName, userName.data(), std::min<size_t>(userName.size(), sizeof(h.szUserName)));
    return h;
}

namespace {
// These copy host-order bytes; the header's static_assert pins the host to little-endian, so the
// file is little-endian too.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t get16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
}  // namespace

uint32_t BuildRzeFrameRecord(const FrameInfo& info, const uint8_t* picture, uint8_t* out, size_t outBytes)
{
    // The length is capped before RzeRecordBytes, so the size sum cannot overflow.
    if (info.dwLength > kRzeMaxPictureBytes) return 0;
    const bool noPicture = info.dwNoPicture != 0;
    const uint32_t total = RzeRecordBytes(info.dwLength, noPicture);
    if (total > outBytes) return 0;
    // Layout: mask, number, length, width, height, time stamp, channel, 0, 5, an extra 1 for
    // no-picture, then FF FF. A plain 1000-byte picture gives a 1025-byte record with the picture
    // at 25; the no-picture form gives 1026 with the picture at 26.
    put32(out + 0, noPicture ? kRzeMaskNoPicture : kRzeMaskPlain);
    put32(out + 4, info.dwFrameNumber);
    put32(out + 8, info.dwLength);
    put16(out + 12, info.wWidth);
    put16(out + 14, info.wHeight);
    put32(out + 16, info.dwTimeStamp);
    out[20] = info.bChannel;
    out[21] = 0;
    out[22] = 5;
    size_t p = 23;
    if (noPicture) out[p++] = 1;
    out[p++] = 0xFF;
    out[p++] = 0xFF;
    // With zero length the picture pointer is never read, so it may be null.
    if (info.dwLength) std::memcpy(out + p, picture, info.dwLength);
    return total;
}

// Each entry is 8 bytes: the offset, then four zero bytes, matching RzeIndexEntry; the count
// follows. Three frames give 28 bytes. `offsets` must hold `count` values.
std::string BuildRzeTrailer(const uint32_t* offsets, uint32_t count)
{
    std::string s(size_t(count) * 8 + 4, '\0');
    auto* p = reinterpret_cast<uint8_t*>(s.data());
    for (uint32_t i = 0; i < count; ++i) put32(p + size_t(i) * 8, offsets[i]);
    put32(p + size_t(count) * 8, count);
    return s;
}

namespace {
bool fail(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return false;
}

// Parses the record head at `offset`; false when it is not a whole record.
bool parseRecord(std::ifstream& f, uint64_t fileBytes, uint64_t limit, uint32_t offset, RzeFrameRef& ref)
{
    // `limit` is where records must end: the index start when reading by index, the file end when
    // walking.
    if (uint64_t(offset) + 25 > limit) return false;
    uint8_t head[kRzeRecordLeadBytes] = {};
    // Clears a failed or end-of-file state left by an earlier read, which would otherwise make
    // seekg and read fail.
    f.clear();
    f.seekg(offset);
    // Reads only the bytes the file still has, so a 25-byte plain record ending exactly at the
    // file end still parses.
    const size_t want = size_t(std::min<uint64_t>(kRzeRecordLeadBytes, fileBytes - offset));
    if (!f.read(reinterpret_cast<char*>(head), std::streamsize(want))) return false;
    const uint32_t mask = get32(head);
    if (mask != kRzeMaskPlain && mask != kRzeMaskNoPicture) return false;
    ref.noPicture = mask == kRzeMaskNoPicture;
    const uint32_t lead = ref.noPicture ? 26 : 25;
    if (want < lead) return false;
    // The FF FF word closes the head: bytes 23–24 of a plain record, bytes 24–25 of a no-picture
    // one.
    if (get16(head + lead - 2) != 0xFFFF) return false;
    ref.offset = offset;
    ref.number = get32(head + 4);
    ref.length = get32(head + 8);
    ref.width = get16(head + 12);
    ref.height = get16(head + 14);
    ref.timeStamp = get32(head + 16);
    ref.channel = head[20];
    ref.pictureOffset = offset + lead;
    if (ref.length > kRzeMaxPictureBytes) return false;
    // Summed in 64 bits, so a huge length cannot wrap past the limit.
    return uint64_t(ref.pictureOffset) + ref.length <= limit;
}
}  // namespace

bool ReadRzeFile(const std::string& path, RzeFileInfo& info, std::string* error)
{
    // Reset first, so a failure leaves no frames from an earlier call.
    info = RzeFileInfo{};
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(error, "cannot open " + path);
    f.seekg(0, std::ios::end);
    const auto end = f.tellg();
    if (end < 0) return fail(error, "cannot read " + path);
    info.fileBytes = uint64_t(end);
    if (info.fileBytes < kRzeFirstRecordOffset) return fail(error, "too short for a record file");
    f.seekg(0);
    uint8_t head[kRzeFirstRecordOffset];
    if (!f.read(reinterpret_cast<char*>(head), sizeof(head))) return fail(error, "cannot read the header");
    std::memcpy(&info.header, head, sizeof(info.header));
    if (info.header.wMagic != 0x515A || info.header.wR != 0x0052) return fail(error, "not a record file");
    if (get16(head + 80) != 0xFFFF) return fail(error, "marker word missing");

    const uint32_t count = info.header.dwFrameCount;
    bool indexed = false;
    // The index is tried only when the count is 1 to 6000 and the file can hold the header,
    // marker, count entries and trailing count.
    if (count > 0 && count <= kRzeMaxFramesPerFile && info.fileBytes >= kRzeFirstRecordOffset + uint64_t(count) * 8 + 4) {
        uint8_t tail[4];
        f.clear();
        f.seekg(std::streamoff(info.fileBytes - 4));
        if (f.read(reinterpret_cast<char*>(tail), 4) && get32(tail) == count) {
            const uint64_t indexAt = info.fileBytes - 4 - uint64_t(count) * 8;
            std::vector<uint8_t> index(size_t(count) * 8);
            f.clear();
            f.seekg(std::streamoff(indexAt));
            if (f.read(reinterpret_cast<char*>(index.data()), std::streamsize(index.size()))) {
                indexed = true;
                uint64_t expect = kRzeFirstRecordOffset;
                for (uint32_t i = 0; i < count && indexed; ++i) {
                    RzeFrameRef ref;
                    const uint32_t at = get32(&index[size_t(i) * 8]);
                    // Records lie back to back: each entry must be where the last one ended.
                    if (at != expect || !parseRecord(f, info.fileBytes, indexAt, at, ref)) {
                        indexed = false;
                        break;
                    }
                    expect = uint64_t(ref.pictureOffset) + ref.length;
                    info.frames.push_back(ref);
                }
                // Example: one 1025-byte record at 82 ends at 1107; the index must start there, so
                // the file is 1119 bytes.
                if (indexed && expect != indexAt) indexed = false;
            }
        }
    }
    if (!indexed) {
        // A cut-off file: walk the records from the first one.
        info.frames.clear();
        uint64_t at = kRzeFirstRecordOffset;
        RzeFrameRef ref;
        while (at < info.fileBytes && info.frames.size() < kRzeMaxFramesPerFile &&
               parseRecord(f, info.fileBytes, info.fileBytes, uint32_t(at), ref)) {
            info.frames.push_back(ref);
            at = uint64_t(ref.pictureOffset) + ref.length;
        }
        // A header count of 0 with no records, as Finish leaves on a full disk, still succeeds
        // with an empty frame list.
        if (count > 0 && info.frames.empty()) return fail(error, "the index does not match the records");
    }
    info.indexed = indexed;
    return true;
}

bool ReadRzePicture(const std::string& path, const RzeFrameRef& frame, std::vector<uint8_t>& picture)
{
    if (frame.length > kRzeMaxPictureBytes) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    f.seekg(frame.pictureOffset);
    picture.resize(frame.length);
    // A zero-length frame succeeds without reading.
    return frame.length == 0 || bool(f.read(reinterpret_cast<char*>(picture.data()), std::streamsize(frame.length)));
}
