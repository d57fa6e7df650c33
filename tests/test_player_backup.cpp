// Sarnex itself, headless, on the other end of a network backup: it answers
// START with READY and follows DATA to END; a finished ".dvr" file is shown.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <thread>

#include "config/core/network_backup.h"
#include "config/core/player_link.h"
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
    StartSarnex(p, {QString::fromStdString(path), "DYNAMICLOAD=1"});
    ASSERT_TRUE(p.waitForStarted(10000));
    const pid_t pid = pid_t(p.processId());
    ASSERT_TRUE(PlayerWindowLink::WaitForPlayerIdle(pid, 10000));
    auto link = PlayerWindowLink::FindWindowByProcessId(pid);
    ASSERT_TRUE(link);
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

}  // namespace
