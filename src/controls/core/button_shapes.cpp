/*
 * Builds and edits parallel point outlines for a shaped button, where outline k traces the same
 * shape moved inward by kInset[k], so outline 0 is the outer edge. Build fills them from a
 * rectangle and a shape kind, and the point accessors edit one outline at a time. MakeRegion
 * closes every outline before handing one out as a point list. EdgeShadeColour picks a colour for
 * one edge from its direction, lightest for edges running right and up.
 */
#include "controls/core/button_shapes.h"

#include <cmath>
#include <numbers>

namespace ctl {

namespace {
constexpr int kInset[ButtonShape::kOutlines] = {0, 1, 2, 4};

// Rounds by adding 0.5 and truncating.
int32_t roundHalfUp(double v) { return static_cast<int32_t>(v + 0.5); }
}  // namespace

void ButtonShape::Clear()
{
    for (auto& o : m_outlines) o.clear();
}

void ButtonShape::Build(const ShapeRect& rect, int shape, int count)
{
    // An unknown shape returns before Clear, so the previous outlines are kept.
    if (shape < SHAPE_RECTANGLE || shape > SHAPE_CAPSULE) return;
    Clear();
    // Working rectangle: right and bottom made inclusive.
    int32_t left = rect.left, top = rect.top, right = rect.right - 1, bottom = rect.bottom - 1;
    const double twoPi = 2.0 * std::numbers::pi;

    switch (shape) {
    case SHAPE_RECTANGLE:
        for (int k = 0; k < kOutlines; ++k) {
            const int d = kInset[k];
            m_outlines[k] = {{left + d, top + d}, {right - d, top + d}, {right - d, bottom - d}, {left + d, bottom - d}};
        }
        break;
    case SHAPE_DIAMOND: {
        // The diamond is squared from right and bottom alone, which centres it when the rectangle
        // starts at 0,0. Example: rect 0,0,101,61 gives right 100 and bottom 60, so left becomes
        // 20 and right 80, a 60-pixel square.
        if (right > bottom) {
            left = (right - bottom) / 2;
            right = left + bottom;
        } else {
            top = (bottom - right) / 2;
            bottom = top + right;
        }
        const int32_t w = right - left, h = bottom - top;
        for (int k = 0; k < kOutlines; ++k) {
            const int d = kInset[k];
            m_outlines[k] = {{left + d, top + h / 2}, {left + w / 2, top + d}, {right - d, top + h / 2}, {left + w / 2, bottom - d}};
        }
        break;
    }
    case SHAPE_CIRCLE: {
        const int32_t w = right - left, h = bottom - top;
        const double cx = left + w / 2, cy = top + h / 2;
        // The radius is the centre coordinate on the shorter side. With rect 0,0,101,61, cx is 50,
        // cy is 30 and R is 30. With no count given, 30 points are placed, clockwise on screen
        // from the right-most point.
        const double R = (w > h) ? cy : cx;
        const int n = count >= 2 ? count : roundHalfUp(R);
        if (n <= 0) break;
        for (int k = 0; k < kOutlines; ++k) {
            const double r = R - kInset[k];
            auto& o = m_outlines[k];
            o.reserve(size_t(n) + 1);
            for (int j = 0; j < n; ++j) {
                const double a = j * twoPi / n;
                o.push_back({roundHalfUp(cx + r * std::cos(a)), roundHalfUp(cy + r * std::sin(a))});
            }
        }
        break;
    }
    case SHAPE_CAPSULE: {
        const int32_t w = right - left, h = bottom - top;
        double R, c1x, c1y, c2x, c2y, start;
        if (w > h) {
            R = top + h / 2;
            c1x = right - R; c1y = R; c2x = R; c2y = R;
            start = 3.0 * std::numbers::pi / 2.0;
        } else {
            R = left + w / 2;
            c1x = R; c1y = bottom - R; c2x = R; c2y = R;
            start = 0.0;
        }
        const int n = count >= 1 ? count : roundHalfUp(R);
        if (n <= 0) break;
        for (int k = 0; k < kOutlines; ++k) {
            const double r = R - kInset[k];
            auto& o = m_outlines[k];
            // Each outline goes half round c1 and then half round c2. The point at j = n / 2 is
            // taken once for each centre, so every outline has n + 2 points (n = 5 gives 3 + 4 =
            // 7). Wide shapes start at the top of the right cap; tall ones start at the right of
            // the bottom cap.
            for (int j = 0; j <= n / 2; ++j) {
                const double a = start + j * twoPi / n;
                o.push_back({roundHalfUp(c1x + r * std::cos(a)), roundHalfUp(c1y + r * std::sin(a))});
            }
            for (int j = n / 2; j <= n; ++j) {
                const double a = start + j * twoPi / n;
                o.push_back({roundHalfUp(c2x + r * std::cos(a)), roundHalfUp(c2y + r * std::sin(a))});
            }
        }
        break;
    }
    }
}

void ButtonShape::Close()
{
    for (auto& o : m_outlines)
        if (!o.empty() && !(o.back() == o.front())) o.push_back(o.front());
}

std::vector<ShapePoint> ButtonShape::MakeRegion(int k)
{
    if (!validOutline(k)) return {};
    Close();
    const auto& o = m_outlines[size_t(k)];
    // The result is cut to kMaxRegionPoints; the closing point is last, so it is the first point
    // cut.
    const size_t n = o.size() < kMaxRegionPoints ? o.size() : kMaxRegionPoints;
    return std::vector<ShapePoint>(o.begin(), o.begin() + std::ptrdiff_t(n));
}

void ButtonShape::CopyFrom(const ButtonShape& other)
{
    if (&other == this) return;
    m_outlines = other.m_outlines;
}

int ButtonShape::PointCount(int k) const
{
    return validOutline(k) ? int(m_outlines[size_t(k)].size()) : 0;
}

bool ButtonShape::PointAt(int k, int i, ShapePoint& out) const
{
    if (!validOutline(k) || i < 0 || i >= PointCount(k)) return false;
    out = m_outlines[size_t(k)][size_t(i)];
    return true;
}

bool ButtonShape::SetPoint(int k, int i, const ShapePoint& p)
{
    if (!validOutline(k) || i < 0 || i >= PointCount(k)) return false;
    m_outlines[size_t(k)][size_t(i)] = p;
    return true;
}

bool ButtonShape::InsertPoint(int k, int i, const ShapePoint& p)
{
    if (!validOutline(k) || i < 0 || i > PointCount(k)) return false;
    auto& o = m_outlines[size_t(k)];
    o.insert(o.begin() + i, p);
    return true;
}

bool ButtonShape::RemovePoint(int k, int i)
{
    if (!validOutline(k) || i < 0 || i >= PointCount(k)) return false;
    auto& o = m_outlines[size_t(k)];
    o.erase(o.begin() + i);
    return true;
}

bool ButtonShape::AppendPoint(int k, const ShapePoint& p)
{
    if (!validOutline(k)) return false;
    m_outlines[size_t(k)].push_back(p);
    return true;
}

bool ButtonShape::IsConsistent() const
{
    // True only when every outline has the same non-empty size, as Build leaves them for any valid
    // shape with a positive point count.
    const size_t n = m_outlines[0].size();
    if (n == 0) return false;
    for (const auto& o : m_outlines)
        if (o.size() != n) return false;
    return true;
}

ShadeRgb EdgeShadeColour(const ShapePoint& a, const ShapePoint& b, ShadeRgb dark, ShadeRgb light)
{
    const double pi = std::numbers::pi;
    // atan2 of the x-drop over the y-rise gives the edge direction, moved into [0, 2π). f is 1
    // when ang is 3π/4 and falls as ang moves away from it. Example: a = (0,0) and b = (10,0) give
    // t = 3π/2, ang = π/2, d = π/4 and f ≈ 0.854.
    double t = std::atan2(double(a.x - b.x), double(b.y - a.y));
    if (t < 0) t += 2.0 * pi;
    const double ang = 2.0 * pi - t;
    const double d = std::fabs(3.0 * pi / 4.0 - ang);
    const double f = (std::cos(d) + 1.0) * 0.5;
    // The cast truncates: light 255 over dark 0 at f ≈ 0.854 gives 217.
    auto mix = [f](uint8_t l, uint8_t dk) { return static_cast<uint8_t>(l * f + dk * (1.0 - f)); };
    return {mix(light.r, dark.r), mix(light.g, dark.g), mix(light.b, dark.b)};
}

}  // namespace ctl
