/*
 * Collects unrelated helpers, each keeping to its own state: an interval timer on two atomics, a
 * mutex-guarded pair of peer identity values, an atomic language id, and stateless text, buffer
 * and record scanners. The pointer form of the peer identity check also reads the firmware text
 * stored in g_lpApp.
 */
#include "kernel/kernel_helpers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "kernel/app_globals.h"
#include "kernel/session_threads.h"
#include "platform/clock.h"

// ---------------------------------------------------------------------------
// Interval timer
namespace {
std::atomic<bool> s_intervalArmed{true};
std::atomic<uint32_t> s_intervalStart{0};
}  // namespace

int StartIntervalTimer()
{
    bool expected = true;
    // Only the first start after arming records the tick. Later starts keep the earlier start
    // until IsIntervalElapsed arms the flag again.
    if (s_intervalArmed.compare_exchange_strong(expected, false)) s_intervalStart = plat::GetTickCount();
    return 1;
}

int IsIntervalElapsed(DWORD seconds)
{
    const uint32_t elapsed = plat::GetTickCount() - s_intervalStart.load();  // wraps like the tick
    // Widening to 64 bits keeps seconds x 1000 from overflowing: 5,000,000 seconds give
    // 5,000,000,000 ms, which is beyond the 32-bit range.
    if (uint64_t(elapsed) >= uint64_t(seconds) * 1000u) {
        s_intervalArmed = true;
        return 1;
    }
    return 0;
}

void ResetIntervalTimer() { s_intervalArmed = true; }

// ---------------------------------------------------------------------------
int GetParentFolder(const std::string& path, std::string& out)
{
    const std::string p = path.substr(0, 255);
    const size_t last = p.rfind('\\');
    // For "C:\a\b.txt" the result is "C:\a"; for "\x" the only backslash is at position 0, so the
    // result is empty.
    out = (last == std::string::npos || last == 0) ? std::string() : p.substr(0, last);
    return 1;
}

DWORD GetVideoErrorCode()
{
    const VideoThreadStarters video = GetVideoThreadStarters();
    // Without a registered lastError starter, the code is 0.
    return video.lastError ? video.lastError() : 0;
}

// ---------------------------------------------------------------------------
int ExtractTextAfterKey(std::string_view text, char* out, size_t outSize, std::string_view key, char terminator)
{
    if (out && outSize > 0) out[0] = '\0';
    if (key.empty()) return -1;
    const size_t k = text.find(key);
    if (k == std::string_view::npos) return -1;
    const size_t start = k + key.size();
    const size_t t = text.find(terminator, start);
    if (t == std::string_view::npos) return -1;
    // For text "a=12;b", key "a=" and terminator ';', the value is "12;" (3 characters), out needs
    // 4 bytes, and the result is 5.
    const size_t count = t + 1 - start;  // the value with its terminator
    if (!out || count + 1 > outSize) return -1;
    std::memcpy(out, text.data() + start, count);
    out[count] = '\0';
    return static_cast<int>(t + 1);
}

void MatchOnlineUserNum(std::string& text, int length)
{
    static constexpr std::string_view kWord = "online-user-num";
    if (length <= 0) return;
    // With text "online-xx" and length 9, n is 9 and the last two characters differ from the word,
    // giving "online-00".
    const size_t n = std::min({static_cast<size_t>(length), kWord.size(), text.size()});
    for (size_t i = 0; i < n; ++i)
        if (text[i] != kWord[i]) text[i] = '0';
}

int FindByteFF(const char* data, int length)
{
    // A null buffer counts as holding no 0xFF byte, so a positive length is returned unchanged.
    if (!data || length <= 0) return length > 0 ? length : 0;
    for (int i = 0; i < length; ++i)
        if (static_cast<unsigned char>(data[i]) == 0xFF) return i;
    return length;
}

int FindStringInBuffer(const char* data, const char* pattern, int length, int n)
{
    if (!data || !pattern || n < 1 || n > length) return 0;
    // With length 10 and n 3, only positions 0 to 6 are tried.
    for (int i = 0; i < length - n; ++i)
        if (std::memcmp(data + i, pattern, static_cast<size_t>(n)) == 0) return i;
    return 0;
}

int InitWinsockVersion(BYTE major, BYTE minor)
{
    // Sockets are always there; the highest version granted is 2.2 and
    // anything below 1.0 is refused, as the Windows Sockets start-up does.
    const int asked = major * 256 + minor;
    if (major < 1) return 0;
    // Version 2.2 asks 514 and is granted; version 2.3 asks 515, is capped at 514 and is refused.
    const int granted = std::min(asked, 2 * 256 + 2);
    return granted == asked ? 1 : 0;
}

