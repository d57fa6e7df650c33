/*
 * Builds the Network and DDNS configuration pages, loads their values from the device's
 * configuration images when the app object exists, and validates and stores the user's edits in
 * page members. Radio clicks on the Network page set both m_bIpType and the shared g_bNetworkMode,
 * and the DDNS page reads that mode each time it becomes active to decide whether its AUTO DNS box
 * is shown. Each page's OnKillActive reports the first bad field with a message and refuses to
 * leave; otherwise it calls UpdateData, which parses again and commits either every numeric field
 * or none. Models of the ZK60 family get an empty Network page whose checks always pass.
 */
#include "config/page_network.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "config/core/syscfg_records.h"
#include "config/page_util.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "platform/messages.h"

// Written by OnInitDialog (except for the ZK60 family) and by each IP type radio handler; read by
// CDNSPage::ApplyAutoDnsRule.
BYTE g_bNetworkMode = 0;

namespace {
// Message id shown when the web port edit is left empty.
constexpr int kMsgTypePort = 4090;
DeviceConfigImages& Cfg() { return g_lpApp->DeviceConfig; }
std::string ModelCode() { return g_lpApp->str_ProductID.Get(); }
std::string Firmware() { return g_lpApp->str_FirmwareVersion.Get(); }
QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }
QRadioButton* Radio(const CPropertyPage* p, int id) { return static_cast<QRadioButton*>(p->Control(id)); }
IpAddressEdit* Ip(const CPropertyPage* p, int id) { return static_cast<IpAddressEdit*>(p->Control(id)); }

// The port edit's value: -1 when empty, -2 when not a number in 1..65535.
int PortValue(const QLineEdit* edit)
{
    // Leading and trailing blanks are dropped first, so " 80 " gives 80, while "0", "70000" or
    // "8a" all give -2.
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) return -1;
    bool ok = false;
    const long v = text.toLong(&ok);
    return ok && v >= 1 && v <= 65535 ? int(v) : -2;
}
}  // namespace

