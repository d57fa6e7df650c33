// Sarnex itself, headless, on the other end of a network backup: it answers
// START with READY and follows DATA to END; a finished ".dvr" file is shown.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <chrono>
#include <memory>
#include <thread>

#include "config/core/network_backup.h"
#include "config/core/player_link.h"
#include "player/player_download_bar.h"
#include "support/archive_env.h"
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
bool Animating(const QProgressBar& bar)
{
    for (const QAbstractAnimation* a : bar.findChildren<QAbstractAnimation*>())
        if (a->state() == QAbstractAnimation::Running) return true;
    return false;
}

// Paints the bar at once, as the window would show it, so that the style
// starts or ends its animation.
void Paint(QProgressBar& bar) { (void)bar.grab(); }

// Paints the bar and lets its animation, if any, take its next steps (an
// animation of a bar that is no longer shown ends at its next step).
bool AnimatingAfterItsNextSteps(QProgressBar& bar)
{
    Paint(bar);
    QElapsedTimer t;
    t.start();
    while (Animating(bar) && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return Animating(bar);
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
    EXPECT_EQ(player::DownloadBarText(*bar), "0%");
    struct Step {
        DownloadState state;
        const char* looks;
        bool moves;
    };
    // Broken off, started again, complete.
    const Step steps[] = {{DownloadState::Receiving, "busy", true},  {DownloadState::Ended, "none", false},
                          {DownloadState::Receiving, "busy", true},  {DownloadState::Complete, "100%", false},
                          {DownloadState::Receiving, "busy", true},  {DownloadState::Ended, "none", false}};
    for (const Step& s : steps) {
        player::ShowDownloadState(*bar, s.state);
        // A bar moves only while it is busy; there the running animation proves
        // the style animates at all.
        if (s.moves) {
            Paint(*bar);
            EXPECT_TRUE(Animating(*bar)) << s.looks;
        } else {
            EXPECT_FALSE(AnimatingAfterItsNextSteps(*bar)) << s.looks;
        }
        EXPECT_EQ(player::DownloadBarText(*bar), s.looks);
    }
    // An ended download's bar keeps its room: the texts below stay where they are.
    EXPECT_TRUE(bar->sizePolicy().retainSizeWhenHidden());
}

INSTANTIATE_TEST_SUITE_P(Styles, SarnexDownloadBar, ::testing::Values("Fusion", "Windows"));

}  // namespace
