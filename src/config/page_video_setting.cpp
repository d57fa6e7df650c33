/*
 * Translates between the video-setting block and the page's four lists. When OnInitDialog loads
 * the page, the index functions turn stored bytes and the picture size into list positions, and a
 * copy of each index is kept. ApplyVideoSettingBlock later writes back only the choices whose
 * index differs from that copy, through the code tables and the Store helpers. The video type
 * decides whether the quality list or the bit-rate list is shown.
 */
#include "config/page_video_setting.h"

#include <QComboBox>

#include "config/page_util.h"
#include "kernel/app_globals.h"

namespace {
constexpr int kBitRateLabelId = 20001;  // the "BitRate :" label (no id of its own in the template)
}  // namespace

int VideoResolutionIndex(int width, int height)
{
    // Either height is accepted at each width, whatever the video mode: 352 x 288 and 352 x 240
    // both give index 1.
    if (width == 176 && (height == 112 || height == 144)) return 2;
    if (width == 352 && (height == 240 || height == 288)) return 1;
    if (width == 704 && (height == 480 || height == 576)) return 0;
    return -1;
}

int VideoQualityIndex(int quality)
{
    // Example: 50 gives 1, while 0 or 101 give -1 and leave the list without a selection.
    if (quality >= 1 && quality <= 49) return 0;
    if (quality >= 50 && quality <= 69) return 1;
    if (quality >= 70 && quality <= 100) return 2;
    return -1;
}

int VideoBitRateIndex(int code)
{
    // Never returns -1: any code up to 20, negatives included, gives 0, and anything above 152
    // gives 6.
    if (code <= 20) return 0;
    if (code <= 33) return 1;
    if (code <= 50) return 2;
    if (code <= 67) return 3;
    if (code <= 101) return 4;
    if (code <= 152) return 5;
    return 6;
}

int VideoBitRateCode(int index)
{
    // Each code lies in the range that VideoBitRateIndex maps back to the same index, so 34 reads
    // back as 2 and 153 as 6.
    static const int kCodes[] = {17, 21, 34, 51, 68, 102, 153};
    return index >= 0 && index < 7 ? kCodes[index] : -1;
}

bool VideoResolutionSize(int index, BYTE videoMode, WORD& width, WORD& height)
{
    static const WORD kWidth[] = {704, 352, 176};
    static const WORD kNtsc[] = {480, 240, 112};
    static const WORD kPal[] = {576, 288, 144};
    if (index < 0 || index > 2) return false;
    width = kWidth[index];
    height = videoMode == 0 ? kNtsc[index] : kPal[index];
    return true;
}

WORD StoreVideoWidth(BYTE* block, WORD width)
{
    static const struct {
        WORD width;
        BYTE code, sixteenths;
    } kWidths[] = {{176, 4, 11}, {320, 3, 20}, {352, 2, 22}, {640, 1, 40}, {704, 0, 44}, {720, 0, 45}};
    WORD stored = 320;
    BYTE code = 3, sixteenths = 20;
    // A width that matches no entry keeps the 320 defaults; 176 is the only width that sets byte
    // 12, and the block must reach that byte.
    for (const auto& w : kWidths)
        if (w.width == width) {
            stored = width;
            code = w.code;
            sixteenths = w.sixteenths;
        }
    block[7] = code;
    block[9] = sixteenths;
    block[12] = stored == 176 ? 1 : 0;
    return stored;
}

WORD StoreVideoHeight(BYTE* block, WORD height)
{
    static const struct {
        WORD height;
        BYTE code, sixteenths;
    } kHeights[] = {{112, 1, 7}, {144, 1, 9}, {240, 1, 15}, {288, 1, 18}, {480, 0, 30}, {576, 0, 36}};
    WORD stored = 240;
    BYTE code = 1, sixteenths = 15;
    for (const auto& h : kHeights)
        if (h.height == height) {
            stored = height;
            code = h.code;
            sixteenths = h.sixteenths;
        }
    block[8] = code;
    block[10] = sixteenths;
    return stored;
}

