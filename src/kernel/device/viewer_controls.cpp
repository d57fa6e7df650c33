/*
 * Builds and drives three parts of the main window: the channel bar, the function panel and the
 * choice of image-size code and layout mode. Each one draws through the window registered by
 * SetViewerWindow; with none registered, they keep their own state but draw nothing.
 * ChannelButtonBar::Create picks rows by product model, Layout shows one page of channel buttons
 * with arrows, and PageLeft/PageRight move the page start. ControlButtonPanel uses the
 * PanelButtonTable rows whose model mask meets its panel kind. ViewSizeSelector turns the
 * resolution setting or a reported frame size into b_ImageSizeCode and w_LayoutMode, and re-lays
 * out the window when the code changes.
 */
#include "kernel/device/viewer_controls.h"

#include <vector>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_identity.h"
#include "resources/string_table.h"

namespace {
std::atomic<ViewerWindow*> g_viewerWindow{nullptr};

// Rows 0 to channels are channel buttons with control id 8410 + n; row 0 is the 40-pixel "dvr" tab
// and the rest are 35 wide. The left and right arrow rows follow, so channels 4 gives seven rows,
// with the arrows at 5 and 6.
std::vector<ChannelButtonDesc> MakeChannelRows(int channels)
{
    std::vector<ChannelButtonDesc> rows;
    for (int n = 0; n <= channels; ++n) {
        const std::string tag = n == 0 ? "dvr" : std::to_string(n);
        const std::string base = "BMP\\Channel_" + tag;
        rows.push_back({WORD(n == 0 ? 40 : 35), 28, CHANNEL_KIND_CHANNEL, DWORD(8410 + n),
                        {base + "_Enable.bmp", base + "_Enable_over.bmp", base + "_Disable.bmp",
                         base + "_Disable_over.bmp"},
                        2, WORD(8410 + n), DWORD(n)});
    }
    rows.push_back({9, 16, CHANNEL_KIND_LEFT, 8427,
                    {"BMP\\Channel_Left.bmp", "BMP\\Channel_Left.bmp", "BMP\\Channel_Left_Down.bmp",
                     "BMP\\Channel_Left.bmp"},
                    2, 8427, DWORD(channels + 1)});
    rows.push_back({9, 16, CHANNEL_KIND_RIGHT, 8428,
                    {"BMP\\Channel_Right.bmp", "BMP\\Channel_Right.bmp", "BMP\\Channel_Right_Down.bmp",
                     "BMP\\Channel_Right.bmp"},
                    2, 8428, DWORD(channels + 2)});
    return rows;
}

AppGlobals* App() { return g_lpApp; }
std::string Model() { return g_lpApp ? g_lpApp->str_ProductID.Get() : std::string(); }
}  // namespace

void SetViewerWindow(ViewerWindow* window) { g_viewerWindow = window; }
ViewerWindow* GetViewerWindow() { return g_viewerWindow.load(); }

const ChannelButtonDesc* ChannelButtonRows(const std::string& productId, int* count)
{
    // Built once on first use, so the returned pointer stays valid. A model other than these three
    // gives nullptr and a count of 0.
    static const std::vector<ChannelButtonDesc> zk10 = MakeChannelRows(16), zk20 = MakeChannelRows(8),
                                                 zk30 = MakeChannelRows(4);
    const std::vector<ChannelButtonDesc>* rows = productId == "ZK10"   ? &zk10
                                                 : productId == "ZK20" ? &zk20
                                                 : productId == "ZK30" ? &zk30
                                                                       : nullptr;
    if (count) *count = rows ? int(rows->size()) : 0;
    return rows ? rows->data() : nullptr;
}

const ZK40ChannelButtonRect* ZK40ChannelRows()
{
    static const ZK40ChannelButtonRect rows[2] = {
        {{{20, 32, 55, 60}, {20, 32, 55, 60}, {20, 32, 55, 60}, {20, 32, 55, 60}},
         8411,
         {"BMP\\Channel_1_Enable.bmp", "BMP\\Channel_1_Enable_over.bmp", "BMP\\Channel_1_Disable.bmp",
          "BMP\\Channel_1_Disable_over.bmp"},
         8411},
        {{{55, 32, 90, 60}, {55, 32, 90, 60}, {55, 32, 90, 60}, {55, 32, 90, 60}},
         8412,
         {"BMP\\Channel_2_Enable.bmp", "BMP\\Channel_2_Enable_over.bmp", "BMP\\Channel_2_Disable.bmp",
          "BMP\\Channel_2_Disable_over.bmp"},
         8412},
    };
    return rows;
}

