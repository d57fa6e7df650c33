#pragma once
// The link between the client and the player program "Sarnex" during a
// network backup, in place of window messages, WM_COPYDATA and a named mutex:
//
//  - every player listens on a Unix-domain socket named by its process id in
//    a private folder of the user (PlayerSocketPath); the client finds "the
//    player's window" by connecting there and checking with SO_PEERCRED that
//    the peer really is that process of the same user;
//  - frames of 16 bytes {kind, msg or dwData, wParam or cbData, lParam}
//    (little-endian u32), copy-data frames followed by cbData bytes (at most
//    1024), travel both ways on that connection;
//  - the backup mutex is a lock file in the same folder (BackupFileLock),
//    taken with flock() and timed waits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

inline constexpr std::uint32_t WM_NETWORKBK_START = 0x1200;
inline constexpr std::uint32_t WM_NETWORKBK_READY = 0x1201;
inline constexpr std::uint32_t WM_NETWORKBK_DATA = 0x1202;
inline constexpr std::uint32_t WM_NETWORKBK_END = 0x1203;
inline constexpr std::uint32_t WM_NETWORKBK_STOP = 0x1204;
inline constexpr std::uint32_t kNetworkBkNetworkFailure = 0xF0000002;
inline constexpr std::uint32_t kNetworkBkFileFailure = 0xF0000003;

inline constexpr std::uint32_t COPYDATA_BACKUP_PATH = 1;
inline constexpr std::uint32_t COPYDATA_MUTEX_NAME = 2;
inline constexpr std::uint32_t kCopyDataPathBytes = 1024;
inline constexpr std::uint32_t kCopyDataMutexNameBytes = 32;
inline constexpr std::uint32_t kCopyDataMaxBytes = 1024;

// One frame of the link.
struct PlayerFrame {
    enum Kind : std::uint32_t { Message = 1, CopyData = 2 };
    std::uint32_t kind = Message;
    std::uint32_t msg = 0;     // message number, or dwData of a copy-data record
    std::uint32_t wParam = 0;  // cbData for a copy-data record
    std::uint32_t lParam = 0;
    std::vector<std::uint8_t> data;  // copy-data bytes
};

// Encodes a frame; a copy-data record over 1024 bytes gives an empty result.
std::vector<std::uint8_t> EncodePlayerFrame(const PlayerFrame& frame);
// Decodes one frame from the front of `bytes`: 1 = a frame (consumed bytes in
// *used), 0 = more bytes needed, -1 = malformed (unknown kind, too long).
int DecodePlayerFrame(const std::uint8_t* bytes, std::size_t size, PlayerFrame& frame, std::size_t* used);

// The user's private folder for player sockets and backup locks, ending in
// "/": $XDG_RUNTIME_DIR/halvetra/ or $TMPDIR (else /tmp)/halvetra-<uid>/,
// created with mode 0700. A folder that belongs to someone else or that
// others may write to is never used: then a new private folder is made
// (mkdtemp) and kept for this process; the client names it to the player it
// starts in the environment variable kPlayerRuntimeEnv, which the player's
// call reads first. Empty when none can be had.
inline constexpr const char* kPlayerRuntimeEnv = "HALVETRA_RUNTIME_DIR";
std::string PlayerRuntimeFolder();
std::string PlayerSocketPath(pid_t pid);

// The text of a copy-data record up to its first NUL.
std::string CopyDataText(const PlayerFrame& frame);
// A backup mutex name the player accepts: 1..31 characters of A-Z a-z 0-9 _.
bool IsValidBackupMutexName(const std::string& name);

// The client's end: a connection to one player process ("its window").
class PlayerWindowLink {
public:
    ~PlayerWindowLink();
    PlayerWindowLink(const PlayerWindowLink&) = delete;
    PlayerWindowLink& operator=(const PlayerWindowLink&) = delete;

    // WindowFinder::FindWindowByProcessId: connects to the player `pid` and
    // checks the peer's credentials; null when there is no such player.
    static std::shared_ptr<PlayerWindowLink> FindWindowByProcessId(pid_t pid);
    // Waits up to timeoutMs for the player's socket to appear (the player is
    // "idle for input" once it listens). False on time-out.
    static bool WaitForPlayerIdle(pid_t pid, std::uint32_t timeoutMs);

    pid_t ProcessId() const { return m_pid; }
    // The value the player uses as lParam of WM_NETWORKBK_READY: its pid.
    std::uint32_t WindowId() const { return std::uint32_t(m_pid); }
    // The connection is up and the process still exists.
    bool BelongsToProcess() const;

    // PostMessage: false when the player is gone.
    bool Post(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    // SendMessage(WM_COPYDATA): the text zero-padded to `size` bytes (cut to
    // size - 1 so the player always finds a terminator).
    bool SendCopyData(std::uint32_t dwData, const std::string& text, std::uint32_t size, std::uint32_t wParam = 0);

    // Messages from the player (READY, STOP), called on the link's reader
    // thread. Clearing it waits for a call in progress to return.
    void SetReceiver(std::function<void(const PlayerFrame&)> receiver);

private:
    PlayerWindowLink(int fd, pid_t pid);
    void readLoop();
    bool sendBytes(const std::vector<std::uint8_t>& bytes);

    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    pid_t m_pid = 0;
    std::atomic<bool> m_broken{false};
    std::mutex m_sendLock;
    std::mutex m_receiverLock;
    std::function<void(const PlayerFrame&)> m_receiver;
    std::thread m_reader;
};

// The player's end: listens on its socket and hands every frame of every
// client connection of the same user to the receiver (on its own thread).
class PlayerEndpoint {
public:
    PlayerEndpoint() = default;
    ~PlayerEndpoint();
    PlayerEndpoint(const PlayerEndpoint&) = delete;
    PlayerEndpoint& operator=(const PlayerEndpoint&) = delete;

    // Listens at PlayerSocketPath(getpid()) (or `path` when given, for tests).
    bool Listen(std::function<void(const PlayerFrame&)> receiver, const std::string& path = {});
    void Close();
    // Sends to the connection that sent the last frame.
    bool Post(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    std::string Path() const { return m_path; }

private:
    void loop();
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_lock;
    int m_peer = -1;  // connection of the last frame
    std::function<void(const PlayerFrame&)> m_receiver;
    std::thread m_thread;
};

// The named backup mutex: a lock file "<folder><name>.lock". Both sides open
// it by name; Take waits at most timeoutMs.
class BackupFileLock {
public:
    ~BackupFileLock();
    BackupFileLock(const BackupFileLock&) = delete;
    BackupFileLock& operator=(const BackupFileLock&) = delete;

    // Creates (or opens) the lock of that name; null for an invalid name or
    // when the folder cannot be used.
    static std::shared_ptr<BackupFileLock> Open(const std::string& name);
    // "NETWORKBK_%d" with the tick count, created now.
    static std::shared_ptr<BackupFileLock> CreateNew(std::string* name);

    bool Take(std::uint32_t timeoutMs);
    void Release();
    const std::string& Name() const { return m_name; }

private:
    BackupFileLock(int fd, std::string name, std::string path, bool owner)
        : m_fd(fd), m_name(std::move(name)), m_path(std::move(path)), m_owner(owner) {}
    int m_fd = -1;
    std::string m_name, m_path;
    bool m_owner = false;          // created here: the file goes with the object
    std::timed_mutex m_inProcess;  // one holder in this process at a time
};
