// The Account, Online User, General and File Path pages against the
// simulated device on loopback: the account entry flow with its messages, the
// SECURE bytes APPLY sends, the online list, the server-log button and the
// client-side paths.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/core/server_log.h"
#include "config/page_account.h"
#include "config/page_general.h"
#include "config/page_online_user.h"
#include "config/page_record.h"
#include "config/server_log_dialogs.h"
#include "device/sim_archive.h"
#include "kernel/device/linked_devices.h"
#include "kernel/session/login_exchange.h"
#include "platform/thread.h"
#include "support/scratch_dir.h"
#include "support/sheet_env.h"

using testsupport::SheetPageTest;

namespace {

// Builds a ZK40 device with three accounts in its first three slots and `maxUsers` as the limit
// the page shows; admin's life time 0xFFFFFFFF is listed as INFINITY, bea's 60 as 1 HOUR and
// carl's 7 as 7 MIN.
simdevice::DeviceOptions ThreeAccounts(int maxUsers = 5)
{
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    o.maxUsers = maxUsers;
    o.accounts = {{"admin", "1234", simdevice::kSupervisor, 0xFFFFFFFFu},
                  {"bea", "pw-b", simdevice::kHighUser, 60},
                  {"carl", "pw-c", simdevice::kGuest, 7}};
    return o;
}

// Reads the zero-terminated text that starts at `offset` in a SECURE image; names lie at 8 + 16 *
// slot and passwords at 88 + 16 * slot, so slot 3's name starts at 56. It reads up to the first
// zero byte, so the image must hold one after the text.
std::string SlotText(const std::vector<uint8_t>& sec, int offset)
{
    return std::string(reinterpret_cast<const char*>(&sec[size_t(offset)]));
}

// ------------------------------------------------------------ Account page
TEST_F(SheetPageTest, AccountListLoadsFromSecure)
{
    // The list is filled from SECURE, and the table entry past the three accounts (index 3) is
    // marked unused; the entry controls stay hidden and disabled until Add or Edit opens an entry.
    Start(ThreeAccounts());
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    EXPECT_EQ(Rows(p.List(), 0), (QStringList{"admin", "bea", "carl"}));
    EXPECT_EQ(Rows(p.List(), 1), (QStringList{"SUPERVISOR", "HIGH USER", "GUEST"}));
    EXPECT_EQ(Rows(p.List(), 2), (QStringList{"INFINITY", "1 HOUR", "7 MIN"}));
    EXPECT_EQ(p.m_wAccountCount, 3);
    EXPECT_EQ(env.app->UserTable[1].password, "pw-b");
    EXPECT_EQ(env.app->UserTable[3].valid, 0);
    EXPECT_EQ(Text(p, IDC_ACC_MAXUSERS), "5");
    for (int id : {IDC_ACC_NAME, IDC_ACC_PASSWORD, IDC_ACC_LEVEL, IDC_ACC_LIFETIME, IDC_ACC_OK, IDC_ACC_EXIT,
                   IDC_ACC_NAME_LABEL, IDC_ACC_LIFETIME_LABEL}) {
        EXPECT_TRUE(Hidden(p, id)) << id;
        EXPECT_FALSE(Enabled(p, id)) << id;
    }
    EXPECT_EQ(EditOf(p, IDC_ACC_PASSWORD)->echoMode(), QLineEdit::Password);
}

TEST_F(SheetPageTest, AddAtTheMaximumIsRefused)
{
    // With a maximum of 3 and three accounts there is no room, so Add answers with message 4002
    // and opens no entry.
    Start(ThreeAccounts(3));
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    Click(p, IDC_ACC_ADD);
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4002}));
    EXPECT_TRUE(Hidden(p, IDC_ACC_NAME));
    EXPECT_FALSE(p.InEntry());
}

// One typing case: the text typed into the maximum field, what the field shows afterwards, and the
// message ids that appear.
struct MaxUsersCase {
    const char* typed;
    const char* shown;
    std::vector<int> messages;
};
class MaxUsersTyping : public SheetPageTest, public ::testing::WithParamInterface<MaxUsersCase> {};

