#pragma once
// Writes one ".rze" record file: the header at creation, one write per frame
// record, and the header, index and count when it is finished. A failed write
// cuts the file back to its last whole record, so finishing still leaves a
// valid file.
#include <memory>
#include <string>
#include <vector>

#include "kernel/recording/rze_format.h"

class RzeWriter {
public:
    RzeWriter();
    ~RzeWriter();  // finishes an open file
    RzeWriter(const RzeWriter&) = delete;
    RzeWriter& operator=(const RzeWriter&) = delete;

    // Creates a new file; never replaces an existing one (false, errno EEXIST).
    bool Create(const std::string& path, const RzeFileHeader& header);
    bool IsOpen() const { return m_fd >= 0; }
    // Appends a frame as number Frames() + 1; false on a write error (the file
    // is then cut back to its last whole record) or a picture too long.
    bool WriteFrame(const FrameInfo& info, const uint8_t* picture);
    // WriteFrame in two steps: PrepareFrame copies the frame into the
    // writer's record buffer (so its source may be reused at once), and
    // CommitFrame writes it. False as WriteFrame; a failed Prepare writes nothing.
    bool PrepareFrame(const FrameInfo& info, const uint8_t* picture);
    bool CommitFrame();
    // Rewrites the header with the count and last time stamp, writes the index
    // and the count and closes. When the index does not fit (full disk), the
    // last records are dropped until it does. False when frames were dropped
    // or a write failed.
    bool Finish();

    uint32_t Frames() const { return m_offsets.empty() ? 0 : uint32_t(m_offsets.size()) - 1; }
    // The frame count the last finished file was closed with.
    uint32_t FinishedFrames() const { return m_finishedFrames; }
    uint64_t Offset() const { return m_offset; }
    const std::string& Path() const { return m_path; }
    int LastError() const { return m_errno; }

    // Tests: the next writes fail with ENOSPC once the file would grow past `bytes` (0 = off).
    static void SetSizeLimitForTest(uint64_t bytes);

private:
    bool writeAt(const void* data, size_t bytes, uint64_t at);
    void close();

    int m_fd = -1;
    std::string m_path;
    RzeFileHeader m_header;
    std::vector<uint32_t> m_offsets;  // record offsets, then the offset behind the last record
    std::vector<uint32_t> m_stamps;   // each record's time stamp (for a cut-back finish)
    std::unique_ptr<uint8_t[]> m_record;
    FrameInfo m_prepared;          // the frame PrepareFrame copied into m_record
    uint32_t m_preparedBytes = 0;  // its record length, 0 when none is waiting
    uint64_t m_offset = 0;
    int m_errno = 0;
    uint32_t m_finishedFrames = 0;
};
