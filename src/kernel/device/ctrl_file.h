#pragma once
// "CtrlFile.ini": the serial-command macros of the device types.
//
// The device forwards byte strings to the serial (RS485) devices attached to
// it. Which bytes a key sends depends on the type of the current linked
// device; the macro file holds one device entry per device type name with one
// command per key. A command's placeholder bytes are filled when it is sent
// (device id, the user's level weight, running sums, device parameters) and
// the result goes out as the body of "/RS485Cmd.cgi" (Rs485CommandBody).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/types.h"

constexpr int kCtrlKeyCommands = 67;      // key indexes 0..66 have a command
constexpr int kCtrlSectionCount = 73;
constexpr int kCtrlMaxCommandBytes = 61;  // body = count + bytes + repeat + interval <= 64
constexpr int kCtrlMaxPlaceholderByte = 32;
constexpr int kCtrlMaxLine = 129;
constexpr int kCtrlMaxName = 79;
constexpr int kCtrlMaxDevices = 256;      // a larger "[DEVICE NUMBER]" is refused
constexpr int kRs485BodyMax = 64;
constexpr BYTE kRs485Interval = 0x32;

// Section numbers of CtrlSectionTable (key index k is section k + 2).
enum CtrlSection : int {
    CTRL_SEC_NONE = -1,
    CTRL_SEC_DEVICE_NUMBER = 0,
    CTRL_SEC_DEVICE_NAME = 1,
    CTRL_SEC_FIRST_KEY = 2,
    CTRL_SEC_LAST_KEY = 68,
    CTRL_SEC_PARAMETER = 69,
    CTRL_SEC_POWER = 70,
    CTRL_SEC_EOF = 71,
    CTRL_SEC_DISPLAY = 72,
};
extern const char* const CtrlSectionTable[kCtrlSectionCount];
// Section number of an (upper-cased) header line; CTRL_SEC_NONE when unknown.
int FindCtrlSection(std::string_view header);

// Placeholder codes.
enum CtrlPlaceholder : BYTE {
    CTRL_PH_USER_WEIGHT = 0x1,  // %1
    CTRL_PH_SUM = 0x2,          // %2 sum of the body bytes produced so far
    CTRL_PH_VARIABLE = 0x3,     // %3 first byte: variable form
    CTRL_PH_EMIT = 0x4,         // %4 x (variable form)
    CTRL_PH_EMIT_END = 0x5,     // %5 x (variable form)
    CTRL_PH_SUM_FROM_2 = 0x6,   // %6 sum from the second command byte on
    CTRL_PH_PRESET_PAIR = 0x7,  // %7 first byte: ACTION/PRESET alternatives
    CTRL_PH_SECOND_ALT = 0xA,   // %A first byte: the second alternative is sent
    CTRL_PH_MASTER_OR_SLAVE = 0xB,
    CTRL_PH_DEVICE_ID = 0xD,
};

struct CtrlDevice;

struct CtrlCommand {
    CtrlDevice* pOwner = nullptr;   // the entry that holds the command (its parameters)
    DWORD dwPlaceholderMask = 0;    // bit i: byte i is a placeholder code
    BYTE bCount = 0;                // 0 = no command
    std::vector<BYTE> pBytes;       // bCount bytes

    bool IsPlaceholder(size_t i) const { return i < 32 && (dwPlaceholderMask >> i) & 1u; }
};

struct CtrlDevice {
    BYTE bParams[10] = {};
    CtrlCommand cmdPower;
    char szName[kCtrlMaxName + 1] = {};
    CtrlCommand cmdKeys[kCtrlKeyCommands];
    BYTE bDisplay = 0;
};

// What a load found wrong, line by line (the messages shown are these ids).
struct CtrlFileIssue {
    int line = 0;       // 1-based
    int messageId = 0;  // 4051, 4084
    std::string what;
};

struct CtrlFileTable {
    std::vector<CtrlDevice> devices;  // sized once by "[DEVICE NUMBER]"
    int named = 0;                    // entries started by "[DEVICE NAME]"
    bool sawEnd = false;
    std::vector<CtrlFileIssue> issues;
};

// One filtered line from `data`: characters outside 0x20..0x7E dropped,
// a..z upper-cased, at most 129 kept. Returns the bytes consumed including
// the LF (0 at the end of the data).
size_t ReadCtrlLine(const BYTE* data, size_t size, std::string& line);
// Two characters to a byte; a character that is not 0-9 or A-F counts as 0.
BYTE ParseHexByte(char high, char low);

