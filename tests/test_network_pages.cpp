// The Network, DDNS, Mail and FTP pages against the simulated device on
// loopback: loading from the sections, the typing rules, the messages, the
// recipient and site edits, and the bytes APPLY sends for what was edited.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <cstring>

#include "config/page_ftp.h"
#include "config/page_mail.h"
#include "config/page_network.h"
#include "kernel/device_identity.h"
#include "support/sheet_env.h"

using testsupport::SheetPageTest;

namespace {

// Drives the Network, DDNS, Mail and FTP pages of the sheet against a simulated device. Each test
// may seed device sections through the callback given to Start, shows a page with Show, and types
// or clicks through the helpers. It then checks the controls, the message ids or texts recorded in
// env.messages, and, after ApplyAndWait, which sections were sent and which byte offsets of a
// section changed on the device. SeedSmtp reads the SMTP section, hands its bytes to the caller to
// edit and writes them back, so values are in place before the sheet loads. The Network page
// writes g_bNetworkMode on load and on each type click, and the DDNS page reads it when it becomes
// active.
void SeedSmtp(simdevice::Device& d, const std::function<void(std::vector<uint8_t>&)>& edit)
{
    std::vector<uint8_t> smtp = d.Section(simdevice::kSmtp);
    edit(smtp);
    d.SetSection(simdevice::kSmtp, std::string(smtp.begin(), smtp.end()));
}

// ------------------------------------------------------------ Network page
struct PppoeCutCase {
    const char* model;
    const char* firmware;
    size_t kept;
};
class PppoeCut : public SheetPageTest, public ::testing::WithParamInterface<PppoeCutCase> {};

TEST_P(PppoeCut, TypedCredentialsAreCutToTheLayout)
{
    const PppoeCutCase& c = GetParam();
    Start(c.model, c.firmware);
    NetworkConfigPage& p = Show(&MySystemDialog::m_NetworkPage);
    // Twenty characters is more than the short layout's 15, so short cases show the cut and long
    // cases keep all 20.
    const std::string typed(20, 'u');
    Type(p, IDC_NET_PPPOE_USER, typed);
    Type(p, IDC_NET_PPPOE_PASSWORD, typed);
    EXPECT_EQ(Text(p, IDC_NET_PPPOE_USER), typed.substr(0, c.kept));
    EXPECT_EQ(Text(p, IDC_NET_PPPOE_PASSWORD), typed.substr(0, c.kept));
    // The cursor ends just after the last kept character, for example 15 on firmware 1051.
    EXPECT_EQ(EditOf(p, IDC_NET_PPPOE_USER)->cursorPosition(), int(c.kept));
    EXPECT_EQ(EditOf(p, IDC_NET_PPPOE_PASSWORD)->echoMode(), QLineEdit::Password);
}

// The limit moves with firmware within each model: ZK10 keeps 15 at 1051 and 20 at 1052, and ZK40
// keeps 15 at 1006 and 20 at 1007.
INSTANTIATE_TEST_SUITE_P(Layouts, PppoeCut,
                         ::testing::Values(PppoeCutCase{"ZK10", "1051", 15}, PppoeCutCase{"ZK10", "1052", 20},
                                           PppoeCutCase{"ZK40", "1006", 15}, PppoeCutCase{"ZK40", "1007", 20}));

TEST_F(SheetPageTest, NetworkPageShowsTheTypeAndItsControls)
{
    Start("ZK40", "1007", [](simdevice::Device& d) {
        std::vector<uint8_t> pppoe = d.Section(simdevice::kPppoe);
        // Puts "pppuser" in the 32-byte user field at offset 4. It is loaded into the user edit
        // even though the static type keeps that edit hidden.
        simdevice::PutText(pppoe, 4, 32, "pppuser");
        d.SetSection(simdevice::kPppoe, std::string(pppoe.begin(), pppoe.end()));
    });
    // An impossible mode is set before showing, to prove that loading overwrites the global with
    // the device's static type.
    g_bNetworkMode = 9;
    NetworkConfigPage& p = Show(&MySystemDialog::m_NetworkPage);
    EXPECT_EQ(g_bNetworkMode, IPTYPE_STATIC);
    EXPECT_TRUE(Checked(p, IDC_NET_STATIC));
    EXPECT_EQ(Text(p, IDC_NET_ADDRESS), "127.0.0.1");
    EXPECT_EQ(Text(p, IDC_NET_WEBPORT), std::to_string(dev->Port()));
    EXPECT_EQ(Text(p, IDC_NET_PPPOE_USER), "pppuser");
    EXPECT_TRUE(Enabled(p, IDC_NET_ADDRESS));
    EXPECT_TRUE(Hidden(p, IDC_NET_PPPOE_GROUP));
    EXPECT_TRUE(Hidden(p, IDC_NET_PPPOE_USER));

    // Each radio click sets both the page's type and the global. The address controls are enabled
    // only for static and the PPPoE controls are shown only for PPPoE; DHCP gets neither.
    const struct {
        int radio;
        BYTE type;
        bool addressEnabled;
        bool pppoeShown;
    } kSteps[] = {{IDC_NET_PPPOE, IPTYPE_PPPOE, false, true},
                  {IDC_NET_DHCP, IPTYPE_DHCP, false, false},
                  {IDC_NET_STATIC, IPTYPE_STATIC, true, false}};
    for (const auto& s : kSteps) {
        Click(p, s.radio);
        EXPECT_EQ(p.m_bIpType, s.type);
        EXPECT_EQ(g_bNetworkMode, s.type);
        for (int id : {IDC_NET_ADDRESS, IDC_NET_ADDRESS_LABEL, IDC_NET_GATEWAY, IDC_NET_NETMASK_LABEL})
            EXPECT_EQ(Enabled(p, id), s.addressEnabled) << s.radio << ":" << id;
        for (int id : {IDC_NET_PPPOE_GROUP, IDC_NET_PPPOE_USER, IDC_NET_PPPOE_PASSWORD_LABEL})
            EXPECT_EQ(!Hidden(p, id), s.pppoeShown) << s.radio << ":" << id;
    }
}

TEST_F(SheetPageTest, Zk60NetworkPageIsEmpty)
{
    Start("ZK60");
    NetworkConfigPage& p = Show(&MySystemDialog::m_NetworkPage);
    // On ZK60 every type, address, port and PPPoE control is hidden, so there is nothing to
    // validate.
    for (int id : {IDC_NET_TYPE_GROUP, IDC_NET_STATIC, IDC_NET_PPPOE, IDC_NET_DHCP, IDC_NET_ADDRESS_LABEL,
                   IDC_NET_ADDRESS, IDC_NET_GATEWAY, IDC_NET_NETMASK, IDC_NET_WEBPORT_LABEL, IDC_NET_WEBPORT,
                   IDC_NET_PPPOE_GROUP, IDC_NET_PPPOE_USER, IDC_NET_PPPOE_PASSWORD})
        EXPECT_TRUE(Hidden(p, id)) << id;
    // Leaving it is never refused.
    EXPECT_TRUE(sheet->SetActivePage(&sheet->m_MailPage));
    EXPECT_TRUE(env.messages->Ids().empty());
}

struct PortCase {
    const char* name;
    const char* text;
    int messageId;      // 0: a message of its own
    const char* message;
};
class WebPortRefused : public SheetPageTest, public ::testing::WithParamInterface<PortCase> {};

// An invalid web port blocks both leaving the page and APPLY, so each attempt records a message
// and two are expected. An empty port gives id 4090, while 0 and 70000 give a text message with id
// 0.
TEST_P(WebPortRefused, LeavingTheNetworkPageAndApplyStay)
{
    const PortCase& c = GetParam();
    Start("ZK40");
    NetworkConfigPage& p = Show(&MySystemDialog::m_NetworkPage);
    // The gateway edit is a marker: it must survive the refused APPLY and never be sent.
    Type(p, IDC_NET_GATEWAY, "127.0.0.99");
    Type(p, IDC_NET_WEBPORT, c.text);
    EXPECT_FALSE(sheet->SetActivePage(&sheet->m_FtpPage));
    EXPECT_EQ(sheet->GetActivePage(), &p);
    sheet->OnClickApply();
    EXPECT_EQ(sheet->EndCode(), -1);  // nothing applied, the edits stay on the page
    const auto messages = env.messages->Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.id, c.messageId);
        if (!c.messageId) {
            EXPECT_EQ(m.text, c.message);
        }
    }
    EXPECT_TRUE(SentOptions().empty());
    EXPECT_EQ(Text(p, IDC_NET_GATEWAY), "127.0.0.99");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, WebPortRefused,
    ::testing::Values(PortCase{"Empty", "", 4090, ""},
                      PortCase{"Zero", "0", 0, "Please enter an integer between 1 and 65535."},
                      PortCase{"TooLarge", "70000", 0, "Please enter an integer between 1 and 65535."}),
    [](const ::testing::TestParamInfo<PortCase>& i) { return std::string(i.param.name); });

