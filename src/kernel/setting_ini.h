#pragma once
// "Setting.ini": the client's settings, one section "Halvetra" beside the program.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/shared_text.h"
#include "kernel/types.h"

// Build settings: the user name and password a fresh client offers on its
// login window (the accounts the devices ship with). Kept here, never in a file.
struct DefaultCredentials {
    static std::string UserName();
    static std::string Password();
};

class CSettingINI {
public:
    CSettingINI();

    int Load();
    int Save();

    // Full path of "Setting.ini" (in the program folder).
    std::string FilePath() const;

    std::array<std::string, 47> m_strKeyNames;
    std::atomic<DWORD> m_dwImageResolution{0};  // changed by the request worker, read by a re-login
    DWORD m_dwBrightness = 0, m_dwContrast = 0, m_dwSaturation = 0;
    SharedText m_strPassword;  // never written to the file; the sheet changes it while a re-login reads it
    // Read and written by several threads: each read is a copy.
    SharedText m_strUsername;
    SharedText m_strServerName;
    std::atomic<WORD> m_wWebPort{0};  // a connect and the IP section's reply set it; every request reads it
    // The host name a login resolved into m_strServerName ("" when none); a
    // login sets it while a re-login reads it. Names of kServerHostNameSize
    // characters or more are not kept.
    SharedText m_szServerHostName;
    static constexpr size_t kServerHostNameSize = 256;
    DWORD m_dwSubPortNumber = 0;
    WORD m_wZoomRatio = 0, m_wFrameRate = 0, m_wTargetBitRate = 0, m_wPeakBitRate = 0, m_wControlBitRateType = 0;
    BYTE m_bResolutionType = 0, m_bImageQuality = 0;
    std::atomic<BYTE> m_bAlarmAutoSwitchVideo{0};  // read by the stream's header parser
    WORD m_wSearchListHDD = 0;
    BYTE m_bSearchListType = 0;
    WORD m_wSearchListMaxNumber = 0;
    std::atomic<BYTE> m_bSelectedChannel{0};  // a channel click sets it while a re-login reads it
    // A login stores them on its own thread while the LAN search reads them.
    std::atomic<WORD> m_wLastConnectionMAC1{0}, m_wLastConnectionMAC2{0};
    BYTE m_bRETRAlarmRecord = 0;
    std::atomic<BYTE> m_bAlarmTriggerRecord{0};  // read by the stream's header parser
    WORD m_wAlarmEnableButton = 0;
    std::atomic<DWORD> m_dwAlarmTriggerQuality{0};  // as m_dwImageResolution
    DWORD m_dwAlarmTriggerResolution = 0;
    DWORD m_dwTriggerWavPathLoword = 0;
    BYTE m_bTriggerCloseTimeHour = 0, m_bTriggerCloseTimeMin = 0, m_bTriggerCloseTimeDate = 0;
    std::string m_strDesktopPath;
    std::string m_strUpgradeFWPath, m_strUpgradeDVRFWPath;
    SharedText m_strRecordPath;    // the sheet's APPLY stores it while the receive thread starts an alarm recording
    SharedText m_strSnapshotPath;  // the sheet's APPLY stores it while the receive thread saves a snapshot
    std::string m_strProgramFolder;
    SharedText m_strTriggerWavPath;  // the sheet's APPLY stores it while the command thread loads the sound
    std::string m_strNetworkFileDirectory;
    DWORD m_dwDynamicDownloadOption = 0;

    // "Turbo repeat step" is read and written here but lives in AppGlobals.
    BYTE* m_pTurboRepeatStep = nullptr;
};
