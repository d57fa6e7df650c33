/*
 * Turns PTZ actions into device requests and into changes of the linked-device list in g_lpApp.
 * The "/PTZReset.cgi" reply is parsed into slaves, which either rebuild the list or update it in
 * place. The PTZ dialog's end moves the current entry between the device itself and a slave, and
 * yields a select or return body. A click on the video becomes a cell byte and a hot-point packet,
 * while TURBO and Power flip flags in g_lpApp. Failed sends show a message box and leave the
 * caller to stop.
 */
#include "viewer/core/ptz_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "kernel/device/ctrl_file.h"

namespace {
// Message ids passed to plat::MessageBoxId when a step fails.
constexpr int kMsgSendFailed = 4065;
constexpr int kMsgBadPtzNumber = 4095;
constexpr int kMsgNoConnection = 4034;
constexpr int kMsgNoProtocol = 4093;

// A decimal value of at most 255 characters; false when absent.
bool ReadSmall(std::string_view text, std::string_view key, size_t from, long* value, size_t* next)
{
    // Parses the value found for key as a signed decimal after leading spaces and one sign,
    // stopping at the first non-digit. The magnitude is held at 1000000, so "5000000" gives
    // 1000000 and " -42" gives -42. next is passed through to ReadReplyValue, and callers use it
    // as the start of their following search.
    std::string v;
    if (!ReadReplyValue(text, key, 1, &v, from, next)) return false;
    if (v.size() > 255) v.resize(255);
    // The atoi rule, bounded: anything that does not fit a byte reads as -1.
    size_t i = 0;
    while (i < v.size() && v[i] == ' ') ++i;
    bool neg = i < v.size() && v[i] == '-';
    if (neg || (i < v.size() && v[i] == '+')) ++i;
    long n = 0;
    bool over = false;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Clamping inside the loop keeps n bounded on a long run of digits.
        if (n > 1000000) over = true, n = 1000000;
    }
    *value = neg ? -n : (over ? 1000000 : n);
    return true;
}
}  // namespace

// Each key is searched from p, and p moves past a match only. Groups are therefore read in reply
// order, and a key missing from one group leaves p where it was for the next key.
std::vector<PtzSlave> ParseSlaveList(std::string_view reply)
{
    std::vector<PtzSlave> out;
    long count = 0;
    // A missing SLAVENUM, or a count of zero or below, gives an empty list, so a rebuild keeps
    // only the device itself.
    if (!ReadSmall(reply, "SLAVENUM", 0, &count, nullptr) || count <= 0) return out;
    count = std::min<long>(count, kMaxPtzSlaves);
    size_t p = 0;
    long id = 0, type = 0;
    for (long k = 0; k < count; ++k) {
        long v = 0;
        size_t next = 0;
        if (ReadSmall(reply, "SID", p, &v, &next)) {
            id = v;
            p = next;
        }
        if (ReadSmall(reply, "STYPE", p, &v, &next)) {
            type = v == 1 ? 11 : v;
            p = next;
        }
        if (ReadSmall(reply, "SPROTOCOL", p, &v, &next)) {
            // The protocol check uses type as set just above, or as carried from the previous
            // slave when this group had no STYPE.
            if (type == 11 && v == 1) type = 18;
            p = next;
        }
        PtzSlave s;
        // Out-of-range values become 0 rather than wrapping: an id of 300 cast straight to BYTE
        // would be 44, but here it is 0.
        s.id = static_cast<BYTE>(id >= 0 && id <= 255 ? id : 0);
        s.type = static_cast<BYTE>(type >= 0 && type < kDeviceTypeCount ? type : 0);
        out.push_back(s);
    }
    return out;
}

bool RequestSlaveList(std::string* reply)
{
    CgiRequest req(CGI_PTZRESET);
    req.AddCookie();
    char buf[kSlaveReplyBytes];
    UINT got = 0;
    CgiReplyStatus status;
    if (!OrvixSendCommand(CGI_PTZRESET, req.GetUrl(), nullptr, 0, &status, buf, &got, sizeof buf, 15, 15)) {
        plat::MessageBoxId(kMsgSendFailed);
        return false;
    }
    // got is bounded by the buffer size, so a reported length above 1024 never reads past buf.
    // reply may be null when only the send matters.
    if (reply) reply->assign(buf, std::min<size_t>(got, sizeof buf));
    return true;
}

