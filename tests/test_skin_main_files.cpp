// The main window's skin set: every file its tables name is in the skin table
// at the size it is shown at, and the generator has drawn it.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include "controls/core/skin_table.h"
#include "platform/paths.h"
#include "kernel/device/layout_tables.h"
#include "kernel/device/viewer_controls.h"

namespace {

// Checks one path three ways: it is listed in the skin table, its listed size is w by h, and the
// BMP header of the generated file reports the same size. Because ASSERT_NE returns only from this
// helper, a missing entry skips the size checks for that path while the calling test goes on with
// the next one.
void ExpectEntry(const std::string& path, int w, int h)
{
    SCOPED_TRACE(path);
    const skin::SkinEntry* e = skin::FindSkinEntry(path);
    ASSERT_NE(e, nullptr) << "not in the skin table";
    EXPECT_EQ(e->width, w);
    EXPECT_EQ(e->height, h);
    const std::string file = std::string(HV_BIN_DIR) + "/" + plat::ToNativePath(path);
    QImageReader reader(QString::fromStdString(file), "BMP");
    EXPECT_EQ(reader.size(), QSize(w, h)) << file;
}

TEST(MainSkinFiles, BackgroundsBandsAndIcons)
{
    // Index v picks both the prefix and WindowLayoutTable row v, so the prefixes must stay in the
    // same order as the layout rows. The background sizes then come from the layout's rectangles
    // rather than from fixed numbers.
    const char* prefixes[4] = {"N_VGA", "N_QVGA", "P_VGA", "P_QVGA"};
    for (int v = 0; v < 4; ++v) {
        const WindowLayoutRow& r = WindowLayoutTable[v];
        ExpectEntry(std::string("BMP\\") + prefixes[v] + "_BG.bmp", r.BackgroundRect().Width(),
                    r.BackgroundRect().Height());
        ExpectEntry(std::string("BMP\\") + prefixes[v] + "_BG_EX.bmp", r.ExtendedRect().Width(),
                    r.ExtendedRect().Height());
        // The panel arrows and the turbo hover face have the same fixed size in all four layouts.
        ExpectEntry(std::string("BMP\\") + prefixes[v] + "_PANELUP.bmp", 32, 32);
        ExpectEntry(std::string("BMP\\") + prefixes[v] + "_PANELDOWN_OVER.bmp", 32, 32);
        ExpectEntry(std::string("BMP\\") + prefixes[v] + "_LEFT_TURBO_OVER.bmp", 21, 23);
    }
    ExpectEntry("BMP\\VGA_Status_Bar.bmp", 708, 20);
    ExpectEntry("BMP\\StatusBar.bmp", 356, 20);
    ExpectEntry("BMP\\Online_User_ICON.bmp", 13, 16);
    ExpectEntry("BMP\\alarm.bmp", 13, 16);
    ExpectEntry("BMP\\Title_Bar_Close_a.bmp", 13, 13);
    ExpectEntry("BMP\\power_down.bmp", 26, 26);
    ExpectEntry("BMP\\2Col_focus_turbo_out_a.bmp", 18, 18);
}

// The main window's faces lie on its dark body and key panel: their corners,
// outside the rounded tile, are dark too, never near-white dots.
TEST(MainSkinFiles, FaceCornersAreNotNearWhite)
{
    const skin::SkinSet& set = skin::MainWindowSkinSet();
    int faces = 0, whiteCorners = 0;
    for (size_t i = 0; i < set.count; ++i) {
        const skin::SkinEntry& e = set.entries[i];
        // Only entries painted as buttons are checked; the other entries of the set are skipped.
        if (e.painter != skin::Painter::Button) continue;
        const std::string file = std::string(HV_BIN_DIR) + "/" + plat::ToNativePath(e.path);
        const QImage img(QString::fromStdString(file), "BMP");
        ASSERT_FALSE(img.isNull()) << file;
        ++faces;
        // The four corner pixels lie outside the rounded tile, so each should show the dark
        // surface behind it.
        for (const QPoint c : {QPoint(0, 0), QPoint(img.width() - 1, 0), QPoint(0, img.height() - 1),
                               QPoint(img.width() - 1, img.height() - 1)}) {
            const QColor px = img.pixelColor(c);
            // All three channels must reach 230. For example, (240, 235, 250) counts as
            // near-white, while (240, 229, 250) does not.
            const bool nearWhite = px.red() >= 230 && px.green() >= 230 && px.blue() >= 230;
            whiteCorners += nearWhite;
            EXPECT_FALSE(nearWhite) << e.path << " corner " << c.x() << "," << c.y() << " " << px.name().toStdString();
        }
    }
    EXPECT_GT(faces, 0);
    // Sums up the per-corner failures above as one line that gives the total number of corners
    // examined, which is four per face.
    EXPECT_EQ(whiteCorners, 0) << "of " << faces * 4 << " corners";
}

TEST(MainSkinFiles, EveryKeyFaceAtItsRectangle)
{
    // Each key of each device type has three face images in each of the four layouts, and every
    // one must be in the skin table. Only keys in button style must match their rectangle rc[v];
    // faces of other styles need only be listed.
    for (const auto& type : DeviceTypeTable())
        for (int k = 0; k < kKeyCount; ++k) {
            const DeviceButtonEntry& e = type.keys[k];
            for (int v = 0; v < 4; ++v)
                for (int i = 0; i < 3; ++i) {
                    const std::string& f = e.Image(v, i);
                    const skin::SkinEntry* s = skin::FindSkinEntry(f);
                    ASSERT_NE(s, nullptr) << f;
                    if (e.wImageStyle == KEY_STYLE_BUTTON) {
                        EXPECT_EQ(s->width, e.rc[v].Width()) << f;
                        EXPECT_EQ(s->height, e.rc[v].Height()) << f;
                    }
                }
        }
}

TEST(MainSkinFiles, ChannelBarAndFunctionPanel)
{
    ExpectEntry("BMP\\Channel_dvr_Enable.bmp", 40, 28);
    ExpectEntry("BMP\\Channel_16_Disable_over.bmp", 35, 28);
    ExpectEntry("BMP\\Channel_Left_Down.bmp", 9, 16);
    ExpectEntry("BMP\\Channel_Right.bmp", 9, 16);
    // Each function-panel row has a normal and a disabled group of face names. Empty names are
    // skipped, and every named face must be 26 by 26.
    for (const auto& row : PanelButtonTable)
        for (const auto* group : {&row.normal, &row.disabled})
            for (const std::string& f : *group)
                if (!f.empty()) ExpectEntry(f, 26, 26);
}

// Share of the pixels in which two generated faces differ (0 when either is missing).
double FaceDifference(const std::string& a, const std::string& b)
{
    // Both images are converted to RGB32 so that pixel() values compare equal whatever format the
    // reader produced.
    auto load = [](const std::string& path) {
        return QImage(QString::fromStdString(std::string(HV_BIN_DIR) + "/" + plat::ToNativePath(path)), "BMP")
            .convertToFormat(QImage::Format_RGB32);
    };
    const QImage x = load(a), y = load(b);
    // Mismatched sizes also give 0, so the callers' "greater than 0.3" checks fail instead of
    // comparing pixels of different images.
    if (x.isNull() || y.isNull() || x.size() != y.size()) return 0;
    int differ = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) differ += x.pixel(c, r) != y.pixel(c, r);
    // For example, a 64 by 48 face with 1,000 differing pixels gives 1000 / 3072, about 0.33.
    return double(differ) / (x.width() * x.height());
}

