#pragma once
// Raw images of the device's configuration sections, as fetched with
// "/GetSysCfg.cgi" and sent back whole with "/SetSysCfg.cgi". The field
// layouts inside the sections belong to the configuration pages; here every
// section is a byte image of its fixed size.
#include <cstddef>
#include <cstdint>

#include "kernel/types.h"

// Section numbers, their "Option" texts and sizes.
enum SysCfgOptionId : BYTE {
    SYSCFG_INF = 0,
    SYSCFG_IP = 1,
    SYSCFG_SECURE = 2,
    SYSCFG_DNS = 3,
    SYSCFG_SMTP = 4,
    SYSCFG_FTP = 5,
    SYSCFG_PPPOE = 6,
    SYSCFG_SYSTEM = 7,
    SYSCFG_SNTP = 8,
    SYSCFG_IMG = 9,
    SYSCFG_RS485 = 10,
    SYSCFG_ALARM = 11,
    SYSCFG_ONLINE = 12,
    SYSCFG_DVRLIVE = 13,
    SYSCFG_DVROSD = 14,
    SYSCFG_DVRREC = 15,
    SYSCFG_PERI = 16,
    SYSCFG_ALL = 17,
};

struct SysCfgOptionEntry {
    const char* text;
    WORD size;  // bytes; 0 for "ALL" (by model)
};
inline constexpr int kSysCfgOptionCount = 18;
inline constexpr SysCfgOptionEntry SysCfgOption[kSysCfgOptionCount] = {
    {"INF", 44},     {"IP", 24},     {"SECURE", 196}, {"DNS", 12},       {"SMTP", 440},  {"FTP", 104},
    {"PPPOE", 68},   {"SYSTEM", 36}, {"SNTP", 36},    {"IMG", 12},       {"RS485", 124}, {"ALARM", 24},
    {"ONLINE", 240}, {"DVRLIVE", 772}, {"DVROSD", 20}, {"DVRREC", 132}, {"PERI", 16},   {"ALL", 0},
};

struct DeviceConfigImages {
    BYTE Inf[44] = {};
    BYTE Ip[24] = {};
    BYTE Secure[196] = {};
    BYTE Dns[12] = {};
    BYTE Smtp[440] = {};
    BYTE Ftp[104] = {};
    BYTE PppoeShort[68] = {};  // short-credential layout
    BYTE PppoeLong[68] = {};   // long-credential layout
    BYTE System[36] = {};
    BYTE Sntp[36] = {};
    BYTE Img[12] = {};
    BYTE Rs485[124] = {};
    BYTE Alarm[24] = {};
    BYTE Online[240] = {};
    BYTE DvrLive[772] = {};
    BYTE DvrOsd[20] = {};
    BYTE DvrRec[132] = {};
    BYTE Peri[16] = {};

    // The image of section `option` (for PPPOE the long or short one); null
    // for "ALL" and unknown numbers. Its size is SysCfgOption[option].size.
    BYTE* Image(int option, bool longPppoe);
    const BYTE* Image(int option, bool longPppoe) const;
};

// One row of an "ALL" reply layout.
struct SysCfgAllRow {
    BYTE option;
    WORD offset;
    WORD size;
};

// The "ALL" layout of the video-server group (ZK40, ZK50, ZK60 family):
// 13 sections, fixed part 1136 bytes, then up to 240 bytes of ONLINE.
inline constexpr SysCfgAllRow kSysCfgAllVideoServer[] = {
    {SYSCFG_INF, 0, 44},       {SYSCFG_IP, 44, 24},      {SYSCFG_SECURE, 68, 196}, {SYSCFG_DNS, 264, 12},
    {SYSCFG_SMTP, 276, 440},   {SYSCFG_FTP, 716, 104},   {SYSCFG_PPPOE, 820, 68},  {SYSCFG_SYSTEM, 888, 36},
    {SYSCFG_SNTP, 924, 36},    {SYSCFG_IMG, 960, 12},    {SYSCFG_RS485, 972, 124}, {SYSCFG_ALARM, 1096, 24},
    {SYSCFG_PERI, 1120, 16},
};
inline constexpr WORD kSysCfgAllVideoServerFixed = 1136;

// The "ALL" layout of every other model (the ZK10 family): 15 sections, fixed
// part 2044 bytes, then up to 240 bytes of ONLINE.
inline constexpr SysCfgAllRow kSysCfgAllDvr[] = {
    {SYSCFG_INF, 0, 44},        {SYSCFG_IP, 44, 24},        {SYSCFG_SECURE, 68, 196}, {SYSCFG_DNS, 264, 12},
    {SYSCFG_SMTP, 276, 440},    {SYSCFG_FTP, 716, 104},     {SYSCFG_PPPOE, 820, 68},  {SYSCFG_SYSTEM, 888, 36},
    {SYSCFG_SNTP, 924, 36},     {SYSCFG_IMG, 960, 12},      {SYSCFG_RS485, 972, 124}, {SYSCFG_ALARM, 1096, 24},
    {SYSCFG_DVRLIVE, 1120, 772}, {SYSCFG_DVROSD, 1892, 20}, {SYSCFG_DVRREC, 1912, 132},
};
inline constexpr WORD kSysCfgAllDvrFixed = 2044;
inline constexpr WORD kSysCfgOnlineSize = 240;
