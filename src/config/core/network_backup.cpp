/*
 * Downloads a stretch of recording from the device into a local .dvr file, and provides the
 * helpers the backup page needs: it parses the device's disk bitmap into a disk list, picks a free
 * file name and builds the NetworkBk.cgi URL. Run waits for the start or stop event, connects,
 * sends the request, checks that the target file is empty, then reads 8-byte record heads and
 * appends each data payload to the file under the shared backup lock. Each append is reported to
 * the observer as a percentage and, as DATA notices, to a following player. Stop may come from any
 * thread; it shuts down the socket, which m_socketLock guards together with its creation. A
 * download that ends with data written renames its file to a partial name, which PartialPath then
 * returns.
 */
#include "config/core/network_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/core/player_link.h"
#include "kernel/app_globals.h"
#include "kernel/blocking_socket.h"
#include "kernel/cgi_client.h"
#include "resources/string_table.h"

// Zero-initialised, so pending is 0 and no request waits at start.
BackupRequestBlock g_BackupRequest = {};
BackupRequestDisk g_BackupRequestDisk;

void ClearBackupRequest()
{
    // The block is 12 plain bytes, so a memset also clears pending.
    std::memset(&g_BackupRequest, 0, sizeof g_BackupRequest);
    g_BackupRequestDisk = BackupRequestDisk();
}

bool ParseDvrHddReply(const std::uint8_t* body, std::size_t size, DvrHddReply& out)
{
    // 33 bytes are the 32 bitmap bytes plus the DVD flag byte.
    if (!body || size < 33) return false;
    std::memcpy(out.bitmap, body, 32);
    out.dvdFlag = body[32];
    return true;
}

bool DiskPresent(const DvrHddReply& reply, int disk)
{
    if (disk < 0 || disk > 255) return false;
    // Example: disk 10 is bit 2 of byte 1; the 32 bytes cover disks 0..255.
    return (reply.bitmap[disk / 8] >> (disk % 8)) & 1;
}

std::string DiskName(int disk, bool dvd)
{
    if (disk == 0) return "MASTER";
    if (disk == 1) return dvd ? "DVD" : "SLAVE";
    // Disks 2 and 3 get no name; disk 4 gives "EXT-01" and disk 255 gives "EXT-252".
    if (disk < 4 || disk > 255) return {};
    char text[16];
    std::snprintf(text, sizeof text, "EXT-%.2d", disk - 3);
    return text;
}

DiskList::DiskList()
{
    // 255 means "none" in both tables until BuildDiskList fills them.
    std::memset(positionToDisk, 255, sizeof positionToDisk);
    std::memset(diskToPosition, 255, sizeof diskToPosition);
}

int DiskList::DiskAt(int position) const
{
    if (position < 0 || position >= Count() || position > 255) return -1;
    return positionToDisk[position] == 255 ? -1 : positionToDisk[position];
}

DiskList BuildDiskList(const DvrHddReply& reply)
{
    DiskList list;
    // The loop stops at 254, so disk 255 is never listed; as a position value it would read as
    // "none".
    for (int disk = 0; disk < 255; ++disk) {  // 255 marks "none" in the tables
        // Positions stay consecutive over the skipped disks. Example: disks 0, 1 and 4 present
        // give positions 0, 1, 2 named MASTER, SLAVE (or DVD), EXT-01.
        if (disk == 2 || disk == 3 || !DiskPresent(reply, disk)) continue;
        const int position = list.Count();
        list.names.push_back(DiskName(disk, reply.dvdFlag != 0));
        list.positionToDisk[position] = std::uint8_t(disk);
        list.diskToPosition[disk] = std::uint8_t(position);
    }
    return list;
}

bool RequestDvrHdd(DvrHddReply& out)
{
    CgiRequest request(CGI_GETDVRHDD);
    request.AddCookie();
    std::vector<std::uint8_t> body(kDvrHddReplyBytes, 0);
    UINT length = 0;
    if (!OrvixSendCommand(CGI_GETDVRHDD, request.GetUrl(), nullptr, 0, nullptr, body.data(), &length,
                          UINT(body.size()), 15, 15))
        return false;
    // The reported length is clamped to the 1024-byte buffer before parsing.
    return ParseDvrHddReply(body.data(), std::min<std::size_t>(length, body.size()), out);
}

