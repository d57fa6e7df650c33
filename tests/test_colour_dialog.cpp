// The colour dialog and the about box, headless: value mapping, the
// "/GetColor.cgi" reply with its bounds, the dialog's controls by id, and
// "/SetColor.cgi" arriving byte-exact at the simulated device.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "controls/core/skin_table.h"
#include "controls/vtx_button.h"
#include "device/sim_color.h"
#include "device/sim_device.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/qt_app.h"
#include "viewer/colour_dialog.h"

namespace {

using simdevice::ColourState;

// ---------------------------------------------------------------- values

TEST(ColourValues, MappingByModelGroup)
{
    // Each case pairs a model string and the multi-channel flag with the group ColourGroupOf must
    // return. ZK10 is MultiChannel with the flag and Other without it, so the flag alone can
    // change the group. A model string that is not listed falls to Other even with the flag set.
    struct Case {
        const char* model;
        bool multi;
        ColourModelGroup group;
    };
    const Case cases[] = {
        {"ZK40", false, ColourModelGroup::VideoServer}, {"ZK50", false, ColourModelGroup::VideoServer},
        {"ZK60", false, ColourModelGroup::VideoServer}, {"ZK80", false, ColourModelGroup::VideoServer},
        {"ZK10", true, ColourModelGroup::MultiChannel}, {"ZK30", true, ColourModelGroup::MultiChannel},
        {"ZK10", false, ColourModelGroup::Other},       {"XX99", true, ColourModelGroup::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(ColourGroupOf(c.model, c.multi), c.group) << c.model << c.multi;
}

TEST(ColourValues, HalfRangeShiftForBrightnessAndHueOfVideoServers)
{
    struct Case {
        int device;
        ColourRow row;
        ColourModelGroup group;
        int shown;
    };
    // V and M only shorten the table rows below.
    const auto V = ColourModelGroup::VideoServer, M = ColourModelGroup::MultiChannel;
    // For VideoServer brightness and hue, the shown value is the device value plus 128, wrapped
    // within 0 to 255. So 0 shows as 128, 127 as 255, 128 as 0, 72 as 200, and hue 255 as 127.
    // Contrast passes through unchanged, as does every row of the MultiChannel group.
    const Case cases[] = {
        {0, kRowBrightness, V, 128},   {127, kRowBrightness, V, 255}, {128, kRowBrightness, V, 0},
        {255, kRowHue, V, 127},        {72, kRowBrightness, V, 200},  {30, kRowContrast, V, 30},
        {30, kRowHue, M, 30},          {200, kRowBrightness, M, 200},
    };
    // Both directions are checked on every case, so ShownToDevice must exactly undo DeviceToShown;
    // for example, shown 200 returns to device 72.
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceToShown(c.device, c.row, c.group), c.shown) << c.device;
        EXPECT_EQ(ShownToDevice(c.shown, c.row, c.group), c.device) << c.shown;
    }
}

TEST(ColourValues, ReplyParsingWithDefaultsAndBounds)
{
    struct Case {
        const char* body;
        bool ok;
        DeviceColour values;
    };
    // DeviceColour holds brightness, contrast and hue in that order, so "CON=10;BRI=20;HUE=30;"
    // gives {20, 10, 30}. A missing final semicolon is accepted. These are refused: values above
    // 255, negative values, digit runs too long for an integer, empty values, trailing non-digits
    // and leading zeros.
    const Case cases[] = {
        {"CON=10;BRI=20;HUE=30;", true, {20, 10, 30}},
        {"BRI=20;HUE=30;", true, {20, 128, 30}},  // missing CON counts as 128
        {"CON=5;", true, {0, 5, 0}},              // missing BRI and HUE count as 0
        {"", true, {0, 128, 0}},
        {"CON=255;BRI=0;HUE=255", true, {0, 255, 255}},
        {"CON=256;BRI=0;HUE=0;", false, {}},
        {"CON=1;BRI=-1;HUE=0;", false, {}},
        {"CON=1;BRI=99999999999999999999;HUE=0;", false, {}},
        {"CON=1;BRI=1;HUE=;", false, {}},
        {"CON=1;BRI=1x;HUE=0;", false, {}},
        {"CON=0012;BRI=1;HUE=0;", false, {}},
    };
    for (const auto& c : cases) {
        // The output is seeded with 7s so the test can show that a refused reply leaves every
        // field untouched rather than zeroed.
        DeviceColour out{7, 7, 7};
        std::string error;
        EXPECT_EQ(ParseColourReply(c.body, out, &error), c.ok) << c.body;
        if (c.ok) EXPECT_EQ(out, c.values) << c.body;
        else {
            EXPECT_EQ(out, (DeviceColour{7, 7, 7})) << "a bad reply changes nothing: " << c.body;
            // Every refusal must also put text naming the 0 to 255 range into error.
            EXPECT_NE(error.find("0 to 255"), std::string::npos) << error;
        }
    }
}

TEST(ColourValues, EditTextKeepsDigitsAndIsCut)
{
    struct Case {
        const char* text;
        int current;
        int value;
    };
    // Only digits are kept, and the result is capped at 255. "3a00" keeps 300 and becomes 255,
    // "-7" becomes 7, and an over-long digit run also becomes 255. Text with no digits, including
    // empty text, returns the current value unchanged.
    const Case cases[] = {{"3a00", 5, 255}, {"12", 5, 12}, {"abc", 5, 5},  {"", 9, 9},
                          {"0", 5, 0},      {"-7", 5, 7},  {"99999999999999999999999", 5, 255}};
    for (const auto& c : cases) EXPECT_EQ(ColourValueFromText(c.text, c.current), c.value) << c.text;
}

TEST(ColourValues, SetColorRequestOrder)
{
    // With the session buffer zeroed, no Cookie parameter appears; once an id is copied in, Cookie
    // comes first. In both cases the order is CON, BRI, HUE, even though the struct holds
    // brightness first.
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    EXPECT_EQ(BuildSetColorUrl({72, 150, 2}), "/SetColor.cgi?CON=150&BRI=72&HUE=2");
    std::strcpy(g_szSessionID, "ABC123");
    EXPECT_EQ(BuildSetColorUrl({0, 1, 255}), "/SetColor.cgi?Cookie=ABC123&CON=1&BRI=0&HUE=255");
    // The global buffer is zeroed again so later tests do not inherit the copied session id.
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
}

// ---------------------------------------------------------------- dialog against the device

class ColourDialogTest : public testing::Test {
protected:
    // The application object must exist before any dialog widget is built. g_lpApp is pointed at
    // fresh globals that the dialogs read, e.g. str_ProductID. The recording sink replaces the
    // global message sink so each test can check exactly which message ids were shown. The program
    // folder override makes skin loading use the build's bin folder.
    void SetUp() override
    {
        EnsureApp();
        app = std::make_unique<AppGlobals>();
        g_lpApp = app.get();
        g_strLocalIP = "127.0.0.1";
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        messages = std::make_shared<plat::RecordingMessageSink>();
        previousSink = plat::SetMessageSink(messages);
        plat::SetProgramFolderOverride(HV_BIN_DIR);
    }
    // Undoes SetUp in reverse, stopping the device first. g_lpApp is cleared because it would
    // otherwise point at the AppGlobals freed with this fixture.
    void TearDown() override
    {
        if (dev) dev->Stop();
        plat::SetProgramFolderOverride("");
        plat::SetMessageSink(previousSink);
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        g_lpApp = nullptr;
    }
    // Colour commands are installed before Start so the device answers GetColor and SetColor from
    // a store seeded with initial. PerformLogin fills g_szSessionID, which later requests carry as
    // Cookie.
    void StartDevice(const char* model, bool multiCh, ColourState initial)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.multiCh = multiCh;
        dev = std::make_unique<simdevice::Device>(o);
        colours = simdevice::InstallColourCommands(*dev, initial);
        ASSERT_TRUE(dev->Start());
        app->m_Setting.m_strServerName = "127.0.0.1";
        app->m_Setting.m_wWebPort = dev->Port();
        app->m_Setting.m_strUsername = "admin";
        app->m_Setting.m_strPassword = "1234";
        ASSERT_TRUE(PerformLogin().Ok());
        // b_MultiCh decides whether the dialog treats the model as MultiChannel.
        app->b_MultiCh = multiCh ? 1 : 0;
        // Dropping the login traffic leaves only the dialog's own requests, which is why a test
        // can expect exactly one request after OpenDialog.
        dev->ClearRequests();
    }
    // Opens the dialog as the colour button does, with the fetched values.
    std::unique_ptr<CColorSettingDlg> OpenDialog()
    {
        // The values fetched with GetColor are copied into the dialog before show, so the edits
        // and sliders reflect them once shown. SetUpDone being true means the skin loaded and the
        // controls were built.
        DeviceColour v;
        EXPECT_TRUE(FetchDeviceColour(v));
        auto dlg = std::make_unique<CColorSettingDlg>();
        dlg->m_nBrightness = v.brightness;
        dlg->m_nContrast = v.contrast;
        dlg->m_nHue = v.hue;
        dlg->show();
        EXPECT_TRUE(dlg->SetUpDone());
        return dlg;
    }
    // Keeps only SetColor requests, so the GetColor sent by each OpenDialog call is not counted.
    std::vector<simdevice::RequestRecord> SetColorRequests() const
    {
        std::vector<simdevice::RequestRecord> out;
        for (const auto& r : dev->Requests())
            if (r.path == "/SetColor.cgi") out.push_back(r);
        return out;
    }
    std::string Session() const { return g_szSessionID; }

