#pragma once
// Files and folders a benchmark makes for itself under $TMPDIR (else /tmp):
// always new ones, never a name that someone else may hold, so that removing
// them at the end removes nothing else. A benchmark that cannot make one
// ends at once with the reason.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

inline std::string TempFolder()
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp");
}

[[noreturn]] inline void NoScratch(const std::string& what, int error)
{
    std::fprintf(stderr, "cannot make %s: %s\n", what.c_str(), std::strerror(error));
    std::exit(2);
}

// A new folder "<TMPDIR>/<prefix>XXXXXX/" (ending with "/").
inline std::string NewScratchFolder(const std::string& prefix)
{
    const std::string pattern = TempFolder() + "/" + prefix + "XXXXXX";
    std::string t = pattern;
    if (!::mkdtemp(t.data())) NoScratch(pattern, errno);
    return t + "/";
}

// A new file "<TMPDIR>/<prefix>XXXXXX<suffix>" holding `text`; its name.
inline std::string NewScratchFile(const std::string& prefix, const std::string& suffix, const std::string& text)
{
    const std::string pattern = TempFolder() + "/" + prefix + "XXXXXX" + suffix;
    std::string t = pattern;
    const int fd = ::mkstemps(t.data(), int(suffix.size()));
    if (fd < 0) NoScratch(pattern, errno);
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int error = written ? 0 : errno ? errno : ENOSPC;
    if (::close(fd) != 0 || !written) {
        const int why = error ? error : errno;
        ::unlink(t.c_str());  // ours: made just now
        NoScratch(t, why);
    }
    return t;
}

}  // namespace bench