TEST_P(MaxUsersTyping, RangeOneToFive)
{
    const MaxUsersCase& c = GetParam();
    Start(ThreeAccounts(3));
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    Type(p, IDC_ACC_MAXUSERS, c.typed);
    EXPECT_EQ(Text(p, IDC_ACC_MAXUSERS), c.shown);
    EXPECT_EQ(env.messages->Ids(), c.messages);
}

// Each case starts from a maximum of 3: "0" falls back to 3, and "9" and "123456" are cut to 5,
// each with message 4043; "x2" keeps only its digit; an empty field stays empty with no message
// while typing.
INSTANTIATE_TEST_SUITE_P(Values, MaxUsersTyping,
                         ::testing::Values(MaxUsersCase{"0", "3", {4043}}, MaxUsersCase{"9", "5", {4043}},
                                           MaxUsersCase{"4", "4", {}}, MaxUsersCase{"x2", "2", {}},
                                           MaxUsersCase{"123456", "5", {4043}}, MaxUsersCase{"", "", {}}));

TEST_F(SheetPageTest, EmptyMaximumKeepsThePage)
{
    Start(ThreeAccounts());
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    // An empty maximum passes while typing but blocks the switch to the Network page, with message
    // 4042.
    Type(p, IDC_ACC_MAXUSERS, "");
    EXPECT_FALSE(sheet->SetActivePage(&sheet->m_NetworkPage));
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4042}));
}

TEST_F(SheetPageTest, DeletingTheFirstMovesTheOthersUp)
{
    // Seeds bytes of the free slot 4 (its level byte at 168 + 4 and a byte of its four-byte life
    // time at 176 + 16) to show that rewriting the slots leaves a free slot's level and life time
    // alone.
    Start(ThreeAccounts(), [](simdevice::Device& d) {
        std::vector<uint8_t> sec = d.Section(simdevice::kSecure);
        sec[168 + 4] = 20;  // a free slot's level and life time stay as they are
        sec[176 + 16] = 0x33;
        d.SetSection(simdevice::kSecure, std::string(sec.begin(), sec.end()));
    });
    // Logging in as bea lets admin be deleted; deleting the account that is logged in gives
    // message 4069 instead (see AccountButtonMessages).
    env.app->m_Setting.m_strUsername = "bea";  // logged in as someone else
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    Select(p.List(), 0);
    Click(p, IDC_ACC_DELETE);
    EXPECT_EQ(Rows(p.List()), (QStringList{"bea", "carl"}));
    EXPECT_EQ(env.app->UserTable[0].name, "bea");
    EXPECT_EQ(env.app->UserTable[2].valid, 0);
    // Apply sends SECURE only; after the shift bea sits in slot 0 and carl in slot 1, while the
    // names and passwords of slots 2 to 4 are all zero bytes.
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"SECURE"}));
    const auto sec = dev->Section(simdevice::kSecure);
    EXPECT_EQ(SlotText(sec, 8), "bea");
    EXPECT_EQ(SlotText(sec, 88), "pw-b");
    EXPECT_EQ(sec[168], simdevice::kHighUser);
    EXPECT_EQ(SlotText(sec, 24), "carl");
    EXPECT_EQ(sec[169], simdevice::kGuest);
    for (int slot = 2; slot < 5; ++slot) {
        for (int b = 0; b < 16; ++b) {
            EXPECT_EQ(sec[size_t(8 + 16 * slot + b)], 0) << slot;
            EXPECT_EQ(sec[size_t(88 + 16 * slot + b)], 0) << slot;
        }
    }
    EXPECT_EQ(sec[168 + 4], 20);
    EXPECT_EQ(sec[176 + 16], 0x33);
    // Every byte that changed lies among the names, passwords, levels (168..172) and life times
    // (176..195); bytes 173..175 between levels and life times never change.
    for (int b : DeviceDiff(SYSCFG_SECURE)) EXPECT_TRUE(b >= 8 && b < 196 && !(b >= 173 && b < 176)) << b;
}