std::string NextFreeBackupFileName(const std::string& folder, unsigned channel)
{
    if (folder.empty() || channel < 1 || channel > 16) return {};
    char name[512];
    // Example: CH03_0001.dvr exists, so CH03_0002.dvr is tried next.
    for (int i = 1; i <= 9999; ++i) {
        int n = std::snprintf(name, sizeof name, "%s/CH%.2u_%.4d.dvr", folder.c_str(), channel, i);
        // A name truncated to 512 bytes gives an empty result rather than a wrong path.
        if (n < 0 || std::size_t(n) >= sizeof name) return {};
        // A number whose download broke off keeps its partial file: skip it
        // too, so that the next failure never meets the earlier one.
        struct stat st {};
        // lstat treats a symbolic link as a taken name.
        if (::lstat(name, &st) != 0 && ::lstat(PartialBackupPath(name).c_str(), &st) != 0) return name;
    }
    // Once 1..9999 are all taken, the Temp name is returned whether or not it exists.
    int n = std::snprintf(name, sizeof name, "%s/CH%.2u_Temp.dvr", folder.c_str(), channel);
    if (n < 0 || std::size_t(n) >= sizeof name) return {};
    return name;
}

std::string BuildNetworkBkUrl(const NetworkBkQuery& q)
{
    char text[256];
    std::snprintf(text, sizeof text, "&Year=%d&Month=%d&Day=%d&Hour=%d&Minute=%d&Second=%d&Num=%d&CH=%d&Size=%d",
                  q.year, q.month, q.day, q.hour, q.minute, q.second, q.disk, q.channel0, q.sizeMb);
    const std::string session = SessionId();
    // The Cookie comes first, percent-encoded; the fixed fields follow it.
    return std::string("/NetworkBk.cgi?Cookie=") + EncodeQueryValue(session) + text;
}

std::string DownloadStatusText(int code)
{
    switch (code) {
    // Codes map to string resources; DownloadPercent and unknown codes give an empty text.
    case DownloadSendFailed: return res::LoadString(4065);
    case DownloadPathInvalid: return res::LoadString(4105);
    case DownloadFailed: return res::LoadString(4106);
    case DownloadNoRecord: return res::LoadString(4107);
    case DownloadSuccess: return "Success";
    case DownloadBusy: return res::LoadString(4115);
    default: return {};
    }
}

std::string PartialBackupPath(const std::string& path) { return path + ".part"; }

std::string KeepPartialBackup(const std::string& path)
{
    // Never over an earlier partial file: "<path>.part", else "<path>.2.part" ...
    for (int n = 1; n <= 999; ++n) {
        const std::string to = n == 1 ? PartialBackupPath(path) : path + "." + std::to_string(n) + ".part";
        // The no-replace rename checks and moves in one step; on EEXIST the next number is tried.
        // Example: with "x.dvr.part" present, the move goes to "x.dvr.2.part".
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno == EEXIST) continue;
        // EINVAL or ENOSYS mean the rename flag is unsupported, so the link fallback follows; any
        // other error gives up.
        if (errno != EINVAL && errno != ENOSYS) return {};
        // A file system without the no-replace rename: a new link fails on an existing name too.
        if (::link(path.c_str(), to.c_str()) == 0) {
            ::unlink(path.c_str());
            // The original name is unlinked only after the new link exists, so the data is always
            // under at least one name.
            return to;
        }
        if (errno != EEXIST) return {};
    }
    // All 999 names are taken: the file stays where it is.
    return {};
}

// --- The download

NetworkBackupDownload::NetworkBackupDownload(Params params, std::shared_ptr<DownloadPlayer> player,
                                             std::shared_ptr<BackupFileLock> lock,
                                             std::shared_ptr<DownloadObserver> observer,
                                             std::shared_ptr<ProgressSink> progress)
    : m_params(std::move(params)), m_player(std::move(player)), m_lock(std::move(lock)),
      m_observer(std::move(observer)), m_progress(std::move(progress))
{
    // The default player has no link, so notify drops every message, but m_player is never null.
    if (!m_player) m_player = std::make_shared<DownloadPlayer>();
}

NetworkBackupDownload::~NetworkBackupDownload() = default;

void NetworkBackupDownload::Stop()
{
    // Stop is set first, so a Receive that the shutdown interrupts is read as a stop and not as a
    // network failure; before step 2 there is no socket to shut down.
    m_stop->Set();
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_socket) m_socket->Shutdown();
}

std::string NetworkBackupDownload::PartialPath() const
{
    std::lock_guard<std::mutex> lock(m_partialLock);
    return m_partial;
}

void NetworkBackupDownload::status(int code, int percent)
{
    if (m_observer) m_observer->Status(code, percent);
}

void NetworkBackupDownload::notify(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam)
{
    if (!m_player->link) return;
    if (msg == WM_NETWORKBK_DATA && !m_player->Following()) return;
    if (msg == WM_NETWORKBK_END && !m_player->Told()) return;
    // Records that the player has heard of the end, so Run sends no second END.
    if (msg == WM_NETWORKBK_END || msg == WM_NETWORKBK_STOP) m_endNoticeSent = true;
    m_player->link->Post(msg, wParam, lParam);
}

