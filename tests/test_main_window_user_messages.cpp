// The main window's user messages 0x403..0x409 and its icon and bitmap
// helpers (no part of the client sends or calls them).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <cstring>

#include "controls/vtx_button.h"
#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"
#include "kernel/device/layout_tables.h"
#include "viewer/core/session_commands.h"
#include "viewer/marvolen_dlg.h"
#include "viewer/marvolen_user_messages.h"

namespace {
// Each test gets a fresh AppGlobals installed as g_lpApp, and TearDown clears every global it set
// before destroying that object.
class MainWindowUserMessages : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        app = std::make_unique<AppGlobals>();
        g_lpApp = app.get();
        // This no-op shutdown action stays installed for the whole test and is reset to null in
        // TearDown.
        CMarvolenDlg::SetShutdownAction([] {});
    }
    void TearDown() override
    {
        // The reconnect test installs a lambda that captures its locals by reference, so it is
        // cleared here before those locals could be reached again.
        SetReconnectCommand(nullptr);
        CMarvolenDlg::SetShutdownAction(nullptr);
        // g_lpApp is cleared before app.reset so the global never points at a destroyed
        // AppGlobals.
        g_lpApp = nullptr;
        app.reset();
    }
    std::unique_ptr<AppGlobals> app;
};
}  // namespace

TEST_F(MainWindowUserMessages, HelpersAndQuietMessages)
{
    CMarvolenDlg dlg;
    EXPECT_EQ(MarvolenReturnZero(dlg), 0);
    // 0x405 and 0x408 report handled; the neighbours 0x402, 0x406, 0x407 and 0x40A report not
    // handled.
    for (int m : {0x405, 0x408}) EXPECT_TRUE(HandleMarvolenUserMessage(dlg, m));
    for (int m : {0x402, 0x406, 0x407, 0x40A}) EXPECT_FALSE(HandleMarvolenUserMessage(dlg, m));
    // 0x403 without a RECORD button changes nothing and does not fail.
    EXPECT_TRUE(HandleMarvolenUserMessage(dlg, 0x403));
}

TEST_F(MainWindowUserMessages, SetIconAndSetBitmapRefuseMissingFilesAndButtons)
{
    ScratchDir dir;
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(QString::fromStdString(dir.File("pic.bmp"))));
    CMarvolenDlg dlg;
    // Each call fails for a single reason: either the file is missing with a valid control id, or
    // the file exists and 99999 names no control.
    EXPECT_FALSE(MarvolenSetIcon(dlg, dir.File("missing.ico"), IDC_TITLE_CLOSE));
    EXPECT_FALSE(MarvolenSetIcon(dlg, dir.File("pic.bmp"), 99999));
    EXPECT_FALSE(MarvolenSetBitmap(dlg, dir.File("missing.bmp"), IDC_TITLE_CLOSE));
    EXPECT_FALSE(MarvolenSetBitmap(dlg, dir.File("pic.bmp"), 99999));
}

TEST_F(MainWindowUserMessages, LinkedDevicePacketFromTheCurrentSlaveAndLevel)
{
    // For every case the device table is rebuilt: master 1 and slaves 2 to 4, each added with 8.
    struct Case { int levelIndex; BYTE currentSlave; } cases[] = {{0, 0}, {1, 2}, {3, 1}};
    for (const auto& c : cases) {
        app->C_ControlD.Clear();
        app->C_ControlD.AddDevice(0, 1, 8, LINKED_MASTER);
        for (BYTE id = 2; id < 5; ++id) app->C_ControlD.AddDevice(0, id, 8, LINKED_SLAVE);
        app->C_ControlD.MakeCurrent(LINKED_SLAVE, c.currentSlave);
        app->b_UserLevelIndex = BYTE(c.levelIndex);
        CMarvolenDlg dlg;
        std::array<uint8_t, 9> packet{};
        ASSERT_TRUE(HandleMarvolenUserMessage(dlg, 0x409, &packet));
        const uint8_t weight = UserLevelRowAt(unsigned(c.levelIndex)).bWeight;
        // Only bytes 3 and 4 vary. For the case {1, 2}, byte 3 is 2 and byte 4 is
        // UserLevelRowAt(1).bWeight.
        EXPECT_EQ(packet, (std::array<uint8_t, 9>{6, 255, 192, c.currentSlave, weight, 99, 127, 1, 50}));
    }
}

TEST_F(MainWindowUserMessages, ReconnectRunsConnectTwiceAfterTheDelay)
{
    // The expected values match the argument modulo 2000: 4321 gives 321, 1999 stays 1999, and
    // 2000 gives 0.
    EXPECT_EQ(ReconnectDelay(4321), 321u);
    EXPECT_EQ(ReconnectDelay(1999), 1999u);
    EXPECT_EQ(ReconnectDelay(2000), 0u);
    CMarvolenDlg dlg;
    int runs = 0;
    SetReconnectCommand([&](CMarvolenDlg& d) {
        EXPECT_EQ(&d, &dlg);
        ++runs;
    });
    ASSERT_TRUE(HandleMarvolenUserMessage(dlg, 0x404));
    EXPECT_EQ(runs, 0);  // the handler itself never waits
    // The command must have run twice on this same dialog within 5000 ms.
    EXPECT_TRUE(WaitUntil([&] { return runs == 2; }, 5000));
}
