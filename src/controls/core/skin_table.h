#pragma once
// The skin bitmaps the client loads, set by set: the path each window names
// (with "\" separators, relative to the program folder), the size the bitmap is
// drawn at and what it shows. The build's skin generator draws every entry and
// the tests check that each file is there with its size.
//
// A new set is a table of entries in a file of its own (skin_<set>.cpp) plus
// one line in SkinSets().
#include <cstddef>
#include <string>
#include <vector>

namespace skin {

// Which painter of the generator draws an entry.
enum class Painter {
    FrameSlice,  // a piece of a window frame: `glyph` names the frame, (x, y) the piece's origin in it
    Button,      // a push-button face: `glyph` names the icon, `state` the face
    Label,       // an icon tile shown beside a field: `glyph` names the icon
    Digit,       // one character of the version text on the title band: `glyph` is the character
    Progress,    // the moving block of a progress bar
    Radio,       // a radio mark: `state` Normal (off) or Checked (on)
    Backdrop,    // a main-window surface: `glyph` "window" (y = top of the key panel), "status",
                 // "user" or "alarm"
};

// Off / OffHover / On / OnHover: the two faces of a two-state control (a
// toggle key, the channel on screen, RECORD while recording); the "on" faces
// are lit, the "off" faces carry an unlit indicator.
enum class FaceState { Normal, Hover, Pressed, Disabled, Checked, Off, OffHover, On, OnHover };

struct SkinEntry {
    const char* path;   // e.g. "BMP\\LOGIN\\enter.bmp" (exact case)
    int width;
    int height;
    Painter painter;
    const char* glyph;  // icon name, frame name or text; "" when not used
    FaceState state = FaceState::Normal;
    int x = 0;          // FrameSlice: origin of the slice within its frame
    int y = 0;
};

struct SkinSet {
    const char* name;   // e.g. "LOGIN"
    const SkinEntry* entries;
    size_t count;
};

// Every set, in a fixed order.
const std::vector<SkinSet>& SkinSets();
// Every entry of every set.
std::vector<SkinEntry> AllSkinEntries();
// The entry with exactly this client path, or nullptr.
const SkinEntry* FindSkinEntry(const std::string& clientPath);
// The path below the "BMP" folder with "/" separators ("LOGIN/enter.bmp"),
// or "" when the client path does not start with "BMP\".
std::string PathBelowSkinFolder(const std::string& clientPath);

// The main window's set (backgrounds, keys, channel bar, function panel).
const SkinSet& MainWindowSkinSet();

// The login window's set ("BMP\LOGIN").
extern const SkinSet kLoginSkinSet;

// The login window frame the FrameSlice entries of "login" are cut from.
constexpr int kLoginFrameWidth = 304;
constexpr int kLoginFrameHeight = 341;
constexpr int kLoginTitleHeight = 34;
constexpr int kLoginFooterTop = 319;

// The camera-sensor toolbar's set ("BMP\CMOS") and the colour dialog's set.
extern const SkinSet kCmosSkinSet;
extern const SkinSet kColourSkinSet;

// The frames the FrameSlice entries "cmosbar" and "colour" are cut from.
constexpr int kCmosBarWidth = 45;
constexpr int kCmosBarHeight = 300;
constexpr int kColourFrameWidth = 304;
constexpr int kColourFrameHeight = 196;

}  // namespace skin
