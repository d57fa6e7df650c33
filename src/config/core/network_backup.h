#pragma once
// Network backup: the device's disk map ("/GetDvrHDD.cgi"), the download of a
// stretch of recording ("/NetworkBk.cgi", a stream of records with no HTTP
// head) into a local ".dvr" file, the file names, and the block through
// which the search list hands a recording to the backup page.
// Widget-free; the page and its progress dialog are config/download_file_page.h.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/core/progress_sink.h"
#include "platform/sync.h"

class PlayerWindowLink;
class BackupFileLock;
class CBlockingSocket;

// --- g_BackupRequest: a recording handed from the search list to the page.
struct BackupRequestBlock {
    std::uint8_t pending;        // 1 = a request waits
    std::uint8_t kind;           // 0 alarm, 1 motion, 3 manual, 15 system
    std::uint8_t year;           // year - 2000
    std::uint8_t month, day, hour, minute, second;
    std::uint8_t diskListIndex;
    std::uint8_t channel;        // 1..16; 0 = keep the page's channel
    std::uint8_t reserved[2];    // always 0
};
static_assert(sizeof(BackupRequestBlock) == 12);
extern BackupRequestBlock g_BackupRequest;
// The disk of the recording g_BackupRequest hands over, as the Search List
// listed it: the block carries only its place in that page's disk list,
// which the backup page's own disk map may give to another disk (or to
// none). disk -1: not known (the place alone counts then).
struct BackupRequestDisk {
    int disk = -1;
    std::string name;
};
extern BackupRequestDisk g_BackupRequestDisk;
// Clears g_BackupRequest and g_BackupRequestDisk.
void ClearBackupRequest();

// --- "/GetDvrHDD.cgi"
inline constexpr std::size_t kDvrHddReplyBytes = 1024;
struct DvrHddReply {
    std::uint8_t bitmap[32] = {};  // disk n present: bit n % 8 of byte n / 8
    std::uint8_t dvdFlag = 0;      // non-zero: disk 1 is a DVD drive
};
// A reply shorter than 33 bytes is refused; bytes beyond 33 are ignored.
bool ParseDvrHddReply(const std::uint8_t* body, std::size_t size, DvrHddReply& out);
bool DiskPresent(const DvrHddReply& reply, int disk);
// "MASTER", "DVD"/"SLAVE", "EXT-%.2d" (disk - 3); empty for disks 2 and 3.
std::string DiskName(int disk, bool dvd);

// The disks a page lists, in ascending order (disks 2 and 3 never), with both
// lookup tables (255 = none).
struct DiskList {
    std::vector<std::string> names;
    std::uint8_t positionToDisk[256];
    std::uint8_t diskToPosition[256];
    DiskList();
    int Count() const { return int(names.size()); }
    // The disk at a list position; -1 when the position is not listed.
    int DiskAt(int position) const;
};
DiskList BuildDiskList(const DvrHddReply& reply);

// Requests the disk map with only the Cookie; false on any failure (a body
// over 1024 bytes or under 33 bytes included).
bool RequestDvrHdd(DvrHddReply& out);

// --- File names
// "<folder>/CH%.2d_%.4d.dvr" for the first number 1..9999 with no such file,
// else "<folder>/CH%.2d_Temp.dvr". Empty when the name would not fit in 512
// bytes or the channel is outside 1..16.
std::string NextFreeBackupFileName(const std::string& folder, unsigned channel);

// --- "/NetworkBk.cgi"
struct NetworkBkQuery {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int disk = 0;
    int channel0 = 0;  // counted from 0
    int sizeMb = 5;
};
// "/NetworkBk.cgi?Cookie=%s&Year=%d&..." with the session value (also when
// empty; percent-encoded like every query value).
std::string BuildNetworkBkUrl(const NetworkBkQuery& query);

inline constexpr std::uint32_t kNetworkBkMaxChunk = 2048;
inline constexpr std::size_t kNetworkBkRequestBytes = 512;
enum NetworkBkChunkType : std::uint32_t { NetworkBkEnd = 1, NetworkBkData = 3, NetworkBkBusy = 6 };

