#pragma once
// ".rze" record files: an 80-byte header, the marker word FF FF, one record per
// JPEG frame, then an index of the records' offsets and the frame count.
// All numbers are little-endian.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/types.h"
#include "platform/clock.h"

static_assert(std::endian::native == std::endian::little, "record files are written in host order");

constexpr uint32_t kRzeHeaderBytes = 80;
constexpr uint32_t kRzeFirstRecordOffset = 82;  // header + marker word
constexpr uint32_t kRzeMaxFramesPerFile = 6000;
constexpr uint32_t kRzeMaxPictureBytes = 102400;
constexpr uint32_t kRzeRecordLeadBytes = 26;  // the longest record head
constexpr uint32_t kRzeMaskPlain = 0x000000FF;
constexpr uint32_t kRzeMaskNoPicture = 0x000008FF;
constexpr uint32_t kFrameInfoMagic = 0x01234567;

enum RzeKind : BYTE { kRzeManual = 0, kRzeAlarm = 1 };

#pragma pack(push, 1)
struct RzeFileHeader {
    WORD wMagic = 0x515A;  // "ZQ" in file order
    WORD wR = 0x0052;
    char szModel[4] = {'Z', 'K', '4', '0'};
    BYTE bReserved1[16] = {};
    plat::SYSTEMTIME stCreated;
    DWORD dwFirstTimeStamp = 0;
    DWORD dwLastTimeStamp = 0;
    DWORD dwFrameCount = 0;
    BYTE bDeviceIP[4] = {};
    WORD wOne = 1;
    BYTE bZero = 0;
    BYTE bKind = kRzeManual;
    char szUserName[16] = {};  // no terminating zero when 16 characters long
    DWORD dwReserved2 = 0;
};

struct RzeIndexEntry {
    DWORD dwOffset = 0;
    DWORD dwZero = 0;
};
#pragma pack(pop)
static_assert(sizeof(RzeFileHeader) == kRzeHeaderBytes);
static_assert(sizeof(RzeIndexEntry) == 8);

// What the ring keeps about each frame (one record per slot; a recorder
// copies it and numbers the copy).
struct FrameInfo {
    DWORD dwFrameNumber = 0;
    DWORD dwLength = 0;
    DWORD dwMagic = 0;
    BYTE bChannel = 0;
    DWORD dwNoPicture = 0;
    plat::SYSTEMTIME stLocalTime;
    DWORD dwTimeStamp = 0;
    WORD wWidth = 0;
    WORD wHeight = 0;
};

// A header for a new file: creation time, device address (dotted text; anything
// else leaves zeros), user name (cut to 16 characters) and kind.
RzeFileHeader MakeRzeHeader(const plat::SYSTEMTIME& created, const std::string& serverName,
                            const std::string& userName, BYTE kind);

// Size of the record for a frame of `length` picture bytes.
inline uint32_t RzeRecordBytes(uint32_t length, bool noPicture) { return (noPicture ? 26u : 25u) + length; }

// Writes the record of one frame into `out` (capacity `outBytes`); returns its
// size, or 0 when the picture is longer than a ring slot or `out` is too small.
uint32_t BuildRzeFrameRecord(const FrameInfo& info, const uint8_t* picture, uint8_t* out, size_t outBytes);

// The index and trailing count behind the last record.
std::string BuildRzeTrailer(const uint32_t* offsets, uint32_t count);

// --- Reading (player, tests)

struct RzeFrameRef {
    uint32_t offset = 0;   // of the record
    uint32_t number = 0;
    uint32_t length = 0;   // picture bytes
    uint32_t pictureOffset = 0;
    uint16_t width = 0, height = 0;
    uint32_t timeStamp = 0;
    uint8_t channel = 0;
    bool noPicture = false;
};

struct RzeFileInfo {
    RzeFileHeader header;
    uint64_t fileBytes = 0;
    bool indexed = false;  // false: the frames were found by walking the records (a cut-off file)
    std::vector<RzeFrameRef> frames;
};

// Reads and checks a record file. A file with a complete index is read by its
// index; a cut-off file (count 0, no index) by walking its records. Every
// length and offset is checked against the file; on failure `error` says why.
bool ReadRzeFile(const std::string& path, RzeFileInfo& info, std::string* error = nullptr);

// Reads one frame's picture bytes.
bool ReadRzePicture(const std::string& path, const RzeFrameRef& frame, std::vector<uint8_t>& picture);