TEST_F(SheetPageTest, AccountButtonMessages)
{
    Start(ThreeAccounts());
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    // Row -1 selects nothing, so Delete gives 4086 and Edit 4087; row 0 is the logged-in admin,
    // whose Delete gives 4069. None of them opens an entry or marks the list changed.
    const struct {
        int row;
        int button;
        std::vector<int> messages;
    } kCases[] = {{-1, IDC_ACC_DELETE, {4086}}, {-1, IDC_ACC_EDIT, {4087}}, {0, IDC_ACC_DELETE, {4069}}};
    for (const auto& c : kCases) {
        env.messages->Clear();
        Select(p.List(), c.row);
        Click(p, c.button);
        EXPECT_EQ(env.messages->Ids(), c.messages) << c.button;
        EXPECT_FALSE(p.InEntry());
    }
    EXPECT_EQ(p.m_iListChanged, 0);
}

TEST_F(SheetPageTest, AddingAnAccountDisablesTheSheetUntilOk)
{
    Start(ThreeAccounts());
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    // While an entry is open, Add and the sheet's Apply and Exit are disabled, so the sheet can be
    // neither applied nor left with half an entry.
    Click(p, IDC_ACC_ADD);
    EXPECT_TRUE(p.InEntry());
    EXPECT_FALSE(Hidden(p, IDC_ACC_NAME));
    EXPECT_FALSE(Enabled(p, IDC_ACC_ADD));
    EXPECT_FALSE(sheet->Button(IDC_SHEET_APPLY)->isEnabled());
    EXPECT_FALSE(sheet->Button(IDC_SHEET_EXIT)->isEnabled());
    // OK with no name ends the entry with message 4002 and enables the sheet's buttons again.
    Click(p, IDC_ACC_OK);  // nothing typed
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4002}));
    EXPECT_TRUE(sheet->Button(IDC_SHEET_APPLY)->isEnabled());
    env.messages->Clear();
    Click(p, IDC_ACC_ADD);
    Type(p, IDC_ACC_NAME, "dan");
    Type(p, IDC_ACC_PASSWORD, "pw-d");
    // Level index 2 is listed as NORMAL USER and life time index 0 as "1  MIN" (two spaces); the
    // new account takes slot 3, the first free one.
    qobject_cast<QComboBox*>(p.Control(IDC_ACC_LEVEL))->setCurrentIndex(2);
    qobject_cast<QComboBox*>(p.Control(IDC_ACC_LIFETIME))->setCurrentIndex(0);
    Click(p, IDC_ACC_OK);
    EXPECT_TRUE(env.messages->Ids().empty());
    EXPECT_EQ(Rows(p.List(), 0).last(), "dan");
    EXPECT_EQ(Rows(p.List(), 1).last(), "NORMAL USER");
    EXPECT_EQ(Rows(p.List(), 2).last(), "1  MIN");
    EXPECT_TRUE(sheet->Button(IDC_SHEET_EXIT)->isEnabled());
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"SECURE"}));
    const auto sec = dev->Section(simdevice::kSecure);
    EXPECT_EQ(SlotText(sec, 8 + 48), "dan");
    EXPECT_EQ(SlotText(sec, 88 + 48), "pw-d");
    // Slot 3's level byte at 168 + 3 holds 10 and its life time at 176 + 4 * 3 holds 1.
    EXPECT_EQ(sec[171], 10);
    EXPECT_EQ(sec[176 + 12], 1);
}