// WM_DOWNLOADSTATUS codes.
enum DownloadStatus : int {
    DownloadSendFailed = 1,   // 4065
    DownloadPathInvalid = 2,  // 4105
    DownloadFailed = 3,       // 4106
    DownloadNoRecord = 4,     // 4107
    DownloadSuccess = 5,      // "Success"
    DownloadPercent = 6,      // value = per cent
    DownloadBusy = 7,         // 4115
};
// The status text of a code ("" for 6).
std::string DownloadStatusText(int code);

// What the download thread needs of the world around it.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    // WM_DOWNLOADSTATUS (posted; called on the download thread).
    virtual void Status(int code, int percent) = 0;
};

// The player following a download: DATA notices go only to a player that
// answered READY and has not stopped; END goes to a player that was sent
// START for this download and has not stopped, whether or not its READY has
// been handled yet (a download may end before that); STOP goes to any
// player link.
struct DownloadPlayer {
    std::shared_ptr<PlayerWindowLink> link;   // h_PlayerWindow, or null
    std::atomic<bool> told{false};            // WM_NETWORKBK_START went to it
    std::atomic<bool> acked{false};           // f_PlayerAcked
    std::atomic<bool> stopped{false};         // f_PlayerStopped
    std::atomic<std::uint32_t> notifyBytes{0};  // dw_PlayerNotifyBytes
    bool Following() const { return link && acked.load() && !stopped.load(); }
    bool Told() const { return link && (told.load() || acked.load()) && !stopped.load(); }
};

// One download (DownloadFileThread). Run() on a worker; Stop() from any thread
// wakes it within a moment.
class NetworkBackupDownload {
public:
    struct Params {
        std::string server;  // dotted IPv4 (empty: resolved from the empty name)
        std::uint16_t port = 80;
        NetworkBkQuery query;
        std::string filePath;
        std::string hostText;  // "Host:" value (g_strLocalIP)
    };
    NetworkBackupDownload(Params params, std::shared_ptr<DownloadPlayer> player,
                          std::shared_ptr<BackupFileLock> lock, std::shared_ptr<DownloadObserver> observer,
                          std::shared_ptr<ProgressSink> progress);
    ~NetworkBackupDownload();

    plat::EventHandle StartEvent() const { return m_start; }
    void Stop();
    // Returns the final status code (1..5, 7), or 0 when stopped. However it
    // ends, a player told of the download hears of the end (END or STOP).
    int Run();
    std::uint64_t Total() const { return m_total.load(); }
    // Where the data of a download that did not succeed was kept ("" when
    // nothing was written or the download succeeded).
    std::string PartialPath() const;

    // Waits for the backup lock (bounded) around each append.
    static constexpr std::uint32_t kLockWaitMs = 10000;
    static constexpr int kReceiveSeconds = 10;

private:
    int runSteps();
    int finishFailed(int status, std::uint32_t stopCode, bool endNotice);
    bool appendData(const std::uint8_t* data, std::size_t size);
    bool receiveAll(std::uint8_t* out, std::size_t size);
    // DATA: only to a following player; END: only to a player told of the
    // download; STOP: to any player link.
    void notify(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    void status(int code, int percent = 0);

    Params m_params;
    std::shared_ptr<DownloadPlayer> m_player;
    std::shared_ptr<BackupFileLock> m_lock;
    std::shared_ptr<DownloadObserver> m_observer;
    std::shared_ptr<ProgressSink> m_progress;
    plat::EventHandle m_start = plat::CreateEvent(false, false);
    plat::EventHandle m_stop = plat::CreateEvent(true, false);
    std::mutex m_socketLock;
    std::shared_ptr<CBlockingSocket> m_socket;
    std::atomic<std::uint64_t> m_total{0};
    bool m_endNoticeSent = false;  // END or STOP went to the player (download thread only)
    mutable std::mutex m_partialLock;
    std::string m_partial;
};

// The file a download that did not complete leaves behind: "<path>.part".
std::string PartialBackupPath(const std::string& path);
// Moves `path` to "<path>.part", or "<path>.2.part" ... when that exists (an
// earlier partial file is never replaced); the new name, or "" on failure.
std::string KeepPartialBackup(const std::string& path);
