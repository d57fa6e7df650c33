// Dialogs no window opens: the "Connecting" box, the application-information
// window, the empty address list and the multi-channel test panel, driven by
// their control ids.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "controls/vtx_button.h"
#include "kernel/app_globals.h"
#include "login/address_list_dialog.h"
#include "login/application_info_dialog.h"
#include "login/connecting_dialog.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/cgi_test_env.h"
#include "support/fake_cgi_peer.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"
#include "viewer/multich_test_panel.h"

using testsupport::CgiTestEnv;
using testsupport::FakeCgiPeer;

namespace {
// Replaces the process exit hook with one that only records exit codes, so exit paths can run
// without ending the test process; the destructor removes the hook again.
struct ExitRecorder {
    std::vector<int> codes;
    ExitRecorder() { SetProcessExitHook([this](int c) { codes.push_back(c); }); }
    ~ExitRecorder() { SetProcessExitHook(nullptr); }
};
QString ProgressText(CConnectingDialog& d)
{
    // The cast assumes the progress control is a label.
    return static_cast<QLabel*>(d.Control(CConnectingDialog::IDC_PROGRESS))->text();
}
}  // namespace

TEST(ConnectingDialog, DotsRunFrom1To11AndAgain)
{
    EnsureApp();
    CgiTestEnv env;
    // The counter is reset before the dialog is built, so the first tick gives one dot whatever
    // earlier tests did.
    CConnectingDialog::ResetDotCounter();
    CConnectingDialog d;
    ASSERT_NE(d.Control(CConnectingDialog::IDC_TEXT), nullptr);
    EXPECT_EQ(static_cast<QPushButton*>(d.Control(CConnectingDialog::IDC_CANCEL))->text(), "Cancel");
    EXPECT_TRUE(d.TimersRunning());
    // Ticks one to eleven give one to eleven dots; the twelfth tick wraps back to a single dot.
    for (int i = 1; i <= 11; ++i) {
        d.OnTimer(CConnectingDialog::TIMER_DOTS);
        EXPECT_EQ(ProgressText(d), "Connecting" + QString(i, '.'));
    }
    d.OnTimer(CConnectingDialog::TIMER_DOTS);
    EXPECT_EQ(ProgressText(d), "Connecting.");
    EXPECT_FALSE(d.ConnectionSeen());
}

TEST(ConnectingDialog, ConnectionEventEndsTheDialog)
{
    EnsureApp();
    CgiTestEnv env;
    env.app->h_ConnectingEvent = plat::CreateEvent(true, false);
    CConnectingDialog d;
    d.show();
    d.OnTimer(CConnectingDialog::TIMER_DOTS);
    EXPECT_FALSE(d.ConnectionSeen());
    // Once the event is set, the next dots tick notices it, stops the timers and ends the dialog
    // with result 0.
    env.app->h_ConnectingEvent->Set();
    d.OnTimer(CConnectingDialog::TIMER_DOTS);
    EXPECT_TRUE(d.ConnectionSeen());
    EXPECT_FALSE(d.TimersRunning());
    EXPECT_EQ(d.result(), 0);
}

TEST(ConnectingDialog, TimeOutAndCancelEndTheProcess)
{
    EnsureApp();
    CgiTestEnv env;
    ExitRecorder exits;
    CConnectingDialog d;
    // The give-up tick shows message 4008 and exits with code 0. Because the hook only records the
    // exit, the dialog survives, and Cancel can then be clicked to give a second 0.
    d.OnTimer(CConnectingDialog::TIMER_GIVE_UP);
    ASSERT_EQ(env.messages->Ids(), std::vector<int>{4008});
    EXPECT_EQ(env.messages->Messages()[0].text, "Cann't detect server!!");
    EXPECT_EQ(exits.codes, std::vector<int>{0});
    static_cast<QPushButton*>(d.Control(CConnectingDialog::IDC_CANCEL))->click();
    EXPECT_EQ(exits.codes, (std::vector<int>{0, 0}));
}

