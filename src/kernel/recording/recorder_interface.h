#pragma once
// What the live video pipeline calls of the recorders.
#include <cstdint>

#include "kernel/recording/frame_header.h"
#include "platform/sync.h"

// The decoding step, for every decoded or no-picture frame: keeps it in the
// ring and hands it to a running recording. Returns after every recorder is
// done with the slot it overwrites, or at the session's end.
// `width` and `height` are the decoded picture's size; the form without them
// takes the last decoded size. `threadStop`, the calling thread's own stop
// (a DISCONNECT), also ends the wait for a recorder.
void OnFrameComposed(const uint8_t* jpeg, uint32_t length, const RTPH_Struct& header, uint16_t width,
                     uint16_t height, plat::Waitable* threadStop = nullptr);
void OnFrameComposed(const uint8_t* jpeg, uint32_t length, const RTPH_Struct& header);

// The header parser: an event word is present (start, when none runs) or gone (stop).
void StartAlarmRecording();
void StopAlarmRecording();
