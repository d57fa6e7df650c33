// The Alarm, Alarm List, Peripheral and server time pages: loading from the
// sections, the pages' handlers by control id, APPLY's bytes against the
// simulated device on loopback, "AlarmData.dat" in a scratch program folder,
// and "/SyncTime.cgi" as the device receives it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTimeEdit>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/report_list.h"
#include "config/system_dialog.h"
#include "device/sim_device.h"
#include "device/sim_time.h"
#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "kernel/recording/alarm_db.h"
#include "support/device_session.h"
#include "support/cgi_test_env.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

using testsupport::CgiTestEnv;

namespace {

// Returns the value of the first Option parameter, or an empty string when there is none. This
// lets SetSysCfg requests be told apart by section.
std::string OptionOf(const simdevice::RequestRecord& r)
{
    for (const auto& p : r.params)
        if (p.first == "Option") return p.second;
    return {};
}

// These helpers cast without checking, so the id must name a button or a combo box respectively.
QAbstractButton* Button(CPropertyPage& p, int id) { return static_cast<QAbstractButton*>(p.Control(id)); }
QComboBox* Combo(CPropertyPage& p, int id) { return static_cast<QComboBox*>(p.Control(id)); }

class AlarmTimePagesTest : public ::testing::Test {
protected:
    // The scratch folder becomes the configuration folder, so AlarmData.dat and its .bad copies
    // land there. The player launcher is replaced by a stub that records each path and returns
    // playerResult. players and playerResult are static and outlive a test, so both are reset
    // here.
    void SetUp() override
    {
        EnsureApp();
        g_SystemConfig.SetFolder(dir.Path());
        players.clear();
        AlarmDataPage::s_startPlayer = [](const std::string& path) {
            players.push_back(path);
            return playerResult;
        };
        playerResult = 4242;
    }
    // The system dialog is deleted before main, the widget it was opened under. The configuration
    // folder is cleared so no later test writes into a scratch folder that no longer exists.
    void TearDown() override
    {
        DeleteSystemDialog();
        main.reset();
        g_SystemConfig.SetFolder("");
    }

    // The time command is installed before Start so SyncTime is answered. seed runs before login,
    // so the fetched configuration already carries its changes.
    void Start(const std::string& model, const std::function<void(simdevice::Device&)>& seed = nullptr)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        dev = std::make_unique<simdevice::Device>(o);
        time = simdevice::InstallTimeCommand(*dev);
        std::string error;
        ASSERT_TRUE(dev->Start(&error)) << error;
        for (int option : {simdevice::kAlarm, simdevice::kSntp, simdevice::kPeri}) {
            std::vector<uint8_t> s = dev->Section(option);
            // Bytes 0 and 1 of the Alarm, SNTP and Peripheral sections are set to 0xA5. Later
            // checks can then see that bytes no control touches go back exactly as fetched, e.g.
            // sntp[0] in SyncZone.
            for (size_t b : {size_t(0), size_t(1)}) s[b] = 0xA5;
            dev->SetSection(option, std::string(s.begin(), s.end()));
        }
        if (seed) seed(*dev);
        // fetched counts the requests made by login and fetch, so Sent can skip them. original
        // keeps the images as fetched for DiffFromOriginal.
        fetched = LoginAndFetchConfiguration(*dev, *env.app);
        // A fatal assertion inside the fetch leaves the fixture half built, so the rest of Start
        // is skipped.
        if (HasFatalFailure()) return;
        original = env.app->DeviceConfig;
        main = std::make_unique<QWidget>();
    }
    MySystemDialog* Open()
    {
        // m_nNetworkSettleMs is cut to 1 on every opened sheet so the tests do not wait on it.
        MySystemDialog* s = OpenSystemDialog(main.get());
        s->m_nNetworkSettleMs = 1;
        return s;
    }
    // Waits for n requests beyond the login traffic, then sleeps 20 ms so that an unexpected extra
    // request also arrives and shows up in the result. min guards the slice when fewer requests
    // than fetched exist.
    std::vector<simdevice::RequestRecord> Sent(size_t n)
    {
        dev->WaitForRequests(fetched + n, 5000);
        plat::Sleep(20);
        auto all = dev->Requests();
        return std::vector<simdevice::RequestRecord>(all.begin() + long(std::min(fetched, all.size())), all.end());
    }
    // The same while the sheet's posted messages run.
    std::vector<simdevice::RequestRecord> SentWithEvents(size_t n)
    {
        // Waiting with WaitUntil first lets the sheet's posted work run before Sent's plain wait.
        WaitUntil([&] { return dev->Requests().size() >= fetched + n; }, 5000);
        return Sent(n);
    }
    // Each SetSysCfg request becomes its Option, e.g. "ALARM", and any other request becomes its
    // path, so one vector shows in order what was sent.
    std::vector<std::string> SentOptions(size_t n)
    {
        std::vector<std::string> out;
        for (const auto& r : Sent(n)) out.push_back(r.path == "/SetSysCfg.cgi" ? OptionOf(r) : r.path);
        return out;
    }
    // Returns whether the sheet's EndCode reached 3 within 10 s of OnClickApply.
    bool ApplyAndWait(MySystemDialog* s)
    {
        s->OnClickApply();
        return WaitUntil([s] { return s->EndCode() == 3; }, 10000);
    }
    // Lists the byte offsets where the device's current section differs from the image fetched at
    // Start, e.g. {6} when only the duration's low byte changed. The original image is read at the
    // device section's length.
    std::vector<int> DiffFromOriginal(BYTE option)
    {
        const BYTE* a = original.Image(option, false);
        const std::vector<uint8_t> b = dev->Section(option);
        std::vector<int> d;
        for (size_t i = 0; i < b.size(); ++i)
            if (a[i] != b[i]) d.push_back(int(i));
        return d;
    }