TEST_F(SheetPageTest, IncompleteAddressIsRefusedOnLeaving)
{
    Start("ZK40");
    NetworkConfigPage& p = Show(&MySystemDialog::m_NetworkPage);
    // With only two octets, the page refuses to be left until the mask is complete.
    Type(p, IDC_NET_NETMASK, "255.255");
    EXPECT_FALSE(sheet->SetActivePage(&sheet->m_FtpPage));
    ASSERT_EQ(env.messages->Messages().size(), 1u);
    EXPECT_EQ(env.messages->Messages()[0].text, "Please enter a valid IP address.");
    Type(p, IDC_NET_NETMASK, "255.255.0.0");
    EXPECT_TRUE(sheet->SetActivePage(&sheet->m_FtpPage));
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"IP"}));
    EXPECT_EQ(DeviceDiff(SYSCFG_IP), (std::vector<int>{9}));  // the loopback mask was 255.0.0.0
}

TEST_F(SheetPageTest, PppoeCredentialsGoIntoTheLongLayout)
{
    Start("ZK40", "1007", [](simdevice::Device& d) {
        SeedSmtp(d, [](std::vector<uint8_t>& s) { s[5] = 1; });  // DDNS enabled
    });
    NetworkConfigPage& p = Show(&MySystemDialog::m_NetworkPage);
    // Choosing PPPoE and typing credentials sends the PPPoE section before IP. The user lands at
    // offset 4 and the password at 36, 32 bytes later; only byte 22 of the IP section differs.
    Click(p, IDC_NET_PPPOE);
    Type(p, IDC_NET_PPPOE_USER, "dialer");
    Type(p, IDC_NET_PPPOE_PASSWORD, "s3cret");
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(2), (std::vector<std::string>{"PPPOE", "IP"}));
    const auto pppoe = dev->Section(simdevice::kPppoe);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pppoe[4])), "dialer");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pppoe[36])), "s3cret");
    EXPECT_EQ(DeviceDiff(SYSCFG_IP), (std::vector<int>{22}));
}

