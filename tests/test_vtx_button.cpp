// CVtxButton driven through style and event sequences; each step checks the
// face on show.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <stdexcept>
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>

#include "controls/vtx_button.h"
#include "platform/paths.h"

namespace {

using Face = CVtxButton::Face;
using FaceRef = CVtxButton::FaceRef;

// Solid-colour faces, one colour per file, in <tmp>/BMP/T.
struct FaceFiles {
    // Removed together with its contents when FaceFiles is destroyed, so each test starts from a
    // fresh set of faces.
    QTemporaryDir dir;
    FaceFiles()
    {
        // Stops the fixture before any face is written or the program folder is redirected to a
        // folder that does not exist.
        if (!dir.isValid()) throw std::runtime_error("no folder for the faces: " + dir.errorString().toStdString());
        // The tests name these files by backslash paths relative to the program folder, such as
        // "BMP\\T\\flat.bmp".
        QDir(dir.path()).mkpath("BMP/T");
        // Each face has its own solid colour, so colourOf of any shown image tells which file is
        // up; 20x10 matches the button, while big.bmp is larger for the cropping test.
        make("flat.bmp", Qt::red, 20, 10);
        make("focus.bmp", Qt::green, 20, 10);
        make("sel.bmp", Qt::blue, 20, 10);
        make("n0.bmp", Qt::cyan, 20, 10);
        make("h0.bmp", Qt::magenta, 20, 10);
        make("n1.bmp", Qt::yellow, 20, 10);
        make("h1.bmp", Qt::darkRed, 20, 10);
        make("big.bmp", Qt::darkGreen, 30, 20);
        make("other.bmp", Qt::darkBlue, 20, 10);
        // Has a .bmp name but text content, so loading it must fail.
        QFile junk(dir.path() + "/BMP/T/junk.bmp");
        junk.open(QIODevice::WriteOnly);
        junk.write("this is not a bitmap");
        junk.close();
        // A PNG under a .bmp name, the "another format" failure case.
        QImage(4, 4, QImage::Format_RGB32).save(dir.path() + "/BMP/T/png.bmp", "PNG");
        // Set only after every file exists; the destructor body replaces the override before the
        // dir member, and with it the folder, is destroyed.
        plat::SetProgramFolderOverride(dir.path().toStdString());
    }
    ~FaceFiles() { plat::SetProgramFolderOverride(""); }
    // Also called by tests to add faces after construction, as the disabled-face tests do.
    void make(const char* name, QColor c, int w, int h)
    {
        QImage img(w, h, QImage::Format_RGB888);
        img.fill(c);
        img.save(dir.path() + "/BMP/T/" + name, "BMP");
    }
};

// Every test gets new face files and a new 20x10 shown button whose clicked signal counts into
// clicks.
class VtxButtonTest : public ::testing::Test {
protected:
    // Widgets need a QApplication; it is made once per process and never deleted, and argc and
    // argv are static because QApplication keeps referring to them.
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char arg0[] = "test_vtx_button";
            static char* argv[] = {arg0, nullptr};
            static QApplication* app = new QApplication(argc, argv);
            (void)app;
        }
    }
    // Files come first so the program folder points at the faces before any load; the button is
    // shown so grab() paints it.
    void SetUp() override
    {
        files = std::make_unique<FaceFiles>();
        btn = std::make_unique<CVtxButton>();
        btn->resize(20, 10);
        btn->show();
        QObject::connect(btn.get(), &QAbstractButton::clicked, [this] { ++clicks; });
    }
    // The button goes before the files, so the folder is restored and removed only after no widget
    // uses it.
    void TearDown() override
    {
        btn.reset();
        files.reset();
    }
    std::unique_ptr<FaceFiles> files;
    std::unique_ptr<CVtxButton> btn;
    int clicks = 0;
};

// Faces are solid, so pixel (0,0) names the file; a null image gives an invalid QColor, which
// equals no face colour.
QColor colourOf(const QImage& img) { return img.isNull() ? QColor() : img.pixelColor(0, 0); }