enum class CtrlParse { Ok, Empty, Short, TooLong, PlaceholderTooFar };
// One command line into `cmd` (replaced whole). Short keeps the count with
// zeros in the missing bytes; TooLong and PlaceholderTooFar store nothing.
CtrlParse ParseCtrlCommand(std::string_view line, CtrlCommand& cmd);

// Parses a whole file image into `table` (starts empty). Returns the number
// of messages it would show; each is recorded in table.issues.
void ParseCtrlFileImage(const BYTE* data, size_t size, CtrlFileTable& table);

// Reads "CtrlFile.ini" from the program folder into AppGlobals; shows 4094
// "Open device control file is failed" and returns 0 when it cannot be read.
// A readable file returns 1; its faulty lines show their messages (at most
// kCtrlMaxMessages boxes per load) and are left out.
constexpr int kCtrlMaxMessages = 8;
int LoadCtrlFile();
int LoadCtrlFileFrom(const std::string& path);

// Binds the loaded devices to the device types by name (also into the
// records of DeviceTypeTable).
int BindCtrlFileDevices();
// Drops every binding (the table is about to go).
void UnbindCtrlFileDevices();
// The binding rule on its own: for each type name in order, the first entry
// whose name is equal (case-sensitive, whole); null when none.
std::vector<const CtrlDevice*> MatchCtrlDevices(const std::vector<std::string>& typeNames,
                                                const std::vector<CtrlDevice>& devices);
// The 26 device type names, in type order.
const std::vector<std::string>& DeviceTypeNames();
// The macro entry bound to a device type; null when none or out of range.
const CtrlDevice* CtrlDeviceOfType(unsigned type);

// ---------------------------------------------------------------- sending
struct Rs485CommandBody {
    BYTE bytes[kRs485BodyMax] = {};
    int length = 0;
};

// The values a command's placeholders take when it is sent.
struct CtrlMacroContext {
    BYTE userWeight = 4;      // %1
    BYTE masterId = 0;        // %D
    BYTE slaveId = 0;         // %B on a 16/8/4-channel device without multi-channel mode
    bool bSlaveForB = false;  // that case
    bool presetMode = false;  // ACTION/PRESET state for the %7 form
};

// Expands `cmd` into `body`. False (body untouched) when the command is
// empty or its alternatives or counts do not fit the command or the body.
bool ExpandCtrlCommand(const CtrlCommand& cmd, BYTE repeat, const CtrlMacroContext& ctx, Rs485CommandBody& body);

// Where a command goes: what the query of "/RS485Cmd.cgi" is made from.
struct Rs485Target {
    bool multiChFamily = false;     // ZK10 family in multi-channel mode
    bool videoServerGroup = false;  // ZK40, ZK50, ZK60 family
    bool currentIsMaster = true;
    BYTE ordinal = 0;               // GetCurrentOrdinal
    BYTE currentType = 0;
    BYTE masterType = 0;
    BYTE slaveTypeAtOrdinal = 0;
};
// The path and query; hotPoint: a master adds the Pelco keys for type 18 only.
std::string BuildRs485Url(const Rs485Target& target, bool hotPoint = false);

// From g_lpApp (C_ControlD, identity, user level, preset mode).
Rs485Target CurrentRs485Target();
CtrlMacroContext CurrentMacroContext();
// The logged-in user's level weight (60, 40, 4, 20) from the level the device
// reported for this session.
BYTE CurrentUserWeight();
// Ordinal of the current entry: masters before it for a master, else slaves before it.
BYTE CurrentLinkedOrdinal();

// Builds the body and the request and sends them (20-s limits). 4084 for an
// empty command, 4065 when the request fails; 1 when sent.
BOOL BuildAndSendRs485(const CtrlCommand* cmd, BYTE repeat);
// Key command keyIndex (0..66) of the current device type; repeat is
// b_TurboRepeatStep (1..30) with turbo, else 1. 4093 when the type has no entry.
BOOL SendDeviceCommand(BOOL turbo, WORD keyIndex);
// Sends a ready body with the query of `target` (used by PTZ and hot point too).
BOOL SendRs485Body(const std::string& url, const BYTE* body, int length, WORD seconds);

// Writes the built-in default text; 4009 when the file cannot be created.
BOOL WriteDefaultCtrlFile(const std::string& path);
// The built-in default text itself.
std::string DefaultCtrlFileText();