// ============================================================ Network page
void NetworkConfigPage::OnInitDialog()
{
    // Every control is created and registered before the g_lpApp check, so the page's other
    // methods can look up any id even when nothing was loaded.
    PageForm form(this);
    auto* typeGroup = new QGroupBox(QStringLiteral("IP TYPE"));
    form.Put(0, 0, IDC_NET_TYPE_GROUP, typeGroup, 1, 3);
    auto* typeRow = new QHBoxLayout(typeGroup);
    auto* radios = new QButtonGroup(this);
    const struct {
        int id;
        const char* text;
    } kTypes[] = {{IDC_NET_STATIC, "    Static IP"}, {IDC_NET_PPPOE, "    PPPOE"}, {IDC_NET_DHCP, "    DHCP"}};
    // The radios sit inside the group box rather than in a form row, so each is registered by hand
    // under its id for Radio() and Control() to find.
    for (const auto& t : kTypes) {
        auto* r = new QRadioButton(QString::fromLatin1(t.text), typeGroup);
        typeRow->addWidget(r);
        radios->addButton(r, t.id);
        RegisterControl(t.id, r);
    }
    form.Row(1, "Server IP :", IDC_NET_ADDRESS_LABEL, IDC_NET_ADDRESS, new IpAddressEdit);
    form.Row(2, "Gateway :", IDC_NET_GATEWAY_LABEL, IDC_NET_GATEWAY, new IpAddressEdit);
    form.Row(3, "Net Mask :", IDC_NET_NETMASK_LABEL, IDC_NET_NETMASK, new IpAddressEdit);
    auto* port = new QLineEdit;
    port->setMaxLength(5);
    form.Row(4, "Web Port :", IDC_NET_WEBPORT_LABEL, IDC_NET_WEBPORT, port);
    auto* pppoeGroup = new QGroupBox(QStringLiteral("PPPOE"));
    form.Put(5, 0, IDC_NET_PPPOE_GROUP, pppoeGroup, 1, 3);
    auto* user = new QLineEdit;
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    user->setMaxLength(31);
    password->setMaxLength(31);
    form.Row(6, "User Name :", IDC_NET_PPPOE_USER_LABEL, IDC_NET_PPPOE_USER, user);
    form.Row(7, "Password :", IDC_NET_PPPOE_PASSWORD_LABEL, IDC_NET_PPPOE_PASSWORD, password);

    connect(Radio(this, IDC_NET_STATIC), &QRadioButton::clicked, this, [this] { OnStaticIp(); });
    connect(Radio(this, IDC_NET_PPPOE), &QRadioButton::clicked, this, [this] { OnPppoe(); });
    connect(Radio(this, IDC_NET_DHCP), &QRadioButton::clicked, this, [this] { OnDhcp(); });
    // Passes every change of a PPPoE edit to CutEditText with the model's limit; setMaxLength(31)
    // is only the outer bound, and PppoeLimit can lower it to 15.
    for (QLineEdit* e : {user, password})
        connect(e, &QLineEdit::textChanged, this, [this, e] { CutEditText(e, PppoeLimit()); });

    if (!g_lpApp) return;
    SysCfgRecord<SysCfgIp> ip(Cfg().Ip);
    m_bIpType = ip.Get(SysCfgIp::bIpType);
    m_iWeb_Port = ip.Get(SysCfgIp::wWebPort);
    // Which PPPoE layout the device uses depends on its product id and firmware; the same choice
    // picks the image, the field offsets and the length limit.
    const bool longLayout = UsesLongPppoe(ModelCode(), Firmware());
    SysCfgView pppoe(PppoeImage(Cfg(), longLayout), SysCfgPppoe::kSize);
    m_strPppoeUser = pppoe.Get(SysCfgPppoe::UserField(longLayout));
    m_strPppoePassword = pppoe.Get(SysCfgPppoe::PasswordField(longLayout));
    port->setText(QString::number(m_iWeb_Port));
    user->setText(FromDeviceText(m_strPppoeUser));
    password->setText(FromDeviceText(m_strPppoePassword));

    // Returns before the addresses and g_bNetworkMode are loaded, so for these models those keep
    // their earlier values.
    if (IsZK60Family(ModelCode())) {
        // The ZK60 family keeps its network settings to itself: an empty page.
        for (int id : {IDC_NET_TYPE_GROUP, IDC_NET_STATIC, IDC_NET_PPPOE, IDC_NET_DHCP, IDC_NET_ADDRESS_LABEL,
                       IDC_NET_ADDRESS, IDC_NET_GATEWAY_LABEL, IDC_NET_GATEWAY, IDC_NET_NETMASK_LABEL, IDC_NET_NETMASK,
                       IDC_NET_WEBPORT_LABEL, IDC_NET_WEBPORT, IDC_NET_PPPOE_GROUP, IDC_NET_PPPOE_USER_LABEL,
                       IDC_NET_PPPOE_USER, IDC_NET_PPPOE_PASSWORD_LABEL, IDC_NET_PPPOE_PASSWORD})
            Control(id)->hide();
        return;
    }
    // Published before ShowType so a DDNS page activated later sees the device's IP type.
    g_bNetworkMode = m_bIpType;
    m_dwAddress = ip.Get(SysCfgIp::abAddress);
    m_dwGateway = ip.Get(SysCfgIp::abGateway);
    m_dwNetMask = ip.Get(SysCfgIp::abNetMask);
    Ip(this, IDC_NET_ADDRESS)->SetAddress(m_dwAddress);
    Ip(this, IDC_NET_GATEWAY)->SetAddress(m_dwGateway);
    Ip(this, IDC_NET_NETMASK)->SetAddress(m_dwNetMask);
    ShowType(m_bIpType);
}

int NetworkConfigPage::PppoeLimit() const
{
    // Without the app object the longer limit of 31 applies, matching the edits' setMaxLength.
    if (!g_lpApp) return 31;
    return UsesLongPppoe(ModelCode(), Firmware()) ? 31 : 15;
}

void NetworkConfigPage::EnableAddressControls(bool enable)
{
    for (int id : {IDC_NET_ADDRESS_LABEL, IDC_NET_ADDRESS, IDC_NET_GATEWAY_LABEL, IDC_NET_GATEWAY,
                   IDC_NET_NETMASK_LABEL, IDC_NET_NETMASK})
        Control(id)->setEnabled(enable);
}

void NetworkConfigPage::ShowPppoeControls(bool show)
{
    for (int id : {IDC_NET_PPPOE_GROUP, IDC_NET_PPPOE_USER_LABEL, IDC_NET_PPPOE_USER, IDC_NET_PPPOE_PASSWORD_LABEL,
                   IDC_NET_PPPOE_PASSWORD})
        Control(id)->setVisible(show);
}

