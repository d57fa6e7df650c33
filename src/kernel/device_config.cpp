/*
 * Maps a configuration section number to the member array that holds its raw image, picking one of
 * the two PPPOE layouts by flag. The const overload casts away const so both share one switch, and
 * it only reads through the result.
 */
#include "kernel/device_config.h"

BYTE* DeviceConfigImages::Image(int option, bool longPppoe)
{
    switch (option) {
    case SYSCFG_INF: return Inf;
    case SYSCFG_IP: return Ip;
    case SYSCFG_SECURE: return Secure;
    case SYSCFG_DNS: return Dns;
    case SYSCFG_SMTP: return Smtp;
    case SYSCFG_FTP: return Ftp;
    // Both PPPOE layouts are 68 bytes.
    case SYSCFG_PPPOE: return longPppoe ? PppoeLong : PppoeShort;
    case SYSCFG_SYSTEM: return System;
    case SYSCFG_SNTP: return Sntp;
    case SYSCFG_IMG: return Img;
    case SYSCFG_RS485: return Rs485;
    case SYSCFG_ALARM: return Alarm;
    case SYSCFG_ONLINE: return Online;
    case SYSCFG_DVRLIVE: return DvrLive;
    case SYSCFG_DVROSD: return DvrOsd;
    case SYSCFG_DVRREC: return DvrRec;
    case SYSCFG_PERI: return Peri;
    default: return nullptr;
    }
}

const BYTE* DeviceConfigImages::Image(int option, bool longPppoe) const
{
    return const_cast<DeviceConfigImages*>(this)->Image(option, longPppoe);
}
