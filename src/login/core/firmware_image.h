#pragma once
// Firmware the upgrade dialog sends to a device:
//
//   single image (ZK40, ZK50, ZK60 family): records back to back, each a
//     32-bit little-endian header word w (data length w >> 4, part type w & 0xF)
//     followed by its data; no file header.
//   file set (ZK10 family): up to twelve files of a folder, by model; the
//     index of a file in its table is the "Type" sent for it.
//
// Both loaders check the file before anything is sent: its size first (at
// most kFirmwareMaxUploadBytes in all, so nothing large is ever read into
// memory), then a record must lie within the file, at most 255 records, a
// part at most 65,535 chunks of 900 bytes. Nothing is read past the end of a
// file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint32_t kFirmwareChunkBytes = 900;
inline constexpr size_t kFirmwareMaxRecords = 255;
inline constexpr uint32_t kFirmwareMaxChunks = 65535;
inline constexpr uint64_t kFirmwareMaxPartBytes = uint64_t(kFirmwareMaxChunks) * kFirmwareChunkBytes;  // 58,981,500
inline constexpr size_t kFirmwareSetEntries = 12;
// The most firmware a device takes in one upgrade (an image, or a whole file
// set). A larger file is refused by its size, before any of it is read.
inline constexpr uint64_t kFirmwareMaxUploadBytes = 64ull * 1024 * 1024;

// Message ids of the loaders' failures.
inline constexpr int IDS_OPEN_FIRMWARE_FAILED = 4047;
inline constexpr int IDS_FLASH_OVERWRITE = 4048;
inline constexpr int IDS_READ_FIRMWARE_FAILED = 4057;
inline constexpr int IDS_UPGRADE_FIRMWARE_ERROR = 4077;
inline constexpr int IDS_NO_FIRMWARE_FILE_IN_FOLDER = 4111;

struct FirmwareImageRecord {
    uint8_t type = 0;         // part type: w & 0xF
    std::string typeName;     // "BOOT", "KERNEL", "HTML", or the name of the record before it
    std::shared_ptr<const std::vector<uint8_t>> data;
};

struct FirmwareImage {
    std::vector<FirmwareImageRecord> records;
    uint64_t fileSize = 0;    // including the 4-byte record headers
};

// What a loader came to. messageId is the string-table id to show (0 when the
// text is our own, see text).
struct FirmwareLoadResult {
    bool ok = false;
    int messageId = 0;
    std::string text;
};

// The name sent as "Type" for a part type, or nullptr when the type has none.
const char* FirmwarePartTypeName(uint8_t type);

// Reads and checks a single firmware image (a "\" or "/" path).
FirmwareLoadResult LoadFirmwareImage(const std::string& path, FirmwareImage& out);
// The same on bytes already in memory (the file's whole content).
FirmwareLoadResult ParseFirmwareImage(const std::vector<uint8_t>& bytes, FirmwareImage& out);

struct FirmwareSetEntry {
    std::string fileName;
    uint32_t loaded = 0;
    uint32_t size = 0;
    std::shared_ptr<const std::vector<uint8_t>> data;
};
using FirmwareFileSet = std::array<FirmwareSetEntry, kFirmwareSetEntries>;

// The file names of a model's set ("ZK10", "ZK20", "ZK30"); false for any other model.
bool FirmwareSetFileNames(const std::string& productId, std::array<std::string, kFirmwareSetEntries>& names);

// Loads the files of `set` (names already filled) from `folder`. Missing or
// unreadable files, and anything that is not a plain file, are skipped.
// A file of more than 65,535 chunks, or files of more than
// kFirmwareMaxUploadBytes together, refuse the whole set before any is read.
// An empty folder (none chosen) finds no file: names are never looked up
// in the working directory. *loadedCount and
// *totalBytes receive the loaded files and their total size.
FirmwareLoadResult LoadFirmwareFileSet(const std::string& folder, FirmwareFileSet& set, uint32_t* loadedCount,
                                       uint64_t* totalBytes);

// A whole plain file into `out`; false when it cannot be opened, is not a
// plain file, is larger than maxBytes or cannot be read whole.
bool ReadWholeFile(const std::string& nativePath, uint64_t maxBytes, std::vector<uint8_t>& out, bool* tooLarge = nullptr);
