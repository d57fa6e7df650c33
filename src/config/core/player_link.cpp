/*
 * Carries messages between a client and a player process over Unix-domain stream sockets, and
 * provides a named lock backed by a file. Each frame is a 16-byte little-endian header, and a
 * copy-data frame adds up to kCopyDataMaxBytes of payload; EncodePlayerFrame and DecodePlayerFrame
 * convert frames to and from bytes, and pump feeds received bytes through the decoder.
 * PlayerRuntimeFolder picks the per-user folder that holds both the sockets and the lock files.
 * PlayerWindowLink connects to one player and reads its replies on its own thread. PlayerEndpoint
 * accepts same-user connections on a listening thread, and BackupFileLock pairs an in-process
 * timed mutex with flock on a lock file.
 */
#include "config/core/player_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"

namespace {

constexpr std::size_t kFrameHead = 16;
// Upper bound on each wait for the socket to accept more bytes; a peer that stops reading for this
// long makes the send fail.
constexpr int kSendWaitMs = 2000;

// Writes v least significant byte first, so the wire order is little-endian on any host; e.g.
// 0x1201 becomes 01 12 00 00.
void putU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
std::uint32_t getU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Builds a filesystem socket address; fails for an empty path or one leaving no room in sun_path
// for the terminating NUL, which the memset supplies.
bool makeAddress(const std::string& path, sockaddr_un& sa)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof sa.sun_path) return false;
    std::memcpy(sa.sun_path, path.data(), path.size());
    return true;
}

// Accepts the peer only when the kernel reports it runs as this process's user and, if checkPid is
// set, has exactly process id pid; a failed or short credentials query rejects it.
bool peerIs(int fd, pid_t pid, bool checkPid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    if (cred.uid != ::getuid()) return false;
    return !checkPid || cred.pid == pid;
}

// Writes the whole buffer across partial sends, waiting up to kSendWaitMs before each attempt;
// MSG_NOSIGNAL turns a closed peer into a false return instead of SIGPIPE. On false, part of the
// buffer may already have gone out.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, kSendWaitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Reads what is there into `pending` and hands out whole frames; false when
// the connection ended or sent something malformed.
bool pump(int fd, std::vector<std::uint8_t>& pending, const std::function<void(const PlayerFrame&)>& deliver)
{
    std::uint8_t chunk[2048];
    // Non-blocking read, so a wake-up with nothing to read returns true instead of stalling the
    // reader thread.
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // Zero bytes means the peer closed; any other error also ends the connection.
    if (n <= 0) return false;
    pending.insert(pending.end(), chunk, chunk + n);
    // One read may hold several frames or only part of one; decoding repeats until only an
    // incomplete tail is left in pending for the next read.
    for (;;) {
        PlayerFrame frame;
        std::size_t used = 0;
        int r = DecodePlayerFrame(pending.data(), pending.size(), frame, &used);
        if (r < 0) return false;
        if (r == 0) return true;
        // Consumed bytes go before delivery, so pending always starts at a frame boundary.
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
        deliver(frame);
    }
}

}  // namespace

// Header order is kind, msg, then cbData for copy data or wParam for a message, then lParam; e.g.
// a 5-byte copy record encodes to 16 + 5 = 21 bytes. Copy data over the limit gives an empty
// vector, which sendBytes refuses.
std::vector<std::uint8_t> EncodePlayerFrame(const PlayerFrame& frame)
{
    std::vector<std::uint8_t> out(kFrameHead);
    if (frame.kind == PlayerFrame::CopyData) {
        if (frame.data.size() > kCopyDataMaxBytes) return {};
        putU32(&out[0], PlayerFrame::CopyData);
        putU32(&out[4], frame.msg);
        putU32(&out[8], std::uint32_t(frame.data.size()));
        putU32(&out[12], frame.lParam);
        out.insert(out.end(), frame.data.begin(), frame.data.end());
    } else {
        putU32(&out[0], PlayerFrame::Message);
        putU32(&out[4], frame.msg);
        putU32(&out[8], frame.wParam);
        putU32(&out[12], frame.lParam);
    }
    return out;
}

