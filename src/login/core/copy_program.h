#pragma once
// Copy Program: the client, its skin bitmaps, its data files and its player
// program copied into another folder (a removable disk, say) so that the copy
// runs there and records into its own folder.
#include <cstddef>
#include <string>
#include <vector>

// The files copied, relative to the program folder, with "\" separators, in
// copying order: the data files and the two programs, then the skin bitmaps
// under "BMP\" (without "BMP\CMOS\"), then those under "BMP\LOGIN\".
const std::vector<std::string>& CopyProgramFileList();

// The percentage shown after file i (0-based) of `count`.
int CopyProgramPercent(size_t index, size_t count);
// "%3d%%".
std::string CopyProgramPercentText(int percent);

enum class CopyFileResult { Copied, SourceMissing, Failed };

// Copies one file to `destination` through a temporary file in the same
// folder and a rename: an existing file is replaced whole, and a failure
// leaves no partial file under the final name (nor any temporary). The
// source's permission bits are kept (the programs stay executable).
CopyFileResult CopyFileReplacing(const std::string& sourceNative, const std::string& destinationNative);

// The folder text with a trailing "\" (or "/") added when it has none.
std::string WithTrailingSeparator(std::string folder);

// Writes "Record Path", "Snapshot Path" and "Trigger Wav Path" into the
// copy's "Setting.ini" (section "Halvetra"), so the copy records into its own
// folder. `destination` ends with a separator.
bool WriteCopySettings(const std::string& destination);

// True when both name the same existing folder.
bool SameFolder(const std::string& a, const std::string& b);
