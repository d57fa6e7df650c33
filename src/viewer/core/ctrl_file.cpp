/*
 * Reads CtrlFile.ini from the program folder in one pass, returning 0 after the open-failure
 * message when it cannot be opened or read.
 */
#include "viewer/core/ctrl_file.h"

#include <fstream>
#include <iterator>

#include "kernel/app_globals.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/string_table.h"

int LoadCtrlFile()
{
    std::ifstream in(plat::ProgramFolder() + "CtrlFile.ini", std::ios::binary);
    if (!in) {
        plat::MessageBoxId(res::IDS_OPEN_CTRL_FILE_FAILED);
        return 0;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() marks a failed read; reaching end of file is expected.
    if (in.bad()) {
        plat::MessageBoxId(res::IDS_OPEN_CTRL_FILE_FAILED);
        return 0;
    }
    return 1;
}

int BindCtrlFileDevices() { return 1; }