// SetIndex and SetState are calls, not events: the scenario loop handles them and send ignores
// them.
enum class Op { Enter, Move, MoveOutside, Leave, Press, Release, ReleaseOutside, RightPress, Disable, Enable, SetIndex, SetState };

// face is the face expected after the step; arg feeds SetIndex or SetState; result is the expected
// SetImageIndex return.
struct Step {
    Op op;
    int arg;
    FaceRef face;
    int result = 1;  // SetIndex result
};

// Events go through sendEvent, which delivers them before returning, so the face can be checked
// right after; (5,5) lies inside the 20x10 button and (50,50) outside it.
void send(CVtxButton& b, Op op)
{
    const QPointF in(5, 5), out(50, 50);
    switch (op) {
    case Op::Enter: {
        QEnterEvent e(in, in, in);
        QCoreApplication::sendEvent(&b, &e);
        break;
    }
    case Op::Move:
    case Op::MoveOutside: {
        const QPointF p = op == Op::Move ? in : out;
        // No button is held during a move; MoveOutside differs only in its position.
        QMouseEvent e(QEvent::MouseMove, p, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&b, &e);
        break;
    }
    case Op::Leave: {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(&b, &e);
        break;
    }
    case Op::Press:
    case Op::RightPress: {
        const Qt::MouseButton which = op == Op::Press ? Qt::LeftButton : Qt::RightButton;
        QMouseEvent e(QEvent::MouseButtonPress, in, in, which, which, Qt::NoModifier);
        QCoreApplication::sendEvent(&b, &e);
        break;
    }
    case Op::Release:
    case Op::ReleaseOutside: {
        const QPointF p = op == Op::Release ? in : out;
        // The released button is LeftButton, and the buttons still held afterwards are none.
        QMouseEvent e(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&b, &e);
        break;
    }
    // Disabling and enabling use setEnabled, not synthetic events.
    case Op::Disable: b.setEnabled(false); break;
    case Op::Enable: b.setEnabled(true); break;
    default: break;
    }
}

// initial is the face right after loading; clicks is the total clicked count expected after all
// steps.
struct Scenario {
    const char* name;
    uint16_t style;
    bool pairs;  // loaded with two face pairs, else with three files (or one for VBS_SINGLE)
    FaceRef initial;
    std::vector<Step> steps;
    int clicks;
};

// A FaceRef is a face kind plus an index; three-file faces use index 0, while Image and HoverImage
// use the index of their pair.
const FaceRef kFlat{Face::Flat, 0}, kFocus{Face::Focus, 0}, kSel{Face::Selected, 0}, kNone{Face::None, 0};
const FaceRef kI0{Face::Image, 0}, kI1{Face::Image, 1}, kH0{Face::HoverImage, 0}, kH1{Face::HoverImage, 1};