// ------------------------------------------------------------ DDNS page
TEST_F(SheetPageTest, AutoDnsFollowsDhcpOnZk10)
{
    // ZK10 with automatic DNS stored in byte 3 of the DNS section; the device's address type is
    // static.
    Start("ZK10", {}, [](simdevice::Device& d) {
        std::vector<uint8_t> dns = d.Section(simdevice::kDns);
        dns[3] = 1;  // automatic DNS
        d.SetSection(simdevice::kDns, std::string(dns.begin(), dns.end()));
    });
    NetworkConfigPage& net = Show(&MySystemDialog::m_NetworkPage);
    // The DDNS page reads g_bNetworkMode each time it becomes active, so the test switches pages
    // to let it see each new type.
    CDNSPage& p = Show(&MySystemDialog::m_DdnsPage);
    EXPECT_TRUE(Hidden(p, IDC_DDNS_AUTO));  // static address
    EXPECT_TRUE(Enabled(p, IDC_DDNS_DNS));
    ASSERT_TRUE(sheet->SetActivePage(&net));
    Click(net, IDC_NET_DHCP);
    ASSERT_TRUE(sheet->SetActivePage(&p));
    // Under DHCP the box appears, checked from the stored byte, and disables the DNS edit.
    // Unchecking it sets m_iAutoDns to 0 and enables the edit again.
    EXPECT_FALSE(Hidden(p, IDC_DDNS_AUTO));
    EXPECT_TRUE(Checked(p, IDC_DDNS_AUTO));
    EXPECT_FALSE(Enabled(p, IDC_DDNS_DNS));
    Click(p, IDC_DDNS_AUTO);
    EXPECT_EQ(p.m_iAutoDns, 0);
    EXPECT_TRUE(Enabled(p, IDC_DDNS_DNS));
    ASSERT_TRUE(sheet->SetActivePage(&net));
    Click(net, IDC_NET_STATIC);
    ASSERT_TRUE(sheet->SetActivePage(&p));
    EXPECT_TRUE(Hidden(p, IDC_DDNS_AUTO));
}

