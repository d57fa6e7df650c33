#pragma once
// The Network page (address, net mask, gateway, web port, IP type, PPPoE
// credentials) and the DDNS page (DNS server, automatic DNS, DDNS account and
// system). Both load from the section images when first shown and keep the
// user's values in their members; the sheet's APPLY reads them.
#include <string>

#include "config/property_page.h"
#include "kernel/types.h"

class IpAddressEdit;
class QLineEdit;
class QRadioButton;
class QCheckBox;
class QComboBox;

// The IP type currently chosen on the Network page (0 static, 1 PPPoE, 2 DHCP).
extern BYTE g_bNetworkMode;

// Control ids of the Network page.
enum NetworkPageIds : int {
    IDC_NET_WEBPORT = 1040,
    IDC_NET_PPPOE_USER = 1043,
    IDC_NET_PPPOE_PASSWORD = 1044,
    IDC_NET_ADDRESS = 1248,
    IDC_NET_GATEWAY = 1249,
    IDC_NET_NETMASK = 1250,
    IDC_NET_STATIC = 1252,
    IDC_NET_PPPOE = 1253,
    IDC_NET_DHCP = 1254,
    IDC_NET_PPPOE_GROUP = 1394,
    IDC_NET_PPPOE_USER_LABEL = 1395,
    IDC_NET_PPPOE_PASSWORD_LABEL = 1396,
    IDC_NET_ADDRESS_LABEL = 1397,
    IDC_NET_GATEWAY_LABEL = 1398,
    IDC_NET_NETMASK_LABEL = 1399,
    IDC_NET_TYPE_GROUP = 1462,
    IDC_NET_WEBPORT_LABEL = 1463,
};

class NetworkConfigPage : public CPropertyPage {
    Q_OBJECT
public:
    NetworkConfigPage() : CPropertyPage("Network", 256) {}
    void OnInitDialog() override;
    // An empty port shows 4090, a port outside 1..65535 the range message; both stay.
    bool OnKillActive() override;
    bool UpdateData() override;

    // Radio handlers.
    void OnStaticIp();
    void OnPppoe();
    void OnDhcp();

    DWORD m_dwAddress = 0, m_dwGateway = 0, m_dwNetMask = 0;  // first octet in the high byte
    int m_iWeb_Port = 0;
    std::string m_strPppoePassword, m_strPppoeUser;
    BYTE m_bIpType = 0;

private:
    void ShowType(BYTE type);
    void EnableAddressControls(bool enable);
    void ShowPppoeControls(bool show);
    int PppoeLimit() const;
};

// Control ids of the DDNS page.
enum DdnsPageIds : int {
    IDC_DDNS_USER = 1040,
    IDC_DDNS_PASSWORD = 1041,
    IDC_DDNS_DOMAIN = 1042,
    IDC_DDNS_SYSTEM = 1195,
    IDC_DDNS_DNS = 1251,
    IDC_DDNS_ENABLE = 1380,
    IDC_DDNS_DISABLE = 1381,
    IDC_DDNS_AUTO = 1469,
};

class CDNSPage : public CPropertyPage {
    Q_OBJECT
public:
    CDNSPage() : CPropertyPage("DDNS", 312) {}
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool UpdateData() override;

    void OnAuto();
    void OnEnable();
    void OnDisable();

    int m_iSystemIndex = 0;  // -1: the device's own name, kept
    int m_iKeptNameItem = -1;  // list position of a device name the list does not know
    std::string m_strDdnsUser, m_strDdnsPassword, m_strDdnsDomain;
    DWORD m_dwDnsServer = 0;
    int m_iAutoDns = 0;
    int m_iDdnsEnable = 0;

private:
    void ApplyAutoDnsRule();
    void EnableAccount(bool enable);
};
