#pragma once
// Configuration pages and dialogs that the sheet constructs but never adds
// (the ZK60 peripheral page, the R.E.T.R. trigger page, the video-setting
// page) and the MPEG4 stream dialog: complete classes that no window opens.
#include <QDialog>
#include <QString>
#include <map>

#include "config/property_page.h"
#include "kernel/types.h"

// "Model :" text of a linked device type; "" for other types.
QString ZK60PeripheralModelText(BYTE type);

class CZK60Peripheral : public CPropertyPage {
    Q_OBJECT
public:
    CZK60Peripheral() : CPropertyPage("Peripheral", 288) {}
    void OnInitDialog() override;
    QString m_strId, m_strModel;
};

class CAlarmTriggerPage : public CPropertyPage {
    Q_OBJECT
public:
    CAlarmTriggerPage() : CPropertyPage("R.E.T.R.", 291) {}
    void OnInitDialog() override;
    // Hour and minute texts keep only digits, clamped to 0..23 and 0..59.
    void OnChangeHour();
    void OnChangeMinute();
    BYTE m_bRETRAlarmRecord = 0;  // filled by the main window
    int m_iRemoteRecord = 0;      // 1 "Enable", 0 "Disable"
    int m_iDayIndex = -1;
    int m_iHour = 0, m_iMinute = 0;
    DWORD m_dwCheckAddress = 0;
    int m_iQuality = 0, m_iResolution = 0, m_iOnOff = 0;
    int m_iDurationIndex = -1;
};

class CSetOrvixCmdPage;

// List indexes of the video-setting page from the stored values.
int VideoResolutionIndex(int width, int height);  // -1 when no entry matches
int VideoQualityIndex(int quality);               // -1 outside 1..100
int VideoBitRateIndex(int code);
// The stored bit-rate code of a list index 0..6 (-1 otherwise).
int VideoBitRateCode(int index);
// Width and height of a resolution index 0..2 for NTSC (videoMode 0) or PAL; false otherwise.
bool VideoResolutionSize(int index, BYTE videoMode, WORD& width, WORD& height);
// Writes the changes the page holds into `block` (the video-setting block),
// keeping `width`/`height` (the picture size) in step. Returns true when the
// picture size or the video type changed (the receive thread must restart).
// Store a width (code, width / 16, the 176 flag) or a height (code, height / 16)
// in the block; a size without an entry stores 320 or 240. Return the size stored.
WORD StoreVideoWidth(BYTE* block, WORD width);
WORD StoreVideoHeight(BYTE* block, WORD height);
bool ApplyVideoSettingBlock(const CSetOrvixCmdPage& page, BYTE videoMode, BYTE* block, WORD& width, WORD& height);

class CSetOrvixCmdPage : public CPropertyPage {
    Q_OBJECT
public:
    CSetOrvixCmdPage() : CPropertyPage("Video Setting", 306) {}
    void OnInitDialog() override;
    bool UpdateData() override;
    // A choice in the video-type list: JPEG shows the quality list, MPEG4 the bit-rate list.
    void OnSelectVideoType();
    // The indexes the page showed when it was set up (the apply compares with them).
    int m_iLoadedResolution = -1, m_iLoadedVideoType = -1, m_iLoadedQuality = -1, m_iLoadedBitRate = -1;
    int m_iResolutionIndex = -1, m_iVideoTypeIndex = -1, m_iQualityIndex = -1, m_iBitRateIndex = -1;
    WORD m_wWidth = 0, m_wHeight = 0;
};

// Dialog 261 "MPEG4 Stream Setting": four numbers with range checks; nothing reads them.
class CMpeg4StreamDialog : public QDialog {
    Q_OBJECT
public:
    explicit CMpeg4StreamDialog(QWidget* parent = nullptr);
    // The data exchange: false (with the range message) when a value is outside its range.
    bool UpdateData();
    QWidget* Control(int id) const;
    unsigned m_uBitRate = 0, m_uGop = 0, m_uWidth = 0, m_uHeight = 0;

private:
    std::map<int, QWidget*> m_controls;
};