// For example, in the images row with two pairs, SetImageIndex(5) returns 1 and keeps pair 1, and
// SetImageIndex(-1) leaves the face alone, returning 0 while pair 1 is up and 1 while pair 0 is
// up.
const Scenario kScenarios[] = {
    {"push: pressed face while held, also outside; no hover", VBS_PUSH, false, kFlat,
     {{Op::Enter, 0, kFlat}, {Op::Move, 0, kFlat}, {Op::Press, 0, kSel}, {Op::MoveOutside, 0, kSel}, {Op::Leave, 0, kSel},
      {Op::ReleaseOutside, 0, kFlat}, {Op::Press, 0, kSel}, {Op::Release, 0, kFlat}},
     1},
    {"hover: hover face until leave, flat while held", VBS_HOVER, false, kFlat,
     {{Op::Enter, 0, kFocus}, {Op::Move, 0, kFocus}, {Op::Press, 0, kFlat}, {Op::Release, 0, kFlat}, {Op::Move, 0, kFlat},
      {Op::Leave, 0, kFlat}, {Op::Move, 0, kFocus}, {Op::Leave, 0, kFlat}},
     1},
    {"pushhover: hover, pressed, then flat until re-entered", VBS_PUSHHOVER, false, kFlat,
     {{Op::Enter, 0, kFocus}, {Op::Press, 0, kSel}, {Op::Release, 0, kFlat}, {Op::Move, 0, kFlat}, {Op::Leave, 0, kFlat},
      {Op::Enter, 0, kFocus}, {Op::Leave, 0, kFlat}},
     1},
    {"images: owner picks the pair", VBS_IMAGES, true, kI0,
     {{Op::Enter, 0, kH0}, {Op::SetIndex, 1, kI1, 1}, {Op::Move, 0, kI1}, {Op::Leave, 0, kI1}, {Op::Enter, 0, kH1},
      {Op::Press, 0, kI1}, {Op::Release, 0, kI1}, {Op::SetIndex, 5, kI1, 1}, {Op::SetIndex, -1, kI1, 0},
      {Op::SetIndex, 0, kI0, 1}, {Op::SetIndex, -1, kI0, 1}},
     1},
    {"cycleimages: each press shows the next pair", VBS_CYCLEIMAGES, true, kI0,
     {{Op::Enter, 0, kH0}, {Op::Press, 0, kI1}, {Op::Release, 0, kI1}, {Op::Leave, 0, kI1}, {Op::Enter, 0, kH1},
      {Op::Press, 0, kI0}, {Op::Release, 0, kI0}, {Op::RightPress, 0, kI0}},
     2},
    {"cyclestate: flat, focus, selected, flat", VBS_CYCLESTATE, false, kFlat,
     {{Op::Enter, 0, kFlat}, {Op::Press, 0, kFocus}, {Op::Release, 0, kFocus}, {Op::Press, 0, kSel}, {Op::Release, 0, kSel},
      {Op::Press, 0, kFlat}, {Op::Release, 0, kFlat}},
     3},
    {"state: owner picks flat, focus or selected", VBS_STATE, false, kNone,
     {{Op::SetState, 2, kFocus}, {Op::Enter, 0, kFocus}, {Op::SetState, 7, kNone}, {Op::SetState, 3, kSel},
      {Op::Press, 0, kSel}, {Op::Release, 0, kSel}},
     1},
    {"single: one face whatever happens", VBS_SINGLE, false, kI0,
     {{Op::Enter, 0, kI0}, {Op::Press, 0, kI0}, {Op::Release, 0, kI0}, {Op::Leave, 0, kI0}},
     1},
    {"three files: SetImageIndex has no array", VBS_PUSHHOVER, false, kFlat,
     {{Op::SetIndex, 0, kFlat, -1}, {Op::SetIndex, 1, kFlat, -1}},
     0},
    {"disabled hover button: no hover, no press", VBS_HOVER, false, kFlat,
     {{Op::Enter, 0, kFocus}, {Op::Disable, 0, kFlat}, {Op::Enter, 0, kFlat}, {Op::Move, 0, kFlat}, {Op::Press, 0, kFlat},
      {Op::Release, 0, kFlat}, {Op::Enable, 0, kFlat}, {Op::Enter, 0, kFocus}},
     0},
    {"disabling a held push button lets it up", VBS_PUSHHOVER, false, kFlat,
     {{Op::Enter, 0, kFocus}, {Op::Press, 0, kSel}, {Op::Disable, 0, kFlat}, {Op::Release, 0, kFlat}, {Op::Enable, 0, kFlat}},
     0},
};

