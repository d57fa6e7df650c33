// Skin sets of the camera-sensor toolbar ("BMP\CMOS") and of the colour
// dialog. The colour dialog's title-bar close button uses the main window's
// "BMP\Title_Bar_Close.bmp" pair, which that set already holds.
#include "controls/core/skin_table.h"

namespace skin {

namespace {
using P = Painter;
using S = FaceState;

// The toolbar set: one FrameSlice background at origin (0, 0) that covers the whole kCmosBarWidth
// x kCmosBarHeight bar, then a Normal and a Pressed face of 30 x 30 for each button glyph ("FULL",
// LT, RT, LB, RB, CN and the two arrow glyphs). Button rows give no x and y, so both take the
// default 0, which only FrameSlice reads.
const SkinEntry kCmosEntries[] = {
    {"BMP\\CMOS\\ToolBarBG.bmp", kCmosBarWidth, kCmosBarHeight, P::FrameSlice, "cmosbar", S::Normal, 0, 0},
    {"BMP\\CMOS\\FullFrame_UP.bmp", 30, 30, P::Button, "FULL", S::Normal},
    {"BMP\\CMOS\\FullFrame_DOWN.bmp", 30, 30, P::Button, "FULL", S::Pressed},
    {"BMP\\CMOS\\QFrame_LT_UP.bmp", 30, 30, P::Button, "LT", S::Normal},
    {"BMP\\CMOS\\QFrame_LT_DOWN.bmp", 30, 30, P::Button, "LT", S::Pressed},
    {"BMP\\CMOS\\QFrame_RT_UP.bmp", 30, 30, P::Button, "RT", S::Normal},
    {"BMP\\CMOS\\QFrame_RT_DOWN.bmp", 30, 30, P::Button, "RT", S::Pressed},
    {"BMP\\CMOS\\QFrame_LB_UP.bmp", 30, 30, P::Button, "LB", S::Normal},
    {"BMP\\CMOS\\QFrame_LB_DOWN.bmp", 30, 30, P::Button, "LB", S::Pressed},
    {"BMP\\CMOS\\QFrame_RB_UP.bmp", 30, 30, P::Button, "RB", S::Normal},
    {"BMP\\CMOS\\QFrame_RB_DOWN.bmp", 30, 30, P::Button, "RB", S::Pressed},
    {"BMP\\CMOS\\QFrame_CN_UP.bmp", 30, 30, P::Button, "CN", S::Normal},
    {"BMP\\CMOS\\QFrame_CN_DOWN.bmp", 30, 30, P::Button, "CN", S::Pressed},
    {"BMP\\CMOS\\CMOS_HR_UP.bmp", 30, 30, P::Button, "\u2194", S::Normal},
    {"BMP\\CMOS\\CMOS_HR_DOWN.bmp", 30, 30, P::Button, "\u2194", S::Pressed},
    {"BMP\\CMOS\\CMOS_VR_UP.bmp", 30, 30, P::Button, "\u2195", S::Normal},
    {"BMP\\CMOS\\CMOS_VR_DOWN.bmp", 30, 30, P::Button, "\u2195", S::Pressed},
};

// Frame pieces are cut from one painted 304 x 196 frame at their places.
const SkinEntry kColourEntries[] = {
    {"BMP\\TitleLeft.bmp", 10, 32, P::FrameSlice, "colour", S::Normal, 0, 0},
    {"BMP\\TitleRight.bmp", 10, 32, P::FrameSlice, "colour", S::Normal, 294, 0},
    {"BMP\\TilteBar_ess.bmp", 284, 32, P::FrameSlice, "colour", S::Normal, 10, 0},
    {"BMP\\LeftSide_ess.bmp", 10, 151, P::FrameSlice, "colour", S::Normal, 0, 32},
    {"BMP\\RightSide_ess.bmp", 10, 151, P::FrameSlice, "colour", S::Normal, 294, 32},
    {"BMP\\BottomLeft.bmp", 10, 13, P::FrameSlice, "colour", S::Normal, 0, 183},
    {"BMP\\BottomRight.bmp", 10, 13, P::FrameSlice, "colour", S::Normal, 294, 183},
    {"BMP\\Bottom_ess.bmp", 284, 13, P::FrameSlice, "colour", S::Normal, 10, 183},
    {"BMP\\Player_Logo.bmp", 21, 15, P::Label, "M", S::Normal},
    {"BMP\\Dialog_Brightness.bmp", 20, 20, P::Label, "B", S::Normal},
    {"BMP\\Dialog_Contrast.bmp", 20, 20, P::Label, "C", S::Normal},
    {"BMP\\Dialog_Hue.bmp", 20, 20, P::Label, "H", S::Normal},
    {"BMP\\Dialog_apply.bmp", 88, 25, P::Button, "APPLY", S::Normal},
    {"BMP\\Dialog_apply_over.bmp", 88, 25, P::Button, "APPLY", S::Hover},
    {"BMP\\Dialog_ok.bmp", 44, 25, P::Button, "OK", S::Normal},
    {"BMP\\Dialog_ok_over.bmp", 44, 25, P::Button, "OK", S::Hover},
    {"BMP\\Dialog_default.bmp", 88, 25, P::Button, "DEFAULT", S::Normal},
    {"BMP\\Dialog_default_over.bmp", 88, 25, P::Button, "DEFAULT", S::Hover},
};
}  // namespace

// The count is the array's element count, fixed at compile time, so a row added to the table is
// picked up with no other change. The entries live in static arrays, so the pointer the set holds
// stays valid for the whole run.
const SkinSet kCmosSkinSet = {"CMOS", kCmosEntries, sizeof kCmosEntries / sizeof kCmosEntries[0]};
// The colour frame pieces tile the 304 x 196 frame exactly. Across, 10 + 284 + 10 = 304, which
// puts the right-hand pieces at x 294. Down, 32 + 151 + 13 = 196, which puts the bottom row at y
// 183. Its labels and buttons are not frame slices and carry no origin.
const SkinSet kColourSkinSet = {"COLOUR", kColourEntries, sizeof kColourEntries / sizeof kColourEntries[0]};

}  // namespace skin
