/*
 * Edits and draws the motion grid: a cell is numbered row * kColumns + column, and its bit in a
 * mask is read and written through MotionCellExcluded and SetMotionCellExcluded. Mouse positions
 * become cells through CellAt. A dragged rectangle is first marked in a separate mask by MarkRect,
 * and ToggleMarked then flips those cells in the real mask. HalvePicture shrinks a 24-bit picture
 * in place. RenderGrid draws a copy of it with tinted and outlined cells.
 */
#include "config/core/motion_grid.h"

#include <algorithm>
#include <cstring>

#include "config/core/syscfg_records.h"

namespace motion {

// Each height is twelve cell heights: 276 = 12 × 23 and 228 = 12 × 19.
int GridHeight(bool pal) { return pal ? 276 : 228; }
int CellHeight(bool pal) { return pal ? 23 : 19; }

// Cells outside 0..kCells-1 read as clear, so callers may pass the -1 of CellAt.
bool CellBit(const BYTE* mask, int cell)
{
    if (cell < 0 || cell >= kCells) return false;
    return MotionCellExcluded(mask, cell / kColumns, cell % kColumns);
}

void SetCellBit(BYTE* mask, int cell, bool set)
{
    if (cell < 0 || cell >= kCells) return;
    SetMotionCellExcluded(mask, cell / kColumns, cell % kColumns, set);
}

void ToggleCell(BYTE* mask, int cell) { SetCellBit(mask, cell, !CellBit(mask, cell)); }

// Only marked cells flip and the rest keep their bit, so applying the same marks twice restores
// the mask.
void ToggleMarked(BYTE* mask, const BYTE* marked)
{
    for (int c = 0; c < kCells; ++c)
        if (CellBit(marked, c)) ToggleCell(mask, c);
}

// For example, cellWidth 20 and cellHeight 19 map (45, 40) to column 2, row 2, giving cell 2 *
// kColumns + 2. Negative points, points past the grid and non-positive cell sizes give -1.
int CellAt(int x, int y, int cellWidth, int cellHeight)
{
    if (cellWidth <= 0 || cellHeight <= 0 || x < 0 || y < 0) return -1;
    const int column = x / cellWidth, row = y / cellHeight;
    if (column >= kColumns || row >= kRows) return -1;
    return row * kColumns + column;
}

// The corners may come in any order. Clamping to the grid lets a drag past an edge still mark the
// edge cells: x from -10 to 50 with cellWidth 20 marks columns 0 to 2.
void MarkRect(BYTE* marked, int x0, int y0, int x1, int y1, int cellWidth, int cellHeight)
{
    std::memset(marked, 0, kMaskBytes);
    if (cellWidth <= 0 || cellHeight <= 0) return;
    const int maxX = kColumns * cellWidth - 1, maxY = kRows * cellHeight - 1;
    auto clampX = [&](int v) { return std::clamp(v, 0, maxX); };
    auto clampY = [&](int v) { return std::clamp(v, 0, maxY); };
    const int c0 = clampX(std::min(x0, x1)) / cellWidth, c1 = clampX(std::max(x0, x1)) / cellWidth;
    const int r0 = clampY(std::min(y0, y1)) / cellHeight, r1 = clampY(std::max(y0, y1)) / cellHeight;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) SetCellBit(marked, r * kColumns + c, true);
}

// Keeps every second pixel of every second row, and an odd size drops its last one: 705 x 241
// becomes 352 x 120.
void HalvePicture(uint8_t* picture, int& width, int& height)
{
    const int w = width / 2, h = height / 2;
    const size_t inStride = size_t(width) * 3, outStride = size_t(w) * 3;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = picture + size_t(2 * y) * inStride;
        uint8_t* dst = picture + size_t(y) * outStride;
        // dst never runs ahead of src: row y starts at or before row 2y.
        for (int x = 0; x < w; ++x) std::memmove(dst + size_t(x) * 3, src + size_t(2 * x) * 3, 3);
    }
    width = w;
    height = h;
}

// Cell sizes come from integer division, so the pixels left over at the right and the far edge get
// no tint or outline.
void RenderGrid(const uint8_t* in, int width, int height, const BYTE* area, const BYTE* marked, uint8_t* out)
{
    if (width <= 0 || height <= 0) return;
    const size_t stride = size_t(width) * 3;
    std::memcpy(out, in, stride * size_t(height));
    const int cw = width / kColumns, ch = height / kRows;
    if (cw <= 0 || ch <= 0) return;
    // (x, top-down y) -> pixel of the bottom-up picture.
    auto pixel = [&](int x, int y) { return out + size_t(height - 1 - y) * stride + size_t(x) * 3; };
    for (int cell = 0; cell < kCells; ++cell) {
        const int left = (cell % kColumns) * cw, top = (cell / kColumns) * ch;
        const bool outside = CellBit(area, cell);
        const bool mark = CellBit(marked, cell);
        if (outside) {
            for (int y = top; y < top + ch; ++y)
                for (int x = left; x < left + cw; ++x) {
                    uint8_t* p = pixel(x, y);
                    // Outside cells are dimmed to 155/255, and the third byte also gets 100 added,
                    // capped at 255: 200 becomes 121 in the first two bytes and 221 in the third.
                    p[0] = uint8_t(p[0] * 155 / 255);
                    p[1] = uint8_t(p[1] * 155 / 255);
                    p[2] = uint8_t(std::min(255, p[2] * 155 / 255 + 100));
                }
        }
        if (!mark && !outside) continue;
        // A marked cell's outline takes the marked colour even when the cell is outside. Cells
        // that are neither get no outline.
        const uint8_t b = mark ? 255 : 0, g = mark ? 0 : 255, r = mark ? 0 : 255;
        auto put = [&](int x, int y) {
            uint8_t* p = pixel(x, y);
            p[0] = b;
            p[1] = g;
            p[2] = r;
        };
        // The outline is one pixel wide on the cell's own edge rows and columns.
        for (int x = left; x < left + cw; ++x) {
            put(x, top);
            put(x, top + ch - 1);
        }
        for (int y = top; y < top + ch; ++y) {
            put(left, y);
            put(left + cw - 1, y);
        }
    }
}

}  // namespace motion
