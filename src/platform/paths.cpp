/*
 * Finds the program and desktop folders, each of which can be replaced by a test override held
 * under one lock, and offers small path and file helpers. WriteFileAtomically writes a temporary
 * file beside the target, named with the process id. It flushes that file to disk, then renames it
 * over the target, and removes the temporary file on every failure.
 */
#include "platform/paths.h"

#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {
std::mutex g_lock;
std::string g_programFolderOverride;
// The outer optional tells whether an override is set; the inner one is the answer. An engaged
// empty inner value makes DesktopFolder report no desktop.
std::optional<std::optional<std::string>> g_desktopOverride;
}  // namespace

std::string ProgramFolder()
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_programFolderOverride.empty()) return g_programFolderOverride;
    }
    char buf[4096];
    // readlink does not terminate the text, so the returned length is what bounds the string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    std::string path(buf, size_t(n));
    auto slash = path.rfind('/');
    // "/usr/bin/app" gives "/usr/bin/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void SetProgramFolderOverride(const std::string& folder)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_programFolderOverride = folder;
    if (!g_programFolderOverride.empty() && g_programFolderOverride.back() != '/')
        g_programFolderOverride += '/';
}

std::optional<std::string> DesktopFolder()
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_desktopOverride) return *g_desktopOverride;
    }
    QString p = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (p.isEmpty()) return std::nullopt;
    return p.toStdString();
}

void SetDesktopFolderOverride(std::optional<std::optional<std::string>> folder)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_desktopOverride = std::move(folder);
}

std::string ToNativePath(std::string path)
{
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

bool CreateDirectory(const std::string& path)
{
    std::string p = ToNativePath(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return !p.empty() && ::mkdir(p.c_str(), 0755) == 0;
}

bool WriteFileAtomically(const std::string& path, const std::string& data)
{
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // An interrupted write is retried; a failed or zero-byte write abandons the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace plat
