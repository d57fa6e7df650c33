// The configuration sheet against the simulated device on loopback: page
// sets and tree by model, APPLY's order and bytes, pages never shown, the
// PPPoE/DDNS refusal, pending address and port, failures, reboot, the
// progress bar and open/close/delete cycles.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/core/progress_block.h"
#include "config/core/syscfg_records.h"
#include "config/system_dialog.h"
#include "device/sim_device.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/session/login_exchange.h"
#include "platform/thread.h"
#include "support/device_session.h"
#include "support/cgi_test_env.h"
#include "support/qt_app.h"

using testsupport::CgiTestEnv;

namespace {

// Types into a page's edit, as the user would.
void Type(CPropertyPage& page, int id, const std::string& text)
{
    // qobject_cast yields null when the id names no control or a control that is not a line edit.
    // A failed ASSERT here returns only from this helper, and the id is streamed so the failure
    // names it.
    auto* edit = qobject_cast<QLineEdit*>(page.Control(id));
    ASSERT_NE(edit, nullptr) << id;
    // setText emits textChanged but not textEdited, so the page sees the change only through
    // textChanged or through reading the edit later.
    edit->setText(QString::fromStdString(text));
}
// QAbstractButton covers both push buttons and the network type radio buttons, so one helper
// serves both; click() emits clicked and checks a checkable button.
void Click(CPropertyPage& page, int id)
{
    auto* button = qobject_cast<QAbstractButton*>(page.Control(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}
// Maps an IP type to the radio button that selects it; any type other than static or PPPoE falls
// to the DHCP button, e.g. IPTYPE_DHCP gives IDC_NET_DHCP.
int TypeRadio(BYTE type) { return type == IPTYPE_STATIC ? IDC_NET_STATIC : type == IPTYPE_PPPOE ? IDC_NET_PPPOE : IDC_NET_DHCP; }

// Returns the value of the first "Option" parameter, or an empty string when the request has none;
// SentOptions uses it to name each SetSysCfg send by its section.
std::string OptionOf(const simdevice::RequestRecord& r)
{
    for (const auto& p : r.params)
        if (p.first == "Option") return p.second;
    return {};
}

// Reserved bytes marked so that a send which loses them shows.
struct Reserved {
    // Section id on the simulated device, as passed to Section and SetSection.
    int option;
    // Offsets within that section; each must lie inside the section, since Start indexes the
    // vector without a bounds check.
    std::vector<int> bytes;
};
// Start writes 0xA5 into each listed byte before the client fetches, and
// ChangedSectionsGoInTheFixedOrderByteExact checks the device still holds 0xA5 there after APPLY,
// so any send that writes other values into these bytes fails that check.
const Reserved kReserved[] = {
    {simdevice::kIp, {0, 1, 2, 3, 18, 19, 20, 21, 23}},
    {simdevice::kSecure, {0, 1, 3, 4, 5, 6, 7, 173, 174, 175}},
    {simdevice::kDns, {0, 1, 2, 8, 9, 10, 11}},
    {simdevice::kSmtp, {0, 1, 2, 3, 6, 7}},
    {simdevice::kFtp, {0, 1, 2, 3, 102, 103}},
    {simdevice::kSntp, {0, 1, 4, 7}},
    {simdevice::kAlarm, {0, 1, 4, 9, 20, 23}},
    {simdevice::kPeri, {0, 1, 14, 15}},
};

// Each test starts one simulated device, logs in and fetches its whole configuration, records that
// configuration, then opens the sheet with `main` as its parent window.
class SystemDialogTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
    void TearDown() override
    {
        // The sheet is deleted before `main` is reset, so it never outlives the window it was
        // opened over.
        DeleteSystemDialog();
        main.reset();
    }

    // The seed runs after the reserved bytes are marked and before the fetch, so its writes win
    // over a mark and the client fetches the seeded values.
    void Start(const std::string& model, const std::string& firmware = {},
               const std::function<void(simdevice::Device&)>& seed = nullptr)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.firmware = firmware;
        dev = std::make_unique<simdevice::Device>(o);
        std::string error;
        // A failed ASSERT returns from Start only; the later HasFatalFailure check is what stops
        // the rest of Start.
        ASSERT_TRUE(dev->Start(&error)) << error;
        for (const Reserved& r : kReserved) {
            std::vector<uint8_t> s = dev->Section(r.option);
            for (int b : r.bytes) s[size_t(b)] = 0xA5;
            // The section goes back to the device as a string of raw bytes so the fetch that
            // follows serves the marks.
            dev->SetSection(r.option, std::string(s.begin(), s.end()));
        }
        if (seed) seed(*dev);
        // The result is used by Sent() as the number of logged requests to skip, so only requests
        // made after the fetch are counted as the sheet's.
        fetched = LoginAndFetchConfiguration(*dev, *env.app);
        // Stops before the baseline is taken and before `main` exists if logging in or fetching
        // failed fatally.
        if (HasFatalFailure()) return;
        // Snapshot of the images as fetched, before any page edits them; Original() and the byte
        // diffs read from it.
        original = env.app->DeviceConfig;
        main = std::make_unique<QWidget>();
        main->resize(640, 480);
    }
    MySystemDialog* Open()
    {
        // m_nNetworkSettleMs is set right after opening and before any APPLY, so every apply in
        // these tests runs with the value 1.
        MySystemDialog* s = OpenSystemDialog(main.get());
        s->m_nNetworkSettleMs = 1;
        return s;
    }
    // Requests the sheet made after the fetch.
    std::vector<simdevice::RequestRecord> Sent()
    {
        // Copies the whole log and drops the first `fetched` entries; std::min keeps the start
        // iterator inside the log if it holds fewer entries than that.
        auto all = dev->Requests();
        return std::vector<simdevice::RequestRecord>(all.begin() + long(std::min(fetched, all.size())), all.end());
    }
    // The same once the device has logged at least n of them.
    std::vector<std::string> SentOptions(size_t n)
    {
        // The wait's result is ignored: if fewer than n requests arrive within 5000 ms, the
        // caller's comparison shows the shorter list instead.
        dev->WaitForRequests(fetched + n, 5000);
        return SentOptions();
    }
    std::vector<std::string> SentOptions()
    {
        std::vector<std::string> out;
        // A SetSysCfg request is named by its Option, e.g. "IP"; any other request keeps its path,
        // so an unexpected request still shows up in a comparison.
        for (const auto& r : Sent()) out.push_back(r.path == "/SetSysCfg.cgi" ? OptionOf(r) : r.path);
        return out;
    }
    bool ApplyAndWait(MySystemDialog* s)
    {
        // EndCode 3 is the completed-APPLY state these tests wait for; a refused or failed apply
        // leaves -1 with the sheet open, and EXIT or close gives 0.
        s->OnClickApply();
        return WaitUntil([s] { return s->EndCode() == 3; }, 10000);
    }
    void ShowAll(MySystemDialog* s)
    {
        // Activates every page in turn. PagesNeverShownSendNothing shows that a page never
        // activated is not sent, so this makes every page's changes eligible for APPLY.
        for (int i = 0; i < s->GetPageCount(); ++i) ASSERT_TRUE(s->SetActivePage(i));
    }
    std::vector<uint8_t> Image(BYTE option)
    {
        // The section layout depends on UsesLongPppoe for the product and firmware, so the current
        // and the original image are both read with the same flag; the length comes from
        // SysCfgOption.
        const BYTE* p = env.app->DeviceConfig.Image(option, UsesLongPppoe(env.app->str_ProductID,
                                                                             env.app->str_FirmwareVersion));
        return std::vector<uint8_t>(p, p + SysCfgOption[option].size);
    }
    std::vector<uint8_t> Original(BYTE option)
    {
        // Same as Image, but reads the snapshot taken right after the fetch.
        const BYTE* p = original.Image(option, UsesLongPppoe(env.app->str_ProductID, env.app->str_FirmwareVersion));
        return std::vector<uint8_t>(p, p + SysCfgOption[option].size);
    }
    static std::vector<int> Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        std::vector<int> d;
        // Compares only up to the shorter length and returns each offset that differs, e.g. {100,
        // 101} after the FTP port is typed as 2121.
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i] != b[i]) d.push_back(int(i));
        return d;
    }

    // The application object (env.app) and the captured message boxes (env.messages) that the
    // tests inspect.
    CgiTestEnv env;
    std::unique_ptr<simdevice::Device> dev;
    std::unique_ptr<QWidget> main;
    // Number of requests logged by the end of the fetch; everything after this index was sent by
    // the sheet.
    size_t fetched = 0;
    DeviceConfigImages original;
};