// The third field of a copy frame is its length and is checked against the limit before it is
// used, so a peer cannot make pending grow without bound. Example: a header announcing 300 bytes
// with size 100 gives 0; with size 316 it gives 1 and *used 316.
int DecodePlayerFrame(const std::uint8_t* bytes, std::size_t size, PlayerFrame& frame, std::size_t* used)
{
    if (size < kFrameHead) return 0;
    const std::uint32_t kind = getU32(bytes);
    if (kind != PlayerFrame::Message && kind != PlayerFrame::CopyData) return -1;
    // Clears data left in the frame by an earlier decode.
    frame = PlayerFrame{};
    frame.kind = kind;
    frame.msg = getU32(bytes + 4);
    frame.wParam = getU32(bytes + 8);
    frame.lParam = getU32(bytes + 12);
    std::size_t total = kFrameHead;
    if (kind == PlayerFrame::CopyData) {
        if (frame.wParam > kCopyDataMaxBytes) return -1;
        total += frame.wParam;
        if (size < total) return 0;
        frame.data.assign(bytes + kFrameHead, bytes + total);
    }
    if (used) *used = total;
    return 1;
}

namespace {
// Ours alone: a real folder (no link), owned by this user, that nobody else
// may write to.
bool isPrivateFolder(const std::string& folder)
{
    // lstat judges a symlink itself, not its target; any group or other write bit disqualifies the
    // folder.
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates the folder with mode 0700 or reuses an existing one, but returns it only when it passes
// isPrivateFolder; an existing folder of another user or with loose permissions gives empty.
std::string makePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(folder) ? folder : std::string();
}

std::mutex g_runtimeLock;
std::string g_chosenFolder;  // a private folder this process made, under g_runtimeLock
std::vector<std::string> g_madeFolders;  // every such folder, removed at exit (under g_runtimeLock)

// At exit: each private folder this process made goes, with what it holds
// (sockets and lock files of this process and of the player it started).
// A folder that is no longer ours alone is left as it is.
void removeMadeFolders()
{
    std::lock_guard<std::mutex> lock(g_runtimeLock);
    for (const std::string& folder : g_madeFolders) {
        if (!isPrivateFolder(folder)) continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (DIR* d = ::fdopendir(fd)) {
            while (const dirent* e = ::readdir(d)) {
                const std::string entry = e->d_name;
                if (entry != "." && entry != "..") ::unlinkat(fd, entry.c_str(), 0);  // never a folder
            }
            ::closedir(d);
        } else {
            ::close(fd);
        }
        ::rmdir(folder.c_str());
    }
    g_madeFolders.clear();
}
}  // namespace

// Tries, in order: the folder this process made, the folder named by kPlayerRuntimeEnv, a
// subfolder of XDG_RUNTIME_DIR, the per-uid folder under TMPDIR or /tmp, and finally a fresh
// mkdtemp folder. A result always ends in '/'; empty means no candidate passed.
std::string PlayerRuntimeFolder()
{
    std::lock_guard<std::mutex> lock(g_runtimeLock);
    // A folder this process made earlier, or the one the client that started
    // this player passed on in the environment.
    if (!g_chosenFolder.empty() && isPrivateFolder(g_chosenFolder)) return g_chosenFolder + "/";
    if (const char* chosen = std::getenv(kPlayerRuntimeEnv); chosen && *chosen == '/' && isPrivateFolder(chosen))
        return std::string(chosen) + "/";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The runtime directory itself must be an existing directory owned by this user before a
    // subfolder is made in it.
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
        const std::string folder = makePrivateFolder(std::string(runtime) + "/halvetra");
        if (!folder.empty()) return folder + "/";
    }
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored in favour of /tmp.
    const std::string base = tmp && *tmp == '/' ? std::string(tmp) : std::string("/tmp");
    const std::string usual = makePrivateFolder(base + "/halvetra-" + std::to_string(::getuid()));
    if (!usual.empty()) return usual + "/";
    // The usual name is taken by someone else (or open to others): a new
    // private folder of our own, handed to the player when it is started.
    std::string pattern = base + "/halvetra-" + std::to_string(::getuid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    // The exit handler is registered only with the first folder made, so it runs once.
    if (g_madeFolders.empty()) std::atexit(removeMadeFolders);
    // Recorded before the check, so the folder is removed at exit even when it is not used.
    g_madeFolders.push_back(pattern);
    if (!isPrivateFolder(pattern)) return {};
    // Remembered so later calls in this process return the same folder first.
    g_chosenFolder = pattern;
    return pattern + "/";
}