bool NetworkBackupDownload::receiveAll(std::uint8_t* out, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        // Each Receive waits up to kReceiveSeconds; a zero or negative result fails the whole
        // read.
        int n = m_socket->Receive(reinterpret_cast<char*>(out + got), int(size - got), kReceiveSeconds);
        if (n <= 0) return false;
        got += std::size_t(n);
    }
    return true;
}

bool NetworkBackupDownload::appendData(const std::uint8_t* data, std::size_t size)
{
    // The lock is shared with the player; failing to take it within kLockWaitMs fails the append.
    const bool locked = m_lock && m_lock->Take(kLockWaitMs);
    if (m_lock && !locked) return false;  // the player holds the file too long: a file failure
    bool ok = false;
    // The file is opened for each chunk and closed before the lock is released, so the player can
    // read between chunks; O_NOFOLLOW refuses a symbolic link.
    int fd = ::open(m_params.filePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, data + done, size - done);
            // EINTR is retried, and short writes continue from `done`.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ok = done == size;
        // A failing close also counts as a failed append.
        if (::close(fd) != 0) ok = false;
    }
    if (locked) m_lock->Release();
    return ok;
}

int NetworkBackupDownload::finishFailed(int code, std::uint32_t stopCode, bool endNotice)
{
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        // The socket is closed first, so nothing more is read while the file is renamed.
        if (m_socket) m_socket->CloseQuietly();
    }
    // What was written stays, but not under the name of a finished download,
    // and never over an earlier partial file. Done before the player hears of
    // the end (it is told the new name first, so it keeps finding the data)
    // and before the status goes out, so that the status can say where the data is.
    if (m_total.load() > 0) {
        // The lock keeps the player out during the rename; the rename still goes ahead if the wait
        // times out.
        const bool locked = m_lock && m_lock->Take(kLockWaitMs);
        const std::string part = KeepPartialBackup(m_params.filePath);
        if (!part.empty()) {
            std::lock_guard<std::mutex> lock(m_partialLock);
            m_partial = part;
        }
        if (locked) m_lock->Release();
        if (!part.empty() && m_player->link)
            m_player->link->SendCopyData(COPYDATA_BACKUP_PATH, part, kCopyDataPathBytes);
    }
    // A non-zero stopCode goes to the player in lParam of STOP.
    if (stopCode) notify(WM_NETWORKBK_STOP, 0, stopCode);
    if (endNotice) notify(WM_NETWORKBK_END, 1, 0);
    // A stop passes code 0 and sends no status.
    if (code) status(code);
    return code;
}

int NetworkBackupDownload::Run()
{
    // Reset per run, because notify sets it while the steps run.
    m_endNoticeSent = false;
    const int code = runSteps();
    // Stopped before the record stream (while it connected or sent the
    // request): the player was told a download starts, so it is told that
    // none comes.
    if (!m_endNoticeSent) notify(WM_NETWORKBK_END, 1, 0);
    return code;
}

