/*
 * Loads device firmware from disk, either as one image file cut into records or as a fixed-name
 * set of files from a folder, and refuses anything larger than a device takes before it is sent.
 * An image file is sized, read whole, then split into records, each a 4-byte little-endian header
 * (low 4 bits the type, upper 28 bits the length) followed by that many data bytes. A folder set
 * is sized in full first and then read file by file; missing files are skipped, and any size
 * overflow clears the whole set. Failures come back as a message id or, for size limits, a written
 * text with id 0.
 */
#include "login/core/firmware_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>

#include "platform/paths.h"

namespace {

// Files are read 1 MiB at a time.
constexpr size_t kReadPiece = 1 << 20;

// Puts a comma before each digit that has a multiple of three digits after it: 1234567 has 7
// digits, so commas go before index 1 (6 left) and index 4 (3 left), giving "1,234,567".
std::string GroupedNumber(uint64_t v)
{
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string TooLargeText(const std::string& what, uint64_t size)
{
    return what + " is " + GroupedNumber(size) + " bytes; a device takes at most " +
           GroupedNumber(kFirmwareMaxUploadBytes) + " bytes of firmware. Nothing was sent.";
}

// The size of a plain file, or -1 when it cannot be opened or is none.
int64_t PlainFileSize(const std::string& nativePath)
{
    // The same non-blocking open as ReadWholeFile, so a FIFO cannot hang the size check; only a
    // regular file yields a size.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st{};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    ::close(fd);
    return plain ? int64_t(st.st_size) : -1;
}

FirmwareLoadResult Fail(int id, std::string text = {})
{
    FirmwareLoadResult r;
    r.messageId = id;
    r.text = std::move(text);
    return r;
}

FirmwareLoadResult Ok()
{
    FirmwareLoadResult r;
    r.ok = true;
    return r;
}

// The ZK10 file names in set order; FirmwareSetFileNames copies them for every product and
// replaces only entry 0, the kernel.
const char* const kSetZK10[kFirmwareSetEntries] = {"KERNEL16.BIN", "BOOT.BIN",   "MCU.BIN",    "RQ514.BIN",
                                                   "RQ502.BIN",    "HTML.BIN",   "LANGU1.GZ",  "LANGU2.GZ",
                                                   "LANGU3.GZ",    "LANGU4.GZ",  "LANGU5.GZ",  "LANGU6.GZ"};

}  // namespace

// Unknown types give nullptr, so ParseFirmwareImage keeps the name of the record before.
const char* FirmwarePartTypeName(uint8_t type)
{
    switch (type) {
    case 0: return "BOOT";
    case 1: return "KERNEL";
    case 4: return "HTML";
    default: return nullptr;
    }
}

bool ReadWholeFile(const std::string& nativePath, uint64_t maxBytes, std::vector<uint8_t>& out, bool* tooLarge)
{
    // On every failure `out` ends empty; `tooLarge` is set only when a regular file exceeds
    // `maxBytes`.
    if (tooLarge) *tooLarge = false;
    out.clear();
    // Non-blocking open, so a FIFO or device chosen by mistake cannot hang the caller.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    if (ok && uint64_t(st.st_size) > maxBytes) {
        if (tooLarge) *tooLarge = true;
        ok = false;
    }
    if (ok) {
        const size_t size = size_t(st.st_size);
        try {
            // A size too large to allocate throws bad_alloc, which is treated as a failed read
            // rather than passed on.
            out.resize(size);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        size_t got = 0;
        // Reads at most 1 MiB per call and retries on EINTR; a file that shrank ends the loop
        // early and fails the got == size check.
        while (ok && got < size) {
            const ssize_t n = ::read(fd, out.data() + got, std::min(size - got, kReadPiece));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the file shrank, or a read error
            got += size_t(n);
        }
        ok = ok && got == size;
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

FirmwareLoadResult ParseFirmwareImage(const std::vector<uint8_t>& bytes, FirmwareImage& out)
{
    // `out` is cleared first and the image is built locally, so a failure partway leaves `out`
    // empty rather than half filled.
    out = FirmwareImage{};
    FirmwareImage image;
    image.fileSize = bytes.size();
    std::string name;  // the name of the record before ("" for the first)
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 4) return Fail(IDS_READ_FIRMWARE_FAILED);  // header runs past the end
        // Example: header bytes 12 00 00 00 give w = 0x12, so length 1 and type 2.
        const uint32_t w = uint32_t(bytes[pos]) | uint32_t(bytes[pos + 1]) << 8 | uint32_t(bytes[pos + 2]) << 16 |
                           uint32_t(bytes[pos + 3]) << 24;
        pos += 4;
        const uint32_t length = w >> 4;
        const uint8_t type = uint8_t(w & 0xF);
        // Compared with the bytes remaining rather than computing pos + length, so a huge length
        // cannot overflow.
        if (length > bytes.size() - pos) return Fail(IDS_READ_FIRMWARE_FAILED);  // data runs past the end
        if (image.records.size() >= kFirmwareMaxRecords)
            return Fail(0, "The firmware file has more than 255 parts; nothing was sent.");
        if (length > kFirmwareMaxPartBytes)
            return Fail(0, "A part of the firmware file is larger than 58,981,500 bytes; nothing was sent.");
        // A record of unknown type inherits the previous record's name, or "" when it is the
        // first.
        if (const char* known = FirmwarePartTypeName(type)) name = known;
        FirmwareImageRecord rec;
        rec.type = type;
        rec.typeName = name;
        // Each record holds its own copy of its bytes, shared read-only.
        rec.data = std::make_shared<const std::vector<uint8_t>>(bytes.begin() + long(pos),
                                                                bytes.begin() + long(pos + length));
        image.records.push_back(std::move(rec));
        pos += length;
    }
    // An empty file gives no records and counts as a failed read.
    if (image.records.empty()) return Fail(IDS_READ_FIRMWARE_FAILED);
    out = std::move(image);
    return Ok();
}

FirmwareLoadResult LoadFirmwareImage(const std::string& path, FirmwareImage& out)
{
    out = FirmwareImage{};
    const std::string native = plat::ToNativePath(path);
    // Sizing before reading lets an oversize file be refused, with its real size in the text,
    // without reading it.
    const int64_t size = PlainFileSize(native);
    if (size < 0) return Fail(IDS_OPEN_FIRMWARE_FAILED);
    if (uint64_t(size) > kFirmwareMaxUploadBytes) return Fail(0, TooLargeText("The firmware file", uint64_t(size)));
    std::vector<uint8_t> bytes;
    bool tooLarge = false;
    if (!ReadWholeFile(native, kFirmwareMaxUploadBytes, bytes, &tooLarge)) {
        // The file grew after it was sized; its true size is unknown, so the text reports the
        // limit plus one.
        if (tooLarge) return Fail(0, TooLargeText("The firmware file", kFirmwareMaxUploadBytes + 1));
        return Fail(IDS_READ_FIRMWARE_FAILED);
    }
    return ParseFirmwareImage(bytes, out);
}

bool FirmwareSetFileNames(const std::string& productId, std::array<std::string, kFirmwareSetEntries>& names)
{
    const char* kernel = nullptr;
    if (productId == "ZK10") kernel = "KERNEL16.BIN";
    else if (productId == "ZK20") kernel = "KERNEL8.BIN";
    else if (productId == "ZK30") kernel = "KERNEL4.BIN";
    else return false;
    for (size_t i = 0; i < kFirmwareSetEntries; ++i) names[i] = kSetZK10[i];
    names[0] = kernel;
    return true;
}

FirmwareLoadResult LoadFirmwareFileSet(const std::string& folder, FirmwareFileSet& set, uint32_t* loadedCount,
                                       uint64_t* totalBytes)
{
    uint32_t count = 0;
    uint64_t total = 0;
    for (auto& e : set) {
        e.loaded = 0;
        e.size = 0;
        e.data.reset();
    }
    auto clearSet = [&] {
        for (auto& x : set) {
            x.loaded = 0;
            x.size = 0;
            x.data.reset();
        }
        if (loadedCount) *loadedCount = 0;
        if (totalBytes) *totalBytes = 0;
    };
    // No folder chosen: bare names would be looked up in the working directory.
    std::string base = plat::ToNativePath(folder);
    if (base.empty()) {
        clearSet();
        return Fail(IDS_NO_FIRMWARE_FILE_IN_FOLDER);
    }
    // Without the trailing slash, base + fileName would join the folder and file names into one
    // name.
    if (base.back() != '/') base += '/';
    // Sizes first: nothing is read when the set is larger than a device takes.
    uint64_t planned = 0;
    for (auto& e : set) {
        if (e.fileName.empty()) continue;
        const int64_t size = PlainFileSize(base + e.fileName);
        // A missing or non-regular file adds nothing to the planned total; the read pass skips it
        // as well.
        if (size < 0) continue;
        if (uint64_t(size) > kFirmwareMaxPartBytes) {
            clearSet();
            return Fail(0, "The firmware file " + e.fileName + " is larger than 58,981,500 bytes; nothing was sent.");
        }
        planned += uint64_t(size);
    }
    // Checking the summed sizes first means nothing is read when the set as a whole is too large.
    if (planned > kFirmwareMaxUploadBytes) {
        clearSet();
        return Fail(0, TooLargeText("The firmware in this folder", planned));
    }
    for (auto& e : set) {
        if (e.fileName.empty()) continue;
        std::vector<uint8_t> bytes;
        bool tooLarge = false;
        if (!ReadWholeFile(base + e.fileName, kFirmwareMaxPartBytes, bytes, &tooLarge)) {
            if (tooLarge) {  // grew since its size was taken
                clearSet();
                return Fail(0, "The firmware file " + e.fileName +
                                   " is larger than 58,981,500 bytes; nothing was sent.");
            }
            continue;  // missing or unreadable: skipped
        }
        // Checked again on the bytes actually read, since a file may have grown after the sizing
        // pass.
        if (total + bytes.size() > kFirmwareMaxUploadBytes) {
            clearSet();
            return Fail(0, TooLargeText("The firmware in this folder", total + bytes.size()));
        }
        e.size = uint32_t(bytes.size());
        e.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        e.loaded = 1;
        ++count;
        total += e.size;
    }
    if (loadedCount) *loadedCount = count;
    if (totalBytes) *totalBytes = total;
    // When every file is missing, entries stay unloaded and the counts are zero, but the set is
    // still returned with the no-file message.
    if (count == 0) return Fail(IDS_NO_FIRMWARE_FILE_IN_FOLDER);
    return Ok();
}