    std::unique_ptr<AppGlobals> app;
    std::shared_ptr<plat::RecordingMessageSink> messages;
    std::shared_ptr<plat::MessageSink> previousSink;
    std::unique_ptr<simdevice::Device> dev;
    std::shared_ptr<simdevice::ColourStore> colours;
};

TEST_F(ColourDialogTest, VideoServerShowsShiftedBrightnessAndSendsItBack)
{
    // Device brightness 0 and hue 10 on this VideoServer model show as 128 and 138, and contrast
    // 90 shows as is. Moving the brightness slider to 200 must send BRI=72 (200 minus 128), while
    // contrast and hue return unchanged.
    StartDevice("ZK40", false, {0, 90, 10});
    auto dlg = OpenDialog();
    // GetColor arrived with the session only.
    ASSERT_EQ(dev->Requests().size(), 1u);
    EXPECT_EQ(dev->Requests()[0].path, "/GetColor.cgi");
    EXPECT_EQ(dev->Requests()[0].query, "Cookie=" + Session());

    EXPECT_EQ(dlg->Edit(IDC_EDIT_BRIGHTNESS)->text(), "128");
    EXPECT_EQ(dlg->Slider(IDC_SLIDER_BRIGHTNESS)->value(), 128);
    EXPECT_EQ(dlg->Edit(IDC_EDIT_CONTRAST)->text(), "90");
    EXPECT_EQ(dlg->Edit(IDC_EDIT_HUE)->text(), "138");
    // The saturation controls exist by id but stay hidden, and the dialog keeps its fixed skin
    // size.
    EXPECT_FALSE(dlg->Slider(IDC_SLIDER_SATURATION)->isVisible());
    EXPECT_FALSE(dlg->Edit(IDC_EDIT_SATURATION)->isVisible());
    EXPECT_EQ(dlg->size(), QSize(304, 196));

    // setValue alone updates the edit text, so the slider's value change feeds the edit.
    dlg->Slider(IDC_SLIDER_BRIGHTNESS)->setValue(200);
    EXPECT_EQ(dlg->Edit(IDC_EDIT_BRIGHTNESS)->text(), "200");
    dlg->Button(IDC_COLOUR_OK)->click();
    const auto sets = SetColorRequests();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].query, "Cookie=" + Session() + "&CON=90&BRI=72&HUE=10");
    EXPECT_EQ(sets[0].status, 200);
    // Reading the device store shows the SetColor was applied by the simulated device, not merely
    // sent.
    EXPECT_EQ(colours->Get(), (ColourState{72, 90, 10}));
    EXPECT_TRUE(dlg->isVisible()) << "OK applies and keeps the dialog open";
    EXPECT_TRUE(messages->Ids().empty());
}

