/*
 * Recording entry points without recorders: composed frames are dropped, and each start or resume
 * request returns false.
 */
#include "media/recorder_interface.h"

#include "media/frame_header.h"

// Without recorders nothing is recorded.
void OnFrameComposed(const uint8_t*, uint32_t, const RTPH_Struct&) {}
bool StartAlarmRecording(const std::string&) { return false; }
void StopAlarmRecording() {}
bool IsAlarmRecordingActive() { return false; }
bool ResumeManualRecording() { return false; }
