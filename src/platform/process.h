#pragma once
// Starting another program: by argument vector, never through a shell, in a
// process group of its own; the child is reaped when it ends.
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

// Starts `program` with `args` (not including the program itself).
// Returns the child's pid, or -1 when it cannot be started.
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args);
// The same with "NAME=value" entries added to (or replacing those of) this
// process's environment for the child alone.
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment);

}  // namespace plat
