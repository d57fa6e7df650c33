/*
 * Holds the sensor toolbar's button table, converts the device's one-byte sensor state to zoom and
 * rotate fields and back, builds the zoom and rotate CGI URLs, and relays reported state to one
 * registered receiver. DecodeCmosState and EncodeCmosState share one bit layout, and
 * BuildCmosRotateUrl flips only the chosen axis of the current state. One mutex guards the
 * receiver in both SetCmosStateReceiver and PostCmosState.
 */
#include "viewer/core/cmos_sensor.h"

#include <mutex>

#include "kernel/cgi_client.h"

// One row per button: id, tooltip, position and size, four bitmaps and a last number, 16 for the
// zoom rows and 2 for the rotate rows, whose fourth bitmap is nullptr.
const CmosToolButtonRow CmosToolButtonTable[kCmosButtonCount] = {
    {IDC_CMOS_FULLFRAME, "View Full Frame", 6, 10, 30, 30,
     {"BMP\\CMOS\\FullFrame_UP.bmp", "BMP\\CMOS\\FullFrame_UP.bmp", "BMP\\CMOS\\FullFrame_DOWN.bmp",
      "BMP\\CMOS\\FullFrame_DOWN.bmp"},
     16},
    {IDC_CMOS_QFRAME_LT, "Zoom Left-top Quad Frame", 6, 44, 30, 30,
     {"BMP\\CMOS\\QFrame_LT_UP.bmp", "BMP\\CMOS\\QFrame_LT_UP.bmp", "BMP\\CMOS\\QFrame_LT_DOWN.bmp",
      "BMP\\CMOS\\QFrame_LT_DOWN.bmp"},
     16},
    {IDC_CMOS_QFRAME_RT, "Zoom Right-top Quad Frame", 6, 78, 30, 30,
     {"BMP\\CMOS\\QFrame_RT_UP.bmp", "BMP\\CMOS\\QFrame_RT_UP.bmp", "BMP\\CMOS\\QFrame_RT_DOWN.bmp",
      "BMP\\CMOS\\QFrame_RT_DOWN.bmp"},
     16},
    {IDC_CMOS_QFRAME_LB, "Zoom Left-bottom Quad Frame", 6, 112, 30, 30,
     {"BMP\\CMOS\\QFrame_LB_UP.bmp", "BMP\\CMOS\\QFrame_LB_UP.bmp", "BMP\\CMOS\\QFrame_LB_DOWN.bmp",
      "BMP\\CMOS\\QFrame_LB_DOWN.bmp"},
     16},
    {IDC_CMOS_QFRAME_RB, "Zoom Right-bottom Quad Frame", 6, 146, 30, 30,
     {"BMP\\CMOS\\QFrame_RB_UP.bmp", "BMP\\CMOS\\QFrame_RB_UP.bmp", "BMP\\CMOS\\QFrame_RB_DOWN.bmp",
      "BMP\\CMOS\\QFrame_RB_DOWN.bmp"},
     16},
    {IDC_CMOS_QFRAME_CN, "Zoom Center Quad Frame", 6, 180, 30, 30,
     {"BMP\\CMOS\\QFrame_CN_UP.bmp", "BMP\\CMOS\\QFrame_CN_UP.bmp", "BMP\\CMOS\\QFrame_CN_DOWN.bmp",
      "BMP\\CMOS\\QFrame_CN_DOWN.bmp"},
     16},
    {IDC_CMOS_HROTATE, "Horizontal rotate", 6, 214, 30, 30,
     {"BMP\\CMOS\\CMOS_HR_UP.bmp", "BMP\\CMOS\\CMOS_HR_DOWN.bmp", "BMP\\CMOS\\CMOS_HR_DOWN.bmp", nullptr}, 2},
    {IDC_CMOS_VROTATE, "Vertical rotate", 6, 248, 30, 30,
     {"BMP\\CMOS\\CMOS_VR_UP.bmp", "BMP\\CMOS\\CMOS_VR_DOWN.bmp", "BMP\\CMOS\\CMOS_VR_DOWN.bmp", nullptr}, 2},
};

CmosSensorState DecodeCmosState(unsigned wParam)
{
    CmosSensorState s;
    // Bits 0..3 hold the zoom mode, bit 7 the horizontal and bit 6 the vertical rotate; e.g. 0xC3
    // decodes to zoom 3 with both rotates 1.
    s.zoomMode = BYTE(wParam & 0x0F);
    s.hRotate = (wParam & 0x80) ? 1 : 0;
    s.vRotate = (wParam & 0x40) ? 1 : 0;
    return s;
}

BYTE EncodeCmosState(const CmosSensorState& state)
{
    // The zoom mode is masked to four bits, so a mode of 18 encodes as 2.
    return BYTE((state.zoomMode & 0x0F) | (state.hRotate ? 0x80 : 0) | (state.vRotate ? 0x40 : 0));
}

std::string BuildCmosZoomUrl(int mode)
{
    CgiRequest req(CGI_CMOSZOOM);
    req.AddCookie();
    // The mode goes out as given, with no range check here.
    req.AddIntParam("MODE", mode);
    return req.Url();
}

std::string BuildCmosRotateUrl(bool horizontal, const CmosSensorState& current)
{
    CgiRequest req(CGI_CMOSROTATE);
    req.AddCookie();
    // Only the chosen axis is flipped and listed first; the other goes out unchanged, e.g. hRotate
    // 1, vRotate 0 with horizontal gives HR=0, VR=0.
    if (horizontal) {
        req.AddIntParam("HR", current.hRotate ? 0 : 1);
        req.AddIntParam("VR", current.vRotate);
    } else {
        req.AddIntParam("VR", current.vRotate ? 0 : 1);
        req.AddIntParam("HR", current.hRotate);
    }
    return req.Url();
}

namespace {
std::mutex g_receiverLock;
CmosStateReceiver g_receiver;
}  // namespace

void SetCmosStateReceiver(CmosStateReceiver receiver)
{
    std::lock_guard<std::mutex> g(g_receiverLock);
    // An empty receiver unregisters, and PostCmosState then returns false.
    g_receiver = std::move(receiver);
}

bool PostCmosState(BYTE state)
{
    // The receiver only queues the byte, so holding the lock while it runs
    // keeps the toolbar from going away in between and never blocks for long.
    std::lock_guard<std::mutex> g(g_receiverLock);
    // False tells the caller the state went nowhere.
    if (!g_receiver) return false;
    g_receiver(state);
    return true;
}
