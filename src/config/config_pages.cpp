#include "config/config_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "config/core/syscfg_records.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"

BYTE g_bNetworkMode = 0;

namespace {
DeviceConfigImages& Cfg() { return g_lpApp->DeviceConfig; }
const std::string& ModelCode() { return g_lpApp->str_ProductID; }
const std::string& Firmware() { return g_lpApp->str_FirmwareVersion; }
}  // namespace

void PlaceholderPage::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(Caption(), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

void NetworkConfigPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgIp> ip(Cfg().Ip);
    m_bIpType = ip.Get(SysCfgIp::bIpType);
    if (!IsZK60Family(ModelCode())) g_bNetworkMode = m_bIpType;
    m_dwAddress = ip.Get(SysCfgIp::abAddress);
    m_dwGateway = ip.Get(SysCfgIp::abGateway);
    m_dwNetMask = ip.Get(SysCfgIp::abNetMask);
    m_iWeb_Port = ip.Get(SysCfgIp::wWebPort);
    const bool longLayout = UsesLongPppoe(ModelCode(), Firmware());
    SysCfgView pppoe(PppoeImage(Cfg(), longLayout), SysCfgPppoe::kSize);
    m_strPppoeUser = pppoe.Get(SysCfgPppoe::UserField(longLayout));
    m_strPppoePassword = pppoe.Get(SysCfgPppoe::PasswordField(longLayout));
}

void CDNSPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgDns> dns(Cfg().Dns);
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    m_dwDnsServer = dns.Get(SysCfgDns::abDnsServer);
    m_iDdnsEnable = smtp.Get(SysCfgSmtp::bDdnsEnable);
    m_strDdnsUser = smtp.Get(SysCfgSmtp::szDdnsUser);
    m_strDdnsPassword = smtp.Get(SysCfgSmtp::szDdnsPassword);
    m_strDdnsDomain = smtp.Get(SysCfgSmtp::szDdnsHostName);
    const bool oem = (g_lpApp->dw_FeatureBits & FEATURE_OEM) != 0;
    const std::string system = smtp.Get(SysCfgSmtp::szDdnsSystem);
    if (system == kDdnsSystemNames[3]) m_iSystemIndex = oem ? 0 : 1;
    else m_iSystemIndex = std::max(0, DdnsSystemIndex(system, oem));
    m_iAutoDns = dns.Get(SysCfgDns::bAutoDns);
}

void MailPropertyPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    m_strSender = JoinMailSender(Cfg(), ModelCode(), Firmware());
    m_strMailServer = smtp.Get(SysCfgSmtp::szMailServer);
    m_strMailPassword = smtp.Get(SysCfgSmtp::szMailPassword);
    m_strMailUser = smtp.Get(SysCfgSmtp::szMailUser);
    m_bVerify = smtp.Get(SysCfgSmtp::bVerifyPassword);
    m_Recipients.clear();
    for (int i = 0; i < SysCfgSmtp::kRecipients; ++i) {
        const std::string stored = smtp.Get(SysCfgSmtp::aszRecipient.at(i));
        if (!stored.empty()) m_Recipients.push_back(RecipientFromDeviceForm(stored));
    }
    m_iRecipientCount = static_cast<int>(m_Recipients.size());
}

void FTPPropertyPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgFtp> ftp(Cfg().Ftp);
    m_strFtpServer = ftp.GetIfAtMost(SysCfgFtp::szFtpServer, 31);
    m_strFtpUser = ftp.GetIfAtMost(SysCfgFtp::szFtpUser, 15);
    m_strFtpPassword = ftp.GetIfAtMost(SysCfgFtp::szFtpPassword, 15);
    m_strFtpDirectory = ftp.GetIfAtMost(SysCfgFtp::szFtpDirectory, 31);
    m_iFtpPort = ftp.Get(SysCfgFtp::wFtpPort);
}

void AccountPropertyPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgSecure> secure(Cfg().Secure);
    m_iMaxUsers = secure.Get(SysCfgSecure::bMaxUsers);
    for (UserTableEntry& e : g_lpApp->UserTable) e = UserTableEntry{};
    int count = 0;
    for (int slot = 0; slot < SysCfgSecure::kSlots; ++slot) {
        const std::string name = secure.Get(SysCfgSecure::aszUserName.at(slot));
        if (name.empty()) continue;
        UserTableEntry& e = g_lpApp->UserTable[count++];
        e.valid = 1;
        e.name = name;
        e.password = secure.Get(SysCfgSecure::aszPassword.at(slot));
        e.level = secure.Get(SysCfgSecure::abUserLevel.at(slot));
        e.lifeTime = secure.Get(SysCfgSecure::adwLifeTime.at(slot));
    }
}

void ToolBoxPropertyPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    if (IsZK10Family(ModelCode())) {
        SysCfgRecord<SysCfgSystem> system(Cfg().System);
        m_strTitle = system.Get(SysCfgSystem::szDeviceTitle);
    }
}