// Example: pid 4321 in folder F/ gives F/sarnex-4321.sock; a non-positive pid or no folder gives
// empty.
std::string PlayerSocketPath(pid_t pid)
{
    const std::string folder = PlayerRuntimeFolder();
    if (folder.empty() || pid <= 0) return {};
    return folder + "sarnex-" + std::to_string(pid) + ".sock";
}

std::string CopyDataText(const PlayerFrame& frame)
{
    const auto nul = std::find(frame.data.begin(), frame.data.end(), std::uint8_t(0));
    return std::string(frame.data.begin(), nul);
}

// Example: NETWORKBK_123 passes; an empty name, one of 32 characters or more, or one containing
// '-', '.' or '/' fails.
bool IsValidBackupMutexName(const std::string& name)
{
    if (name.empty() || name.size() >= kCopyDataMutexNameBytes) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// --- PlayerWindowLink

PlayerWindowLink::PlayerWindowLink(int fd, pid_t pid) : m_fd(fd), m_pid(pid)
{
    // The pipe lets the destructor wake the reader; without it the destructor shuts the socket
    // down instead.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    // The reader starts at once, so frames arriving before SetReceiver are read and dropped.
    m_reader = std::thread([this] { readLoop(); });
}

// Wakes the reader and joins it before closing the socket, so the reader never polls a closed
// descriptor.
PlayerWindowLink::~PlayerWindowLink()
{
    if (m_wake[1] >= 0) {
        const char c = 1;
        (void)!::write(m_wake[1], &c, 1);
    } else {
        ::shutdown(m_fd, SHUT_RDWR);
    }
    if (m_reader.joinable()) m_reader.join();
    ::close(m_fd);
    for (int fd : m_wake)
        if (fd >= 0) ::close(fd);
}

// Connecting is not enough: the peer must also be process pid of this user, or the link is refused
// and the socket closed.
std::shared_ptr<PlayerWindowLink> PlayerWindowLink::FindWindowByProcessId(pid_t pid)
{
    sockaddr_un sa{};
    if (pid <= 0 || !makeAddress(PlayerSocketPath(pid), sa)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || !peerIs(fd, pid, true)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<PlayerWindowLink>(new PlayerWindowLink(fd, pid));
}

// Checks every 20 ms for the socket file, which appears only once the player's Listen has renamed
// a listening socket into place; stops early with false when kill reports ESRCH.
bool PlayerWindowLink::WaitForPlayerIdle(pid_t pid, std::uint32_t timeoutMs)
{
    const std::string path = PlayerSocketPath(pid);
    if (path.empty()) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        if (::kill(pid, 0) != 0 && errno == ESRCH) return false;  // the player has gone
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PlayerWindowLink::BelongsToProcess() const
{
    if (m_broken.load()) return false;
    // EPERM from kill still means the process exists.
    return ::kill(m_pid, 0) == 0 || errno == EPERM;
}

// m_sendLock keeps frames from several threads whole; after one failed send every later send is
// refused.
bool PlayerWindowLink::sendBytes(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty() || m_broken.load()) return false;
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (!sendAll(m_fd, bytes.data(), bytes.size())) {
        m_broken = true;
        return false;
    }
    return true;
}

bool PlayerWindowLink::Post(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam)
{
    PlayerFrame f;
    f.msg = msg;
    f.wParam = wParam;
    f.lParam = lParam;
    return sendBytes(EncodePlayerFrame(f));
}

// Example: "abc" with size 8 sends 61 62 63 and five zeros; a 10-character text with size 4 sends
// three characters and one zero. The caller's wParam travels in the lParam field, because a copy
// frame's third field holds the length.
bool PlayerWindowLink::SendCopyData(std::uint32_t dwData, const std::string& text, std::uint32_t size,
                                    std::uint32_t wParam)
{
    if (size == 0 || size > kCopyDataMaxBytes) return false;
    PlayerFrame f;
    f.kind = PlayerFrame::CopyData;
    f.msg = dwData;
    f.lParam = wParam;
    f.data.assign(size, 0);
    std::memcpy(f.data.data(), text.data(), std::min<std::size_t>(text.size(), size - 1));
    return sendBytes(EncodePlayerFrame(f));
}

void PlayerWindowLink::SetReceiver(std::function<void(const PlayerFrame&)> receiver)
{
    std::lock_guard<std::mutex> lock(m_receiverLock);
    m_receiver = std::move(receiver);
}

void PlayerWindowLink::readLoop()
{
    std::vector<std::uint8_t> pending;
    for (;;) {
        pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The wake pipe is the second entry; without a pipe only the socket is polled.
        int r = ::poll(p, m_wake[0] >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[1].revents & POLLIN)) return;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // The receiver runs under m_receiverLock, which is what makes SetReceiver wait for a
            // call in progress.
            bool ok = pump(m_fd, pending, [this](const PlayerFrame& f) {
                std::lock_guard<std::mutex> lock(m_receiverLock);
                if (m_receiver) m_receiver(f);
            });
            if (!ok) {
                m_broken = true;
                // Wait for the end only; nothing more comes from this player.
                pollfd w{m_wake[0], POLLIN, 0};
                // Blocks on the wake pipe alone; without a pipe it returns at once.
                while (m_wake[0] >= 0 && ::poll(&w, 1, -1) < 0 && errno == EINTR) {
                }
                return;
            }
        }
    }
}