    static inline std::vector<std::string> players;
    static inline int playerResult = 4242;
    ScratchDir dir;
    CgiTestEnv env;
    std::unique_ptr<simdevice::Device> dev;
    std::shared_ptr<simdevice::TimeStore> time;
    std::unique_ptr<QWidget> main;
    size_t fetched = 0;
    DeviceConfigImages original;
};

// ============================================================ Alarm page
struct DurationCase {
    const char* name;
    const char* model;
    // Written as a 16-bit value at offset 6 of the Alarm section before login.
    WORD seconds;
    // row and text are the expected selected index and its text, and rows is the list length for
    // the model.
    int row;
    const char* text;
    int rows;
};
class AlarmDuration : public AlarmTimePagesTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(AlarmDuration, ListAndSelectedRowFollowTheModel)
{
    const DurationCase& c = GetParam();
    Start(c.model, [&](simdevice::Device& d) {
        std::vector<uint8_t> a = d.Section(simdevice::kAlarm);
        simdevice::PutU16(a, 6, c.seconds);
        d.SetSection(simdevice::kAlarm, std::string(a.begin(), a.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmPage));
    QComboBox* duration = Combo(s->m_AlarmPage, IDC_ALARM_DURATION);
    EXPECT_EQ(duration->count(), c.rows);
    EXPECT_EQ(duration->currentIndex(), c.row);
    EXPECT_EQ(duration->currentText(), c.text);
    // Nothing chosen: the section stays as the device has it.
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_TRUE(SentOptions(0).empty());
}

// The ZK10 model has four rows and the others have six. A value that is not listed (15 or 7)
// selects row 0, 0xFFFF selects AUTO and 1800 seconds selects "30 MIN". The padded texts must
// match the combo text exactly.
INSTANTIATE_TEST_SUITE_P(
    Durations, AlarmDuration,
    ::testing::Values(DurationCase{"Zk10NotListed", "ZK10", 15, 0, "5      SEC", 4},
                      DurationCase{"Zk10Forty", "ZK10", 40, 3, "40     SEC", 4},
                      DurationCase{"Zk40Auto", "ZK40", 0xFFFF, 5, "AUTO", 6},
                      DurationCase{"Zk40NotListed", "ZK40", 7, 0, "3      SEC", 6},
                      DurationCase{"Zk50HalfHour", "ZK50", 1800, 4, "30     MIN", 6}),
    [](const ::testing::TestParamInfo<DurationCase>& i) { return std::string(i.param.name); });

TEST_F(AlarmTimePagesTest, ChosenDurationIsWrittenByTheFamilysTable)
{
    Start("ZK10", [](simdevice::Device& d) {
        std::vector<uint8_t> a = d.Section(simdevice::kAlarm);
        simdevice::PutU16(a, 6, 15);
        d.SetSection(simdevice::kAlarm, std::string(a.begin(), a.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmPage));
    // Row 1 of the ZK10 table writes 10 seconds, so the low byte at offset 6 becomes 10. Because
    // 15 and 10 share a zero high byte, only offset 6 differs.
    Combo(s->m_AlarmPage, IDC_ALARM_DURATION)->setCurrentIndex(1);
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"ALARM"}));
    EXPECT_EQ(DiffFromOriginal(SYSCFG_ALARM), (std::vector<int>{6}));
    EXPECT_EQ(dev->Section(SYSCFG_ALARM)[6], 10);
    EXPECT_EQ(dev->Section(SYSCFG_ALARM)[7], 0);
}

struct ActionCase {
    // Action byte at offset 3 of the Alarm section: bit 1 is e-mail and bit 2 is FTP, so 3 means
    // both.
    BYTE before;
    int click;  // IDC_ALARM_EMAIL or IDC_ALARM_FTP
    BYTE after;
};
class AlarmAction : public AlarmTimePagesTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(AlarmAction, EmailAndFtpKeepAtLeastOneMethod)
{
    const ActionCase& c = GetParam();
    Start("ZK40", [&](simdevice::Device& d) {
        std::vector<uint8_t> a = d.Section(simdevice::kAlarm);
        a[3] = c.before;
        d.SetSection(simdevice::kAlarm, std::string(a.begin(), a.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmPage));
    AlarmPropertyPage& p = s->m_AlarmPage;
    // A nonzero action shows as ENABLE checked with the method boxes enabled, and 0 shows as
    // DISABLE.
    EXPECT_EQ(Button(p, IDC_ALARM_ENABLE)->isChecked(), c.before != 0);
    EXPECT_EQ(Button(p, IDC_ALARM_DISABLE)->isChecked(), c.before == 0);
    EXPECT_EQ(Button(p, IDC_ALARM_EMAIL)->isEnabled(), c.before != 0);
    // From action 0 the alarm is enabled first and then the chosen box is clicked; otherwise only
    // the box is clicked.
    if (c.before == 0) Button(p, IDC_ALARM_ENABLE)->click();
    else Button(p, c.click)->click();
    if (c.before == 0) Button(p, c.click)->click();
    EXPECT_EQ(p.m_bAction, c.after);
    EXPECT_EQ(Button(p, IDC_ALARM_EMAIL)->isChecked(), (c.after & 1) != 0);
    EXPECT_EQ(Button(p, IDC_ALARM_FTP)->isChecked(), (c.after & 2) != 0);
}

// A click toggles its bit unless that would leave no method. From 1, clicking e-mail keeps 1; from
// 2, clicking FTP keeps 2; from 3, either click clears its own bit.
INSTANTIATE_TEST_SUITE_P(Actions, AlarmAction,
                         ::testing::Values(ActionCase{1, IDC_ALARM_EMAIL, 1}, ActionCase{1, IDC_ALARM_FTP, 3},
                                           ActionCase{2, IDC_ALARM_EMAIL, 3}, ActionCase{2, IDC_ALARM_FTP, 2},
                                           ActionCase{3, IDC_ALARM_EMAIL, 2}, ActionCase{3, IDC_ALARM_FTP, 1},
                                           // Enable gives e-mail alone, then the click.
                                           ActionCase{0, IDC_ALARM_EMAIL, 1}, ActionCase{0, IDC_ALARM_FTP, 3}));

TEST_F(AlarmTimePagesTest, DisableThenEnableGivesEmailAlone)
{
    Start("ZK40", [](simdevice::Device& d) {
        std::vector<uint8_t> a = d.Section(simdevice::kAlarm);
        a[3] = 2;
        d.SetSection(simdevice::kAlarm, std::string(a.begin(), a.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmPage));
    AlarmPropertyPage& p = s->m_AlarmPage;
    // Disable sets the action to 0 and unchecks and disables the method boxes. Enabling again
    // starts from e-mail alone, not from the FTP the device had.
    Button(p, IDC_ALARM_DISABLE)->click();
    EXPECT_EQ(p.m_bAction, 0);
    EXPECT_FALSE(Button(p, IDC_ALARM_FTP)->isEnabled());
    EXPECT_FALSE(Button(p, IDC_ALARM_FTP)->isChecked());
    Button(p, IDC_ALARM_ENABLE)->click();
    EXPECT_EQ(p.m_bAction, 1);
    EXPECT_TRUE(Button(p, IDC_ALARM_EMAIL)->isChecked());
    EXPECT_FALSE(Button(p, IDC_ALARM_FTP)->isChecked());
    // The alarm record and source (ZK40) are shown and go where they belong.
    EXPECT_FALSE(p.Control(IDC_ALARM_SOURCE_CH1)->isHidden());
    EXPECT_FALSE(p.Control(IDC_ALARM_RECORD_ON)->isHidden());
    // CH2 writes 2 to offset 8. The record switch goes to the application setting
    // m_bAlarmTriggerRecord rather than into the section, so only offsets 3 (action 2 to 1) and 8
    // differ.
    Button(p, IDC_ALARM_SOURCE_CH2)->click();
    Button(p, IDC_ALARM_RECORD_ON)->click();
    EXPECT_FALSE(Button(p, IDC_ALARM_SOURCE_CH1)->isChecked());
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"ALARM"}));
    EXPECT_EQ(DiffFromOriginal(SYSCFG_ALARM), (std::vector<int>{3, 8}));
    EXPECT_EQ(dev->Section(SYSCFG_ALARM)[8], 2);
    EXPECT_EQ(env.app->m_Setting.m_bAlarmTriggerRecord, 1);
}

TEST_F(AlarmTimePagesTest, Zk50HidesSourceAndSwitchAndSendsTheSourceAsReceived)
{
    Start("ZK50", [](simdevice::Device& d) {
        std::vector<uint8_t> a = d.Section(simdevice::kAlarm);
        a[8] = 7;  // neither CH1 nor CH2
        d.SetSection(simdevice::kAlarm, std::string(a.begin(), a.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmPage));
    AlarmPropertyPage& p = s->m_AlarmPage;
    // On ZK50 the source, auto switch and record controls are all hidden.
    for (int id : {IDC_ALARM_SOURCE_LABEL, IDC_ALARM_SOURCE_CH1, IDC_ALARM_SOURCE_CH2, IDC_ALARM_AUTO_SWITCH,
                   IDC_ALARM_RECORD_ON, IDC_ALARM_RECORD_OFF})
        EXPECT_TRUE(p.Control(id)->isHidden()) << id;
    // Post index 4 writes 5 to offset 2. Offset 8 keeps the 7 that matched no source button, and
    // offset 5 is unchanged, so hidden controls do not rewrite their bytes.
    Combo(p, IDC_ALARM_POST)->setCurrentIndex(4);
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"ALARM"}));
    EXPECT_EQ(DiffFromOriginal(SYSCFG_ALARM), (std::vector<int>{2}));
    EXPECT_EQ(dev->Section(SYSCFG_ALARM)[2], 5);
    EXPECT_EQ(dev->Section(SYSCFG_ALARM)[8], 7);
    EXPECT_EQ(dev->Section(SYSCFG_ALARM)[5], 1);  // the picture size the user cannot see stays
}

// ============================================================ Alarm List page
AlarmDBItem Item(const std::string& path, const char* ip, WORD second, DWORD frames)
{
    // Builds a list entry with a fixed year, month, day, hour and minute, so only the second and
    // frame count vary between rows.
    AlarmDBItem item;
    std::strncpy(item.szFilePath, path.c_str(), sizeof item.szFilePath - 1);
    std::strncpy(item.strSourceIP, ip, sizeof item.strSourceIP - 1);
    item.stAlarmTime.wYear = 2024;
    item.stAlarmTime.wMonth = 3;
    item.stAlarmTime.wDay = 5;
    item.stAlarmTime.wHour = 7;
    item.stAlarmTime.wMinute = 8;
    item.stAlarmTime.wSecond = second;
    item.dwFrameCount = frames;
    return item;
}

struct ListFileCase {
    const char* name;
    std::string content;  // "" = no file
    std::vector<std::string> messages;
};
class AlarmListFile : public AlarmTimePagesTest, public ::testing::WithParamInterface<ListFileCase> {};

TEST_P(AlarmListFile, UnusableFilesLeaveAnEmptyListAndLoseNothing)
{
    const ListFileCase& c = GetParam();
    // Empty content writes no file, which covers the missing-file case.
    if (!c.content.empty()) dir.Write("AlarmData.dat", c.content);
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmListPage));
    auto* list = static_cast<ReportList*>(s->m_AlarmListPage.Control(IDC_ALARMLIST_LIST));
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_EQ(list->ColumnCount(), 4);
    EXPECT_EQ(list->headerItem()->text(1), "IP Address");
    // Each message opens with its headline; one about a file set aside names
    // where the file went.
    std::vector<std::string> texts;
    // Each message is cut at its first colon, and the headlines are compared in order.
    for (const auto& m : env.messages->Messages()) texts.push_back(m.text.substr(0, m.text.find(':')));
    EXPECT_EQ(texts, c.messages);
    // Every message must name the .bad path; in the Missing case there are none to check.
    for (const auto& m : env.messages->Messages())
        EXPECT_NE(m.text.find(dir.File("AlarmData.dat.bad")), std::string::npos) << m.text;
    // A fresh list under the name; the old content kept aside.
    std::vector<AlarmDBItem> items;
    bool exists = false;
    // After loading, the list name holds a readable empty list.
    EXPECT_TRUE(SystemConfig::ReadList(dir.File("AlarmData.dat"), items, exists));
    EXPECT_TRUE(items.empty());
    if (!c.content.empty()) {
        EXPECT_EQ(dir.Read("AlarmData.dat.bad"), c.content);
    }
}