void NetworkConfigPage::ShowType(BYTE type)
{
    // Static enables the three address rows; DHCP and PPPoE disable them, and only PPPoE shows its
    // credential group.
    switch (type) {
    case IPTYPE_STATIC:
        Radio(this, IDC_NET_STATIC)->setChecked(true);
        EnableAddressControls(true);
        ShowPppoeControls(false);
        break;
    case IPTYPE_DHCP:
        Radio(this, IDC_NET_DHCP)->setChecked(true);
        EnableAddressControls(false);
        ShowPppoeControls(false);
        break;
    default:  // PPPoE and any other value
        // An unknown loaded type such as 5 checks the PPPoE radio but leaves m_bIpType at 5 until
        // the user clicks a radio.
        Radio(this, IDC_NET_PPPOE)->setChecked(true);
        EnableAddressControls(false);
        ShowPppoeControls(true);
        break;
    }
}

void NetworkConfigPage::OnStaticIp()
{
    // Each radio handler sets the page member and the shared g_bNetworkMode together, then redraws
    // the controls for the new type.
    m_bIpType = IPTYPE_STATIC;
    g_bNetworkMode = m_bIpType;
    ShowType(m_bIpType);
}

void NetworkConfigPage::OnPppoe()
{
    m_bIpType = IPTYPE_PPPOE;
    g_bNetworkMode = m_bIpType;
    ShowType(m_bIpType);
}

void NetworkConfigPage::OnDhcp()
{
    m_bIpType = IPTYPE_DHCP;
    g_bNetworkMode = m_bIpType;
    ShowType(m_bIpType);
}

bool NetworkConfigPage::OnKillActive()
{
    // The ZK60 family's page is empty: nothing the user cannot see may keep them on it.
    if (g_lpApp && IsZK60Family(ModelCode())) return true;
    // Checks run in this order: port first, then the address, gateway and net mask edits, with
    // focus moved to the first address that does not parse.
    const int port = PortValue(Edit(this, IDC_NET_WEBPORT));
    if (port == -1) {
        plat::MessageBoxId(kMsgTypePort);
        return false;
    }
    if (port == -2) {
        plat::MessageBoxText("Please enter an integer between 1 and 65535.");
        return false;
    }
    DWORD a = 0;
    for (int id : {IDC_NET_ADDRESS, IDC_NET_GATEWAY, IDC_NET_NETMASK}) {
        if (!Ip(this, id)->GetAddress(a)) {
            plat::MessageBoxText("Please enter a valid IP address.");
            Control(id)->setFocus();
            return false;
        }
    }
    // UpdateData parses the same fields again and stores them in the members.
    return UpdateData();
}

bool NetworkConfigPage::UpdateData()
{
    if (g_lpApp && IsZK60Family(ModelCode())) return true;  // nothing shown, nothing read
    const int port = PortValue(Edit(this, IDC_NET_WEBPORT));
    DWORD address = 0, gateway = 0, mask = 0;
    // Every numeric field must parse before any member changes: a port of 0 with valid addresses
    // stores nothing at all.
    if (port < 0 || !Ip(this, IDC_NET_ADDRESS)->GetAddress(address) ||
        !Ip(this, IDC_NET_GATEWAY)->GetAddress(gateway) || !Ip(this, IDC_NET_NETMASK)->GetAddress(mask))
        return false;  // refused: the members keep their last good values
    m_iWeb_Port = port;
    if (!IsZK60Family(g_lpApp ? ModelCode() : std::string())) {
        m_dwAddress = address;
        m_dwGateway = gateway;
        m_dwNetMask = mask;
    }
    // The baseline for each credential is the device image's current text when the app exists,
    // else the member's last value; ReadEditText gets the edit, the limit, that baseline and the
    // member to fill.
    std::string user = m_strPppoeUser, password = m_strPppoePassword;  // what the device holds now
    if (g_lpApp) {
        const bool longLayout = UsesLongPppoe(ModelCode(), Firmware());
        SysCfgView pppoe(PppoeImage(Cfg(), longLayout), SysCfgPppoe::kSize);
        user = pppoe.Get(SysCfgPppoe::UserField(longLayout));
        password = pppoe.Get(SysCfgPppoe::PasswordField(longLayout));
    }
    ReadEditText(Edit(this, IDC_NET_PPPOE_USER), PppoeLimit(), user, m_strPppoeUser);
    ReadEditText(Edit(this, IDC_NET_PPPOE_PASSWORD), PppoeLimit(), password, m_strPppoePassword);
    return true;
}