TEST_F(VtxButtonTest, StyleAndEventSequences)
{
    for (const auto& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        // Replacing the fixture's button gives each scenario a fresh one; the old button and its
        // clicked connection go with it.
        btn = std::make_unique<CVtxButton>();
        btn->resize(20, 10);
        btn->show();
        clicks = 0;
        QObject::connect(btn.get(), &QAbstractButton::clicked, [this] { ++clicks; });
        // The load call is picked from the row: one file for VBS_SINGLE, two pairs when pairs is
        // set, else flat, focus and selected files.
        if (sc.style == VBS_SINGLE) {
            ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\n0.bmp", sc.style));
        } else if (sc.pairs) {
            const std::vector<CVtxButton::FacePair> pairs = {{"BMP\\T\\n0.bmp", "BMP\\T\\h0.bmp"}, {"BMP\\T\\n1.bmp", "BMP\\T\\h1.bmp"}};
            ASSERT_TRUE(btn->LoadButtonBitmap(pairs, sc.style));
        } else {
            ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\flat.bmp", "BMP\\T\\focus.bmp", "BMP\\T\\sel.bmp", sc.style));
        }
        EXPECT_EQ(btn->CurrentFace(), sc.initial);
        int i = 0;
        for (const auto& st : sc.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            if (st.op == Op::SetIndex) {
                EXPECT_EQ(btn->SetImageIndex(st.arg), st.result);
            } else if (st.op == Op::SetState) {
                // SetState is expected to return 1 even for 7, which leaves no face (kNone) up.
                EXPECT_EQ(btn->SetState(st.arg), 1);
            } else {
                send(*btn, st.op);
            }
            // Face kind and index are checked separately, so a failure says which one is off.
            EXPECT_EQ(int(btn->CurrentFace().face), int(st.face.face));
            EXPECT_EQ(btn->CurrentFace().index, st.face.index);
        }
        // Checked after all steps; in the push row the release outside does not click, so only the
        // later inside release counts, giving 1.
        EXPECT_EQ(clicks, sc.clicks);
    }
}

TEST_F(VtxButtonTest, FacesAreTheLoadedFiles)
{
    // Under VBS_PUSHHOVER the flat face is red, entering shows green focus, and pressing shows
    // blue selected.
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\flat.bmp", "BMP\\T\\focus.bmp", "BMP\\T\\sel.bmp", VBS_PUSHHOVER));
    EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::red));
    send(*btn, Op::Enter);
    EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::green));
    send(*btn, Op::Press);
    EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::blue));
}

TEST_F(VtxButtonTest, SecondMoveNeitherRearmsNorRepaints)
{
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\flat.bmp", "BMP\\T\\focus.bmp", "BMP\\T\\sel.bmp", VBS_HOVER));
    // A first move inside arms hover like an enter does.
    send(*btn, Op::Move);
    EXPECT_TRUE(btn->IsHovering());
    // With the flat face put up by hand, a second move must not re-arm hover and bring back the
    // focus face.
    btn->SetState(1);  // put another face up by hand
    send(*btn, Op::Move);
    EXPECT_EQ(btn->CurrentFace(), kFlat);
}

TEST_F(VtxButtonTest, MoveOutsideDoesNotArmHover)
{
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\flat.bmp", "BMP\\T\\focus.bmp", "BMP\\T\\sel.bmp", VBS_HOVER));
    // (50,50) is outside the 20x10 button, so hover stays off and the face stays flat.
    send(*btn, Op::MoveOutside);
    EXPECT_FALSE(btn->IsHovering());
    EXPECT_EQ(btn->CurrentFace(), kFlat);
}

TEST_F(VtxButtonTest, LoadFailuresKeepStyleAndLaterFacesEmpty)
{
    // The good earlier load fixes the style, VBS_HOVER, that each failed load must leave in place.
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\flat.bmp", "BMP\\T\\focus.bmp", "BMP\\T\\sel.bmp", VBS_HOVER));
    struct Case { const char* what; const char* second; };
    const Case cases[] = {
        {"missing", "BMP\\T\\nothere.bmp"},
        {"wrong case", "BMP\\T\\FOCUS.bmp"},
        {"not a bitmap", "BMP\\T\\junk.bmp"},
        {"another format", "BMP\\T\\png.bmp"},
        {"empty name", ""},
    };
    // Each failed load still reads other.bmp (dark blue) as the flat face, leaves the focus and
    // selected faces empty even though sel.bmp is valid, and then SetState(1) restores the flat
    // face for the next case; "wrong case" fails although focus.bmp exists, because the name must
    // match in case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(btn->LoadButtonBitmap("BMP\\T\\other.bmp", c.second, "BMP\\T\\sel.bmp", VBS_PUSH));
        EXPECT_EQ(btn->Style(), VBS_HOVER);
        EXPECT_EQ(btn->CurrentImage().isNull(), false);  // the flat face loaded before the failure
        EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::darkBlue));
        btn->SetState(2);
        EXPECT_TRUE(btn->CurrentImage().isNull());
        btn->SetState(3);
        EXPECT_TRUE(btn->CurrentImage().isNull());
        btn->SetState(1);
    }
}