// --- PlayerEndpoint

PlayerEndpoint::~PlayerEndpoint() { Close(); }

bool PlayerEndpoint::Listen(std::function<void(const PlayerFrame&)> receiver, const std::string& path)
{
    Close();
    const std::string wanted = path.empty() ? PlayerSocketPath(::getpid()) : path;
    // Bound and listening under a name of its own first, then renamed: a
    // window that finds the socket (waiting for the player to start) can
    // connect at once; a socket bound but not yet listening would refuse it.
    const std::string fresh = wanted + ".new";
    sockaddr_un sa{};
    // Both names must fit sun_path; sa ends up holding the .new address, which is the one bound.
    if (!makeAddress(wanted, sa) || !makeAddress(fresh, sa)) return false;
    ::unlink(fresh.c_str());   // left by an earlier process of the same id
    ::unlink(wanted.c_str());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    const bool bound = ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    // On failure the wake pipe is closed too, since pipe2 may have succeeded before rename failed.
    if (!bound || ::listen(m_listen, 4) != 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
        ::rename(fresh.c_str(), wanted.c_str()) != 0) {
        ::close(m_listen);
        if (bound) ::unlink(fresh.c_str());
        m_listen = -1;
        for (int& fd : m_wake)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        return false;
    }
    // Set before the thread starts, because loop reads m_receiver without a lock.
    m_path = wanted;
    m_receiver = std::move(receiver);
    m_thread = std::thread([this] { loop(); });
    return true;
}