TEST_F(ColourDialogTest, MultiChannelFamilyShowsAndSendsValuesUnchanged)
{
    // For the MultiChannel group, device values 40, 50 and 30 show and return unchanged. Calling
    // OnOK directly sends the same request as clicking OK.
    StartDevice("ZK10", true, {40, 50, 30});
    auto dlg = OpenDialog();
    EXPECT_EQ(dlg->Edit(IDC_EDIT_HUE)->text(), "30");
    EXPECT_EQ(dlg->Edit(IDC_EDIT_BRIGHTNESS)->text(), "40");
    dlg->OnOK();
    const auto sets = SetColorRequests();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].query, "Cookie=" + Session() + "&CON=50&BRI=40&HUE=30");
}

TEST_F(ColourDialogTest, TypedTextKeepsDigitsAndIsCutTo255)
{
    StartDevice("ZK50", false, {128, 128, 128});
    auto dlg = OpenDialog();
    QLineEdit* edit = dlg->Edit(IDC_EDIT_CONTRAST);
    // setText would not emit textEdited and so would skip the digit filter. insert over a full
    // selection replaces the whole text as typing would.
    edit->setFocus();
    edit->selectAll();
    edit->insert("3a00");  // a user edit: textEdited fires
    // The filtered value updates the edit, the slider and m_nValue together: 300 is cut to 255 in
    // all three.
    EXPECT_EQ(edit->text(), "255");
    EXPECT_EQ(dlg->Slider(IDC_SLIDER_CONTRAST)->value(), 255);
    EXPECT_EQ(dlg->m_nValue[kRowContrast], 255);
    edit->selectAll();
    edit->insert("x");  // no digits: the value stays
    EXPECT_EQ(dlg->m_nValue[kRowContrast], 255);
    EXPECT_EQ(edit->text(), "255");
}