// With every page shown and nothing changed, APPLY still completes, hides the sheet and sends
// nothing.
TEST_F(SystemDialogTest, ApplyWithNothingChangedSendsNothingAndCloses)
{
    Start("ZK40");
    // Two unrelated settings set before opening; the end of the test checks that APPLY did not
    // reset them.
    env.app->m_Setting.m_strRecordPath = "rec-path";
    env.app->b_TurboRepeatStep = 7;
    MySystemDialog* s = Open();
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(env.app->f_SystemDialogOpen.load(), 1u);
    EXPECT_TRUE(s->m_NetworkPage.WasShown());  // the first page is shown at opening
    ShowAll(s);
    ASSERT_TRUE(ApplyAndWait(s));
    // Gives any late request time to reach the device log before the log is checked for emptiness.
    plat::Sleep(50);
    EXPECT_TRUE(SentOptions().empty());
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(env.app->f_SystemDialogOpen.load(), 0u);
    EXPECT_EQ(env.app->p_SystemDialog, s);  // the object stays until deleted
    EXPECT_EQ(env.app->m_Setting.m_strRecordPath, "rec-path");
    EXPECT_EQ(env.app->b_TurboRepeatStep, 7);
    // No message box of any kind was raised.
    EXPECT_TRUE(env.messages->Ids().empty());
}

TEST_F(SystemDialogTest, ChangedSectionsGoInTheFixedOrderByteExact)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    ShowAll(s);
    Type(s->m_AccountPage, IDC_ACC_MAXUSERS, "3");
    // Set on the page member instead of through a control; ShowAll has already made the page
    // eligible.
    s->m_AlarmPage.m_bAction = 3;
    Type(s->m_MailPage, IDC_MAIL_SERVER, "smtp.example.net");
    Type(s->m_FtpPage, IDC_FTP_PORT, "2121");
    Type(s->m_DdnsPage, IDC_DDNS_USER, "ddnsuser");
    // Same as Type, without its null check.
    static_cast<QLineEdit*>(s->m_PeripheralPage.Control(IDC_PERI_DEV1_ID))->setText("7");
    s->m_SntpPage.m_bMode = 1;
    Type(s->m_NetworkPage, IDC_NET_GATEWAY, "127.0.0.99");
    ASSERT_TRUE(ApplyAndWait(s));
    ASSERT_TRUE(dev->WaitForRequests(fetched + 8, 5000));
    // SMTP appears twice because the Mail and DDNS pages both write the SMTP section, each sending
    // it separately; IP comes last of the eight.
    EXPECT_EQ(SentOptions(), (std::vector<std::string>{"SECURE", "ALARM", "SMTP", "FTP", "SMTP", "PERI", "SNTP", "IP"}));
    // Every section arrives whole, as the client holds it, and the device keeps it.
    const BYTE options[] = {SYSCFG_SECURE, SYSCFG_ALARM, SYSCFG_FTP, SYSCFG_SMTP, SYSCFG_PERI, SYSCFG_SNTP, SYSCFG_IP};
    // After APPLY, the device's copy of each section equals the client's image, so each section
    // was both sent whole and stored.
    for (BYTE o : options) EXPECT_EQ(dev->Section(o), Image(o)) << SysCfgOption[o].text;
    const auto sent = Sent();
    // sent[1] is the ALARM request (second in the list above); its body is exactly the section's
    // raw bytes.
    EXPECT_EQ(std::vector<uint8_t>(sent[1].body.begin(), sent[1].body.end()), Image(SYSCFG_ALARM));
    // Only the edited fields changed; reserved bytes went back as received.
    EXPECT_EQ(Diff(Original(SYSCFG_SECURE), Image(SYSCFG_SECURE)), (std::vector<int>{2}));
    EXPECT_EQ(Diff(Original(SYSCFG_ALARM), Image(SYSCFG_ALARM)), (std::vector<int>{3}));
    EXPECT_EQ(Diff(Original(SYSCFG_FTP), Image(SYSCFG_FTP)), (std::vector<int>{100, 101}));
    EXPECT_EQ(Diff(Original(SYSCFG_PERI), Image(SYSCFG_PERI)), (std::vector<int>{12}));
    EXPECT_EQ(Diff(Original(SYSCFG_SNTP), Image(SYSCFG_SNTP)), (std::vector<int>{6}));
    // The gateway edit changes exactly two bytes of the IP section, at offsets 12 and 15.
    EXPECT_EQ(Diff(Original(SYSCFG_IP), Image(SYSCFG_IP)), (std::vector<int>{12, 15}));
    // Every reserved byte marked by Start still reads 0xA5 on the device after all eight sends.
    for (const Reserved& r : kReserved)
        for (int b : r.bytes) EXPECT_EQ(dev->Section(r.option)[size_t(b)], 0xA5) << r.option << ":" << b;
    // A gateway change moves nobody.
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, dev->Port());
}