int NetworkBackupDownload::runSteps()
{
    // 1. Start or stop.
    if (plat::WaitForAny({m_start.get(), m_stop.get()}, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0) return 0;

    // 2. Connect.
    auto socket = std::make_shared<CBlockingSocket>();
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        // Published before Create, so a Stop from here on can shut the socket down.
        m_socket = socket;
    }
    if (m_stop->IsSet()) return 0;
    try {
        sockaddr_in sa{};
        if (m_params.server.empty()) {
            CBlockingSocket::GetHostByName(reinterpret_cast<sockaddr*>(&sa), "", m_params.port);
        } else {
            CSocketAddress address(m_params.server.c_str(), m_params.port);
            // An address that does not parse (INADDR_NONE) goes to the same failure path as a
            // failed connect.
            if (address.GetAddress() == 0xFFFFFFFFu) throw CBlockingSocketException("Connect");
            std::memcpy(&sa, address.GetSockAddr(), sizeof sa);
        }
        {
            std::lock_guard<std::mutex> lock(m_socketLock);
            // Created under the lock, so Stop's Shutdown never meets a half-created socket.
            socket->Create();
        }
        // A stop here is thrown, so it takes the catch path below.
        if (m_stop->IsSet()) throw CBlockingSocketException("Connect");
        socket->Connect(reinterpret_cast<sockaddr*>(&sa));
        // 3. The request, on this connection only.
        const std::string text = BuildCgiRequestText(BuildNetworkBkUrl(m_params.query).c_str(), nullptr, 0,
                                                     m_params.hostText);
        if (text.size() >= kNetworkBkRequestBytes) throw CBlockingSocketException("Write");
        socket->Write(text.data(), int(text.size()), 10);
    } catch (const CBlockingSocketException&) {
        if (m_stop->IsSet()) {
            // On a stop the status and STOP notices are skipped; Run still sends END to a player
            // that was told of the download.
            finishFailed(0, 0, false);
            return 0;
        }
        return finishFailed(DownloadSendFailed, kNetworkBkNetworkFailure, false);
    }

    // 4. The file: the empty one the page made for this download, or a new
    // one. A file holding data is never emptied: that would lose someone's work.
    {
        // O_CREAT without O_TRUNC: an existing file is never emptied here. It must be a regular
        // file of size 0.
        int fd = ::open(m_params.filePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return finishFailed(DownloadPathInvalid, kNetworkBkFileFailure, false);
        struct stat st {};
        // A failed fstat counts as not empty.
        const bool empty = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
        ::close(fd);
        if (!empty) return finishFailed(DownloadPathInvalid, kNetworkBkFileFailure, false);
    }

    // 5. The record stream.
    std::uint64_t total = 0, notified = 0;
    if (m_progress) {
        m_progress->Start();
        m_progress->Range(100);
    }
    auto progressEnd = [&] { if (m_progress) m_progress->End(); };
    auto touchLock = [&] {
        // Taking and releasing the lock waits until the player is done with the file before an end
        // is announced.
        if (m_lock && m_lock->Take(kLockWaitMs)) m_lock->Release();
    };
    std::vector<std::uint8_t> data(kNetworkBkMaxChunk);
    for (;;) {
        if (m_stop->IsSet()) {
            progressEnd();
            finishFailed(0, 0, true);
            return 0;
        }
        std::uint8_t head[8];
        if (!receiveAll(head, sizeof head)) {
            progressEnd();
            if (m_stop->IsSet()) {
                finishFailed(0, 0, true);
                return 0;
            }
            return finishFailed(DownloadFailed, kNetworkBkNetworkFailure, false);
        }
        if (m_stop->IsSet()) {
            touchLock();
            progressEnd();
            finishFailed(0, 0, true);
            return 0;
        }
        // The head is two little-endian words. Example: bytes 00 08 00 00 03 00 00 00 give length
        // 2048 and type Data.
        const std::uint32_t length = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                                     std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;
        const std::uint32_t type = std::uint32_t(head[4]) | std::uint32_t(head[5]) << 8 |
                                   std::uint32_t(head[6]) << 16 | std::uint32_t(head[7]) << 24;
        // The length of an End record is not read.
        if (type == NetworkBkEnd) break;
        if (type == NetworkBkBusy) {
            touchLock();
            progressEnd();
            return finishFailed(DownloadBusy, 0, true);
        }
        if (type != NetworkBkData) continue;
        // 2048 is the largest chunk that fits the receive buffer.
        if (length > kNetworkBkMaxChunk) {  // larger than any chunk the device sends
            progressEnd();
            return finishFailed(DownloadFailed, kNetworkBkNetworkFailure, false);
        }
        if (length > 0 && !receiveAll(data.data(), length)) {
            progressEnd();
            if (m_stop->IsSet()) {
                finishFailed(0, 0, true);
                return 0;
            }
            return finishFailed(DownloadFailed, kNetworkBkNetworkFailure, false);
        }
        if (!appendData(data.data(), length)) {
            progressEnd();
            return finishFailed(DownloadPathInvalid, kNetworkBkFileFailure, false);
        }
        total += length;
        // Published for Total() and for finishFailed, which keeps a partial file only when data
        // was written.
        m_total = total;
        // Bytes count as announced only once a notice reached a following
        // player: those appended before its READY go with its first notice.
        if (total > notified + m_player->notifyBytes.load() && m_player->Following()) {
            notify(WM_NETWORKBK_DATA, 0, std::uint32_t(total - notified));
            notified = total;
        }
        const int sizeMb = m_params.query.sizeMb > 0 ? m_params.query.sizeMb : 1;
        // Whole megabytes first, then per cent of sizeMb. Example: 2,621,440 bytes with sizeMb 5
        // give 262,144,000 / 1,048,576 = 250, then 250 / 5 = 50.
        const std::uint64_t percent = (total * 100 / 1048576) / std::uint64_t(sizeMb);
        // More data than sizeMb announced can show over 100, up to 255.
        const int shown = int(std::min<std::uint64_t>(percent, 255));  // one byte, saturated
        status(DownloadPercent, shown);
        if (m_progress) m_progress->Position(shown);
    }

    // 6. The end record.
    touchLock();
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        socket->CloseQuietly();
    }
    // No data: the empty file is kept under its own name, and END carries wParam 1, as for a
    // download that ended without success.
    if (total == 0) {
        status(DownloadNoRecord);
        notify(WM_NETWORKBK_END, 1, 0);
        progressEnd();
        return DownloadNoRecord;
    }
    status(DownloadSuccess);
    // Bytes not yet announced go out before the END with wParam 0.
    if (notified < total) notify(WM_NETWORKBK_DATA, 0, std::uint32_t(total - notified));
    notify(WM_NETWORKBK_END, 0, 0);
    progressEnd();
    return DownloadSuccess;
}
