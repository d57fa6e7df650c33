#pragma once
// The simulated device's recordings and event log: "/Getlog.cgi",
// "/ClearLog.cgi", "/GetDvrHDD.cgi", "/NetworkBk.cgi", "/CancelNB.cgi" and
// "/GetSearchList.cgi", generated from a seed, strict about keys, Cookie and
// user level, with fault modes for the client's failure paths.
//
//     simdevice::Device dev(options);
//     simdevice::RecordArchive archive(simdevice::ArchiveOptions{});
//     archive.Install(dev);      // before or after dev.Start()
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/sim_device.h"

namespace simdevice {

enum class LogFault {
    None,
    CountText,      // the count reply without "COUNT=" (garbage text)
    CountTooLarge,  // reports `reportedCount` entries (more than it has)
    ShortRecords,   // pages carry 5 stray bytes after their last whole record
    HugePage,       // a page larger than the client's 4096-byte reply
    PageError,      // pages answer 500
};

enum class BackupFault {
    None,
    CutAfter,        // close the connection after `cutAfterBytes` data bytes
    Busy,            // answer with a type-6 record
    OversizedChunk,  // a type-3 head claiming 4096 bytes
    NoData,          // the end record only
    StallAfter,      // stop sending after `cutAfterBytes` bytes, keep the connection
};

enum class SearchFault {
    None,
    CountTooLarge,  // wBuffeSize claims 200 records, the body holds fewer
    HugeReply,      // a body over 2048 bytes
};

struct ArchiveOptions {
    std::uint32_t seed = 1;
    bool dvrLogLayout = true;   // ZK10 family records; false: video-server records
    int logCount = 75;          // generated entries
    int logPageRecords = 30;    // entries per page
    std::vector<int> disks = {0, 1, 5};
    bool dvd = false;
    int recordingsPerDisk = 34;
    int searchPageRecords = 30;
    std::uint32_t backupBytesPerMb = 4096;  // bytes sent per requested MB (kept small for tests)
};

struct BackupQuery {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, disk = 0, channel0 = 0, sizeMb = 0;
};

class RecordArchive {
public:
    explicit RecordArchive(ArchiveOptions options = {});
    void Install(Device& device);

    // Event log (raw 32-byte records, newest first).
    std::vector<std::uint8_t> LogRecords() const;
    void SetLogRecords(std::vector<std::uint8_t> records);
    void SetLogFault(LogFault fault, long reportedCount = 5000);
    std::uint64_t ClearCount() const;

    // Recordings.
    std::vector<std::uint8_t> DiskReply() const;
    void SetShortDiskReply(bool on);
    // The disks the disk map reports from now on (a disk taken out or put
    // in); the recordings stay as they were made.
    void SetMappedDisks(std::vector<int> disks);
    // The records a search for this disk and TYPE walks through, newest first.
    std::vector<std::array<std::uint8_t, 16>> Recordings(int disk, int type) const;
    void SetSearchFault(SearchFault fault);

    // The bytes a backup of this query delivers, and its chunking.
    std::vector<std::uint8_t> BackupBytes(const BackupQuery& query) const;
    void SetBackupFault(BackupFault fault, std::size_t cutAfterBytes = 0);
    // Paces the stream: a pause after every chunk (for player tests).
    void SetChunkDelay(unsigned ms);
    std::uint64_t CancelCount() const;
    std::uint64_t BackupsServed() const;

private:
    Reply GetLog(CommandContext& ctx);
    Reply ClearLog(CommandContext& ctx);
    Reply GetDvrHdd(CommandContext& ctx);
    Reply NetworkBk(CommandContext& ctx);
    Reply CancelNb(CommandContext& ctx);
    Reply GetSearchList(CommandContext& ctx);
    void GenerateLog();
    void GenerateRecordings();

    ArchiveOptions m_options;
    mutable std::mutex m_lock;
    std::vector<std::uint8_t> m_log;
    LogFault m_logFault = LogFault::None;
    long m_reportedCount = 0;
    std::map<std::string, std::size_t> m_logCursor;  // session -> next record
    std::uint64_t m_clears = 0;
    bool m_shortDisk = false;
    std::optional<std::vector<int>> m_mappedDisks;  // null: the options' disks
    std::map<int, std::vector<std::array<std::uint8_t, 16>>> m_recordings;  // disk -> newest first
    std::map<std::string, std::size_t> m_searchCursor;  // session|disk|type -> next record
    SearchFault m_searchFault = SearchFault::None;
    BackupFault m_backupFault = BackupFault::None;
    std::size_t m_cutAfter = 0;
    unsigned m_chunkDelayMs = 0;
    std::map<std::string, bool> m_cancelled;  // session -> CancelNB seen during a stream
    std::uint64_t m_cancels = 0, m_backups = 0;
};

}  // namespace simdevice
