// The tests' scratch folder: one that cannot be made fails its test, and
// nothing but the folder it made is ever removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/net_namespace.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::NamespaceSkip;

// What the temporary folder is like when a scratch folder is asked for.
enum class TempState { Full, ReadOnly, Missing };
struct UnusableCase {
    const char* name;
    TempState state;
    const char* tmpdir;  // TMPDIR, in the private /tmp
};
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kSentinel = "/tmp/not-the-tests.txt";

bool Exists(const char* path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// In the child: a small tmpfs of its own over /tmp holding the sentinel, in
// the state the case asks for. Throws NamespaceSkip where it cannot be made;
// nothing runs on the machine's own /tmp.
void PrivateTemp(TempState state)
{
    testsupport::EnterPrivateMountNamespace();
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,nr_inodes=64,mode=1777") != 0)
        throw NamespaceSkip(std::string("cannot mount a tmpfs over /tmp (") + std::strerror(errno) + ")");
    if (!std::filesystem::is_empty("/tmp")) throw NamespaceSkip("the /tmp just mounted is not empty");
    const int fd = ::open(kSentinel, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "mine", 4) != 4) throw NamespaceSkip("cannot write the sentinel");
    ::close(fd);
    if (::mkdir("/tmp/locked", 0755) != 0) throw NamespaceSkip("cannot make /tmp/locked");
    switch (state) {
    case TempState::Full:
        // No room for another file or folder.
        for (int i = 0;; ++i) {
            const int f = ::open(("/tmp/fill-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (f < 0) {
                if (errno != ENOSPC) throw NamespaceSkip("cannot fill /tmp");
                break;
            }
            ::close(f);
        }
        break;
    case TempState::ReadOnly:
        if (::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
            throw NamespaceSkip(std::string("cannot make /tmp read-only (") + std::strerror(errno) + ")");
        break;
    case TempState::Missing:
        break;
    }
}

class UnusableTempFolder : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableTempFolder, ScratchDirFailsAndRemovesNothing)
{
    const UnusableCase c = GetParam();
    HV_EXPECT_CHILD_RUN(testsupport::RunInChild([&c](std::string& message) {
        PrivateTemp(c.state);
        ::setenv("TMPDIR", c.tmpdir, 1);
        bool reported = false;
        try {
            ScratchDir dir;
            message = "a scratch folder was given: \"" + dir.Path() + "\"; ";
        } catch (const std::exception&) {
            reported = true;
        }
        const bool kept = Exists(kSentinel) && Exists("/tmp/locked");
        if (!kept) message += "files it did not make were removed from /tmp";
        return reported && kept;
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableTempFolder,
    ::testing::Values(UnusableCase{"full", TempState::Full, "/tmp"},
                      UnusableCase{"read_only", TempState::ReadOnly, "/tmp/locked"},
                      UnusableCase{"missing", TempState::Missing, "/tmp/no-such-folder"}),
    [](const ::testing::TestParamInfo<UnusableCase>& i) { return std::string(i.param.name); });

// A folder that was made goes with what the test put there; beside it,
// nothing moves.
TEST(ScratchDirFolder, IsNewAndGoesWithItsFiles)
{
    HV_EXPECT_CHILD_RUN(testsupport::RunInChild([](std::string& message) {
        PrivateTemp(TempState::Missing);
        ::setenv("TMPDIR", "/tmp/locked", 1);
        std::string path;
        {
            ScratchDir a, b;
            path = a.Path();
            if (a.Path() == b.Path() || path.rfind("/tmp/locked/", 0) != 0 || path.back() != '/') {
                message = "folders \"" + a.Path() + "\" and \"" + b.Path() + "\"";
                return false;
            }
            a.Write("x.txt", "data");
            std::filesystem::create_directories(a.File("sub/deeper"));
            if (a.Read("x.txt") != "data") {
                message = "the file did not read back";
                return false;
            }
        }
        message = Exists(path.c_str()) ? "the folder stayed" : "";
        if (!Exists(kSentinel) || !Exists("/tmp/locked")) message += "; files it did not make were removed";
        return message.empty();
    }));
}

}  // namespace