TEST_F(AlarmTimePagesTest, AnEarlierUnusableListIsNeverReplaced)
{
    dir.Write("AlarmData.dat.bad", "the first unusable list");
    // The second unusable file has content different from the first, so the checks can tell which
    // file went where.
    const std::string second = std::string("\x12\x34\x01\x00", 4) + std::string(316, 'y');
    dir.Write("AlarmData.dat", second);
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmListPage));
    // The existing .bad file is left as it was, and the newly refused list goes to
    // AlarmData.dat.2.bad instead.
    EXPECT_EQ(dir.Read("AlarmData.dat.bad"), "the first unusable list");
    EXPECT_EQ(dir.Read("AlarmData.dat.2.bad"), second);
}

// Missing gives no message. A wrong four-byte header or a one-byte file each give the read-failure
// headline.
INSTANTIATE_TEST_SUITE_P(
    Files, AlarmListFile,
    ::testing::Values(ListFileCase{"Missing", "", {}},
                      ListFileCase{"WrongMagic", std::string("\x12\x34\x01\x00", 4) + std::string(316, 'x'),
                                   {"Read alarm database file is failed"}},
                      ListFileCase{"ShortHeader", std::string("\x87", 1), {"Read alarm database file is failed"}}),
    [](const ::testing::TestParamInfo<ListFileCase>& i) { return std::string(i.param.name); });