void RebuildFromSlaves(LinkedDeviceList& list, const std::vector<PtzSlave>& slaves)
{
    // The current role and ordinal, and master 0's type, are read before Clear, which drops them;
    // the device itself is re-added with that saved type.
    const bool wasMaster = list.IsCurrentMaster() != 0;
    const BYTE ordinal = list.GetCurrentOrdinal();
    const BYTE t0 = list.GetMasterTypeAt(0);
    list.Clear();
    list.AddDevice(0, 0, t0, LINKED_MASTER);
    // Each slave is added as a LINKED_MASTER entry after the device itself, in reply order.
    for (const auto& s : slaves) list.AddDevice(2400, s.id, s.type, LINKED_MASTER);
    // The channel on screen keeps its device.
    if (!wasMaster || list.MakeCurrent(LINKED_MASTER, ordinal) != 0) list.MakeCurrent(LINKED_MASTER, 0);
}

int SlaveListRefresh()
{
    // Returns 1 without any request when there is no app or the device is not a multi-channel
    // family member, so callers go on; only a failed request gives 0.
    if (!g_lpApp || !(IsZK10Family() && IsMultiCh())) return 1;
    std::string reply;
    if (!RequestSlaveList(&reply)) return 0;
    RebuildFromSlaves(g_lpApp->C_ControlD, ParseSlaveList(reply));
    return 1;
}

// ---------------------------------------------------------------- bodies
PtzBody PtzSelectBody(int n)
{
    // For n 1..9 the second byte is 0x05 and the third 0x05+n (n=3 gives 0x08); for 10..16 they
    // are 0x06 and n-5 (n=12 gives 0x07). In every body here the first byte counts the bytes
    // between it and the trailing 0x01 0x32.
    if (n >= 1 && n <= 9) return {0x02, 0x05, static_cast<BYTE>(0x05 + n), 0x01, 0x32};
    if (n >= 10 && n <= 16) return {0x02, 0x06, static_cast<BYTE>(n - 5), 0x01, 0x32};
    return {};
}

PtzBody PtzReturnBody() { return {0x01, 0x10, 0x01, 0x32}; }

PtzBody HotPointBody(BYTE type, BYTE id, BYTE weight, BYTE cell)
{
    // Type 8 carries no weight or checksum. Types 11, 18 and 25 add the weight and a checksum s,
    // the byte-wrapped sum of the five bytes before the zero. For id 1, weight 0, cell 18:
    // 0xD0+1+0+0x52+0x12 = 309, stored as 53 (0x35).
    if (type == 8) return {0x05, 0xD0, id, 0x52, cell, 0x00, 0x01, 0x32};
    if (type == 11 || type == 18 || type == 25) {
        const BYTE s = static_cast<BYTE>(0xD0 + id + weight + 0x52 + cell);
        return {0x07, 0xD0, id, weight, 0x52, cell, 0x00, s, 0x01, 0x32};
    }
    // Any other type gets three zero bytes, which SendHotPoint sends as they are.
    return {0x00, 0x00, 0x00};
}

// ---------------------------------------------------------------- PTZ selection
bool PtzControlAllowed()
{
    if (!g_lpApp) return false;
    // Only user levels 2 and 3 on the family are refused; other devices allow PTZ at every level.
    return !(IsZK10Family() && (g_lpApp->b_UserLevelIndex == 2 || g_lpApp->b_UserLevelIndex == 3));
}

bool RefreshSlavesInPlace()
{
    // Devices outside the family skip the request and report success.
    if (!g_lpApp || !IsZK10Family()) return true;
    std::string reply;
    if (!RequestSlaveList(&reply)) return false;
    auto slaves = ParseSlaveList(reply);
    // Only the first slaves.size() entries are overwritten; later entries keep their old type and
    // id, and no entry is added or removed.
    for (size_t k = 0; k < slaves.size(); ++k)
        g_lpApp->C_ControlD.SetSlaveAt(static_cast<BYTE>(k), slaves[k].type, slaves[k].id);
    return true;
}

BYTE HotPointModeFor(BYTE type)
{
    // Types other than 11 and 18 give mode 1. Older firmware, or a device outside the family,
    // gives 2 without checking the feature.
    if (type != 11 && type != 18) return 1;
    // From "1035" on a 16/8/4-channel device says whether its cameras take hot points.
    if (IsZK10Family() && !IsFirmwareOlderThan(fw::kFeatureWordZK10))
        return HasDeviceFeature(FEATURE_PTZ_HOTPOINT) ? 2 : 1;
    return 2;
}