TEST_F(SheetPageTest, EditingTheOwnAccountKeepsItsLevelAndChangesTheLogin)
{
    Start(ThreeAccounts());
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    Select(p.List(), 0);
    Click(p, IDC_ACC_EDIT);
    EXPECT_FALSE(p.List()->isEnabled());
    EXPECT_EQ(Text(p, IDC_ACC_NAME), "admin");
    // The level chosen here (index 3) is not taken for the account that is logged in: it stays
    // SUPERVISOR in the list and in UserTable.
    qobject_cast<QComboBox*>(p.Control(IDC_ACC_LEVEL))->setCurrentIndex(3);
    Type(p, IDC_ACC_NAME, "root");
    Type(p, IDC_ACC_PASSWORD, "n3w");
    Click(p, IDC_ACC_OK);
    EXPECT_TRUE(p.List()->isEnabled());
    EXPECT_EQ(Rows(p.List(), 1).first(), "SUPERVISOR");
    EXPECT_EQ(env.app->UserTable[0].level, USERLEVEL_SUPERVISOR);
    // The login keeps its name and password until the device has the new ones.
    EXPECT_EQ(env.app->m_Setting.m_strUsername, "admin");
    EXPECT_EQ(env.app->m_Setting.m_strPassword, "1234");
    // The renamed account is still the own one.
    Select(p.List(), 0);
    Click(p, IDC_ACC_DELETE);
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4069}));
    env.messages->Clear();
    // Another account takes the chosen level.
    Select(p.List(), 1);
    // For another account the same index 3 is taken and shows as GUEST.
    Click(p, IDC_ACC_EDIT);
    qobject_cast<QComboBox*>(p.Control(IDC_ACC_LEVEL))->setCurrentIndex(3);
    Click(p, IDC_ACC_OK);
    EXPECT_EQ(env.app->UserTable[1].level, USERLEVEL_GUEST);
    EXPECT_EQ(Rows(p.List(), 1)[1], "GUEST");
    // EXIT leaves an entry without storing it.
    Select(p.List(), 2);
    Click(p, IDC_ACC_EDIT);
    Type(p, IDC_ACC_NAME, "zed");
    Click(p, IDC_ACC_EXIT);
    EXPECT_EQ(env.app->UserTable[2].name, "carl");
    EXPECT_TRUE(sheet->Button(IDC_SHEET_APPLY)->isEnabled());
    // Once SECURE was taken, later logins use the new name and password.
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"SECURE"}));
    EXPECT_EQ(env.app->m_Setting.m_strUsername, "root");
    EXPECT_EQ(env.app->m_Setting.m_strPassword, "n3w");
    EXPECT_TRUE(PerformLogin().Ok());
}

// The own password edited on the page but never taken by the device leaves
// the stored login as it was, and it still logs in.
enum class OwnEditEnd { SheetExit, SecureRefused };
// Lets gtest print the parameter by name in failure messages.
void PrintTo(OwnEditEnd e, std::ostream* os) { *os << (e == OwnEditEnd::SheetExit ? "SheetExit" : "SecureRefused"); }
class OwnAccountEdit : public SheetPageTest, public ::testing::WithParamInterface<OwnEditEnd> {};

TEST_P(OwnAccountEdit, StoredLoginKeepsWorking)
{
    // Only admin's password is edited on the page; the sheet then ends either by Exit (end code 0)
    // or by an Apply whose SetSysCfg.cgi answers with HTTP status 500.
    Start(ThreeAccounts());
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    Select(p.List(), 0);
    Click(p, IDC_ACC_EDIT);
    Type(p, IDC_ACC_PASSWORD, "n3w");
    Click(p, IDC_ACC_OK);
    if (GetParam() == OwnEditEnd::SheetExit) {
        sheet->Button(IDC_SHEET_EXIT)->click();
        EXPECT_EQ(sheet->EndCode(), 0);
    } else {
        simdevice::FaultPlan plan;
        plan.kind = simdevice::FaultKind::Status;
        plan.status = 500;
        plan.path = "/SetSysCfg.cgi";
        dev->SetFault(plan);
        sheet->OnClickApply();
        // Waits up to 10000 ms for the apply to end; the refused SECURE is reported as the failed
        // "Account (SECURE)" section.
        ASSERT_TRUE(WaitUntil([this] { return !sheet->ApplyPending(); }, 10000));
        EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"SECURE"}));
        EXPECT_EQ(sheet->FailedSections(), (std::vector<std::string>{"Account (SECURE)"}));
    }
    EXPECT_EQ(env.app->m_Setting.m_strUsername, "admin");
    EXPECT_EQ(env.app->m_Setting.m_strPassword, "1234");
    EXPECT_TRUE(PerformLogin().Ok());
}

// The name generator adds the enum's name to each instance, matching PrintTo.
INSTANTIATE_TEST_SUITE_P(Ends, OwnAccountEdit, ::testing::Values(OwnEditEnd::SheetExit, OwnEditEnd::SecureRefused),
                         [](const ::testing::TestParamInfo<OwnEditEnd>& i) {
                             return std::string(i.param == OwnEditEnd::SheetExit ? "SheetExit" : "SecureRefused");
                         });

