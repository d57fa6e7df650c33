// The rest of the configuration pieces no window reaches: the Video Setting
// page with its apply into the video-setting block, the sheet's two further
// constructors, the alarm list's second filler and the Full List dialog's
// second constructor.
#include <QCheckBox>
#include <QTableWidget>
#include <array>
#include <cstring>

#include "config/mpeg4_stream_dialog.h"
#include "config/page_alarm_trigger.h"
#include "config/page_video_setting.h"
#include "config/page_zk60_peripheral.h"
#include "config/report_list.h"
#include "kernel/recording/alarm_db.h"
#include "resources/string_table.h"
#include "support/scratch_dir.h"
#include "support/sheet_env.h"

using testsupport::SheetPageTest;

namespace {

using Block = std::array<BYTE, 16>;

QComboBox* Combo(CPropertyPage& p, int id) { return qobject_cast<QComboBox*>(p.Control(id)); }

// A block with every byte marked, so untouched bytes show.
Block Marked(BYTE type, WORD rate, BYTE quality)
{
    Block b;
    for (size_t i = 0; i < b.size(); ++i) b[i] = BYTE(0xA0 + i);
    // Type goes to byte 2, the rate to bytes 4 and 5 low byte first (40 gives 40 and 0, 300 would
    // give 0x2C and 0x01), and quality to byte 11. Every other byte keeps 0xA0 plus its index, so
    // byte 3 holds 0xA3.
    b[2] = type;
    b[4] = BYTE(rate & 0xFF);
    b[5] = BYTE(rate >> 8);
    b[11] = quality;
    return b;
}

TEST(VideoSettingCodes, WidthAndHeightCodes)
{
    // Each row gives the code expected in byte 7, the sixteenths in byte 9 and the flag in byte
    // 12, plus the width reported back. For example, 176 gives 4, 11 (176 / 16) and 1, and it is
    // the only width with the flag set. 500 has no row of its own, so it is expected to be stored
    // as 320 with 320's bytes.
    const struct {
        WORD width;
        BYTE code, sixteenths, flag;
        WORD stored;
    } kWidths[] = {{176, 4, 11, 1, 176}, {320, 3, 20, 0, 320}, {352, 2, 22, 0, 352}, {640, 1, 40, 0, 640},
                   {704, 0, 44, 0, 704}, {720, 0, 45, 0, 720}, {500, 3, 20, 0, 320}};
    for (const auto& w : kWidths) {
        Block b{};
        EXPECT_EQ(StoreVideoWidth(b.data(), w.width), w.stored) << w.width;
        EXPECT_EQ(b[7], w.code) << w.width;
        EXPECT_EQ(b[9], w.sixteenths) << w.width;
        EXPECT_EQ(b[12], w.flag) << w.width;
    }
    // Heights write their code to byte 8 and their sixteenths to byte 10. 240 gives 1 and 15, and
    // 100, which has no entry of its own, falls back to 240.
    const struct {
        WORD height;
        BYTE code, sixteenths;
        WORD stored;
    } kHeights[] = {{112, 1, 7, 112},  {144, 1, 9, 144},  {240, 1, 15, 240}, {288, 1, 18, 288},
                    {480, 0, 30, 480}, {576, 0, 36, 576}, {100, 1, 15, 240}};
    for (const auto& h : kHeights) {
        Block b{};
        EXPECT_EQ(StoreVideoHeight(b.data(), h.height), h.stored) << h.height;
        EXPECT_EQ(b[8], h.code) << h.height;
        EXPECT_EQ(b[10], h.sixteenths) << h.height;
    }
    // Indexes 0 to 6 map to these codes, and both neighbours outside that range give -1.
    const int kRates[] = {17, 21, 34, 51, 68, 102, 153};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(VideoBitRateCode(i), kRates[i]);
    EXPECT_EQ(VideoBitRateCode(-1), -1);
    EXPECT_EQ(VideoBitRateCode(7), -1);
}

class VideoSettingPage : public SheetPageTest {
protected:
    // Mode, size and block are written into the globals before EnsureCreated, because the page's
    // set-up reads them. Both events are created fresh, so RestartAsked sees only what this page's
    // apply does.
    CSetOrvixCmdPage& ShowPage(BYTE mode, WORD width, WORD height, const Block& block)
    {
        AppGlobals& a = *env.app;
        a.b_VideoMode = mode;
        a.w_ImageWidth = width;
        a.w_ImageHeight = height;
        a.VideoSetting = block;
        a.h_NotifyGetJPEGImageThreadResetEvent = plat::CreateEvent(true, false);
        a.h_FeedBackForNotifyResetEvent = plat::CreateEvent(true, false);
        CSetOrvixCmdPage& p = sheet->m_VideoSettingPage;
        p.EnsureCreated();
        return p;
    }
    // A zero timeout only polls the event, and a result of 0 is taken as signalled.
    bool RestartAsked() { return plat::WaitForSingleObject(env.app->h_NotifyGetJPEGImageThreadResetEvent, 0) == 0; }
};

TEST_F(VideoSettingPage, SetUpShowsTheStoredValues)
{
    Start("ZK50");
    Open();
    const struct {
        BYTE mode;
        WORD width, height;
        BYTE type;
        WORD rate;
        BYTE quality;
        int res, typeIndex, qualityIndex, rateIndex;
        const char* firstResolution;
    } kCases[] = {{0, 352, 240, 0, 40, 55, 1, 0, 1, 2, "704 x 480"}, {1, 176, 144, 4, 160, 75, 2, 1, 2, 6, "704 x 576"}};
    for (const auto& c : kCases) {
        // The sheet is deleted and reopened for each case so the page's set-up runs again on the
        // new globals instead of reusing the page already created.
        DeleteSystemDialog();
        sheet = nullptr;
        Open();
        CSetOrvixCmdPage& p = ShowPage(c.mode, c.width, c.height, Marked(c.type, c.rate, c.quality));
        EXPECT_EQ(p.m_wWidth, c.width);
        EXPECT_EQ(Combo(p, 1195)->itemText(0), c.firstResolution);
        EXPECT_EQ(Combo(p, 1195)->currentIndex(), c.res);
        EXPECT_EQ(Combo(p, 1196)->currentIndex(), c.typeIndex);
        EXPECT_EQ(Combo(p, 1197)->currentIndex(), c.qualityIndex);
        EXPECT_EQ(Combo(p, 1198)->currentIndex(), c.rateIndex);
        EXPECT_EQ(Combo(p, 1198)->count(), 7);
        // JPEG shows the quality list, MPEG4 the bit-rate list.
        EXPECT_EQ(p.Control(1197)->isHidden(), c.typeIndex == 1);
        EXPECT_EQ(p.Control(1198)->isHidden(), c.typeIndex == 0);
    }
}

TEST_F(VideoSettingPage, ChoosingTheTypeSwitchesTheLists)
{
    Start("ZK50");
    Open();
    CSetOrvixCmdPage& p = ShowPage(0, 352, 240, Marked(0, 40, 55));
    // setCurrentIndex does not emit activated, which Qt sends only for user picks, so the test
    // emits it itself to run the page's handler.
    Combo(p, 1196)->setCurrentIndex(1);
    emit Combo(p, 1196)->activated(1);
    EXPECT_TRUE(p.Control(1197)->isHidden());
    EXPECT_FALSE(p.Control(1198)->isHidden());
    Combo(p, 1196)->setCurrentIndex(0);
    emit Combo(p, 1196)->activated(0);
    EXPECT_FALSE(p.Control(1197)->isHidden());
    EXPECT_TRUE(p.Control(1198)->isHidden());
}

// changed holds offset and value pairs expected to differ from the Marked block. restart is both
// the return of ApplyVideoSetting and whether the reset event must end up signalled.
struct ApplyCase {
    const char* name;
    BYTE mode;
    WORD width, height;
    int res, type, quality, rate;  // -2 = leave the list as loaded
    std::vector<std::pair<size_t, BYTE>> changed;
    bool restart;
};

class VideoSettingApply : public VideoSettingPage, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(VideoSettingApply, WritesOnlyTheChangedFields)
{
    const ApplyCase& c = GetParam();
    Start("ZK50");
    Open();
    const Block before = Marked(0, 40, 55);  // JPEG, "1M", "Middle"
    CSetOrvixCmdPage& p = ShowPage(c.mode, c.width, c.height, before);
    // The order follows combo ids 1195 to 1198: resolution, type, quality, rate.
    const int picks[] = {c.res, c.type, c.quality, c.rate};
    for (int i = 0; i < 4; ++i)
        if (picks[i] != -2) Combo(p, 1195 + i)->setCurrentIndex(picks[i]);
    EXPECT_EQ(sheet->ApplyVideoSetting(), c.restart);
    // expected starts from before, so every byte not listed in changed must keep its marked value.
    Block expected = before;
    for (const auto& [offset, value] : c.changed) expected[offset] = value;
    EXPECT_EQ(env.app->VideoSetting, expected);
    EXPECT_EQ(RestartAsked(), c.restart);
    // Nothing goes to the device.
    EXPECT_EQ(dev->Requests().size(), fetched);
}

// Resolution and type changes ask for a restart, but quality and rate do not. In ntsc_small, index
// 2 in mode 0 writes width 176 (4, 11, 1) and height 112 (1, 7). pal_small writes the same width
// with height 144 (1, 9). In height_only, picking index 1 on a 352 x 480 picture rewrites only the
// height bytes to 240 (1, 15). rate_local writes 153 low and 0 high.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoSettingApply,
    ::testing::Values(
        ApplyCase{"nothing", 0, 352, 240, -2, -2, -2, -2, {}, false},
        ApplyCase{"ntsc_small", 0, 352, 240, 2, -2, -2, -2, {{7, 4}, {9, 11}, {12, 1}, {8, 1}, {10, 7}}, true},
        ApplyCase{"ntsc_large", 0, 352, 240, 0, -2, -2, -2, {{7, 0}, {9, 44}, {12, 0}, {8, 0}, {10, 30}}, true},
        ApplyCase{"pal_large", 1, 352, 288, 0, -2, -2, -2, {{7, 0}, {9, 44}, {12, 0}, {8, 0}, {10, 36}}, true},
        ApplyCase{"pal_small", 1, 352, 288, 2, -2, -2, -2, {{7, 4}, {9, 11}, {12, 1}, {8, 1}, {10, 9}}, true},
        ApplyCase{"height_only", 0, 352, 480, 1, -2, -2, -2, {{8, 1}, {10, 15}}, true},
        ApplyCase{"quality", 0, 352, 240, -2, -2, 2, -2, {{11, 70}}, false},
        ApplyCase{"quality_low", 0, 352, 240, -2, -2, 0, -2, {{11, 30}}, false},
        ApplyCase{"rate_local", 0, 352, 240, -2, -2, -2, 6, {{4, 153}, {5, 0}}, false},
        ApplyCase{"rate_low", 0, 352, 240, -2, -2, -2, 0, {{4, 17}, {5, 0}}, false},
        ApplyCase{"mpeg4", 0, 352, 240, -2, 1, -2, -2, {{2, 4}}, true},
        // A picture size without an entry in the list: the resolution stays.
        ApplyCase{"unknown_size", 0, 640, 480, -2, -2, -2, -2, {}, false}),
    [](const ::testing::TestParamInfo<ApplyCase>& i) { return std::string(i.param.name); });