TEST_F(SheetPageTest, AutoDnsIsHiddenOnOtherModels)
{
    Start("ZK40");
    // DHCP is set directly in the global; on ZK40 the box stays hidden regardless.
    g_bNetworkMode = IPTYPE_DHCP;
    CDNSPage& p = Show(&MySystemDialog::m_DdnsPage);
    EXPECT_TRUE(Hidden(p, IDC_DDNS_AUTO));
}

TEST_F(SheetPageTest, DdnsEnableAndAccountAreApplied)
{
    Start("ZK40");
    CDNSPage& p = Show(&MySystemDialog::m_DdnsPage);
    // DDNS loads as disabled, so the account fields stay disabled until Enable is clicked.
    EXPECT_TRUE(Checked(p, IDC_DDNS_DISABLE));
    EXPECT_FALSE(Enabled(p, IDC_DDNS_USER));
    auto* system = qobject_cast<QComboBox*>(p.Control(IDC_DDNS_SYSTEM));
    ASSERT_EQ(system->count(), 3);
    EXPECT_EQ(system->currentText(), "dyndns");
    Click(p, IDC_DDNS_ENABLE);
    for (int id : {IDC_DDNS_USER, IDC_DDNS_PASSWORD, IDC_DDNS_DOMAIN, IDC_DDNS_SYSTEM}) EXPECT_TRUE(Enabled(p, id));
    Type(p, IDC_DDNS_USER, "me");
    Type(p, IDC_DDNS_DNS, "10.0.0.53");
    // Selecting the third of the three systems makes the name stored in SMTP change.
    system->setCurrentIndex(2);
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(2), (std::vector<std::string>{"DNS", "SMTP"}));
    // The typed DNS address changes bytes 4 to 7, four bytes, one IPv4 address wide; DNS is sent
    // before SMTP.
    EXPECT_EQ(DeviceDiff(SYSCFG_DNS), (std::vector<int>{4, 5, 6, 7}));
    // bDdnsEnable, the system name and the user; nothing else of SMTP moves.
    EXPECT_EQ(DeviceDiff(SYSCFG_SMTP), (std::vector<int>{5, 88, 89, 90, 91, 92, 93, 94, 104, 105}));
}