TEST(ApplicationInfoDialog, SetUpWithAndWithoutItsBitmaps)
{
    EnsureApp();
    ScratchDir dir;
    // The program folder points at an empty scratch folder, so the first dialog finds no bitmaps.
    plat::SetProgramFolderOverride(dir.Path() + "/");
    {
        CApplicationInfoDialog d;  // no bitmaps: the set-up stops after the shape
        EXPECT_EQ(d.size(), QSize(304, 238));
        EXPECT_TRUE(d.VersionText().isEmpty());
    }
    std::filesystem::create_directories(dir.Path() + "/BMP");
    auto write = [&](const char* name, int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::gray);
        ASSERT_TRUE(img.save(QString::fromStdString(dir.Path() + "/BMP/" + name), "BMP"));
    };
    // The background is 304 by 238 and the OK pictures are 49 by 25, which match the dialog size
    // and the button geometry checked below.
    write("login_background.bmp", 304, 238);
    write("TRAVIK_LOGO.bmp", 71, 74);
    write("login_ok.bmp", 49, 25);
    write("login_ok_over.bmp", 49, 25);
    CApplicationInfoDialog d;
    EXPECT_EQ(d.VersionText(), "Version : 0.0.1.8");
    auto* ok = static_cast<CVtxButton*>(d.Control(CApplicationInfoDialog::IDOK_BUTTON));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->geometry(), QRect(250, 200, 49, 25));
    EXPECT_EQ(ok->Style(), VBS_PUSH);
    EXPECT_FALSE(ok->CurrentImage().isNull());
    // CentreIn halves the spare space: (1024 - 304) / 2 = 360 and (768 - 238) / 2 = 265; in a
    // smaller area the spare space turns negative.
    EXPECT_EQ(CApplicationInfoDialog::CentreIn(QRect(0, 0, 1024, 768)), QPoint(360, 265));
    EXPECT_EQ(CApplicationInfoDialog::CentreIn(QRect(0, 0, 300, 200)), QPoint(-2, -19));  // arithmetic halving
    // The override is cleared so later tests use the real program folder.
    plat::SetProgramFolderOverride("");
}