struct DeleteCase {
    // Row to delete; selectedAfter and left are the expected selection and the remaining
    // recordings in order.
    int row;
    int selectedAfter;
    std::vector<std::string> left;
};
class AlarmListDelete : public AlarmTimePagesTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(AlarmListDelete, DeleteRenumbersAndSelects)
{
    const DeleteCase& c = GetParam();
    // The recordings exist, so no row's PathText carries the not-found suffix.
    for (const char* n : {"a.rze", "b.rze", "c.rze"}) dir.Write(n, "x");
    SystemConfig::WriteList(dir.File("AlarmData.dat"),
                            {Item(dir.File("a.rze"), "10.0.0.1", 1, 11), Item(dir.File("b.rze"), "10.0.0.2", 2, 22),
                             Item(dir.File("c.rze"), "10.0.0.3", 3, 33)});
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmListPage));
    AlarmDataPage& p = s->m_AlarmListPage;
    auto* list = static_cast<ReportList*>(p.Control(IDC_ALARMLIST_LIST));
    ASSERT_EQ(list->RowCount(), 3);
    // The columns are number, IP, time and frame count, and the number column starts at 1.
    EXPECT_EQ(list->ItemText(1, 0), "2");
    EXPECT_EQ(list->ItemText(1, 1), "10.0.0.2");
    EXPECT_EQ(list->ItemText(1, 2), "2024.03.05 07:08:02");
    EXPECT_EQ(list->ItemText(1, 3), "22");
    // On load the first row is selected, and PathText shows its recording path.
    EXPECT_EQ(list->SelectedRow(), 0);
    EXPECT_EQ(p.PathText().toStdString(), dir.File("a.rze"));
    list->SelectRow(c.row);
    Button(p, IDC_ALARMLIST_DELETE)->click();
    ASSERT_EQ(list->RowCount(), int(c.left.size()));
    EXPECT_EQ(list->SelectedRow(), c.selectedAfter);
    // After a deletion, rows are renumbered from 1 with no gap.
    for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(list->ItemText(int(i), 0), QString::number(i + 1));
    EXPECT_EQ(p.PathText().toStdString(), dir.File(c.left[size_t(c.selectedAfter)]));
    // The file on disk is rewritten to match the view, in order.
    std::vector<AlarmDBItem> items;
    bool exists = false;
    ASSERT_TRUE(SystemConfig::ReadList(dir.File("AlarmData.dat"), items, exists));
    std::vector<std::string> paths;
    for (const auto& i : items) paths.push_back(i.szFilePath);
    std::vector<std::string> want;
    for (const auto& n : c.left) want.push_back(dir.File(n));
    EXPECT_EQ(paths, want);
}

