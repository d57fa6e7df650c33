#pragma once
// Snapshot writer: the picture the renderer draws next, as a JPEG file named
// by the PC's local date and time ("YYMMDDThhmmss.jpg") in a folder.
#include <cstdint>
#include <string>

#include "kernel/types.h"
#include "platform/clock.h"

// "060425T090503.jpg" for 2006-04-25 09:05:03.
std::string SnapshotFileName(const plat::SYSTEMTIME& t);
// folder + "/" (when it ends with neither "/" nor "\") + name; "\" become "/".
std::string SnapshotPath(const std::string& folder, const plat::SYSTEMTIME& t);

// Writes a width x height picture (3 bytes per pixel, blue-green-red, bottom
// row first, rows of width x 3 bytes with no padding) as a baseline JPEG file.
// jpeg must be 1 (the only format written). Returns 1 on success, 0 when the
// folder is empty, a size is out of range, the encoder fails or the file cannot
// be written (written to a temporary file and renamed: nothing partial is left).
BOOL SaveSnapshot(const std::string& folder, const uint8_t* picture, int width, int height, int jpeg);
// The same with a given time (tests).
BOOL SaveSnapshotAt(const std::string& folder, const uint8_t* picture, int width, int height,
                    const plat::SYSTEMTIME& t, std::string* writtenPath = nullptr);
