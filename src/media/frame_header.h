#pragma once
// The record each frame's stream header is parsed into.
#include <cstdint>

#include "platform/clock.h"

struct RTPH_Struct {
    uint32_t dwPayloadLength = 0;
    uint8_t bChannel = 0;
    uint32_t dwTimeStamp = 0;
    uint16_t wAlarmInput = 0;
    uint16_t wMotion = 0;
    uint16_t wThirdEvent = 0;
    uint8_t fHasEventWord = 0;
    uint8_t fNoPicture = 0;
    uint8_t bOnlineUsers = 0;
    char szStatus[16] = {};
    plat::SYSTEMTIME stDeviceTime;
    uint32_t dwFlags = 0;
};

// Header parser of the live stream; the frame loop fills m_RTPH_Struct.
class CStreamHeaderParser {
public:
    RTPH_Struct m_RTPH_Struct;
};