TEST_F(VtxButtonTest, PairLoadStopsAtTheFirstFailure)
{
    const std::vector<CVtxButton::FacePair> bad = {{"BMP\\T\\n0.bmp", "BMP\\T\\h0.bmp"}, {"BMP\\T\\n1.bmp", "BMP\\T\\gone.bmp"}};
    // The first pair and the normal face of the second pair load, so style stays 0 while two
    // entries exist and pair 1 shows yellow n1.
    EXPECT_FALSE(btn->LoadButtonBitmap(bad, VBS_IMAGES));
    EXPECT_EQ(btn->Style(), 0);
    EXPECT_EQ(btn->ImageCount(), 2);
    EXPECT_EQ(btn->SetImageIndex(1), 1);
    EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::yellow));
    // Counts outside 1..65535 or beyond the array are refused without touching anything.
    EXPECT_FALSE(btn->LoadButtonBitmap(0, bad.data(), VBS_IMAGES));
    EXPECT_FALSE(btn->LoadButtonBitmap(2, nullptr, VBS_IMAGES));
    EXPECT_FALSE(btn->LoadButtonBitmap(70000, bad.data(), VBS_IMAGES));
    EXPECT_EQ(btn->ImageCount(), 2);
}

// A second single load replaces the first image, and ImageCount stays 0 for a single image.
TEST_F(VtxButtonTest, ReloadingReplacesTheSingleImage)
{
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\n0.bmp", VBS_SINGLE));
    EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::cyan));
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\n1.bmp", VBS_SINGLE));
    EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::yellow));
    EXPECT_EQ(btn->ImageCount(), 0);
    // A single-image button holds its image as the one entry of the array.
    EXPECT_EQ(btn->SetImageIndex(3), 1);
    EXPECT_EQ(btn->CurrentFace(), kI0);
}

TEST_F(VtxButtonTest, IndexSurvivesReloadButNeverReadsPastTheArray)
{
    const std::vector<CVtxButton::FacePair> two = {{"BMP\\T\\n0.bmp", "BMP\\T\\h0.bmp"}, {"BMP\\T\\n1.bmp", "BMP\\T\\h1.bmp"}};
    const std::vector<CVtxButton::FacePair> one = {{"BMP\\T\\n0.bmp", "BMP\\T\\h0.bmp"}};
    // Reloading the same two pairs keeps index 1; reloading one pair keeps index 1 past its end,
    // so no face shows until a press cycles to (1 + 1) % 1 = 0, cyan n0.
    ASSERT_TRUE(btn->LoadButtonBitmap(two, VBS_CYCLEIMAGES));
    btn->SetImageIndex(1);
    ASSERT_TRUE(btn->LoadButtonBitmap(two, VBS_CYCLEIMAGES));
    EXPECT_EQ(btn->ImageIndex(), 1);
    EXPECT_EQ(btn->CurrentFace(), kI1);
    // Fewer pairs than the kept index: no face, and the next press wraps to pair 0.
    ASSERT_TRUE(btn->LoadButtonBitmap(one, VBS_CYCLEIMAGES));
    EXPECT_TRUE(btn->CurrentImage().isNull());
    send(*btn, Op::Enter);
    EXPECT_TRUE(btn->CurrentImage().isNull());
    send(*btn, Op::Press);
    EXPECT_EQ(btn->ImageIndex(), 0);
    EXPECT_EQ(colourOf(btn->CurrentImage()), QColor(Qt::cyan));
    // A failed single load does not leave a count pointing past its one entry.
    EXPECT_FALSE(btn->LoadButtonBitmap("BMP\\T\\gone.bmp", VBS_SINGLE));
    EXPECT_EQ(btn->ImageCount(), 0);
    // After the failed single load, PrevImage and NextImage both return 1.
    EXPECT_EQ(btn->PrevImage(), 1);
    EXPECT_EQ(btn->NextImage(), 1);
}

