/*
 * Reads the device control file, a text of sections that each hold one device's key commands, and
 * turns a key press into one CGI_RS485CMD request. LoadCtrlFileFrom reads the file's bytes, and
 * ParseCtrlFileImage splits them into lines with ReadCtrlLine and fills a CtrlFileTable; problems
 * found become message boxes, and the devices move into g_lpApp->p_CtrlDevices.
 * BindCtrlFileDevices then matches those devices by name to the device types and keeps their
 * indices for that g_lpApp. SendDeviceCommand finds the device of the current type,
 * ExpandCtrlCommand fills its placeholders from CurrentMacroContext, and the body is posted to the
 * URL from BuildRs485Url. So a load, then a bind, must come before any send.
 */
#include "kernel/device/ctrl_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_identity.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/string_table.h"
#include "kernel/device/layout_tables.h"

namespace {
// Only these message ids reach the user; the text stored with each parse issue is never shown
// here.
constexpr int kMsgServerCommand = 4051;    // "Please input server command!"
constexpr int kMsgNotSupported = 4084;     // "Web Server don't support this command!"
constexpr int kMsgNoProtocol = 4093;       // "It couldn't find this device command protocol"
constexpr int kMsgSendFailed = 4065;       // "Send command to device is failed !!"
constexpr int kMsgCannotCreate = 4009;     // "Can't read or create a CtrlFile.ini!!"
}  // namespace

// A header's position in this table is the section number FindCtrlSection returns, and key
// commands are indexed by section minus CTRL_SEC_FIRST_KEY, so the order must stay in step with
// the CTRL_SEC_ values. Entries are upper case because ReadCtrlLine upper-cases every line before
// lookup.
const char* const CtrlSectionTable[kCtrlSectionCount] = {
    "[DEVICE NUMBER]", "[DEVICE NAME]", "[CH1]", "[CH2]", "[CH3]", "[CH4]", "[CH5]", "[CH6]", "[CH7]", "[CH8]",
    "[CH9]", "[CH10]", "[CH11]", "[CH12]", "[CH13]", "[CH14]", "[CH15]", "[CH16]", "[UP_PIP]", "[UP_QUAD]",
    "[4CUT]", "[9CUT]", "[16CUT]", "[PIP]", "[POP]", "[71013]", "[AUTO]", "[ESC]", "[VCR]", "[LIVE]",
    "[QUAD]", "[FREEZE]", "[ZOOM_IN]", "[ZOOM_OUT]", "[FOCUS_IN]", "[FOCUS_OUT]", "[PLUSE]", "[MINUS]",
    "[REMOTE_RECORD]", "[REBOOT]", "[ESCAPE]", "[SEC_ENTER]", "[STOP_RECORD]", "[RECORDING]", "[ZOOM]",
    "[SELECT]", "[LOCK]", "[SEARCH]", "[ENTER]", "[STOP]", "[RECORD]", "[REW]", "[FAST]", "[PAUSE]", "[SLOW]",
    "[PLAY]", "[JOYSTICK_LEFT]", "[JOYSTICK_UP]", "[JOYSTICK_MENU]", "[JOYSTICK_DOWN]", "[JOYSTICK_RIGHT]",
    "[TURBO]", "[PTZ]", "[ALARM]", "[ZOOM_IN_MAX]", "[ZOOM_OUT_MAX]", "[DIGITAL_ZOOM]", "[SET]", "[SEQUENCE]",
    "[PARAMETER]", "[POWER]", "[EOF]", "[DISPLAY]",
};

// The whole line must equal a header, so "[EOF] " with a trailing space matches nothing and gives
// CTRL_SEC_NONE.
int FindCtrlSection(std::string_view header)
{
    for (int i = 0; i < kCtrlSectionCount; ++i)
        if (header == CtrlSectionTable[i]) return i;
    return CTRL_SEC_NONE;
}

// ---------------------------------------------------------------- lines and tokens
size_t ReadCtrlLine(const BYTE* data, size_t size, std::string& line)
{
    // Returns the bytes consumed, the newline included, or all of `size` when no newline comes.
    // Bytes outside 0x20..0x7E (CR, tab, high bytes) are dropped, letters are upper-cased, and
    // characters past kCtrlMaxLine are consumed but not stored. For example "End\r\n" gives "END"
    // and returns 5.
    line.clear();
    size_t i = 0;
    for (; i < size; ++i) {
        BYTE c = data[i];
        if (c == '\n') return i + 1;
        if (c < 0x20 || c > 0x7E) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<BYTE>(c - 'a' + 'A');
        if (line.size() < static_cast<size_t>(kCtrlMaxLine)) line.push_back(static_cast<char>(c));
    }
    return i;
}

