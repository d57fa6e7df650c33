/*
 * Starts a program with posix_spawn after checking that it is executable. The argument vector has
 * the program itself as its first entry. The environment is this process's, merged with the
 * caller's entries. The child goes into a new process group whose id is its own pid, and a
 * detached thread waits for it.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plat {

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args)
{
    return StartProcess(program, args, {});
}

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment)
{
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return -1;
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The argv pointers point into storage, which must stay alive until posix_spawn returns.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    std::vector<char*> envp;
    auto nameOf = [](const char* entry) {
        const char* eq = std::strchr(entry, '=');
        return std::string(entry, eq ? size_t(eq - entry) : std::strlen(entry));
    };
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        // An inherited entry is dropped when any added entry has the same name, so "PATH=/x"
        // replaces the inherited PATH.
        for (const std::string& add : environment) replaced = replaced || nameOf(*e) == nameOf(add.c_str());
        if (!replaced) envp.push_back(*e);
    }
    // The added entries are copied so that data() yields writable char pointers for envp; the copy
    // lives until the spawn ends.
    std::vector<std::string> added(environment);
    for (auto& a : added) envp.push_back(a.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    // Nothing waits for the child; a small reaper keeps it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        // Waiting is retried after a signal interrupts it; any other error ends the reaper.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

}  // namespace plat
