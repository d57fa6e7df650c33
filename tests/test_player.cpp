// The player program plays a recording made by the recorder (checked by the
// frames it decodes, under the offscreen platform).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "kernel/app_globals.h"
#include "kernel/recorder_interface.h"
#include "support/jpeg_damage.h"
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

std::string recordPictures(const ScratchDir& dir, const std::vector<std::vector<uint8_t>>& pictures,
                           std::vector<uint32_t> stamps = {})
{
    CreateRecordingApp(dir.Path());
    g_lpApp->C_UserRecord.StartRecord(dir.Path());
    for (size_t i = 0; i < pictures.size(); ++i) {
        RTPH_Struct h;
        h.dwTimeStamp = i < stamps.size() ? stamps[i] : 5000u + uint32_t(i) * 40u;
        OnFrameComposed(pictures[i].data(), uint32_t(pictures[i].size()), h);
    }
    g_lpApp->C_UserRecord.StopRecord();
    const std::string path = g_lpApp->C_UserRecord.CurrentPath();
    DestroyRecordingApp();
    return path;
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

// A recording with damaged pictures among good ones: each damaged one is
// skipped and every good one behind it plays.
TEST(Player, PlaysTheGoodPicturesBehindDamagedOnes)
{
    ScratchDir dir;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 3; ++i) pictures.push_back(MakeTestJpeg(64, 48, i));
    for (const JpegDamage& damage : JpegDamageKinds()) {
        pictures.push_back(damage.make(MakeTestJpeg(64, 48, 7)));
        pictures.push_back(MakeTestJpeg(96, 64, int(pictures.size())));
    }
    const std::string path = recordPictures(dir, pictures);
    const PlayerRun r = runPlayer({QString::fromStdString(path)});
    const size_t damaged = JpegDamageKinds().size();
    EXPECT_EQ(r.out, "frames=" + std::to_string(pictures.size()) + " decoded=" + std::to_string(pictures.size() - damaged) +
                         "\n");
}

// Half-height fields are shown line-doubled, as the live view shows them;
// other pictures one to one.
TEST(Player, ShowsHalfHeightFieldsLineDoubled)
{
    struct Case { int w, h, shownH; };
    for (const Case c : {Case{640, 228, 456}, Case{704, 240, 480}, Case{640, 480, 480}, Case{352, 240, 240}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ScratchDir dir;
        const std::string path = recordPictures(dir, {MakeTestJpeg(c.w, c.h, 1), MakeTestJpeg(c.w, c.h, 2)});
        const PlayerRun r = runPlayer({QString::fromStdString(path)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string want = "last picture " + std::to_string(c.w) + "x" + std::to_string(c.shownH);
        EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    }
}

// The position is told as h:mm:ss from the recording's first frame, not in
// raw milliseconds.
TEST(Player, TellsThePositionAsHoursMinutesSeconds)
{
    ScratchDir dir;
    const uint32_t first = 700000;  // time stamps count from the device's own start
    const std::string path = recordPictures(dir, {MakeTestJpeg(64, 48, 1), MakeTestJpeg(64, 48, 2), MakeTestJpeg(64, 48, 3)},
                                            {first, first + 1500, first + 3723000});
    const PlayerRun r = runPlayer({QString::fromStdString(path)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("status Frame 3 of 3   1:02:03 / 1:02:03"), std::string::npos) << r.err;
}
