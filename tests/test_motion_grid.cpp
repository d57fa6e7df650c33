// The motion-area grid without widgets: cell bits in the abMotionArea layout,
// clicks and drag rectangles, the picture halving and the overlay colours.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "config/core/motion_grid.h"

namespace {

using Mask = std::array<BYTE, 24>;

TEST(MotionGrid, CellBitsFollowTheDeviceLayout)
{
    struct Case {
        int cell;
        int byte;
        BYTE bit;
    };
    // Row r in bytes 2r (cells 8..15) and 2r+1 (cells 0..7).
    const Case cases[] = {{0, 1, 0x01}, {7, 1, 0x80}, {8, 0, 0x01}, {15, 0, 0x80}, {16, 3, 0x01}, {191, 22, 0x80}};
    for (const Case& c : cases) {
        Mask m{};
        motion::SetCellBit(m.data(), c.cell, true);
        Mask want{};
        want[size_t(c.byte)] = c.bit;
        EXPECT_EQ(m, want) << c.cell;
        EXPECT_TRUE(motion::CellBit(m.data(), c.cell));
    }
    Mask m{};
    motion::SetCellBit(m.data(), 192, true);  // outside: nothing
    motion::SetCellBit(m.data(), -1, true);
    EXPECT_EQ(m, Mask{});
}

TEST(MotionGrid, CellUnderAPoint)
{
    struct Case {
        int x, y, cellHeight, cell;
    };
    const Case cases[] = {{0, 0, 19, 0},     {19, 18, 19, 0},   {20, 19, 19, 17},  {319, 227, 19, 191},
                          {320, 0, 19, -1},  {0, 228, 19, -1},  {-1, 5, 19, -1},   {0, 23, 23, 16},
                          {319, 275, 23, 191}, {0, 276, 23, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(motion::CellAt(c.x, c.y, 20, c.cellHeight), c.cell) << c.x << "," << c.y;
}

TEST(MotionGrid, DragAcrossThreeCellsTogglesThoseThreeWhateverTheirState)
{
    Mask area{};
    motion::SetCellBit(area.data(), 33, true);  // one of the three already outside the area
    Mask marked{};
    motion::MarkRect(marked.data(), 25, 40, 75, 45, 20, 19);  // row 2, columns 1..3
    for (int c = 0; c < motion::kCells; ++c)
        EXPECT_EQ(motion::CellBit(marked.data(), c), c >= 33 && c <= 35) << c;
    motion::ToggleMarked(area.data(), marked.data());
    EXPECT_FALSE(motion::CellBit(area.data(), 33));
    EXPECT_TRUE(motion::CellBit(area.data(), 34));
    EXPECT_TRUE(motion::CellBit(area.data(), 35));
    // Backwards and beyond the grid: clamped into it.
    motion::MarkRect(marked.data(), 400, 300, 300, 220, 20, 19);
    for (int c = 0; c < motion::kCells; ++c) EXPECT_EQ(motion::CellBit(marked.data(), c), c == 191) << c;
}

TEST(MotionGrid, WidePictureIsHalvedInPlace)
{
    int w = 640, h = 480;
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(size_t(y) * size_t(w) + size_t(x)) * 3];
            px[0] = uint8_t(x);
            px[1] = uint8_t(x >> 8);
            px[2] = uint8_t(y);
        }
    motion::HalvePicture(p.data(), w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    for (int y : {0, 1, 120, 239})
        for (int x : {0, 1, 160, 319}) {
            const uint8_t* px = &p[(size_t(y) * 320 + size_t(x)) * 3];
            EXPECT_EQ(px[0], uint8_t(2 * x));
            EXPECT_EQ(px[1], uint8_t((2 * x) >> 8));
            EXPECT_EQ(px[2], uint8_t(2 * y));
        }
}

TEST(MotionGrid, OverlayDarkensCellsOutsideTheAreaAndOutlinesThem)
{
    const int w = 320, h = 228;  // cells 20 x 19
    std::vector<uint8_t> in(size_t(w) * h * 3, 200), out(in.size());
    Mask area{}, marked{};
    motion::SetCellBit(area.data(), 0, true);     // top-left outside the area
    motion::SetCellBit(marked.data(), 17, true);  // marked under the mouse
    motion::RenderGrid(in.data(), w, h, area.data(), marked.data(), out.data());
    // Top-down (x, y) in a bottom-up picture.
    auto at = [&](int x, int y) { return &out[(size_t(h - 1 - y) * w + size_t(x)) * 3]; };
    const uint8_t* inner = at(10, 10);  // cell 0 inside
    EXPECT_EQ(inner[0], 200 * 155 / 255);
    EXPECT_EQ(inner[1], 200 * 155 / 255);
    EXPECT_EQ(inner[2], 200 * 155 / 255 + 100);
    const uint8_t* edge = at(0, 0);  // yellow outline
    EXPECT_EQ(edge[0], 0);
    EXPECT_EQ(edge[1], 255);
    EXPECT_EQ(edge[2], 255);
    const uint8_t* blue = at(20, 19);  // cell 17's corner
    EXPECT_EQ(blue[0], 255);
    EXPECT_EQ(blue[1], 0);
    EXPECT_EQ(blue[2], 0);
    const uint8_t* plain = at(100, 100);  // inside the area: as it was
    EXPECT_EQ(plain[0], 200);
    EXPECT_EQ(plain[2], 200);
}

}  // namespace