// ============================================================ channel bar
bool ChannelButtonBar::isQvga() const
{
    // Image-size codes 1 and 3 are the NTSC and PAL QVGA variants; without the app the code counts
    // as 0.
    const BYTE c = g_lpApp ? g_lpApp->b_ImageSizeCode : 0;
    return c == 1 || c == 3;
}

// The placement is kept in m_placed even without a window, and a hidden button is not moved.
void ChannelButtonBar::place(int i, bool visible, int x, int y, int w, int h)
{
    if (i < 0 || i >= kChannelButtonMax) return;
    m_placed[i] = {visible, x, y, w, h};
    if (ViewerWindow* win = GetViewerWindow()) {
        if (visible) win->MoveButton(ButtonGroup::Channel, i, {x, y, x + w, y + h});
        win->ShowButton(ButtonGroup::Channel, i, visible);
    }
}

void ChannelButtonBar::Create()
{
    AppGlobals* a = App();
    if (!a) return;
    const std::string& model = a->str_ProductID;
    ViewerWindow* win = GetViewerWindow();
    BYTE selected = a->m_Setting.m_bSelectedChannel;
    if (IsZK10Family(model)) {
        // A ZK10-family model without b_MultiCh gets no bar.
        if (!a->b_MultiCh) {
            m_bButtonCount = 0;
            m_fEnabled = FALSE;
            return;
        }
        int count = 0;
        m_pButtons = ChannelButtonRows(model, &count);
        m_bButtonCount = BYTE(count);
        m_fEnabled = TRUE;
        // m_wOriginX is where the first visible channel button starts. Layout stops starting
        // buttons once x reaches m_wLimitSmall in QVGA, or m_wLimitLarge otherwise.
        if (model == "ZK10") m_wOriginX = 21, m_wLimitSmall = 160, m_wLimitLarge = 340;
        else if (model == "ZK20") m_wOriginX = 21, m_wLimitSmall = 160, m_wLimitLarge = 350;
        else m_wOriginX = 1, m_wLimitSmall = 200, m_wLimitLarge = 350;
        const int maxChannel = GetMaxChannel();
        // A remembered channel above the model's last one falls back to 0, the dvr tab.
        if (selected > maxChannel) a->m_Setting.m_bSelectedChannel = selected = 0;
        for (int i = 0; i < m_bButtonCount; ++i) {
            const ChannelButtonDesc& row = m_pButtons[i];
            ViewerWindow::ButtonSpec spec;
            spec.controlId = WORD(row.dwControlId);
            spec.rect = {m_wOriginX, 32, m_wOriginX + row.wWidth, 32 + row.wHeight};
            spec.tooltip = ControlText(row.wTooltipId);
            for (int k = 0; k < 4; ++k) spec.images[size_t(k)] = row.images[k];
            spec.pairCount = 2;
            spec.style = 0x40;
            // Buttons are created hidden; the Layout call at the end shows those of the current
            // page. Button i stands for channel i, and image 0 marks the selected one.
            spec.visible = false;
            if (win) {
                win->CreateButton(ButtonGroup::Channel, i, spec);
                win->SetButtonImage(ButtonGroup::Channel, i, i == selected ? 0 : 1);
            }
        }
        m_bCurrentChannel = m_bPageStart = selected;
        Layout();
    } else if (IsZK40(model)) {
        m_fEnabled = TRUE;
        m_bButtonCount = 2;
        // ZK40 has only channels 1 and 2, on buttons 0 and 1; any other remembered channel becomes
        // 1.
        if (selected != 1 && selected != 2) a->m_Setting.m_bSelectedChannel = selected = 1;
        const ZK40ChannelButtonRect* rows = ZK40ChannelRows();
        const int variant = LayoutVariantOf(a->w_LayoutMode);
        for (int i = 0; i < 2; ++i) {
            ViewerWindow::ButtonSpec spec;
            spec.controlId = WORD(rows[i].dwControlId);
            spec.rect = rows[i].rc[variant];
            spec.tooltip = ControlText(rows[i].wTooltipId);
            for (int k = 0; k < 4; ++k) spec.images[size_t(k)] = rows[i].images[k];
            spec.pairCount = 2;
            spec.style = 0x40;
            spec.visible = true;
            const LayoutRect& r = spec.rect;
            m_placed[i] = {true, r.left, r.top, r.Width(), r.Height()};
            if (win) {
                win->CreateButton(ButtonGroup::Channel, i, spec);
                win->SetButtonImage(ButtonGroup::Channel, i, i + 1 == selected ? 0 : 1);
            }
        }
        m_bCurrentChannel = selected;
    } else if (IsZK50(model)) {
        m_bButtonCount = 0;
        m_fEnabled = FALSE;
    }
}

