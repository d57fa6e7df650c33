#include "login/core/copy_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>

#include "controls/core/skin_table.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace {

bool LessNoCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::vector<std::string> BuildList()
{
    // The data files and the programs. On this system the client is
    // "Halvetra" and the player "Sarnex" (no ".exe"), and the JPEG codec is a
    // system library, so there is no codec file beside the programs to copy.
    std::vector<std::string> list = {"AlarmData.dat", "alarm.wav", "CtrlFile.ini", "Halvetra", "Sarnex", "Setting.ini"};
    // Every skin bitmap the client loads: the skin table is the one list of
    // them, so the copy holds exactly what the copied client opens.
    std::vector<std::string> bmp, login;
    for (const auto& e : skin::AllSkinEntries()) {
        const std::string path = e.path;
        if (StartsWith(path, "BMP\\LOGIN\\")) login.push_back(path);
        else if (StartsWith(path, "BMP\\CMOS\\")) continue;
        else if (StartsWith(path, "BMP\\")) bmp.push_back(path);
    }
    for (auto* v : {&bmp, &login}) {
        std::sort(v->begin(), v->end(), LessNoCase);
        v->erase(std::unique(v->begin(), v->end()), v->end());
        list.insert(list.end(), v->begin(), v->end());
    }
    return list;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

const std::vector<std::string>& CopyProgramFileList()
{
    static const std::vector<std::string> list = BuildList();
    return list;
}

int CopyProgramPercent(size_t index, size_t count)
{
    return count == 0 ? 100 : int((index + 1) * 100 / count);
}

std::string CopyProgramPercentText(int percent)
{
    char text[16];
    std::snprintf(text, sizeof text, "%3d%%", percent);
    return text;
}

std::string WithTrailingSeparator(std::string folder)
{
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder;
}

CopyFileResult CopyFileReplacing(const std::string& sourceNative, const std::string& destinationNative)
{
    const int in = ::open(sourceNative.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return errno == ENOENT ? CopyFileResult::SourceMissing : CopyFileResult::Failed;
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return CopyFileResult::Failed;
    }
    // A temporary beside the destination, so the rename is within one file system.
    static thread_local std::mt19937 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".copy-%08x", unsigned(rng()));
    const std::string temp = destinationNative + suffix;
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        ::close(in);
        return CopyFileResult::Failed;
    }
    bool ok = true;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, buffer.data(), size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), destinationNative.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return CopyFileResult::Failed;
    }
    return CopyFileResult::Copied;
}

bool WriteCopySettings(const std::string& destination)
{
    const std::string dest = WithTrailingSeparator(destination);
    const std::string ini = plat::ToNativePath(dest + "Setting.ini");
    // One document written once (temporary file and rename): the rest of
    // the copied "Setting.ini" stays as copied.
    plat::ProfileDocument doc = plat::ProfileDocument::Load(ini);
    doc.Set("Halvetra", "Record Path", dest);
    doc.Set("Halvetra", "Snapshot Path", dest);
    doc.Set("Halvetra", "Trigger Wav Path", dest + "alarm.wav");
    return doc.Save(ini);
}

bool SameFolder(const std::string& a, const std::string& b)
{
    struct stat sa{}, sb{};
    if (::stat(plat::ToNativePath(a).c_str(), &sa) != 0 || ::stat(plat::ToNativePath(b).c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