// Without ShowPage the page is never created, so apply reports no restart and leaves both the
// block and the width as they were.
TEST_F(VideoSettingPage, NeverShownPageChangesNothing)
{
    Start("ZK50");
    Open();
    env.app->VideoSetting = Marked(0, 40, 55);
    env.app->w_ImageWidth = 352;
    EXPECT_FALSE(sheet->ApplyVideoSetting());
    EXPECT_EQ(env.app->VideoSetting, Marked(0, 40, 55));
    EXPECT_EQ(env.app->w_ImageWidth, 352);
}

TEST_F(VideoSettingPage, ApplyOfTheSheetSendsNothingForTheShownPage)
{
    Start("ZK50");
    Open();
    CSetOrvixCmdPage& p = ShowPage(0, 352, 240, Marked(0, 40, 55));
    Combo(p, 1195)->setCurrentIndex(0);
    // After the resolution pick, the whole sheet is applied. Options starting with '/' are
    // skipped, and any other option counts as a section. None may appear, and the block stays
    // marked.
    ASSERT_TRUE(ApplyAndWait());
    std::vector<std::string> sections;
    for (const std::string& o : SentOptions())
        if (o.empty() || o[0] != '/') sections.push_back(o);
    EXPECT_TRUE(sections.empty()) << (sections.empty() ? "" : sections.front());
    EXPECT_EQ(env.app->VideoSetting, Marked(0, 40, 55));
}