// Values set directly on pages that were never activated produce no request, even though they
// differ from the device.
TEST_F(SystemDialogTest, PagesNeverShownSendNothing)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    s->m_FtpPage.m_iFtpPort = 99;
    s->m_AlarmPage.m_bAction = 3;
    s->m_AccountPage.m_iListChanged = 1;
    s->m_PeripheralPage.m_iDev1Id = 9;
    ASSERT_TRUE(ApplyAndWait(s));
    plat::Sleep(50);
    EXPECT_TRUE(SentOptions().empty());
}

// PPPoE is selected while DDNS is off, as fetched from the device.
TEST_F(SystemDialogTest, PppoeWithDdnsDisabledIsRefused)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    Click(s->m_NetworkPage, IDC_NET_PPPOE);
    s->m_FtpPage.m_iFtpPort = 99;
    // The FTP page is shown so its change would be sent if APPLY went ahead; the refusal blocks
    // every section, not just IP.
    ASSERT_TRUE(s->SetActivePage(&s->m_FtpPage));
    s->OnClickApply();
    // Exactly one message box, id 4101; the sheet stays open with EndCode -1.
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4101}));
    EXPECT_EQ(s->EndCode(), -1);
    EXPECT_TRUE(s->isVisible());
    plat::Sleep(50);
    EXPECT_TRUE(SentOptions().empty());
}

// A second device listens on another loopback port; typing that port as the web port shows whether
// the client moves to it.
TEST_F(SystemDialogTest, NewWebPortIsAdoptedWithTheIpReply)
{
    Start("ZK40");
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    simdevice::Device second(o);
    ASSERT_TRUE(second.Start());
    MySystemDialog* s = Open();
    Type(s->m_NetworkPage, IDC_NET_WEBPORT, std::to_string(second.Port()));
    ASSERT_TRUE(ApplyAndWait(s));
    // Only the IP section is sent; its reply makes the app adopt the new port while keeping the
    // server name.
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"IP"}));
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, second.Port());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    // The next request goes to the second device (which knows no session yet).
    GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44);
    EXPECT_TRUE(second.WaitForRequests(1, 5000));
}

struct PendingNameCase {
    const char* name;
    const char* domain;    // DDNS domain in the device
    DWORD address;         // new address on the page (0 = unchanged)
    BYTE type;             // new IP type
    const char* expected;  // server name after the IP reply
};

class SystemDialogPending : public SystemDialogTest, public ::testing::WithParamInterface<PendingNameCase> {};

TEST_P(SystemDialogPending, ServerNameAfterTheIpReply)
{
    const PendingNameCase& c = GetParam();
    // The seed writes a domain into the 48-byte text at offset 328 of SMTP and sets byte 5, so
    // DDNS is on with that domain.
    Start("ZK40", {}, [&](simdevice::Device& d) {
        std::vector<uint8_t> smtp = d.Section(simdevice::kSmtp);
        simdevice::PutText(smtp, 328, 48, c.domain);
        smtp[5] = 1;  // DDNS enabled
        d.SetSection(simdevice::kSmtp, std::string(smtp.begin(), smtp.end()));
    });
    MySystemDialog* s = Open();
    // An address of 0 leaves the address field as fetched.
    if (c.address) Type(s->m_NetworkPage, IDC_NET_ADDRESS, IpToDotted(c.address));
    // The radio is clicked even when it matches the fetched type, so each case sets its type
    // explicitly.
    Click(s->m_NetworkPage, TypeRadio(c.type));
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"IP"}));
    // The server name the app adopts after the IP reply depends on the IP type, the typed address
    // and the DDNS domain.
    EXPECT_EQ(env.app->m_Setting.m_strServerName, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SystemDialogPending,
    ::testing::Values(PendingNameCase{"DhcpWithDomain", "localhost", 0x7F000002, IPTYPE_DHCP, "localhost"},
                      PendingNameCase{"DhcpWithoutDomain", "", 0, IPTYPE_DHCP, "127.0.0.1"},
                      PendingNameCase{"PppoeWithoutDomain", "", 0, IPTYPE_PPPOE, "127.0.0.1"},
                      PendingNameCase{"StaticNewAddress", "", 0x7F000002, IPTYPE_STATIC, "127.0.0.2"}),
    [](const ::testing::TestParamInfo<PendingNameCase>& i) { return std::string(i.param.name); });

TEST_F(SystemDialogTest, FailedIpSendLeavesNoPendingChange)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    Type(s->m_NetworkPage, IDC_NET_WEBPORT, "8088");
    simdevice::FaultPlan plan;
    plan.kind = simdevice::FaultKind::Status;
    plan.status = 500;
    plan.path = "/SetSysCfg.cgi";
    // Every SetSysCfg request is answered with status 500, so the IP send carrying the new port
    // fails.
    dev->SetFault(plan);
    s->OnClickApply();
    // Waits on ApplyPending instead of EndCode, because a failed apply never reaches EndCode 3.
    ASSERT_TRUE(WaitUntil([s] { return !s->ApplyPending(); }, 10000));
    // Two messages: the step's box 4012, then one with id 0, which is a text summary.
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4012, 0}));
    EXPECT_EQ(s->EndCode(), -1);  // the sheet stays open with the typed port
    // A later request still reaches the device at its old port and moves nothing.
    ASSERT_TRUE(GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44));
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, dev->Port());
}

