#include "config/config_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "config/core/syscfg_records.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"

namespace {
DeviceConfigImages& Cfg() { return g_lpApp->DeviceConfig; }
const std::string& ModelCode() { return g_lpApp->str_ProductID; }
}  // namespace

void PlaceholderPage::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(Caption(), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

void CPeripheralPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgPeri> peri(Cfg().Peri);
    m_iDev1Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(0)));
    m_iDev2Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(1)));
    m_iDev1Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(0)));
    m_iDev2Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(1)));
    m_iDev1Id = peri.Get(SysCfgPeri::abPeriId.at(0));
    m_iDev2Id = peri.Get(SysCfgPeri::abPeriId.at(1));
}

void AlarmPropertyPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgAlarm> alarm(Cfg().Alarm);
    const bool zk10 = IsZK10Family(ModelCode()) != 0;
    m_iDurationIndex = AlarmDurationIndex(alarm.Get(SysCfgAlarm::wAlarmDuration), zk10);
    const BYTE post = alarm.Get(SysCfgAlarm::bPostPictures);
    m_iPictureCountIndex = post ? post - 1 : 0;
    m_bPictureSize = alarm.Get(SysCfgAlarm::bAlarmPictureSize);
    m_bAction = alarm.Get(SysCfgAlarm::bAlarmAction);
    m_bAlarmSource = alarm.Get(SysCfgAlarm::bAlarmSource) == 1 ? 1 : 2;
    m_bAutoSwitch = g_lpApp->m_Setting.m_bAlarmAutoSwitchVideo;
}

void CSNTPPage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgSntp> sntp(Cfg().Sntp);
    m_strServer = sntp.Get(SysCfgSntp::szSntpServer);
    m_iZoneIndex = sntp.Get(SysCfgSntp::bTimeZone);
    m_bMode = sntp.Get(SysCfgSntp::bSntpMode);
    m_bAutomatic = m_strServer.empty() ? 1 : 0;
}

void DevicePage::OnInitDialog()
{
    PlaceholderPage::OnInitDialog();
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgRs485> rs(Cfg().Rs485);
    for (int ch = 0; ch < SysCfgRs485::kChannels; ++ch) {
        m_abKind[size_t(ch)] = rs.Get(SysCfgRs485::abDeviceKind.at(ch));
        m_abId[size_t(ch)] = rs.Get(SysCfgRs485::abDeviceId.at(ch));
        m_abProtocol[size_t(ch)] = rs.Get(SysCfgRs485::abProtocol.at(ch));
        m_adwBaud[size_t(ch)] = rs.Get(SysCfgRs485::adwBaudRate.at(ch));
    }
}