namespace {
// Reads upper-case hex only, which suffices because lines are already upper-cased; any other
// character counts as 0.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}
// Returns '\0' past the end, so the token readers can look two characters ahead without a bounds
// check.
char At(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// Leading decimal digits (after blanks); false when there are none or the
// value is larger than `max`.
bool ReadDecimal(std::string_view s, unsigned long max, unsigned long& out)
{
    // Leading spaces are skipped and reading stops at the first non-digit, so "12X" gives 12. The
    // limit is checked after each digit, which makes a long digit run fail before it can overflow.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    unsigned long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + static_cast<unsigned long>(s[i] - '0');
        if (v > max) return false;
    }
    out = v;
    return true;
}
}  // namespace

// Builds one byte from two hex characters, so 'C' and '0' give 0xC0; a non-hex character counts as
// 0 in its place.
BYTE ParseHexByte(char high, char low) { return static_cast<BYTE>(HexDigit(high) * 16 + HexDigit(low)); }

CtrlParse ParseCtrlCommand(std::string_view line, CtrlCommand& cmd)
{
    // Tokens are found by their "X"; what lies between them is ignored.
    struct Token {
        BYTE value;
        bool placeholder;
    };
    std::vector<Token> tokens;
    size_t pos = 0;
    while (true) {
        // Each 'X' starts a token: "X%D" is a placeholder whose value is the single hex digit
        // after '%', and "XC0" is a literal byte. Either way the scan moves three characters on.
        // For example, "0X05 0XFF 0X%D" gives 5, 0xFF and placeholder 0xD.
        size_t x = line.find('X', pos);
        if (x == std::string_view::npos) break;
        if (At(line, x + 1) == '%') {
            tokens.push_back({static_cast<BYTE>(HexDigit(At(line, x + 2))), true});
            pos = x + 3;
        } else {
            tokens.push_back({ParseHexByte(At(line, x + 1), At(line, x + 2)), false});
            pos = x + 3;
        }
        if (pos >= line.size()) break;
    }
    // The first token is the byte count. With no token at all, cmd is left as it was.
    if (tokens.empty()) return CtrlParse::Short;  // not even a count: nothing stored
    const unsigned count = tokens[0].value;
    // A count of 0 clears the command and reports Empty, so the caller can mark a key as
    // deliberately unused.
    if (count == 0) {
        cmd.dwPlaceholderMask = 0;
        cmd.bCount = 0;
        cmd.pBytes.clear();
        return CtrlParse::Empty;
    }
    // Here cmd is left untouched.
    if (count > static_cast<unsigned>(kCtrlMaxCommandBytes)) return CtrlParse::TooLong;
    DWORD mask = 0;
    std::vector<BYTE> bytes(count, 0);
    // The command bytes come from tokens 1..count, and missing tokens leave zeros. Each
    // placeholder sets the bit of its index in the mask, which is why placeholders are limited to
    // the first kCtrlMaxPlaceholderByte bytes.
    for (unsigned i = 0; i < count && i + 1 < tokens.size(); ++i) {
        const Token& t = tokens[i + 1];
        if (t.placeholder) {
            if (i >= static_cast<unsigned>(kCtrlMaxPlaceholderByte)) return CtrlParse::PlaceholderTooFar;
            mask |= 1u << i;
        }
        bytes[i] = t.value;
    }
    cmd.dwPlaceholderMask = mask;
    cmd.bCount = static_cast<BYTE>(count);
    cmd.pBytes = std::move(bytes);
    // The command is stored even when Short, so a truncated line still gets a full-length command
    // padded with zero bytes.
    return tokens.size() - 1 < count ? CtrlParse::Short : CtrlParse::Ok;
}