// In QVGA, pages start on multiples of 4; for example, 7 gives 4. A ZK10 in VGA has two pages,
// starting at 0 and 9 (10 gives 9). ZK20 in VGA and all other models have one page, at 0.
BYTE ChannelButtonBar::GetPageStart(BYTE first) const
{
    const std::string& model = Model();
    if (model == "ZK10") {
        if (isQvga()) return BYTE(first & ~3);
        return first > 8 ? 9 : 0;
    }
    if (model == "ZK20") return isQvga() ? BYTE(first & ~3) : 0;
    return 0;
}

// 0 means no paging in this size, which PageLeft and PageRight treat as nothing to do.
BYTE ChannelButtonBar::GetPageStep() const
{
    const std::string& model = Model();
    if (model == "ZK10") return isQvga() ? 4 : 9;
    if (model == "ZK20" || model == "ZK30") return isQvga() ? 4 : 0;
    return 0;
}

BYTE ChannelButtonBar::GetMaxChannel() const
{
    const std::string& model = Model();
    return model == "ZK10" ? 16 : model == "ZK20" ? 8 : model == "ZK30" ? 4 : 0;
}

// Channel rows from the page start on are placed left to right until x reaches the limit; earlier
// rows and those past the limit are hidden. The arrow rows follow all channel rows, so x and k are
// final when the arrows are placed. Example: ZK20 in QVGA, origin 21, limit 160, start 0. Rows 0-3
// land at 21, 61, 96 and 131, x becomes 166 so row 4 is hidden, k is 4, and the right arrow shows
// at 169.
void ChannelButtonBar::Layout()
{
    if (!m_pButtons || m_bButtonCount == 0) return;
    int x = m_wOriginX;
    const int limit = isQvga() ? m_wLimitSmall : m_wLimitLarge;
    const int s = GetPageStart(m_bPageStart);
    int k = s;
    for (int j = 0; j < m_bButtonCount && j < kChannelButtonMax; ++j) {
        const ChannelButtonDesc& row = m_pButtons[j];
        if (row.dwKind == CHANNEL_KIND_CHANNEL) {
            if (j >= s && x < limit) {
                place(j, true, x, 32, row.wWidth, row.wHeight);
                x += row.wWidth;
                ++k;
            } else {
                place(j, false, 0, 0, 0, 0);
            }
        } else if (row.dwKind == CHANNEL_KIND_LEFT) {
            // The left arrow shows only off the first page, 12 pixels left of the origin.
            if (s != 0) place(j, true, m_wOriginX - 12, 37, row.wWidth, row.wHeight);
            else place(j, false, 0, 0, 0, 0);
        } else {
            // Shown when a channel remains beyond the page.
            const bool more = k < m_bButtonCount && m_pButtons[k].dwKind == CHANNEL_KIND_CHANNEL;
            if (more) place(j, true, x + 3, 37, row.wWidth, row.wHeight);
            else place(j, false, 0, 0, 0, 0);
        }
    }
}

int ChannelButtonBar::PageLeft()
{
    const BYTE s = GetPageStart(m_bPageStart), step = GetPageStep();
    // Moves back only when a whole step fits; for example, start 4 with step 4 gives 0, and start
    // 0 does nothing.
    if (step != 0 && s >= step) {
        m_bPageStart = BYTE(s - step);
        Layout();
    }
    return 1;
}

