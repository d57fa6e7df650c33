#pragma once
// The decoded picture as the window shows it. The decoder writes each picture
// straight in the window system's own pixel format (QImage::Format_RGB32: one
// word 0xFFRRGGBB a pixel, top row first, rows of w x 4 bytes), so that
// showing it is a single copy into the window.
//
// A wide half-height picture is shown line-doubled with the interpolation the
// window always had: w x h becomes w x 2h, shown row 2k + 1 is picture row k,
// shown row 2k the rounded mean of picture rows k - 1 and k (row 0 is picture
// row 0). The doubled rows are made where they are needed (in the copy to the
// window, the full-screen scaling, the snapshot); the decoder writes the
// picture once.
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

// Shown row `row` (0 .. 2h - 1) of the doubled w x h picture (rows of
// `stride` bytes), pixels [first, first + count), into `out`.
void DoubledRow(const uint8_t* picture, int height, size_t stride, int row, int first, int count, uint8_t* out);

// Shown rows [0, rows) (rows <= 2h) of the doubled w x h picture, whole, into
// `out` (rows of `outStride` bytes): the same pixels as DoubledRow row by
// row, each picture row read once for the two shown rows it is part of.
// Into rows on 32-byte boundaries (a buffer another process reads) they are
// written past the caches where the machine can, and visible when it returns.
void DoubledRows(const uint8_t* picture, int width, int height, size_t stride, int rows, uint8_t* out,
                 size_t outStride);

// As DoubledRow, with the same pixels, for a destination that is read by
// another process or device later (a window's backing store): written past
// the caches where the machine can, so the write does not first read the
// destination in. StreamFence() after the last row makes the writes visible.
void DoubledRowStreamed(const uint8_t* picture, int height, size_t stride, int row, int first, int count,
                        uint8_t* out);
void StreamFence();

// Shown row `row` of a picture (doubled or not): a pointer into the picture
// itself where the row is one of its rows, else the row made in `scratch`
// (RowBytes(width) bytes).
const uint8_t* ShownRow(const uint8_t* picture, int width, int height, size_t stride, bool doubled, int row,
                        uint8_t* scratch);

// One row of `width` shown pixels as 3-byte blue-green-red pixels (the
// snapshot's and the motion-area editor's form).
void RowToBgr(const uint8_t* row, int width, uint8_t* out);

// `rows` rows of opaque black.
void FillBlack(uint8_t* image, int width, int rows, size_t stride);

}  // namespace shown
