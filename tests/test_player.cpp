// The player program plays a recording made by the recorder (checked by the
// frames it decodes, under the offscreen platform).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "kernel/app_globals.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/recording/recorders.h"
#include "kernel/recording/rze_format.h"
#include "player/player_geometry.h"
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

// A record file written record by record: each frame a picture or a
// no-picture record (which may carry the last picture's bytes or none).
struct RzeFrame {
    std::vector<uint8_t> jpeg;
    bool noPicture = false;
};
std::string writeRecordFile(const ScratchDir& dir, const std::vector<RzeFrame>& frames)
{
    plat::SYSTEMTIME now{};
    now.wYear = 2026;
    now.wMonth = 12;
    now.wDay = 15;
    RzeFileHeader header = MakeRzeHeader(now, "127.0.0.1", "admin", kRzeManual);
    header.dwFrameCount = uint32_t(frames.size());
    header.dwFirstTimeStamp = 5000;
    header.dwLastTimeStamp = 5000 + uint32_t(frames.size()) * 40;
    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file += "\xFF\xFF";
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < frames.size(); ++i) {
        FrameInfo info;
        info.dwFrameNumber = uint32_t(i);
        info.dwLength = uint32_t(frames[i].jpeg.size());
        info.dwNoPicture = frames[i].noPicture ? 1 : 0;
        info.dwTimeStamp = 5000 + uint32_t(i) * 40;
        info.wWidth = 64;
        info.wHeight = 48;
        std::vector<uint8_t> record(RzeRecordBytes(info.dwLength, frames[i].noPicture));
        const uint32_t n = BuildRzeFrameRecord(info, frames[i].jpeg.data(), record.data(), record.size());
        EXPECT_EQ(n, record.size());
        offsets.push_back(uint32_t(file.size()));
        file.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    file += BuildRzeTrailer(offsets.data(), uint32_t(offsets.size()));
    dir.Write("written.rze", file);
    return dir.File("written.rze");
}

// The number behind "key" in a text, or -1.
int numberAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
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

// A file that holds no-picture frames among its pictures is a good file: the
// autotest plays it to the end and exits 0, counting the no-picture frames
// apart. A damaged picture still makes it exit 1.
TEST(Player, AutotestAcceptsNoPictureFrames)
{
    const std::vector<uint8_t> good = MakeTestJpeg(64, 48, 1);
    struct Case {
        const char* name;
        std::vector<RzeFrame> frames;
        int exitCode;
        const char* out;
    };
    const Case cases[] = {
        {"no-picture records with the last picture's bytes",
         {{good, false}, {good, true}, {MakeTestJpeg(64, 48, 2), false}, {good, true}}, 0,
         "frames=4 decoded=2 nopicture=2\n"},
        {"no-picture records without bytes", {{good, false}, {{}, true}, {good, false}}, 0,
         "frames=3 decoded=2 nopicture=1\n"},
        {"pictures only", {{good, false}, {good, false}}, 0, "frames=2 decoded=2\n"},
        {"a damaged picture", {{good, false}, {JpegDamageKinds()[0].make(good), false}, {{}, true}}, 1,
         "frames=3 decoded=1 nopicture=1\n"},
        // A file of one frame: the opening shows it and Play shows it again;
        // it counts once.
        {"one picture", {{good, false}}, 0, "frames=1 decoded=1\n"},
        {"one no-picture frame", {{{}, true}}, 0, "frames=1 decoded=0 nopicture=1\n"},
        {"one damaged picture", {{JpegDamageKinds()[0].make(good), false}}, 1, "frames=1 decoded=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const PlayerRun r = runPlayer({QString::fromStdString(writeRecordFile(dir, c.frames))});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

// A damaged picture leaves the last good one on screen; the status line
// says that the frame's picture is damaged.
TEST(Player, DamagedPictureKeepsTheLastGoodOne)
{
    ScratchDir dir;
    const std::string path = recordPictures(
        dir, {MakeTestJpeg(96, 64, 1), MakeTestJpeg(64, 48, 2), JpegDamageKinds()[0].make(MakeTestJpeg(64, 48, 3))});
    const PlayerRun r = runPlayer({QString::fromStdString(path)});
    EXPECT_NE(r.err.find("showing picture 64x48"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("status Frame 3 of 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("picture of this frame is damaged"), std::string::npos) << r.err;
}

// The window opens with room for a 704-pixel picture shown one to one and
// centred in the screen's work area.
TEST(Player, OpensWithRoomForA704PictureCentredOnTheScreen)
{
    ScratchDir dir;
    const std::string path = recordPictures(dir, {MakeTestJpeg(704, 480, 1), MakeTestJpeg(704, 480, 2)});
    const PlayerRun r = runPlayer({QString::fromStdString(path)});
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("showing picture 704x480"), std::string::npos);
    // "<key>A<sep>B": the two numbers.
    const auto pair = [&](const std::string& key, char sep) {
        const int a = numberAfter(r.err, key);
        return std::make_pair(a, numberAfter(r.err, key + std::to_string(a) + sep));
    };
    const auto [pictureW, pictureH] = pair("picture area ", 'x');
    EXPECT_GE(pictureW, 704);
    EXPECT_GE(pictureH, 480);
    const auto [x, y] = pair("window at ", ',');
    const auto [w, h] = pair("window size ", 'x');
    const auto [workX, workY] = pair("work area at ", ',');
    const auto [workW, workH] = pair("work area size ", 'x');
    ASSERT_GT(w, 0);
    ASSERT_GT(workW, 0);
    const QRect window(x, y, w, h), work(workX, workY, workW, workH);
    EXPECT_TRUE(work.contains(window));
    EXPECT_LE(std::abs((x - workX) - (workX + workW - x - w)), 1) << "centred across";
    EXPECT_LE(std::abs((y - workY) - (workY + workH - y - h)), 1) << "centred down";
}

// Placement on real screens: a 1366 x 768 screen with a 32-pixel panel at the
// bottom, a 1280 x 1024 one with the panel at the top, and a screen too small
// for the wanted size; the frame is part of the window that must fit.
TEST(PlayerGeometry, CentredInTheWorkAreaFrameIncluded)
{
    struct Case {
        QSize wanted;
        QMargins frame;
        QRect work;
        QRect inner;
    };
    const QMargins frame(1, 24, 1, 4);
    const Case cases[] = {
        {{726, 560}, frame, {0, 0, 1366, 736}, {(1366 - 728) / 2 + 1, (736 - 588) / 2 + 24, 726, 560}},
        {{726, 560}, frame, {0, 32, 1280, 992}, {(1280 - 728) / 2 + 1, 32 + (992 - 588) / 2 + 24, 726, 560}},
        {{726, 560}, frame, {0, 0, 640, 448}, {1, 24, 638, 420}},
        {{726, 560}, QMargins(), {100, 0, 800, 600}, {100 + 37, 20, 726, 560}},
    };
    for (const Case& c : cases) {
        const QRect inner = player::PlaceInWorkArea(c.wanted, c.frame, c.work);
        EXPECT_EQ(inner, c.inner);
        const QRect framed = inner.marginsAdded(c.frame);
        EXPECT_TRUE(c.work.contains(framed)) << framed.x() << "," << framed.y() << " " << framed.width() << "x"
                                             << framed.height();
    }
    EXPECT_EQ(player::FitPicture({704, 480}, {800, 600}), QSize(704, 480));
    EXPECT_EQ(player::FitPicture({704, 480}, {352, 400}), QSize(352, 240));
    EXPECT_EQ(player::FitPicture({640, 480}, {800, 240}), QSize(320, 240));
}