// Every two-state control shows its state: the "on" faces of the toggle keys,
// of the channel on screen and of RECORD while recording differ clearly from
// their "off" faces, normal and hover alike.
TEST(MainSkinFiles, TwoStateFacesDiffer)
{
    int toggles = 0;
    for (const auto& type : DeviceTypeTable())
        for (int k = 0; k < kKeyCount; ++k) {
            const DeviceButtonEntry& e = type.keys[k];
            if (!(e.wImageStyle & KEY_STYLE_TOGGLE)) continue;
            ++toggles;
            // Within images, each group starting at base holds the off faces at base and base + 1
            // and the on faces at base + 2 and base + 3. The groups at 0 and 6 are checked, and i
            // selects normal (0) or hover (1).
            for (int base : {0, 6})
                for (int i : {0, 1}) {
                    const std::string& off = e.images[size_t(base + i)];
                    const std::string& on = e.images[size_t(base + 2 + i)];
                    EXPECT_GT(FaceDifference(off, on), 0.3) << type.szName << " key " << k << ": " << off << " / " << on;
                }
        }
    // Requiring more than ten toggle keys ensures the loop above actually compared something.
    EXPECT_GT(toggles, 10);
    int count = 0;
    // For the "ZK10" rows of channel kind, images 0 and 1 (normal and hover) are compared with
    // images 2 and 3.
    const ChannelButtonDesc* rows = ChannelButtonRows("ZK10", &count);
    for (int i = 0; i < count; ++i)
        if (rows[i].dwKind == CHANNEL_KIND_CHANNEL) {
            EXPECT_GT(FaceDifference(rows[i].images[0], rows[i].images[2]), 0.3) << rows[i].images[0];
            EXPECT_GT(FaceDifference(rows[i].images[1], rows[i].images[3]), 0.3) << rows[i].images[1];
        }
    EXPECT_GT(FaceDifference("BMP\\Record_Button.bmp", "BMP\\Recording_Button.bmp"), 0.3);
    EXPECT_GT(FaceDifference("BMP\\Record_Button_over.bmp", "BMP\\Recording_Button_over.bmp"), 0.3);
}

}  // namespace
