#pragma once
// The decoded picture as the window shows it. The decoder writes each picture
// straight in the window system's own pixel format (QImage::Format_RGB32: one
// word 0xFFRRGGBB a pixel, top row first, rows of w x 4 bytes), already
// line-doubled where the window doubles it, so that showing it one to one is
// a single copy into the window.
//
// Line doubling keeps the interpolation the window always had: a w x h
// picture becomes w x 2h, row 2k + 1 is picture row k, row 2k the rounded
// mean of picture rows k - 1 and k (row 0 is picture row 0).
#include <cstddef>
#include <cstdint>

namespace shown {

// Row step of a shown picture of `width` pixels.
inline size_t RowBytes(int width) { return size_t(width) * 4; }

// True when a w x h picture is shown line-doubled: w >= 640 and not a ZK50 device.
bool NeedsLineDoubling(int width, int height, bool isZK50);

// The decoder's rule: doubled when NeedsLineDoubling says so and the doubled
// picture fits the picture buffers (w x 2h x 3 bytes within kPictureBufferBytes,
// the size the snapshot and motion-area copies are made in).
bool DoublesLines(int width, int height, bool isZK50);

// Completes a doubled picture whose odd rows (1, 3, ..., 2h - 1) hold the h
// picture rows: writes row 0 and every other even row. `image` holds 2h rows
// of `stride` bytes, at least RowBytes(width) of them used.
void FillDoubledRows(uint8_t* image, int width, int height, size_t stride);

// `rows` rows of opaque black.
void FillBlack(uint8_t* image, int width, int rows, size_t stride);

}  // namespace shown