bool ApplyVideoSettingBlock(const CSetOrvixCmdPage& page, BYTE videoMode, BYTE* block, WORD& width, WORD& height)
{
    bool restart = false;
    WORD w = 0, h = 0;
    // No resolution chosen: the picture size stays as it is.
    if (VideoResolutionSize(page.m_iResolutionIndex, videoMode, w, h)) {
        // The size is compared with the one loaded into the page, so choosing the size already in
        // use writes nothing and asks for no restart.
        if (w != page.m_wWidth) {
            const WORD stored = StoreVideoWidth(block, w);
            if (stored != w) width = stored;
            restart = true;
        }
        if (h != page.m_wHeight) {
            const WORD stored = StoreVideoHeight(block, h);
            if (stored != h) height = stored;
            restart = true;
        }
    }
    if (page.m_iBitRateIndex != page.m_iLoadedBitRate) {
        const int code = VideoBitRateCode(page.m_iBitRateIndex);
        if (code >= 0) {
            // The code is stored low byte first (153 writes 153, then 0), the order in which
            // OnInitDialog reads it back.
            block[4] = BYTE(code & 0xFF);
            block[5] = BYTE(code >> 8);
        }
    }
    if (page.m_iVideoTypeIndex != page.m_iLoadedVideoType &&
        (page.m_iVideoTypeIndex == 0 || page.m_iVideoTypeIndex == 1)) {
        // Type 0 writes 0 and type 1 writes 4, the two values OnInitDialog decodes; an index of -1
        // writes nothing.
        block[2] = page.m_iVideoTypeIndex == 0 ? 0 : 4;
        restart = true;
    }
    if (page.m_iQualityIndex != page.m_iLoadedQuality && page.m_iQualityIndex >= 0 && page.m_iQualityIndex <= 2) {
        // These values read back as indexes 0, 1 and 2 through VideoQualityIndex; quality and
        // bit-rate changes never ask for a restart.
        static const BYTE kQuality[] = {30, 50, 70};
        block[11] = kQuality[page.m_iQualityIndex];
    }
    return restart;
}

void CSetOrvixCmdPage::OnInitDialog()
{
    PageForm form(this);
    // Without g_lpApp the size is 0 x 0 and every index is -1, so each list opens with no
    // selection.
    const BYTE pal = g_lpApp ? g_lpApp->b_VideoMode : 0;
    m_wWidth = g_lpApp ? WORD(g_lpApp->w_ImageWidth) : 0;
    m_wHeight = g_lpApp ? WORD(g_lpApp->w_ImageHeight) : 0;
    auto* resolution = new QComboBox;
    if (pal == 0)
        resolution->addItems({"704 x 480", "352 x 240", "176 x 112"});
    else
        resolution->addItems({"704 x 576", "352 x 288", "176 x 144"});
    auto* type = new QComboBox;
    type->addItems({"JPEG", "MPEG4"});
    auto* quality = new QComboBox;
    quality->addItems({"Low", "Middle", "High"});
    auto* rate = new QComboBox;
    rate->addItems({"512K", "640K", "1M", "1.5M", "2M", "3M", "Local"});
    form.Row(0, "Resolution :", 0, 1195, resolution);
    form.Row(1, "Video Type :", 0, 1196, type);
    form.Put(2, 1, 1197, quality);
    // The bit-rate label carries an id of its own so it hides with its list.
    form.Row(3, "BitRate :", kBitRateLabelId, 1198, rate);

    const BYTE* block = g_lpApp ? g_lpApp->VideoSetting.data() : nullptr;
    m_iResolutionIndex = VideoResolutionIndex(m_wWidth, m_wHeight);
    m_iQualityIndex = block ? VideoQualityIndex(block[11]) : -1;
    m_iBitRateIndex = block ? VideoBitRateIndex(block[4] | (block[5] << 8)) : -1;
    // Only byte values 0 and 4 are known video types; any other value leaves the type list empty.
    m_iVideoTypeIndex = !block ? -1 : block[2] == 0 ? 0 : block[2] == 4 ? 1 : -1;
    m_iLoadedResolution = m_iResolutionIndex;
    m_iLoadedQuality = m_iQualityIndex;
    m_iLoadedBitRate = m_iBitRateIndex;
    m_iLoadedVideoType = m_iVideoTypeIndex;
    resolution->setCurrentIndex(m_iResolutionIndex);
    type->setCurrentIndex(m_iVideoTypeIndex);
    quality->setCurrentIndex(m_iQualityIndex);
    rate->setCurrentIndex(m_iBitRateIndex);
    connect(type, &QComboBox::activated, this, [this] { OnSelectVideoType(); });
    OnSelectVideoType();
}

void CSetOrvixCmdPage::OnSelectVideoType()
{
    const int type = static_cast<QComboBox*>(Control(1196))->currentIndex();
    // Another type leaves the lists as they are.
    if (type != 0 && type != 1) return;
    Control(1197)->setVisible(type == 0);
    Control(1198)->setVisible(type == 1);
    if (QWidget* label = Control(kBitRateLabelId)) label->setVisible(type == 1);
}

bool CSetOrvixCmdPage::UpdateData()
{
    // Before the first showing every index keeps -1, which ApplyVideoSettingBlock treats as no
    // change at all.
    if (!WasShown()) return true;
    m_iResolutionIndex = static_cast<QComboBox*>(Control(1195))->currentIndex();
    m_iVideoTypeIndex = static_cast<QComboBox*>(Control(1196))->currentIndex();
    m_iQualityIndex = static_cast<QComboBox*>(Control(1197))->currentIndex();
    m_iBitRateIndex = static_cast<QComboBox*>(Control(1198))->currentIndex();
    return true;
}
