#pragma once
// How the kernel starts the three video worker threads of a session. The
// media layer owns them (media/video_threads.h) and registers its starters
// at start-up (RegisterVideoThreads), as the main window registers its
// MainWindowHooks; without them InitLoginResource starts none and fails.
#include <cstdint>

#include "platform/thread.h"

struct VideoThreadStarters {
    plat::ThreadHandle (*receive)(uint32_t* id) = nullptr;
    plat::ThreadHandle (*compose)(uint32_t* id) = nullptr;
    plat::ThreadHandle (*show)(uint32_t* id) = nullptr;
    // The receive thread's last failure code, for diagnosis (GetVideoErrorCode).
    uint32_t (*lastError)() = nullptr;
};

// Set before the first login; read when a session starts.
void SetVideoThreadStarters(const VideoThreadStarters& starters);
VideoThreadStarters GetVideoThreadStarters();