PtzSelection ApplyPtzSelection(PtzDialogEnd end, int n)
{
    // r starts with proceed false and the -1 "unchanged" markers, so every early return sends
    // nothing and changes no button.
    PtzSelection r;
    if (!g_lpApp) return r;
    AppGlobals& a = *g_lpApp;
    LinkedDeviceList& list = a.C_ControlD;
    const bool slave = !list.IsCurrentMaster();
    // CANCEL changes no entry; the button shows the role already current, and the family gets a
    // flag to resend the slave reset.
    if (end == PtzDialogEnd::Cancel) {
        r.buttonImage = slave ? 1 : 0;
        r.resendSlaveReset = IsZK10Family() != 0;
        return r;
    }
    // ESC from a slave goes back to the device itself: the tooltip returns to its first half,
    // hot-point mode 2 falls back to 1, and the return body is to be sent.
    if (slave && end == PtzDialogEnd::Escape) {
        r.tooltipHalf = 0;
        list.MakeCurrent(LINKED_MASTER, 0);
        r.buttonImage = 0;
        if (a.b_HotPointMode == 2) a.b_HotPointMode = 1;
        r.body = PtzReturnBody();
        r.proceed = true;
        return r;
    }
    if (end == PtzDialogEnd::Escape) return r;  // a master's dialog has no ESC
    // OK needs n in 1..16 and a slave entry at n-1 with a nonzero type; n=5, for example, checks
    // entry 4.
    if (n < 1 || n > 16 || list.GetSlaveTypeAt(static_cast<BYTE>(n - 1)) == 0) {
        r.message = kMsgBadPtzNumber;
        plat::MessageBoxId(kMsgBadPtzNumber);
        return r;
    }
    // MakeCurrent comes before HotPointModeFor, which reads the type of the entry just made
    // current. tooltipHalf changes only when moving from the device itself; going from slave to
    // slave keeps it.
    list.MakeCurrent(LINKED_SLAVE, static_cast<BYTE>(n - 1));
    if (!slave) r.tooltipHalf = 1;
    r.buttonImage = 1;
    r.body = PtzSelectBody(n);
    a.b_HotPointMode = HotPointModeFor(list.GetCurrentType());
    r.proceed = true;
    return r;
}