TEST_F(SystemDialogTest, FailedPppoeSendSkipsIp)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    // Both the PPPoE user and the gateway change, so PPPOE and IP would both be sent.
    Type(s->m_NetworkPage, IDC_NET_PPPOE_USER, "newuser");
    Type(s->m_NetworkPage, IDC_NET_GATEWAY, "127.0.0.99");
    simdevice::FaultPlan plan;
    plan.kind = simdevice::FaultKind::Status;
    plan.path = "/SetSysCfg.cgi";
    // The status is left at its default; any refusal of the first send is enough here.
    dev->SetFault(plan);
    s->OnClickApply();
    ASSERT_TRUE(WaitUntil([s] { return !s->ApplyPending(); }, 10000));
    // Only PPPOE reaches the device: once it fails, IP is not attempted.
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"PPPOE"}));
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4012, 0}));
    // The summary names the failed step by its page and section, e.g. "Network (PPPOE)".
    EXPECT_EQ(s->FailedSections(), (std::vector<std::string>{"Network (PPPOE)"}));
}

// A step whose send fails names its page and section, and the sheet stays
// open with everything the user typed; a second APPLY sends it.
struct FailedStepCase {
    // Used as the instantiated test's name suffix.
    const char* name;
    // Model the device reports; the Device, Detection, Camera and General cases use ZK10.
    const char* model;
    std::function<void(MySystemDialog*)> edit;  // shows the page and changes one thing
    int stepMessage;                            // the step's own message (0: a text)
    std::string failed;                         // how the summary names it
    // The requests expected from the second APPLY, in order; each case expects its failed section
    // to be sent again.
    std::vector<std::string> sentOnRetry;
    std::function<bool(MySystemDialog*)> kept;  // the edit is still there
};

// Lets gtest print a case by its name; the struct holds std::function members it cannot print
// otherwise.
void PrintTo(const FailedStepCase& c, std::ostream* os) { *os << c.name; }

// Activates the page through a pointer to member and returns it so the caller can edit it in the
// same expression; EXPECT is used since the function must still return a reference.
template <class Page>
Page& ShowPage(MySystemDialog* s, Page MySystemDialog::*member)
{
    EXPECT_TRUE(s->SetActivePage(&(s->*member)));
    return s->*member;
}
// Returns an empty string when the id names no line edit, so a missing control fails the caller's
// comparison instead of crashing.
std::string EditText(CPropertyPage& page, int id)
{
    auto* e = qobject_cast<QLineEdit*>(page.Control(id));
    return e ? e->text().toStdString() : std::string();
}

// Every case has the fault refuse its first send; Account expects message id 0 (a text) while all
// others expect 4012.
const FailedStepCase kFailedSteps[] = {
    {"Account", "ZK40", [](MySystemDialog* s) { Type(ShowPage(s, &MySystemDialog::m_AccountPage), IDC_ACC_MAXUSERS, "3"); },
     0, "Account (SECURE)", {"SECURE"},
     [](MySystemDialog* s) { return EditText(s->m_AccountPage, IDC_ACC_MAXUSERS) == "3"; }},
    {"Alarm", "ZK40", [](MySystemDialog* s) { ShowPage(s, &MySystemDialog::m_AlarmPage).m_bAction = 3; },
     4012, "Alarm (ALARM)", {"ALARM"}, [](MySystemDialog* s) { return s->m_AlarmPage.m_bAction == 3; }},
    {"Mail", "ZK40",
     [](MySystemDialog* s) { Type(ShowPage(s, &MySystemDialog::m_MailPage), IDC_MAIL_SERVER, "smtp.example.net"); },
     4012, "Mail (SMTP)", {"SMTP"},
     [](MySystemDialog* s) { return EditText(s->m_MailPage, IDC_MAIL_SERVER) == "smtp.example.net"; }},
    {"Ftp", "ZK40", [](MySystemDialog* s) { Type(ShowPage(s, &MySystemDialog::m_FtpPage), IDC_FTP_PORT, "2121"); },
     4012, "FTP (FTP)", {"FTP"}, [](MySystemDialog* s) { return EditText(s->m_FtpPage, IDC_FTP_PORT) == "2121"; }},
    // The device and camera pages change a value (as their edit dialogs do):
    // a section the device holds already is not sent.
    {"Device", "ZK10",
     [](MySystemDialog* s) {
         DevicePage& p = ShowPage(s, &MySystemDialog::m_DevicePage);
         // Bumping the first id makes the RS485 section differ from the device's copy; the flag
         // alone would not make it differ.
         p.m_abId[0] = BYTE(p.m_abId[0] + 1);
         p.m_iRowsChanged = 1;
     },
     4012, "Device (RS485)", {"RS485"}, [](MySystemDialog* s) { return s->m_DevicePage.m_iRowsChanged == 1; }},
    {"Detection", "ZK10",
     [](MySystemDialog* s) {
         ShowPage(s, &MySystemDialog::m_DetectionPage).m_iDvrLiveChanged = 1;
         // Flips one bit of DvrLive byte 308 so the section differs from the device's copy.
         g_lpApp->DeviceConfig.DvrLive[308] ^= 1;
     },
     4012, "Detection (DVRLIVE)", {"DVRLIVE"},
     [](MySystemDialog* s) { return s->m_DetectionPage.m_iDvrLiveChanged == 1; }},
    {"Camera", "ZK10",
     [](MySystemDialog* s) {
         ShowPage(s, &MySystemDialog::m_CameraPage).m_iRecordChanged = 1;
         // Same for DvrRec byte 20.
         g_lpApp->DeviceConfig.DvrRec[20] ^= 1;
     },
     4012, "Camera (DVRREC)", {"DVRREC"}, [](MySystemDialog* s) { return s->m_CameraPage.m_iRecordChanged == 1; }},
    {"Ddns", "ZK40", [](MySystemDialog* s) { Type(ShowPage(s, &MySystemDialog::m_DdnsPage), IDC_DDNS_USER, "ddnsuser"); },
     4012, "DDNS (SMTP)", {"SMTP"}, [](MySystemDialog* s) { return EditText(s->m_DdnsPage, IDC_DDNS_USER) == "ddnsuser"; }},
    {"Peripheral", "ZK40",
     [](MySystemDialog* s) { Type(ShowPage(s, &MySystemDialog::m_PeripheralPage), IDC_PERI_DEV1_ID, "7"); }, 4012,
     "Peripheral (PERI)", {"PERI"},
     [](MySystemDialog* s) { return EditText(s->m_PeripheralPage, IDC_PERI_DEV1_ID) == "7"; }},
    {"ServerTime", "ZK40", [](MySystemDialog* s) { ShowPage(s, &MySystemDialog::m_SntpPage).m_bMode = 1; }, 4012,
     "Server Time (SNTP)", {"SNTP"}, [](MySystemDialog* s) { return s->m_SntpPage.m_bMode == 1; }},
    {"GeneralTitle", "ZK10",
     [](MySystemDialog* s) { Type(ShowPage(s, &MySystemDialog::m_GeneralPage), IDC_GEN_TITLE, "Front door"); }, 4012,
     "General (SYSTEM)", {"SYSTEM"},
     [](MySystemDialog* s) {
         // The window keeps the title the device still has.
         return EditText(s->m_GeneralPage, IDC_GEN_TITLE) == "Front door" && g_lpApp->str_DeviceTitle != "Front door";
     }},
    {"Network", "ZK40",
     [](MySystemDialog* s) { Type(ShowPage(s, &MySystemDialog::m_NetworkPage), IDC_NET_GATEWAY, "127.0.0.99"); }, 4012,
     "Network (IP)", {"IP"},
     [](MySystemDialog* s) { return EditText(s->m_NetworkPage, IDC_NET_GATEWAY).find("99") != std::string::npos; }},
};