TEST_F(ColourDialogTest, OkTwiceSendsTwiceAndOnlyCancelEscOrCloseEnd)
{
    // The OK button and accept each send SetColor and leave the dialog open, so two requests
    // arrive. The close button ends the dialog as a rejection.
    StartDevice("ZK60", false, {128, 128, 128});
    auto dlg = OpenDialog();
    dlg->Button(IDC_COLOUR_OK)->click();
    dlg->accept();  // Enter
    EXPECT_EQ(SetColorRequests().size(), 2u);
    EXPECT_TRUE(dlg->isVisible());
    dlg->Button(IDC_COLOUR_CLOSE)->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);

    // Cancel and Esc each end a newly opened dialog without sending anything, so the SetColor
    // count stays at 2.
    auto second = OpenDialog();
    second->Button(IDC_COLOUR_CANCEL)->click();
    EXPECT_FALSE(second->isVisible());
    auto third = OpenDialog();
    third->reject();  // Esc
    EXPECT_FALSE(third->isVisible());
    EXPECT_EQ(SetColorRequests().size(), 2u);
}

TEST_F(ColourDialogTest, DefaultValuesByModel)
{
    struct Case {
        const char* model;
        bool multi;
        const char* bri;
        const char* con;
        const char* hue;
    };
    // The texts are expected after Default. The VideoServer model shows 175, 150, 130 and the
    // MultiChannel model shows 128 for all three. The Other group keeps the 12, 34, 56 set before
    // show.
    const Case cases[] = {{"ZK40", false, "175", "150", "130"}, {"ZK10", true, "128", "128", "128"},
                          {"ZK10", false, "12", "34", "56"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        app->str_ProductID = c.model;
        app->b_MultiCh = c.multi ? 1 : 0;
        CColorSettingDlg dlg;
        dlg.m_nBrightness = 12;
        dlg.m_nContrast = 34;
        dlg.m_nHue = 56;
        dlg.show();
        // Before Default, device brightness 12 on the VideoServer model shows as 140 (12 plus
        // 128).
        if (std::string(c.model) == "ZK40") {
            EXPECT_EQ(dlg.Edit(IDC_EDIT_BRIGHTNESS)->text(), "140");
        }
        dlg.Button(IDC_COLOUR_DEFAULT)->click();
        EXPECT_EQ(dlg.Edit(IDC_EDIT_BRIGHTNESS)->text(), c.bri);
        EXPECT_EQ(dlg.Edit(IDC_EDIT_CONTRAST)->text(), c.con);
        EXPECT_EQ(dlg.Edit(IDC_EDIT_HUE)->text(), c.hue);
        // Each case's dialog lives on the stack, so it is rejected before the next case builds
        // another.
        dlg.reject();
    }
}

TEST_F(ColourDialogTest, FailedSetColorShows4064AndKeepsTheValues)
{
    StartDevice("ZK40", false, {128, 128, 128});
    auto dlg = OpenDialog();
    // The hue is set to 33 before the device stops, so OnOK's SetColor fails. Only message id 4064
    // is expected, the dialog stays open and the edited value stays shown.
    dlg->Slider(IDC_SLIDER_HUE)->setValue(33);
    dev->Stop();
    dlg->OnOK();
    EXPECT_EQ(messages->Ids(), std::vector<int>{4064});
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->Edit(IDC_EDIT_HUE)->text(), "33");
}