TEST_F(SheetPageTest, OemDeviceListsOnlyItsOwnSystem)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    // With the OEM bit set, the list holds only the name stored at SMTP offset 88 instead of the
    // fixed three entries.
    o.featureBits = FEATURE_OEM | 0x03;
    Start(o, [](simdevice::Device& d) { SeedSmtp(d, [](std::vector<uint8_t>& s) { simdevice::PutText(s, 88, 16, "ostrafeld"); }); });
    CDNSPage& p = Show(&MySystemDialog::m_DdnsPage);
    auto* system = qobject_cast<QComboBox*>(p.Control(IDC_DDNS_SYSTEM));
    ASSERT_EQ(system->count(), 1);
    EXPECT_EQ(system->itemText(0), "ostrafeld");
    EXPECT_EQ(system->currentIndex(), 0);
    ASSERT_TRUE(ApplyAndWait());
    // A page only looked at sends nothing: the name shown is the device's own.
    EXPECT_TRUE(SentOptions().empty());
    EXPECT_TRUE(DeviceDiff(SYSCFG_SMTP).empty());
}

TEST_F(SheetPageTest, DdnsSystemNameTheListDoesNotKnowIsKept)
{
    // The stored name is not one of the list's entries, yet it is shown as the current text and
    // written back unchanged.
    Start("ZK40", {}, [](simdevice::Device& d) {
        SeedSmtp(d, [](std::vector<uint8_t>& s) {
            simdevice::PutText(s, 88, 16, "noip");
            s[5] = 1;  // DDNS enabled
        });
    });
    CDNSPage& p = Show(&MySystemDialog::m_DdnsPage);
    auto* system = qobject_cast<QComboBox*>(p.Control(IDC_DDNS_SYSTEM));
    EXPECT_EQ(system->currentText(), "noip");
    Type(p, IDC_DDNS_USER, "me");
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"SMTP"}));
    // Only the user moved; the system name is the device's own still.
    EXPECT_EQ(DeviceDiff(SYSCFG_SMTP), (std::vector<int>{104, 105}));
    // Offset 88 still reads the seeded name after APPLY.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dev->Section(SYSCFG_SMTP)[88])), "noip");
}

// ------------------------------------------------------------ Mail page
TEST_F(SheetPageTest, MailPageLoadsAndLimitsTheSender)
{
    Start("ZK10", "1027", [](simdevice::Device& d) {
        SeedSmtp(d, [](std::vector<uint8_t>& s) {
            s[4] = 2;
            // One recipient goes in slot 2. Slots are 48 bytes each from offset 136, stored as a
            // name and a bracketed address; the list shows only the address.
            simdevice::PutText(s, 136 + 2 * 48, 48, "bob <bob@example.net>");
        });
    });
    MailPropertyPage& p = Show(&MySystemDialog::m_MailPage);
    EXPECT_EQ(Text(p, IDC_MAIL_SERVER), "mail.example.com");
    EXPECT_EQ(Text(p, IDC_MAIL_SENDER), "dvr@example.org");
    EXPECT_TRUE(Checked(p, IDC_MAIL_VERIFY_YES));
    EXPECT_TRUE(Enabled(p, IDC_MAIL_USER));
    EXPECT_EQ(EditOf(p, IDC_MAIL_PASSWORD)->echoMode(), QLineEdit::Password);
    // Slot 2 alone holds an address: one entry.
    EXPECT_EQ(Rows(p.List()), QStringList{"bob@example.net"});
    EXPECT_EQ(p.m_iRecipientCount, 1);
    // Fifty characters are typed and 42 kept on firmware 1027; firmware 1026 keeps 15, as the next
    // test shows.
    Type(p, IDC_MAIL_SENDER, std::string(50, 's'));
    EXPECT_EQ(Text(p, IDC_MAIL_SENDER), std::string(42, 's'));
    // Choosing No for verification disables both login fields.
    Click(p, IDC_MAIL_VERIFY_NO);
    EXPECT_EQ(p.m_bVerify, 0);
    EXPECT_FALSE(Enabled(p, IDC_MAIL_USER));
    EXPECT_FALSE(Enabled(p, IDC_MAIL_PASSWORD));
}

TEST_F(SheetPageTest, ShortSenderLimitOnOldFirmware)
{
    Start("ZK10", "1026");
    MailPropertyPage& p = Show(&MySystemDialog::m_MailPage);
    Type(p, IDC_MAIL_SENDER, std::string(20, 's'));
    EXPECT_EQ(Text(p, IDC_MAIL_SENDER), std::string(15, 's'));
}

