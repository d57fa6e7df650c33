#pragma once
// The address book file "IPRecord.dat" in the program folder: no header, a
// sequence of 400-byte IPRecord records (little-endian) in entry order. It
// holds no password.
//
// Reading takes the file's whole records; a read failure or a wrong check
// word refuses the whole file (and it is then never rewritten). Writing goes
// through a temporary file and a rename, so a full disk leaves the old file
// whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kIPRecordSize = 400;
constexpr std::size_t kIPRecordTextField = 128;
constexpr std::size_t kIPRecordTextMax = 127;
constexpr uint32_t kCheckCodeForUse = 0x12121212;
constexpr uint32_t kCheckCodeForIP = 0x4C4C4C4C;
constexpr uint32_t kCheckCodeForComment = 0x8A8A8A8A;
constexpr const char* kAddressBookFileName = "IPRecord.dat";

// One entry as the dialog holds it (the port as decimal text).
struct AddressBookEntry {
    std::string userName;
    std::string address;
    std::string comment;
    std::string portText;
    bool operator==(const AddressBookEntry&) const = default;
};

using IPRecordBytes = std::array<uint8_t, kIPRecordSize>;

// One record: zeroed, the three check words, each text cut to 127 characters
// and terminated, the port text's leading decimal digits (atoi rule) kept in
// 16 bits.
IPRecordBytes EncodeIPRecord(const AddressBookEntry& entry);

enum class IPRecordError { None, CheckCodeForUse, CheckCodeForIP, CheckCodeForComment };
// Reads one record; texts are read up to their terminator and never beyond
// their 128-byte field; the port becomes "%d".
IPRecordError DecodeIPRecord(const uint8_t* record, AddressBookEntry& out);

enum class AddressBookStatus { Ok, OpenFailed, ReadFailed, Damaged };
struct AddressBookLoad {
    AddressBookStatus status = AddressBookStatus::Ok;
    std::vector<AddressBookEntry> entries;
    std::size_t fileBytes = 0;        // length of the file as found
    std::size_t damagedRecord = 0;    // 0-based record with a wrong check word
    IPRecordError damage = IPRecordError::None;
};

// "IPRecord.dat" in the program folder.
std::string AddressBookPath();
// Reads the file, creating it empty when it does not exist.
AddressBookLoad ReadAddressBook(const std::string& path);
// The whole file's bytes for `entries`.
std::string EncodeAddressBook(const std::vector<AddressBookEntry>& entries);
// Rewrites the file whole (temporary file and rename); false when it could
// not be written, in which case the old file is left as it was.
bool WriteAddressBook(const std::string& path, const std::vector<AddressBookEntry>& entries);

// atoi of the text's leading decimal digits (after blanks and a sign).
int PortTextValue(const std::string& text);