class SystemDialogFailedStep : public SystemDialogTest, public ::testing::WithParamInterface<FailedStepCase> {};

TEST_P(SystemDialogFailedStep, NamesTheSectionAndKeepsTheEdits)
{
    const FailedStepCase& c = GetParam();
    Start(c.model);
    MySystemDialog* s = Open();
    c.edit(s);
    // Snapshots all kMaxEntries linked-device entries as flat ints (baud, id, type, kind), so any
    // change to the list after a refused send shows in one comparison.
    auto linked = [this] {
        std::vector<int> v;
        for (int i = 0; i < LinkedDeviceList::kMaxEntries; ++i) {
            const LinkedDeviceEntry& e = env.app->C_ControlD.Entry(i);
            v.insert(v.end(), {int(e.dwBaudRate), e.bId, e.bType, e.wKind});
        }
        return v;
    };
    const std::vector<int> linkedBefore = linked();
    simdevice::FaultPlan plan;
    plan.kind = simdevice::FaultKind::Status;
    plan.path = "/SetSysCfg.cgi";
    dev->SetFault(plan);  // the first section sent is refused
    s->OnClickApply();
    // Only the first send is refused, so the failure ends APPLY with nothing sent after it.
    ASSERT_TRUE(WaitUntil([s] { return !s->ApplyPending(); }, 10000));
    EXPECT_EQ(s->EndCode(), -1);
    EXPECT_TRUE(s->isVisible());
    // Both buttons stay enabled after a failure, so the user can retry or leave.
    EXPECT_TRUE(s->Button(IDC_SHEET_APPLY)->isEnabled());
    EXPECT_TRUE(s->Button(IDC_SHEET_EXIT)->isEnabled());
    EXPECT_EQ(s->FailedSections(), (std::vector<std::string>{c.failed}));
    const auto messages = env.messages->Messages();
    // Exactly two messages: the step's own, then a summary whose text contains the failed name.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, c.stepMessage);
    EXPECT_NE(messages[1].text.find(c.failed), std::string::npos) << messages[1].text;
    EXPECT_TRUE(c.kept(s));
    EXPECT_EQ(linked(), linkedBefore);  // nothing the device refused reaches the list

    // Counts the requests so far, the refused one included, so the retry's requests can be sliced
    // off after them.
    const size_t before = Sent().size();
    env.messages->Clear();
    // The retry must complete; on failure the remaining failed sections are printed.
    ASSERT_TRUE(ApplyAndWait(s)) << ::testing::PrintToString(s->FailedSections());
    ASSERT_TRUE(dev->WaitForRequests(fetched + before + c.sentOnRetry.size(), 5000));
    const auto all = SentOptions();
    // The retry sends just the section that failed, e.g. {"RS485"} for the Device case.
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), c.sentOnRetry);
}

INSTANTIATE_TEST_SUITE_P(Steps, SystemDialogFailedStep, ::testing::ValuesIn(kFailedSteps),
                         [](const ::testing::TestParamInfo<FailedStepCase>& i) { return std::string(i.param.name); });

// The ZK60 family shows neither DDNS nor the network fields: values there
// that the other models would refuse never block APPLY.
struct Zk60NetworkCase {
    const char* name;
    BYTE ipType;
    WORD webPort;
};
// Prints the case by name in gtest output.
void PrintTo(const Zk60NetworkCase& c, std::ostream* os) { *os << c.name; }
class Zk60HiddenNetwork : public SystemDialogTest, public ::testing::WithParamInterface<Zk60NetworkCase> {};

TEST_P(Zk60HiddenNetwork, ApplyIsNotRefused)
{
    const Zk60NetworkCase& c = GetParam();
    // IP byte 22 holds the type and bytes 16-17 the web port, low byte first (port 80 becomes
    // 0x50, 0x00); SMTP byte 5 switches DDNS off.
    Start("ZK60", {}, [&](simdevice::Device& d) {
        std::vector<uint8_t> ip = d.Section(simdevice::kIp);
        ip[22] = c.ipType;
        ip[16] = BYTE(c.webPort);
        ip[17] = BYTE(c.webPort >> 8);
        d.SetSection(simdevice::kIp, std::string(ip.begin(), ip.end()));
        std::vector<uint8_t> smtp = d.Section(simdevice::kSmtp);
        smtp[5] = 0;  // DDNS disabled
        d.SetSection(simdevice::kSmtp, std::string(smtp.begin(), smtp.end()));
    });
    MySystemDialog* s = Open();
    // The sheet opens on the network page for this model too.
    ASSERT_EQ(s->GetActivePage(), &s->m_NetworkPage);
    ASSERT_TRUE(s->SetActivePage(&s->m_FtpPage));
    Type(s->m_FtpPage, IDC_FTP_PORT, "2121");
    // Going back to the network page means it has been shown, so a hidden-field check would run if
    // the model had one.
    ASSERT_TRUE(s->SetActivePage(&s->m_NetworkPage));
    ASSERT_TRUE(ApplyAndWait(s));
    // Only FTP is sent and no message appears, for PPPoE without DDNS as well as for port 0.
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"FTP"}));
    EXPECT_TRUE(env.messages->Ids().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, Zk60HiddenNetwork,
                         ::testing::Values(Zk60NetworkCase{"PppoeWithoutDdns", IPTYPE_PPPOE, 80},
                                           Zk60NetworkCase{"PortZero", IPTYPE_STATIC, 0}),
                         [](const ::testing::TestParamInfo<Zk60NetworkCase>& i) { return std::string(i.param.name); });