TEST_F(SheetPageTest, RecipientsAreEditedAndWrittenFromSlotZero)
{
    Start("ZK40", {}, [](simdevice::Device& d) {
        SeedSmtp(d, [](std::vector<uint8_t>& s) { simdevice::PutText(s, 136 + 2 * 48, 48, "bob <bob@example.net>"); });
    });
    MailPropertyPage& p = Show(&MySystemDialog::m_MailPage);
    std::vector<std::string> answers = {"ann@example.org", "plain", "carl@example.com", "dora@example.com"};
    std::vector<QString> prefixes;
    size_t next = 0;
    // Replaces the modal edit dialog. It records each prefix, fills the address from the answers
    // in turn, and returns false, a cancel, once they run out.
    p.m_runEditDialog = [&](const QString& prefix, std::string& address) {
        prefixes.push_back(prefix);
        if (next >= answers.size()) return false;
        address = answers[next++];
        return true;
    };
    Click(p, IDC_MAIL_ADD);
    Click(p, IDC_MAIL_ADD);
    Click(p, IDC_MAIL_ADD);
    // Bob from slot 2 plus three adds makes four entries, the cap. The fourth click opens nothing,
    // so only three prefixes are recorded.
    EXPECT_EQ(p.List()->topLevelItemCount(), 4);
    Click(p, IDC_MAIL_ADD);  // the fifth opens no dialog
    EXPECT_EQ(prefixes.size(), 3u);
    EXPECT_EQ(prefixes[0], "Add : ");
    // Edit the second entry, delete the first.
    Select(p.List(), 1);
    // Edit takes the next answer, so ann becomes dora, giving bob, dora, plain, carl. Deleting bob
    // then leaves dora, plain, carl.
    Click(p, IDC_MAIL_EDIT);
    EXPECT_EQ(prefixes.back(), "Edit :");
    Select(p.List(), 0);
    Click(p, IDC_MAIL_DELETE);
    EXPECT_EQ(p.m_iRecipientCount, 3);
    EXPECT_EQ(Rows(p.List()), (QStringList{"dora@example.com", "plain", "carl@example.com"}));
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"SMTP"}));
    const auto smtp = dev->Section(simdevice::kSmtp);
    // Entries are written to consecutive slots from 0, each as the part before @ followed by the
    // bracketed address. An address with no @ gets no name, and slot 3 is emptied.
    auto slot = [&](int i) { return std::string(reinterpret_cast<const char*>(&smtp[size_t(136 + 48 * i)])); };
    EXPECT_EQ(slot(0), "dora <dora@example.com>");
    EXPECT_EQ(slot(1), "<plain>");
    EXPECT_EQ(slot(2), "carl <carl@example.com>");
    EXPECT_EQ(slot(3), "");
    // Four 48-byte slots from 136 end at byte 327, so every changed byte must lie in the recipient
    // slots.
    for (int b : DeviceDiff(SYSCFG_SMTP)) EXPECT_TRUE(b >= 136 && b < 328) << b;
}

TEST_F(SheetPageTest, RecipientButtonsWithoutSelection)
{
    Start("ZK40");
    MailPropertyPage& p = Show(&MySystemDialog::m_MailPage);
    int opened = 0;
    // Counts openings and always cancels.
    p.m_runEditDialog = [&](const QString&, std::string&) { return ++opened, false; };
    Click(p, IDC_MAIL_DELETE);
    Click(p, IDC_MAIL_EDIT);
    // With nothing selected, Delete and Edit give ids 4088 and 4089 without opening the dialog.
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4088, 4089}));
    Click(p, IDC_MAIL_ADD);  // cancelled
    EXPECT_EQ(opened, 1);
    // A cancelled add leaves the list and its changed flag untouched, so APPLY sends nothing.
    EXPECT_EQ(p.m_iRecipientsChanged, 0);
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_TRUE(SentOptions().empty());
}

