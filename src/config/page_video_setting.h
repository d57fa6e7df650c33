#pragma once
// The "Video Setting" page (video type, resolution, quality, bit rate) and
// the apply of its choices into the video-setting block. The sheet
// constructs it but adds it for no model.
#include "config/property_page.h"
#include "kernel/types.h"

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
