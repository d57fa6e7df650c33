// Dynamic Download hands the recording to the player program, Sarnex, which
// follows it while it downloads: the user must see the player, not the
// client's windows over it. Under a real window manager (openbox, on an X
// server of the test's own, with a taskbar), the configuration sheet's
// Network Backup page starts the real Sarnex (and reuses it for the next
// download); once the download has ended, the player's window is above the
// main window, the sheet and the progress dialog in the stacking order the
// window manager keeps and the X server holds.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/core/player_link.h"
#include "config/download_file_page.h"
#include "config/system_dialog.h"
#include "platform/paths.h"
#include "support/archive_env.h"
#include "support/device_session.h"
#include "support/openbox_session.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"
#include "support/x_server.h"

namespace {

constexpr int kWidth = 1366, kHeight = 768, kTaskbar = 32;
// Hang guards only: each step ends on an event well before.
constexpr int kBoundMs = 20000;

std::string Folder(const ScratchDir& dir)
{
    std::string f = dir.Path();
    if (!f.empty() && f.back() == '/') f.pop_back();
    return f;
}

// The program folder is the one the player program was built into, for as
// long as the test runs.
struct PlayerFolder {
    PlayerFolder() { plat::SetProgramFolderOverride(std::string(HV_BIN_DIR) + "/"); }
    ~PlayerFolder() { plat::SetProgramFolderOverride(""); }
};

// Where each window lies in the stacking order (0 = bottom; -1 = not there).
struct Order {
    int main = -1, sheet = -1, dialog = -1, player = -1;
    bool PlayerOnTop() const { return player >= 0 && player > std::max({main, sheet, dialog}); }
};

TEST(PlayerAboveSheet, TheDynamicDownloadPlayerShowsAboveTheClientsWindows)
{
    std::unique_ptr<OpenboxSession> wm;
    XServer server(kWidth, kHeight, [&] { wm = std::make_unique<OpenboxSession>(kWidth, kHeight, kTaskbar); });
    if (!server.Up()) GTEST_SKIP() << "no X server (Xvfb) here";
    ASSERT_TRUE(wm && wm->Up()) << (wm ? wm->Problem() : "") << " (scripts/common.sh installs openbox)";

    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    LoginAndFetchConfiguration(*env.dev, *env.env.app);  // as SYSTEM CONFIG does before the sheet opens
    if (HasFatalFailure()) return;
    AppGlobals& app = *env.env.app;
    ScratchDir dir;
    PlayerFolder playerFolder;

    QWidget main(nullptr, Qt::Window | Qt::FramelessWindowHint);  // as the main window
    main.setFixedSize(722, 608);
    main.move(0, 0);
    main.show();
    app.p_MainDialog = &main;
    ASSERT_TRUE(WaitUntil([&] { return wm->FrameRect(uint32_t(main.winId())) == QRect(0, 0, 722, 608); }, kBoundMs))
        << wm->FrameRect(uint32_t(main.winId())).x() << "," << wm->FrameRect(uint32_t(main.winId())).y() << " "
        << wm->FrameRect(uint32_t(main.winId())).width() << "x" << wm->FrameRect(uint32_t(main.winId())).height();
    MySystemDialog* sheet = OpenSystemDialog(&main);
    ASSERT_NE(sheet, nullptr);
    DownloadFilePage& page = sheet->m_DownloadPage;
    ASSERT_TRUE(sheet->SetActivePage(&page));
    ASSERT_TRUE(WaitForWindowRequests());  // the disk map
    const uint32_t mainWindow = uint32_t(main.winId()), sheetWindow = uint32_t(sheet->winId());

    // What openbox stacks, and what the X server holds.
    auto orderSeen = [&](uint32_t dialogWindow, uint32_t playerPid, bool byServer) {
        Order o;
        std::vector<uint32_t> windows = wm->Stacking();
        auto at = [&](uint32_t w) {
            if (byServer) return wm->StackIndex(w);
            const auto it = std::find(windows.begin(), windows.end(), w);
            return it == windows.end() ? -1 : int(it - windows.begin());
        };
        o.main = at(mainWindow);
        o.sheet = at(sheetWindow);
        o.dialog = dialogWindow ? at(dialogWindow) : -1;
        for (uint32_t w : windows)
            if (playerPid && wm->WindowPid(w) == playerPid) o.player = at(w);
        return o;
    };

    struct Round {
        const char* name;
        bool freshPlayer;  // the player is ended before: the page starts a new one
    };
    const Round rounds[] = {{"started", true},  {"reused", false}, {"started again", true},
                            {"reused again", false}, {"started a third time", true}, {"reused a third time", false}};
    int onTop = 0;
    std::vector<pid_t> players;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        if (r.freshPlayer && app.dw_PlayerProcessId) {
            const pid_t old = pid_t(app.dw_PlayerProcessId);
            ::kill(old, SIGTERM);
            ASSERT_TRUE(WaitUntil([&] { return !app.h_PlayerWindow || !app.h_PlayerWindow->BelongsToProcess(); },
                                  kBoundMs));
        }
        page.SetFolder(Folder(dir));
        static_cast<QLineEdit*>(page.Control(1040))->setText("1");
        page.StoreControls();
        page.m_bDynamicDownload = 1;
        page.LoadControls();
        Order seen, seenByServer;
        bool settled = false;
        int status = 0;
        page.onProgressDialog = [&](QDialog* d) {
            auto* progress = static_cast<CDownloadProgressDialog*>(d);
            QMetaObject::invokeMethod(
                d,
                [&, progress] {
                    // The download has ended and the player has its window
                    // on the screen; then the stacking order is read.
                    const uint32_t dialogWindow = uint32_t(progress->winId());
                    const uint32_t pid = app.dw_PlayerProcessId;
                    settled = WaitUntil(
                        [&] {
                            seen = orderSeen(dialogWindow, pid, false);
                            seenByServer = orderSeen(dialogWindow, pid, true);
                            return progress->LastStatus() != 0 && seen.player >= 0 && seen.dialog >= 0 &&
                                   seen.PlayerOnTop() && seenByServer.PlayerOnTop();
                        },
                        kBoundMs);
                    // It stays so while the dialog runs on.
                    WaitUntil([] { return false; }, 300);
                    seen = orderSeen(dialogWindow, pid, false);
                    seenByServer = orderSeen(dialogWindow, pid, true);
                    status = progress->LastStatus();
                    static_cast<QPushButton*>(progress->Control(2))->click();  // "Exit"
                },
                Qt::QueuedConnection);
        };
        EXPECT_EQ(page.OnButtonStart(), 0);
        if (app.dw_PlayerProcessId &&
            std::find(players.begin(), players.end(), pid_t(app.dw_PlayerProcessId)) == players.end())
            players.push_back(pid_t(app.dw_PlayerProcessId));
        std::printf("[ figure ] %s: stacking (0 = bottom) main %d, sheet %d, progress dialog %d, player %d; "
                    "X server: main %d, sheet %d, dialog %d, player %d\n",
                    r.name, seen.main, seen.sheet, seen.dialog, seen.player, seenByServer.main, seenByServer.sheet,
                    seenByServer.dialog, seenByServer.player);
        EXPECT_EQ(status, DownloadSuccess);
        EXPECT_TRUE(settled && seen.PlayerOnTop() && seenByServer.PlayerOnTop())
            << "the player is not above the client's windows";
        if (seen.PlayerOnTop() && seenByServer.PlayerOnTop()) ++onTop;
        EXPECT_TRUE(env.env.messages->Ids().empty());
    }
    std::printf("[ figure ] the player above the client's windows after %d of %zu downloads\n", onTop,
                std::size(rounds));
    DeleteSystemDialog();
    for (pid_t p : players) ::kill(p, SIGTERM);
    app.h_PlayerWindow.reset();
    app.dw_PlayerProcessId = 0;
}

}  // namespace