// Deleting the first, middle or last of three rows selects row 0 in every case.
INSTANTIATE_TEST_SUITE_P(Rows, AlarmListDelete,
                         ::testing::Values(DeleteCase{0, 0, {"b.rze", "c.rze"}}, DeleteCase{1, 0, {"a.rze", "c.rze"}},
                                           DeleteCase{2, 0, {"a.rze", "b.rze"}}));

TEST_F(AlarmTimePagesTest, AlarmListDeleteNeedsRowsAndASelectionThenClearAllEmptiesTheFile)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmListPage));
    AlarmDataPage& p = s->m_AlarmListPage;
    // With no rows, Delete gives id 4045. Further on, with rows but no selection, it gives 4086.
    Button(p, IDC_ALARMLIST_DELETE)->click();
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4045}));
    env.messages->Clear();
    dir.Write("a.rze", "x");
    SystemConfig::WriteList(dir.File("AlarmData.dat"),
                            {Item(dir.File("a.rze"), "10.0.0.1", 1, 1), Item(dir.File("b.rze"), "10.0.0.2", 2, 2)});
    // Refresh rereads the file written behind the page's back.
    Button(p, IDC_ALARMLIST_REFRESH)->click();
    auto* list = static_cast<ReportList*>(p.Control(IDC_ALARMLIST_LIST));
    ASSERT_EQ(list->RowCount(), 2);
    list->ClearSelection();
    Button(p, IDC_ALARMLIST_DELETE)->click();
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4086}));
    // Clear All empties the view, PathText and the file.
    Button(p, IDC_ALARMLIST_CLEAR)->click();
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_TRUE(p.PathText().isEmpty());
    std::vector<AlarmDBItem> items;
    bool exists = false;
    ASSERT_TRUE(SystemConfig::ReadList(dir.File("AlarmData.dat"), items, exists));
    EXPECT_TRUE(items.empty());
}

TEST_F(AlarmTimePagesTest, MissingRecordingStaysListedAndIsNeverPlayed)
{
    dir.Write("here.rze", "x");
    SystemConfig::WriteList(dir.File("AlarmData.dat"),
                            {Item(dir.File("gone.rze"), "10.0.0.1", 1, 1), Item(dir.File("here.rze"), "10.0.0.2", 2, 2)});
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmListPage));
    AlarmDataPage& p = s->m_AlarmListPage;
    auto* list = static_cast<ReportList*>(p.Control(IDC_ALARMLIST_LIST));
    ASSERT_EQ(list->RowCount(), 2);
    // The missing recording is the first row, selected on load, so PathText carries the " (File
    // not found)" suffix. Play and double-click then launch nothing.
    EXPECT_EQ(p.PathText().toStdString(), dir.File("gone.rze") + " (File not found)");
    Button(p, IDC_ALARMLIST_PLAY)->click();
    p.OnDoubleClickRow();
    EXPECT_TRUE(players.empty());
    list->SelectRow(1);
    // OnClickRow is called after SelectRow so the page takes up the newly selected row.
    p.OnClickRow();
    EXPECT_EQ(p.PathText().toStdString(), dir.File("here.rze"));
    Button(p, IDC_ALARMLIST_PLAY)->click();
    p.OnDoubleClickRow();
    // Play and double-click each launch the stub once with the same path.
    EXPECT_EQ(players, (std::vector<std::string>{dir.File("here.rze"), dir.File("here.rze")}));
    EXPECT_TRUE(env.messages->Ids().empty());
    // A negative launcher result leads to message id 4108.
    playerResult = -1;
    Button(p, IDC_ALARMLIST_PLAY)->click();
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4108}));
}

// The list file goes bad while the page shows it (another program's file, an
// editor's UTF-16 copy). Delete, Clear All and Refresh each tell the user,
// name the list and where its bytes are kept; the bytes are set aside whole,
// and the view shows the list as it now stands.
struct UnreadableAction {
    const char* name;
    int button;
    const char* says;  // besides the list's name and where it is kept
};
// gtest prints the case by this PrintTo, so failures name the action.
void PrintTo(const UnreadableAction& c, std::ostream* os) { *os << c.name; }
class AlarmListUnreadable : public AlarmTimePagesTest, public ::testing::WithParamInterface<UnreadableAction> {};