TEST_F(SystemDialogTest, Zk60NetworkPageIsNeverApplied)
{
    Start("ZK60");
    MySystemDialog* s = Open();
    // A port typed into the network page on ZK60 is neither sent nor refused.
    Type(s->m_NetworkPage, IDC_NET_WEBPORT, "8088");
    ASSERT_TRUE(ApplyAndWait(s));
    plat::Sleep(50);
    EXPECT_TRUE(SentOptions().empty());
    // ZK60 gets APPLY but no REBOOT button.
    EXPECT_EQ(s->Button(IDC_SHEET_REBOOT), nullptr);
    EXPECT_NE(s->Button(IDC_SHEET_APPLY), nullptr);
}

TEST_F(SystemDialogTest, LongSenderOnZk10SendsSmtpThenSntp)
{
    // ZK10 with firmware "1027": a sender this long is split across two sections.
    Start("ZK10", "1027");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_MailPage));
    // A 20-character sender, longer than the 15 characters the SMTP field holds.
    Type(s->m_MailPage, IDC_MAIL_SENDER, "abcdefghijklmno@pqrs");
    ASSERT_TRUE(ApplyAndWait(s));
    ASSERT_TRUE(dev->WaitForRequests(fetched + 2, 5000));
    // SMTP is sent first, then SNTP, which carries the rest of the sender.
    EXPECT_EQ(SentOptions(), (std::vector<std::string>{"SMTP", "SNTP"}));
    // JoinMailSender rebuilds the full sender from the client's two sections.
    EXPECT_EQ(JoinMailSender(env.app->DeviceConfig, "ZK10", "1027"), "abcdefghijklmno@pqrs");
    EXPECT_EQ(dev->Section(SYSCFG_SNTP), Image(SYSCFG_SNTP));
}

TEST_F(SystemDialogTest, MailTerminatorsAreForcedAtOpening)
{
    Start("ZK40", {}, [](simdevice::Device& d) {
        std::vector<uint8_t> smtp = d.Section(simdevice::kSmtp);
        // Fills the 16-byte sender at offset 72 with 'F' and no zero byte.
        std::memset(smtp.data() + 72, 'F', 16);  // sender without terminator
        d.SetSection(simdevice::kSmtp, std::string(smtp.begin(), smtp.end()));
    });
    MySystemDialog* s = Open();
    // Opening writes a zero at the field's last byte, 87 = 72 + 16 - 1, so the page reads 15 'F'
    // characters.
    EXPECT_EQ(env.app->DeviceConfig.Smtp[87], 0);
    EXPECT_EQ(s->m_Base.sender.substr(0, 15), std::string(15, 'F'));
}

TEST_F(SystemDialogTest, Zk40TreeHeaderAndButtons)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    // ZK40 shows four top-level items with their children; the header band says "Video Server" and
    // the frame caption names the first page.
    EXPECT_EQ(s->windowTitle(), "System setting");
    EXPECT_EQ(s->TreeOutline(), (QStringList{"Network(DDNS,Mail,FTP,Server Time Config)", "Alarm(Alarm List)",
                                             "General(Account,Peripheral,Online User Info,File Path)"}));
    EXPECT_EQ(s->HeaderText(), "Video Server");
    EXPECT_EQ(s->FrameCaption(), "Network");
    for (int id : {IDC_SHEET_EXIT, IDC_SHEET_APPLY, IDC_SHEET_REBOOT}) ASSERT_NE(s->Button(id), nullptr) << id;
    EXPECT_EQ(s->Button(IDC_SHEET_EXIT)->text(), "EXIT");
    const int W = s->width(), H = s->height();
    // APPLY is 80 x 22, 100 px from the right edge and 27 px from the bottom; REBOOT and EXIT step
    // left by 120 px each.
    EXPECT_EQ(s->Button(IDC_SHEET_APPLY)->geometry(), QRect(W - 100, H - 27, 80, 22));
    EXPECT_EQ(s->Button(IDC_SHEET_REBOOT)->geometry().left(), W - 220);
    EXPECT_EQ(s->Button(IDC_SHEET_EXIT)->geometry().left(), W - 340);
    // Ctrl+Tab wraps from the last item to the first, Ctrl+Shift+Tab back.
    ASSERT_TRUE(s->SetActivePage(&s->m_RecordPage));
    EXPECT_EQ(s->SelectedTreeText(), "File Path");
    // From the last page, File Path, Next wraps to Network and Previous wraps back.
    s->GoNextPage();
    EXPECT_EQ(s->SelectedTreeText(), "Network");
    EXPECT_EQ(s->GetActivePage(), &s->m_NetworkPage);
    s->GoPreviousPage();
    EXPECT_EQ(s->SelectedTreeText(), "File Path");
    s->GoNextPage();
    // Two steps from File Path: Network, then DDNS, the first child.
    s->GoNextPage();
    EXPECT_EQ(s->GetActivePage(), &s->m_DdnsPage);
}

