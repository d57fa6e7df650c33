/*
 * Runs a test body in a forked child and turns its outcome into Passed, Failed or Skipped,
 * optionally after moving the child into a network namespace of its own with interfaces set up
 * through the `ip` tool. The child reports through a pipe: it writes the body's message once the
 * body finishes and exits with a code for pass, fail or skip. The parent reads until the pipe
 * closes or the time runs out, kills the child on a time-out, then maps the exit status to the
 * result. EnterPrivateMountNamespace is for use inside such a child.
 */
#include "support/net_namespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
// The exit code the parent reads as Skipped; any code other than this or 0 counts as a failure.
constexpr int kExitSkipped = 77;

const char* FindIpTool()
{
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0) return p;
    return nullptr;
}

// Runs `ip` with the arguments, its output discarded; true on exit status 0.
bool Ip(const char* tool, std::vector<std::string> args)
{
    std::vector<char*> argv;
    // argv[0] is the bare name, while `tool` gives the full path to run.
    argv.push_back(const_cast<char*>("ip"));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, tool, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    // Retries the wait when a signal interrupts it, so the exit status is read.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Loopback up, one virtual interface with the test address and a default route.
bool SetUpInterfaces(std::string& why)
{
    const char* ip = FindIpTool();
    if (!ip) {
        why = "the ip tool (iproute2) is not installed";
        return false;
    }
    if (!Ip(ip, {"link", "set", "lo", "up"})) {
        why = "cannot bring up loopback in the namespace";
        return false;
    }
    std::string device;
    // The ifb attempt runs only when dummy fails; veth is the last resort, its peer hv1 brought up
    // as well.
    if (Ip(ip, {"link", "add", "hv0", "type", "dummy"}) || Ip(ip, {"link", "add", "hv0", "type", "ifb"}))
        device = "hv0";
    else if (Ip(ip, {"link", "add", "hv0", "type", "veth", "peer", "name", "hv1"}) &&
             Ip(ip, {"link", "set", "hv1", "up"}))
        device = "hv0";
    if (device.empty()) {
        why = "the kernel offers no dummy, ifb or veth device";
        return false;
    }
    // The address, then the link up, then the default route through it; the first step that fails
    // stops the rest.
    if (!Ip(ip, {"addr", "add", std::string(kNamespaceAddress) + "/24", "dev", device}) ||
        !Ip(ip, {"link", "set", device, "up"}) || !Ip(ip, {"route", "add", "default", "dev", device})) {
        why = "cannot give the namespace's interface its address and route";
        return false;
    }
    return true;
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Gives up on an error or a zero-byte write, leaving the message cut short.
        if (n <= 0) return;
        done += size_t(n);
    }
}

}  // namespace

NamespaceRun RunInChild(const std::function<bool(std::string& message)>& body, int timeoutSeconds)
{
    NamespaceRun run;
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program the body spawns, such as `ip`, so the parent's
    // read sees end-of-file once this child has closed its end and exited.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.message = "pipe failed";
        return run;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.message = "fork failed";
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string message;
        int code = kExitFailed;
        try {
            // A NamespaceSkip becomes a skip with its text; any other std::exception becomes a
            // failure with its text prefixed.
            code = body(message) ? kExitPassed : kExitFailed;
        } catch (const NamespaceSkip& e) {
            message = e.what();
            code = kExitSkipped;
        } catch (const std::exception& e) {
            message = std::string("exception: ") + e.what();
        }
        // Written only after the body finishes; _exit then ends the child without running the exit
        // handlers and static destructors it inherited through the fork.
        WriteAll(fds[1], message);
        ::close(fds[1]);
        ::_exit(code);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        // Remaining time in milliseconds, recomputed on each pass so that several partial reads
        // still share one deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        // A poll error other than EINTR ends the reading without a time-out; the waitpid below
        // then waits for the child however long it takes.
        if (r <= 0) {
            timedOut = r == 0;
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its end
        run.message.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    // Killed before the wait so that waitpid cannot block; since the child writes only at its end,
    // a timed-out run's message is usually just the prefix.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (timedOut) {
        run.kind = NamespaceRun::Failed;
        run.message = "timed out in the namespace: " + run.message;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitPassed) {
        run.kind = NamespaceRun::Passed;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitSkipped) {
        run.kind = NamespaceRun::Skipped;
    } else {
        run.kind = NamespaceRun::Failed;
        if (!WIFEXITED(status)) run.message += " (the child ended by a signal)";
    }
    return run;
}

NamespaceRun RunInNetworkNamespace(const std::function<bool(std::string& message)>& body, int timeoutSeconds)
{
    return RunInChild(
        [&body](std::string& message) {
            // The unshare happens in the child, so the test process keeps the machine's network;
            // the throw reaches RunInChild's handler and the run is Skipped.
            if (::unshare(CLONE_NEWNET) != 0)
                throw NamespaceSkip(std::string("no network namespace can be made here (") + std::strerror(errno) +
                                    "); nothing was sent");
            std::string why;
            if (!SetUpInterfaces(why)) throw NamespaceSkip(why + "; nothing was sent");
            return body(message);
        },
        timeoutSeconds);
}

void EnterPrivateMountNamespace()
{
    // First tried with the privilege the process already has.
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the privilege, as the owner of a user namespace of its own.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            throw NamespaceSkip(std::string("no mount namespace can be made here (") + std::strerror(errno) + ")");
        const auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0) ::close(fd);
            return ok;
        };
        // Writing deny to setgroups must come before gid_map for a user without privilege; its own
        // result is not checked.
        put("/proc/self/setgroups", "deny");
        // Maps root inside the new user namespace to the caller's own uid and gid, one id each.
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            throw NamespaceSkip("cannot map the user into a user namespace");
    }
    // Makes every mount from the root down private, recursively, so what is mounted here is not
    // propagated back to the outer namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw NamespaceSkip(std::string("cannot make the mounts private (") + std::strerror(errno) + ")");
}

}  // namespace testsupport