TEST_P(AlarmListUnreadable, EachActionTellsAndLosesNothing)
{
    const UnreadableAction& c = GetParam();
    for (const char* n : {"a.rze", "b.rze"}) dir.Write(n, "x");
    SystemConfig::WriteList(dir.File("AlarmData.dat"),
                            {Item(dir.File("a.rze"), "10.0.0.1", 1, 11), Item(dir.File("b.rze"), "10.0.0.2", 2, 22)});
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmListPage));
    AlarmDataPage& p = s->m_AlarmListPage;
    auto* list = static_cast<ReportList*>(p.Control(IDC_ALARMLIST_LIST));
    ASSERT_EQ(list->RowCount(), 2);
    // Row 1 is selected so that Delete has a target.
    list->SelectRow(1);
    const std::string foreign = std::string("\x12\x34\x02\x00", 4) + std::string(2 * 316, 'x');
    // The file is replaced after loading with bytes the reader refuses, so the page still shows
    // two rows when the button is clicked.
    dir.Write("AlarmData.dat", foreign);
    env.messages->Clear();
    Button(p, c.button)->click();
    const auto told = env.messages->Messages();
    ASSERT_EQ(told.size(), 1u) << "the user is told";
    // The list's path is matched with a trailing space so the .bad path, which starts with the
    // same text, cannot satisfy the check.
    EXPECT_NE(told[0].text.find(dir.File("AlarmData.dat") + " "), std::string::npos) << told[0].text;
    EXPECT_NE(told[0].text.find(dir.File("AlarmData.dat.bad")), std::string::npos) << told[0].text;
    EXPECT_NE(told[0].text.find(c.says), std::string::npos) << told[0].text;
    EXPECT_EQ(dir.Read("AlarmData.dat.bad"), foreign) << "kept byte for byte";
    std::vector<AlarmDBItem> items;
    bool exists = false;
    ASSERT_TRUE(SystemConfig::ReadList(dir.File("AlarmData.dat"), items, exists));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_TRUE(p.PathText().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, AlarmListUnreadable,
    ::testing::Values(UnreadableAction{"Delete", IDC_ALARMLIST_DELETE, "Nothing was deleted"},
                      UnreadableAction{"ClearAll", IDC_ALARMLIST_CLEAR, "Nothing was cleared"},
                      UnreadableAction{"Refresh", IDC_ALARMLIST_REFRESH, "a new, empty list was started"}),
    [](const ::testing::TestParamInfo<UnreadableAction>& i) { return std::string(i.param.name); });

// While it lives, a thread waits up to 30 s for the end of the test's steps;
// past that it opens the FIFO `path` for writing again and again, which
// releases a reader blocked opening it. Released() tells whether it had to.
class FifoRelease {
public:
    // m_thread is declared last, so it starts only after the path, lock, condition variable and
    // flags are constructed.
    explicit FifoRelease(std::string path) : m_path(std::move(path)), m_thread([this] { Run(); }) {}
    ~FifoRelease() { Done(); }
    // Sets m_done under the lock and wakes Run. The joinable check makes a second call a no-op,
    // e.g. the destructor after an explicit Done.
    void Done()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    bool Released() const { return m_released; }

private:
    void Run()
    {
        std::unique_lock<std::mutex> g(m_lock);
        // wait_for with a predicate returns true if m_done was set within 30 s, and the thread
        // then ends without touching the FIFO. The lock is released while waiting, so Done can
        // take it.
        if (m_cv.wait_for(g, std::chrono::seconds(30), [this] { return m_done; })) return;
        m_released = true;
        while (!m_cv.wait_for(g, std::chrono::milliseconds(100), [this] { return m_done; })) {
            // Opening a FIFO write-only with O_NONBLOCK fails while no reader has it open. The
            // open is therefore retried every 100 ms until a blocked reader is there to be
            // released, and the descriptor is closed at once.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    std::string m_path;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    // This is atomic because the test thread reads it through Released while Run may write it.
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};

// A folder or a FIFO under the list's name: each action says that it is not
// a regular file, never waits on it, never moves it away, and keeps what the
// view shows until there is a list to show.
struct NotAFileCase {
    const char* name;
    bool fifo;
};
void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }
class AlarmListNotAFile : public AlarmTimePagesTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(AlarmListNotAFile, EachActionRefusesItAndKeepsIt)
{
    const NotAFileCase& c = GetParam();
    for (const char* n : {"a.rze", "b.rze"}) dir.Write(n, "x");
    const std::string path = dir.File("AlarmData.dat");
    SystemConfig::WriteList(path, {Item(dir.File("a.rze"), "10.0.0.1", 1, 11), Item(dir.File("b.rze"), "10.0.0.2", 2, 22)});
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_AlarmListPage));
    AlarmDataPage& p = s->m_AlarmListPage;
    auto* list = static_cast<ReportList*>(p.Control(IDC_ALARMLIST_LIST));
    ASSERT_EQ(list->RowCount(), 2);
    // The list file is removed after loading, so a FIFO or folder can take its name while the page
    // still shows two rows.
    std::filesystem::remove(path);
    if (c.fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
        ASSERT_TRUE(std::filesystem::create_directory(path));
    }
    // symlink_status inspects the entry itself. The error_code form returns a status instead of
    // throwing if the entry has gone.
    auto stillThere = [&] {
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(path, ec);
        return c.fifo ? std::filesystem::is_fifo(st) : std::filesystem::is_directory(st);
    };
    struct Step {
        int button;
        int rowsAfter;
    };
    // Delete and Clear All keep the two rows shown. Refresh has no list to show and empties the
    // view.
    for (const Step& step : {Step{IDC_ALARMLIST_DELETE, 2}, Step{IDC_ALARMLIST_CLEAR, 2}, Step{IDC_ALARMLIST_REFRESH, 0}}) {
        SCOPED_TRACE(step.button);
        list->SelectRow(1);
        env.messages->Clear();
        // A new helper for each step releases the page if it blocks opening the FIFO, so the test
        // fails at the Released check instead of hanging. For a folder the helper never opens
        // anything that blocks.
        FifoRelease release(path);
        Button(p, step.button)->click();
        // Done runs before the checks, so the thread has finished and Released is final.
        release.Done();
        EXPECT_FALSE(release.Released()) << "the page waited on the FIFO";
        const auto told = env.messages->Messages();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].text.find("not a regular file"), std::string::npos) << told[0].text;
        EXPECT_NE(told[0].text.find(path), std::string::npos) << told[0].text;
        EXPECT_TRUE(stillThere());
        // No .bad copy appears, so neither a FIFO nor a folder is ever moved aside.
        EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
        EXPECT_EQ(list->RowCount(), step.rowsAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AlarmListNotAFile,
                         ::testing::Values(NotAFileCase{"Folder", false}, NotAFileCase{"Fifo", true}),
                         [](const ::testing::TestParamInfo<NotAFileCase>& i) { return std::string(i.param.name); });