class SheetConstructors : public SheetPageTest {};

TEST_F(SheetConstructors, BuildTheSamePages)
{
    Start("ZK40");
    MySystemDialog* main3 = Open();
    const int captionId = 4086;
    MySystemDialog none;
    // The caption-id constructor is expected to load the caption string and take main as parent,
    // while the default one gets neither.
    MySystemDialog byId(captionId, main.get(), 0);
    EXPECT_EQ(none.windowTitle(), "");
    EXPECT_EQ(none.parentWidget(), nullptr);
    EXPECT_EQ(byId.windowTitle().toStdString(), res::LoadString(captionId));
    EXPECT_EQ(byId.parentWidget(), main.get());
    // Both sheets must match the page count and captions of the sheet Open built. The schedule
    // record member exists in each but is not added as a page, so its index is negative.
    for (MySystemDialog* d : {&none, &byId}) {
        ASSERT_EQ(d->GetPageCount(), main3->GetPageCount());
        for (int i = 0; i < d->GetPageCount(); ++i)
            EXPECT_EQ(d->GetPage(i)->Caption(), main3->GetPage(i)->Caption()) << i;
        EXPECT_LT(d->GetPageIndex(&d->m_ScheduleRecordPage), 0);
    }
}

AlarmDBItem Item(const std::string& path, const char* ip, int second, DWORD frames)
{
    // Only the second and the frame count vary between calls, so rows differ in the last field of
    // their time column.
    AlarmDBItem it;
    it.stAlarmTime.wYear = 2024;
    it.stAlarmTime.wMonth = 3;
    it.stAlarmTime.wDay = 5;
    it.stAlarmTime.wHour = 7;
    it.stAlarmTime.wMinute = 8;
    it.stAlarmTime.wSecond = uint16_t(second);
    std::strncpy(it.szFilePath, path.c_str(), sizeof it.szFilePath - 1);
    std::strncpy(it.strSourceIP, ip, sizeof it.strSourceIP - 1);
    it.dwFrameCount = frames;
    return it;
}