TEST_F(SheetPageTest, LeavingThePageEndsAnOpenEntry)
{
    Start(ThreeAccounts());
    AccountPropertyPage& p = Show(&MySystemDialog::m_AccountPage);
    // Switching to the Network page while adding eve closes the entry without storing it: the list
    // keeps its three rows and Apply is enabled again.
    Click(p, IDC_ACC_ADD);
    Type(p, IDC_ACC_NAME, "eve");
    ASSERT_TRUE(sheet->SetActivePage(&sheet->m_NetworkPage));
    EXPECT_FALSE(p.InEntry());
    EXPECT_EQ(p.List()->topLevelItemCount(), 3);
    EXPECT_TRUE(sheet->Button(IDC_SHEET_APPLY)->isEnabled());
}

// ------------------------------------------------------------ Online User page
TEST_F(SheetPageTest, OnlineListShowsTheFirstFiveEntries)
{
    Start("ZK40");
    // Online is read as 24-byte entries over 240 bytes: the name from byte 0, the IPv4 address in
    // bytes 16..19, and bytes 20, 22 and 23 feed the last three columns. Only the first five
    // entries are listed, so of the seven filled here only entries 1 and 3 appear.
    BYTE* online = env.app->DeviceConfig.Online;
    std::memset(online, 0, 240);
    const int used[] = {1, 3, 5, 6, 7, 8, 9};  // seven users, two of them among the first five
    for (int i : used) {
        BYTE* e = online + 24 * i;
        std::snprintf(reinterpret_cast<char*>(e), 16, "user%d", i);
        // Address 10.0.0.i, so each entry's address tells it apart.
        e[16] = 10, e[17] = 0, e[18] = 0, e[19] = BYTE(i);
        e[20] = 20;
        e[22] = 1;
        e[23] = 2;
    }
    COnlineUserPage& p = Show(&MySystemDialog::m_OnlineUserPage);
    EXPECT_EQ(Rows(p.List(), 0), (QStringList{"user1", "user3"}));
    EXPECT_EQ(Rows(p.List(), 1), (QStringList{"10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(Rows(p.List(), 2).first(), "HIGH USER");
    // On a ZK40, byte 20 set to 20 shows as HIGH USER, byte 22 set to 1 as 352*240, and byte 23
    // set to 2 as LOW.
    EXPECT_EQ(Rows(p.List(), 3).first(), "352*240");
    EXPECT_EQ(Rows(p.List(), 4).first(), "LOW");
    EXPECT_EQ(p.List()->columnCount(), 5);
    EXPECT_EQ(p.m_wEntryCount, 2);
}

TEST(OnlineResolution, TextsByModelAndStandard)
{
    // The text depends on model, the pal flag and the index: index 1 with pal is 352*288 on a ZK60
    // but 320*240 on a ZK50, and a ZK10 has no text for index 3.
    const struct {
        const char* model;
        bool pal;
        int resolution;
        const char* text;
    } kCases[] = {{"ZK40", false, 0, "704*480"}, {"ZK40", true, 2, "176*144"}, {"ZK60", true, 1, "352*288"},
                  {"ZK50", true, 1, "320*240"},  {"ZK10", false, 1, "320*228"}, {"ZK10", true, 2, "160*138"},
                  {"ZK10", false, 3, ""}};
    for (const auto& c : kCases)
        EXPECT_EQ(OnlineResolutionText(c.model, c.pal, c.resolution).toStdString(), c.text) << c.model << c.resolution;
}

TEST_F(SheetPageTest, RefreshReadsOnlineAgainAndKeepsTheListOnFailure)
{
    Start("ZK40");
    COnlineUserPage& p = Show(&MySystemDialog::m_OnlineUserPage);
    // A refresh makes one request, /GetSysCfg.cgi, and the list then includes the logged-in admin.
    Click(p, IDC_ONLINE_REFRESH);
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"/GetSysCfg.cgi"}));
    EXPECT_TRUE(Rows(p.List()).contains("admin"));
    const QStringList before = Rows(p.List());
    const std::vector<uint8_t> image(env.app->DeviceConfig.Online, env.app->DeviceConfig.Online + 240);
    simdevice::FaultPlan plan;
    // The next response is cut off mid-body: message 4029 appears, and the list and the Online
    // bytes both stay as they were, so a failed read leaves nothing partly written.
    plan.kind = simdevice::FaultKind::CloseMidBody;
    plan.path = "/GetSysCfg.cgi";
    dev->SetFault(plan);
    Click(p, IDC_ONLINE_REFRESH);
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4029}));
    EXPECT_EQ(Rows(p.List()), before);
    EXPECT_EQ(std::vector<uint8_t>(env.app->DeviceConfig.Online, env.app->DeviceConfig.Online + 240), image);
}