// ============================================================ Peripheral page
TEST_F(AlarmTimePagesTest, PeripheralIdsAreRefusedOutOfRangeAndEditsSendPeri)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_PeripheralPage));
    CPeripheralPage& p = s->m_PeripheralPage;
    // The loaded device IDs are 1 and 2, and device 1's baud shows 2400. The type list has 11
    // entries ending with "PTZ(P-D)".
    EXPECT_EQ(static_cast<QLineEdit*>(p.Control(IDC_PERI_DEV1_ID))->text(), "1");
    EXPECT_EQ(static_cast<QLineEdit*>(p.Control(IDC_PERI_DEV2_ID))->text(), "2");
    EXPECT_EQ(Combo(p, IDC_PERI_DEV1_BAUD)->currentText(), "2400");
    EXPECT_EQ(Combo(p, IDC_PERI_DEV1_TYPE)->count(), 11);
    EXPECT_EQ(Combo(p, IDC_PERI_DEV1_TYPE)->itemText(10), "PTZ(P-D)");
    static_cast<QLineEdit*>(p.Control(IDC_PERI_DEV2_ID))->setText("256");
    // UpdateData refuses 256 and shows exactly one message giving the 0 to 255 range.
    EXPECT_FALSE(p.UpdateData());
    ASSERT_EQ(env.messages->Messages().size(), 1u);
    EXPECT_EQ(env.messages->Messages()[0].text, "Please enter an integer between 0 and 255.");
    static_cast<QLineEdit*>(p.Control(IDC_PERI_DEV2_ID))->setText("255");
    Combo(p, IDC_PERI_DEV2_TYPE)->setCurrentIndex(10);
    Combo(p, IDC_PERI_DEV1_BAUD)->setCurrentIndex(6);
    // After setting ID 255, type index 10 and baud index 6, Apply sends only the PERI section.
    // Offsets 3 to 6 and 13 change: offset 3 becomes 25 and offset 13 holds the ID 255.
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"PERI"}));
    EXPECT_EQ(DiffFromOriginal(SYSCFG_PERI), (std::vector<int>{3, 4, 5, 6, 13}));
    EXPECT_EQ(dev->Section(SYSCFG_PERI)[3], 25);
    EXPECT_EQ(dev->Section(SYSCFG_PERI)[13], 255);
}

// ============================================================ server time page
struct ZoneCase {
    // Zone list index; hour and minute are the expected offsets as decimal text.
    int zone;
    const char* hour;
    const char* minute;
};
class SyncZone : public AlarmTimePagesTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(SyncZone, SntpModeSendsTheZoneOffsets)
{
    const ZoneCase& c = GetParam();
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_SntpPage));
    CSNTPPage& p = s->m_SntpPage;
    // Server mode hides the date picker and shows the zone list. Automatic then disables the
    // server name edit.
    Button(p, IDC_SNTP_FROM_SERVER)->click();
    EXPECT_TRUE(p.Control(IDC_SNTP_DATE)->isHidden());
    EXPECT_FALSE(p.Control(IDC_SNTP_ZONE)->isHidden());
    Button(p, IDC_SNTP_AUTOMATIC)->click();
    EXPECT_FALSE(p.Control(IDC_SNTP_SERVER_EDIT)->isEnabled());
    Combo(p, IDC_SNTP_ZONE)->setCurrentIndex(c.zone);
    // Two requests must follow: SyncTime first, then a SetSysCfg carrying the SNTP section.
    ASSERT_TRUE(p.OnSyncTime());
    ASSERT_TRUE(WaitForWindowRequests());
    const auto sent = SentWithEvents(2);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/SyncTime.cgi");
    // The parameters after the leading Cookie are compared in order.
    std::vector<std::pair<std::string, std::string>> params(sent[0].params.begin() + 1, sent[0].params.end());
    EXPECT_EQ(sent[0].params[0].first, "Cookie");
    EXPECT_EQ(params, (std::vector<std::pair<std::string, std::string>>{
                          {"Mode", "1"}, {"ServerMode", "1"}, {"NationID", std::to_string(c.zone)},
                          {"Hour", c.hour}, {"Minute", c.minute}}));
    EXPECT_EQ(time->Accepted().size(), 1u);
    // The sheet stores and sends the section: mode, zone with its offsets, no server.
    EXPECT_EQ(OptionOf(sent[1]), "SNTP");
    // The zone index sits at offset 5, and the hour and minute offsets are signed bytes at 2 and
    // 3, so -3 and -30 are stored as 0xFD and 0xE2. The mode is at 6, the server name starting at
    // 8 is cleared, and the seeded 0xA5 at 0 is kept.
    const std::vector<uint8_t> sntp = dev->Section(SYSCFG_SNTP);
    EXPECT_EQ(sntp[5], c.zone);
    EXPECT_EQ(int8_t(sntp[2]), std::stoi(c.hour));
    EXPECT_EQ(int8_t(sntp[3]), std::stoi(c.minute));
    EXPECT_EQ(sntp[6], 1);
    EXPECT_EQ(sntp[8], 0);  // automatic: the server name is cleared
    EXPECT_EQ(sntp[0], 0xA5);
}

