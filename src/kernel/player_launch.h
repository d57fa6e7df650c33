#pragma once
// Starting the player program "Sarnex" beside the client.
#include <string>
#include <sys/types.h>
#include <vector>

// How the player is asked to open a file.
enum class PlayerForm {
    None,         // no file: the player starts empty
    RecordFile,   // a ".rze" record file
    Convert,      // a downloaded ".dvr" file followed by "CONVERT=0"
    DynamicLoad,  // a ".dvr" file still being downloaded, followed by "DYNAMICLOAD=1"
};

// The player's program file in the program folder.
std::string PlayerProgramPath();

// Starts the player as a process of its own; returns its pid, or -1 when it
// cannot be started (or the path is too long for the player's command line).
// `environment` holds "NAME=value" entries for the player alone.
pid_t StartPlayer(PlayerForm form, const std::string& filePath = {},
                  const std::vector<std::string>& environment = {});