TEST_F(SystemDialogTest, Zk10TreeShowsTheCameraPageAsDvr)
{
    Start("ZK10");
    MySystemDialog* s = Open();
    // ZK10 adds a DVR group and drops Server Time and Peripheral.
    EXPECT_EQ(s->TreeOutline(), (QStringList{"Network(DDNS,Mail,FTP)", "DVR(Device,Detection,Network Backup,Search List)",
                                             "Alarm(Alarm List)", "General(Account,Online User Info,File Path)"}));
    EXPECT_TRUE(env.app->C_ControlD.HasDvrDevice());
    EXPECT_EQ(s->HeaderText(), "DVR");  // not multi-channel: no channel count in the band
    ASSERT_TRUE(s->SetActivePage(&s->m_CameraPage));
    // The camera page is selected under the DVR item and captioned "DVR-CAMERA".
    EXPECT_EQ(s->SelectedTreeText(), "DVR");
    EXPECT_EQ(s->FrameCaption(), "DVR-CAMERA");
    EXPECT_EQ(s->Button(IDC_SHEET_REBOOT), nullptr);
    // The message is posted, so the page switch happens later; the wait covers that.
    s->PostSheetMessage(WM_SHOWNETWORKBACKUP);
    ASSERT_TRUE(WaitUntil([s] { return s->GetActivePage() == &s->m_DownloadPage; }, 5000));
}

// A main window taller than the work area (a PAL DVR with its key panel open)
// lies with its bottom at the work area's bottom. Opening the sheet moves both
// to the middle: the main window's bottom stays at the work area's bottom (its
// keys stay above the taskbar), and the sheet lies inside the work area.
TEST_F(SystemDialogTest, OpeningMovesATallMainWindowNoLowerThanTheWorkArea)
{
    Start("ZK10");
    if (HasFatalFailure()) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect work = screen->availableGeometry();
    // Narrow enough that both windows fit side by side, but not to its right.
    main->setFixedSize(100, work.height() + 40);
    main->show();
    QCoreApplication::processEvents();
    const int width = main->frameGeometry().width(), height = main->frameGeometry().height();
    // Places the frame's right edge at the work area's right and its bottom at the work area's
    // bottom, so its top lies above the work area.
    const QPoint before(work.left() + work.width() - width, work.top() + work.height() - height);
    main->move(before);
    QCoreApplication::processEvents();
    // This platform moves a window whose top would be above the screen down
    // by its frame's top edge; a window taller than the screen ends that much lower.
    const int nudge = main->geometry().top() - main->frameGeometry().top();
    ASSERT_GE(main->frameGeometry().bottom(), work.bottom());
    // Preconditions: the window's bottom lies at the work area's bottom, or at most `nudge` below
    // it.
    ASSERT_LE(main->frameGeometry().bottom(), work.bottom() + nudge);
    MySystemDialog* s = Open();
    QCoreApplication::processEvents();
    const QRect m = main->frameGeometry(), g = s->frameGeometry();
    std::printf("[ figure ] work area %dx%d+%d+%d: main window %dx%d from %d,%d to %d,%d (bottom %d), sheet %dx%d at %d,%d\n",
                work.width(), work.height(), work.x(), work.y(), m.width(), m.height(), before.x(), before.y(),
                m.x(), m.y(), m.bottom(), g.width(), g.height(), g.x(), g.y());
    // The check only makes sense when both windows fit side by side; otherwise the test stops
    // here.
    ASSERT_LE(m.width() + g.width(), work.width()) << "this screen has no room for both side by side";
    // Opening moved the main window sideways from its starting x.
    EXPECT_NE(m.x(), before.x()) << "the main window did not move";
    EXPECT_GE(m.bottom(), work.bottom());
    EXPECT_LE(m.bottom(), work.bottom() + nudge);
    EXPECT_TRUE(work.contains(g)) << "the sheet lies outside the work area";
}

// The sheet opens beside a main window that lies at the work area's lower
// left (a 1366 x 768 screen with a 32-pixel taskbar at its bottom): its whole
// window, title bar and frame edges included, lies inside the work area, so
// EXIT and APPLY are above the taskbar.
TEST_F(SystemDialogTest, TheSheetsWholeWindowOpensInsideTheWorkArea)
{
    Start("ZK10");
    if (HasFatalFailure()) return;
    // A fixed 1366 x 736 work area is injected so both cases run on any screen.
    const QRect work(0, 0, 1366, 736);
    CTreePropSheet::SetWorkAreaSource([work] { return work; });
    struct Restore {
        // Restores the real work-area source when the test ends, including on an early ASSERT
        // return.
        ~Restore() { CTreePropSheet::SetWorkAreaSource(nullptr); }
    } restore;
    struct Case {
        const char* name;
        QRect main;  // the main window's window rectangle
    } cases[] = {
        {"QVGA main window", QRect(0, 275, 370, 461)},
        {"wider main window", QRect(0, 305, 662, 421)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frameless, so frameGeometry equals the rectangle given, as the next ASSERT checks.
        main = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);  // as the main window
        main->setFixedSize(c.main.size());
        main->move(c.main.topLeft());
        main->show();
        QCoreApplication::processEvents();
        ASSERT_EQ(main->frameGeometry(), c.main);
        MySystemDialog* s = Open();
        QCoreApplication::processEvents();
        const QRect frame = s->frameGeometry(), client = s->geometry();
        const QPushButton* exit = s->Button(IDC_SHEET_EXIT);
        const QPushButton* apply = s->Button(IDC_SHEET_APPLY);
        ASSERT_NE(exit, nullptr);
        ASSERT_NE(apply, nullptr);
        // Button rectangles in screen coordinates, to compare with the work area.
        const QRect exitOnScreen(exit->mapToGlobal(QPoint(0, 0)), exit->size());
        const QRect applyOnScreen(apply->mapToGlobal(QPoint(0, 0)), apply->size());
        std::printf("[ figure ] %s %dx%d at %d,%d: sheet window %dx%d from y %d to %d (client %d to %d), "
                    "EXIT y %d-%d, APPLY y %d-%d, work area bottom %d\n",
                    c.name, c.main.width(), c.main.height(), c.main.x(), c.main.y(), frame.width(), frame.height(),
                    frame.top(), frame.bottom() + 1, client.top(), client.bottom() + 1, exitOnScreen.top(),
                    exitOnScreen.bottom() + 1, applyOnScreen.top(), applyOnScreen.bottom() + 1, work.bottom() + 1);
        // The test needs a frame: if frame and client are equal, the containment check would not
        // cover the title bar.
        EXPECT_NE(frame, client) << "this platform shows no window frame";
        EXPECT_TRUE(work.contains(frame)) << "the sheet's window reaches outside the work area";
        EXPECT_TRUE(work.contains(exitOnScreen));
        EXPECT_TRUE(work.contains(applyOnScreen));
        // The sheet's frame starts 2 px left of the pixel just past the main window, e.g. QRect(0,
        // 275, 370, 461) has right 369, so frame.left() is 368.
        EXPECT_EQ(frame.left(), c.main.right() + 1 - 2) << "beside the main window";
        EXPECT_TRUE(work.contains(main->frameGeometry()));
        // Deletes the sheet so the next case opens a new one beside the new main window.
        DeleteSystemDialog();
    }
}

