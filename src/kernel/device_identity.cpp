/*
 * Answers questions about the connected device and converts the text that configuration pages
 * exchange with it. The model predicates compare a product id against fixed codes. The
 * argumentless versions read the id, multi-channel flag, feature bits and firmware version from
 * g_lpApp, and answer 0 or false while it is null. The remaining helpers are standalone
 * conversions: version comparison, peripheral code lookup, digit filtering, "$"-split strings, hex
 * and delimited text into byte buffers, and two-digit formatting.
 */
#include "kernel/device_identity.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/app_globals.h"
#include "resources/string_table.h"

namespace {
bool AnyOf(std::string_view id, std::initializer_list<std::string_view> codes)
{
    for (auto c : codes)
        if (id == c) return true;
    return false;
}
}  // namespace

BYTE IsZK10Family(std::string_view id) { return AnyOf(id, {"ZK10", "ZK20", "ZK30"}) ? 1 : 0; }
BYTE IsZK40(std::string_view id) { return id == "ZK40" ? 1 : 0; }
BYTE IsZK50(std::string_view id) { return id == "ZK50" ? 1 : 0; }
BYTE IsZK60Family(std::string_view id) { return AnyOf(id, {"ZK60", "ZK70", "ZK80"}) ? 1 : 0; }
bool IsKnownModel(std::string_view id) { return IsZK10Family(id) || IsZK40(id) || IsZK50(id) || IsZK60Family(id); }
bool IsVideoServerGroup(std::string_view id) { return IsZK40(id) || IsZK50(id) || IsZK60Family(id); }

BYTE IsZK10Family() { return g_lpApp ? IsZK10Family(g_lpApp->str_ProductID.Get()) : 0; }
BYTE IsZK40() { return g_lpApp ? IsZK40(g_lpApp->str_ProductID.Get()) : 0; }
BYTE IsZK50() { return g_lpApp ? IsZK50(g_lpApp->str_ProductID.Get()) : 0; }
BYTE IsZK60Family() { return g_lpApp ? IsZK60Family(g_lpApp->str_ProductID.Get()) : 0; }
BYTE IsMultiCh() { return g_lpApp ? g_lpApp->b_MultiCh : 0; }
int HasDeviceFeature(DWORD mask) { return g_lpApp && (mask & g_lpApp->dw_FeatureBits) != 0 ? 1 : 0; }

// Result 2 means the current version sorts below threshold. A length mismatch gives -1, so it
// counts as not older.
bool IsFirmwareOlderThan(const char* threshold)
{
    return g_lpApp && CompareFirmwareVersion(threshold, g_lpApp->str_FirmwareVersion.Get()) == 2;
}

// Compares two four-character versions byte by byte, and the first difference decides: 1 when
// version is greater, 2 when smaller, 0 when equal, and -1 unless both are exactly four
// characters. Example: reference "1203" and version "1210" differ at the third character, where
// '1' > '0', so the result is 1.
int CompareFirmwareVersion(std::string_view reference, std::string_view version)
{
    if (reference.size() != 4 || version.size() != 4) return -1;
    for (size_t i = 0; i < 4; ++i) {
        auto r = static_cast<unsigned char>(reference[i]);
        auto v = static_cast<unsigned char>(version[i]);
        if (v > r) return 1;
        if (v < r) return 2;
    }
    return 0;
}

// An unknown code maps to index 0, the same index as the code in slot 0.
BYTE PeripheralCodeToIndex(BYTE code)
{
    for (BYTE i = 0; i < 11; ++i)
        if (PeripheralTypeCodes[i] == code) return i;
    return 0;
}

BYTE PeripheralIndexToCode(BYTE index) { return index < 11 ? PeripheralTypeCodes[index] : 0; }

int IsMmxProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("mmx") ? 1 : 0;
#else
    return 0;
#endif
}

// Text of 256 characters or more stays unchanged and gives 0. Mode 0 keeps digits plus a minus
// sign only if nothing was kept before it, so "a-1-2" becomes "-12". Mode 1 keeps only digits, and
// any other mode empties the text.
int FilterDigitText(std::string& text, char mode)
{
    if (text.size() >= 256) return 0;
    std::string kept;
    if (mode == 0) {
        bool minusTaken = false;
        for (char c : text) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                kept += c;
            } else if (c == '-' && !minusTaken && kept.empty()) {
                kept += c;
                minusTaken = true;
            }
        }
    } else if (mode == 1) {
        for (char c : text)
            if (std::isdigit(static_cast<unsigned char>(c))) kept += c;
    }
    text = kept;
    return 1;
}

