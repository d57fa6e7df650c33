#include "media/video_threads.h"

#include "kernel/app_globals.h"
#include "kernel/handles.h"

// The threads keep their own references to the session events, so the
// release steps may close (reset) the members while they still wait.

plat::ThreadHandle StartReceiveThread(uint32_t* id)
{
    AppGlobals* a = g_lpApp;
    auto start = Grab(a->h_StartToGetJpegImageEvent);
    auto end = Grab(a->h_EndofGetJpegImageEvent);
    auto reset = Grab(a->h_NotifyGetJPEGImageThreadResetEvent);
    auto feedback = Grab(a->h_FeedBackForNotifyResetEvent);
    if (!start || !end || !reset || !feedback) return nullptr;
    return plat::CreateThread(
        [start, end, reset, feedback]() -> uint32_t {
            for (;;) {
                int w = plat::WaitForAny({reset.get(), end.get(), start.get()}, plat::INFINITE_WAIT);
                if (w == plat::WAIT_OBJECT_0) {
                    feedback->Set();  // the stop handshake
                    return 0;
                }
                if (w == plat::WAIT_OBJECT_0 + 1) return 0;
            }
        },
        id);
}

plat::ThreadHandle StartComposeThread(uint32_t* id)
{
    auto end = Grab(g_lpApp->h_EndofGetJpegImageEvent);
    if (!end) return nullptr;
    return plat::CreateThread(
        [end]() -> uint32_t {
            plat::WaitForSingleObject(end, plat::INFINITE_WAIT);
            return 0;
        },
        id);
}

plat::ThreadHandle StartShowThread(uint32_t* id)
{
    auto end = Grab(g_lpApp->h_EndofShowImageEvent);
    auto endAll = Grab(g_lpApp->h_EndofGetJpegImageEvent);
    if (!end || !endAll) return nullptr;
    return plat::CreateThread(
        [end, endAll]() -> uint32_t {
            plat::WaitForAny({end.get(), endAll.get()}, plat::INFINITE_WAIT);
            return 0;
        },
        id);
}
