/*
 * Reads and writes the address book as a flat file of fixed 400-byte records, one per entry, with
 * no header. EncodeIPRecord lays out three check words, three 128-byte text fields and a 16-bit
 * little-endian port. DecodeIPRecord verifies all check words before it takes any text.
 * ReadAddressBook decodes every whole record and refuses the whole file on the first bad one.
 * EncodeAddressBook and WriteAddressBook turn the entry list back into bytes and hand them to one
 * atomic write.
 */
#include "login/core/address_book.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "platform/paths.h"

namespace {

// Record layout: each 4-byte check word sits just before its 128-byte text field, and the port
// sits at bytes 396-397, leaving 398-399 zero.
constexpr std::size_t kOffUseCheck = 0;
constexpr std::size_t kOffUser = 4;
constexpr std::size_t kOffIpCheck = 132;
constexpr std::size_t kOffAddress = 136;
constexpr std::size_t kOffCommentCheck = 264;
constexpr std::size_t kOffComment = 268;
constexpr std::size_t kOffPort = 396;

// Stores v little-endian, so 0x11223344 becomes 44 33 22 11; getWord reads it back the same way.
void putWord(uint8_t* at, uint32_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

uint32_t getWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void putText(uint8_t* field, const std::string& text)
{
    // At most 127 bytes are copied so the terminator always fits inside the 128-byte field; longer
    // text is cut.
    const std::size_t n = text.size() < kIPRecordTextMax ? text.size() : kIPRecordTextMax;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

std::string getText(const uint8_t* field)
{
    // A field with no zero byte in its 128 bytes yields all 128 characters, and reading never goes
    // into the next field.
    const void* end = std::memchr(field, 0, kIPRecordTextField);
    const std::size_t n = end ? std::size_t(static_cast<const uint8_t*>(end) - field) : kIPRecordTextField;
    return std::string(reinterpret_cast<const char*>(field), n);
}

}  // namespace

int PortTextValue(const std::string& text)
{
    // Follows atoi: it skips spaces and \t through \r, takes one sign, then reads digits up to the
    // first non-digit, so "  -12ab" gives -12 and text without digits gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i++] - '0');
        if (v > INT_MAX) v = INT_MAX;  // saturates instead of overflowing
    }
    // A value that saturated becomes INT_MAX, or -INT_MAX when a minus sign was read.
    return int(negative ? -v : v);
}

IPRecordBytes EncodeIPRecord(const AddressBookEntry& e)
{
    IPRecordBytes r{};
    putWord(&r[kOffUseCheck], kCheckCodeForUse);
    putText(&r[kOffUser], e.userName);
    putWord(&r[kOffIpCheck], kCheckCodeForIP);
    putText(&r[kOffAddress], e.address);
    putWord(&r[kOffCommentCheck], kCheckCodeForComment);
    putText(&r[kOffComment], e.comment);
    // Only the low 16 bits are kept: "-1" becomes 65535 and "70000" becomes 4464 (70000 - 65536).
    const uint16_t port = uint16_t(uint32_t(PortTextValue(e.portText)) & 0xFFFF);
    r[kOffPort] = uint8_t(port);
    r[kOffPort + 1] = uint8_t(port >> 8);
    return r;
}

IPRecordError DecodeIPRecord(const uint8_t* r, AddressBookEntry& out)
{
    // The check words are tested before any text is copied, so on failure out is left unchanged.
    if (getWord(r + kOffUseCheck) != kCheckCodeForUse) return IPRecordError::CheckCodeForUse;
    if (getWord(r + kOffIpCheck) != kCheckCodeForIP) return IPRecordError::CheckCodeForIP;
    if (getWord(r + kOffCommentCheck) != kCheckCodeForComment) return IPRecordError::CheckCodeForComment;
    out.userName = getText(r + kOffUser);
    out.address = getText(r + kOffAddress);
    out.comment = getText(r + kOffComment);
    // The port is read back unsigned, so it always reads between 0 and 65535, whatever sign the
    // stored text had.
    out.portText = std::to_string(unsigned(r[kOffPort]) | unsigned(r[kOffPort + 1]) << 8);
    return IPRecordError::None;
}

std::string AddressBookPath() { return plat::ProgramFolder() + kAddressBookFileName; }

AddressBookLoad ReadAddressBook(const std::string& path)
{
    AddressBookLoad load;
    struct stat st {};
    // A missing file is created empty and reported as an Ok book with no entries. Any other stat
    // failure, or a failure to create the file, is OpenFailed.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !plat::WriteFileAtomically(path, std::string())) load.status = AddressBookStatus::OpenFailed;
        return load;
    }
    if (!S_ISREG(st.st_mode)) {
        load.status = AddressBookStatus::OpenFailed;
        return load;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        load.status = AddressBookStatus::OpenFailed;
        return load;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        load.status = AddressBookStatus::ReadFailed;
        return load;
    }
    load.fileBytes = bytes.size();
    // A trailing partial record is ignored, though fileBytes still counts it: 1000 bytes give two
    // records and 200 unread bytes.
    const std::size_t records = bytes.size() / kIPRecordSize;
    for (std::size_t i = 0; i < records; ++i) {
        AddressBookEntry e;
        const auto* r = reinterpret_cast<const uint8_t*>(bytes.data()) + i * kIPRecordSize;
        const IPRecordError err = DecodeIPRecord(r, e);
        // One bad record discards the entries already decoded, so a caller never gets a partial
        // book.
        if (err != IPRecordError::None) {
            load.status = AddressBookStatus::Damaged;
            load.damagedRecord = i;
            load.damage = err;
            load.entries.clear();
            return load;
        }
        load.entries.push_back(std::move(e));
    }
    return load;
}

std::string EncodeAddressBook(const std::vector<AddressBookEntry>& entries)
{
    std::string bytes;
    // Each entry becomes exactly 400 bytes, so the result is entries.size() * 400 bytes long.
    bytes.reserve(entries.size() * kIPRecordSize);
    for (const auto& e : entries) {
        const IPRecordBytes r = EncodeIPRecord(e);
        bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    return bytes;
}

bool WriteAddressBook(const std::string& path, const std::vector<AddressBookEntry>& entries)
{
    return plat::WriteFileAtomically(path, EncodeAddressBook(entries));
}
