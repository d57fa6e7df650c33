/*
 * Builds the fixed tables that the viewer's windows, user levels, control texts and device-type
 * keys are read from. The layout and user-level tables are constant arrays behind accessors that
 * fall back to a default row when the index is out of range. ControlText and SkinFile turn control
 * ids and bitmap base names into display texts and file paths, and the device-type records use
 * both. The device-type table is built once, on the first call of MutableTable: for each type,
 * PlaceOf gives every key its rectangles, kKeyControl its ids, FillKeyImages its bitmaps, and the
 * kTypes key list its flags. After that, the only change this file makes to the table is
 * BindDeviceTypeCtrl writing a record's macro entry under g_bindLock.
 */
#include "kernel/device/layout_tables.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

// ============================================================ window layouts
namespace {

// Thirty-two words copied unchanged into w[37..68] of every wide row. MakeRow picks this array or
// kCarriedNarrow by the row's compact width, so rows of one width always share these words.
constexpr WORD kCarriedWide[32] = {8, 32, 35, 28, 293, 602, 30, 23, 13, 45, 602, 26, 23, 7, 8, 568,
                                   18, 18, 1, 8, 568, 18, 18, 345, 568, 18, 18, 365, 568, 18, 18, 1};
constexpr WORD kCarriedNarrow[32] = {8, 32, 35, 28, 9, 371, 30, 22, 19, 9, 401, 26, 22, 7, 9, 328,
                                     18, 18, 1, 9, 328, 18, 18, 9, 349, 18, 18, 9, 349, 18, 18, 1};

// The fields of one layout row, in the order the HV_ macros and the row initialisers list them.
// Each braced group fills one array, and a shorter group leaves the rest of its array zero.
struct RowValues {
    WORD compact[2], extended[2], background[2];
    WORD video[4], status[4], power[4], panelOpen[4], panelClose[4], title[5], info[2], indicator[4];
};

// Spreads the values over the row's words: compact in w[2..3], extended in w[6..7], background in
// w[10..11], five four-word groups in w[12..31], title in w[32..36], info in w[69..70] and
// indicator in w[75..78]. w[0..1], w[4..5] and w[8..9] stay zero. A compact width of exactly 722
// marks a wide row; any other width, such as 370, takes the narrow carried words and tail.
constexpr WindowLayoutRow MakeRow(const RowValues& v)
{
    WindowLayoutRow r{};
    const bool wide = v.compact[0] == 722;
    r.w[2] = v.compact[0];
    r.w[3] = v.compact[1];
    r.w[6] = v.extended[0];
    r.w[7] = v.extended[1];
    r.w[10] = v.background[0];
    r.w[11] = v.background[1];
    for (int i = 0; i < 4; ++i) {
        r.w[12 + i] = v.video[i];
        r.w[16 + i] = v.status[i];
        r.w[20 + i] = v.power[i];
        r.w[24 + i] = v.panelOpen[i];
        r.w[28 + i] = v.panelClose[i];
        r.w[75 + i] = v.indicator[i];
    }
    for (int i = 0; i < 5; ++i) r.w[32 + i] = v.title[i];
    for (int i = 0; i < 32; ++i) r.w[37 + i] = wide ? kCarriedWide[i] : kCarriedNarrow[i];
    r.w[69] = v.info[0];
    r.w[70] = v.info[1];
    // These four words are fixed per width and are separate from the power group passed in. A wide
    // row, for example, stores {26, 26, 584, 34} in w[20..23] but {26, 26, 394, 34} in w[71..74].
    const WORD wideTail[4] = {26, 26, 394, 34}, narrowTail[4] = {26, 26, 72, 35};
    for (int i = 0; i < 4; ++i) r.w[71 + i] = wide ? wideTail[i] : narrowTail[i];
    return r;
}

// Common parts of the wide (VGA) and narrow (QVGA) rows.
#define HV_WIDE_NTSC {722, 608}, {722, 680}, {722, 608}
#define HV_WIDE_PAL {722, 705}, {722, 776}, {722, 705}
#define HV_NARROW_NTSC {370, 366}, {370, 461}, {370, 366}
#define HV_NARROW_PAL {370, 414}, {370, 509}, {370, 414}
// Six groups in RowValues order: power, panelOpen, panelClose, title, info and indicator. oy and
// cy become the second word of the panel-open and panel-close groups, the only tail words that
// differ between NTSC and PAL rows (571/643 against 668/740 for wide rows).
#define HV_WIDE_TAIL(oy, cy) {26, 26, 584, 34}, {345, oy, 32, 32}, {345, cy, 32, 32}, {663, 8, 13, 13, 4}, {542, 7}, {685, 65, 698, 81}
#define HV_NARROW_TAIL(oy, cy) {26, 26, 232, 35}, {166, oy, 32, 32}, {166, cy, 32, 32}, {311, 8, 13, 13, 4}, {190, 7}, {333, 65, 346, 81}

}  // namespace