// ============================================================ DDNS page
void CDNSPage::OnInitDialog()
{
    // Widgets are built first; the early return without the app object leaves the system list
    // empty and the members as they were.
    PageForm form(this);
    auto* enable = new QRadioButton(QStringLiteral("Enable"));
    auto* disable = new QRadioButton(QStringLiteral("Disable"));
    auto* group = new QButtonGroup(this);
    group->addButton(enable);
    group->addButton(disable);
    form.Put(0, 0, IDC_DDNS_ENABLE, enable);
    form.Put(0, 1, IDC_DDNS_DISABLE, disable);
    auto* system = new QComboBox;
    form.Row(1, "System Name:", 0, IDC_DDNS_SYSTEM, system);
    auto* user = new QLineEdit;
    auto* password = new QLineEdit;
    auto* domain = new QLineEdit;
    user->setMaxLength(15);
    password->setMaxLength(15);
    password->setEchoMode(QLineEdit::Password);
    domain->setMaxLength(47);
    form.Row(2, "User Name:", 0, IDC_DDNS_USER, user);
    form.Row(3, "Password:", 0, IDC_DDNS_PASSWORD, password);
    form.Row(4, "Domain:", 0, IDC_DDNS_DOMAIN, domain);
    auto* dns = new IpAddressEdit;
    form.Row(5, "DNS:", 0, IDC_DDNS_DNS, dns);
    auto* autoDns = new QCheckBox(QStringLiteral("AUTO"));
    form.Put(5, 2, IDC_DDNS_AUTO, autoDns);
    connect(enable, &QRadioButton::clicked, this, [this] { OnEnable(); });
    connect(disable, &QRadioButton::clicked, this, [this] { OnDisable(); });
    connect(autoDns, &QCheckBox::clicked, this, [this] { OnAuto(); });

    if (!g_lpApp) return;
    SysCfgRecord<SysCfgDns> dnsRec(Cfg().Dns);
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    m_dwDnsServer = dnsRec.Get(SysCfgDns::abDnsServer);
    m_iDdnsEnable = smtp.Get(SysCfgSmtp::bDdnsEnable);
    m_strDdnsUser = smtp.Get(SysCfgSmtp::szDdnsUser);
    m_strDdnsPassword = smtp.Get(SysCfgSmtp::szDdnsPassword);
    m_strDdnsDomain = smtp.Get(SysCfgSmtp::szDdnsHostName);
    // DdnsSystemPageIndex is given the same OEM flag so the index it returns matches this list:
    // only the fourth name of kDdnsSystemNames for OEM builds, the first three otherwise.
    const bool oem = (g_lpApp->dw_FeatureBits & FEATURE_OEM) != 0;
    const std::string name = smtp.Get(SysCfgSmtp::szDdnsSystem);
    m_iSystemIndex = DdnsSystemPageIndex(name, oem);
    if (oem) system->addItem(QString::fromLatin1(kDdnsSystemNames[3]));
    else
        for (int i = 0; i < 3; ++i) system->addItem(QString::fromLatin1(kDdnsSystemNames[i]));
    // Loaded before ApplyAutoDnsRule below, which uses it to enable or disable the DNS edit.
    m_iAutoDns = dnsRec.Get(SysCfgDns::bAutoDns);
    m_iKeptNameItem = -1;
    if (m_iSystemIndex < 0) {
        // A name of the device's own that the list does not hold ("dyndns" on
        // a device whose list offers "ostrafeld" alone, or one it does not
        // know) is shown and kept as it is until the user picks another.
        if (!name.empty()) {
            // Appended after the offered names, so with three names the kept one is item 3;
            // UpdateData turns that index back into -1.
            m_iKeptNameItem = system->count();
            system->addItem(FromDeviceText(name));
        }
    }

    (m_iDdnsEnable ? enable : disable)->setChecked(true);
    // The account fields follow the loaded enable flag, as they do later on each radio click.
    EnableAccount(m_iDdnsEnable != 0);
    ApplyAutoDnsRule();
    dns->SetAddress(m_dwDnsServer);
    user->setText(FromDeviceText(m_strDdnsUser));
    password->setText(FromDeviceText(m_strDdnsPassword));
    domain->setText(FromDeviceText(m_strDdnsDomain));
    // Selects the kept name if there is one, else the page index when it lies in the list; an
    // empty unknown name leaves index -1 and nothing selected.
    if (m_iKeptNameItem >= 0) system->setCurrentIndex(m_iKeptNameItem);
    else system->setCurrentIndex(m_iSystemIndex < system->count() ? m_iSystemIndex : -1);
    autoDns->setChecked(m_iAutoDns != 0);
}

