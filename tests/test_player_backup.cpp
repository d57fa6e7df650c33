// Sarnex itself, headless, on the other end of a network backup: it answers
// START with READY and follows DATA to END; a finished ".dvr" file is shown.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <chrono>
#include <memory>
#include <thread>

#include "config/core/network_backup.h"
#include "config/core/player_link.h"
#include "player/player_download_bar.h"
#include "support/archive_env.h"
#include "support/gui_heartbeat.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

namespace {

void StartSarnex(QProcess& p, const QStringList& args)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QString(HV_BIN_DIR) + "/Sarnex", QStringList{"--autotest"} + args);
}

// Sarnex started to follow the download into `path`, and the link to it.
void StartFollowing(QProcess& p, const std::string& path, std::shared_ptr<PlayerWindowLink>& link)
{
    StartSarnex(p, {QString::fromStdString(path), "DYNAMICLOAD=1"});
    ASSERT_TRUE(p.waitForStarted(10000));
    const pid_t pid = pid_t(p.processId());
    ASSERT_TRUE(PlayerWindowLink::WaitForPlayerIdle(pid, 10000));
    link = PlayerWindowLink::FindWindowByProcessId(pid);
    ASSERT_TRUE(link);
}

TEST(SarnexBackup, FinishedFileIsShown)
{
    EnsureApp();
    ScratchDir dir;
    dir.Write("CH01_0001.dvr", std::string(5000, 'x'));
    QProcess p;
    StartSarnex(p, {QString::fromStdString(dir.File("CH01_0001.dvr")), "CONVERT=0"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    // Told in words, with the size a user reads and the exact count.
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("CH01_0001.dvr: a finished download of 4.9 KB (5000 bytes)")) << out.toStdString();
    EXPECT_FALSE(out.contains("bytes=")) << out.toStdString();
}

TEST(SarnexBackup, FollowsADynamicDownloadToItsEnd)
{
    EnsureApp();
    testsupport::ArchiveEnv env;
    ASSERT_TRUE(env.Login());
    ScratchDir dir;
    const std::string path = dir.File("CH03_0001.dvr");
    dir.Write("CH03_0001.dvr", "");
    QProcess p;
    std::shared_ptr<PlayerWindowLink> link;
    ASSERT_NO_FATAL_FAILURE(StartFollowing(p, path, link));
    std::string name;
    auto lock = BackupFileLock::CreateNew(&name);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(link->SendCopyData(COPYDATA_MUTEX_NAME, name, kCopyDataMutexNameBytes));

    auto player = std::make_shared<DownloadPlayer>();
    player->link = link;
    link->SetReceiver([&](const PlayerFrame& f) {
        if (f.msg == WM_NETWORKBK_READY && f.lParam == link->WindowId()) {
            player->notifyBytes = f.wParam ? f.wParam * 1024 : 102400;
            player->acked = true;
        }
    });
    ASSERT_TRUE(link->Post(WM_NETWORKBK_START, 0, 1));
    for (int i = 0; i < 1000 && !player->acked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(player->acked);

    NetworkBackupDownload::Params params;
    params.server = "127.0.0.1";
    params.port = env.dev->Port();
    params.query = NetworkBkQuery{2024, 3, 5, 7, 8, 9, 0, 2, 60};
    params.filePath = path;
    params.hostText = "127.0.0.1";
    NetworkBackupDownload job(params, player, lock, nullptr, nullptr);
    job.StartEvent()->Set();
    EXPECT_EQ(job.Run(), DownloadSuccess);
    link->SetReceiver(nullptr);

    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString total = QString::number(60 * 4096);
    // Words and a progress bar, not raw figures: the bar moves while data
    // comes (the player is not told the whole size) and is full at the end.
    EXPECT_TRUE(out.contains("Following the download of CH03_0001.dvr")) << out.toStdString();
    EXPECT_TRUE(out.contains("Downloading CH03_0001.dvr: ")) << out.toStdString();
    EXPECT_TRUE(out.contains("progress busy")) << out.toStdString();
    EXPECT_TRUE(out.contains("Download complete: CH03_0001.dvr, 240 KB (" + total + " bytes).")) << out.toStdString();
    EXPECT_TRUE(out.endsWith("progress 100%\n")) << out.toStdString();
    EXPECT_FALSE(out.contains("announced=")) << out.toStdString();
}

// A download that ends without every byte: the player says so, and its bar
// is gone (nothing moves in a window left open).
struct EndCase {
    const char* name;
    std::uint32_t msg, wParam, lParam;
    int exitCode;
    const char* told;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
class SarnexDownloadEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SarnexDownloadEnd, LeavesNoBusyBar)
{
    const EndCase& c = GetParam();
    EnsureApp();
    ScratchDir dir;
    const std::string path = dir.File("CH02_0001.dvr");
    dir.Write("CH02_0001.dvr", std::string(3000, 'x'));
    QProcess p;
    std::shared_ptr<PlayerWindowLink> link;
    ASSERT_NO_FATAL_FAILURE(StartFollowing(p, path, link));
    ASSERT_TRUE(link->Post(WM_NETWORKBK_START, 0, 1));
    ASSERT_TRUE(link->Post(WM_NETWORKBK_DATA, 0, 3000));
    ASSERT_TRUE(link->Post(c.msg, c.wParam, c.lParam));
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), c.exitCode);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("progress busy\n")) << out.toStdString();
    EXPECT_TRUE(out.contains(c.told)) << out.toStdString();
    EXPECT_TRUE(out.contains("CH02_0001.dvr holds 2.9 KB (3000 bytes).")) << out.toStdString();
    EXPECT_TRUE(out.endsWith("progress none\n")) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarnexDownloadEnd,
    ::testing::Values(EndCase{"broken_off", WM_NETWORKBK_STOP, 0, kNetworkBkNetworkFailure, 3,
                              "The download broke off: the network connection failed."},
                      EndCase{"ended_early", WM_NETWORKBK_END, 1, 0, 0, "The download ended early"}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// The download's bar: busy (the style's animation) while data comes; once
// nothing more comes, complete or not, nothing on it moves any more, so a
// player left open after a broken-off download costs no processor time.
// Judged by what the window shows: the pixels it last painted where the bar
// is, read back from the screen without painting anything; the window paints
// by itself, as it would for a user.
QImage Seen(const QWidget& window, const QProgressBar& bar)
{
    const QRect r = bar.geometry();
    return window.screen()->grabWindow(window.winId(), r.x(), r.y(), r.width(), r.height()).toImage();
}

// Runs the GUI thread's events, one pass at a time, until `done` holds; at
// most 10 s of this thread's own time, so that a loaded machine only makes
// the wait longer.
template <class Done>
bool RunEventsUntil(Done done)
{
    testsupport::OwnStopwatch own;
    while (!done()) {
        if (own.ElapsedMs() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The bar moves on the screen: what the window shows of it changes (the new
// look painted), and changes again.
bool MovesOnTheScreen(const QWidget& window, const QProgressBar& bar)
{
    for (int change = 0; change < 2; ++change) {
        const QImage before = Seen(window, bar);
        if (before.isNull() || !RunEventsUntil([&] { return Seen(window, bar) != before; })) return false;
    }
    return true;
}

// Something of the style still runs for the bar (its busy animation).
bool Animating(const QProgressBar& bar)
{
    for (const QAbstractAnimation* a : bar.findChildren<QAbstractAnimation*>())
        if (a->state() == QAbstractAnimation::Running) return true;
    return false;
}

// Lets the window paint the bar's new look and the style's animation, if
// any, take its next steps (an animation of a bar that is no longer shown
// ends at its next step, one of a bar that no longer is busy when painted):
// true when something still runs.
bool AnimatingAfterItsNextSteps(const QProgressBar& bar)
{
    RunEventsUntil([&] { return !Animating(bar); });
    return Animating(bar);
}

// What the window shows of the bar comes to rest: it stays as it is for
// `passes` passes of the event loop about 10 ms apart, once the window has
// painted the bar's new look. A bar that goes on moving never does; a loaded
// machine can only make a moving bar seem to move less.
bool StillOnTheScreen(const QWidget& window, const QProgressBar& bar, int passes)
{
    QImage last = Seen(window, bar);
    int same = 0;
    return RunEventsUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        const QImage now = Seen(window, bar);
        same = now == last && !now.isNull() ? same + 1 : 0;
        last = now;
        return same >= passes;
    });
}

class SarnexDownloadBar : public ::testing::TestWithParam<const char*> {};

TEST_P(SarnexDownloadBar, MovesOnlyWhileDataComes)
{
    using player::DownloadState;
    EnsureApp();
    std::unique_ptr<QStyle> style(QStyleFactory::create(GetParam()));
    ASSERT_TRUE(style) << GetParam();
    QWidget window;
    auto* bar = new QProgressBar(&window);
    bar->setStyle(style.get());
    bar->setTextVisible(false);
    bar->setGeometry(10, 10, 440, 20);
    window.resize(460, 40);
    player::ShowDownloadState(*bar, DownloadState::Waiting);
    window.show();
    EXPECT_FALSE(AnimatingAfterItsNextSteps(*bar));
    EXPECT_TRUE(StillOnTheScreen(window, *bar, 20));
    EXPECT_EQ(player::DownloadBarText(*bar), "0%");
    struct Step {
        DownloadState state;
        const char* looks;
        bool moves;
    };
    // Broken off, started again, complete, started again, broken off.
    const Step steps[] = {{DownloadState::Receiving, "busy", true},  {DownloadState::Ended, "none", false},
                          {DownloadState::Receiving, "busy", true},  {DownloadState::Complete, "100%", false},
                          {DownloadState::Receiving, "busy", true},  {DownloadState::Ended, "none", false}};
    for (const Step& s : steps) {
        player::ShowDownloadState(*bar, s.state);
        EXPECT_EQ(player::DownloadBarText(*bar), s.looks);
        if (s.moves) {
            EXPECT_TRUE(MovesOnTheScreen(window, *bar)) << s.looks;
        } else {
            EXPECT_FALSE(AnimatingAfterItsNextSteps(*bar)) << s.looks;
            EXPECT_TRUE(StillOnTheScreen(window, *bar, 20)) << s.looks;
        }
    }
    // Data comes again the moment the animation of the ended download's bar
    // has stopped, before the event loop has cleared it away: the bar shown
    // busy again moves all the same.
    player::ShowDownloadState(*bar, DownloadState::Receiving);
    EXPECT_TRUE(MovesOnTheScreen(window, *bar));
    player::ShowDownloadState(*bar, DownloadState::Ended);
    EXPECT_FALSE(AnimatingAfterItsNextSteps(*bar));
    player::ShowDownloadState(*bar, DownloadState::Receiving);
    EXPECT_TRUE(MovesOnTheScreen(window, *bar)) << "busy again";
    // An ended download's bar keeps its room: the texts below stay where they are.
    EXPECT_TRUE(bar->sizePolicy().retainSizeWhenHidden());
}

INSTANTIATE_TEST_SUITE_P(Styles, SarnexDownloadBar, ::testing::Values("Fusion", "Windows"));

}  // namespace