struct RecipientCase {
    const char* name;
    std::string typed;
    bool accepted;
};
class RecipientDialog : public SheetPageTest, public ::testing::WithParamInterface<RecipientCase> {};

TEST_P(RecipientDialog, OkRefusesWhatNoSlotHolds)
{
    const RecipientCase& c = GetParam();
    // Driven outside the sheet: OK checks whether the address, written in slot form, would fit.
    CMailAccountEditDlg dlg(QStringLiteral("Add : "), "");
    EXPECT_EQ(dlg.PrefixLabel()->text(), "Add : ");
    EXPECT_EQ(dlg.AddressEdit()->maxLength(), 63);
    dlg.AddressEdit()->setText(QString::fromStdString(c.typed));
    dlg.OnOK();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(dlg.Address(), c.typed);
        EXPECT_TRUE(env.messages->Ids().empty());
    } else {
        ASSERT_EQ(env.messages->Messages().size(), 1u);
        EXPECT_EQ(env.messages->Messages()[0].text, "The mail address is too long.");
    }
}

// The 45-character address is accepted even though its named form is 30 + 2 + 45 + 1 = 78
// characters, because the bare bracketed form is 47. At 51 characters even the bare form is 53, so
// it is refused.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RecipientDialog,
    ::testing::Values(RecipientCase{"Short", "ann@example.org", true},
                      // 45 characters: "<address>" is 47, fits.
                      RecipientCase{"FitsWithoutName", std::string(30, 'a') + "@" + std::string(14, 'b'), true},
                      RecipientCase{"TooLong", std::string(40, 'a') + "@" + std::string(10, 'b'), false}),
    [](const ::testing::TestParamInfo<RecipientCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ FTP page
struct FtpPortCase {
    const char* name;
    const char* typed;
    const char* shown;
    std::vector<int> messages;
};
class FtpPortTyping : public SheetPageTest, public ::testing::WithParamInterface<FtpPortCase> {};

TEST_P(FtpPortTyping, DigitsOnlyAndRange)
{
    const FtpPortCase& c = GetParam();
    Start("ZK40");
    FTPPropertyPage& p = Show(&MySystemDialog::m_FtpPage);
    // The loaded port 21 is the value that a refused entry reverts to.
    EXPECT_EQ(Text(p, IDC_FTP_PORT), "21");
    Type(p, IDC_FTP_PORT, c.typed);
    EXPECT_EQ(Text(p, IDC_FTP_PORT), c.shown);
    EXPECT_EQ(env.messages->Ids(), c.messages);
}

// Non-digits are dropped while typing, so 2a1 becomes 21. Values outside 1 to 65535, including one
// too long for any integer type, revert to 21 with id 4054. Letters alone leave the edit empty
// with no message.
INSTANTIATE_TEST_SUITE_P(
    Ports, FtpPortTyping,
    ::testing::Values(FtpPortCase{"Plain", "2121", "2121", {}}, FtpPortCase{"LetterBetween", "2a1", "21", {}},
                      FtpPortCase{"TooLarge", "70000", "21", {4054}}, FtpPortCase{"Zero", "0", "21", {4054}},
                      FtpPortCase{"Huge", "99999999999999999999", "21", {4054}},
                      FtpPortCase{"OnlyLetters", "ab", "", {}}),
    [](const ::testing::TestParamInfo<FtpPortCase>& i) { return std::string(i.param.name); });

TEST_F(SheetPageTest, FtpPageAppliesItsFieldsAndRefusesAnEmptyPort)
{
    Start("ZK40", {}, [](simdevice::Device& d) {
        std::vector<uint8_t> ftp = d.Section(simdevice::kFtp);
        // Sixteen bytes at the user's offset with no terminator load as an empty user.
        std::memset(&ftp[36], 'u', 16);  // a user with no terminator loads as empty
        d.SetSection(simdevice::kFtp, std::string(ftp.begin(), ftp.end()));
    });
    FTPPropertyPage& p = Show(&MySystemDialog::m_FtpPage);
    EXPECT_EQ(Text(p, IDC_FTP_SERVER), "ftp.example.com");
    EXPECT_EQ(Text(p, IDC_FTP_USER), "");
    EXPECT_EQ(EditOf(p, IDC_FTP_PASSWORD)->echoMode(), QLineEdit::Password);
    // The site list and its buttons are both hidden and disabled on this page.
    for (int id : {IDC_FTP_SITES, IDC_FTP_SITE_ADD, IDC_FTP_SITE_DELETE, IDC_FTP_SITE_EDIT, IDC_FTP_SITE_OK}) {
        EXPECT_TRUE(Hidden(p, id)) << id;
        EXPECT_FALSE(Enabled(p, id)) << id;
    }
    // An empty port is refused on leaving with id 4090, the same id as the Network page's empty
    // web port.
    Type(p, IDC_FTP_PORT, "");
    EXPECT_FALSE(sheet->SetActivePage(&sheet->m_MailPage));
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4090}));
    Type(p, IDC_FTP_PORT, "2121");
    Type(p, IDC_FTP_DIRECTORY, "/alarms");
    ASSERT_TRUE(ApplyAndWait());
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"FTP"}));
    // Only FTP is sent; the changed bytes come from the port and directory edits alone.
    EXPECT_EQ(DeviceDiff(SYSCFG_FTP), (std::vector<int>{69, 70, 71, 72, 73, 74, 100, 101}));
}