// ------------------------------------------------------------ General page
struct ServerLogShownCase {
    const char* model;
    const char* firmware;
    bool shown;
};
class ServerLogControls : public SheetPageTest, public ::testing::WithParamInterface<ServerLogShownCase> {};

TEST_P(ServerLogControls, ByModelAndFirmware)
{
    const ServerLogShownCase& c = GetParam();
    Start(c.model, c.firmware);
    ToolBoxPropertyPage& p = Show(&MySystemDialog::m_GeneralPage);
    for (int id : {IDC_GEN_SERVERLOG, IDC_GEN_MAXLOG, IDC_GEN_MAXLOG_LABEL}) EXPECT_EQ(!Hidden(p, id), c.shown) << id;
}

// The server-log button, the max-log field and its label show on a ZK40 only from firmware 1007,
// on a ZK50 already with 1006, and on a ZK60 with 1006 not at all.
INSTANTIATE_TEST_SUITE_P(Models, ServerLogControls,
                         ::testing::Values(ServerLogShownCase{"ZK40", "1006", false},
                                           ServerLogShownCase{"ZK40", "1007", true},
                                           ServerLogShownCase{"ZK60", "1006", false},
                                           ServerLogShownCase{"ZK50", "1006", true}));

TEST_F(SheetPageTest, GeneralPageShowsTheDeviceAndLimitsTheLogCount)
{
    Start("ZK40", "1007");
    // The 12-digit MAC is listed in colon-separated pairs; the turbo combo's index is the repeat
    // step minus one, so step 4 selects index 3 and index 29 stores 30.
    env.app->sz_MacAddress.Set("0011AABBCCDD", 12);
    env.app->b_TurboRepeatStep = 4;
    ToolBoxPropertyPage& p = Show(&MySystemDialog::m_GeneralPage);
    EXPECT_EQ(qobject_cast<QLabel*>(p.Control(IDC_GEN_FW_VERSION))->text(), "1.0.0.7");
    EXPECT_EQ(qobject_cast<QLabel*>(p.Control(IDC_GEN_MAC))->text(), "00:11:AA:BB:CC:DD");
    EXPECT_EQ(qobject_cast<QComboBox*>(p.Control(IDC_GEN_TURBO))->currentIndex(), 3);
    EXPECT_TRUE(Hidden(p, IDC_GEN_TITLE));
    EXPECT_TRUE(Hidden(p, IDC_GEN_UPGRADE));
    EXPECT_EQ(qobject_cast<QPushButton*>(p.Control(IDC_GEN_UPGRADE))->text(), "Upgrade_Firmware");
    EXPECT_EQ(Text(p, IDC_GEN_MAXLOG), "300");
    // The log count starts at 300, 5000 is cut to 2048, and the non-digit in "1a2" is dropped,
    // leaving 12.
    Type(p, IDC_GEN_MAXLOG, "5000");
    EXPECT_EQ(Text(p, IDC_GEN_MAXLOG), "2048");
    Type(p, IDC_GEN_MAXLOG, "1a2");
    EXPECT_EQ(Text(p, IDC_GEN_MAXLOG), "12");
    qobject_cast<QComboBox*>(p.Control(IDC_GEN_TURBO))->setCurrentIndex(29);
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(env.app->b_TurboRepeatStep, 30);
    // The turbo step and the log count are kept by the client, so Apply sends no section.
    EXPECT_TRUE(SentOptions().empty());
}

TEST(GeneralTexts, VersionOfAnyOtherLengthIsNotFormatted)
{
    // Only a four-character version is split into one digit per part; three characters or an empty
    // string give an empty text.
    EXPECT_EQ(FirmwareVersionText("1052").toStdString(), "1.0.5.2");
    EXPECT_EQ(FirmwareVersionText("105").toStdString(), "");
    EXPECT_EQ(FirmwareVersionText("").toStdString(), "");
}

