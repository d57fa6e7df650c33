#pragma once
// The main window's three layout tables:
//
//   WindowLayoutTable  18 window layouts (row = w_LayoutMode = 6 x group + variant)
//   UserLevelTable      4 user-level rows (row = b_UserLevelIndex)
//   DeviceTypeTable    26 device types, each with its 68 key-button entries
//
// The key index 0-67 is the common language of the key panel, the serial-
// command macros and PTZ control. All coordinates are window client pixels.
#include <array>
#include <cstdint>
#include <string>

#include "kernel/types.h"

// ---------------------------------------------------------------- window layouts
constexpr int kLayoutRowWords = 79;
constexpr int kLayoutCount = 18;

// Layout variants (w_LayoutMode mod 6).
enum LayoutVariant : int {
    kVariantNtscVga = 0,
    kVariantNtscQvga = 1,
    kVariantPalVga = 2,
    kVariantPalQvga = 3,
    kVariantNtscSmall = 4,
    kVariantPalSmall = 5,
};

struct LayoutRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

// One row of 79 words; the accessors name the words that are read.
struct WindowLayoutRow {
    WORD w[kLayoutRowWords];

    LayoutRect CompactRect() const { return rect(0); }
    LayoutRect ExtendedRect() const { return rect(4); }
    LayoutRect BackgroundRect() const { return rect(8); }
    LayoutRect VideoRect() const { return rect(12); }
    LayoutRect StatusRect() const { return rect(16); }
    // Power button: (right edge - width, top) with its width and height.
    LayoutRect PowerRect() const { return {w[22] - w[20], w[23], w[22], w[23] + w[21]}; }
    LayoutRect PanelOpenRect() const { return {w[24], w[25], w[24] + w[26], w[25] + w[27]}; }
    LayoutRect PanelCloseRect() const { return {w[28], w[29], w[28] + w[30], w[29] + w[31]}; }
    // Title-bar button k (0-2).
    LayoutRect TitleButtonRect(int k) const
    {
        int x = w[32] + k * (w[34] + w[36]);
        return {x, w[33], x + w[34], w[33] + w[35]};
    }
    int InfoX() const { return w[69]; }
    int InfoY() const { return w[70]; }
    LayoutRect IndicatorRect() const { return rect(75); }

private:
    LayoutRect rect(int i) const { return {w[i], w[i + 1], w[i + 2], w[i + 3]}; }
};

extern const WindowLayoutRow WindowLayoutTable[kLayoutCount];
constexpr int kInfoAreaWidth = 120;
constexpr int kInfoAreaHeight = 14;

// The row for a layout mode; an out-of-range mode reads row 0.
const WindowLayoutRow& LayoutRow(unsigned mode);
// Variant of a mode with the small rows folded onto their QVGA rows (0-3).
int LayoutVariantOf(unsigned mode);

// ---------------------------------------------------------------- user levels
constexpr int kUserLevelControls = 9;
struct UserLevelRow {
    BYTE bIndex;
    BYTE bWeight;
    WORD wLevelCode;
    WORD wNameStringId;
    WORD wReserved;
    DWORD dwEntryCount;  // entries the set-up walks (8)
    DWORD dwControlIds[kUserLevelControls];
    DWORD dwEnable[kUserLevelControls];

    // The enable flag of a control id; 0 for an id not in the row.
    DWORD EnableOf(DWORD controlId) const;
};
extern const UserLevelRow UserLevelTable[4];
// "USERLEVEL" value -> row (30 -> 0, 20 -> 1, 0 -> 2, other -> 3).
BYTE UserLevelIndexOf(WORD userLevel);
// The row for an index; an out-of-range index reads the most restricted row (GUEST).
const UserLevelRow& UserLevelRowAt(unsigned index);

// ---------------------------------------------------------------- device types
constexpr int kDeviceTypeCount = 26;
constexpr int kKeyCount = 68;

// DeviceButtonFlags
constexpr WORD KEY_ENABLED = 0x01;
constexpr WORD KEY_PRESENT = 0x02;
constexpr WORD KEY_RELOAD_BY_LAYOUT = 0x04;
constexpr WORD KEY_CARRIED = 0x08;
constexpr WORD KEY_THIRD_IMAGE_ONLY = 0x10;
constexpr WORD KEY_SUPERVISOR_CODE = 0x20;   // shown only when w_UserLevel is 30
constexpr WORD KEY_WEIGHT_30 = 0x40;         // shown only when the level weight is at least 30
constexpr WORD KEY_TIP_FIRST_HALF = 0x80;
constexpr WORD KEY_TIP_SECOND_HALF = 0x100;

// Image styles of an entry.
constexpr WORD KEY_STYLE_BUTTON = 0x02;
constexpr WORD KEY_STYLE_CYCLE = 0x10;
constexpr WORD KEY_STYLE_TOGGLE = 0x40;

// Device type attribute bits.
constexpr DWORD TYPE_ATTR_CARRIED = 0x01;
constexpr DWORD TYPE_ATTR_NO_PANEL = 0x02;

struct DeviceButtonEntry {
    LayoutRect rc[4];  // NTSC VGA, NTSC QVGA, PAL VGA, PAL QVGA
    WORD wFlags = 0;
    WORD wTooltipId = 0;
    // Three files per variant (normal, hover, third), variants as rc[].
    std::array<std::string, 12> images;
    WORD wImageStyle = KEY_STYLE_BUTTON;
    WORD wControlId = 0;
    DWORD dwKeyIndex = 0;
    DWORD dwReserved = 0;

    const std::string& Image(int variant, int which) const { return images[size_t(variant * 3 + which)]; }
};

struct CtrlDevice;  // a "CtrlFile.ini" device entry

struct DeviceTypeRecord {
    DeviceButtonEntry keys[kKeyCount];
    const char* szName = "";
    DWORD dwAttribute = 0;
    DWORD dwIndex = 0;
    const CtrlDevice* pCtrlDevice = nullptr;
};

// The 26 records, indexed by device type code.
const std::array<DeviceTypeRecord, kDeviceTypeCount>& DeviceTypeTable();
// The record of a type code; nullptr for a code outside the table (a device
// reporting an unknown type gets no key panel rather than a stray row).
const DeviceTypeRecord* FindDeviceType(unsigned type);
// Binds a "CtrlFile.ini" device to the type of that name; false when no type has it.
bool BindDeviceTypeCtrl(const std::string& name, const CtrlDevice* device);

// Caption and tooltip texts of the main window's controls (key captions,
// channel bar, title bar, user levels); "" for an unknown id.
const char* ControlText(int id);
// "BMP\<base>.bmp"
std::string SkinFile(const std::string& base);
