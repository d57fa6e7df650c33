#pragma once
// The kernel's process threads (dispatcher with its one-slot mailbox, session
// teardown and rebuild) and the session life-time thread.
#include <cstdint>
#include <functional>

#include "platform/thread.h"

enum KernelCommand : uint32_t {
    Get_Image_TimeOut_Message = 1,
    Show_Jpeg_Image_Message = 2,
    Reserved_Message = 3,
    Reload_Alarm_Audio_Message = 4,
    Stop_Alarm_Audio_Message = 5,
    Exit_Kernel_Thread_Message = 6,
    Execute_Player_Message = 7,
};

// Posts a command: waits for the free slot (up to timeoutMs, and never past
// the end of the process threads), writes the command and signals it.
// Code 7 takes a pointer to a std::string file path as param1; the dispatcher
// copies it before the slot is freed. False when the command was not posted.
// `stop` (may be null): a further object that ends the wait for the slot, so
// a poster that is told to end never waits for a busy dispatcher. A thread
// that a bounded end gave up posts nothing.
bool PostKernelMessage(uint32_t code, uintptr_t param1, uint32_t param2, uint32_t timeoutMs = plat::INFINITE_WAIT,
                       plat::Waitable* stop = nullptr, plat::Waitable* stop2 = nullptr);

plat::ThreadHandle StartKernelMessageThread(uint32_t* id);
plat::ThreadHandle StartProcessTerminateThread(uint32_t* id);
plat::ThreadHandle StartProcessInitThread(uint32_t* id);
plat::ThreadHandle StartSessionLifetimeThread(uint32_t* id);

// The re-login thread's starter (the dispatcher calls it for a lost stream);
// it returns the new thread or null.
void SetReLoginStarter(std::function<plat::ThreadHandle(uint32_t* id)> starter);

// Requests of a session teardown and rebuild, with a bounded wait for the
// answer. Several threads may ask at once: each is answered by a run that
// began after its request. `stop` (may be null) ends the wait early.
bool RequestSessionTeardown(uint32_t timeoutMs, plat::Waitable* stop = nullptr);
bool RequestSessionRebuild(uint32_t timeoutMs, plat::Waitable* stop = nullptr);