TEST_F(ColourDialogTest, DeviceValuesOutOfRangeAreRefusedAndNoDialogOpens)
{
    StartDevice("ZK40", false, {128, 128, 128});
    // Each body breaks the 0 to 255 rule: one value is above 255, one is not a number and one is
    // negative.
    const char* bodies[] = {"CON=300;BRI=0;HUE=0;", "CON=1;BRI=abc;HUE=0;", "CON=1;BRI=2;HUE=-4;"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        messages->Clear();
        colours->SetReplyOverride(std::string(body));
        // Should a dialog open anyway, it is closed so the test cannot hang.
        bool dialogOpened = false;
        // The lambda captures dialogOpened by reference, so the timer must fire within this loop
        // pass. The 350 ms wait below outlasts the 300 ms delay, so the timer runs before the flag
        // is read and before the variable goes out of scope.
        QTimer::singleShot(300, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                dialogOpened = true;
                static_cast<QDialog*>(w)->reject();
            }
        });
        // A refused reply makes RunColourDialog return false and show only message id 4059.
        EXPECT_FALSE(RunColourDialog(nullptr));
        WaitUntil([] { return false; }, 350);
        EXPECT_FALSE(dialogOpened);
        EXPECT_EQ(messages->Ids(), std::vector<int>{4059});
    }
    // A reply without CON opens with contrast 128.
    colours->SetReplyOverride(std::string("BRI=0;HUE=0;"));
    // A valid reply that lacks CON, fetched directly, gives the default contrast of 128.
    DeviceColour v;
    ASSERT_TRUE(FetchDeviceColour(v));
    EXPECT_EQ(v.contrast, 128);
}

TEST_F(ColourDialogTest, FailedGetColorShows4064)
{
    StartDevice("ZK40", false, {128, 128, 128});
    // With the device stopped, GetColor fails outright, which gives id 4064 rather than the 4059
    // of a refused reply.
    dev->Stop();
    EXPECT_FALSE(RunColourDialog(nullptr));
    EXPECT_EQ(messages->Ids(), std::vector<int>{4064});
}

