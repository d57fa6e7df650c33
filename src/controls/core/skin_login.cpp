// The login window's skin set.
#include "controls/core/skin_table.h"

namespace skin {

namespace {
using P = Painter;
using S = FaceState;

// The frame pieces tile the 304 x 341 login frame over a spacer that covers all of it. Across the
// top, 21 + 257 + 26 = 304, with right_top at x 278. The two top-middle bands stack 12 + 22 = 34,
// which is kLoginTitleHeight and also the corner height. The sides run 285 from y 34, ending at
// 319, which is kLoginFooterTop. The bottom row is 22 tall, so 319 + 22 = 341. Across the bottom,
// 25 + 255 + 24 = 304, with right_down at x 280. Rows that give no state are Normal.
constexpr SkinEntry kLogin[] = {
    // Window frame: the whole window and its corners, bands and sides.
    {"BMP\\LOGIN\\spacer.bmp", 304, 341, P::FrameSlice, "login", S::Normal, 0, 0},
    {"BMP\\LOGIN\\left_top.bmp", 21, 34, P::FrameSlice, "login", S::Normal, 0, 0},
    {"BMP\\LOGIN\\right_top.bmp", 26, 34, P::FrameSlice, "login", S::Normal, 278, 0},
    {"BMP\\LOGIN\\top_middle1.bmp", 257, 12, P::FrameSlice, "login", S::Normal, 21, 0},
    {"BMP\\LOGIN\\top_middle2.bmp", 257, 22, P::FrameSlice, "login", S::Normal, 21, 12},
    {"BMP\\LOGIN\\left_middle.bmp", 21, 285, P::FrameSlice, "login", S::Normal, 0, 34},
    {"BMP\\LOGIN\\right_middle.bmp", 26, 285, P::FrameSlice, "login", S::Normal, 278, 34},
    {"BMP\\LOGIN\\left_down.bmp", 25, 22, P::FrameSlice, "login", S::Normal, 0, 319},
    {"BMP\\LOGIN\\right_down.bmp", 24, 22, P::FrameSlice, "login", S::Normal, 280, 319},
    {"BMP\\LOGIN\\down_middle.bmp", 255, 22, P::FrameSlice, "login", S::Normal, 25, 319},
    {"BMP\\LOGIN\\running.bmp", 20, 12, P::Progress, ""},

    // Version digits on the title band.
    {"BMP\\LOGIN\\login_0.bmp", 10, 20, P::Digit, "0"},
    {"BMP\\LOGIN\\login_1.bmp", 10, 20, P::Digit, "1"},
    {"BMP\\LOGIN\\login_2.bmp", 10, 20, P::Digit, "2"},
    {"BMP\\LOGIN\\login_3.bmp", 10, 20, P::Digit, "3"},
    {"BMP\\LOGIN\\login_4.bmp", 10, 20, P::Digit, "4"},
    {"BMP\\LOGIN\\login_5.bmp", 10, 20, P::Digit, "5"},
    {"BMP\\LOGIN\\login_6.bmp", 10, 20, P::Digit, "6"},
    {"BMP\\LOGIN\\login_7.bmp", 10, 20, P::Digit, "7"},
    {"BMP\\LOGIN\\login_8.bmp", 10, 20, P::Digit, "8"},
    {"BMP\\LOGIN\\login_9.bmp", 10, 20, P::Digit, "9"},
    {"BMP\\LOGIN\\login_point.bmp", 10, 20, P::Digit, "."},

    // Tool and action buttons: normal, hover and pressed faces.
    {"BMP\\LOGIN\\address.bmp", 34, 34, P::Button, "address", S::Normal},
    {"BMP\\LOGIN\\address_over.bmp", 34, 34, P::Button, "address", S::Hover},
    {"BMP\\LOGIN\\address_down.bmp", 34, 34, P::Button, "address", S::Pressed},
    {"BMP\\LOGIN\\search.bmp", 34, 34, P::Button, "search", S::Normal},
    {"BMP\\LOGIN\\search_over.bmp", 34, 34, P::Button, "search", S::Hover},
    {"BMP\\LOGIN\\search_down.bmp", 34, 34, P::Button, "search", S::Pressed},
    {"BMP\\LOGIN\\player.bmp", 34, 34, P::Button, "player", S::Normal},
    {"BMP\\LOGIN\\player_over.bmp", 34, 34, P::Button, "player", S::Hover},
    {"BMP\\LOGIN\\player_down.bmp", 34, 34, P::Button, "player", S::Pressed},
    {"BMP\\LOGIN\\download.BMP", 34, 34, P::Button, "download", S::Normal},
    {"BMP\\LOGIN\\download_over.bmp", 34, 34, P::Button, "download", S::Hover},
    {"BMP\\LOGIN\\download_down.bmp", 34, 34, P::Button, "download", S::Pressed},
    {"BMP\\LOGIN\\copy.bmp", 34, 34, P::Button, "copy", S::Normal},
    {"BMP\\LOGIN\\copy_over.bmp", 34, 34, P::Button, "copy", S::Hover},
    {"BMP\\LOGIN\\copy_down.bmp", 34, 34, P::Button, "copy", S::Pressed},
    {"BMP\\LOGIN\\enter.bmp", 32, 32, P::Button, "enter", S::Normal},
    {"BMP\\LOGIN\\enter_over.bmp", 32, 32, P::Button, "enter", S::Hover},
    {"BMP\\LOGIN\\enter_down.bmp", 32, 32, P::Button, "enter", S::Pressed},
    {"BMP\\LOGIN\\cancel.bmp", 32, 32, P::Button, "cancel", S::Normal},
    {"BMP\\LOGIN\\cancel_over.bmp", 32, 32, P::Button, "cancel", S::Hover},
    {"BMP\\LOGIN\\cancel_down.bmp", 32, 32, P::Button, "cancel", S::Pressed},

    // Field labels.
    {"BMP\\LOGIN\\name.BMP", 28, 28, P::Label, "user"},
    {"BMP\\LOGIN\\password.BMP", 28, 28, P::Label, "password"},
    {"BMP\\LOGIN\\ip.BMP", 28, 28, P::Label, "ip"},
    {"BMP\\LOGIN\\port.BMP", 28, 28, P::Label, "port"},

    // Protocol radio marks (UDP/TCP).
    {"BMP\\LOGIN\\Login_Radio_UnSelect.bmp", 12, 12, P::Radio, "", S::Normal},
    {"BMP\\LOGIN\\Login_Radio_Select.bmp", 12, 12, P::Radio, "", S::Checked},
};
}  // namespace

// Paths such as "download.BMP" and "name.BMP" keep their upper-case extension, because
// FindSkinEntry matches paths exactly and a lower-case lookup would find nothing. The two radio
// marks share an empty glyph and differ only in state. The digit rows use their glyph as the
// character drawn. The count comes from the array size, so it follows any row added to the table.
const SkinSet kLoginSkinSet = {"LOGIN", kLogin, sizeof(kLogin) / sizeof(kLogin[0])};

}  // namespace skin
