#pragma once
// Outline shapes for skinned buttons (rectangle, diamond, circle, capsule) and
// the edge-shading colour function. Pure geometry: no widgets involved, the
// button turns an outline into a window mask itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ctl {

struct ShapePoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const ShapePoint&, const ShapePoint&) = default;
};

// A rectangle in the Windows manner: right and bottom are exclusive.
struct ShapeRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

enum ShapeKind : int { SHAPE_RECTANGLE = 0, SHAPE_DIAMOND = 1, SHAPE_CIRCLE = 2, SHAPE_CAPSULE = 3 };

// Four outlines: the outer one first, then the outlines inset by 1, 2 and 4
// pixels. A region is always made from the outer outline.
class ButtonShape {
public:
    static constexpr int kOutlines = 4;
    static constexpr size_t kMaxRegionPoints = 1024;

    // Builds the outlines of `shape` inside `rect`. `count` is the point count
    // of the round shapes (circle: used when >= 2, capsule: when >= 1; else the
    // radius rounded). An unknown shape number leaves the outlines unchanged.
    void Build(const ShapeRect& rect, int shape, int count = 0);
    // Appends the first point to every outline whose last point differs from it.
    void Close();
    // The closed outline `k`, at most kMaxRegionPoints points (empty for a bad k).
    std::vector<ShapePoint> MakeRegion(int k = 0);
    void CopyFrom(const ButtonShape& other);
    void Clear();

    int PointCount(int k) const;
    // False (and `out` untouched) for a bad outline or index.
    bool PointAt(int k, int i, ShapePoint& out) const;
    bool SetPoint(int k, int i, const ShapePoint& p);
    bool InsertPoint(int k, int i, const ShapePoint& p);  // before index i; i == count appends
    bool RemovePoint(int k, int i);
    bool AppendPoint(int k, const ShapePoint& p);
    // True when all four outlines hold the same non-zero number of points.
    bool IsConsistent() const;

    const std::vector<ShapePoint>& Outline(int k) const { return m_outlines.at(size_t(k)); }

private:
    static bool validOutline(int k) { return k >= 0 && k < kOutlines; }
    std::array<std::vector<ShapePoint>, kOutlines> m_outlines;
};

struct ShadeRgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const ShadeRgb&, const ShadeRgb&) = default;
};

// Colour of the edge from `a` to `b` lit from the upper left (3 pi / 4):
// a mix of `light` and `dark` by how much the edge faces the light.
ShadeRgb EdgeShadeColour(const ShapePoint& a, const ShapePoint& b, ShadeRgb dark, ShadeRgb light);

}  // namespace ctl
