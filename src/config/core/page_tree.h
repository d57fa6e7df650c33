#pragma once
// What the tree property sheet decides without widgets: the page-tree tables
// per model family, path splitting of tree names, the header text and the
// placement of the sheet beside the main window.
#include <string>
#include <string_view>
#include <utility>

// One row of a page-tree table: a page's caption (the tree item's name), the
// name of its parent row (null at the root) and the text shown in the frame's
// caption band instead of the name (null: the name itself).
struct PageTreeEntry {
    const char* name;
    const char* parent;
    const char* caption;
};
inline constexpr int kPageTreeRows = 17;

// The table for a model: ZK40, ZK10/ZK20/ZK30, the ZK60 family, ZK50 (tested
// in this order); null with *count 0 for any other model.
const PageTreeEntry* PageTreeTableFor(std::string_view productId, int* count);
// The first row whose name equals `caption` exactly; -1 when none.
int FindPageTreeRow(const PageTreeEntry* table, int count, std::string_view caption);

// Splits `path` at the first "::" that is not escaped (preceded by an odd
// number of backslashes). In the head "\::" becomes "::" and "\\" becomes
// "\"; the rest follows the separator. Without a separator: {path, ""}.
std::pair<std::string, std::string> TakePathHead(std::string_view path);

// Text of the header band under the tree ("" for no text). A device of the
// 16/8/4-channel family that is not multi-channel shows "DVR" (no channel count).
const char* SheetHeaderText(std::string_view productId, bool multiChannel = true);

// A screen rectangle.
struct SheetRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};
struct SheetPlacement {
    bool moveMain = false;   // the main window moves to mainLeft/mainTop
    int mainLeft = 0, mainTop = 0;
    int sheetLeft = 0, sheetTop = 0;
};
// Where the sheet (and perhaps the main window) go. `sheet` is the sheet's
// rectangle already grown by the tree width and the bottom band, `main` the
// main window's rectangle, `work` the main window's desktop work area.
// A main window that moves never has its bottom below the work area's bottom
// (one taller than the work area: its bottom there); the sheet beside it has
// its top aligned with it, moved into the work area where it would leave it.
SheetPlacement PlaceSheetBesideMain(const SheetRect& sheet, const SheetRect& main, const SheetRect& work);
