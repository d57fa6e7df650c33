#pragma once
// Three small objects of the main window that live in AppGlobals for the whole
// process and are reached from the GUI thread and from worker threads alike:
//
//   ChannelButtonBar    the channel buttons of multi-channel devices, with paging;
//                       sends "/SetChannel.cgi" and follows the received channel
//   ControlButtonPanel  the seven main function buttons, by model and user level
//   ViewSizeSelector    the layout mode and image-size code from the picture size
//
// They keep no widgets: they drive the main window through ViewerWindow, which
// the main window implements (and tests fake).
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "kernel/types.h"
#include "kernel/device/layout_tables.h"

// Which button of the main window an operation is about.
enum class ButtonGroup { Channel, Panel };

// What the three objects ask of the main window. Every call may come from a
// worker thread; the main window hands widget work to its own thread.
class ViewerWindow {
public:
    virtual ~ViewerWindow() = default;
    // Creates button i of a group with its id, rectangle, tooltip and images
    // ({normal, hover} pairs; `style` the bitmap-button style); hidden or shown.
    struct ButtonSpec {
        WORD controlId = 0;
        LayoutRect rect;
        std::string tooltip;
        std::array<std::string, 6> images;  // up to three {normal, hover} pairs, or three single faces
        int pairCount = 0;                  // 0: three single faces (normal, focus, selected)
        WORD style = 0;
        bool visible = false;
        bool enabled = true;
    };
    virtual void CreateButton(ButtonGroup group, int i, const ButtonSpec& spec) = 0;
    virtual void MoveButton(ButtonGroup group, int i, const LayoutRect& rect) = 0;
    virtual void ShowButton(ButtonGroup group, int i, bool show) = 0;
    virtual void SetButtonImage(ButtonGroup group, int i, int image) = 0;
    // Full refresh after the device type, channel or resolution changed.
    virtual void ChangeItemPositionForDeviceModified() = 0;
    // Skin reload for an image-size code (0 NTSC VGA, 1 NTSC QVGA, 2 PAL VGA, 3 PAL QVGA), then layout.
    virtual void SwitchLayoutForCode(BYTE code) = 0;
    // An OK message box with a string-table text (never blocks a worker thread).
    virtual void ShowMessage(int stringId) = 0;
};
// The main window while it stands (null otherwise).
void SetViewerWindow(ViewerWindow* window);
ViewerWindow* GetViewerWindow();

// ---------------------------------------------------------------- channel bar
struct ChannelButtonDesc {
    WORD wWidth, wHeight;
    DWORD dwKind;  // 1 channel, 2 page left, 4 page right
    DWORD dwControlId;
    std::string images[4];  // enabled, enabled-hover, disabled, disabled-hover
    WORD wPairs;
    WORD wTooltipId;
    DWORD dwIndex;
};
constexpr DWORD CHANNEL_KIND_CHANNEL = 1, CHANNEL_KIND_LEFT = 2, CHANNEL_KIND_RIGHT = 4;
constexpr int kChannelButtonMax = 19;

// The bar's rows for a model family (ZK10 19, ZK20 11, ZK30 7; empty otherwise).
const ChannelButtonDesc* ChannelButtonRows(const std::string& productId, int* count);
// The two ZK40 rows ("Channel 1", "Channel 2").
struct ZK40ChannelButtonRect {
    LayoutRect rc[4];
    DWORD dwControlId;
    std::string images[4];
    WORD wTooltipId;
};
const ZK40ChannelButtonRect* ZK40ChannelRows();

class ChannelButtonBar {
public:
    ChannelButtonBar() = default;
    void Create();
    void Layout();
    BYTE GetPageStart(BYTE first) const;
    BYTE GetPageStep() const;
    BYTE GetMaxChannel() const;
    int PageLeft();
    int PageRight();
    int SelectChannel(BYTE channel);
    int SetCurrentChannel(BYTE channel);
    int ShowButtons(int hide);

    // Where Layout last put button i (tests and the main window's painting).
    struct Placement {
        bool visible = false;
        int x = 0, y = 0, w = 0, h = 0;
    };
    Placement PlacementOf(int i) const { return i >= 0 && i < kChannelButtonMax ? m_placed[i] : Placement{}; }

    std::atomic<BYTE> m_bCurrentChannel{0};
    BOOL m_fEnabled = FALSE;
    BYTE m_bButtonCount = 0;
    BYTE m_bPageStart = 0;
    WORD m_wOriginX = 0;
    WORD m_wLimitSmall = 0;
    WORD m_wLimitLarge = 0;
    const ChannelButtonDesc* m_pButtons = nullptr;

private:
    bool isQvga() const;
    void place(int i, bool visible, int x, int y, int w, int h);
    Placement m_placed[kChannelButtonMax];
};

// ---------------------------------------------------------------- function panel
struct PanelButtonDesc {
    LayoutRect rc[4];
    WORD wModelMask;
    WORD wTooltipId;
    std::array<std::string, 6> normal;    // first normal group (missing names empty)
    std::array<std::string, 6> disabled;  // first disabled ("_n") group
    BYTE bStyle;
    BYTE bLevelMask;  // bit b_UserLevelIndex set = usable at that level
    WORD wControlId;
    DWORD dwIndex;
    DWORD dwBit;
};
constexpr int kPanelRows = 7;
extern const PanelButtonDesc PanelButtonTable[kPanelRows];

class ControlButtonPanel {
public:
    ControlButtonPanel() = default;
    int Create(const std::string& model);
    int CreateButtons();
    int Layout();
    int Show(int show);
    int SetButtonImage(DWORD bits, BYTE image);
    BYTE GetKind() const { return m_bPanelKind; }
    // The descriptor row of panel button i (nullptr when there is none).
    const PanelButtonDesc* RowOf(int i) const;
    // Whether panel button i is usable at the current user level.
    bool IsEnabledAt(int i) const;

    BYTE m_bPanelCount = 0;
    BYTE m_bPanelKind = 0;
};

// ---------------------------------------------------------------- view size
class ViewSizeSelector {
public:
    ViewSizeSelector() = default;
    int SelectInitialLayout();
    int OnImageSize(WORD width, WORD height);
    BYTE GetImageSizeCode() const;

    WORD m_wWidth = 0;
    WORD m_wHeight = 0;
};
