#pragma once
// What the kernel asks of the main window: the window registers its hooks
// (SetMainWindowHooks); kernel threads, the recorders and the stream header
// parser call them. Defined with the start-up (kernel/session/app.cpp).
#include <cstddef>
#include <cstdint>
#include <string>

// What the kernel threads ask of the main window while it stands.
class MainWindowHooks {
public:
    virtual ~MainWindowHooks() = default;
    // Command 2: draw the current picture, then set h_FinishShowImageJobEvent.
    virtual void ShowImageJob() = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void ClearInfoTexts() = 0;
    // The session life time has run out: close the main window (and the client).
    virtual void PostLifeTimeUp() = 0;
    // Show the CONNECT button as disconnected.
    virtual void ShowDisconnected() = 0;

    // The live video and re-login side. Called from worker threads: a window
    // posts these to its own thread. Without a window they do nothing.
    // WM_POSTALARMAUDIO: lParam 0 starts the alarm sound, 2 stops it.
    virtual void PostAlarmAudio(int /*lParam*/) {}
    // Motion auto switch: show channel n (1-based).
    virtual void SelectChannel(int /*channel*/) {}
    // WM_UPDATEINFOAREA: repaint the information area (device clock, notices).
    virtual void PostUpdateInfoArea() {}
    // WM_CMOSSTATE to the camera-sensor toolbar.
    virtual void PostCmosState(uint8_t /*state*/) {}
    // The size of the picture about to be shown (the window lays itself out
    // for it), and the channel of every decoded picture.
    virtual void OnImageSize(uint16_t /*width*/, uint16_t /*height*/) {}
    virtual void SetCurrentChannel(int /*channel*/) {}
    // WM_SHOWSTATUS from the re-login thread (code in lParam).
    virtual void PostShowStatus(int /*code*/, uintptr_t /*wParam*/) {}
    // Re-login: clear the alarm-channel text; put the PTZ control button back
    // to its first image; reload the button set and lay out after a login;
    // show the RECORD button as recording.
    virtual void ClearAlarmChannelText() {}
    virtual void ResetPtzControlButton() {}
    virtual void ApplyDeviceLayout() {}
    virtual void ShowRecording(bool /*on*/) {}
    // The decode buffer [begin, begin + bytes) is about to be written or
    // freed: a window still showing a picture there copies it first.
    virtual void LetGoOfPicture(const uint8_t* /*begin*/, size_t /*bytes*/) {}
};
void SetMainWindowHooks(MainWindowHooks* hooks);
MainWindowHooks* GetMainWindowHooks();
