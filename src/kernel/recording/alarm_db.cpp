#include "kernel/recording/alarm_db.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/trace_log.h"
#include "platform/messages.h"
#include "platform/paths.h"

SystemConfig g_SystemConfig;

namespace {
void copyText(char* field, size_t fieldBytes, const std::string& text)
{
    std::memset(field, 0, fieldBytes);
    std::memcpy(field, text.data(), std::min(text.size(), fieldBytes - 1));
}
}  // namespace

void SystemConfig::SetFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_folder = folder;
}

std::string SystemConfig::AlarmDbPath() const
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(m_lock);
        folder = m_folder;
    }
    if (folder.empty()) folder = plat::ProgramFolder();
    folder = plat::ToNativePath(folder);
    if (folder.back() != '/') folder += '/';
    return folder + "AlarmData.dat";
}

void SystemConfig::AlarmDbSetPath(const std::string& path)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_PendingItem = AlarmDBItem{};
    copyText(m_PendingItem.szFilePath, sizeof(m_PendingItem.szFilePath), path);
}

void SystemConfig::AlarmDbSetAlarmTime(const plat::SYSTEMTIME& time)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_PendingItem.stAlarmTime = time;
    m_PendingItem.stAlarmTime.wDayOfWeek = 0;
    m_PendingItem.stAlarmTime.wMilliseconds = 0;
}

namespace {
// What stands under a name that is not a regular file, for a message.
const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

// Appends up to `want` bytes from `fd` to `data`; fewer at the end of the
// file. Memory grows with what arrives, not with what was asked for.
bool readUpTo(int fd, std::string& data, size_t want)
{
    char chunk[16 * 1024];
    while (want > 0) {
        const ssize_t n = ::read(fd, chunk, std::min(want, sizeof chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        data.append(chunk, size_t(n));
        want -= size_t(n);
    }
    return true;
}

// Opens `path` for reading, never waiting: a FIFO under the name would hold a
// blocking open until some writer came. Anything but a regular file is
// refused once open. -1 with `exists` false when nothing is there; -1 with a
// reason otherwise.
int openRegular(const std::string& path, bool& exists, std::string* error)
{
    exists = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        struct stat st{};
        if (e == ENOENT && ::lstat(path.c_str(), &st) != 0) return -1;  // nothing there
        exists = true;
        if (error) *error = std::string("it cannot be opened: ") + std::strerror(e);
        return -1;
    }
    exists = true;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        if (error) *error = std::string("it cannot be read: ") + std::strerror(e);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
        return -1;
    }
    return fd;
}
}  // namespace

bool SystemConfig::ReadFileStart(const std::string& path, size_t maxBytes, std::string& data, bool& exists,
                                 std::string* error)
{
    data.clear();
    const int fd = openRegular(path, exists, error);
    if (fd < 0) return !exists;
    const bool read = readUpTo(fd, data, maxBytes);
    const int e = errno;
    ::close(fd);
    if (!read && error) *error = std::string("it cannot be read: ") + std::strerror(e);
    return read;
}

bool SystemConfig::ReadList(const std::string& path, std::vector<AlarmDBItem>& items, bool& exists,
                            std::string* error)
{
    items.clear();
    const int fd = openRegular(path, exists, error);
    if (fd < 0) return !exists;  // no list yet, or no file to read
    // The header, then (for a list) no more entries than it counts, whatever
    // the file's length.
    std::string data;
    bool read = readUpTo(fd, data, 4);
    if (read && data.size() == 4) {
        WORD magic, count;
        std::memcpy(&magic, data.data(), 2);
        std::memcpy(&count, data.data() + 2, 2);
        if (magic == kAlarmDbMagic) read = readUpTo(fd, data, size_t(count) * sizeof(AlarmDBItem));
    }
    const int e = errno;
    ::close(fd);
    if (!read) {
        if (error) *error = std::string("it cannot be read: ") + std::strerror(e);
        return false;
    }
    if (data.size() < 4) {
        if (error) *error = "the alarm list is shorter than its header";
        return false;
    }
    WORD magic, count;
    std::memcpy(&magic, data.data(), 2);
    std::memcpy(&count, data.data() + 2, 2);
    if (magic != kAlarmDbMagic) {
        if (error) *error = "not an alarm list";
        return false;
    }
    const size_t present = (data.size() - 4) / sizeof(AlarmDBItem);
    const size_t n = std::min<size_t>(count, present);
    items.resize(n);
    if (n) std::memcpy(items.data(), data.data() + 4, n * sizeof(AlarmDBItem));
    for (auto& item : items) {  // keep the texts terminated whatever the file held
        item.szFilePath[sizeof(item.szFilePath) - 1] = 0;
        item.strSourceIP[sizeof(item.strSourceIP) - 1] = 0;
    }
    return true;
}

bool SystemConfig::SetAsideUnusable(const std::string& path, std::string* aside)
{
    // Only a file is set aside: a folder, a FIFO or a device under the name
    // is someone's, and stays where it is.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    for (int n = 1; n <= 999; ++n) {
        const std::string to = n == 1 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
        bool moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved) {
            if (errno == EEXIST) continue;
            if (errno != EINVAL && errno != ENOSYS) return false;
            if (::link(path.c_str(), to.c_str()) != 0) {  // no no-replace rename here
                if (errno == EEXIST) continue;
                return false;
            }
            moved = ::unlink(path.c_str()) == 0;
        }
        if (moved && aside) *aside = to;
        return moved;
    }
    return false;
}