TEST_F(SheetPageTest, TitleOfZk10GoesIntoSystem)
{
    Start("ZK10");
    ToolBoxPropertyPage& p = Show(&MySystemDialog::m_GeneralPage);
    // On a ZK10 the title field is shown and limited to 15 characters; Apply sends SYSTEM alone,
    // and only its bytes 20..35 change.
    EXPECT_FALSE(Hidden(p, IDC_GEN_TITLE));
    EXPECT_EQ(EditOf(p, IDC_GEN_TITLE)->maxLength(), 15);
    Type(p, IDC_GEN_TITLE, "Front door");
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"SYSTEM"}));
    EXPECT_EQ(env.app->str_DeviceTitle, "Front door");
    for (int b : DeviceDiff(SYSCFG_SYSTEM)) EXPECT_TRUE(b >= 20 && b < 36) << b;
}

// The fetch is no window request: the button is pressed without running
// events after it, so that its result is still on its way.
void PressServerLog(ToolBoxPropertyPage& p) { qobject_cast<QPushButton*>(p.Control(IDC_GEN_SERVERLOG))->click(); }

TEST_F(SheetPageTest, ServerLogFetchOpensTheLogAndCancelStops)
{
    Start("ZK40", "1007");
    // Installs twelve log records in the layout without the DVR format, for the fetch to read.
    simdevice::ArchiveOptions ao;
    ao.dvrLogLayout = false;
    ao.logCount = 12;
    simdevice::RecordArchive archive(ao);
    archive.Install(*dev);
    ToolBoxPropertyPage& p = Show(&MySystemDialog::m_GeneralPage);
    int shown = 0, records = 0;
    // Replacing m_showLog opens no window and records how often a log was shown and how many
    // records its buffer received.
    p.m_showLog = [&](const ServerLogBuffer& b) {
        ++shown;
        records = b.received.load();
    };
    PressServerLog(p);
    // Right after the press, before any event runs, the fetch is under way and the button reads
    // Cancel.
    EXPECT_TRUE(p.Fetching());
    EXPECT_EQ(qobject_cast<QPushButton*>(p.Control(IDC_GEN_SERVERLOG))->text(), "Cancel");
    ASSERT_TRUE(WaitUntil([&] { return !p.Fetching(); }, 10000));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(records, 12);
    EXPECT_EQ(qobject_cast<QPushButton*>(p.Control(IDC_GEN_SERVERLOG))->text(), "Server Log");
    // A stalled fetch is cancelled by the same button.
    simdevice::FaultPlan plan;
    // A stall holds /Getlog.cgi open, so the second press cancels a request that is still in
    // progress.
    plan.kind = simdevice::FaultKind::Stall;
    plan.path = "/Getlog.cgi";
    dev->SetFault(plan);
    // The abandoned-thread count, unchanged after the cancel, shows the fetch thread ended rather
    // than being given up.
    const uint32_t givenUpBefore = plat::AbandonedThreadCount();
    PressServerLog(p);
    EXPECT_TRUE(p.Fetching());
    PressServerLog(p);
    EXPECT_FALSE(p.Fetching());
    // Cancel reaches the request in progress: the fetch ends, it is not left behind.
    EXPECT_EQ(plat::AbandonedThreadCount(), givenUpBefore);
    EXPECT_EQ(qobject_cast<QPushButton*>(p.Control(IDC_GEN_SERVERLOG))->text(), "Server Log");
    // After 50 ms no late result has opened a second log.
    plat::Sleep(50);
    EXPECT_EQ(shown, 1);
    dev->ClearFault();
}