// Eighteen rows in three groups of six. Within a group the order is wide NTSC, narrow NTSC, wide
// PAL, narrow PAL, then two narrow rows with a smaller video group, so mode % 6 gives a row's
// place in its group.
const WindowLayoutRow WindowLayoutTable[kLayoutCount] = {
    // group 0
    MakeRow({HV_WIDE_NTSC, {42, 96, 682, 552}, {6, 63, 714, 83}, HV_WIDE_TAIL(571, 643)}),
    MakeRow({HV_NARROW_NTSC, {24, 90, 344, 318}, {6, 63, 362, 83}, HV_NARROW_TAIL(329, 424)}),
    MakeRow({HV_WIDE_PAL, {42, 96, 682, 648}, {6, 63, 714, 83}, HV_WIDE_TAIL(668, 740)}),
    MakeRow({HV_NARROW_PAL, {24, 90, 344, 366}, {6, 63, 362, 83}, HV_NARROW_TAIL(377, 472)}),
    MakeRow({HV_NARROW_NTSC, {96, 148, 272, 260}, {6, 63, 362, 83}, HV_NARROW_TAIL(329, 424)}),
    MakeRow({HV_NARROW_PAL, {96, 132, 272, 276}, {6, 63, 362, 83}, HV_NARROW_TAIL(377, 472)}),
    // group 1
    MakeRow({HV_WIDE_NTSC, {8, 86, 712, 566}, {6, 63, 714, 83}, HV_WIDE_TAIL(571, 643)}),
    MakeRow({HV_NARROW_NTSC, {8, 84, 360, 324}, {6, 63, 362, 83}, HV_NARROW_TAIL(329, 424)}),
    MakeRow({HV_WIDE_PAL, {10, 86, 714, 660}, {6, 63, 714, 83}, HV_WIDE_TAIL(668, 740)}),
    MakeRow({HV_NARROW_PAL, {8, 86, 360, 372}, {6, 63, 362, 83}, HV_NARROW_TAIL(377, 472)}),
    MakeRow({HV_NARROW_NTSC, {96, 148, 272, 260}, {6, 63, 362, 83}, HV_NARROW_TAIL(329, 424)}),
    MakeRow({HV_NARROW_PAL, {96, 132, 272, 276}, {6, 63, 362, 83}, HV_NARROW_TAIL(377, 472)}),
    // group 2
    MakeRow({HV_WIDE_NTSC, {40, 86, 680, 566}, {6, 63, 714, 83}, HV_WIDE_TAIL(571, 643)}),
    MakeRow({HV_NARROW_NTSC, {24, 84, 344, 324}, {14, 63, 362, 83}, HV_NARROW_TAIL(329, 424)}),
    MakeRow({HV_WIDE_PAL, {42, 86, 682, 660}, {38, 63, 682, 83}, HV_WIDE_TAIL(668, 740)}),
    MakeRow({HV_NARROW_PAL, {24, 86, 344, 372}, {22, 63, 346, 83}, HV_NARROW_TAIL(377, 472)}),
    MakeRow({HV_NARROW_NTSC, {104, 148, 264, 260}, {6, 63, 362, 83}, HV_NARROW_TAIL(329, 424)}),
    MakeRow({HV_NARROW_PAL, {104, 132, 264, 276}, {6, 63, 362, 83}, HV_NARROW_TAIL(377, 472)}),
};

#undef HV_WIDE_NTSC
#undef HV_WIDE_PAL
#undef HV_NARROW_NTSC
#undef HV_NARROW_PAL
#undef HV_WIDE_TAIL
#undef HV_NARROW_TAIL

// A mode outside the table reads row 0 rather than past the end.
const WindowLayoutRow& LayoutRow(unsigned mode) { return WindowLayoutTable[mode < kLayoutCount ? mode : 0]; }

// Reduces a mode to its place in its six-row group (modes 10 and 16 both give 4), then folds the
// two small variants onto their QVGA counterparts. The result can then index the per-variant key
// rectangles filled in MutableTable.
int LayoutVariantOf(unsigned mode)
{
    int v = int(mode % 6);
    return v == kVariantNtscSmall ? kVariantNtscQvga : v == kVariantPalSmall ? kVariantPalQvga : v;
}