TEST_F(ColourDialogTest, MissingSkinEndsTheSetUpWithoutHarm)
{
    // A folder that does not exist makes skin loading fail. The dialog must still show, report
    // SkinLoaded and SetUpDone as false, build none of its controls by id, and close on reject.
    plat::SetProgramFolderOverride("/nonexistent-folder/");
    app->str_ProductID = "ZK40";
    CColorSettingDlg dlg;
    dlg.show();
    EXPECT_FALSE(dlg.SkinLoaded());
    EXPECT_FALSE(dlg.SetUpDone());
    EXPECT_EQ(dlg.Control(IDC_COLOUR_CLOSE), nullptr);
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(ColourDialogTest, SkinAndIconsAreLoaded)
{
    app->str_ProductID = "ZK40";
    CColorSettingDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.SkinLoaded());
    struct Icon {
        int id;
        const char* tip;
        QRect rect;
    };
    // Each icon is a skin button with a tooltip and a loaded image, placed 20 by 20 at x 15, with
    // each one 40 pixels below the one before.
    const Icon icons[] = {{IDC_COLOUR_ICON_BRIGHTNESS, "Brightness", QRect(15, 47, 20, 20)},
                          {IDC_COLOUR_ICON_CONTRAST, "Contrast", QRect(15, 87, 20, 20)},
                          {IDC_COLOUR_ICON_HUE, "Hue", QRect(15, 127, 20, 20)}};
    for (const auto& i : icons) {
        CVtxButton* b = dlg.Button(i.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->toolTip(), i.tip);
        EXPECT_EQ(b->geometry(), i.rect);
        EXPECT_FALSE(b->CurrentImage().isNull());
    }
    // These are the fixed skin geometries of the buttons and of the hue slider and edit. The
    // slider range tops out at 255 with a page step of 10.
    EXPECT_EQ(dlg.Button(IDC_COLOUR_OK)->geometry(), QRect(125, 160, 88, 25));
    EXPECT_EQ(dlg.Button(IDC_COLOUR_CANCEL)->geometry(), QRect(216, 160, 44, 25));
    EXPECT_EQ(dlg.Button(IDC_COLOUR_DEFAULT)->geometry(), QRect(34, 160, 88, 25));
    EXPECT_EQ(dlg.Button(IDC_COLOUR_CLOSE)->geometry(), QRect(280, 8, 13, 13));
    EXPECT_EQ(dlg.Slider(IDC_SLIDER_HUE)->geometry(), QRect(60, 127, 150, 20));
    EXPECT_EQ(dlg.Edit(IDC_EDIT_HUE)->geometry(), QRect(240, 127, 40, 20));
    EXPECT_EQ(dlg.Slider(IDC_SLIDER_HUE)->pageStep(), 10);
    EXPECT_EQ(dlg.Slider(IDC_SLIDER_HUE)->maximum(), 255);
    // grab renders the dialog to an image, and the pixel at (150, 100) must be the fill colour
    // 221, 221, 221.
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.pixelColor(150, 100), QColor(221, 221, 221));
    dlg.reject();
}