void CDNSPage::ApplyAutoDnsRule()
{
    // The AUTO box appears only for the ZK10 family while the IP type is DHCP, and then the DNS
    // edit is usable only with AUTO off. Outside that case ZK10 models get the DNS edit re-enabled
    // and other models keep its state as it was.
    QWidget* autoBox = Control(IDC_DDNS_AUTO);
    QWidget* dns = Control(IDC_DDNS_DNS);
    if (g_lpApp && IsZK10Family(ModelCode()) && g_bNetworkMode == IPTYPE_DHCP) {
        autoBox->show();
        dns->setEnabled(m_iAutoDns == 0);
    } else {
        autoBox->hide();
        if (g_lpApp && IsZK10Family(ModelCode())) dns->setEnabled(true);
    }
}

void CDNSPage::EnableAccount(bool enable)
{
    for (int id : {IDC_DDNS_USER, IDC_DDNS_PASSWORD, IDC_DDNS_DOMAIN, IDC_DDNS_SYSTEM}) Control(id)->setEnabled(enable);
}

bool CDNSPage::OnSetActive()
{
    // Run on every activation because the Network page may have changed g_bNetworkMode since the
    // last one.
    ApplyAutoDnsRule();
    return true;
}

void CDNSPage::OnAuto()
{
    // Toggles the member rather than reading the box, then writes the box from the member so both
    // agree.
    m_iAutoDns = m_iAutoDns ? 0 : 1;
    static_cast<QCheckBox*>(Control(IDC_DDNS_AUTO))->setChecked(m_iAutoDns != 0);
    if (g_lpApp && IsZK10Family(ModelCode())) Control(IDC_DDNS_DNS)->setEnabled(m_iAutoDns == 0);
}

void CDNSPage::OnEnable()
{
    Radio(this, IDC_DDNS_ENABLE)->setChecked(true);
    m_iDdnsEnable = 1;
    EnableAccount(true);
}

void CDNSPage::OnDisable()
{
    Radio(this, IDC_DDNS_DISABLE)->setChecked(true);
    m_iDdnsEnable = 0;
    EnableAccount(false);
}

bool CDNSPage::OnKillActive()
{
    DWORD a = 0;
    // Only the DNS address is checked here; the text fields are bounded by their edits' maximum
    // lengths.
    if (!Ip(this, IDC_DDNS_DNS)->GetAddress(a)) {
        plat::MessageBoxText("Please enter a valid IP address.");
        return false;
    }
    return UpdateData();
}

bool CDNSPage::UpdateData()
{
    DWORD dns = 0;
    if (!Ip(this, IDC_DDNS_DNS)->GetAddress(dns)) return false;
    m_dwDnsServer = dns;
    // currentIndex is -1 when nothing is selected, which is stored as is; choosing the kept item
    // also becomes -1, so -1 means the device's own name stays.
    m_iSystemIndex = static_cast<QComboBox*>(Control(IDC_DDNS_SYSTEM))->currentIndex();
    if (m_iSystemIndex == m_iKeptNameItem) m_iSystemIndex = -1;  // the device's own name, unchanged
    // Each text against what the device holds now.
    std::string user = m_strDdnsUser, password = m_strDdnsPassword, domain = m_strDdnsDomain;
    if (g_lpApp) {
        SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
        user = smtp.Get(SysCfgSmtp::szDdnsUser);
        password = smtp.Get(SysCfgSmtp::szDdnsPassword);
        domain = smtp.Get(SysCfgSmtp::szDdnsHostName);
    }
    // The limits match the edits' setMaxLength values: 15 for user and password, 47 for the
    // domain.
    ReadEditText(Edit(this, IDC_DDNS_USER), 15, user, m_strDdnsUser);
    ReadEditText(Edit(this, IDC_DDNS_PASSWORD), 15, password, m_strDdnsPassword);
    ReadEditText(Edit(this, IDC_DDNS_DOMAIN), 47, domain, m_strDdnsDomain);
    return true;
}
