#pragma once
// Helpers and user-message handlers of the main window that nothing in the
// client calls or sends: they work on CMarvolenDlg's public interface.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class CMarvolenDlg;

// User messages of the main window handled here.
enum : int {
    WM_MAIN_RECORD_IMAGE = 0x403,
    WM_MAIN_RECONNECT = 0x404,
    WM_MAIN_NOP_405 = 0x405,
    WM_MAIN_NOP_408 = 0x408,
    WM_MAIN_LINKED_PACKET = 0x409,
};

// The helper that returns 0.
int MarvolenReturnZero(CMarvolenDlg& dlg);
// Loads an icon file at 16 x 16 and gives it to the button `controlId`;
// false when there is no such button or the file cannot be read.
bool MarvolenSetIcon(CMarvolenDlg& dlg, const std::string& iconFile, int controlId);
// Loads a bitmap file and gives it to the button `controlId` at its own size.
bool MarvolenSetBitmap(CMarvolenDlg& dlg, const std::string& bitmapFile, int controlId);

// The delay of 0x404 before its two CONNECT/DISCONNECT runs: tick mod 2000 ms.
uint32_t ReconnectDelay(uint32_t tick);
// The 9-byte packet of 0x409 from the current linked device and the user's
// level (built, never sent).
std::array<uint8_t, 9> CurrentLinkedDevicePacket();

// Handles 0x403, 0x404, 0x405, 0x408 and 0x409 (returns 0); false for any
// other message. 0x404 waits on a timer, never on the window's own thread.
bool HandleMarvolenUserMessage(CMarvolenDlg& dlg, int message, std::array<uint8_t, 9>* packet = nullptr);

// Tests replace the CONNECT/DISCONNECT run of 0x404; null restores it.
void SetReconnectCommand(std::function<void(CMarvolenDlg&)> command);