// ---------------------------------------------------------------- the file
void ParseCtrlFileImage(const BYTE* data, size_t size, CtrlFileTable& table)
{
    // Resets the table, so any issues or devices from an earlier parse never carry over.
    table = CtrlFileTable{};
    int section = CTRL_SEC_NONE;
    int device = -1;
    // Counts every line, blank and comment lines included, so the issues give 1-based line numbers
    // within the file.
    int lineNo = 0;
    bool allocated = false;
    auto issue = [&](int id, std::string what) { table.issues.push_back({lineNo, id, std::move(what)}); };

    size_t off = 0;
    std::string line;
    while (off < size) {
        size_t used = ReadCtrlLine(data + off, size - off, line);
        off += used;
        ++lineNo;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // An unknown header gives CTRL_SEC_NONE, and every line under it is reported until the
            // next known header.
            section = FindCtrlSection(line);
            continue;
        }
        if (section == CTRL_SEC_NONE) {
            issue(kMsgNotSupported, "line outside a known section");
            continue;
        }
        if (section == CTRL_SEC_EOF) {
            // Only "END" stops the parse; any other text under [EOF] is ignored, and a file
            // without END is read to its last byte.
            if (line == "END") {
                table.sawEnd = true;
                break;
            }
            continue;
        }
        if (section == CTRL_SEC_DEVICE_NUMBER) {
            unsigned long n = 0;
            // Only the first count is taken, and it sizes the devices vector once; later count
            // lines are reported and ignored.
            if (allocated) {
                issue(kMsgNotSupported, "second device number");
            } else if (!ReadDecimal(line, kCtrlMaxDevices, n)) {
                issue(kMsgNotSupported, "device number is not a number of 0.." + std::to_string(kCtrlMaxDevices));
            } else {
                table.devices.resize(n);
                allocated = true;
            }
            continue;
        }
        if (section == CTRL_SEC_DEVICE_NAME) {
            if (!allocated) {
                issue(kMsgNotSupported, "device name before the device number");
            } else if (table.named >= static_cast<int>(table.devices.size())) {
                issue(kMsgNotSupported, "more devices than the device number");
                device = -1;  // the lines of this device go nowhere
            } else {
                // Names fill device slots in order of appearance. Each name is zero-filled and
                // then cut to kCtrlMaxName characters, and it is stored upper-cased.
                device = table.named++;
                CtrlDevice& d = table.devices[static_cast<size_t>(device)];
                std::memset(d.szName, 0, sizeof d.szName);
                std::memcpy(d.szName, line.data(), std::min<size_t>(line.size(), kCtrlMaxName));
            }
            continue;
        }
        if (device < 0) {
            issue(kMsgNotSupported, "line before a device name");
            continue;
        }
        CtrlDevice& d = table.devices[static_cast<size_t>(device)];
        if (section == CTRL_SEC_PARAMETER) {
            // Expects "%k ... XNN": the digit after '%' selects bParams[k], and the value is the
            // two hex characters after the first 'X' from two places past '%'. For example "%0 =
            // 0X11" stores 0x11 in bParams[0]. A line without '%' reads '\0' as the digit and is
            // rejected.
            size_t pct = line.find('%');
            char digit = At(line, pct == std::string_view::npos ? line.size() : pct + 1);
            size_t x = pct == std::string::npos ? std::string::npos : line.find('X', pct + 2);
            if (digit < '0' || digit > '9' || x == std::string::npos) {
                issue(kMsgNotSupported, "parameter line is not %k = 0xNN");
                continue;
            }
            d.bParams[digit - '0'] = ParseHexByte(At(line, x + 1), At(line, x + 2));
            continue;
        }
        if (section == CTRL_SEC_DISPLAY) {
            unsigned long v = 0;
            // Read as decimal, so text is taken only up to its first non-digit.
            if (!ReadDecimal(line, 255, v)) {
                issue(kMsgNotSupported, "display value is not a number of 0..255");
                continue;
            }
            d.bDisplay = static_cast<BYTE>(v);
            continue;
        }
        // The power section and the 67 key sections hold one command line.
        CtrlCommand& cmd = section == CTRL_SEC_POWER ? d.cmdPower : d.cmdKeys[section - CTRL_SEC_FIRST_KEY];
        // Parsing into a local keeps the stored command unchanged when the line is rejected as
        // TooLong or PlaceholderTooFar.
        CtrlCommand parsed;
        switch (ParseCtrlCommand(line, parsed)) {
        case CtrlParse::Ok:
        case CtrlParse::Empty:
            cmd = std::move(parsed);
            cmd.pOwner = &d;
            break;
        case CtrlParse::Short:
            // Short comes in two cases: with no token at all nothing was stored in parsed, and
            // otherwise a zero-padded command was stored and is kept.
            if (parsed.bCount == 0) {
                issue(kMsgServerCommand, "command line without a count");
            } else {
                issue(kMsgServerCommand, "command line shorter than its count");
                cmd = std::move(parsed);
                cmd.pOwner = &d;
            }
            break;
        case CtrlParse::TooLong:
            issue(kMsgServerCommand, "command count over " + std::to_string(kCtrlMaxCommandBytes));
            break;
        case CtrlParse::PlaceholderTooFar:
            issue(kMsgServerCommand, "placeholder beyond byte " + std::to_string(kCtrlMaxPlaceholderByte));
            break;
        }
    }
}