class AlarmListHeld : public ::testing::Test {
protected:
    // The config folder points at the scratch dir, so WriteList and the page read the same
    // AlarmData.dat.
    void SetUp() override { g_SystemConfig.SetFolder(dir.Path()); }
    void TearDown() override { g_SystemConfig.SetFolder(""); }
    // Declared before env and dir, this member is initialised first, so EnsureApp runs before
    // their constructors. The comma expression yields true.
    bool appReady = (EnsureApp(), true);
    testsupport::CgiTestEnv env;
    ScratchDir dir;
};

TEST_F(AlarmListHeld, ListsTheHeldEntriesFromZero)
{
    const struct {
        bool firstThere;
        const char* suffix;
    } kCases[] = {{true, ""}, {false, " (File not found)"}};
    for (const auto& c : kCases) {
        // a.rze is removed each round, so the second case sees it missing even after the first
        // case wrote it.
        std::remove(dir.File("a.rze").c_str());
        if (c.firstThere) dir.Write("a.rze", "x");
        SystemConfig::WriteList(dir.File("AlarmData.dat"),
                                {Item(dir.File("a.rze"), "10.0.0.1", 1, 11), Item(dir.File("b.rze"), "10.0.0.2", 2, 22)});
        AlarmDataPage page;
        page.EnsureCreated();  // loads the two entries
        // The file changes; the second filler does not read it.
        SystemConfig::WriteList(dir.File("AlarmData.dat"), {Item(dir.File("z.rze"), "10.9.9.9", 9, 99)});
        env.messages->Clear();
        ASSERT_TRUE(page.ListHeldRecords());
        auto* list = static_cast<ReportList*>(page.Control(IDC_ALARMLIST_LIST));
        ASSERT_EQ(list->RowCount(), 2);
        // The first column numbers rows from 0. Row 1 shows the second item's IP, its time with
        // second 2 and frame count 22, not the z.rze entry written after loading.
        EXPECT_EQ(list->ItemText(0, 0), "0");
        EXPECT_EQ(list->ItemText(1, 0), "1");
        EXPECT_EQ(list->ItemText(1, 1), "10.0.0.2");
        EXPECT_EQ(list->ItemText(1, 2), "2024.03.05 07:08:02");
        EXPECT_EQ(list->ItemText(1, 3), "22");
        // The path text shows the first entry's path, with the suffix added when that file is
        // absent.
        EXPECT_EQ(page.PathText().toStdString(), dir.File("a.rze") + c.suffix);
        EXPECT_TRUE(env.messages->Messages().empty());
    }
}