// Both buffers are taken as 50 bytes and zeroed first. Each part is cut to 49 characters so it
// stays terminated. Without "$" the whole text goes to first. "On$Off" gives "On" and "Off".
int SplitTwoStateString(std::string_view text, char* first, char* second)
{
    constexpr size_t kSize = 50;
    if (first) std::memset(first, 0, kSize);
    if (second) std::memset(second, 0, kSize);
    size_t dollar = text.find('$');
    std::string_view a = text.substr(0, dollar);
    std::string_view b = dollar == std::string_view::npos ? std::string_view{} : text.substr(dollar + 1);
    if (first && !a.empty()) std::memcpy(first, a.data(), std::min(a.size(), kSize - 1));
    if (second && !b.empty()) std::memcpy(second, b.data(), std::min(b.size(), kSize - 1));
    return 1;
}

int LoadTwoStateString(unsigned id, char* first, char* second)
{
    return SplitTwoStateString(res::LoadString(static_cast<int>(id)), first, second);
}

namespace {
int HexNibble(char c)
{
    // A character "A" or above counts as its letter value, any other as its digit value.
    return c >= 'A' ? (c - 'A' + 10) & 0x0F : (c - '0') & 0x0F;
}
}  // namespace

// Separators are dropped and letters uppercased before pairing, and an odd trailing character is
// ignored. Example: "0a:1B" with ':' gives 0x0A, 0x1B. Nothing is written when out is null or the
// pairs exceed outSize. Otherwise the rest of out is zeroed.
int HexTextToBytes(const std::string& text, BYTE* out, size_t outSize, char separator)
{
    std::string t;
    for (char c : text)
        if (c != separator) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t n = t.size() / 2;
    if (out == nullptr || n > outSize) return 0;
    std::memset(out, 0, outSize);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>((HexNibble(t[2 * i]) << 4) | HexNibble(t[2 * i + 1]));
    return 1;
}

// Each part goes through atoi and is truncated to a byte, so "300" stores 44. Returns 0 when there
// are no parts or more parts than outSize.
int SplitToBytes(const std::string& text, BYTE* out, int outSize, const char* delimiters)
{
    if (out == nullptr || outSize <= 0) return 0;
    std::memset(out, 0, static_cast<size_t>(outSize));
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string_view delims = delimiters ? delimiters : "";
    int count = 0;
    size_t pos = 0;
    std::vector<int> parts;
    // Like strtok: runs of delimiters separate parts; empty parts do not count.
    while (pos < upper.size()) {
        size_t end = upper.find_first_of(delims, pos);
        if (end == std::string::npos) end = upper.size();
        if (end > pos) parts.push_back(std::atoi(upper.substr(pos, end - pos).c_str()));
        pos = end + 1;
    }
    if (parts.empty() || parts.size() > static_cast<size_t>(outSize)) return 0;
    for (int v : parts) out[count++] = static_cast<BYTE>(v);
    return 1;
}

// Needs exactly twelve hex digits with no separators. On failure out6 stays zeroed.
int ParseMacText(const std::string& text, BYTE* out6)
{
    if (out6 == nullptr) return 0;
    std::memset(out6, 0, 6);
    if (text.size() != 12) return 0;
    BYTE tmp[6];
    for (size_t i = 0; i < 12; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return 0;
    }
    for (size_t i = 0; i < 6; ++i) {
        char hi = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * i])));
        char lo = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 * i + 1])));
        tmp[i] = static_cast<BYTE>((HexNibble(hi) << 4) | HexNibble(lo));
    }
    std::memcpy(out6, tmp, 6);
    return 1;
}

// Keeps the last two digits of the magnitude, zero-padded: 7 gives "07", 1234 gives "34", and -5
// gives "05".
std::string TwoDigitText(int value)
{
    int v = value % 100;
    if (v < 0) v = -v;
    char text[4];
    std::snprintf(text, sizeof text, v < 10 ? "0%d" : "%d", v);
    return text;
}