TEST_F(VtxButtonTest, PrevImageAndQueryAreCyclic)
{
    const std::vector<CVtxButton::FacePair> two = {{"BMP\\T\\n0.bmp", "BMP\\T\\h0.bmp"}, {"BMP\\T\\n1.bmp", "BMP\\T\\h1.bmp"}};
    // PrevImage wraps from 0 back to 1 with two pairs, then returns to 0.
    ASSERT_TRUE(btn->LoadButtonBitmap(two, VBS_IMAGES));
    EXPECT_EQ(btn->SetImageIndex(-1), 1);
    btn->PrevImage();
    EXPECT_EQ(btn->CurrentFace(), kI1);
    btn->PrevImage();
    EXPECT_EQ(btn->CurrentFace(), kI0);
}

TEST_F(VtxButtonTest, FaceIsCutAtTheButtonSizeNotStretched)
{
    // The 30x20 face on the 20x10 button fills the widget, with both opposite corners dark green.
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\big.bmp", VBS_SINGLE));
    QImage shot = btn->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(20, 10));
    EXPECT_EQ(shot.pixelColor(19, 9), QColor(Qt::darkGreen));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::darkGreen));

    // On a 40x20 button the 20x10 face covers only up to (19,9), so (30,15) is not cyan, which
    // shows the face is not stretched.
    btn->resize(40, 20);
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\n0.bmp", VBS_SINGLE));
    shot = btn->grab().toImage();
    EXPECT_EQ(shot.pixelColor(19, 9), QColor(Qt::cyan));
    EXPECT_NE(shot.pixelColor(30, 15), QColor(Qt::cyan));
}

// A disabled button shows it: its face on screen differs from the enabled
// one in most pixels, for light, dark and coloured faces and the cycle style,
// and enabling it again brings the face back unchanged.
TEST_F(VtxButtonTest, DisabledFaceDiffersFromTheEnabledFace)
{
    // Near white, dark and mid grey faces join the coloured ones; mid grey has no colour to
    // remove, yet it must still change in most pixels.
    files->make("white.bmp", QColor(250, 250, 250), 20, 10);
    files->make("dark.bmp", QColor(0x26, 0x2f, 0x3b), 20, 10);
    files->make("grey.bmp", QColor(128, 128, 128), 20, 10);
    const struct {
        const char* file;
        uint16_t style;
    } cases[] = {{"BMP\\T\\flat.bmp", VBS_PUSHHOVER}, {"BMP\\T\\white.bmp", VBS_PUSH},
                 {"BMP\\T\\dark.bmp", VBS_PUSH},      {"BMP\\T\\grey.bmp", VBS_SINGLE},
                 {"BMP\\T\\n0.bmp", VBS_CYCLEIMAGES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.style == VBS_CYCLEIMAGES) {
            std::vector<CVtxButton::FacePair> pairs = {{"BMP\\T\\n0.bmp", "BMP\\T\\h0.bmp"},
                                                       {"BMP\\T\\n1.bmp", "BMP\\T\\h1.bmp"}};
            ASSERT_TRUE(btn->LoadButtonBitmap(pairs, c.style));
        } else if (c.style == VBS_SINGLE) {
            ASSERT_TRUE(btn->LoadButtonBitmap(c.file, c.style));
        } else {
            ASSERT_TRUE(btn->LoadButtonBitmap(c.file, "BMP\\T\\focus.bmp", "BMP\\T\\sel.bmp", c.style));
        }
        btn->setEnabled(true);
        // Both grabs are converted to RGB32 so pixel() compares like with like.
        const QImage enabled = btn->grab().toImage().convertToFormat(QImage::Format_RGB32);
        btn->setEnabled(false);
        const QImage disabled = btn->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(enabled.size(), disabled.size());
        int differing = 0;
        for (int y = 0; y < enabled.height(); ++y)
            for (int x = 0; x < enabled.width(); ++x) differing += enabled.pixel(x, y) != disabled.pixel(x, y);
        // For the 20x10 button, more than 100 of the 200 pixels must differ.
        EXPECT_GT(differing, enabled.width() * enabled.height() / 2) << "pixels differing: " << differing;
        // Not a different hue's face: the disabled one is greyed (no colour).
        const QColor d = disabled.pixelColor(5, 5);
        // At (5,5), |r-b| + |r-g| at most 6 means the disabled pixel is near grey.
        EXPECT_LE(std::abs(d.red() - d.blue()) + std::abs(d.red() - d.green()), 6) << d.name().toStdString();
        btn->setEnabled(true);
        // Re-enabling must give back exactly the first grab.
        EXPECT_EQ(btn->grab().toImage().convertToFormat(QImage::Format_RGB32), enabled);
    }
}