TEST_F(AlarmListHeld, ForeignHeaderIsRefused)
{
    SystemConfig::WriteList(dir.File("AlarmData.dat"), {Item(dir.File("a.rze"), "10.0.0.1", 1, 11)});
    AlarmDataPage page;
    page.EnsureCreated();
    // A four-byte header and a one-byte header are tried, and neither is accepted.
    const std::string kHeaders[] = {std::string("\x88\x99\0\0", 4), std::string("\x87", 1)};
    for (const std::string& header : kHeaders) {
        dir.Write("AlarmData.dat", header);
        env.messages->Clear();
        EXPECT_FALSE(page.ListHeldRecords());
        ASSERT_EQ(env.messages->Messages().size(), 1u);
        EXPECT_EQ(env.messages->Messages()[0].text, "File format is wrong");
        // The list and path are emptied even though the page had loaded one entry before.
        EXPECT_EQ(static_cast<ReportList*>(page.Control(IDC_ALARMLIST_LIST))->RowCount(), 0);
        EXPECT_EQ(page.PathText(), "");
    }
}

TEST(FullListSecondConstructor, EmptyTitleNoFiltersNoRecords)
{
    EnsureApp();
    testsupport::CgiTestEnv env;
    // Casting nullptr selects the QWidget* overload of the constructor.
    CFullListDialog d(static_cast<QWidget*>(nullptr));
    EXPECT_EQ(d.windowTitle(), "");
    EXPECT_EQ(d.List()->rowCount(), 0);
    EXPECT_EQ(d.List()->columnCount(), 4);
    const FullListFilter& f = d.Filter();
    EXPECT_FALSE(f.alarm || f.manual || f.motion || f.system);
    for (int id : {1462, 1460, 1463, 1456}) EXPECT_FALSE(qobject_cast<QCheckBox*>(d.Control(id))->isChecked()) << id;
    // Filter clicks and a download find nothing to list or hand over.
    d.OnFilterBox(1462);
    EXPECT_TRUE(d.Filter().alarm);
    EXPECT_EQ(d.List()->rowCount(), 0);
    // A download with no rows shows no message.
    d.OnDownload(false);
    EXPECT_TRUE(env.messages->Messages().empty());
}

}  // namespace