// Zone 26 has no offset, 49 is plus 5:45 and 18 is minus 3:30, with both parts of a negative
// offset carrying the sign.
INSTANTIATE_TEST_SUITE_P(Zones, SyncZone,
                         ::testing::Values(ZoneCase{26, "0", "0"}, ZoneCase{49, "5", "45"}, ZoneCase{18, "-3", "-30"}));

TEST_F(AlarmTimePagesTest, UserModeSendsTheDateAndTimeOfThePickers)
{
    Start("ZK50");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_SntpPage));
    CSNTPPage& p = s->m_SntpPage;
    // User mode shows the date picker at a fixed place and hides the zone list.
    Button(p, IDC_SNTP_BY_USER)->click();
    EXPECT_FALSE(p.Control(IDC_SNTP_DATE)->isHidden());
    EXPECT_TRUE(p.Control(IDC_SNTP_ZONE)->isHidden());
    EXPECT_EQ(p.Control(IDC_SNTP_DATE)->geometry(), QRect(100, 100, 120, 20));
    EXPECT_EQ(p.Control(IDC_SNTP_TIME_LABEL)->geometry(), QRect(40, 140, 50, 20));
    // The pickers are set through m_pDate and m_pTime. Mode 0 sends year through second as plain
    // numbers without leading zeros, and the device accepts one sync with day 5.
    p.m_pDate->setDate(QDate(2024, 3, 5));
    p.m_pTime->setTime(QTime(7, 8, 9));
    ASSERT_TRUE(p.OnSyncTime());
    ASSERT_TRUE(WaitForWindowRequests());
    const auto sent = SentWithEvents(2);
    ASSERT_GE(sent.size(), 1u);
    std::vector<std::pair<std::string, std::string>> params(sent[0].params.begin() + 1, sent[0].params.end());
    EXPECT_EQ(params, (std::vector<std::pair<std::string, std::string>>{{"Mode", "0"}, {"Year", "2024"}, {"Month", "3"},
                                                                       {"Day", "5"}, {"Hour", "7"}, {"Minute", "8"},
                                                                       {"Second", "9"}}));
    ASSERT_EQ(time->Accepted().size(), 1u);
    EXPECT_EQ(time->Accepted()[0].day, 5);
}

TEST_F(AlarmTimePagesTest, NamedServerIsSentAndAFailedSyncStillStoresTheSection)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_SntpPage));
    CSNTPPage& p = s->m_SntpPage;
    Button(p, IDC_SNTP_FROM_SERVER)->click();
    Button(p, IDC_SNTP_NAMED)->click();
    // The name contains & and =, so the test shows it travels as the single Server parameter at
    // index 3, after Cookie, Mode and ServerMode.
    static_cast<QLineEdit*>(p.Control(IDC_SNTP_SERVER_EDIT))->setText("time.example&x=1");
    // The fault applies to SyncTime only, with status 500. The sync fails with id 4064, yet the
    // SNTP section is still sent and holds the name at offset 8, in a 28-byte field.
    simdevice::FaultPlan plan;
    plan.kind = simdevice::FaultKind::Status;
    plan.status = 500;
    plan.path = "/SyncTime.cgi";
    dev->SetFault(plan);
    EXPECT_TRUE(p.OnSyncTime());
    ASSERT_TRUE(WaitForWindowRequests());
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4064}));
    const auto sent = SentWithEvents(2);
    ASSERT_GE(sent.size(), 2u);
    // The server name reaches the device as one value, whatever it holds.
    ASSERT_NE(sent[0].params.size(), 0u);
    EXPECT_EQ(sent[0].params[3], (std::pair<std::string, std::string>{"Server", "time.example&x=1"}));
    EXPECT_EQ(OptionOf(sent[1]), "SNTP");
    EXPECT_EQ(simdevice::GetText(dev->Section(SYSCFG_SNTP), 8, 28), "time.example&x=1");
}

TEST_F(AlarmTimePagesTest, LongSyncReplyIsNotAFailure)
{
    Start("ZK40");
    // A 5000-byte reply body must not count as a failure, so no message appears.
    time->SetReplyBody(std::string(5000, 'r'));
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_SntpPage));
    EXPECT_TRUE(s->m_SntpPage.OnSyncTime());
    ASSERT_TRUE(WaitForWindowRequests());
    EXPECT_TRUE(env.messages->Ids().empty());
}

}  // namespace
