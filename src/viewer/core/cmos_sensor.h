#pragma once
// The camera sensor of the ZK50 video server, without widgets: the toolbar's
// button table, the state byte the device reports in the frame header, the
// two requests that change the sensor, and the relay that carries the state
// byte from the header parser's thread to the toolbar.
#include <cstdint>
#include <functional>
#include <string>

#include "kernel/types.h"

// Posted to the toolbar with the state byte (wParam) of a frame header.
constexpr int WM_CMOSSTATE = 0x420;

// Control ids of the toolbar's buttons.
constexpr int IDC_CMOS_FULLFRAME = 8600;
constexpr int IDC_CMOS_QFRAME_LT = 8601;
constexpr int IDC_CMOS_QFRAME_RT = 8602;
constexpr int IDC_CMOS_QFRAME_LB = 8603;
constexpr int IDC_CMOS_QFRAME_RB = 8604;
constexpr int IDC_CMOS_QFRAME_CN = 8605;
constexpr int IDC_CMOS_HROTATE = 8606;
constexpr int IDC_CMOS_VROTATE = 8607;

constexpr int kCmosButtonCount = 8;
constexpr int kCmosZoomButtonCount = 6;  // the first six rows: zoom modes 0..5
constexpr int kCmosToolBarWidth = 45;
constexpr int kCmosToolBarHeight = 300;
constexpr const char* kCmosToolBarBackground = "BMP\\CMOS\\ToolBarBG.bmp";

struct CmosToolButtonRow {
    int id;
    const char* tooltip;
    int x, y, width, height;
    const char* images[4];  // style 0x10: UP, UP, DOWN, DOWN; style 2: normal, focus, selected
    uint16_t style;
};
extern const CmosToolButtonRow CmosToolButtonTable[kCmosButtonCount];

// The sensor state as the device reports it: bits 0-3 the zoom mode (0 full
// frame, 1 left-top, 2 right-top, 3 left-bottom, 4 right-bottom, 5 centre),
// bit 7 horizontal rotate, bit 6 vertical rotate.
struct CmosSensorState {
    BYTE zoomMode = 0;
    BYTE hRotate = 0;
    BYTE vRotate = 0;
    friend bool operator==(const CmosSensorState&, const CmosSensorState&) = default;
};
CmosSensorState DecodeCmosState(unsigned wParam);
BYTE EncodeCmosState(const CmosSensorState& state);

// "/OV9653Zoom.cgi" with "Cookie" (when there is a session) and "MODE".
std::string BuildCmosZoomUrl(int mode);
// "/OV9653Rotate.cgi": the pressed direction is inverted, the other sent as
// it stands. Horizontal: "HR" = !h, then "VR" = v; vertical: "VR" = !v, then "HR" = h.
std::string BuildCmosRotateUrl(bool horizontal, const CmosSensorState& current);

// The relay between the frame-header parser (any thread) and the toolbar.
// The toolbar installs a receiver that queues the byte to its own thread and
// removes it (nullptr) before it goes away; PostCmosState never waits for the
// toolbar. Returns false when no toolbar listens.
using CmosStateReceiver = std::function<void(BYTE)>;
void SetCmosStateReceiver(CmosStateReceiver receiver);
bool PostCmosState(BYTE state);
