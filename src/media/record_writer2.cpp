/*
 * Serializes the rec2 headers field by field as little-endian words and writes them with
 * positional writes at a tracked end offset. The file header's count and last seconds are updated
 * after each record. They reach the disk only every tenth record and at Close, which also syncs.
 * Open must come first; each record advances m_offset by twice the header plus its payload.
 */
#include "media/record_writer2.h"

#include "kernel/file_write.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// This size limit is shared by every writer in the process, and 0 turns it off; being atomic, any
// thread may set it.
std::atomic<uint64_t> g_sizeLimit{0};

// Byte order is fixed whatever the host's: 0x01020304 is stored as 04 03 02 01.
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

namespace rec2 {

size_t BuildRecordHeader(const RecordHeader& h, uint8_t* out, size_t capacity)
{
    if (!out || capacity < kRecordHeaderBytes) return 0;
    // Zeroing first leaves the unused byte 19 of a record header and bytes 20 to 79 of a file
    // header at zero.
    std::memset(out, 0, kRecordHeaderBytes);
    Put32(out + 0, h.number);
    Put32(out + 4, h.seconds);
    Put32(out + 8, kMagic);
    Put32(out + 12, h.length);
    std::memcpy(out + 16, h.bytes, 3);
    for (int i = 0; i < 4; ++i) Put32(out + 20 + 4 * i, h.values[i]);
    Put32(out + 36, h.milliseconds);
    return kRecordHeaderBytes;
}

size_t BuildFileHeader(const FileHeader& h, uint8_t* out, size_t capacity)
{
    if (!out || capacity < kFileHeaderBytes) return 0;
    std::memset(out, 0, kFileHeaderBytes);
    Put32(out + 0, kMagic);
    Put32(out + 4, h.param1);
    Put32(out + 8, h.param2);
    Put32(out + 12, h.count);
    Put32(out + 16, h.lastSeconds);
    return kFileHeaderBytes;
}

bool ParseRecordHeader(const uint8_t* data, size_t available, RecordHeader* out)
{
    // The fields go into a local copy, and *out is assigned only after the size and magic checks
    // pass, so a refused header leaves *out untouched.
    if (!data || !out || available < kRecordHeaderBytes || Get32(data + 8) != kMagic) return false;
    RecordHeader h;
    h.number = Get32(data);
    h.seconds = Get32(data + 4);
    h.length = Get32(data + 12);
    std::memcpy(h.bytes, data + 16, 3);
    for (int i = 0; i < 4; ++i) h.values[i] = Get32(data + 20 + 4 * i);
    h.milliseconds = Get32(data + 36);
    *out = h;
    return true;
}

bool ParseFileHeader(const uint8_t* data, size_t available, FileHeader* out)
{
    if (!data || !out || available < kFileHeaderBytes || Get32(data) != kMagic) return false;
    out->param1 = Get32(data + 4);
    out->param2 = Get32(data + 8);
    out->count = Get32(data + 12);
    out->lastSeconds = Get32(data + 16);
    return true;
}

uint32_t TimeFromClock(const plat::SYSTEMTIME& local, uint32_t ticks)
{
    // For example, 13:05:07 gives 47107 seconds and ticks 123456 give 456, so the result is
    // 47107456. The largest value, 86399999, fits in 32 bits. The milliseconds come from the tick
    // counter, not the clock.
    const uint32_t secondOfDay = uint32_t(local.wHour) * 3600u + uint32_t(local.wMinute) * 60u + local.wSecond;
    return secondOfDay * 1000u + ticks % 1000u;
}

}  // namespace rec2

void CRecordWriter2::SetSizeLimitForTest(uint64_t bytes) { g_sizeLimit = bytes; }

CRecordWriter2::~CRecordWriter2()
{
    if (IsOpen()) Close();
}

bool CRecordWriter2::writeAt(const void* data, size_t bytes, uint64_t at)
{
    // Any failure's errno lands in m_errno, which LastError reports.
    return WriteAllAt(m_fd, data, bytes, at, g_sizeLimit.load(), &m_errno);
}

