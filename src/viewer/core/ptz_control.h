#pragma once
// PTZ control without widgets: the slave list of "/PTZReset.cgi", the select
// and return bodies, the PTZ selection's state changes, the hot-point grid and
// packet, TURBO and Power. The main window's handlers call these and only
// add their buttons, tooltips and dialogs.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/types.h"
#include "kernel/device/layout_tables.h"
#include "kernel/device/linked_devices.h"

// ---------------------------------------------------------------- slave list
struct PtzSlave {
    BYTE id = 0;
    BYTE type = 0;
};
// At most this many slaves are taken from a reply: the list holds the device
// itself and one entry per slave.
constexpr int kMaxPtzSlaves = LinkedDeviceList::kMaxEntries - 1;
constexpr int kSlaveReplyBytes = 1024;

// Reads "SLAVENUM" and the n groups "SID", "STYPE" ("1" is type 11) and
// "SPROTOCOL" (1 turns type 11 into 18). A key not found keeps the value of
// the slave before. A count beyond kMaxPtzSlaves is cut to it; ids and types
// outside 0..255 and types outside the device-type table read as 0.
std::vector<PtzSlave> ParseSlaveList(std::string_view reply);

// "/PTZReset.cgi" with "Cookie", 15-s limits, reply up to 1,024 bytes.
// 4065 on failure.
bool RequestSlaveList(std::string* reply);

// Rebuilds the list: the device itself (type of master 0) then one master per
// slave. The entry that was current (by its master ordinal) stays current when
// it still exists, else the device itself.
void RebuildFromSlaves(LinkedDeviceList& list, const std::vector<PtzSlave>& slaves);
// Before a channel change on a multi-channel 16/8/4-channel device: 0 after a
// failed request, else 1.
int SlaveListRefresh();

// ---------------------------------------------------------------- bodies
using PtzBody = std::vector<BYTE>;
// n = 1..16; empty for other numbers.
PtzBody PtzSelectBody(int n);
PtzBody PtzReturnBody();
// Hot-point packet for a device type, id, level weight and cell.
PtzBody HotPointBody(BYTE type, BYTE id, BYTE weight, BYTE cell);

// ---------------------------------------------------------------- PTZ selection
// ZK10, ZK20 and ZK30 at GUEST or NORMAL USER: PTZ_CONTROL does nothing.
bool PtzControlAllowed();
// For the 16/8/4-channel family: request the slave list and update the slaves
// in place. False after a failed request (the caller stops).
bool RefreshSlavesInPlace();

enum class PtzDialogEnd { Ok, Cancel, Escape };
struct PtzSelection {
    bool proceed = false;       // a body is to be sent
    int message = 0;            // 4095 for a bad PTZ number
    PtzBody body;
    int buttonImage = -1;       // PTZ_CONTROL image to show (-1 unchanged)
    int tooltipHalf = -1;       // 0 "PTZ_CONTROL_ON", 1 "PTZ_CONTROL_OFF", -1 unchanged
    bool resendSlaveReset = false;  // CANCEL on the 16/8/4-channel family
};
// Applies the dialog's end to C_ControlD and b_HotPointMode.
PtzSelection ApplyPtzSelection(PtzDialogEnd end, int n);
// Sends a select or return body ("Control", "MASTER" = 1, "Cookie"); on
// failure w_MarkFrames := 2 and 4065.
bool SendPtzSelectBody(const PtzBody& body);
// b_HotPointMode after a slave of `type` became current.
BYTE HotPointModeFor(BYTE type);

// ---------------------------------------------------------------- hot point
// The cell byte (row x 16 + column) of a click in `rect`; -1 when the click is
// not strictly inside (in full screen not more than 8 pixels inside).
int HotPointCell(const LayoutRect& rect, int x, int y, bool fullScreen);
// The marker's place relative to the video rectangle.
void HotPointMarker(const LayoutRect& video, const LayoutRect& fullRect, bool fullScreen, int x, int y,
                    WORD* markX, WORD* markY);
// The whole click: cell, packet, request; w_MarkFrames := 4 on success, 4065
// on failure. Returns 0 (nothing happens) for a click outside the grid.
int SendHotPoint(const LayoutRect& video, const LayoutRect& fullRect, bool fullScreen);

// ---------------------------------------------------------------- TURBO and Power
// Toggles f_TurboOn; returns the new state.
bool ToggleTurbo();
struct KeyImages {
    int key;
    std::string normal, hover;  // the third image is given by the caller's rule
};
// The images of keys 54, 55, 57, 58 and 30-33 for a layout mode and TURBO state.
std::vector<KeyImages> TurboKeyImages(WORD layoutMode, bool turboOn);
// The Power button: 4034 without a session, 4093 without a macro entry; the
// state flips whenever the command was tried.
int SendPowerCommand();
