#pragma once
// Small kernel helpers that no window or thread of the client calls: an
// interval timer, a parent-folder helper, text and buffer scanners, the packed
// device-record unpacker, the peer identity check, the sockets version check
// and the language library table.
//
// Every helper that writes into a caller's buffer takes that buffer's size and
// never reads or writes past either buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/types.h"

// --- Interval timer (one per process)
// Remembers the current tick count as the start when the armed flag is set
// (it starts set) and clears the flag. Always 1.
int StartIntervalTimer();
// 1 (and arms the timer again) when at least seconds x 1000 ms have passed
// since the start, else 0.
int IsIntervalElapsed(DWORD seconds);
// Tests: sets the armed flag again.
void ResetIntervalTimer();

// out := `path` (cut to 255 characters) cut before its last "\"; empty when
// there is none or the only one is the first character. Always 1.
int GetParentFolder(const std::string& path, std::string& out);

// The last video error code of the receive thread.
DWORD GetVideoErrorCode();

// Finds `key` in `text` and copies the characters after it up to and
// including the first `terminator`, then a terminating zero, into `out`
// (outSize bytes). Returns the position after the terminator; -1 when the key
// is absent, no terminator follows it, or the value with its zero does not fit
// (out then holds an empty text when outSize > 0).
int ExtractTextAfterKey(std::string_view text, char* out, size_t outSize, std::string_view key, char terminator);

// Steps through the first `length` characters of `text` (at most the length
// of "online-user-num" and of the text) and changes every character that
// differs from that word to '0'.
void MatchOnlineUserNum(std::string& text, int length);

// Index of the first byte 0xFF among `length` bytes, or length when there is
// none (0 for a length below 1).
int FindByteFF(const char* data, int length);

// Index of the first occurrence of the n-byte pattern that starts before
// position length - n; 0 when there is none, or when n < 1 or n > length.
int FindStringInBuffer(const char* data, const char* pattern, int length, int n);

// The sockets version check: 1 when the version asked for is granted exactly
// (1.0 up to 2.2 are), else 0.
int InitWinsockVersion(BYTE major, BYTE minor);

// --- Packed device record
constexpr size_t kPackedDeviceRecordSize = 45;
// The 45 packed bytes with every field at its naturally aligned place.
struct UnpackedDeviceRecord {
    uint32_t dwValue[5];    // packed bytes 0-19
    uint8_t abBytes[6];     // 20-25
    uint8_t bByte26;        // 26
    uint32_t dwPair[2];     // 27-34
    uint16_t wTriple[3];    // 35-40
    uint8_t bByte41;        // 41
    uint16_t wValue42;      // 42-43
    uint8_t bByte44;        // 44
};
static_assert(sizeof(UnpackedDeviceRecord) == 48, "natural alignment of the unpacked record");
// Copies the record field by field (little-endian values). 0 (record cleared)
// when fewer than 45 packed bytes are given, else 1.
int UnpackDeviceRecord(const BYTE* packed, size_t packedSize, UnpackedDeviceRecord& out);

// --- Peer identity check
// The vendor and model texts this build accepts from a peer. The built-in
// values are placeholders of our own; a build sets its product's values here.
struct PeerIdentityValues {
    std::string vendor = "PlaceholderVendor";
    std::string model = "PlaceholderModel";
};
PeerIdentityValues GetPeerIdentityValues();
void SetPeerIdentityValues(const PeerIdentityValues& values);

// Reads up to 100 characters of `text` as three fields, each ended by ';':
// vendor, model, version. -1 when the text does not hold three such fields or
// the vendor or model is not the built-in one; -2 unless the stored firmware
// version (g_lpApp->str_FirmwareVersion, empty without one) is lower than the
// version field (compared character by character from the first); else 0 with
// the number of characters consumed in *consumed.
int CheckPeerIdentity(const char* text, int unused, int* consumed);
// The same against a given firmware version.
int CheckPeerIdentity(std::string_view text, std::string_view firmwareVersion, int* consumed);

// --- Language library table
// The resource library of a language id, or null for every other id
// (which means the built-in language 1033).
const char* LanguageLibraryName(WORD languageId);
// The process's language id (1033 at start).
WORD CurrentLanguageId();
void SetCurrentLanguageId(WORD languageId);
// Sets the language id to 1033, chooses the library for it (none), and keeps
// the handle of a loaded one in g_lpApp->h_LanguageDll. No library is loaded:
// with the id set to 1033 there is never one to load. Always 1.
int LoadLanguageDll();
// Exit sequence: releases the language library handle (when there is one).
void FreeLanguageDll();
