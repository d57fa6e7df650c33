// The main window's layout tables: window rows, user-level rights, device types.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kernel/device/layout_tables.h"

namespace {

// Expected values for one window mode. The power button is given only by its right and top edges,
// and the test builds a 26-pixel square from them. The two panel buttons are given only by their
// tops, and each title button row by the left edge of button 0.
struct RowCase {
    int mode;
    LayoutRect compact, extended, video, status;
    int powerRight, powerTop, panelOpenY, panelCloseY, titleX, infoX;
};

// Checks every field of each row against its case. For example, mode 0 has powerRight 584 and
// powerTop 34, so the expected power rectangle is {558, 34, 584, 60}. Its titleX of 663 gives
// title button 0 as {663, 8, 676, 21}, and title button 2 must start 34 pixels further right, at
// 697.
TEST(WindowLayoutTable, RowsCarryTheirPlaces)
{
    // The cases are in mode order, and the loop indexes WindowLayoutTable by c.mode, so each
    // entry's mode must equal its position. Rows six apart share their sizes and button places,
    // and differ mainly in the video rectangle; modes 13 to 15 also narrow the status strip.
    const RowCase cases[] = {
        {0, {0, 0, 722, 608}, {0, 0, 722, 680}, {42, 96, 682, 552}, {6, 63, 714, 83}, 584, 34, 571, 643, 663, 542},
        {1, {0, 0, 370, 366}, {0, 0, 370, 461}, {24, 90, 344, 318}, {6, 63, 362, 83}, 232, 35, 329, 424, 311, 190},
        {2, {0, 0, 722, 705}, {0, 0, 722, 776}, {42, 96, 682, 648}, {6, 63, 714, 83}, 584, 34, 668, 740, 663, 542},
        {3, {0, 0, 370, 414}, {0, 0, 370, 509}, {24, 90, 344, 366}, {6, 63, 362, 83}, 232, 35, 377, 472, 311, 190},
        {4, {0, 0, 370, 366}, {0, 0, 370, 461}, {96, 148, 272, 260}, {6, 63, 362, 83}, 232, 35, 329, 424, 311, 190},
        {5, {0, 0, 370, 414}, {0, 0, 370, 509}, {96, 132, 272, 276}, {6, 63, 362, 83}, 232, 35, 377, 472, 311, 190},
        {6, {0, 0, 722, 608}, {0, 0, 722, 680}, {8, 86, 712, 566}, {6, 63, 714, 83}, 584, 34, 571, 643, 663, 542},
        {7, {0, 0, 370, 366}, {0, 0, 370, 461}, {8, 84, 360, 324}, {6, 63, 362, 83}, 232, 35, 329, 424, 311, 190},
        {8, {0, 0, 722, 705}, {0, 0, 722, 776}, {10, 86, 714, 660}, {6, 63, 714, 83}, 584, 34, 668, 740, 663, 542},
        {9, {0, 0, 370, 414}, {0, 0, 370, 509}, {8, 86, 360, 372}, {6, 63, 362, 83}, 232, 35, 377, 472, 311, 190},
        {10, {0, 0, 370, 366}, {0, 0, 370, 461}, {96, 148, 272, 260}, {6, 63, 362, 83}, 232, 35, 329, 424, 311, 190},
        {11, {0, 0, 370, 414}, {0, 0, 370, 509}, {96, 132, 272, 276}, {6, 63, 362, 83}, 232, 35, 377, 472, 311, 190},
        {12, {0, 0, 722, 608}, {0, 0, 722, 680}, {40, 86, 680, 566}, {6, 63, 714, 83}, 584, 34, 571, 643, 663, 542},
        {13, {0, 0, 370, 366}, {0, 0, 370, 461}, {24, 84, 344, 324}, {14, 63, 362, 83}, 232, 35, 329, 424, 311, 190},
        {14, {0, 0, 722, 705}, {0, 0, 722, 776}, {42, 86, 682, 660}, {38, 63, 682, 83}, 584, 34, 668, 740, 663, 542},
        {15, {0, 0, 370, 414}, {0, 0, 370, 509}, {24, 86, 344, 372}, {22, 63, 346, 83}, 232, 35, 377, 472, 311, 190},
        {16, {0, 0, 370, 366}, {0, 0, 370, 461}, {104, 148, 264, 260}, {6, 63, 362, 83}, 232, 35, 329, 424, 311, 190},
        {17, {0, 0, 370, 414}, {0, 0, 370, 509}, {104, 132, 264, 276}, {6, 63, 362, 83}, 232, 35, 377, 472, 311, 190},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const WindowLayoutRow& r = WindowLayoutTable[c.mode];
        EXPECT_EQ(r.CompactRect(), c.compact);
        EXPECT_EQ(r.ExtendedRect(), c.extended);
        // The background is expected to cover exactly the compact rectangle, not the extended one.
        EXPECT_EQ(r.BackgroundRect(), c.compact);
        EXPECT_EQ(r.VideoRect(), c.video);
        EXPECT_EQ(r.StatusRect(), c.status);
        EXPECT_EQ(r.PowerRect(), (LayoutRect{c.powerRight - 26, c.powerTop, c.powerRight, c.powerTop + 26}));
        EXPECT_EQ(r.PanelOpenRect().top, c.panelOpenY);
        EXPECT_EQ(r.PanelCloseRect().top, c.panelCloseY);
        EXPECT_EQ(r.PanelOpenRect().Width(), 32);
        EXPECT_EQ(r.TitleButtonRect(0), (LayoutRect{c.titleX, 8, c.titleX + 13, 21}));
        EXPECT_EQ(r.TitleButtonRect(2).left, c.titleX + 34);
        EXPECT_EQ(r.InfoX(), c.infoX);
        EXPECT_EQ(r.InfoY(), 7);
        // A row counts as wide when its compact rectangle ends at x 722; every other case ends at
        // 370. That choice picks the indicator rectangle and the expected raw words below.
        const bool wide = c.compact.right == 722;
        EXPECT_EQ(r.IndicatorRect(), wide ? (LayoutRect{685, 65, 698, 81}) : (LayoutRect{333, 65, 346, 81}));
        // Carried words.
        EXPECT_EQ(r.w[37], 8);
        EXPECT_EQ(r.w[41], wide ? 293 : 9);
        EXPECT_EQ(r.w[68], 1);
        EXPECT_EQ(r.w[73], wide ? 394 : 72);
    }
}

// LayoutVariantOf repeats with period 6 over modes 0 to 17. Within each group of six, the last two
// modes fold onto variants 1 and 3; for example, mode 10 is position 4 of its group and gives
// variant 1. LayoutRow falls back to row 0 for out-of-range modes, which the test checks by
// address, not by value.
TEST(WindowLayoutTable, SmallRowsFoldOntoQvgaAndBadModesReadRowZero)
{
    const int expect[18] = {0, 1, 2, 3, 1, 3, 0, 1, 2, 3, 1, 3, 0, 1, 2, 3, 1, 3};
    for (int m = 0; m < 18; ++m) EXPECT_EQ(LayoutVariantOf(unsigned(m)), expect[m]) << m;
    EXPECT_EQ(&LayoutRow(18), &WindowLayoutTable[0]);
    EXPECT_EQ(&LayoutRow(0xFFFF), &WindowLayoutTable[0]);
}

// Level 99 has no row of its own and maps to row 3, the same row as level 10.
TEST(UserLevelTable, RowsWeightsAndRights)
{
    struct Case {
        WORD level;
        BYTE row;
        BYTE weight;
        WORD name;
        int enable[9];
    };
    const Case cases[] = {
        {30, 0, 60, 3011, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {20, 1, 40, 8332, {1, 1, 1, 1, 1, 0, 1, 1, 0}},
        {0, 2, 4, 3013, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {10, 3, 20, 3012, {1, 0, 0, 1, 1, 0, 1, 1, 0}},
        {99, 3, 20, 3012, {1, 0, 0, 1, 1, 0, 1, 1, 0}},
    };
    // Control ids in the order a row stores them. They are checked by position, and EnableOf looks
    // up the flag by id.
    const DWORD ids[9] = {1002, 1007, 1008, 1004, 1005, 1006, 8192, 8193, 8311};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(UserLevelIndexOf(c.level), c.row);
        const UserLevelRow& r = UserLevelRowAt(c.row);
        EXPECT_EQ(r.bWeight, c.weight);
        EXPECT_EQ(r.wNameStringId, c.name);
        EXPECT_EQ(r.dwEntryCount, 8u);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(r.dwControlIds[i], ids[i]);
            EXPECT_EQ(r.EnableOf(ids[i]), DWORD(c.enable[i])) << ids[i];
        }
    }
    // An out-of-range row index such as 7 returns the storage of row 2, the level-0 row.
    EXPECT_EQ(&UserLevelRowAt(7), &UserLevelTable[2]);
}

// Type 0 has no present key. The key flags are compared as whole raw values, so any change to a
// flag bit changes these expectations.
TEST(DeviceTypeTable, NamesAttributesAndPresentKeys)
{
    const auto& t = DeviceTypeTable();
    EXPECT_STREQ(t[0].szName, "CAMERA");
    EXPECT_EQ(t[0].dwAttribute, 3u);
    EXPECT_STREQ(t[9].szName, "4CH MEPG2 DVR");
    EXPECT_STREQ(t[19].szName, "RUX 916 DVR");
    EXPECT_STREQ(t[25].szName, "PTZ PELCO D");
    for (int k = 0; k < kKeyCount; ++k) EXPECT_FALSE(t[0].keys[k].wFlags & KEY_PRESENT) << k;
    EXPECT_EQ(t[15].keys[61].wFlags, 0x23);
    EXPECT_EQ(t[15].keys[44].wFlags, 0x47);
    EXPECT_EQ(t[15].keys[60].wFlags, 0x103);
    EXPECT_EQ(t[18].keys[67].wFlags, 0x8B);
    EXPECT_EQ(t[11].keys[60].wFlags, 0x10B);
    EXPECT_EQ(t[2].keys[43].wFlags, 0);
    EXPECT_EQ(t[6].keys[15].wFlags, 0x03);
    // Every entry carries its own key position and its type's index. Other code can therefore
    // recover both from an entry reference alone.
    for (unsigned type = 0; type < kDeviceTypeCount; ++type)
        for (int k = 0; k < kKeyCount; ++k) {
            EXPECT_EQ(t[type].keys[k].dwKeyIndex, DWORD(k));
            EXPECT_EQ(t[type].dwIndex, type);
        }
}

// Variant 2 rectangles are variant 0 moved down 96 pixels (568 to 664), and variant 3 rectangles
// are variant 1 moved down 48 (328 to 376). These shifts match the extended heights of the two
// sizes: 680 to 776, and 461 to 509.
TEST(DeviceTypeTable, GivenRectanglesAndControls)
{
    const auto& t = DeviceTypeTable();
    const DeviceButtonEntry& k0 = t[19].keys[0];
    EXPECT_EQ(k0.rc[0], (LayoutRect{8, 568, 26, 586}));
    EXPECT_EQ(k0.rc[1], (LayoutRect{9, 328, 27, 346}));
    EXPECT_EQ(k0.rc[2], (LayoutRect{8, 664, 26, 682}));
    EXPECT_EQ(k0.rc[3], (LayoutRect{9, 376, 27, 394}));
    for (unsigned type : {8u, 19u}) {
        const DeviceButtonEntry& e = t[type].keys[54];
        EXPECT_EQ(e.rc[0], (LayoutRect{580, 600, 601, 623}));
        EXPECT_EQ(e.rc[1], (LayoutRect{262, 379, 283, 402}));
        EXPECT_EQ(e.rc[2], (LayoutRect{580, 696, 601, 719}));
        EXPECT_EQ(e.rc[3], (LayoutRect{262, 427, 283, 450}));
    }
    for (unsigned type : {2u, 19u}) {
        const DeviceButtonEntry& e = t[type].keys[42];
        EXPECT_EQ(e.rc[0], (LayoutRect{293, 602, 323, 625}));
        EXPECT_EQ(e.rc[1], (LayoutRect{9, 371, 39, 393}));
        EXPECT_EQ(e.rc[2], (LayoutRect{293, 698, 323, 721}));
        EXPECT_EQ(e.rc[3], (LayoutRect{9, 419, 39, 441}));
    }
    // Key 15 sits 19 pixels per key index to the right of key 0's place: 8 + 19 × 15 = 293.
    EXPECT_EQ(t[6].keys[15].rc[0], (LayoutRect{8 + 19 * 15, 568, 26 + 19 * 15, 586}));
    EXPECT_EQ(t[6].keys[52].rc[0], (LayoutRect{201, 602, 227, 624}));
    EXPECT_EQ(t[6].keys[61].rc[0], (LayoutRect{657, 659, 692, 673}));
    // Controls and tooltips.
    EXPECT_EQ(t[20].keys[20].wControlId, 8573);
    EXPECT_EQ(t[20].keys[20].wTooltipId, 8573);
    EXPECT_STREQ(ControlText(8573), "8 CUT");
    EXPECT_EQ(t[19].keys[20].wControlId, 8273);
    EXPECT_EQ(t[8].keys[3].wTooltipId, 8336);
    EXPECT_EQ(t[8].keys[3].wControlId, 8253);
    EXPECT_EQ(t[19].keys[3].wTooltipId, 8253);
    // Images.
    EXPECT_EQ(t[19].keys[0].Image(0, 0), "BMP\\ch1.bmp");
    EXPECT_EQ(t[19].keys[0].Image(0, 1), "BMP\\ch1_a.bmp");
    EXPECT_EQ(t[19].keys[0].Image(3, 2), "BMP\\ch1.bmp");
    EXPECT_EQ(t[19].keys[54].Image(3, 1), "BMP\\P_QVGA_LEFT_OVER.bmp");
    EXPECT_EQ(t[19].keys[34].Image(0, 2), "BMP\\2pluse.bmp");
    EXPECT_EQ(t[2].keys[34].Image(0, 0), "BMP\\2Col_pluse.bmp");
    EXPECT_EQ(t[19].keys[47].Image(1, 2), "BMP\\stop_n_qvga.bmp");
    EXPECT_EQ(t[19].keys[59].wImageStyle, KEY_STYLE_TOGGLE);
    EXPECT_EQ(t[19].keys[59].Image(0, 2), "BMP\\tubro.bmp");
    EXPECT_EQ(t[18].keys[67].wImageStyle, KEY_STYLE_TOGGLE);
    // The same key 67 is a toggle on type 18 but a plain button on type 17.
    EXPECT_EQ(t[17].keys[67].wImageStyle, KEY_STYLE_BUTTON);
}

// Rectangles are treated as half-open, so two keys that only share an edge (a.right == b.left) do
// not overlap.
bool Overlap(const LayoutRect& a, const LayoutRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Key rectangles depend only on the variant. Each variant is therefore checked against all three
// rows that use it; for example, variant 1 is checked against rows 1, 7 and 13.
TEST(DeviceTypeTable, PresentKeysNeverOverlapAndStayInsideThePanel)
{
    const auto& t = DeviceTypeTable();
    // Variant -> a layout row of that variant in each group (same extended size).
    for (unsigned type = 0; type < kDeviceTypeCount; ++type)
        for (int v = 0; v < 4; ++v) {
            for (int group = 0; group < 3; ++group) {
                const WindowLayoutRow& row = WindowLayoutTable[group * 6 + v];
                const LayoutRect ext = row.ExtendedRect(), video = row.VideoRect(), close = row.PanelCloseRect();
                for (int a = 0; a < kKeyCount; ++a) {
                    const DeviceButtonEntry& ka = t[type].keys[a];
                    if (!(ka.wFlags & KEY_PRESENT)) continue;
                    const LayoutRect ra = ka.rc[v];
                    SCOPED_TRACE(testing::Message() << "type " << type << " variant " << v << " key " << a);
                    EXPECT_GT(ra.Width(), 0);
                    EXPECT_GE(ra.left, 0);
                    EXPECT_LE(ra.right, ext.right);
                    EXPECT_LE(ra.bottom, ext.bottom);
                    // The key's top must be strictly greater than the video rectangle's bottom, so
                    // a key touching the video's bottom edge fails.
                    EXPECT_GT(ra.top, video.bottom) << "below the video";
                    EXPECT_FALSE(Overlap(ra, close)) << "clear of the panel-close button";
                    // Starting b at a + 1 checks each pair of present keys once.
                    for (int b = a + 1; b < kKeyCount; ++b) {
                        const DeviceButtonEntry& kb = t[type].keys[b];
                        if (kb.wFlags & KEY_PRESENT) {
                            EXPECT_FALSE(Overlap(ra, kb.rc[v])) << "with key " << b;
                        }
                    }
                }
            }
        }
}

// Types 0 to 25 are found, and any type from 26 up returns null.
TEST(DeviceTypeTable, TypesOutsideTheTableAreRefused)
{
    EXPECT_NE(FindDeviceType(0), nullptr);
    EXPECT_NE(FindDeviceType(25), nullptr);
    EXPECT_EQ(FindDeviceType(26), nullptr);
    EXPECT_EQ(FindDeviceType(255), nullptr);
}

TEST(DeviceTypeTable, OneFileOneSize)
{
    // Every bitmap file is drawn once at one size, so a file used by several
    // keys must serve rectangles of one size.
    std::map<std::string, std::pair<int, int>> sizes;
    const auto& t = DeviceTypeTable();
    // Type 0 is skipped; it has no present keys.
    for (unsigned type = 1; type < kDeviceTypeCount; ++type)
        for (int k = 0; k < kKeyCount; ++k)
            for (int v = 0; v < 4; ++v) {
                const DeviceButtonEntry& e = t[type].keys[k];
                const std::pair<int, int> size{e.rc[v].Width(), e.rc[v].Height()};
                for (int i = 0; i < 3; ++i) {
                    const std::string& f = e.Image(v, i);
                    if (f.empty()) continue;
                    // emplace never replaces an existing entry, so it->second stays the size of
                    // the first rectangle seen for that file. That first size may come from a
                    // toggle-style key, and only button-style keys are then held to it.
                    auto [it, fresh] = sizes.emplace(f, size);
                    if (e.wImageStyle == KEY_STYLE_BUTTON) {
                        EXPECT_EQ(it->second, size) << f << " key " << k;
                    }
                }
            }
}

}  // namespace
