// The display scale read from the screen: a headless screen of 144 dots per
// inch (without the toolkit's own scaling) gives the interface scale 1.5.
#include <QApplication>
#include <QDir>
#include <QTemporaryFile>
#include <QScreen>
#include <gtest/gtest.h>

#include "controls/screen_dpi.h"
#include "kernel/app_globals.h"
#include "kernel/session/app.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

namespace {

// The screen is made before the application object exists: a 1280 x 1024
// offscreen screen of 144 dots per inch.
// The screen's file is a new one of this run, removed when the program ends.
QTemporaryFile g_screenFile(QDir::tempPath() + "/hv_display_scale_screen-XXXXXX.json");
const bool g_screenConfigured = [] {
    if (!g_screenFile.open()) return false;
    const QByteArray text = R"({"screens":[{"name":"hv","x":0,"y":0,"width":1280,"height":1024,)"
                            R"("logicalDpi":144,"logicalBaseDpi":96,"dpr":1}]})";
    const bool written = g_screenFile.write(text) == text.size() && g_screenFile.flush();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + g_screenFile.fileName()).toLocal8Bit());
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return written;
}();

class ScreenWindows : public AppWindows {
public:
    bool RunLoginDialog(const LoginPrefill&) override { return false; }
    void RunMainWindow() override {}
    void ScreenDpi(int* x, int* y) override { ReadScreenDpi(QGuiApplication::primaryScreen(), x, y); }
};

TEST(DisplayScale, FollowsTheDotsPerInchReadFromTheScreen)
{
    ASSERT_TRUE(g_screenConfigured);
    EnsureApp();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    int x = 0, y = 0;
    ReadScreenDpi(QGuiApplication::primaryScreen(), &x, &y);
    EXPECT_EQ(x, 144);
    EXPECT_EQ(y, 144);
    ReadScreenDpi(nullptr, &x, &y);
    EXPECT_EQ(x, 96);

    ScratchDir dir;
    plat::SetProgramFolderOverride(dir.Path());
    plat::SetDesktopFolderOverride(std::optional<std::string>(dir.Path()));
    dir.Write("CtrlFile.ini", "[DEVICE NUMBER]\n0\n[EOF]\nEND\n");
    auto previous = plat::SetMessageSink(std::make_shared<plat::RecordingMessageSink>());
    SetLocalAddressProvider([] { return std::string("127.0.0.1"); });
    ScreenWindows windows;
    CMarvolenApp app(windows);
    EXPECT_FALSE(app.InitInstance());  // the login window is cancelled
    ASSERT_NE(g_lpApp, nullptr);
    EXPECT_FLOAT_EQ(g_lpApp->fl_UIScale, 1.5f);
    app.ExitInstance();
    SetLocalAddressProvider(nullptr);
    plat::SetMessageSink(previous);
    plat::SetProgramFolderOverride("");
    plat::SetDesktopFolderOverride(std::nullopt);
}

}  // namespace