// The device table bound to each type: an index into p_CtrlDevices (-1 none),
// so a reload or a release never leaves a stale pointer behind.
namespace {
// One entry per device type, 26 in all.
int s_BoundIndex[kDeviceTypeCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// The app the indices were computed for; CtrlDeviceOfType answers only for that app.
const AppGlobals* s_BoundFor = nullptr;
}  // namespace

int LoadCtrlFileFrom(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Both a failed open and a failed read give this message and return 0, and the loaded
        // devices stay as they were.
        plat::MessageBoxId(res::IDS_OPEN_CTRL_FILE_FAILED);
        return 0;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        plat::MessageBoxId(res::IDS_OPEN_CTRL_FILE_FAILED);
        return 0;
    }
    CtrlFileTable table;
    ParseCtrlFileImage(image.data(), image.size(), table);
    int shown = 0;
    for (const auto& is : table.issues) {
        // At most kCtrlMaxMessages issues are shown, each as its message id alone; the file is
        // still loaded and 1 is returned, whatever the issues.
        if (shown++ >= kCtrlMaxMessages) break;
        plat::MessageBoxId(is.messageId);
    }
    if (g_lpApp) {
        // The bound indices are not updated here. Until BindCtrlFileDevices runs again,
        // CtrlDeviceOfType gives whatever entry now sits at the old index, or null when that index
        // is beyond the new size.
        g_lpApp->p_CtrlDevices = std::move(table.devices);
        // The owners point at the entries where they now live.
        for (auto& d : g_lpApp->p_CtrlDevices) {
            // Only commands with a nonzero count get an owner. Parameter placeholders read the
            // owner's bParams, so a command without one expands them to 0.
            if (d.cmdPower.bCount) d.cmdPower.pOwner = &d;
            for (auto& c : d.cmdKeys)
                if (c.bCount) c.pOwner = &d;
        }
        g_lpApp->dw_CtrlDeviceCount = static_cast<DWORD>(g_lpApp->p_CtrlDevices.size());
    }
    return 1;
}

int LoadCtrlFile() { return LoadCtrlFileFrom(plat::ProgramFolder() + "CtrlFile.ini"); }

const std::vector<std::string>& DeviceTypeNames()
{
    // Built once, on first use, from DeviceTypeTable.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& r : DeviceTypeTable()) v.emplace_back(r.szName);
        return v;
    }();
    return names;
}

// For each type name, picks the first device with that exact name, or null. Stored names are upper
// case, so only upper-case type names can match.
std::vector<const CtrlDevice*> MatchCtrlDevices(const std::vector<std::string>& typeNames,
                                                const std::vector<CtrlDevice>& devices)
{
    std::vector<const CtrlDevice*> out(typeNames.size(), nullptr);
    for (size_t t = 0; t < typeNames.size(); ++t)
        for (const auto& d : devices)
            if (typeNames[t] == d.szName) {
                out[t] = &d;
                break;
            }
    return out;
}

int BindCtrlFileDevices()
{
    // Clears every binding before matching, so a type whose device has vanished ends up unbound.
    for (int& i : s_BoundIndex) i = -1;
    s_BoundFor = g_lpApp;
    if (!g_lpApp) return 1;
    const auto& devices = g_lpApp->p_CtrlDevices;
    auto bound = MatchCtrlDevices(DeviceTypeNames(), devices);
    for (size_t t = 0; t < bound.size() && t < 26; ++t) {
        // Stores the position within p_CtrlDevices rather than a pointer, so a later reload cannot
        // leave a dangling reference.
        if (bound[t]) s_BoundIndex[t] = static_cast<int>(bound[t] - devices.data());
        // Called for every type, with null when no device matched, so a type bound by an earlier
        // call is released.
        BindDeviceTypeCtrl(DeviceTypeNames()[t], bound[t]);
    }
    return 1;
}

