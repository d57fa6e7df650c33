// Pages and dialogs the sheet constructs but never adds, and the MPEG4
// stream dialog: never in the sheet for any model, APPLY sends nothing on
// their account, and their own rules hold when driven directly.
#include <QLineEdit>

#include "config/mpeg4_stream_dialog.h"
#include "config/page_alarm_trigger.h"
#include "config/page_video_setting.h"
#include "config/page_zk60_peripheral.h"
#include "support/sheet_env.h"

using testsupport::SheetPageTest;

namespace {

// Checks pages and dialogs that the sheet constructs but never adds, and drives their rules
// directly. For each of four models, the parameterised test visits every page actually in the
// sheet and applies. It then requires that none of the outside pages has an index or was shown,
// and that no section was sent. The plain tests call free helpers for model texts and video
// indexes, the trigger page's time edits, and the MPEG4 dialog's range checks; they run without a
// device.
class NeverAdded : public SheetPageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NeverAdded, NoneOfThemIsInTheSheet)
{
    Start(GetParam());
    MySystemDialog* s = Open();
    for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{&s->m_ZK60PeripheralPage, &s->m_TriggerPage,
                                                                  &s->m_ScheduleRecordPage, &s->m_VideoSettingPage}) {
        EXPECT_LT(s->GetPageIndex(p), 0) << p->Caption().toStdString();
        EXPECT_FALSE(p->WasShown());
    }
    // Visiting every page runs each page's show-time loading, so anything it would queue is sent
    // at APPLY.
    for (int i = 0; i < s->GetPageCount(); ++i) ASSERT_TRUE(s->SetActivePage(i));
    ASSERT_TRUE(ApplyAndWait());
    // Sections sent (the backup page asks for the disk list when shown; that is its own).
    std::vector<std::string> sections;
    for (const std::string& o : SentOptions())
        if (o.empty() || o[0] != '/') sections.push_back(o);
    EXPECT_TRUE(sections.empty()) << (sections.empty() ? "" : sections.front());
}

INSTANTIATE_TEST_SUITE_P(Models, NeverAdded, ::testing::Values("ZK10", "ZK40", "ZK50", "ZK60"));

TEST(PagesOutsideSheet, Zk60PeripheralModelTexts)
{
    // Type codes not in the table, such as 19, give empty text.
    const std::pair<int, const char*> kCases[] = {{113, "4CH NETWORK DVR (BASIC)"}, {114, "4CH NETWORK DVR (BASIC)"},
                                                  {115, "4CH NETWORK DVR (FULL)"},  {118, "9CH NETWORK DMR"},
                                                  {119, "16CH NETWORK DMR"},        {132, "4CH NETWORK MEPG2 DVR"},
                                                  {138, "4CH NETWORK MEPG2 DVR"},   {19, ""}};
    for (const auto& [type, text] : kCases) EXPECT_EQ(ZK60PeripheralModelText(BYTE(type)).toStdString(), text) << type;
}

TEST(PagesOutsideSheet, VideoSettingIndexes)
{
    EXPECT_EQ(VideoResolutionIndex(176, 144), 2);
    EXPECT_EQ(VideoResolutionIndex(352, 240), 1);
    EXPECT_EQ(VideoResolutionIndex(704, 576), 0);
    EXPECT_EQ(VideoResolutionIndex(640, 480), -1);
    // Quality maps 1–49 to 0, 50–69 to 1 and 70–100 to 2; 0 and 101 are out of range and give -1.
    const std::pair<int, int> kQuality[] = {{0, -1}, {1, 0}, {49, 0}, {50, 1}, {69, 1}, {70, 2}, {100, 2}, {101, -1}};
    for (const auto& [q, i] : kQuality) EXPECT_EQ(VideoQualityIndex(q), i) << q;
    // Rates below 21 give 0 and rates of 153 and above give 6; the other pairs are bucket edges,
    // for example 101 is 4 and 102 is 5.
    const std::pair<int, int> kRates[] = {{17, 0}, {20, 0}, {21, 1}, {33, 1}, {34, 2}, {51, 3},
                                          {68, 4}, {101, 4}, {102, 5}, {152, 5}, {153, 6}, {400, 6}};
    for (const auto& [c, i] : kRates) EXPECT_EQ(VideoBitRateIndex(c), i) << c;
}

TEST(PagesOutsideSheet, TriggerTimeIsClamped)
{
    EnsureApp();
    CAlarmTriggerPage page;
    page.EnsureCreated();
    auto* hour = qobject_cast<QLineEdit*>(page.Control(1040));
    auto* minute = qobject_cast<QLineEdit*>(page.Control(1041));
    // Hour text "3x0" ends as 23 and minute 75 as 59, the tops of their ranges; a value in range
    // such as 7 is kept.
    hour->setText("3x0");
    EXPECT_EQ(hour->text(), "23");
    minute->setText("75");
    EXPECT_EQ(minute->text(), "59");
    minute->setText("7");
    EXPECT_EQ(minute->text(), "7");
    EXPECT_TRUE(page.Control(1340)->isHidden());
}

TEST(PagesOutsideSheet, Mpeg4StreamRanges)
{
    EnsureApp();
    testsupport::CgiTestEnv env;
    CMpeg4StreamDialog dlg;
    const struct {
        int id;
        const char* text;
        bool ok;
    } kCases[] = {{1041, "49", false}, {1041, "2000", true}, {1266, "0", false}, {1266, "65535", true},
                  {1267, "721", false}, {1267, "720", true}, {1268, "577", false}, {1268, "576", true}};
    // All four fields start at the valid value 50, so only the field under test can make
    // UpdateData fail.
    for (int id : {1041, 1266, 1267, 1268}) qobject_cast<QLineEdit*>(dlg.Control(id))->setText("50");
    for (const auto& c : kCases) {
        env.messages->Clear();
        qobject_cast<QLineEdit*>(dlg.Control(c.id))->setText(c.text);
        EXPECT_EQ(dlg.UpdateData(), c.ok) << c.id << "=" << c.text;
        EXPECT_EQ(env.messages->Messages().empty(), c.ok);
    }
    // Each field keeps the last text set, so the last accepted values, 2000 and 576, remain.
    EXPECT_EQ(dlg.m_uBitRate, 2000u);
    EXPECT_EQ(dlg.m_uHeight, 576u);
}

}  // namespace
