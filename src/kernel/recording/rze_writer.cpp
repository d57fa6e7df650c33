/*
 * Writes one ".rze" file at a time. Create makes the file exclusively and writes the header and
 * marker word. Then each frame goes through PrepareFrame, which builds its record in a buffer, and
 * CommitFrame, which writes it at m_offset; WriteFrame does both in one call. Finish writes the
 * index and the final header, syncs and closes; the destructor calls it for a file left open.
 * Every write goes through WriteAllAt with the size limit set by SetSizeLimitForTest.
 */
#include "kernel/recording/rze_writer.h"

#include "kernel/file_write.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Shared by every writer and read at each write.
std::atomic<uint64_t> g_sizeLimit{0};
// Room for the longest record: a 26-byte no-picture head plus a full ring-slot picture.
constexpr size_t kRecordBufferBytes = kRzeRecordLeadBytes + kRzeMaxPictureBytes;
}  // namespace

void RzeWriter::SetSizeLimitForTest(uint64_t bytes) { g_sizeLimit = bytes; }

RzeWriter::RzeWriter() : m_record(new uint8_t[kRecordBufferBytes]) {}

RzeWriter::~RzeWriter()
{
    if (IsOpen()) Finish();
}

bool RzeWriter::writeAt(const void* data, size_t bytes, uint64_t at)
{
    return WriteAllAt(m_fd, data, bytes, at, g_sizeLimit.load(), &m_errno);
}

bool RzeWriter::Create(const std::string& path, const RzeFileHeader& header)
{
    if (IsOpen()) Finish();
    m_errno = 0;
    // O_EXCL makes the call fail when the name is taken, so an existing file is never overwritten;
    // errno is kept in m_errno.
    m_fd = OpenFile(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_errno = errno;
        return false;
    }
    m_path = path;
    m_header = header;
    m_header.dwFirstTimeStamp = m_header.dwLastTimeStamp = m_header.dwFrameCount = 0;
    m_offsets.clear();
    // One start offset plus one end offset per frame, up to 6000 frames.
    m_offsets.reserve(kRzeMaxFramesPerFile + 1);
    m_stamps.clear();
    m_stamps.reserve(kRzeMaxFramesPerFile);
    uint8_t head[kRzeFirstRecordOffset];
    std::memcpy(head, &m_header, kRzeHeaderBytes);
    head[80] = head[81] = 0xFF;
    // A header that cannot be written removes the file; the write's errno is kept over anything
    // set by close or unlink.
    if (!writeAt(head, sizeof(head), 0)) {
        const int e = m_errno;
        close();
        ::unlink(path.c_str());
        m_errno = e;
        return false;
    }
    m_offset = kRzeFirstRecordOffset;
    // Each commit appends its record's end, so entries 0 to count-1 are record starts and the last
    // entry is where the next record or the index goes.
    m_offsets.push_back(uint32_t(m_offset));
    return true;
}

bool RzeWriter::WriteFrame(const FrameInfo& frame, const uint8_t* picture)
{
    return PrepareFrame(frame, picture) && CommitFrame();
}

bool RzeWriter::PrepareFrame(const FrameInfo& frame, const uint8_t* picture)
{
    m_preparedBytes = 0;
    if (!IsOpen()) return false;
    if (Frames() >= kRzeMaxFramesPerFile) {
        m_errno = EFBIG;
        return false;
    }
    m_prepared = frame;
    // The file numbers its frames from 1, replacing the ring's number.
    m_prepared.dwFrameNumber = Frames() + 1;
    const uint32_t bytes = BuildRzeFrameRecord(m_prepared, picture, m_record.get(), kRecordBufferBytes);
    if (bytes == 0) {
        m_errno = EINVAL;
        return false;
    }
    // The record plus an index that would then hold Frames()+1 entries and its count must stay
    // within 32-bit offsets.
    if (m_offset + bytes + uint64_t(Frames() + 1) * 8 + 4 > 0xFFFFFFFFull) {  // offsets are 32-bit
        m_errno = EFBIG;
        return false;
    }
    m_preparedBytes = bytes;
    return true;
}

bool RzeWriter::CommitFrame()
{
    const uint32_t bytes = m_preparedBytes;
    m_preparedBytes = 0;
    if (!IsOpen() || bytes == 0) return false;
    if (!writeAt(m_record.get(), bytes, m_offset)) {
        // A failed write is cut back to m_offset so no partial record stays; the loop retries
        // calls broken by EINTR.
        while (::ftruncate(m_fd, off_t(m_offset)) < 0 && errno == EINTR) {
        }
        return false;
    }
    m_offset += bytes;
    m_offsets.push_back(uint32_t(m_offset));
    m_stamps.push_back(m_prepared.dwTimeStamp);
    // Only the first frame rewrites the header, to store its time stamp.
    if (m_prepared.dwFrameNumber == 1) {
        m_header.dwFirstTimeStamp = m_prepared.dwTimeStamp;
        writeAt(&m_header, kRzeHeaderBytes, 0);  // overwrites in place, never grows the file
    }
    return true;
}

bool RzeWriter::Finish()
{
    if (!IsOpen()) return false;
    bool whole = true;
    for (;;) {
        const uint32_t count = Frames();
        m_header.dwFrameCount = count;
        m_header.dwLastTimeStamp = count ? m_stamps[count - 1] : 0;
        if (count == 0) m_header.dwFirstTimeStamp = 0;
        const std::string trailer = BuildRzeTrailer(m_offsets.data(), count);
        if (writeAt(trailer.data(), trailer.size(), m_offset)) break;
        // No room for the index: give up the last record and try again.
        whole = false;
        if (count == 0) {
            m_header.dwFrameCount = 0;  // an empty, cut-off file: header and marker only
            break;
        }
        m_offsets.pop_back();
        m_stamps.pop_back();
        m_offset = m_offsets.back();
        while (::ftruncate(m_fd, off_t(m_offset)) < 0 && errno == EINTR) {
        }
    }
    m_finishedFrames = m_header.dwFrameCount;
    if (!writeAt(&m_header, kRzeHeaderBytes, 0)) whole = false;
    if (SyncFile(m_fd) < 0) whole = false;
    close();
    // False when a frame was dropped, the header write failed or the sync failed; the file is
    // closed in every case.
    return whole;
}

void RzeWriter::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}