bool SendPtzSelectBody(const PtzBody& body)
{
    CgiRequest req(CGI_RS485CMD);
    req.AddStringParam("Control", "ZK10");
    req.AddStringParam("MASTER", "1");
    req.AddCookie();
    if (!SendRs485Body(req.Url(), body.data(), static_cast<int>(body.size()), 15)) {
        if (g_lpApp) g_lpApp->w_MarkFrames = 2;
        plat::MessageBoxId(kMsgSendFailed);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- hot point
int HotPointCell(const LayoutRect& r, int x, int y, bool fullScreen)
{
    const int margin = fullScreen ? 8 : 0;
    if (!(r.left + margin < x && x < r.right - margin && r.top + margin < y && y < r.bottom - margin)) return -1;
    // The rect splits into 16 columns and 12 rows; a column is the largest k up to 15 with left +
    // k·cw < x. For 640×480 at the origin, cw and ch are 40, and a click at (100, 50) gives column
    // 2, row 1, cell 18. Pixels left over by the division fall into the last column or row.
    const int cw = r.Width() / 16;
    const int ch = r.Height() / 12;
    int c = 0, row = 0;
    for (int k = 1; k <= 15; ++k)
        if (r.left + k * cw < x) c = k;
    for (int k = 1; k <= 11; ++k)
        if (r.top + k * ch < y) row = k;
    return row * 16 + c;
}

void HotPointMarker(const LayoutRect& v, const LayoutRect& f, bool fullScreen, int x, int y, WORD* mx, WORD* my)
{
    // Outside full screen the marker is the click's offset from v's corner. In full screen the
    // offset within f is scaled to v's size: f 1280 wide, v 640 wide and x - f.left = 400 give
    // 200. An f of zero size keeps the plain offset, and negative offsets are held at 0.
    int ox = x - v.left, oy = y - v.top;
    if (fullScreen && f.Width() > 0 && f.Height() > 0) {
        ox = (x - f.left) * v.Width() / f.Width();
        oy = (y - f.top) * v.Height() / f.Height();
    }
    *mx = static_cast<WORD>(std::max(0, ox));
    *my = static_cast<WORD>(std::max(0, oy));
}

int SendHotPoint(const LayoutRect& video, const LayoutRect& fullRect, bool fullScreen)
{
    if (!g_lpApp) return 0;
    AppGlobals& a = *g_lpApp;
    const int x = a.w_HotPointX, y = a.w_HotPointY;
    // The grid uses fullRect in full screen and video otherwise, while the marker below is always
    // relative to video.
    const int cell = HotPointCell(fullScreen ? fullRect : video, x, y, fullScreen);
    if (cell < 0) return 0;
    // The marker goes into w_MarkRect[0] and [1] before the send, so it is set even when the send
    // fails.
    HotPointMarker(video, fullRect, fullScreen, x, y, &a.w_MarkRect[0], &a.w_MarkRect[1]);
    const LinkedDeviceList& list = a.C_ControlD;
    PtzBody body = HotPointBody(list.GetCurrentType(), list.GetCurrentId(), CurrentUserWeight(), BYTE(cell));
    const std::string url = BuildRs485Url(CurrentRs485Target(), true);
    if (!SendRs485Body(url, body.data(), static_cast<int>(body.size()), 15)) {
        plat::MessageBoxId(kMsgSendFailed);
        return 0;
    }
    // Success shows the marker for four frames; both outcomes return 0.
    a.w_MarkFrames = 4;
    return 0;
}

// ---------------------------------------------------------------- TURBO and Power
bool ToggleTurbo()
{
    if (!g_lpApp) return false;
    // The returned value is the state just stored.
    const bool on = g_lpApp->f_TurboOn.load() == 0;
    g_lpApp->f_TurboOn = on ? 1 : 0;
    return on;
}

std::vector<KeyImages> TurboKeyImages(WORD layoutMode, bool turboOn)
{
    static const char* const prefix[6] = {"N_VGA", "N_QVGA", "P_VGA", "P_QVGA", "N_QVGA", "P_QVGA"};
    // The prefix is chosen by layoutMode modulo 6, so modes 4 and 5 reuse the QVGA prefixes, and
    // mode 7 gives "N_QVGA".
    const std::string p = prefix[layoutMode % 6];
    std::vector<KeyImages> out;
    const std::pair<int, const char*> arrows[] = {{54, "LEFT"}, {55, "UP"}, {57, "DOWN"}, {58, "RIGHT"}};
    for (const auto& [key, dir] : arrows) {
        // In mode 0 with TURBO on, key 54 gives "N_VGA_LEFT_TURBO" and hover
        // "N_VGA_LEFT_TURBO_OVER".
        std::string base = p + "_" + dir + (turboOn ? "_TURBO" : "");
        out.push_back({key, SkinFile(base), SkinFile(base + "_OVER")});
    }
    const std::pair<int, const char*> lens[] = {{30, "zoom_%sin"}, {31, "zoom_%sout"}, {32, "focus_%sin"},
                                                {33, "focus_%sout"}};
    for (const auto& [key, pattern] : lens) {
        char name[64];
        // With TURBO on, "turbo_" is inserted into the pattern, so key 30 gives
        // "2Col_zoom_turbo_in" and "2Col_zoom_turbo_in_a".
        std::snprintf(name, sizeof name, pattern, turboOn ? "turbo_" : "");
        std::string base = std::string("2Col_") + name;
        out.push_back({key, SkinFile(base), SkinFile(base + "_a")});
    }
    return out;
}

int SendPowerCommand()
{
    if (!g_lpApp) return 0;
    AppGlobals& a = *g_lpApp;
    if (!a.f_VideoConnected) {
        plat::MessageBoxId(kMsgNoConnection);
        return 0;
    }
    // The macro entry is looked up by the current entry's type; with no entry the device has no
    // Power command to send.
    const CtrlDevice* d = CtrlDeviceOfType(a.C_ControlD.GetCurrentType());
    if (!d) {
        plat::MessageBoxId(kMsgNoProtocol);
        return 0;
    }
    BOOL ok = BuildAndSendRs485(&d->cmdPower, 1);
    // f_PowerOn flips whatever the send returned; the send's result only goes back to the caller.
    a.f_PowerOn = a.f_PowerOn.load() ? 0 : 1;
    return ok;
}