TEST(AddressListDialog, TitleAndEmptyList)
{
    EnsureApp();
    CAddressListDialog d;
    EXPECT_EQ(d.windowTitle(), "Address Book");
    auto* list = qobject_cast<QTreeWidget*>(d.Control(CAddressListDialog::IDC_LIST));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

// --- Multi-channel test panel ---------------------------------------------------

TEST(MultiChTestPanel, ChannelCountsAndCounterAndPacket)
{
    struct Case {
        const char* model;
        int n;
    } cases[] = {{"ZK10", 16}, {"ZK20", 8}, {"ZK30", 4}, {"ZK40", 0}, {"", 0}};
    // ZK10, ZK20 and ZK30 map to 16, 8 and 4 channels; any other model, including an empty one,
    // gives 0.
    for (const auto& c : cases) EXPECT_EQ(TestPanelChannelCount(c.model), c.n) << c.model;
    // With four channels, the counter steps through 0 to 4 and wraps from 4 back to 0, so it takes
    // five values.
    EXPECT_EQ(NextTestPanelChannel(0, 4), 1);
    EXPECT_EQ(NextTestPanelChannel(3, 4), 4);
    EXPECT_EQ(NextTestPanelChannel(4, 4), 0);
    // The two arguments appear as the fourth and fifth bytes of the nine-byte packet; the other
    // bytes are fixed for this case.
    const auto p = BuildLinkedDevicePacket(2, 60);
    EXPECT_EQ(p, (std::array<uint8_t, 9>{6, 255, 192, 2, 60, 99, 127, 1, 50}));
}

TEST(MultiChTestPanel, ShowHideToggleAndSteps)
{
    EnsureApp();
    CgiTestEnv env;
    const std::string ok = FakeCgiPeer::Reply(200, "");
    // The peer has five scripted OK replies, one for each channel step below.
    FakeCgiPeer peer({{{ok}}, {{ok}}, {{ok}}, {{ok}}, {{ok}}});
    env.PointAt(peer.Port());
    // The session id is global and appears as the Cookie of every request, so it is cleared again
    // at the end.
    std::strcpy(g_szSessionID, "S1");
    // ZK30 has four channels, so five steps send channels 1, 2, 3, 4 and then 0.
    env.app->str_ProductID = "ZK30";
    env.app->b_MultiCh = 1;

    CMultiChTestPanel panel;
    auto* box = static_cast<QCheckBox*>(panel.Control(CMultiChTestPanel::IDC_TEST_MULTI_CH));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "test multi ch");
    EXPECT_TRUE(box->isHidden());
    EXPECT_EQ(panel.HandleMessage(WM_TESTPANEL_SHOW), 0);
    EXPECT_FALSE(box->isHidden());
    panel.HandleMessage(WM_TESTPANEL_HIDE);
    EXPECT_TRUE(box->isHidden());
    for (int m : {WM_TESTPANEL_NOP0, WM_TESTPANEL_NOP1, WM_TESTPANEL_NOP2}) EXPECT_EQ(panel.HandleMessage(m), 0);

    // Unchecked: nothing is sent.
    panel.HandleMessage(WM_TESTPANEL_STEP);
    // While the box is unchecked, a step sends nothing and leaves the counter at 0.
    EXPECT_EQ(panel.Counter(), 0);
    // No stream yet: the timer posts nothing.
    panel.OnTestMultiCh();
    EXPECT_TRUE(panel.Checked());
    EXPECT_TRUE(box->isChecked());
    // The video-started flag is still 0, so the tick posts no step.
    panel.OnTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.Counter(), 0);

    env.app->f_VideoStarted = 1;
    for (int i = 0; i < 5; ++i) {
        // Each tick posts a step, processEvents delivers it, and WaitIdle waits for its request to
        // finish before the next tick; this keeps the requests in order.
        panel.OnTimer();
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel.WaitIdle(5000));
    }
    EXPECT_EQ(panel.Counter(), 0);  // 1, 2, 3, 4, then 0
    ASSERT_TRUE(peer.WaitForRequests(5, 5000));
    peer.Stop();
    const auto req = peer.Requests();
    const char* want[] = {"1", "2", "3", "4", "0"};
    // Only the request line, up to the first CRLF, is compared.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(req[i].substr(0, req[i].find("\r\n")),
                  std::string("GET /SetChannel.cgi?Cookie=S1&CH=") + want[i] + " HTTP/1.1");
    g_szSessionID[0] = 0;
}

TEST(MultiChTestPanel, NotMultiChannelSendsNothing)
{
    EnsureApp();
    CgiTestEnv env;
    // The peer gets no scripted replies, so any request sent would show up as an unexpected entry
    // in its list.
    FakeCgiPeer peer({});
    env.PointAt(peer.Port());
    env.app->f_VideoStarted = 1;
    CMultiChTestPanel panel;
    panel.OnTestMultiCh();
    // A multi-channel model with the flag off sends nothing, and so does a model with zero
    // channels even when the flag is on.
    env.app->str_ProductID = "ZK10";
    env.app->b_MultiCh = 0;
    panel.HandleMessage(WM_TESTPANEL_STEP);
    env.app->str_ProductID = "ZK40";
    env.app->b_MultiCh = 1;
    panel.HandleMessage(WM_TESTPANEL_STEP);
    EXPECT_TRUE(panel.WaitIdle(1000));
    EXPECT_EQ(panel.Counter(), 0);
    peer.Stop();
    EXPECT_TRUE(peer.Requests().empty());
}
