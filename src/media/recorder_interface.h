#pragma once
// What the live video pipeline asks of the frame ring and the recorders.
// These are the only calls the receive, compose and re-login threads make
// into recording; the recording side gives them their bodies.
#include <cstdint>
#include <string>

struct RTPH_Struct;

// The compose thread hands every decoded (or no-picture) frame over: the
// compressed picture and its header record (time stamp in ms, no-picture
// flag, channel). Called once per frame on the compose thread; must not block
// for long and must not keep the pointer.
void OnFrameComposed(const uint8_t* jpeg, uint32_t length, const RTPH_Struct& header);

// Alarm recording, started and stopped by the header parser on the receive
// thread. Start records into `folder` ("Record Path").
bool StartAlarmRecording(const std::string& folder);
void StopAlarmRecording();
bool IsAlarmRecordingActive();

// Manual recording after a re-login: continues in the file that was open
// before the stream was lost. True when a record file was open.
bool ResumeManualRecording();
