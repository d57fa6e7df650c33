/*
 * Builds JPEG test pictures with libjpeg-turbo, and creates and tears down an AppGlobals whose
 * recorders run without a device. CreateRecordingApp and DestroyRecordingApp go in pairs. The
 * teardown stops recording, waits for the record files, ends the threads, and only then closes
 * resources, frees buffers and resets the globals the creation set.
 */
#include "support/test_frames.h"

#include <cstring>
#include <turbojpeg.h>

#include "kernel/app_globals.h"
#include "kernel/recording/alarm_db.h"
#include "kernel/recording/recorders.h"
#include "kernel/session/app.h"
#include "platform/paths.h"

std::vector<uint8_t> MakeTestJpeg(int width, int height, int seed)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            // Each channel is its own ramp shifted by seed, so different seeds give different
            // pictures; uint8_t wraps, so seed 7 at x=0 gives 259, which becomes 3 in red.
            p[0] = uint8_t(seed * 37 + x);
            p[1] = uint8_t(seed * 11 + y);
            p[2] = uint8_t(seed * 5 + x + y);
        }
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    // Pitch 0 makes rows width*3 bytes long; if compression fails, the returned vector is empty.
    if (tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

void CreateRecordingApp(const std::string& folder)
{
    plat::SetProgramFolderOverride(folder);
    g_SystemConfig.SetFolder(folder);
    g_lpApp = new AppGlobals();
    AppGlobals& a = *g_lpApp;
    a.m_Setting.m_strRecordPath = folder;
    a.m_Setting.m_strProgramFolder = folder;
    a.m_Setting.m_strServerName = "192.168.1.20";
    a.m_Setting.m_strUsername = "operator";
    a.m_Setting.m_bSelectedChannel = 2;
    a.w_ImageWidth = 64;
    a.w_ImageHeight = 48;
    std::strcpy(g_szSessionID, "a/.b5678");
    a.FrameRing.AllocateBuffer();
    a.C_AlarmRecord.CreateResource();
    a.C_UserRecord.CreateResource();
    a.C_SchRecord.CreateResource();
    a.h_EndofGetJpegImageEvent = plat::CreateEvent(true, false);
    a.C_AlarmRecord.CreateThread();
    a.C_UserRecord.CreateThread();
}

void DestroyRecordingApp()
{
    if (!g_lpApp) return;
    AppGlobals& a = *g_lpApp;
    // The recorders are told to stop before the code waits for their files and ends their threads,
    // and resources close only after the threads have ended.
    a.C_AlarmRecord.Quit();
    a.C_UserRecord.StopRecord();
    WaitForRecordFilesFinished(10000);  // nothing writes into the folder after the test
    a.C_AlarmRecord.EndThread(2000);
    a.C_UserRecord.EndThread(2000);
    a.C_AlarmRecord.CloseResource();
    a.C_UserRecord.CloseResource();
    a.C_SchRecord.CloseResource();
    a.C_AlarmRecord.FreeBuffer();
    a.C_UserRecord.FreeBuffer();
    a.FrameRing.FreeBuffer();
    delete g_lpApp;
    g_lpApp = nullptr;
    std::memset(g_szSessionID, 0, sizeof(g_szSessionID));
    g_SystemConfig.SetFolder("");
    plat::SetProgramFolderOverride("");
}