bool SystemConfig::WriteList(const std::string& path, const std::vector<AlarmDBItem>& items)
{
    std::string data(4 + items.size() * sizeof(AlarmDBItem), '\0');
    const WORD magic = kAlarmDbMagic, count = WORD(items.size());
    std::memcpy(data.data(), &magic, 2);
    std::memcpy(data.data() + 2, &count, 2);
    if (!items.empty()) std::memcpy(data.data() + 4, items.data(), items.size() * sizeof(AlarmDBItem));
    return plat::WriteFileAtomically(path, data);
}

BOOL SystemConfig::AlarmDbAppend(DWORD frameCount, const std::string& source)
{
    AlarmDBItem pending;
    {
        std::lock_guard<std::mutex> g(m_lock);
        pending = m_PendingItem;
    }
    return appendItem(pending, frameCount, source);
}

BOOL SystemConfig::AlarmDbAppendEntry(const std::string& file, const plat::SYSTEMTIME& alarmTime, DWORD frameCount,
                                      const std::string& source)
{
    AlarmDBItem item;
    copyText(item.szFilePath, sizeof(item.szFilePath), file);
    item.stAlarmTime = alarmTime;
    item.stAlarmTime.wDayOfWeek = 0;
    item.stAlarmTime.wMilliseconds = 0;
    return appendItem(item, frameCount, source);
}

BOOL SystemConfig::appendItem(const AlarmDBItem& pending, DWORD frameCount, const std::string& source)
{
    const std::string path = AlarmDbPath();
    std::string notice;  // told once the list is let go (the message may wait for the user)
    plat::MessageKind kind = plat::MessageKind::Warning;
    BOOL appended = FALSE;
    {
        std::lock_guard<std::mutex> g(m_lock);
        const std::string recording = pending.szFilePath;
        std::vector<AlarmDBItem> items;
        bool exists = false;
        std::string why;
        std::string aside;
        bool readable = ReadList(path, items, exists, &why);
        if (!readable) {
            // A file that is no list is never written over: it is set aside
            // as the list page's save does, and the list starts anew.
            if (SetAsideUnusable(path, &aside)) {
                readable = true;
                items.clear();
            } else if (!m_fStuckListTold) {
                m_fStuckListTold = true;
                kind = plat::MessageKind::Error;
                notice = "The alarm list " + path + " could not be read (" + why +
                         ") and could not be set aside. New alarm recordings are not listed until it is moved away.";
            }
        }
        if (readable) {
            m_fStuckListTold = false;
            AlarmDBItem item = pending;
            item.wIndex = WORD(items.size());
            item.dwFrameCount = frameCount;
            copyText(item.strSourceIP, sizeof(item.strSourceIP), source);
            if (items.size() >= kAlarmDbMaxEntries)
                items.erase(items.begin(), items.begin() + std::ptrdiff_t(items.size() - kAlarmDbMaxEntries + 1));
            items.push_back(item);
            appended = WriteList(path, items) ? TRUE : FALSE;
            const std::string setAside =
                aside.empty() ? std::string()
                              : "The alarm list " + path + " could not be read (" + why + "). It was kept as " + aside;
            if (appended) {
                if (!aside.empty()) notice = setAside + " and a new alarm list was started.";
            } else {
                // Every recording that is not listed is told (the disk may be
                // full); the list as it was stays whole.
                kind = plat::MessageKind::Error;
                notice = (aside.empty() ? std::string() : setAside + ". ") + "The alarm recording " + recording +
                         " is not listed: the alarm list " + path + " could not be written.";
            }
        }
    }
    if (!notice.empty()) {
        TraceLogWrite(notice.c_str());
        plat::MessageBoxText(notice, kind);
    }
    return appended;
}

BOOL SystemConfig::AlarmDbLoad(std::string* error)
{
    const std::string path = AlarmDbPath();
    std::lock_guard<std::mutex> g(m_lock);
    bool exists = false;
    std::vector<AlarmDBItem> items;
    if (!ReadList(path, items, exists, error)) return FALSE;
    m_items = std::move(items);
    m_fAlarmDbDirty = false;
    return TRUE;
}

std::vector<AlarmDBItem> SystemConfig::Items() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_items;
}

void SystemConfig::MarkItem(size_t index, BYTE flags)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (index >= m_items.size()) return;
    m_items[index].bFlags = flags;
    m_fAlarmDbDirty = true;
}

BOOL SystemConfig::AlarmDbSave()
{
    const std::string path = AlarmDbPath();
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_fAlarmDbDirty) return TRUE;
    std::vector<AlarmDBItem> fileItems;
    bool exists = false;
    if (!ReadList(path, fileItems, exists)) {
        // A file that is no list is never written over: it is set aside, and
        // the list starts anew with the entries held here.
        if (!SetAsideUnusable(path)) return FALSE;
        fileItems.clear();
        exists = false;
    }
    if (!exists) {
        for (const auto& item : m_items)
            if (!(item.bFlags & kAlarmItemDeleted)) fileItems.push_back(item);
    } else {
        auto deleted = [this](const AlarmDBItem& f) {
            return std::any_of(m_items.begin(), m_items.end(), [&](const AlarmDBItem& l) {
                return (l.bFlags & kAlarmItemDeleted) && std::strcmp(l.szFilePath, f.szFilePath) == 0;
            });
        };
        fileItems.erase(std::remove_if(fileItems.begin(), fileItems.end(), deleted), fileItems.end());
    }
    if (!WriteList(path, fileItems)) return FALSE;
    m_fAlarmDbDirty = false;
    m_items.clear();
    return TRUE;
}