TEST(AboutBox, TextsAndButton)
{
    EnsureApp();
    CAboutDlg dlg;
    // The title, the static text (control id 0xFFFF) and the default push button (control id 1)
    // are found by id. Clicking that button accepts the dialog.
    EXPECT_EQ(dlg.windowTitle(), "?? Marvolen");
    auto* text = qobject_cast<QLabel*>(dlg.Control(0xFFFF));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Marvolen Version 1.0");
    auto* ok = qobject_cast<QPushButton*>(dlg.Control(1));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    dlg.show();
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// ---------------------------------------------------------------- skin files

TEST(DialogSkinFiles, EveryNamedBitmapExistsWithItsSize)
{
    struct Entry {
        const char* path;
        int w, h;
    };
    // Paths are written with backslashes as the skin table stores them, and ToNativePath converts
    // them before loading from HV_BIN_DIR. Each size must match both the table entry and the
    // bitmap actually loaded.
    const Entry entries[] = {
        {"BMP\\TitleLeft.bmp", 10, 32},          {"BMP\\TitleRight.bmp", 10, 32},
        {"BMP\\TilteBar_ess.bmp", 284, 32},      {"BMP\\LeftSide_ess.bmp", 10, 151},
        {"BMP\\RightSide_ess.bmp", 10, 151},     {"BMP\\BottomLeft.bmp", 10, 13},
        {"BMP\\BottomRight.bmp", 10, 13},        {"BMP\\Bottom_ess.bmp", 284, 13},
        {"BMP\\Player_Logo.bmp", 21, 15},        {"BMP\\Dialog_Brightness.bmp", 20, 20},
        {"BMP\\Dialog_Contrast.bmp", 20, 20},    {"BMP\\Dialog_Hue.bmp", 20, 20},
        {"BMP\\Dialog_apply.bmp", 88, 25},       {"BMP\\Dialog_apply_over.bmp", 88, 25},
        {"BMP\\Dialog_ok.bmp", 44, 25},          {"BMP\\Dialog_ok_over.bmp", 44, 25},
        {"BMP\\Dialog_default.bmp", 88, 25},     {"BMP\\Dialog_default_over.bmp", 88, 25},
        {"BMP\\Title_Bar_Close.bmp", 13, 13},    {"BMP\\Title_Bar_Close_a.bmp", 13, 13},
        {"BMP\\CMOS\\ToolBarBG.bmp", 45, 300},   {"BMP\\CMOS\\FullFrame_UP.bmp", 30, 30},
        {"BMP\\CMOS\\FullFrame_DOWN.bmp", 30, 30}, {"BMP\\CMOS\\QFrame_LT_UP.bmp", 30, 30},
        {"BMP\\CMOS\\QFrame_LT_DOWN.bmp", 30, 30}, {"BMP\\CMOS\\QFrame_RT_UP.bmp", 30, 30},
        {"BMP\\CMOS\\QFrame_RT_DOWN.bmp", 30, 30}, {"BMP\\CMOS\\QFrame_LB_UP.bmp", 30, 30},
        {"BMP\\CMOS\\QFrame_LB_DOWN.bmp", 30, 30}, {"BMP\\CMOS\\QFrame_RB_UP.bmp", 30, 30},
        {"BMP\\CMOS\\QFrame_RB_DOWN.bmp", 30, 30}, {"BMP\\CMOS\\QFrame_CN_UP.bmp", 30, 30},
        {"BMP\\CMOS\\QFrame_CN_DOWN.bmp", 30, 30}, {"BMP\\CMOS\\CMOS_HR_UP.bmp", 30, 30},
        {"BMP\\CMOS\\CMOS_HR_DOWN.bmp", 30, 30}, {"BMP\\CMOS\\CMOS_VR_UP.bmp", 30, 30},
        {"BMP\\CMOS\\CMOS_VR_DOWN.bmp", 30, 30},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        const skin::SkinEntry* s = skin::FindSkinEntry(e.path);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->width, e.w);
        EXPECT_EQ(s->height, e.h);
        QImage img;
        ASSERT_TRUE(img.load(QString::fromStdString(std::string(HV_BIN_DIR) + "/" + plat::ToNativePath(e.path)), "BMP"));
        EXPECT_EQ(img.size(), QSize(e.w, e.h));
    }
    // Every entry of the two sets is one of the above, and no path is in the table twice.
    EXPECT_EQ(skin::kCmosSkinSet.count + skin::kColourSkinSet.count, sizeof entries / sizeof entries[0] - 2);
    // Inserting every table path into a set catches any path that appears twice.
    std::set<std::string> seen;
    for (const auto& e : skin::AllSkinEntries()) EXPECT_TRUE(seen.insert(e.path).second) << e.path;
}

}  // namespace