// ---------------------------------------------------------------------------
namespace {
uint32_t Le32(const BYTE* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

int UnpackDeviceRecord(const BYTE* packed, size_t packedSize, UnpackedDeviceRecord& out)
{
    // The record is cleared first, so a rejected input reads as all zeros.
    out = UnpackedDeviceRecord{};
    if (!packed || packedSize < kPackedDeviceRecordSize) return 0;
    // Each field is assembled byte by byte as little-endian, so neither the host byte order nor
    // the unaligned packed offsets matter.
    for (int i = 0; i < 5; ++i) out.dwValue[i] = Le32(packed + 4 * i);
    std::memcpy(out.abBytes, packed + 20, 6);
    out.bByte26 = packed[26];
    out.dwPair[0] = Le32(packed + 27);
    out.dwPair[1] = Le32(packed + 31);
    for (int i = 0; i < 3; ++i) out.wTriple[i] = Le16(packed + 35 + 2 * i);
    out.bByte41 = packed[41];
    out.wValue42 = Le16(packed + 42);
    out.bByte44 = packed[44];
    return 1;
}

// ---------------------------------------------------------------------------
namespace {
std::mutex s_peerLock;
PeerIdentityValues s_peerValues;
}  // namespace

PeerIdentityValues GetPeerIdentityValues()
{
    std::lock_guard<std::mutex> lock(s_peerLock);
    return s_peerValues;
}

void SetPeerIdentityValues(const PeerIdentityValues& values)
{
    std::lock_guard<std::mutex> lock(s_peerLock);
    s_peerValues = values;
}

int CheckPeerIdentity(std::string_view text, std::string_view firmwareVersion, int* consumed)
{
    // Cuts the text at its first zero byte; when there is none, find gives npos and min keeps the
    // whole text. The text is then cut to 100 characters.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    text = text.substr(0, 100);
    std::string_view fields[3];
    size_t pos = 0;
    for (auto& field : fields) {
        const size_t end = text.find(';', pos);
        // Fewer than three ';' within those characters fail the check, and text after the third
        // ';' is ignored.
        if (end == std::string_view::npos) return -1;
        field = text.substr(pos, end - pos);
        pos = end + 1;
    }
    const PeerIdentityValues values = GetPeerIdentityValues();
    if (fields[0] != values.vendor || fields[1] != values.model) return -1;
    // The firmware must be the lower one, character by character from the first.
    if (!(firmwareVersion < fields[2])) return -2;
    // pos is just past the third ';', so for "V;M;1043;" it is 9.
    if (consumed) *consumed = static_cast<int>(pos);
    return 0;
}

int CheckPeerIdentity(const char* text, int /*unused*/, int* consumed)
{
    if (!text) return -1;
    const std::string firmware = g_lpApp ? g_lpApp->str_FirmwareVersion.Get() : std::string();
    // strnlen bounds the read to 100 characters even when the text has no terminating zero within
    // them.
    return CheckPeerIdentity(std::string_view(text, strnlen(text, 100)), firmware, consumed);
}

// ---------------------------------------------------------------------------
namespace {
std::atomic<WORD> s_languageId{1033};
}

const char* LanguageLibraryName(WORD id)
{
    switch (id) {
    case 1028: return "TravikROC.dll";
    case 1031: case 2055: case 3079: case 4103: case 5127: return "TravikGER.dll";
    case 1032: return "TravikGRK.dll";
    case 1036: case 2060: case 3084: case 4108: case 5132: return "TravikFRN.dll";
    case 1040: case 2064: return "TravikITA.dll";
    case 1041: return "TravikJPN.dll";
    case 1042: return "TravikKOR.dll";
    default: return nullptr;
    }
}

WORD CurrentLanguageId() { return s_languageId.load(); }
void SetCurrentLanguageId(WORD languageId) { s_languageId = languageId; }

int LoadLanguageDll()
{
    // The id is set to 1033 before the lookup, so the library name is always null and nothing is
    // loaded.
    s_languageId = 1033;
    const char* library = LanguageLibraryName(s_languageId);
    if (!library) s_languageId = 1033;
    // 1033 names no library, so nothing is loaded and the built-in texts stay.
    return 1;
}

void FreeLanguageDll()
{
    if (g_lpApp) g_lpApp->h_LanguageDll = nullptr;  // nothing is ever loaded into it
}
