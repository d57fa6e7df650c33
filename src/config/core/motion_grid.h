#pragma once
// The motion-area grid: 16 x 12 cells over a camera picture, the cells kept
// in a 24-byte mask of the abMotionArea layout (a set bit = the cell is NOT
// part of the detection area). Widget-free: picture reduction, cell marking
// by a mouse rectangle and the overlay drawing.
#include <cstddef>
#include <cstdint>

#include "kernel/types.h"

namespace motion {

constexpr int kColumns = 16;
constexpr int kRows = 12;
constexpr int kCells = kColumns * kRows;
constexpr int kMaskBytes = 24;
constexpr int kGridWidth = 320;
constexpr int kCellWidth = 20;

// Height of the grid picture: 228 (NTSC) or 276 (PAL).
int GridHeight(bool pal);
// Height of a cell for the mouse: 19 (NTSC) or 23 (PAL).
int CellHeight(bool pal);

// Cell c (row c / 16 from the top, column c % 16 from the left).
bool CellBit(const BYTE* mask, int cell);
void SetCellBit(BYTE* mask, int cell, bool set);
void ToggleCell(BYTE* mask, int cell);
// Toggles every cell set in `marked`.
void ToggleMarked(BYTE* mask, const BYTE* marked);

// The cell under a point of the grid (grid-local pixels); -1 outside.
int CellAt(int x, int y, int cellWidth, int cellHeight);
// Marks exactly the cells the rectangle between two grid points touches
// (clears `marked` first). Points are clamped into the grid.
void MarkRect(BYTE* marked, int x0, int y0, int x1, int y1, int cellWidth, int cellHeight);

// Halves a packed 24-bit picture in place: every second pixel of every second
// line; width and height become half (rounded down).
void HalvePicture(uint8_t* picture, int& width, int& height);

// Draws the grid over a packed, bottom-up 24-bit BGR picture (w x h) into
// `out` (same size): cells outside the area darkened (each value x 155 / 255,
// red + 100) with a yellow outline, marked cells with a blue outline, cells of
// the area as they are.
void RenderGrid(const uint8_t* in, int width, int height, const BYTE* area, const BYTE* marked, uint8_t* out);

}  // namespace motion