int ChannelButtonBar::PageRight()
{
    const BYTE s = GetPageStart(m_bPageStart), step = GetPageStep();
    // Moves on while the new start is still a channel; for example, a ZK20 in QVGA goes from 4 to
    // 8 with step 4, because channel 8 exists.
    if (step != 0 && GetMaxChannel() >= s + step) {
        m_bPageStart = BYTE(s + step);
        Layout();
    }
    return 1;
}

int ChannelButtonBar::SelectChannel(BYTE channel)
{
    // Only asks the device through CGI_SETCHANNEL; m_bCurrentChannel and the images change in
    // SetCurrentChannel. A failed send shows the timeout message and returns 0, and every other
    // path returns 1.
    if (!((IsZK10Family() && IsMultiCh()) || IsZK40()) || !m_fEnabled || channel == m_bCurrentChannel) return 1;
    CgiRequest req(CGI_SETCHANNEL);
    req.AddCookie();
    req.AddIntParam("CH", channel);
    if (!OrvixSendCommand(CGI_SETCHANNEL, req.GetUrl(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15)) {
        if (ViewerWindow* win = GetViewerWindow()) win->ShowMessage(res::IDS_SEND_COMMAND_TIMEOUT);
        return 0;
    }
    return 1;
}

int ChannelButtonBar::SetCurrentChannel(BYTE channel)
{
    AppGlobals* a = App();
    if (!a || !m_fEnabled || channel == m_bCurrentChannel) return 1;
    a->m_Setting.m_bSelectedChannel = channel;
    m_bCurrentChannel = channel;
    ViewerWindow* win = GetViewerWindow();
    if (IsZK40()) {
        for (int i = 0; i < m_bButtonCount; ++i)
            if (win) win->SetButtonImage(ButtonGroup::Channel, i, i + 1 == channel ? 0 : 1);
        // On ZK40, channel 1 makes the first linked master current and any other channel the
        // second. On the ZK10 family, channel n makes the n-th master current, so the dvr tab maps
        // to master 0.
        a->C_ControlD.MakeCurrent(LINKED_MASTER, channel == 1 ? 0 : 1);
    } else if (IsZK10Family() && IsMultiCh()) {
        for (int i = 0; i < m_bButtonCount; ++i)
            if (win) win->SetButtonImage(ButtonGroup::Channel, i, i == channel ? 0 : 1);
        a->C_ControlD.MakeCurrent(LINKED_MASTER, channel);
    } else {
        return 1;
    }
    if (win) win->ChangeItemPositionForDeviceModified();
    return 1;
}

// Hiding hides every button. Showing a multi-channel ZK10-family bar re-runs Layout so that only
// the current page appears; other models mark every button visible.
int ChannelButtonBar::ShowButtons(int hide)
{
    if (!m_fEnabled) return 1;
    if (hide) {
        for (int i = 0; i < m_bButtonCount && i < kChannelButtonMax; ++i) place(i, false, 0, 0, 0, 0);
    } else if (IsZK10Family() && IsMultiCh()) {
        Layout();
    } else {
        for (int i = 0; i < m_bButtonCount && i < kChannelButtonMax; ++i) {
            m_placed[i].visible = true;
            if (ViewerWindow* win = GetViewerWindow()) win->ShowButton(ButtonGroup::Channel, i, true);
        }
    }
    return 1;
}

// ============================================================ function panel
namespace {
// Each rectangle is 26 pixels wide and shared by NTSC and PAL; Layout uses it as the slot of the
// rightmost panel button.
constexpr LayoutRect kPanelVga{688, 34, 714, 60}, kPanelQvga{336, 35, 362, 61};
#define HV_PANEL_RECTS {kPanelVga, kPanelQvga, kPanelVga, kPanelQvga}
}  // namespace

const PanelButtonDesc PanelButtonTable[kPanelRows] = {
    {HV_PANEL_RECTS, 7, 1002,
     {"BMP\\link.bmp", "BMP\\link_over.bmp", "BMP\\link_off.bmp", "BMP\\link_off_over.bmp", "", ""},
     {"BMP\\link_n.bmp", "BMP\\link_n.bmp", "BMP\\link_off_n.bmp", "BMP\\link_off_n.bmp", "", ""},
     0x40, 0x0F, 1002, 0, 0x01},
    {HV_PANEL_RECTS, 7, 1007,
     {"BMP\\qvga.bmp", "BMP\\qvga_over.bmp", "BMP\\vga.bmp", "BMP\\vga_over.bmp", "", ""},
     {"BMP\\qvga_n.bmp", "BMP\\qvga_n.bmp", "BMP\\vga_n.bmp", "BMP\\vga_n.bmp", "", ""},
     0x10, 0x03, 1007, 1, 0x02},
    {HV_PANEL_RECTS, 7, 1008,
     {"BMP\\high.bmp", "BMP\\mid_over.bmp", "BMP\\mid.bmp", "BMP\\low_over.bmp", "BMP\\low.bmp",
      "BMP\\high_over.bmp"},
     {"BMP\\high_n.bmp", "BMP\\high_n.bmp", "BMP\\mid_n.bmp", "BMP\\mid_n.bmp", "BMP\\low_n.bmp",
      "BMP\\low_n.bmp"},
     0x10, 0x03, 1008, 2, 0x04},
    {HV_PANEL_RECTS, 6, 999,
     {"BMP\\Image_Quality.bmp", "BMP\\Image_Quality_over.bmp", "BMP\\Image_Quality_over.bmp", "", "", ""},
     {"BMP\\Image_Quality_n.bmp", "BMP\\Image_Quality_n.bmp", "BMP\\Image_Quality_n.bmp", "", "", ""},
     0x01, 0x03, 999, 3, 0x08},
    {HV_PANEL_RECTS, 7, 1004,
     {"BMP\\snapshoot.bmp", "BMP\\snapshoot_over.bmp", "BMP\\snapshoot_down.bmp", "", "", ""},
     {"BMP\\snapshoot_n.bmp", "BMP\\snapshoot_n.bmp", "BMP\\snapshoot_n.bmp", "", "", ""},
     0x20, 0x0B, 1004, 4, 0x10},
    {HV_PANEL_RECTS, 7, 1005,
     {"BMP\\Record_Button.bmp", "BMP\\Record_Button_over.bmp", "BMP\\Recording_Button.bmp",
      "BMP\\Recording_Button_over.bmp", "", ""},
     {"BMP\\Record_Button_n.bmp", "BMP\\Record_Button_n.bmp", "BMP\\Record_Button_n.bmp",
      "BMP\\Record_Button_n.bmp", "", ""},
     0x40, 0x0B, 1005, 5, 0x20},
    {HV_PANEL_RECTS, 7, 1006,
     {"BMP\\system_setting.bmp", "BMP\\system_setting_over.bmp", "BMP\\system_setting_over.bmp", "", "", ""},
     {"BMP\\system_setting_n.bmp", "BMP\\system_setting_n.bmp", "BMP\\system_setting_n.bmp", "", "", ""},
     0x01, 0x01, 1006, 6, 0x40},
};
#undef HV_PANEL_RECTS

// Returns the i-th table row whose model mask shares a bit with m_bPanelKind. It gives nullptr
// when i is outside the panel count or no kind is set.
const PanelButtonDesc* ControlButtonPanel::RowOf(int i) const
{
    if (i < 0 || i >= m_bPanelCount || m_bPanelKind == 0) return nullptr;
    int n = 0;
    for (const auto& row : PanelButtonTable) {
        if (!(row.wModelMask & m_bPanelKind)) continue;
        if (n++ == i) return &row;
    }
    return nullptr;
}

bool ControlButtonPanel::IsEnabledAt(int i) const
{
    const PanelButtonDesc* row = RowOf(i);
    const BYTE level = g_lpApp ? g_lpApp->b_UserLevelIndex : 2;
    // Bit b_UserLevelIndex of the row's level mask decides, using index 2 when there is no app;
    // for example, a mask of 0x0B enables levels 0, 1 and 3 but not 2.
    return row && level < 8 && (row->bLevelMask >> level) & 1;
}

int ControlButtonPanel::Create(const std::string& model)
{
    const bool multi = g_lpApp && g_lpApp->b_MultiCh;
    if (IsZK10Family(model)) {
        // The panel kind is the bit that RowOf tests against each row's model mask. It is 1 for a
        // single-channel ZK10-family model, 2 for a multi-channel one and for ZK40 and ZK50, and 4
        // for the ZK60 family.
        m_bPanelCount = multi ? 7 : 6;
        m_bPanelKind = multi ? 2 : 1;
    } else if (IsZK40(model) || IsZK50(model)) {
        m_bPanelCount = 7;
        m_bPanelKind = 2;
    } else if (IsZK60Family(model)) {
        m_bPanelCount = 7;
        m_bPanelKind = 4;
    } else {
        m_bPanelCount = m_bPanelKind = 0;
        return 0;
    }
    const int variant = LayoutVariantOf(g_lpApp ? g_lpApp->w_LayoutMode : 0);
    ViewerWindow* win = GetViewerWindow();
    for (int i = 0; i < m_bPanelCount; ++i) {
        const PanelButtonDesc* row = RowOf(i);
        if (!row) break;
        ViewerWindow::ButtonSpec spec;
        spec.controlId = row->wControlId;
        spec.rect = row->rc[variant];
        // The record button (bit 0x20) takes the first half of the two-state text 1005 as its
        // tooltip.
        if (row->dwBit == 0x20) {
            char first[50], second[50];
            SplitTwoStateString(ControlText(1005), first, second);
            spec.tooltip = first;
        } else {
            spec.tooltip = ControlText(row->wTooltipId);
        }
        spec.visible = true;
        if (win) win->CreateButton(ButtonGroup::Panel, i, spec);
    }
    return 1;
}

int ControlButtonPanel::CreateButtons()
{
    ViewerWindow* win = GetViewerWindow();
    for (int i = 0; i < m_bPanelCount; ++i) {
        const PanelButtonDesc* row = RowOf(i);
        if (!row) break;
        // Counts images up to the first empty name; pairs rounds up, so three images give 2 pairs
        // and six give 3. Only styles 0x10 and 0x40 get a pair count; others get 0.
        int n = 0;
        while (n < 6 && !row->normal[size_t(n)].empty()) ++n;
        const int pairs = (n + 1) / 2;
        const bool enabled = IsEnabledAt(i);
        // A button disabled for the user level takes the disabled image set.
        const auto& group = enabled ? row->normal : row->disabled;
        ViewerWindow::ButtonSpec spec;
        spec.controlId = row->wControlId;
        spec.rect = row->rc[LayoutVariantOf(g_lpApp ? g_lpApp->w_LayoutMode : 0)];
        spec.images = group;
        spec.style = row->bStyle;
        spec.pairCount = (row->bStyle == 0x10 || row->bStyle == 0x40) ? pairs : 0;
        spec.visible = true;
        spec.enabled = enabled;
        if (win) win->CreateButton(ButtonGroup::Panel, i, spec);
    }
    return 1;
}

// Buttons are placed right to left: the last one in row 0's rectangle, each earlier one a width
// further left. Example: VGA, 7 buttons, width 26 puts button 6 at 688 and button 0 at 532.
int ControlButtonPanel::Layout()
{
    if (m_bPanelCount == 0) return 1;
    const LayoutRect r = PanelButtonTable[0].rc[LayoutVariantOf(g_lpApp ? g_lpApp->w_LayoutMode : 0)];
    const int w = r.Width();
    ViewerWindow* win = GetViewerWindow();
    for (int a = 0; a < m_bPanelCount; ++a) {
        const int i = m_bPanelCount - 1 - a;
        if (win) win->MoveButton(ButtonGroup::Panel, i, {r.left - a * w, r.top, r.right - a * w, r.bottom});
    }
    return 1;
}

int ControlButtonPanel::Show(int show)
{
    // Any value other than 0 or 1 is ignored.
    if (show != 0 && show != 1) return 1;
    if (ViewerWindow* win = GetViewerWindow())
        for (int i = 0; i < m_bPanelCount; ++i) win->ShowButton(ButtonGroup::Panel, i, show == 1);
    return 1;
}

int ControlButtonPanel::SetButtonImage(DWORD bits, BYTE image)
{
    for (int i = 0; i < m_bPanelCount; ++i) {
        const PanelButtonDesc* row = RowOf(i);
        // bits holds panel bit values; only the first row that matches any of them changes its
        // image.
        if (row && (row->dwBit & bits)) {
            if (ViewerWindow* win = GetViewerWindow()) win->SetButtonImage(ButtonGroup::Panel, i, image);
            break;
        }
    }
    return 1;
}

// ============================================================ view size
int ViewSizeSelector::SelectInitialLayout()
{
    AppGlobals* a = App();
    if (!a) return 1;
    const DWORD r = a->m_Setting.m_dwImageResolution;
    const bool pal = a->b_VideoStandard != 0;
    BYTE c = 0;
    WORD m = 0;
    // pick chooses by the resolution setting: 0, 1 or any other value. Example: ZK40 in PAL with
    // setting 1 gives code 3 and layout mode 9. The small codes 4 and 5 reuse their group's QVGA
    // mode.
    auto pick = [&](BYTE c0, WORD m0, BYTE c1, WORD m1, BYTE c2, WORD m2) {
        if (r == 0) c = c0, m = m0;
        else if (r == 1) c = c1, m = m1;
        else c = c2, m = m2;
    };
    if (IsZK40() || IsZK60Family()) {
        if (pal) pick(2, 8, 3, 9, 5, 9);
        else pick(0, 6, 1, 7, 4, 7);
    } else if (IsZK50()) {
        pick(0, 12, 1, 13, 4, 13);
    } else if (IsZK10Family()) {
        if (pal) pick(2, 2, 3, 3, 5, 3);
        else pick(0, 0, 1, 1, 4, 1);
    } else {
        return 1;
    }
    // Setting the previous code as well means a first OnImageSize that reports the same size
    // changes no layout.
    a->b_ImageSizeCode = a->b_PrevImageSizeCode = c;
    a->w_LayoutMode = m;
    return 1;
}

BYTE ViewSizeSelector::GetImageSizeCode() const { return g_lpApp ? g_lpApp->b_ImageSizeCode : 0; }

int ViewSizeSelector::OnImageSize(WORD width, WORD height)
{
    AppGlobals* a = App();
    if (!a) return 1;
    m_wWidth = width;
    m_wHeight = height;
    BYTE code = a->b_ImageSizeCode;
    WORD mode = a->w_LayoutMode;
    // An unmatched width keeps the current code, and a code above 3 keeps the current mode.
    // Example: ZK40 at 704x480 gives code 2 and mode 8; ZK10 at 320x228 gives code 1 and mode 1.
    if (IsZK40() || IsZK60Family()) {
        if (width == 352) code = height == 240 ? 1 : 3;
        else if (width == 704) code = height == 240 ? 0 : 2;
        if (code <= 3) mode = WORD(6 + code);
    } else if (IsZK50()) {
        if (width == 320 && height == 240) code = 1;
        else if (width == 640 && height == 480) code = 0;
        else if (width == 160 && height == 120) code = 4;
        if (code == 1) mode = 13;
        else if (code == 0) mode = 12;
    } else if (IsZK10Family()) {
        if (width == 320) code = height == 228 ? 1 : 3;
        else if (width == 640) code = height == 228 ? 0 : 2;
        if (code <= 3) mode = code;
    } else {
        return 1;
    }
    a->b_ImageSizeCode = code;
    // The code is stored every time, but the layout changes only when it differs from the previous
    // code. ZK10-family bars are laid out again because their limit depends on QVGA.
    if (code == a->b_PrevImageSizeCode) return 1;
    a->w_LayoutMode = mode;
    a->b_PrevImageSizeCode = code;
    if (IsZK10Family()) a->C_ChannelButtonBar.Layout();
    ViewerWindow* win = GetViewerWindow();
    if (win) {
        win->ChangeItemPositionForDeviceModified();
        // The window switches layout only for codes 0-3, and for ZK50 only for 0 and 1.
        if (code <= 3 && (!IsZK50() || code <= 1)) win->SwitchLayoutForCode(code);
    }
    return 1;
}