TEST_F(SheetPageTest, CancelAfterTheFetchEndedOpensNoLog)
{
    Start("ZK40", "1007");
    simdevice::ArchiveOptions ao;
    ao.dvrLogLayout = false;
    ao.logCount = 12;
    simdevice::RecordArchive archive(ao);
    archive.Install(*dev);
    ToolBoxPropertyPage& p = Show(&MySystemDialog::m_GeneralPage);
    int shown = 0;
    p.m_showLog = [&](const ServerLogBuffer&) { ++shown; };
    PressServerLog(p);
    // The fetch ends and its result waits in the queue; the user presses Cancel first.
    for (int i = 0; i < 1000 && p.Fetcher()->Running(); ++i) plat::Sleep(5);
    ASSERT_FALSE(p.Fetcher()->Running());
    PressServerLog(p);
    EXPECT_FALSE(p.Fetching());
    // Running events twice, 20 ms apart, delivers the queued result, which must be dropped, so no
    // log is shown.
    QCoreApplication::processEvents();
    plat::Sleep(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(qobject_cast<QPushButton*>(p.Control(IDC_GEN_SERVERLOG))->text(), "Server Log");
}

// ------------------------------------------------------------ File Path page
TEST_F(SheetPageTest, FilePathPageEditsTheClientsFolders)
{
    Start("ZK40");
    // The folders live in a scratch directory; the dialog is made anew with DeleteSystemDialog and
    // Open so the page reads the record path set just before.
    const ScratchDir folders;
    const std::string base = folders.Path();
    env.app->m_Setting.m_strRecordPath = base + "rec/";
    DeleteSystemDialog();
    Open();
    RecordPage& p = Show(&MySystemDialog::m_RecordPage);
    EXPECT_EQ(Text(p, IDC_PATH_RECORD), base + "rec/");
    EXPECT_FALSE(Hidden(p, IDC_PATH_SOUND));
    EXPECT_TRUE(EditOf(p, IDC_PATH_SOUND)->isReadOnly());
    std::string offered;
    // The folder picker gets the current snapshot path (empty here) and, by returning true, hands
    // the page its new folder.
    p.m_pickFolder = [&](std::string& folder) {
        offered = folder;
        folder = base + "snap/";
        return true;
    };
    Click(p, IDC_PATH_SNAPSHOT_MODIFY);
    EXPECT_EQ(offered, "");
    EXPECT_EQ(p.m_strSnapshotPath, base + "snap/");
    // A picker that returns false leaves the record path as it was.
    p.m_pickFolder = [](std::string&) { return false; };  // cancelled
    Click(p, IDC_PATH_RECORD_MODIFY);
    EXPECT_EQ(p.m_strRecordPath, base + "rec/");
    // Typed text reaches the member at once, without its line breaks.
    Type(p, IDC_PATH_RECORD, base + "rec2/\n[Other]");
    EXPECT_EQ(p.m_strRecordPath, base + "rec2/[Other]");
    Type(p, IDC_PATH_RECORD, base + "rec2/");
    // The sound file picker's result goes into the read-only sound field.
    p.m_pickSoundFile = [](const std::string&) { return std::string("/tmp/bell.wav"); };
    Click(p, IDC_PATH_SOUND_MODIFY);
    EXPECT_EQ(Text(p, IDC_PATH_SOUND), "/tmp/bell.wav");
    // Apply stores all three paths and creates the rec2/ folder on disk.
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(env.app->m_Setting.m_strRecordPath, base + "rec2/");
    EXPECT_EQ(env.app->m_Setting.m_strSnapshotPath, base + "snap/");
    EXPECT_EQ(env.app->m_Setting.m_strTriggerWavPath, "/tmp/bell.wav");
    EXPECT_TRUE(std::filesystem::is_directory(base + "rec2/"));
}

TEST_F(SheetPageTest, AlarmSoundIsHiddenWithoutADvrOnZk10)
{
    // linkDevice 0 gives a ZK10 without a DVR, and then the alarm sound field, its button and its
    // label are hidden.
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.linkDevice = 0;
    Start(o);
    ASSERT_FALSE(env.app->C_ControlD.HasDvrDevice());
    RecordPage& p = Show(&MySystemDialog::m_RecordPage);
    for (int id : {IDC_PATH_SOUND, IDC_PATH_SOUND_MODIFY, IDC_PATH_SOUND_LABEL}) EXPECT_TRUE(Hidden(p, id)) << id;
}

TEST(PathText, ControlCharactersAreDropped)
{
    EXPECT_EQ(CleanPathText("/a/b/"), "/a/b/");
    // The explicit length 10 keeps every character; \r, \n, \t and 0x7f are dropped, leaving
    // "/a/b/".
    EXPECT_EQ(CleanPathText(std::string("/a\r\n/b\t\x7f/", 10)), "/a/b/");
}

}  // namespace