// A round face on its window's body colour: disabled, the button's own
// pixels are greyed and the body colour around it (from the face's corners)
// stays as it is, so it still reads as a round button on the body; the body
// colour inside the button (a glyph) is the button's own and greyed too.
TEST_F(VtxButtonTest, DisabledRoundFaceKeepsItsCornerColour)
{
    const QColor body(0xf7, 0xf9, 0xfc), tile(0x20, 0x60, 0xc0);
    {
        QImage img(20, 10, QImage::Format_RGB888);
        img.fill(body);
        QPainter p(&img);
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        // Radius 4 leaves body-coloured corners, so pixel (0,0) is body, as asserted below.
        p.drawRoundedRect(QRect(0, 0, 20, 10), 4, 4);
        // The glyph covers x 9..10 and y 4..5, the square excluded from corners below.
        p.fillRect(QRect(9, 4, 2, 2), body);  // a glyph in the body colour
        p.end();
        img.save(files->dir.path() + "/BMP/T/round.bmp", "BMP");
    }
    ASSERT_TRUE(btn->LoadButtonBitmap("BMP\\T\\round.bmp", VBS_SINGLE));
    const QImage face = btn->CurrentImage();
    ASSERT_EQ(face.pixelColor(0, 0), body);
    btn->setEnabled(false);
    const QImage shot = btn->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int corners = 0, kept = 0, own = 0, greyed = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            // A corner pixel is body-coloured in the face and lies outside the glyph square; the
            // rest are the button's own pixels.
            const bool corner = face.pixelColor(x, y) == body && !(x >= 9 && x <= 10 && y >= 4 && y <= 5);
            const QColor c = shot.pixelColor(x, y);
            if (corner) {
                ++corners;
                kept += c == body;
            } else {
                ++own;
                // An own pixel counts as greyed when its colour changed and red, green and blue
                // are equal.
                greyed += c != face.pixelColor(x, y) && c.red() == c.green() && c.green() == c.blue();
            }
        }
    // The figure is only printed for reading; the EXPECTs below decide the result.
    std::printf("[ figure ] disabled round face: %d of %d corner pixels kept, %d of %d own pixels greyed\n", kept,
                corners, greyed, own);
    EXPECT_GT(corners, 0);
    EXPECT_EQ(kept, corners);
    EXPECT_EQ(greyed, own);
}

TEST_F(VtxButtonTest, ShapeBecomesTheMask)
{
    // With a circle on a 40x30 button, outline 0 has 15 points, and the mask holds the centre
    // (19,14) but not corner (0,0).
    btn->resize(40, 30);
    btn->SetShape(ctl::SHAPE_CIRCLE);
    EXPECT_EQ(btn->Shape().PointCount(0), 15);
    EXPECT_FALSE(btn->mask().isEmpty());
    EXPECT_TRUE(btn->mask().contains(QPoint(19, 14)));
    EXPECT_FALSE(btn->mask().contains(QPoint(0, 0)));
}

}  // namespace
