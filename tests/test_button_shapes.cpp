// Outline shapes of skinned buttons and the edge-shading colour.
#include <gtest/gtest.h>

#include "controls/core/button_shapes.h"

using ctl::ButtonShape;
using ctl::ShapePoint;

namespace {

TEST(ButtonShapes, RectangleOutlinesAreInset)
{
    ButtonShape s;
    s.Build({0, 0, 10, 8}, ctl::SHAPE_RECTANGLE);
    // Outline 0 runs along the last pixels inside the box, so a 10 by 8 box ends at 9 and 7;
    // outline 1 is inset by one more pixel on each side.
    EXPECT_EQ(s.Outline(0), (std::vector<ShapePoint>{{0, 0}, {9, 0}, {9, 7}, {0, 7}}));
    EXPECT_EQ(s.Outline(1), (std::vector<ShapePoint>{{1, 1}, {8, 1}, {8, 6}, {1, 6}}));
    EXPECT_EQ(s.Outline(3), (std::vector<ShapePoint>{{4, 4}, {5, 4}, {5, 3}, {4, 3}}));
    EXPECT_TRUE(s.IsConsistent());
}

TEST(ButtonShapes, DiamondIsSquaredOnTheLongerSide)
{
    ButtonShape s;
    s.Build({0, 0, 40, 30}, ctl::SHAPE_DIAMOND);
    // Outline 0 spans x 5 to 34 and y 0 to 29, a 30 by 30 diamond centred in the 40-wide box;
    // outline 2 is inset by 2 at each corner.
    EXPECT_EQ(s.Outline(0), (std::vector<ShapePoint>{{5, 14}, {19, 0}, {34, 14}, {19, 29}}));
    EXPECT_EQ(s.Outline(2), (std::vector<ShapePoint>{{7, 14}, {19, 2}, {32, 14}, {19, 27}}));
}

TEST(ButtonShapes, CircleOnA40By30Button)
{
    ButtonShape s;
    s.Build({0, 0, 40, 30}, ctl::SHAPE_CIRCLE);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.PointCount(k), 14) << k;
    ShapePoint p;
    ASSERT_TRUE(s.PointAt(0, 0, p));
    // Point 0 lies on the horizontal through the centre, at centre x plus radius: 19 + 14 = 33.
    EXPECT_EQ(p, (ShapePoint{33, 14}));  // centre (19,14), radius 14
    ASSERT_TRUE(s.PointAt(3, 0, p));
    EXPECT_EQ(p, (ShapePoint{29, 14}));  // radius 14 - 4
    // Close appends each outline's first point at its end, so 14 points become 15.
    s.Close();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.PointCount(k), 15) << k;
        EXPECT_EQ(s.Outline(k).back(), s.Outline(k).front());
    }
    s.Close();  // closing twice adds nothing
    EXPECT_EQ(s.PointCount(0), 15);
}

TEST(ButtonShapes, CapsuleRunsRoundBothEnds)
{
    ButtonShape s;
    s.Build({0, 0, 40, 20}, ctl::SHAPE_CAPSULE);
    // R = 9, n = 9: j = 0..4 on the right cap, j = 4..9 on the left cap.
    ASSERT_EQ(s.PointCount(0), 11);
    EXPECT_EQ(s.Outline(0).front(), (ShapePoint{30, 0}));
    EXPECT_EQ(s.Outline(0).back(), (ShapePoint{9, 0}));
    EXPECT_TRUE(s.IsConsistent());
}

TEST(ButtonShapes, UnknownShapeLeavesOutlines)
{
    ButtonShape s;
    s.Build({0, 0, 10, 8}, ctl::SHAPE_RECTANGLE);
    // Shape code 7 matches no shape, so Build keeps the outlines from the previous call.
    s.Build({0, 0, 50, 50}, 7);
    EXPECT_EQ(s.Outline(0), (std::vector<ShapePoint>{{0, 0}, {9, 0}, {9, 7}, {0, 7}}));
}

TEST(ButtonShapes, RegionIsClosedAndLimited)
{
    ButtonShape s;
    s.Build({0, 0, 40, 30}, ctl::SHAPE_CIRCLE, 3000);
    EXPECT_EQ(s.PointCount(0), 3000);
    // 3000 outline points are more than a region accepts, so MakeRegion cuts the result to
    // kMaxRegionPoints.
    EXPECT_EQ(s.MakeRegion(0).size(), ButtonShape::kMaxRegionPoints);
    s.Build({0, 0, 10, 8}, ctl::SHAPE_RECTANGLE);
    auto r = s.MakeRegion(0);
    // The four rectangle corners plus a repeated first point make the 5 region points.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r.front(), r.back());
    // Outline indexes run 0 to 3; 4 and -1 both give an empty region.
    EXPECT_TRUE(s.MakeRegion(4).empty());
    EXPECT_TRUE(s.MakeRegion(-1).empty());
}

TEST(ButtonShapes, PointOperationsCheckTheirIndexes)
{
    ButtonShape s;
    EXPECT_FALSE(s.IsConsistent());
    struct Op { const char* what; bool ok; };
    // Array initialisers run in order, so the calls build on each other: [(1,1)], then
    // [(1,1),(2,2)], then (0,0) in front, SetPoint(2) makes (7,7), RemovePoint(1) drops (1,1),
    // leaving [(0,0),(7,7)].
    const Op ops[] = {
        {"append k0", s.AppendPoint(0, {1, 1})},
        {"append k4", !s.AppendPoint(4, {1, 1})},
        {"insert at end", s.InsertPoint(0, 1, {2, 2})},
        {"insert past end", !s.InsertPoint(0, 5, {3, 3})},
        {"insert front", s.InsertPoint(0, 0, {0, 0})},
        {"set bad", !s.SetPoint(0, 3, {9, 9})},
        {"set", s.SetPoint(0, 2, {7, 7})},
        {"remove bad", !s.RemovePoint(0, -1)},
        {"remove", s.RemovePoint(0, 1)},
        {"remove bad outline", !s.RemovePoint(-1, 0)},
    };
    for (const auto& op : ops) EXPECT_TRUE(op.ok) << op.what;
    EXPECT_EQ(s.Outline(0), (std::vector<ShapePoint>{{0, 0}, {7, 7}}));
    ShapePoint p{5, 5};
    // A failed PointAt leaves the output point untouched.
    EXPECT_FALSE(s.PointAt(0, 2, p));
    EXPECT_EQ(p, (ShapePoint{5, 5}));
    EXPECT_FALSE(s.IsConsistent());
    ButtonShape t;
    t.CopyFrom(s);
    EXPECT_EQ(t.Outline(0), s.Outline(0));
}

TEST(ButtonShapes, EdgeShading)
{
    const ctl::ShadeRgb dark{10, 20, 30}, light{250, 240, 230};
    // The edge facing the light at 3 pi / 4 gets the light colour, the opposite one the dark.
    EXPECT_EQ(ctl::EdgeShadeColour({0, 1}, {1, 0}, dark, light), light);
    EXPECT_EQ(ctl::EdgeShadeColour({1, 0}, {0, 1}, dark, light), dark);
    // A quarter turn away gets the mean.
    const auto mid = ctl::EdgeShadeColour({0, 0}, {1, 1}, dark, light);
    // The mean of dark and light is 130 in each channel: (10+250)/2, (20+240)/2 and (30+230)/2.
    EXPECT_NEAR(mid.r, 130, 1);
    EXPECT_NEAR(mid.g, 130, 1);
    EXPECT_NEAR(mid.b, 130, 1);
}

}  // namespace
