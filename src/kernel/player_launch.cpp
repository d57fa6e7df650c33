/*
 * Starts the player program from the program folder. It passes the file path and, for the two
 * download forms, an option word as arguments, after checking that both fit the player's command
 * line.
 */
#include "kernel/player_launch.h"

#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace {
// The player reads its command line into 512 bytes: the path, the option and a terminator.
constexpr size_t kPlayerCommandLineBytes = 512;
}

std::string PlayerProgramPath() { return plat::ProgramFolder() + "Sarnex"; }

pid_t StartPlayer(PlayerForm form, const std::string& filePath, const std::vector<std::string>& environment)
{
    std::vector<std::string> args;
    const char* option = nullptr;
    switch (form) {
    case PlayerForm::None: break;
    case PlayerForm::RecordFile: break;
    case PlayerForm::Convert: option = "CONVERT=0"; break;
    case PlayerForm::DynamicLoad: option = "DYNAMICLOAD=1"; break;
    }
    if (form != PlayerForm::None) {
        if (filePath.empty()) return -1;
        size_t length = filePath.size() + (option ? 1 + std::char_traits<char>::length(option) : 0);
        // Example: a 490-byte path with "CONVERT=0" needs 490 + 1 + 9 + 1 = 501 bytes and passes;
        // 502 bytes or more gives -1.
        if (length + 1 > kPlayerCommandLineBytes) return -1;
        args.push_back(plat::ToNativePath(filePath));
        if (option) args.push_back(option);
    }
    return plat::StartProcess(PlayerProgramPath(), args, environment);
}
