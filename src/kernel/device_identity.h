#pragma once
// Device identity predicates over what the login stored in g_lpApp (model
// code, firmware version, MULTICH, feature word), the firmware version
// comparison and its thresholds, the peripheral type codes, and small text
// helpers shared by several windows.
#include <cstddef>
#include <string>
#include <string_view>

#include "kernel/types.h"

// Feature bits of dw_FeatureBits (the word at byte 20 of the "INF" section).
constexpr DWORD FEATURE_RETR = 0x01;
constexpr DWORD FEATURE_PTZ_HOTPOINT = 0x02;
constexpr DWORD FEATURE_OEM = 0x80;

// Firmware thresholds: a device is "older" when
// CompareFirmwareVersion(threshold, str_FirmwareVersion) == 2.
namespace fw {
inline constexpr const char* kSectionFetchVideoServer = "0003";
inline constexpr const char* kMailSenderVideoServer = "1003";
inline constexpr const char* kNewHeaderZK40 = "1006";
inline constexpr const char* kLongPppoeVideoServer = "1007";
inline constexpr const char* kSectionFetchZK10 = "1024";
inline constexpr const char* kMailSenderZK10 = "1027";
inline constexpr const char* kNetworkUpgradeZK10 = "1031";
inline constexpr const char* kFeatureWordZK10 = "1035";
inline constexpr const char* kCancelBackup = "1043";
inline constexpr const char* kNewHeaderZK10 = "1046";
inline constexpr const char* kLongPppoeZK10 = "1052";
}  // namespace fw

// Model predicates on a given model code (exact, case-sensitive).
BYTE IsZK10Family(std::string_view productId);
BYTE IsZK40(std::string_view productId);
BYTE IsZK50(std::string_view productId);
BYTE IsZK60Family(std::string_view productId);
// One of the eight model codes the client supports.
bool IsKnownModel(std::string_view productId);
// The video-server group: ZK40, ZK50 or the ZK60 family.
bool IsVideoServerGroup(std::string_view productId);

// The same on the identity stored in g_lpApp (0 when there is none).
BYTE IsZK10Family();
BYTE IsZK40();
BYTE IsZK50();
BYTE IsZK60Family();
BYTE IsMultiCh();
int HasDeviceFeature(DWORD mask);
// True when the stored firmware is older than `threshold`.
bool IsFirmwareOlderThan(const char* threshold);

// -1 when either text is not exactly 4 characters; else at the first
// differing character 1 when `version` is greater (newer), 2 when smaller
// (older); 0 when equal.
int CompareFirmwareVersion(std::string_view reference, std::string_view version);

inline constexpr BYTE PeripheralTypeCodes[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 25};
BYTE PeripheralCodeToIndex(BYTE code);
BYTE PeripheralIndexToCode(BYTE index);

// 1 when the processor reports MMX (always on x86-64).
int IsMmxProcessor();

// Mode 0 keeps digits and one leading minus sign; mode 1 digits only; any
// other mode empties. Returns 0 and leaves the text as it was when it is 256
// characters or longer.
int FilterDigitText(std::string& text, char mode);

// Loads string `id` ("first$second") into two 50-byte buffers, each cleared
// first and cut to 49 characters. A text without "$" goes whole into `first`.
int LoadTwoStateString(unsigned id, char* first, char* second);
// The same on a given text.
int SplitTwoStateString(std::string_view text, char* first, char* second);

// Removes every `separator`, upper-cases, turns each pair into one byte.
// Writes at most outSize bytes (cleared first); returns 0 when the text yields
// more bytes than fit, else 1.
int HexTextToBytes(const std::string& text, BYTE* out, size_t outSize, char separator);
// Clears outSize bytes; stores atoi of each delimiter-separated part; returns
// 0 when there is no part or more parts than fit, else 1.
int SplitToBytes(const std::string& text, BYTE* out, int outSize, const char* delimiters);
// Exactly 12 hexadecimal characters -> 6 bytes; out6 is cleared first.
int ParseMacText(const std::string& text, BYTE* out6);
// value % 100 as two digits.
std::string TwoDigitText(int value);