TEST_F(SystemDialogTest, UnknownModelGetsNoPagesAndExitAlone)
{
    // No device is started; the app reports a product the sheet does not know.
    env.app->str_ProductID = "XX99";
    main = std::make_unique<QWidget>();
    MySystemDialog* s = OpenSystemDialog(main.get());
    // No pages, an empty tree and header, and EXIT as the only button.
    EXPECT_EQ(s->GetPageCount(), 0);
    EXPECT_TRUE(s->TreeOutline().isEmpty());
    EXPECT_EQ(s->HeaderText(), "");
    EXPECT_NE(s->Button(IDC_SHEET_EXIT), nullptr);
    EXPECT_EQ(s->Button(IDC_SHEET_APPLY), nullptr);
    EXPECT_EQ(s->Button(IDC_SHEET_REBOOT), nullptr);
}

TEST_F(SystemDialogTest, RebootIsSentAndTheSheetStays)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    s->Button(IDC_SHEET_REBOOT)->click();
    // One click sends exactly one reboot; the sheet stays open without a message.
    EXPECT_TRUE(WaitUntil([&] { return dev->RebootCount() == 1; }, 5000));
    EXPECT_TRUE(s->isVisible());
    EXPECT_TRUE(env.messages->Ids().empty());
}

TEST_F(SystemDialogTest, ProgressCommandsReachTheSheet)
{
    Start("ZK40");
    MySystemDialog* s = Open();
    // Opening makes the sheet's progress block the current one, so posted progress commands reach
    // this sheet.
    ASSERT_EQ(CurrentProgressBlock(), s->ProgressBlock());
    ASSERT_TRUE(PostProgress(PROGRESS_START));
    ASSERT_TRUE(PostProgress(PROGRESS_RANGE, 200));
    ASSERT_TRUE(PostProgress(PROGRESS_POSITION, 150));
    EXPECT_TRUE(WaitUntil([s] { return s->ProgressPosition() == 150; }, 5000));
    EXPECT_EQ(s->ProgressRange(), 200);
    EXPECT_TRUE(s->ProgressShown());
    // Repaints while the bar is shown, so its drawing runs at least once with these values.
    s->repaint();
    ASSERT_TRUE(PostProgress(PROGRESS_END));
    EXPECT_TRUE(WaitUntil([s] { return !s->ProgressShown(); }, 5000));
    DeleteSystemDialog();
    EXPECT_EQ(CurrentProgressBlock(), nullptr);
    // After deletion there is no current block, and posting a progress command returns false.
    EXPECT_FALSE(PostProgress(PROGRESS_START, 0, 50));
}

// The percentage is drawn whole inside the bar, in the sheet's own font (not
// the large header font painted just before it): its pixels lie within the
// text's band and none reach the band's last row, where a cut glyph ends.
TEST_F(SystemDialogTest, TheProgressPercentageFitsInsideTheBar)
{
    // The header band on this model has text in a large font; that font must not carry over into
    // the percentage.
    Start("ZK10");  // a model whose header band has its text, in a large font
    MySystemDialog* s = Open();
    ASSERT_TRUE(PostProgress(PROGRESS_START));
    ASSERT_TRUE(PostProgress(PROGRESS_RANGE, 200));
    for (int position : {0, 60}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(PostProgress(PROGRESS_POSITION, position));
        ASSERT_TRUE(WaitUntil([&] { return s->ProgressShown() && s->ProgressPosition() == position; }, 5000));
        const QImage shot = s->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect bar = s->ProgressRect();
        // The text band is the bar inset 2 px on each side and 3 px at top and bottom.
        const QRect band(bar.left() + 2, bar.top() + 3, bar.width() - 4, bar.height() - 6);
        // Text after the filled part is drawn in the fill's colour: count it
        // right of the fill only.
        const int fillEnd = bar.left() + 2 + position * (bar.width() - 4) / 200;
        int text = 0, lastRow = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = std::max(band.left(), fillEnd + 1); x <= band.right(); ++x)
                if (const QRgb c = shot.pixel(x, y); qGreen(c) >= 200 && qBlue(c) <= 120) {  // the text's colour, smoothed edges included
                    ++text;
                    if (y == band.bottom()) ++lastRow;
                }
        // More than 15 text pixels to the right of the fill means the percentage was drawn.
        EXPECT_GT(text, 15) << "the percentage is drawn";
        // No text pixel may touch the band's bottom row; a pixel there means the glyphs are cut.
        EXPECT_EQ(lastRow, 0) << "the percentage runs past the bottom of its band (cut)";
    }
    ASSERT_TRUE(PostProgress(PROGRESS_END));
}

TEST_F(SystemDialogTest, OpenCloseDeleteCyclesEndEverything)
{
    Start("ZK40");
    // Threads abandoned so far; the count must not grow over the cycles.
    const uint32_t abandoned = plat::AbandonedThreadCount();
    for (int i = 0; i < 4; ++i) {
        // Each Open reuses the sheet object the app still holds, as p_SystemDialog shows.
        MySystemDialog* s = Open();
        EXPECT_EQ(env.app->p_SystemDialog, s);
        EXPECT_EQ(env.app->f_SystemDialogOpen.load(), 1u);
        // Odd cycles leave through EXIT, even ones through close(); both end with EndCode 0 and
        // clear the open flag.
        if (i % 2) s->Button(IDC_SHEET_EXIT)->click();
        else s->close();
        EXPECT_EQ(env.app->f_SystemDialogOpen.load(), 0u);
        EXPECT_EQ(s->EndCode(), 0);
    }
    DeleteSystemDialog();
    EXPECT_EQ(env.app->p_SystemDialog, nullptr);
    EXPECT_EQ(env.app->f_SystemDialogOpen.load(), 0u);
    // Deleting the sheet clears the app's pointer and abandons no thread; the cycles sent nothing.
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    EXPECT_TRUE(SentOptions().empty());
}

}  // namespace
