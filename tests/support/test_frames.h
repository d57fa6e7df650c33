#pragma once
// Small JPEG pictures for the recording and player tests, and the set-up of
// the recorders as a session has them.
#include <cstdint>
#include <string>
#include <vector>

// A baseline JPEG of width x height whose colour follows `seed`.
std::vector<uint8_t> MakeTestJpeg(int width, int height, int seed);

// Creates AppGlobals with the ring, the recorders' objects and the session end
// event, record folder and program folder `folder`, and starts the alarm and
// manual recorder threads. DestroyRecordingApp() ends and frees everything.
void CreateRecordingApp(const std::string& folder);
void DestroyRecordingApp();