bool CRecordWriter2::writeFileHeader()
{
    uint8_t head[rec2::kFileHeaderBytes];
    rec2::BuildFileHeader(m_header, head, sizeof(head));
    // The header is always written at offset 0, overwriting the old one in place, so the file
    // never grows here.
    return writeAt(head, sizeof(head), 0);
}

bool CRecordWriter2::Open(const std::string& path, uint32_t param1, uint32_t param2)
{
    // Reopening first closes the previous file, with that file's header rewrite.
    if (IsOpen()) Close();
    m_errno = 0;
    // O_EXCL makes an existing path fail with EEXIST instead of being replaced.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_errno = errno;
        return false;
    }
    m_path = path;
    m_header = rec2::FileHeader{param1, param2, 0, 0};
    m_records = 0;
    // If the first header write fails, the file just created is closed and removed, and LastError
    // keeps the write's error.
    if (!writeFileHeader()) {
        const int e = m_errno;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(path.c_str());
        m_errno = e;
        return false;
    }
    m_offset = rec2::kFileHeaderBytes;
    return true;
}

bool CRecordWriter2::WriteRecord(const uint8_t* payload, uint32_t length, const uint8_t bytes[3], uint32_t timeMs,
                                 const uint32_t values[4])
{
    if (!IsOpen()) return false;
    if ((length && !payload) || length > rec2::kMaxPayloadBytes) {
        m_errno = EINVAL;
        return false;
    }
    // At UINT32_MAX the next number would wrap to 0, so further records are refused.
    if (m_records == UINT32_MAX) {
        m_errno = EFBIG;
        return false;
    }
    rec2::RecordHeader h;
    h.number = m_records + 1;
    // For example, a time of 47107456 is split into 47107 seconds and 456 milliseconds.
    h.seconds = timeMs / 1000;
    h.milliseconds = timeMs % 1000;
    h.length = length;
    // A null bytes or values argument leaves those fields zero.
    if (bytes) std::memcpy(h.bytes, bytes, 3);
    if (values) std::memcpy(h.values, values, sizeof(h.values));
    uint8_t head[rec2::kRecordHeaderBytes];
    rec2::BuildRecordHeader(h, head, sizeof(head));

    const uint64_t start = m_offset;
    // The order is leading header at start, payload at start+40, and trailing copy at
    // start+40+length; an empty payload skips its write.
    const bool ok = writeAt(head, sizeof(head), start) && (length == 0 || writeAt(payload, length, start + sizeof(head))) &&
                    writeAt(head, sizeof(head), start + sizeof(head) + length);
    if (!ok) {
        // Leave no half record behind: the file ends with the last whole one.
        while (::ftruncate(m_fd, off_t(start)) < 0 && errno == EINTR) {
        }
        return false;
    }
    m_records = h.number;
    // For example, a first record of 100 bytes starts at 80 and moves the offset to 80+40+100+40 =
    // 260.
    m_offset = start + 2 * sizeof(head) + length;
    m_header.count = m_records;
    m_header.lastSeconds = h.seconds;
    // The counters have already advanced, so a failed rewrite keeps the record.
    if (m_records % rec2::kHeaderRewriteEvery == 0 && !writeFileHeader()) return false;  // in place, never grows
    return true;
}

bool CRecordWriter2::WriteRecordNow(const uint8_t* payload, uint32_t length, const uint8_t bytes[3],
                                    const uint32_t values[4])
{
    plat::SYSTEMTIME now;
    plat::GetLocalTime(&now);
    return WriteRecord(payload, length, bytes, rec2::TimeFromClock(now, plat::GetTickCount()), values);
}

bool CRecordWriter2::Close()
{
    if (!IsOpen()) return false;
    bool ok = writeFileHeader();
    if (::fsync(m_fd) < 0) ok = false;
    if (::close(m_fd) < 0) ok = false;
    // The descriptor is dropped even when fsync or close fails; those failures only make the
    // result false and are not stored in m_errno.
    m_fd = -1;
    return ok;
}