void UnbindCtrlFileDevices()
{
    for (int& i : s_BoundIndex) i = -1;
    s_BoundFor = nullptr;
    for (const auto& name : DeviceTypeNames()) BindDeviceTypeCtrl(name, nullptr);
}

const CtrlDevice* CtrlDeviceOfType(unsigned type)
{
    // Returns null for an app other than the one bound, a type of 26 or more, an unbound type, or
    // an index beyond the current device list.
    if (!g_lpApp || g_lpApp != s_BoundFor || type >= 26) return nullptr;
    int i = s_BoundIndex[type];
    if (i < 0 || static_cast<size_t>(i) >= g_lpApp->p_CtrlDevices.size()) return nullptr;
    return &g_lpApp->p_CtrlDevices[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------- expansion
namespace {
class BodyWriter {
public:
    BodyWriter(const CtrlCommand& cmd, const CtrlMacroContext& ctx, bool variable)
        : m_cmd(cmd), m_ctx(ctx), m_variable(variable) {}

    // Non-placeholders pass through unchanged. Sum placeholders give the low byte of the bytes
    // written so far: after FF C0 01, %2 gives 0xC0 (0x1C0) and %6, which counts from body byte 2,
    // gives 0xC1. Parameter placeholders read the owner's bParams, but give 0 in the variable
    // form.
    BYTE Value(size_t k) const
    {
        BYTE raw = m_cmd.pBytes[k];
        if (!m_cmd.IsPlaceholder(k)) return raw;
        switch (raw) {
        case CTRL_PH_USER_WEIGHT: return m_ctx.userWeight;
        case CTRL_PH_SUM: return static_cast<BYTE>(m_s2 & 0xFF);
        case CTRL_PH_SUM_FROM_2: return static_cast<BYTE>(m_s6 & 0xFF);
        case CTRL_PH_DEVICE_ID: return m_ctx.masterId;
        case CTRL_PH_MASTER_OR_SLAVE: return m_ctx.bSlaveForB ? m_ctx.slaveId : m_ctx.masterId;
        case 0x0: case 0x3: case 0x4: case 0x5: case 0x7: case 0x8: case 0x9:
            if (m_variable || !m_cmd.pOwner) return 0;
            return m_cmd.pOwner->bParams[raw];
        default: return 0;  // %A, %C, %E, %F
        }
    }
    // Expands command byte k into body byte i.
    void Put(Rs485CommandBody& body, int i, size_t k)
    {
        // The value is added to both sums after it is written, so a sum placeholder also counts
        // toward any later sum.
        BYTE v = Value(k);
        body.bytes[i] = v;
        m_s2 += v;
        if (i >= 2) m_s6 += v;
    }
    void PutRaw(Rs485CommandBody& body, int i, BYTE v)
    {
        // Raw bytes count toward the plain sum only, never toward the sum that starts at body byte
        // 2.
        body.bytes[i] = v;
        m_s2 += v;
    }

private:
    const CtrlCommand& m_cmd;
    const CtrlMacroContext& m_ctx;
    bool m_variable;
    uint16_t m_s2 = 0, m_s6 = 0;
};
}  // namespace

bool ExpandCtrlCommand(const CtrlCommand& cmd, BYTE repeat, const CtrlMacroContext& ctx, Rs485CommandBody& out)
{
    const size_t count = cmd.bCount;
    // Rejects an empty command, a count over the limit, or fewer stored bytes than bCount; on any
    // failure `out` is left unchanged.
    if (count == 0 || count > static_cast<size_t>(kCtrlMaxCommandBytes) || cmd.pBytes.size() < count) return false;
    Rs485CommandBody body;
    const BYTE first = cmd.pBytes[0];
    const bool firstIsPlaceholder = cmd.IsPlaceholder(0);

    // Forms a, b and d copy `n` command bytes from `from` into body 1..n.
    auto copyRun = [&](size_t from, size_t n) -> bool {
        if (n > static_cast<size_t>(kCtrlMaxCommandBytes) || from + n > count) return false;
        BodyWriter w(cmd, ctx, false);
        body.bytes[0] = static_cast<BYTE>(n);
        for (size_t i = 0; i < n; ++i) w.Put(body, static_cast<int>(i + 1), from + i);
        body.bytes[n + 1] = repeat;
        body.bytes[n + 2] = kRs485Interval;
        body.length = static_cast<int>(n + 3);
        return true;
    };

    bool ok = false;
    // The search for 0x0A ignores the placeholder flags. For example %A 02 11 22 0A 02 33 44 finds
    // 0x0A at index 4 and sends 02 33 44.
    if (firstIsPlaceholder && first == CTRL_PH_SECOND_ALT) {
        // %A N1 b.. 0x0A N2 c..: the second alternative is sent.
        size_t j = 1;
        while (j < count && cmd.pBytes[j] != 0x0A) ++j;
        if (j + 1 < count) ok = copyRun(j + 2, cmd.pBytes[j + 1]);
    } else if (firstIsPlaceholder && first == CTRL_PH_PRESET_PAIR) {
        // %7 N1 b.. %7 N2 c..: ACTION sends the first, PRESET the second.
        if (!ctx.presetMode) {
            if (count >= 2) ok = copyRun(2, cmd.pBytes[1]);
        } else {
            // The second %7 is looked for from index 2 on, and it must be a placeholder, so a
            // literal 0x07 byte does not end the first run.
            size_t j = 2;
            while (j < count && !(cmd.IsPlaceholder(j) && cmd.pBytes[j] == CTRL_PH_PRESET_PAIR)) ++j;
            if (j + 1 < count) ok = copyRun(j + 2, cmd.pBytes[j + 1]);
        }
    } else if (firstIsPlaceholder && first == CTRL_PH_VARIABLE) {
        // %3 N e1 e2 ...: variable length, no repeat or interval byte.
        if (count >= 2 && cmd.pBytes[1] <= kCtrlMaxCommandBytes) {
            const int n = cmd.pBytes[1];
            BodyWriter w(cmd, ctx, true);
            body.bytes[0] = static_cast<BYTE>(n);
            int b = 1;
            // Writing stops at the body limit, at the end of the command, or at a zero byte once
            // more than n bytes are written. An emit placeholder copies the next command byte
            // unexpanded, and the end-emit form also stops writing.
            for (size_t k = 2; k < count && b < kRs485BodyMax; ++k) {
                const bool ph = cmd.IsPlaceholder(k);
                const BYTE raw = cmd.pBytes[k];
                if (raw == 0 && b > n) break;
                if (ph && (raw == CTRL_PH_EMIT || raw == CTRL_PH_EMIT_END)) {
                    if (k + 1 >= count) break;
                    w.PutRaw(body, b++, cmd.pBytes[k + 1]);
                    ++k;
                    if (raw == CTRL_PH_EMIT_END) break;
                    continue;
                }
                w.Put(body, b++, k);
            }
            // The length comes from N, not from how many bytes were written.
            body.length = n + 3;
            ok = true;
        }
    } else {
        ok = copyRun(0, count);
    }
    if (!ok) return false;
    out = body;
    return true;
}

// ---------------------------------------------------------------- the request
std::string BuildRs485Url(const Rs485Target& t, bool hotPoint)
{
    // The query starts with Control=ZK10, and AddCookie comes last. The branch picks the CH and
    // MASTER values from the link state in t, and hotPoint matters only when the master's type is
    // 25.
    CgiRequest r(CGI_RS485CMD);
    r.AddStringParam("Control", "ZK10");
    auto pelco = [&] {
        r.AddStringParam("PELOCO", "1");
        r.AddStringParam("PROTOCOL", "PELCO");
    };
    if (t.multiChFamily) {
        if (t.ordinal == 0) {
            r.AddStringParam("MASTER", "1");
        } else {
            // In the multi-channel family, ordinal 0 is the master and the others are sent as
            // channel ordinal - 1.
            r.AddIntParam("CH", t.ordinal - 1);
            r.AddStringParam("MASTER", "0");
            if (t.currentType == 18) pelco();
        }
    } else if (!t.currentIsMaster) {
        r.AddIntParam("CH", t.ordinal);
        r.AddStringParam("MASTER", "0");
        if (t.slaveTypeAtOrdinal == 18) pelco();
    } else {
        if (t.videoServerGroup) {
            r.AddIntParam("CH", t.ordinal);
            if (t.masterType == 18 || (!hotPoint && t.masterType == 25)) pelco();
        }
        r.AddStringParam("MASTER", "1");
    }
    r.AddCookie();
    return r.Url();
}

BYTE CurrentLinkedOrdinal() { return g_lpApp ? g_lpApp->C_ControlD.GetCurrentOrdinal() : 0; }

BYTE CurrentUserWeight()
{
    // The level the device reported for this session decides, not a row
    // index that may still hold its start value.
    if (!g_lpApp) return 4;
    // A level of 30, 20 or 0 maps to 60, 40 or 4, and any other level maps to 20.
    switch (g_lpApp->w_UserLevel) {
    case 30: return 60;
    case 20: return 40;
    case 0: return 4;
    default: return 20;
    }
}

Rs485Target CurrentRs485Target()
{
    Rs485Target t;
    if (!g_lpApp) return t;
    const auto& c = g_lpApp->C_ControlD;
    // Without an app, the target and the macro context below stay at their default values.
    t.multiChFamily = IsZK10Family() && IsMultiCh();
    t.videoServerGroup = IsVideoServerGroup(g_lpApp->str_ProductID.Get());
    t.currentIsMaster = c.IsCurrentMaster() != 0;
    t.ordinal = CurrentLinkedOrdinal();
    t.currentType = c.GetCurrentType();
    t.masterType = c.GetMasterType();
    t.slaveTypeAtOrdinal = c.GetSlaveTypeAt(t.ordinal);
    return t;
}

CtrlMacroContext CurrentMacroContext()
{
    CtrlMacroContext m;
    if (!g_lpApp) return m;
    const auto& c = g_lpApp->C_ControlD;
    m.userWeight = CurrentUserWeight();
    m.masterId = c.GetMasterId();
    m.slaveId = c.GetSlaveId();
    // When true, the master-or-slave placeholder takes the slave id instead of the master id.
    m.bSlaveForB = IsZK10Family() && !IsMultiCh();
    m.presetMode = g_lpApp->f_PresetMode.load() != 0;
    return m;
}

BOOL SendRs485Body(const std::string& url, const BYTE* body, int length, WORD seconds)
{
    CgiReplyStatus status;
    // The same seconds serve as send and receive time-out. No reply body is kept, so success means
    // only a 200 reply that arrived whole.
    return OrvixSendCommand(CGI_RS485CMD, url.c_str(), body, length, &status, nullptr, nullptr, 0, seconds, seconds);
}

BOOL BuildAndSendRs485(const CtrlCommand* cmd, BYTE repeat)
{
    if (!cmd || cmd->bCount == 0) {
        plat::MessageBoxId(kMsgNotSupported);
        return 0;
    }
    Rs485CommandBody body;
    // The macro context is read at send time, so the current user level, the ids and the preset
    // mode decide the bytes.
    if (!ExpandCtrlCommand(*cmd, repeat, CurrentMacroContext(), body)) {
        // Alternatives or counts that do not fit the command: nothing is sent.
        plat::MessageBoxId(kMsgNotSupported);
        return 0;
    }
    // Each failure shows one message and returns 0. The request uses a 20-second time-out.
    if (!SendRs485Body(BuildRs485Url(CurrentRs485Target()), body.bytes, body.length, 20)) {
        plat::MessageBoxId(kMsgSendFailed);
        return 0;
    }
    return 1;
}

BOOL SendDeviceCommand(BOOL turbo, WORD keyIndex)
{
    if (!g_lpApp) return 0;
    const CtrlDevice* d = CtrlDeviceOfType(g_lpApp->C_ControlD.GetCurrentType());
    if (!d) {
        plat::MessageBoxId(kMsgNoProtocol);
        return 0;
    }
    if (keyIndex >= kCtrlKeyCommands) {
        plat::MessageBoxId(kMsgNotSupported);
        return 0;
    }
    BYTE repeat = 1;
    // Turbo repeats b_TurboRepeatStep times, kept within 1..30; otherwise the command is sent
    // once.
    if (turbo) repeat = static_cast<BYTE>(std::clamp<int>(g_lpApp->b_TurboRepeatStep, 1, 30));
    return BuildAndSendRs485(&d->cmdKeys[keyIndex], repeat);
}

// ---------------------------------------------------------------- default text
std::string DefaultCtrlFileText()
{
    // Written with printf-style formatting in the original form of this text,
    // so the placeholders appear here with a single "%".
    std::string t;
    auto line = [&](const std::string& s) { t += s + "\n"; };
    line(";------------------------------------------------------------------");
    line("; Device control file");
    line(";");
    line("; Each device entry starts with [Device Name] and holds one command");
    line("; line per key section. A command line reads:");
    line(";   (Length) (Command1...Command2...) (Repeat times) (Repeat interval)");
    line("; where the client adds the repeat times and the repeat interval.");
    line("; Bytes are written 0xNN; 0x%N is a placeholder filled when sent:");
    line(";   %1 user level   %2 sum   %6 sum from the 2nd byte   %D device id");
    line(";   %0, %3 .. %9 device parameters of [Parameter]");
    line(";------------------------------------------------------------------");
    line("");
    line("[Device Number]");
    line("1");
    line("");
    line("[Parameter]");
    line("%0 = 0x11");
    line("");
    line("[Device Name]");
    line("4CH DVR");
    line("");
    line("[Power]");
    line("0x05    0xFF    0xC0    0x%d    0x57    0x7F");
    line("");
    line("[Channel]");
    for (int i = 0; i < 18; ++i) {
        char buf[80];
        // The "%%d" prints as "%d", a placeholder in the written file. The 18 lines use
        // 0x30..0x41, so i = 0 writes "0x05    0xFF    0xC0    0x%d    0x30    0x7F".
        std::snprintf(buf, sizeof buf, "0x05    0xFF    0xC0    0x%%d    0x%02X    0x7F", 0x30 + i);
        line(buf);
    }
    line("");
    struct Key {
        const char* name;
        int code;
    };
    static const Key view[] = {{"[4CUT]", 0x41}, {"[9CUT]", 0x42}, {"[16CUT]", 0x43}, {"[PIP]", 0x44},
                               {"[POP]", 0x45},  {"[71013]", 0x46}, {"[AUTO]", 0x47}, {"[ESC]", 0x48},
                               {"[VCR]", 0x49},  {"[LIVE]", 0x4A}, {"[QUAD]", 0x4B}, {"[FREEZE]", 0x4C},
                               {"[ZOOM_IN]", 0x4D}, {"[ZOOM_OUT]", 0x4E}, {"[FOCUS_IN]", 0x4F},
                               {"[FOCUS_OUT]", 0x50}, {"[PLUSE]", 0x51}, {"[MINUS]", 0x52}};
    static const Key control[] = {{"[ZOOM]", 0x60}, {"[SELECT]", 0x61}, {"[LOCK]", 0x62}, {"[SEARCH]", 0x63},
                                  {"[ENTER]", 0x64}, {"[STOP]", 0x65}, {"[RECORD]", 0x66}, {"[REW]", 0x67},
                                  {"[FAST]", 0x68}, {"[PAUSE]", 0x69}, {"[SLOW]", 0x6A}, {"[PLAY]", 0x6B}};
    static const Key joystick[] = {{"[JOYSTICK_LEFT]", 0x70}, {"[JOYSTICK_UP]", 0x71}, {"[JOYSTICK_MENU]", 0x72},
                                   {"[JOYSTICK_DOWN]", 0x73}, {"[JOYSTICK_RIGHT]", 0x74}};
    // Each key gets its header, one command line of the same five-byte shape with its own code,
    // and a blank line.
    auto keyBlock = [&](const Key* keys, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char buf[80];
            line(keys[i].name);
            if (keys[i].code == 0)
                line("0x00");
            else {
                std::snprintf(buf, sizeof buf, "0x05    0xFF    0xC0    0x%%d    0x%02X    0x7F", keys[i].code);
                line(buf);
            }
            line("");
        }
    };
    keyBlock(view, std::size(view));
    keyBlock(control, std::size(control));
    keyBlock(joystick, std::size(joystick));
    line("[DISPLAY]");
    line("0x01");
    line("");
    line("[EOF]");
    // Upper-cased on reading to "END", the line that stops the parse.
    line("End");
    return t;
}

BOOL WriteDefaultCtrlFile(const std::string& path)
{
    // Failure shows the "cannot create" message and returns 0.
    if (!plat::WriteFileAtomically(path, DefaultCtrlFileText())) {
        plat::MessageBoxId(kMsgCannotCreate);
        return 0;
    }
    return 1;
}
