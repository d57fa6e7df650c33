// The player program plays a recording made by the recorder (checked by the
// frames it decodes, under the offscreen platform).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "kernel/app_globals.h"
#include "media/recorder_interface.h"
#include "support/scratch_dir.h"
#include "support/test_frames.h"

namespace {
struct PlayerRun {
    int exitCode = -1;
    std::string out, err;
};

PlayerRun runPlayer(const QStringList& args)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QString(HV_BIN_DIR) + "/Sarnex", QStringList{"--autotest"} + args);
    PlayerRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

std::string recordManual(const ScratchDir& dir, int frames)
{
    CreateRecordingApp(dir.Path());
    g_lpApp->C_UserRecord.StartRecord(dir.Path());
    for (int i = 0; i < frames; ++i) {
        const auto jpeg = MakeTestJpeg(64, 48, i);
        RTPH_Struct h;
        h.dwTimeStamp = 5000u + uint32_t(i) * 40u;
        OnFrameComposed(jpeg.data(), uint32_t(jpeg.size()), h);
    }
    g_lpApp->C_UserRecord.StopRecord();
    const std::string path = g_lpApp->C_UserRecord.CurrentPath();
    DestroyRecordingApp();
    return path;
}
}  // namespace

TEST(Player, PlaysARecordingMadeByTheRecorder)
{
    ScratchDir dir;
    const std::string path = recordManual(dir, 15);
    ASSERT_TRUE(std::filesystem::exists(path));
    const PlayerRun r = runPlayer({QString::fromStdString(path)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "frames=15 decoded=15\n");
}

TEST(Player, RefusesWhatItCannotPlay)
{
    ScratchDir dir;
    dir.Write("bad.rze", std::string(200, 'x'));
    struct Case { const char* name; QStringList args; int exitCode; const char* message; };
    const Case cases[] = {
        {"damaged", {QString::fromStdString(dir.File("bad.rze"))}, 1, "not a record file"},
        {"missing", {QString::fromStdString(dir.File("none.rze"))}, 1, "cannot open"},
        // ".dvr" files are covered by test_player_backup.cpp.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayerRun r = runPlayer(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(Player, StartsEmptyWithoutAFile)
{
    const PlayerRun r = runPlayer({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "frames=0 decoded=0\n");
}