TEST_F(SheetPageTest, HiddenFtpSiteListKeepsItsRows)
{
    Start("ZK40");
    FTPPropertyPage& p = Show(&MySystemDialog::m_FtpPage);
    // The site handlers are called directly because their buttons are hidden. With no rows, Delete
    // and Edit give ids 4045 and 4046.
    p.OnSiteDelete();
    p.OnSiteEdit();
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4045, 4046}));
    env.messages->Clear();
    // Add shows the OK button, disables Add and resets the port to 21. OK then stores the row with
    // the port in column 2 and re-enables Add.
    p.OnSiteAdd();
    EXPECT_FALSE(Hidden(p, IDC_FTP_SITE_OK));
    EXPECT_FALSE(Enabled(p, IDC_FTP_SITE_ADD));
    EXPECT_EQ(Text(p, IDC_FTP_PORT), "21");
    Type(p, IDC_FTP_USER, "up");
    Type(p, IDC_FTP_SERVER, "files.example.com");
    p.OnSiteOK();
    ASSERT_EQ(p.Sites()->topLevelItemCount(), 1);
    EXPECT_EQ(p.Sites()->topLevelItem(0)->text(2), "21");
    EXPECT_EQ(p.m_wSiteCount, 1);
    EXPECT_TRUE(Enabled(p, IDC_FTP_SITE_ADD));
    p.OnSiteAdd();
    // OK with an empty user and server gives 4003. With a row present but none selected, Delete
    // and Edit give 4088 and 4089.
    p.OnSiteOK();  // empty user and site
    p.OnSiteDelete();
    p.OnSiteEdit();
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4003, 4088, 4089}));
    Select(p.Sites(), 0);
    // Editing a selected row sets edit mode and disables the list until OK writes the new port
    // back into that row.
    p.OnSiteEdit();
    EXPECT_EQ(p.m_bSiteEditMode, 1);
    EXPECT_FALSE(p.Sites()->isEnabled());
    Type(p, IDC_FTP_PORT, "2100");
    p.OnSiteOK();
    EXPECT_TRUE(p.Sites()->isEnabled());
    EXPECT_EQ(p.Sites()->topLevelItem(0)->text(2), "2100");
    Select(p.Sites(), 0);
    // Deleting the selected row takes the count back to 0.
    p.OnSiteDelete();
    EXPECT_EQ(p.Sites()->topLevelItemCount(), 0);
    EXPECT_EQ(p.m_wSiteCount, 0);
}

}  // namespace
