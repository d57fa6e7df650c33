#pragma once
// The second record writer: an 80-byte file header followed by records, each
// framed by the same 40-byte record header before and after its payload.
// Nothing in the client writes these files yet.
//
// File header (80 bytes, little-endian), rewritten every 10th record and at close:
//   0  u32 0xADFBCE23   4  u32 first parameter   8  u32 second parameter
//   12 u32 record count 16 u32 seconds of the last record   20..79 zero
// Record header (40 bytes, little-endian):
//   0  u32 record number (1-based)   4  u32 seconds (time / 1000)
//   8  u32 0xADFBCE23                12 u32 payload length
//   16 u8 x3 the three bytes, 19 u8 0
//   20 u32 x4 the four further values
//   36 u32 milliseconds (time % 1000)
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace rec2 {
constexpr uint32_t kMagic = 0xADFBCE23u;
constexpr size_t kFileHeaderBytes = 80;
constexpr size_t kRecordHeaderBytes = 40;
constexpr uint32_t kHeaderRewriteEvery = 10;
// The longest payload one record may carry.
constexpr uint32_t kMaxPayloadBytes = 16u * 1024 * 1024;

struct RecordHeader {
    uint32_t number = 0;
    uint32_t seconds = 0;
    uint32_t length = 0;
    uint8_t bytes[3] = {};
    uint32_t values[4] = {};
    uint32_t milliseconds = 0;
};

struct FileHeader {
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    uint32_t count = 0;
    uint32_t lastSeconds = 0;
};

// Both return the bytes written (the full size), or 0 when `capacity` is too small.
size_t BuildRecordHeader(const RecordHeader& h, uint8_t* out, size_t capacity);
size_t BuildFileHeader(const FileHeader& h, uint8_t* out, size_t capacity);
// False when fewer bytes than the header are given or the magic is wrong.
bool ParseRecordHeader(const uint8_t* data, size_t available, RecordHeader* out);
bool ParseFileHeader(const uint8_t* data, size_t available, FileHeader* out);
// The time of a record written by WriteRecordNow: seconds of the local day and
// the tick counter's milliseconds.
uint32_t TimeFromClock(const plat::SYSTEMTIME& local, uint32_t ticks);
}  // namespace rec2

class CRecordWriter2 {
public:
    CRecordWriter2() = default;
    ~CRecordWriter2();  // closes an open file (header rewritten)
    CRecordWriter2(const CRecordWriter2&) = delete;
    CRecordWriter2& operator=(const CRecordWriter2&) = delete;

    // Creates a new file (never replaces one: false, errno EEXIST) and writes the file header.
    bool Open(const std::string& path, uint32_t param1, uint32_t param2);
    bool IsOpen() const { return m_fd >= 0; }
    // Appends one record. Refused (false, nothing written, counter unchanged):
    // no file, a null payload with a length, a length above kMaxPayloadBytes.
    // A failed write cuts the file back to its last whole record. When only the
    // header rewrite of every 10th record fails, the record stays and false is returned.
    bool WriteRecord(const uint8_t* payload, uint32_t length, const uint8_t bytes[3], uint32_t timeMs,
                     const uint32_t values[4]);
    // The same with the time taken from the local time and the tick counter.
    bool WriteRecordNow(const uint8_t* payload, uint32_t length, const uint8_t bytes[3], const uint32_t values[4]);
    // Rewrites the file header and closes; false when a write failed.
    bool Close();

    uint32_t Records() const { return m_records; }
    uint64_t Offset() const { return m_offset; }
    int LastError() const { return m_errno; }

    // Tests: writes fail with ENOSPC once the file would grow past `bytes` (0 = off).
    static void SetSizeLimitForTest(uint64_t bytes);

private:
    bool writeAt(const void* data, size_t bytes, uint64_t at);
    bool writeFileHeader();

    int m_fd = -1;
    std::string m_path;
    rec2::FileHeader m_header;
    uint32_t m_records = 0;
    uint64_t m_offset = 0;
    int m_errno = 0;
};
