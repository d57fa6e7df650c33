#pragma once
// Program folder, desktop folder and small path helpers.
#include <optional>
#include <string>

namespace plat {

// The folder of the running program, ending with "/".
std::string ProgramFolder();
// Tests point the program folder at a scratch folder; "" restores the real one.
void SetProgramFolderOverride(const std::string& folder);

// The user's desktop folder (no trailing "/"), or nothing when it cannot be found.
std::optional<std::string> DesktopFolder();
// Tests replace the desktop folder; nullopt restores the real lookup.
void SetDesktopFolderOverride(std::optional<std::optional<std::string>> folder);

// Paths in the client's own texts use "\"; here every "\" becomes "/".
std::string ToNativePath(std::string path);

// Creates one folder; false when it cannot be made (an existing folder counts as failure).
bool CreateDirectory(const std::string& path);

// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so a full disk or a crash leaves the old file whole.
bool WriteFileAtomically(const std::string& path, const std::string& data);

bool FileExists(const std::string& path);

}  // namespace plat