// ============================================================ user levels
#define HV_LEVEL_IDS {1002, 1007, 1008, 1004, 1005, 1006, 8192, 8193, 8311}
// One row per user level, in the order UserLevelIndexOf numbers them. The second value is the
// level weight. The third equals the level UserLevelIndexOf maps to that row, and row 3 also takes
// any value it does not name. The fourth is the id of the level's name in kControlTexts. dwEnable
// pairs with the nine control ids by position: the guest row (3013) enables only 1002, while the
// normal-user row (3012) enables 1002, 1004, 1005, 8192 and 8193.
const UserLevelRow UserLevelTable[4] = {
    {0, 60, 30, 3011, 0, 8, HV_LEVEL_IDS, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {1, 40, 20, 8332, 0, 8, HV_LEVEL_IDS, {1, 1, 1, 1, 1, 0, 1, 1, 0}},
    {2, 4, 0, 3013, 0, 8, HV_LEVEL_IDS, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
    {3, 20, 10, 3012, 0, 8, HV_LEVEL_IDS, {1, 0, 0, 1, 1, 0, 1, 1, 0}},
};
#undef HV_LEVEL_IDS

// Linear search of the row's control ids, returning the enable value of the first match. An id the
// row does not list returns 0, the same as a listed but disabled control.
DWORD UserLevelRow::EnableOf(DWORD controlId) const
{
    for (int i = 0; i < kUserLevelControls; ++i)
        if (dwControlIds[i] == controlId) return dwEnable[i];
    return 0;
}

// Maps a reported level to a row of UserLevelTable: 30 to 0, 20 to 1, 0 to 2. Every other value,
// 10 included, lands on row 3, the weight-20 row.
BYTE UserLevelIndexOf(WORD userLevel)
{
    switch (userLevel) {
    case 30: return 0;
    case 20: return 1;
    case 0: return 2;
    default: return 3;
    }
}

// An index above 3 falls back to row 2, which has weight 4 and the fewest enabled controls.
const UserLevelRow& UserLevelRowAt(unsigned index) { return UserLevelTable[index < 4 ? index : 2]; }

// ============================================================ texts
namespace {
struct IdText {
    int id;
    const char* text;
};
// ControlText scans this list in order, so the entries need no sorting. A '$' joins two texts; the
// toggle keys' ids 8310, 8312, 8331 and 8356 all carry one.
const IdText kControlTexts[] = {
    {999, "BRIGHTNESS/CONTRAST/HUE"}, {1002, "CONNECT/DISCONNECT"}, {1004, "SNAPSHOT"},
    {1005, "RECORD$RECORDING"}, {1006, "SYSTEM CONFIG"}, {1007, "RESOLUTION"}, {1008, "IMAGE QUALITY"},
    {3011, "SUPERVISOR"}, {3012, "NORMAL USER"}, {3013, "GUEST"}, {8332, "HIGH USER"},
    {8192, "Open key panel"}, {8193, "Close key panel"},
    {8200, "Minimized"}, {8201, "Full screen"}, {8202, "Close"}, {8311, "Power"},
    {8250, "CH 1"}, {8251, "CH 2"}, {8252, "CH 3"}, {8253, "CH 4"}, {8254, "CH 5"}, {8255, "CH 6"},
    {8256, "CH 7"}, {8257, "CH 8"}, {8258, "CH 9"}, {8259, "CH 10"}, {8260, "CH 11"}, {8261, "CH 12"},
    {8262, "CH 13"}, {8263, "CH 14"}, {8264, "CH 15"}, {8265, "CH 16"},
    {8333, "Preset 1"}, {8334, "Preset 2"}, {8335, "Preset 3"}, {8336, "Preset 4"}, {8337, "Preset 5"},
    {8338, "Preset 6"}, {8339, "Preset 7"}, {8340, "Preset 8"}, {8341, "Preset 9"}, {8342, "Preset 10"},
    {8343, "Preset 11"}, {8344, "Preset 12"}, {8345, "Preset 13"}, {8346, "Preset 14"}, {8347, "Preset 15"},
    {8348, "Preset 16"},
    {8322, "PIP"}, {8321, "Quad"}, {8271, "4 CUT"}, {8272, "9 CUT"}, {8273, "16 CUT"}, {8573, "8 CUT"},
    {8280, "PIP"}, {8281, "POP"}, {8282, "Multi CUT"}, {8283, "AUTO"}, {8284, "ESC"}, {8285, "VCR"},
    {8286, "LIVE"}, {8287, "QUAD"}, {8288, "FREEZE"}, {8291, "ZOOM Tele"}, {8292, "ZOOM Wide"},
    {8289, "FOCUS Near"}, {8290, "FOCUS Far"}, {8313, "+"}, {8314, "-"}, {8323, "Remote record"},
    {8324, "Reboot"}, {8325, "Escape"}, {8326, "Enter"}, {8327, "Stop record"}, {8328, "Record"},
    {8220, "ZOOM"}, {8222, "SELECT"}, {8223, "LOCK"}, {8224, "SEARCH"}, {8225, "ENTER"}, {8226, "STOP"},
    {8227, "RECORD"}, {8228, "FAST REWIND"}, {8229, "FAST FORWARD"}, {8230, "PAUSE"},
    {8231, "SLOW FORWARD"}, {8232, "PLAY"}, {8240, "LEFT"}, {8241, "UP"}, {8242, "MENU"}, {8243, "DOWN"},
    {8244, "RIGHT"}, {8310, "TURBO_ON$TURBO_OFF"}, {8312, "PTZ_CONTROL_ON$PTZ_CONTROL_OFF"},
    {8331, "R.E.T.R.(Enable)$R.E.T.R.(Disable)"}, {8350, "Continously zoom in"},
    {8351, "Continously Zoom out"}, {8353, "Digital Zoom"}, {8354, "Set"}, {8355, "Sequence"},
    {8356, "ACTION$PRESET"},
    {8410, "Channel DVR"}, {8411, "Channel 1"}, {8412, "Channel 2"}, {8413, "Channel 3"}, {8414, "Channel 4"},
    {8415, "Channel 5"}, {8416, "Channel 6"}, {8417, "Channel 7"}, {8418, "Channel 8"}, {8419, "Channel 9"},
    {8420, "Channel 10"}, {8421, "Channel 11"}, {8422, "Channel 12"}, {8423, "Channel 13"},
    {8424, "Channel 14"}, {8425, "Channel 15"}, {8426, "Channel 16"}, {8427, "LEFT"}, {8428, "RIGHT"},
};
}  // namespace

// An id not in the list returns an empty literal rather than null, so the result is always a
// string with static storage.
const char* ControlText(int id)
{
    for (const auto& t : kControlTexts)
        if (t.id == id) return t.text;
    return "";
}

// Every skin bitmap is looked for under the BMP folder with a backslash separator, so "ch1"
// becomes BMP\ch1.bmp.
std::string SkinFile(const std::string& base) { return "BMP\\" + base + ".bmp"; }

// ============================================================ device types
namespace {

// Key sizes and their places in the two NTSC variants (VGA, QVGA). The PAL
// places lie 96 (VGA) or 48 (QVGA) pixels lower. Keys that are shown together
// never overlap, every key stays inside the extended window and clear of the
// panel-close button, and each key has the size of its bitmaps.
struct KeyPlace {
    // NTSC rectangles as left, top, right, bottom. MutableTable derives the PAL ones from these by
    // shifting top and bottom.
    LayoutRect vga, qvga;
};

// sq turns x, y, width, height into left, top, right, bottom. Channel key 3, for example, gets
// {65, 568, 83, 586} in VGA and {66, 328, 84, 346} in QVGA. Every key 0 through 67 is given a
// place below; any other k falls through to empty rectangles.
KeyPlace PlaceOf(int k)
{
    auto sq = [](int x, int y, int w, int h) { return LayoutRect{x, y, x + w, y + h}; };
    // Channel keys 0-15: one row right under the video.
    if (k <= 15) return {sq(8 + 19 * k, 568, 18, 18), sq(9 + 19 * k, 328, 18, 18)};
    // Picture-mode and PTZ lens keys: VGA continues the channel row, QVGA has a row of its own.
    static const int modeKeys[] = {18, 19, 20, 21, 22, 24, 28, 30, 31, 32, 33, 62, 63};
    // The index i in modeKeys sets the column. In VGA the first seven keys continue the channel
    // row at x = 318 + 19i and the rest restart at 456 + 19(i - 7), so key 28 (i = 6) sits at 432
    // and key 30 (i = 7) at 456. In QVGA all thirteen share one row at y 350 from x = 9 + 19i.
    for (int i = 0; i < 13; ++i)
        if (modeKeys[i] == k) {
            int vx = i < 7 ? 318 + 19 * i : 456 + 19 * (i - 7);
            return {sq(vx, 568, 18, 18), sq(9 + 19 * i, 350, 18, 18)};
        }
    switch (k) {
    // Second VGA row: search and transport keys, then the DVR keys.
    case 45: return {sq(8, 602, 30, 23), sq(117, 371, 30, 22)};
    case 47: return {sq(45, 602, 26, 23), sq(9, 398, 26, 22)};
    case 49: return {sq(84, 602, 26, 23), sq(41, 398, 26, 22)};
    case 50: return {sq(123, 602, 26, 23), sq(73, 398, 26, 22)};
    case 51: return {sq(162, 602, 26, 23), sq(105, 398, 26, 22)};
    case 52: return {sq(201, 602, 26, 22), sq(137, 398, 26, 22)};
    case 53: return {sq(240, 602, 26, 23), sq(169, 398, 26, 22)};
    case 42: return {sq(293, 602, 30, 23), sq(9, 371, 30, 22)};
    case 43: return {sq(329, 602, 30, 23), sq(45, 371, 30, 22)};
    case 44: return {sq(365, 602, 30, 23), sq(81, 371, 30, 22)};
    case 48: return {sq(401, 602, 26, 23), sq(153, 371, 26, 22)};
    case 41: return {sq(433, 602, 26, 23), sq(185, 371, 26, 22)};
    case 40: return {sq(465, 602, 26, 23), sq(217, 371, 26, 22)};
    case 39: return {sq(497, 606, 14, 14), sq(201, 402, 14, 14)};
    case 34: return {sq(517, 604, 18, 18), sq(9, 426, 18, 18)};
    case 35: return {sq(541, 604, 18, 18), sq(28, 426, 18, 18)};
    // Third VGA row.
    case 64: return {sq(8, 648, 18, 18), sq(47, 426, 18, 18)};
    case 65: return {sq(27, 648, 18, 18), sq(66, 426, 18, 18)};
    case 66: return {sq(46, 648, 18, 18), sq(85, 426, 18, 18)};
    case 67: return {sq(65, 648, 18, 18), sq(104, 426, 18, 18)};
    // Navigation cluster.
    case 54: return {{580, 600, 601, 623}, {262, 379, 283, 402}};
    case 55: return {{610, 577, 631, 595}, {292, 356, 313, 374}};
    case 56: return {{610, 600, 631, 623}, {292, 379, 313, 402}};
    case 57: return {{610, 627, 631, 645}, {292, 406, 313, 424}};
    case 58: return {{639, 600, 657, 623}, {321, 379, 339, 402}};
    case 59: return {{649, 578, 663, 592}, {331, 357, 345, 371}};
    case 46: return {{578, 578, 592, 592}, {260, 357, 274, 371}};
    case 60: return {{578, 629, 592, 643}, {260, 408, 274, 422}};
    case 61: return {{657, 659, 692, 673}, {320, 430, 355, 444}};
    default: break;
    }
    // Keys that no device type shows keep places of their own all the same.
    static const int spare[] = {16, 17, 23, 25, 26, 27, 29, 36, 37, 38};
    static const int spareQvga[][2] = {{221, 400}, {240, 400}, {128, 426}, {147, 426}, {204, 426},
                                       {223, 426}, {242, 426}, {261, 426}, {280, 426}, {299, 426}};
    // Spare key i sits at x = 100 + 19i on the VGA row at y 648. Its QVGA place is read from
    // spareQvga by the same i, so the two arrays must keep the same length and order.
    for (int i = 0; i < 10; ++i)
        if (spare[i] == k) return {sq(100 + 19 * i, 648, 18, 18), sq(spareQvga[i][0], spareQvga[i][1], 18, 18)};
    // Reached only for a k that has no place above.
    return {};
}

// Control id per key index, in key order. It sets both wControlId and wTooltipId, so a key's text
// comes from kControlTexts. FillKeyImages may later replace these for key 20, and the channel
// tooltips on PTZ types.
constexpr WORD kKeyControl[kKeyCount] = {
    8250, 8251, 8252, 8253, 8254, 8255, 8256, 8257, 8258, 8259, 8260, 8261, 8262, 8263, 8264, 8265,
    8322, 8321, 8271, 8272, 8273, 8280, 8281, 8282, 8283, 8284, 8285, 8286, 8287, 8288, 8291, 8292,
    8289, 8290, 8313, 8314, 8323, 8324, 8325, 8326, 8327, 8328, 8220, 8222, 8223, 8224, 8225, 8226,
    8227, 8228, 8229, 8230, 8231, 8232, 8240, 8241, 8242, 8243, 8244, 8310, 8312, 8331, 8350, 8351,
    8353, 8354, 8355, 8356};

// Images of one key in one type: sets all four variant triples.
void SetSame(DeviceButtonEntry& e, const std::string& normal, const std::string& hover, const std::string& third = {})
{
    // Slots v*3 to v*3+2 of images hold one variant's triple. An empty third name falls back to
    // the normal image, so "ch1" with hover "ch1_a" gives (ch1, ch1_a, ch1) in all four variants.
    for (int v = 0; v < 4; ++v) {
        e.images[size_t(v * 3)] = SkinFile(normal);
        e.images[size_t(v * 3 + 1)] = SkinFile(hover);
        e.images[size_t(v * 3 + 2)] = SkinFile(third.empty() ? normal : third);
    }
}
// VGA triple for variants 0 and 2, QVGA triple for 1 and 3.
void SetVgaQvga(DeviceButtonEntry& e, const std::string& vn, const std::string& vh, const std::string& vt,
                const std::string& qn, const std::string& qh, const std::string& qt)
{
    for (int v = 0; v < 4; ++v) {
        // Variants 0 and 2 are the VGA ones (NTSC and PAL), 1 and 3 the QVGA ones. An empty third
        // name again falls back to that width's normal image.
        bool vga = v == 0 || v == 2;
        e.images[size_t(v * 3)] = SkinFile(vga ? vn : qn);
        e.images[size_t(v * 3 + 1)] = SkinFile(vga ? vh : qh);
        e.images[size_t(v * 3 + 2)] = SkinFile(vga ? (vt.empty() ? vn : vt) : (qt.empty() ? qn : qt));
    }
}
// The navigation keys: one file set per variant prefix.
void SetByPrefix(DeviceButtonEntry& e, const std::string& name)
{
    // The prefix order follows the variant order. "LEFT" in variant 1 gives BMP\N_QVGA_LEFT.bmp
    // with hover BMP\N_QVGA_LEFT_OVER.bmp, and the third slot repeats the normal image.
    static const char* prefixes[4] = {"N_VGA_", "N_QVGA_", "P_VGA_", "P_QVGA_"};
    for (int v = 0; v < 4; ++v) {
        std::string n = std::string(prefixes[v]) + name;
        e.images[size_t(v * 3)] = SkinFile(n);
        e.images[size_t(v * 3 + 1)] = SkinFile(n + "_OVER");
        e.images[size_t(v * 3 + 2)] = SkinFile(n);
    }
}
void SetToggle(DeviceButtonEntry& e, const std::string& n1, const std::string& h1, const std::string& n2,
               const std::string& h2)
{
    // The first four names of a variant's triples carry the two pairs: triple 0
    // (n1, h1, n2) and triple 1 (h2, ...). Both standards hold the same pairs.
    e.wImageStyle = KEY_STYLE_TOGGLE;
    // Each pass writes six slots, its own triple and the next variant's, which is why v takes only
    // 0 and 2. Slots 0-5 and 6-11 each end up as n1, h1, n2, h2, n1, n1, so the QVGA variants'
    // triples read (h2, n1, n1).
    for (int v : {0, 2}) {
        e.images[size_t(v * 3)] = SkinFile(n1);
        e.images[size_t(v * 3 + 1)] = SkinFile(h1);
        e.images[size_t(v * 3 + 2)] = SkinFile(n2);
        e.images[size_t(v * 3 + 3)] = SkinFile(h2);
        e.images[size_t(v * 3 + 4)] = SkinFile(n1);
        e.images[size_t(v * 3 + 5)] = SkinFile(n1);
    }
}

bool InList(unsigned type, std::initializer_list<unsigned> types)
{
    for (unsigned t : types)
        if (t == type) return true;
    return false;
}

// Picks key k's bitmaps, and for a few keys its ids, by device type. Every key 0 through 67 has a
// case; another k returns with the entry unchanged. Types 8, 11, 17, 18 and 25 carry the PTZ names
// in kTypes. On those types, channel key k shows tooltip 8333 + k, so key 0 reads "Preset 1".
void FillKeyImages(DeviceButtonEntry& e, int k, unsigned type)
{
    const bool ptz = InList(type, {8, 11, 17, 18, 25});
    if (k <= 15) {
        std::string n = "ch" + std::to_string(k + 1);
        SetSame(e, n, n + "_a");
        if (ptz) e.wTooltipId = WORD(8333 + k);
        return;
    }
    switch (k) {
    case 16: case 21: SetSame(e, "Second_Col_pip", "Second_Col_pip_over"); return;
    case 17: case 18: case 28: SetSame(e, "cut4", "cut4_a"); return;
    case 19: SetSame(e, "cut9", "cut9_a"); return;
    case 20:
        // Types 20 and 22 turn the 16-cut key into an 8-cut key: both ids become 8573, whose text
        // is "8 CUT". This replaces the kKeyControl value MutableTable set before the call.
        if (InList(type, {20, 22})) {
            e.wControlId = e.wTooltipId = 8573;
            SetSame(e, "cut8", "cut8_a");
        } else {
            SetSame(e, "cut16", "cut16_a");
        }
        return;
    case 22: SetSame(e, "Second_Col_pop", "Second_Col_pop_over"); return;
    case 23: SetSame(e, "Second_Col_71013", "Second_Col_71013_over"); return;
    case 24: SetSame(e, "Second_Col_auto", "Second_Col_auto_over"); return;
    case 25: case 38: SetSame(e, "Second_Col_esc", "Second_Col_esc_over"); return;
    case 26: SetSame(e, "Second_Col_vcr", "Second_Col_vcr_over"); return;
    case 27: SetSame(e, "Second_Col_live", "Second_Col_live_over"); return;
    case 29: SetSame(e, "Second_Col_freeze", "Second_Col_freeze_over"); return;
    case 30: SetSame(e, "2Col_zoom_in", "2Col_zoom_in_a"); return;
    case 31: SetSame(e, "2Col_zoom_out", "2Col_zoom_out_a"); return;
    case 32: SetSame(e, "2Col_focus_in", "2Col_focus_in_a"); return;
    case 33: SetSame(e, "2Col_focus_out", "2Col_focus_out_a"); return;
    case 34:
        // Types 14, 19, 20 and 22 get a distinct third image, 2pluse. Types 21 and 23 use the
        // plain pair with the normal image as the third slot, and all others use the 2Col set.
        if (InList(type, {14, 19, 20, 22})) SetSame(e, "pluse", "pluse_a", "2pluse");
        else if (InList(type, {21, 23})) SetSame(e, "pluse", "pluse_a");
        else SetSame(e, "2Col_pluse", "2Col_pluse_a");
        return;
    case 35:
        // The plain minus images go to type 14 and types 19 through 23; every other type uses the
        // 2Col set.
        if (type >= 19 && type <= 23) SetSame(e, "minus", "minus_a");
        else if (type == 14) SetSame(e, "minus", "minus_a");
        else SetSame(e, "2Col_minus", "2Col_minus_a");
        return;
    case 36: SetSame(e, "Second_Col_Power_Reset", "Second_Col_Power_Reset_over"); return;
    case 37: SetSame(e, "Second_Col_Reboot", "Second_Col_Reboot_over"); return;
    case 39:
        // Types 9, 15 and 16 show on key 39 the same control-panel enter images that key 46 always
        // uses.
        if (InList(type, {9, 15, 16})) SetSame(e, "control_panel_enter", "control_panel_enter_down");
        else SetSame(e, "Second_Col_Enter", "Second_Col_Enter_over");
        return;
    case 40:
        SetVgaQvga(e, "VGA_stop_recording", "VGA_stop_recording_over", "", "QVGA_stop_recording",
                   "QVGA_stop_recording_over", "");
        return;
    case 41: case 48:
        SetVgaQvga(e, "VGA_recording", "VGA_recording_over", "", "QVGA_recording", "QVGA_recording_over", "");
        return;
    case 42:
        // For type 0 the third slot repeats the normal image in both widths; every other type gets
        // zoom_n_vga or zoom_n_qvga there.
        if (type == 0) SetVgaQvga(e, "VGA_room", "VGA_room_over", "", "room", "room_a", "");
        else SetVgaQvga(e, "VGA_room", "VGA_room_over", "zoom_n_vga", "room", "room_a", "zoom_n_qvga");
        return;
    case 43: SetVgaQvga(e, "VGA_select", "VGA_select_over", "select_n_vga", "select", "select_a", "select_n_qvga"); return;
    case 44: SetVgaQvga(e, "VGA_lock", "VGA_lock_over", "lock_n_vga", "lock", "lock_a", "lock_n_qvga"); return;
    case 45: SetVgaQvga(e, "VGA_search", "VGA_search_over", "search_n_vga", "search", "search_a", "search_n_qvga"); return;
    case 46: SetSame(e, "control_panel_enter", "control_panel_enter_down"); return;
    case 47: SetVgaQvga(e, "VGA_stop", "VGA_stop_over", "stop_n_vga", "QVGA_stop", "QVGA_stop_a", "stop_n_qvga"); return;
    case 49: SetVgaQvga(e, "VGA_rew", "VGA_rew_over", "rew_n_vga", "QVGA_rew", "QVGA_rew_a", "rew_n_qvga"); return;
    case 50: SetVgaQvga(e, "VGA_fast", "VGA_fast_over", "fast_n_vga", "QVGA_fast", "QVGA_fast_a", "fast_n_qvga"); return;
    case 51: SetVgaQvga(e, "VGA_pause", "VGA_pause_over", "pause_n_vga", "QVGA_pause", "QVGA_pause_a", "pause_n_qvga"); return;
    case 52: SetVgaQvga(e, "VGA_slow", "VGA_slow_over", "slow_n_vga", "QVGA_slow", "QVGA_slow_a", "slow_n_qvga"); return;
    case 53: SetVgaQvga(e, "VGA_play", "VGA_play_over", "play_n_vga", "QVGA_play", "QVGA_play_a", "play_n_qvga"); return;
    case 54: SetByPrefix(e, "LEFT"); return;
    case 55: SetByPrefix(e, "UP"); return;
    case 56: SetByPrefix(e, "MENU"); return;
    case 57: SetByPrefix(e, "DOWN"); return;
    case 58: SetByPrefix(e, "RIGHT"); return;
    case 59: SetToggle(e, "tubro_close", "tubro_close_over", "tubro", "tubro_over"); return;
    case 60: SetToggle(e, "ptz_off", "ptz_off_over", "ptz_on", "ptz_on_over"); return;
    case 61: SetToggle(e, "alarm_enable_close", "alarm_enable_close_over", "alarm_enable", "alarm_enable_over"); return;
    case 62: SetSame(e, "zoom_in_max", "zoom_in_max_a"); return;
    case 63: SetSame(e, "zoom_out_max", "zoom_out_max_a"); return;
    case 64: SetSame(e, "digital_zoom", "digital_zoom_over"); return;
    case 65: SetSame(e, "control_panel_set", "control_panel_set_down"); return;
    case 66: SetSame(e, "sequence", "sequence_over"); return;
    case 67:
        // Key 67 is a two-state key only on types 18 and 25, whose key lists give it flags 0x8B.
        // Its ACTION and PRESET images use the same file for normal and hover.
        if (InList(type, {18, 25})) SetToggle(e, "ptz_action", "ptz_action", "ptz_preset", "ptz_preset");
        else SetSame(e, "sequence", "sequence_over");
        return;
    default: return;
    }
}

// One device type: its name, which BindDeviceTypeCtrl compares with the macro entry names, its
// attribute word, and the key list that ApplyPresentKeys reads.
struct TypeDesc {
    const char* name;
    DWORD attribute;
    const char* keys;  // "flags: keys; flags: keys"
};
// Indexed by type number, so the order must match the type numbers tested in FillKeyImages, such
// as the PTZ list. Type 0 has an empty key list, so it sets flags on none of its keys.
const TypeDesc kTypes[kDeviceTypeCount] = {
    {"CAMERA", 3, ""},
    {"1CH DVR", 1, "0x07: 45-58; 0x10B: 59"},
    {"4CH DVR (FULL)", 1, "0x03: 0-3, 34-35; 0x07: 42, 44-58; 0x10B: 59"},
    {"4CH DVR (BASIC)", 1, "0x03: 0-3, 22, 34-35; 0x07: 44-58; 0x10B: 59"},
    {"4CH DMR", 1, "0x03: 0-3, 18, 21; 0x07: 42, 44-58; 0x10B: 59"},
    {"9CH DMR", 1, "0x03: 0-8, 18-19, 21; 0x07: 42-44, 46-58; 0x10B: 59"},
    {"16CH DMR", 1, "0x03: 0-15, 18-21; 0x07: 42-44, 46-58; 0x10B: 59"},
    {"4CH DQR", 1, "0x03: 0-3, 24, 28; 0x07: 44-58; 0x10B: 59"},
    {"PTZ", 1, "0x03: 0-15, 24, 30-33, 46, 62-63; 0x07: 54-58; 0x10B: 59"},
    {"4CH MEPG2 DVR", 1, "0x03: 0-3, 34-35; 0x07: 39, 41-42, 44-45, 47, 49-58; 0x10B: 59"},
    {"4CH NETWORK DVR", 0, "0x03: 0-3, 34-35; 0x07: 42, 44-58; 0x10B: 59"},
    {"PTZ SLAVE", 0, "0x03: 0-15, 24, 30-33, 62-63; 0x07: 46, 54-58; 0x10B: 59-60"},
    {"4CH NETWORK DVR (BASIC)", 0, "0x03: 0-3, 21-22, 28; 0x07: 44-58; 0x10B: 59"},
    {"9CH NETWORK DMR", 0, "0x03: 0-8, 18-19, 21; 0x07: 42-44, 46-58; 0x10B: 59"},
    {"16CH NETWORK DMR", 0, "0x03: 0-15, 18-20, 34-35; 0x07: 45-60, 64-66"},
    {"4CH NETWORK MEPG2 DVR", 1,
     "0x03: 0-3, 34-35; 0x07: 39, 41-42, 45, 47, 49-58; 0x23: 61; 0x47: 44; 0x103: 60; 0x10B: 59"},
    {"ZK90", 1, "0x03: 0-3, 34-35; 0x07: 39, 41-42, 45, 47, 49-58; 0x47: 44; 0x103: 60; 0x10B: 59"},
    {"PTZ SLAVE BASIC", 0, "0x03: 0-15, 24, 30-33, 62-63; 0x07: 46, 54-58, 64; 0x10B: 59-60"},
    {"PTZ PELCO", 0, "0x03: 0-15, 24, 30-33, 62-63; 0x07: 46, 54-58; 0x8B: 67; 0x10B: 59-60"},
    {"RUX 916 DVR", 0, "0x03: 0-15, 18-20, 34-35; 0x07: 45-61, 64-66"},
    {"8CH NETWORK DMR", 0, "0x03: 0-7, 18-20, 34-35; 0x07: 45-60, 64-66"},
    {"4CH NETWORK DMR", 0, "0x03: 0-3, 18, 34-35; 0x07: 45-58, 60, 64-66; 0x10B: 59"},
    {"RUX 914 DVR", 0, "0x03: 0-7, 18-20, 34-35; 0x07: 45-61, 64-66"},
    {"RUX 912 DVR", 0, "0x03: 0-3, 18, 34-35; 0x07: 45-58, 60-61, 64-66; 0x10B: 59"},
    {"16CH NETWORK DVR", 0, "0x03: 0-15, 18-21; 0x07: 42-44, 46-58; 0x10B: 59"},
    {"PTZ PELCO D", 0, "0x03: 0-15, 24, 30-33, 62-63; 0x07: 46, 54-58; 0x8B: 67; 0x10B: 59"},
};

// Applies "0x03: 0-3, 34-35; 0x07: 42" to a record's flags.
void ApplyPresentKeys(DeviceTypeRecord& r, std::string_view keyList)
{
    // Splits the list at ';' and skips any group without a ':'. The hex flags before the colon
    // (strtoul with base 16 accepts the 0x prefix) go to every key the group names, either as
    // single numbers or as a-b ranges. Characters that start no number, such as commas, are
    // stepped over one at a time. A key named in two groups keeps the later group's flags, and
    // keys never named keep the flags they had. For example, "0x10B: 59-60" gives keys 59 and 60
    // the flags 0x10B.
    while (!keyList.empty()) {
        size_t end = keyList.find(';');
        std::string_view group = keyList.substr(0, end);
        keyList = end == std::string_view::npos ? std::string_view{} : keyList.substr(end + 1);
        size_t colon = group.find(':');
        if (colon == std::string_view::npos) continue;
        WORD flags = WORD(std::strtoul(std::string(group.substr(0, colon)).c_str(), nullptr, 16));
        std::string list(group.substr(colon + 1));
        const char* p = list.c_str();
        while (*p) {
            char* q = nullptr;
            long a = std::strtol(p, &q, 10);
            if (q == p) {
                ++p;
                continue;
            }
            long b = a;
            p = q;
            if (*p == '-') {
                b = std::strtol(p + 1, &q, 10);
                p = q;
            }
            // Keys outside 0 to kKeyCount - 1 are ignored. A range whose end is missing or below
            // its start writes nothing.
            for (long k = a; k <= b && k < kKeyCount; ++k)
                if (k >= 0) r.keys[k].wFlags = flags;
        }
    }
}

std::array<DeviceTypeRecord, kDeviceTypeCount>& MutableTable()
{
    // The lambda runs once, on the first call, and C++ makes that static initialisation
    // thread-safe. Every record is therefore complete before any caller sees the table.
    static std::array<DeviceTypeRecord, kDeviceTypeCount> table = [] {
        std::array<DeviceTypeRecord, kDeviceTypeCount> t{};
        for (unsigned type = 0; type < kDeviceTypeCount; ++type) {
            DeviceTypeRecord& r = t[type];
            r.szName = kTypes[type].name;
            r.dwAttribute = kTypes[type].attribute;
            r.dwIndex = type;
            // The order of steps per key matters. The ids are set before FillKeyImages, so its
            // key-20 override survives. ApplyPresentKeys runs after all keys, so the flags always
            // come from the type's list.
            for (int k = 0; k < kKeyCount; ++k) {
                DeviceButtonEntry& e = r.keys[k];
                KeyPlace place = PlaceOf(k);
                e.rc[kVariantNtscVga] = place.vga;
                e.rc[kVariantNtscQvga] = place.qvga;
                // PAL places are the NTSC ones moved down 96 pixels in VGA and 48 in QVGA. Channel
                // key 0, for instance, moves its VGA top from 568 to 664.
                e.rc[kVariantPalVga] = {place.vga.left, place.vga.top + 96, place.vga.right, place.vga.bottom + 96};
                e.rc[kVariantPalQvga] = {place.qvga.left, place.qvga.top + 48, place.qvga.right,
                                         place.qvga.bottom + 48};
                e.wControlId = e.wTooltipId = kKeyControl[k];
                e.dwKeyIndex = DWORD(k);
                FillKeyImages(e, k, type);
            }
            ApplyPresentKeys(r, kTypes[type].keys);
        }
        return t;
    }();
    return table;
}
// Serialises the writes of pCtrlDevice made in BindDeviceTypeCtrl.
std::mutex g_bindLock;

}  // namespace

// A read-only view of the same table; the first call of either accessor builds it.
const std::array<DeviceTypeRecord, kDeviceTypeCount>& DeviceTypeTable() { return MutableTable(); }

// Returns null for a type number at or past kDeviceTypeCount.
const DeviceTypeRecord* FindDeviceType(unsigned type)
{
    if (type >= kDeviceTypeCount) return nullptr;
    return &MutableTable()[type];
}

// Sets the macro entry of every record whose name equals name exactly, case included. The kTypes
// names are all different, so at most one record changes. Returns false when no type has that
// name; a null device leaves the matching record without an entry.
bool BindDeviceTypeCtrl(const std::string& name, const CtrlDevice* device)
{
    std::lock_guard<std::mutex> g(g_bindLock);
    bool bound = false;
    for (auto& r : MutableTable())
        if (name == r.szName) {
            r.pCtrlDevice = device;
            bound = true;
        }
    return bound;
}