// Calling it again does nothing more, because every descriptor is reset to -1 and the name is
// removed only while m_listen is open.
void PlayerEndpoint::Close()
{
    // The name goes first: nobody finds a socket that no longer listens.
    if (m_listen >= 0) ::unlink(m_path.c_str());
    // The wake byte makes loop close its connections and return before the join completes.
    if (m_wake[1] >= 0) {
        const char c = 1;
        (void)!::write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
    for (int& fd : m_wake)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

bool PlayerEndpoint::Post(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam)
{
    PlayerFrame f;
    f.msg = msg;
    f.wParam = wParam;
    f.lParam = lParam;
    const auto bytes = EncodePlayerFrame(f);
    std::lock_guard<std::mutex> lock(m_lock);
    // m_lock keeps the send from racing with loop replacing or closing m_peer; false when no
    // connection has sent a frame.
    return m_peer >= 0 && sendAll(m_peer, bytes.data(), bytes.size());
}

// Polls the wake pipe, the listener and each accepted connection in one set, in that order, so
// connection i sits at p[i + 2].
void PlayerEndpoint::loop()
{
    struct Conn {
        int fd;
        std::vector<std::uint8_t> pending;
    };
    std::vector<Conn> conns;
    for (;;) {
        std::vector<pollfd> p;
        p.push_back({m_wake[0], POLLIN, 0});
        p.push_back({m_listen, POLLIN, 0});
        for (auto& c : conns) p.push_back({c.fd, POLLIN, 0});
        int r = ::poll(p.data(), nfds_t(p.size()), -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[0].revents & POLLIN)) break;
        // Only the connections that were polled have results in p.
        const std::size_t polled = conns.size();
        if (p[1].revents & POLLIN) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // At most eight connections; the peer is checked for user only, not process id.
                if (peerIs(fd, 0, false) && conns.size() < 8)
                    conns.push_back({fd, {}});
                else
                    ::close(fd);  // another user's process, or too many
            }
        }
        // Walks backwards so erasing connection i leaves the indices still to visit unchanged; a
        // connection accepted in this round is not among them.
        for (std::size_t i = polled; i-- > 0;) {
            if (!(p[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int fd = conns[i].fd;
            bool ok = pump(fd, conns[i].pending, [&](const PlayerFrame& f) {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    // Set before the receiver runs, so a Post from inside the receiver answers
                    // this connection.
                    m_peer = fd;
                }
                if (m_receiver) m_receiver(f);
            });
            if (!ok) {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_peer == fd) m_peer = -1;
                ::close(fd);
                conns.erase(conns.begin() + std::ptrdiff_t(i));
            }
        }
    }
    // On shutdown every connection is closed and no reply target remains.
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& c : conns) ::close(c.fd);
    m_peer = -1;
}

// --- BackupFileLock

BackupFileLock::~BackupFileLock()
{
    if (m_fd >= 0) ::close(m_fd);
    // Only the creating object removes the file; other holders just close their descriptor.
    if (m_owner) ::unlink(m_path.c_str());
}

std::shared_ptr<BackupFileLock> BackupFileLock::Open(const std::string& name)
{
    if (!IsValidBackupMutexName(name)) return nullptr;
    const std::string folder = PlayerRuntimeFolder();
    if (folder.empty()) return nullptr;
    const std::string path = folder + name + ".lock";
    // O_NOFOLLOW refuses a symlink placed at the lock's path.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    return std::shared_ptr<BackupFileLock>(new BackupFileLock(fd, name, path, false));
}

std::shared_ptr<BackupFileLock> BackupFileLock::CreateNew(std::string* name)
{
    char text[32] = {};
    // Example: a tick count of 123456 gives NETWORKBK_123456, which passes IsValidBackupMutexName.
    std::snprintf(text, sizeof text, "%s_%u", "NETWORKBK", unsigned(plat::GetTickCount()));
    auto lock = Open(text);
    if (!lock) return nullptr;
    lock->m_owner = true;
    if (name) *name = text;
    return lock;
}

// Takes the in-process mutex first within the same deadline, then retries flock every 5 ms.
// Threads sharing this descriptor would all get the flock, so the mutex is what excludes them. On
// failure the mutex is released again.
bool BackupFileLock::Take(std::uint32_t timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_inProcess.try_lock_until(until)) return false;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return true;
        // Any error other than contention or an interrupted call ends the wait at once.
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_inProcess.unlock();
    return false;
}

// Must follow a successful Take, which left m_inProcess held.
void BackupFileLock::Release()
{
    ::flock(m_fd, LOCK_UN);
    m_inProcess.unlock();
}
