#pragma once
// The three video worker threads of a session: receive, compose/decode, show.
#include <cstdint>

#include "platform/thread.h"

plat::ThreadHandle StartReceiveThread(uint32_t* id);
plat::ThreadHandle StartComposeThread(uint32_t* id);
plat::ThreadHandle StartShowThread(uint32_t* id);
