// Channel bar paging, function-panel rights, view-size selection and the
// linked-device list, driven through a recording stand-in of the main window.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"
#include "platform/messages.h"
#include "kernel/device/viewer_controls.h"

namespace {

// Each call is recorded in maps keyed by button index, so tests can read back spec, visibility,
// image and rect. Refreshes, layout-switch codes and message ids are kept in order.
struct FakeWindow : ViewerWindow {
    struct Button {
        ButtonSpec spec;
        bool created = false;
        bool visible = false;
        int image = -1;
        LayoutRect rect;
    };
    std::map<int, Button> channel, panel;
    int refreshes = 0;
    std::vector<BYTE> switches;
    std::vector<int> messages;

    // operator[] adds a default Button, with created false, when a move, show or image call
    // reaches an index that was never created.
    std::map<int, Button>& group(ButtonGroup g) { return g == ButtonGroup::Channel ? channel : panel; }
    void CreateButton(ButtonGroup g, int i, const ButtonSpec& s) override
    {
        Button& b = group(g)[i];
        b.spec = s;
        b.created = true;
        b.visible = s.visible;
        b.rect = s.rect;
    }
    void MoveButton(ButtonGroup g, int i, const LayoutRect& r) override { group(g)[i].rect = r; }
    void ShowButton(ButtonGroup g, int i, bool show) override { group(g)[i].visible = show; }
    void SetButtonImage(ButtonGroup g, int i, int image) override { group(g)[i].image = image; }
    void ChangeItemPositionForDeviceModified() override { ++refreshes; }
    void SwitchLayoutForCode(BYTE code) override { switches.push_back(code); }
    void ShowMessage(int id) override { messages.push_back(id); }
};

class ViewerControls : public testing::Test {
protected:
    // A fresh AppGlobals and this window are installed as the globals the code under test reads.
    // TearDown clears both before the fixture's members are destroyed, so no global is left
    // pointing at freed objects.
    void SetUp() override
    {
        app = std::make_unique<AppGlobals>();
        g_lpApp = app.get();
        SetViewerWindow(&win);
    }
    void TearDown() override
    {
        SetViewerWindow(nullptr);
        g_lpApp = nullptr;
    }
    // Create and the layout code read these three values: model, multi-channel flag and image size
    // code.
    void Device(const std::string& model, BYTE multi, BYTE code)
    {
        app->str_ProductID = model;
        app->b_MultiCh = multi;
        app->b_ImageSizeCode = code;
    }
    // Only channel-kind buttons placed visible are counted, so the two page arrows are left out
    // even when they are shown.
    std::vector<int> VisibleChannels() const
    {
        std::vector<int> v;
        ChannelButtonBar& bar = app->C_ChannelButtonBar;
        for (int i = 0; i < bar.m_bButtonCount; ++i)
            if (bar.m_pButtons[i].dwKind == CHANNEL_KIND_CHANNEL && bar.PlacementOf(i).visible) v.push_back(i);
        return v;
    }
    std::unique_ptr<AppGlobals> app;
    FakeWindow win;
};

TEST_F(ViewerControls, ZK10VgaPagesOfNineAndEight)
{
    Device("ZK10", 1, 0);
    ChannelButtonBar& bar = app->C_ChannelButtonBar;
    bar.Create();
    // 19 is 17 channel buttons, 0 to 16, plus the left arrow at 17 and the right arrow at 18.
    ASSERT_EQ(bar.m_bButtonCount, 19);
    EXPECT_EQ(VisibleChannels(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(bar.PlacementOf(17).visible);  // page left
    ASSERT_TRUE(bar.PlacementOf(18).visible);   // page right
    // 21 + 40 + 8 * 35 + 3 gives 344, the arrow's x just past the ninth channel.
    EXPECT_EQ(bar.PlacementOf(18).x, 21 + 40 + 8 * 35 + 3);
    EXPECT_EQ(bar.PlacementOf(18).y, 37);
    EXPECT_EQ(win.channel[0].spec.tooltip, "Channel DVR");
    EXPECT_EQ(win.channel[0].spec.images[0], "BMP\\Channel_dvr_Enable.bmp");
    EXPECT_EQ(win.channel[16].spec.images[3], "BMP\\Channel_16_Disable_over.bmp");
    EXPECT_EQ(win.channel[0].image, 0);
    EXPECT_EQ(win.channel[5].image, 1);

    bar.PageRight();
    EXPECT_EQ(VisibleChannels(), (std::vector<int>{9, 10, 11, 12, 13, 14, 15, 16}));
    ASSERT_TRUE(bar.PlacementOf(17).visible);
    EXPECT_EQ(bar.PlacementOf(17).x, 9);
    EXPECT_FALSE(bar.PlacementOf(18).visible);
    bar.PageRight();  // no further page
    EXPECT_EQ(VisibleChannels().front(), 9);

    bar.PageLeft();
    EXPECT_EQ(VisibleChannels(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    bar.PageLeft();
    EXPECT_EQ(bar.m_bPageStart, 0);
}

TEST_F(ViewerControls, ZK10QvgaPagesOfFour)
{
    Device("ZK10", 1, 1);
    ChannelButtonBar& bar = app->C_ChannelButtonBar;
    bar.Create();
    // A start of 6 is expected to snap to the page starting at 4. Pages then start at 0, 4, 8, 12
    // and 16, and the last page holds only channel 16, so the right arrow hides.
    bar.m_bPageStart = 6;
    bar.Layout();
    EXPECT_EQ(VisibleChannels(), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_TRUE(bar.PlacementOf(17).visible);
    EXPECT_TRUE(bar.PlacementOf(18).visible);
    bar.PageRight();
    EXPECT_EQ(VisibleChannels(), (std::vector<int>{8, 9, 10, 11}));
    bar.PageRight();
    bar.PageRight();
    EXPECT_EQ(VisibleChannels(), (std::vector<int>{16}));
    EXPECT_FALSE(bar.PlacementOf(18).visible);
}

TEST_F(ViewerControls, BarDisabledForSingleChannelAndClampsTheSelection)
{
    // A single-channel ZK20 leaves the bar disabled, and no button is created.
    Device("ZK20", 0, 0);
    app->C_ChannelButtonBar.Create();
    EXPECT_FALSE(app->C_ChannelButtonBar.m_fEnabled);
    EXPECT_TRUE(win.channel.empty());

    // A multi-channel ZK30 gets 7 buttons. The stored selection 9 is reset to 0, and the page step
    // of 0 means no paging.
    Device("ZK30", 1, 0);
    app->m_Setting.m_bSelectedChannel = 9;
    ChannelButtonBar bar;
    bar.Create();
    EXPECT_EQ(bar.m_bButtonCount, 7);
    EXPECT_EQ(app->m_Setting.m_bSelectedChannel, 0);
    EXPECT_EQ(bar.GetPageStep(), 0);
}

TEST_F(ViewerControls, ZK40TwoButtonsAndCurrentChannel)
{
    Device("ZK40", 0, 0);
    app->w_LayoutMode = 7;
    app->m_Setting.m_bSelectedChannel = 0;
    // Two masters with ordinals 0 and 1 and types 10 and 11 are added. Create is expected to move
    // the selection from 0 to 1.
    app->C_ControlD.AddDevice(0, 0, 10, LINKED_MASTER);
    app->C_ControlD.AddDevice(0, 1, 11, LINKED_MASTER);
    ChannelButtonBar& bar = app->C_ChannelButtonBar;
    bar.Create();
    EXPECT_EQ(app->m_Setting.m_bSelectedChannel, 1);
    EXPECT_EQ(win.channel[0].rect, (LayoutRect{20, 32, 55, 60}));
    EXPECT_EQ(win.channel[1].spec.controlId, 8412);
    EXPECT_EQ(win.channel[0].image, 0);
    EXPECT_EQ(win.channel[1].image, 1);
    // Channel 2 maps to the second master, so the current type becomes 11. Button 1's image flips
    // to 0, and one refresh is made.
    bar.SetCurrentChannel(2);
    EXPECT_EQ(win.channel[1].image, 0);
    EXPECT_EQ(app->C_ControlD.GetCurrentType(), 11);
    EXPECT_EQ(win.refreshes, 1);
    bar.SetCurrentChannel(2);  // same channel: nothing
    EXPECT_EQ(win.refreshes, 1);
}

TEST_F(ViewerControls, SelectingTheShownChannelSendsNothing)
{
    Device("ZK10", 1, 0);
    ChannelButtonBar& bar = app->C_ChannelButtonBar;
    bar.Create();
    // No device address: a request would fail and show 4064.
    EXPECT_EQ(bar.SelectChannel(0), 1);
    EXPECT_TRUE(win.messages.empty());
}

struct RightsCase {
    WORD userLevel;
    std::vector<bool> enabled;  // CONNECT, RESOLUTION, IMAGE QUALITY, colour, SNAPSHOT, RECORD, SYSTEM CONFIG
};

TEST_F(ViewerControls, PanelRightsByUserLevel)
{
    // Level 30 enables everything. Level 20 enables all but system config. Level 10 enables only
    // connect, snapshot and record. Level 0 enables only connect.
    const RightsCase cases[] = {
        {30, {true, true, true, true, true, true, true}},
        {20, {true, true, true, true, true, true, false}},
        {10, {true, false, false, false, true, true, false}},
        {0, {true, false, false, false, false, false, false}},
    };
    Device("ZK40", 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userLevel);
        app->b_UserLevelIndex = UserLevelIndexOf(c.userLevel);
        ControlButtonPanel panel;
        ASSERT_EQ(panel.Create("ZK40"), 1);
        ASSERT_EQ(panel.m_bPanelCount, 7);
        // win.panel is reused across the loop, and CreateButtons overwrites entries 0 to 6 each
        // time.
        panel.CreateButtons();
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(win.panel[i].spec.enabled, c.enabled[size_t(i)]) << i;
            const auto& row = *panel.RowOf(i);
            // images[0] comes from the row's normal set or its disabled set, depending on the
            // right.
            EXPECT_EQ(win.panel[i].spec.images[0], c.enabled[size_t(i)] ? row.normal[0] : row.disabled[0]);
        }
    }
}

TEST_F(ViewerControls, PanelByModelAndLayout)
{
    Device("ZK10", 0, 0);
    ControlButtonPanel panel;
    ASSERT_EQ(panel.Create("ZK10"), 1);
    // ZK10 has six buttons because the colour row is dropped, so later rows shift down one and
    // RECORD moves to index 4.
    EXPECT_EQ(panel.m_bPanelCount, 6);
    EXPECT_EQ(panel.GetKind(), 1);
    EXPECT_EQ(panel.RowOf(3)->wControlId, 1004);  // the colour row is skipped
    EXPECT_EQ(win.panel[4].spec.tooltip, "RECORD");
    app->w_LayoutMode = 1;
    // Layout 1 puts the last button at 336 to 362, 26 wide, and each earlier button 26 further
    // left, so button 0 sits at 206 to 232.
    panel.Layout();
    EXPECT_EQ(win.panel[5].rect, (LayoutRect{336, 35, 362, 61}));
    EXPECT_EQ(win.panel[0].rect, (LayoutRect{336 - 5 * 26, 35, 362 - 5 * 26, 61}));
    // Passing 0x20 reaches button 4.
    panel.SetButtonImage(0x20, 1);
    EXPECT_EQ(win.panel[4].image, 1);
    // An unknown model makes Create return 0, while ZK60 gives kind 4.
    EXPECT_EQ(panel.Create("ZK99"), 0);
    ControlButtonPanel six;
    EXPECT_EQ(six.Create("ZK60"), 1);
    EXPECT_EQ(six.GetKind(), 4);
}

TEST_F(ViewerControls, InitialLayoutByModelStandardAndResolution)
{
    struct Case {
        const char* model;
        BYTE standard;
        DWORD res;
        BYTE code;
        WORD mode;
    };
    // The code follows standard and resolution. Standard 0 gives 0, 1 and 4 for resolutions 0, 1
    // and 2, and standard 1 gives 2, 3 and 5. The mode follows the model: ZK40 6 or 7, ZK60 8,
    // ZK70 and ZK80 9, ZK50 12 or 13, ZK10 to ZK30 0 to 3.
    const Case cases[] = {
        {"ZK40", 0, 0, 0, 6}, {"ZK40", 0, 1, 1, 7}, {"ZK40", 0, 2, 4, 7}, {"ZK60", 1, 0, 2, 8},
        {"ZK70", 1, 1, 3, 9}, {"ZK80", 1, 2, 5, 9}, {"ZK50", 1, 0, 0, 12}, {"ZK50", 0, 1, 1, 13},
        {"ZK50", 0, 2, 4, 13}, {"ZK10", 0, 0, 0, 0}, {"ZK20", 0, 1, 1, 1}, {"ZK30", 0, 2, 4, 1},
        {"ZK10", 1, 0, 2, 2}, {"ZK10", 1, 1, 3, 3}, {"ZK10", 1, 2, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << int(c.standard) << " " << c.res);
        app->str_ProductID = c.model;
        app->b_VideoStandard = c.standard;
        app->m_Setting.m_dwImageResolution = c.res;
        app->C_ViewSizeSelector.SelectInitialLayout();
        EXPECT_EQ(app->b_ImageSizeCode, c.code);
        EXPECT_EQ(app->b_PrevImageSizeCode, c.code);
        EXPECT_EQ(app->w_LayoutMode, c.mode);
    }
}

TEST_F(ViewerControls, PictureSizeChangesReLayOut)
{
    Device("ZK40", 0, 0);
    app->b_PrevImageSizeCode = 0;
    app->w_LayoutMode = 6;
    ViewSizeSelector& sel = app->C_ViewSizeSelector;
    // On ZK40, 352 x 288 gives code 3 and mode 9, with one refresh and a switch to 3. Repeating
    // the same size makes no further refresh.
    sel.OnImageSize(352, 288);
    EXPECT_EQ(app->b_ImageSizeCode, 3);
    EXPECT_EQ(app->w_LayoutMode, 9);
    EXPECT_EQ(win.refreshes, 1);
    EXPECT_EQ(win.switches, (std::vector<BYTE>{3}));
    sel.OnImageSize(352, 288);
    EXPECT_EQ(win.refreshes, 1);

    Device("ZK50", 0, 1);
    app->b_PrevImageSizeCode = 1;
    app->w_LayoutMode = 13;
    // On ZK50, 160 x 120 gives code 4 while the mode stays 13. This makes a refresh but no switch.
    sel.OnImageSize(160, 120);
    EXPECT_EQ(app->b_ImageSizeCode, 4);
    EXPECT_EQ(app->w_LayoutMode, 13);
    EXPECT_EQ(win.refreshes, 2);
    EXPECT_EQ(win.switches.size(), 1u);  // the skin stays

    Device("ZK10", 1, 0);
    app->b_PrevImageSizeCode = 0;
    app->w_LayoutMode = 0;
    // A multi-channel ZK10 at 320 x 288 moves to mode 3 and switches with code 3.
    sel.OnImageSize(320, 288);
    EXPECT_EQ(app->w_LayoutMode, 3);
    EXPECT_EQ(win.switches.back(), 3);
}

TEST(LinkedDevices, AddMakeCurrentCompact)
{
    LinkedDeviceList l;
    // The list holds 30 devices. The 31st add returns -1, and the count stays 30.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(l.AddDevice(0, BYTE(i), 10, LINKED_MASTER), 0);
    EXPECT_EQ(l.AddDevice(0, 30, 10, LINKED_MASTER), -1);
    EXPECT_EQ(l.Count(), 30);

    LinkedDeviceList m;
    m.AddDevice(2400, 5, 11, LINKED_SLAVE);
    // With only a slave present, there is no master with ordinal 0 to make current.
    EXPECT_EQ(m.MakeCurrent(LINKED_MASTER, 0), -1);
    m.AddDevice(0, 0, 19, LINKED_MASTER);
    m.AddDevice(2400, 6, 18, LINKED_SLAVE);
    m.AddDevice(0, 1, 22, LINKED_MASTER);
    m.AddDevice(0, 2, 23, LINKED_MASTER);
    // Index order is slave 11, master 19, slave 18, master 22, master 23. Master ordinal 0 is
    // index 1 and slave ordinal 1 is index 2.
    EXPECT_EQ(m.MakeCurrent(LINKED_MASTER, 0), 0);
    EXPECT_EQ(m.m_bCurrent, 1);
    EXPECT_EQ(m.m_bPrevious, 0);
    m.MakeCurrent(LINKED_SLAVE, 1);
    EXPECT_EQ(m.m_bCurrent, 2);
    EXPECT_EQ(m.GetCurrentOrdinal(), 1);
    m.MakeCurrent(LINKED_SLAVE, 1);
    EXPECT_EQ(m.m_bPrevious, 1);  // kept from before the first call
    // Setting slave 0 returns 1 and changes its type to 17. Index 5 is past the slaves and reads
    // 0.
    EXPECT_EQ(m.SetSlaveAt(0, 17, 9), 1);
    EXPECT_EQ(m.GetSlaveTypeAt(0), 17);
    EXPECT_EQ(m.GetSlaveTypeAt(5), 0);

    LinkedDeviceList slaveCurrent = m;
    // A copy compacted while a slave is current keeps the three masters and resets current to 0.
    slaveCurrent.Compact();
    EXPECT_EQ(slaveCurrent.m_bCurrent, 0);
    EXPECT_EQ(slaveCurrent.Count(), 3);

    // Master ordinal 2 is index 4, type 23. After compacting it sits at index 2 with the same
    // type, which is also the last master.
    m.MakeCurrent(LINKED_MASTER, 2);
    EXPECT_EQ(m.GetCurrentType(), 23);
    m.Compact();
    EXPECT_EQ(m.m_bCurrent, 2);
    EXPECT_EQ(m.GetCurrentType(), 23);
    EXPECT_EQ(m.m_bLastMaster, 2);
    EXPECT_EQ(m.m_bPrevious, 0);
    EXPECT_EQ(m.GetMasterTypeAt(0), 19);
    EXPECT_EQ(m.HasDvrDevice(), 1);
}

int g_retrImage = -1;
std::string g_retrTip;

TEST_F(ViewerControls, RetrStateDrivesTheButtonOnce)
{
    // The lambda captures nothing, so it stores what it gets in file-level globals.
    LinkedDeviceList::SetRetrButtonHook([](int image, const char* tip) {
        g_retrImage = image;
        g_retrTip = tip;
    });
    // With RETR alarm recording on, the first enable calls the hook with image 1, turns on auto
    // video switch and leaves trigger recording off.
    app->m_Setting.m_bRETRAlarmRecord = 1;
    LinkedDeviceList l;
    l.SetRetrState(1);
    EXPECT_EQ(g_retrImage, 1);
    EXPECT_EQ(g_retrTip, "R.E.T.R.(Enable)");
    EXPECT_EQ(app->m_Setting.m_bAlarmAutoSwitchVideo, 1);
    EXPECT_EQ(app->m_Setting.m_bAlarmTriggerRecord, 0);
    g_retrImage = -1;
    // Repeating state 1 skips the hook, so the image stays -1, yet trigger recording becomes 1.
    l.SetRetrState(1);
    EXPECT_EQ(g_retrImage, -1);
    EXPECT_EQ(app->m_Setting.m_bAlarmTriggerRecord, 1);
    l.SetRetrState(0);
    EXPECT_EQ(g_retrImage, 0);
    EXPECT_EQ(g_retrTip, "R.E.T.R.(Disable)");
    // The hook is cleared so later tests no longer write these globals.
    LinkedDeviceList::SetRetrButtonHook(nullptr);
}

}  // namespace
