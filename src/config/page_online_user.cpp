/*
 * Shows the users logged in to the device, taken from the ONLINE section of the device
 * configuration that the app holds, and fetches that section again on request. OnInitDialog builds
 * a tree list and a refresh button; the list gets a CH column only on multi-channel ZK10-family
 * DVRs. FillList then turns the cached image into rows. OnRefresh fetches the section off the
 * window's thread through m_requests into a scratch buffer. Only a complete, successful fetch is
 * copied over g_lpApp->DeviceConfig.Online, and FillList then redraws the list from it.
 */
#include "config/page_online_user.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>
#include <cstring>
#include <memory>

#include "config/core/syscfg_records.h"
#include "config/page_util.h"
#include "controls/busy_face.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "platform/messages.h"

namespace {
// Message id shown when the fetch of the ONLINE section fails.
constexpr int kMsgGetConfigError = 4029;
// FillList reads entries 0..4 and skips any with an empty name, so the list can have fewer than
// five rows.
constexpr int kListedEntries = 5;

// True only with an app, a ZK10-family product id and IsMultiCh(). Both OnInitDialog (extra
// column, narrower widths) and FillList (channel cell) ask it.
bool MultiChannelDvr() { return g_lpApp && IsZK10Family(g_lpApp->str_ProductID.Get()) && IsMultiCh(); }

QString LevelText(BYTE level)
{
    switch (level) {
    case USERLEVEL_GUEST: return QStringLiteral("GUEST");
    case USERLEVEL_NORMAL: return QStringLiteral("NORMAL USER");
    case USERLEVEL_HIGH: return QStringLiteral("HIGH USER");
    case USERLEVEL_SUPERVISOR: return QStringLiteral("SUPERVISOR");
    default: return {};
    }
}

QString QualityText(BYTE quality)
{
    static const char* const kQuality[3] = {"HIGH", "MIDDLE", "LOW"};
    // Codes 0..2 index the table, and any larger code gives an empty cell instead of reading past
    // it.
    return quality < 3 ? QString::fromLatin1(kQuality[quality]) : QString();
}
}  // namespace

QString OnlineResolutionText(const std::string& productId, bool pal, int resolution)
{
    // Codes outside 0..2 return early, so every table below is indexed in range.
    if (resolution < 0 || resolution > 2) return {};
    static const char* const kVideoServer[2][3] = {{"704*480", "352*240", "176*120"},
                                                   {"704*576", "352*288", "176*144"}};
    static const char* const kZK50[3] = {"640*480", "320*240", "160*120"};
    static const char* const kOther[2][3] = {{"640*456", "320*228", "160*114"}, {"640*552", "320*276", "160*138"}};
    // pal picks the second row. For example, a ZK40 with pal true and resolution 1 gives
    // "352*288"; the ZK50 table ignores pal.
    if (IsZK40(productId) || IsZK60Family(productId)) return QString::fromLatin1(kVideoServer[pal][resolution]);
    if (IsZK50(productId)) return QString::fromLatin1(kZK50[resolution]);
    return QString::fromLatin1(kOther[pal][resolution]);
}

void COnlineUserPage::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    auto* list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    const bool multi = MultiChannelDvr();
    QStringList headers{QStringLiteral("Name"), QStringLiteral("IP Address"), QStringLiteral("Level"),
                        QStringLiteral("Resolution"), QStringLiteral("Quality")};
    if (multi) headers << QStringLiteral("CH");
    list->setColumnCount(int(headers.size()));
    list->setHeaderLabels(headers);
    // Six widths allow for the CH column. The loop uses only columnCount() of them, so without CH
    // the last one is unused. With CH, the Level, Resolution and Quality columns shrink from 80 to
    // 60, 60 and 50.
    const int widths[6] = {40, 80, multi ? 60 : 80, multi ? 60 : 80, multi ? 50 : 80, 40};
    for (int c = 0; c < list->columnCount(); ++c) list->setColumnWidth(c, widths[c]);
    layout->addWidget(list);
    RegisterControl(IDC_ONLINE_LIST, list);
    auto* refresh = new QPushButton(QStringLiteral("Info \nRefresh"), this);
    layout->addWidget(refresh, 0, Qt::AlignRight);
    RegisterControl(IDC_ONLINE_REFRESH, refresh);
    connect(refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    // Opening draws from the image already in memory; nothing is fetched here.
    FillList(false);
}

// Valid only after OnInitDialog has registered the list.
QTreeWidget* COnlineUserPage::List() const { return static_cast<QTreeWidget*>(Control(IDC_ONLINE_LIST)); }

void COnlineUserPage::FillList(bool /*refreshed: the same texts as at opening*/)
{
    // The rows and the count are reset before the app check, so with no app the list stays empty
    // and m_wEntryCount is 0.
    List()->clear();
    m_wEntryCount = 0;
    if (!g_lpApp) return;
    const std::string& model = g_lpApp->str_ProductID;
    // Any non-zero video standard selects the PAL sizes.
    const bool pal = g_lpApp->b_VideoStandard != 0;
    const bool multi = MultiChannelDvr();
    SysCfgRecord<SysCfgOnline> online(g_lpApp->DeviceConfig.Online);
    for (int i = 0; i < kListedEntries; ++i) {
        const std::string name = online.Get(SysCfgOnline::EntryField(i, OnlineUserEntry::szUserName));
        if (name.empty()) continue;
        const DWORD address = online.Get(SysCfgOnline::EntryField(i, OnlineUserEntry::abAddress));
        const BYTE resolution = online.Get(SysCfgOnline::EntryField(i, OnlineUserEntry::bResolution));
        QStringList row{FromDeviceText(name), QString::fromStdString(IpToDotted(address)),
                        LevelText(online.Get(SysCfgOnline::EntryField(i, OnlineUserEntry::bLevel))),
                        // The model's texts, also after "Info Refresh".
                        OnlineResolutionText(model, pal, resolution),
                        QualityText(online.Get(SysCfgOnline::EntryField(i, OnlineUserEntry::bQuality)))};
        if (multi) {
            const BYTE ch = online.Get(SysCfgOnline::EntryField(i, OnlineUserEntry::bChannel));
            // Channel 0 reads "DVR". Other channels are padded to two places, so 3 shows as " 3".
            row << (ch == 0 ? QStringLiteral("DVR") : QString::asprintf("%2d", int(ch)));
        }
        List()->addTopLevelItem(new QTreeWidgetItem(row));
        // Counts rows shown, not entry slots read.
        ++m_wEntryCount;
    }
    FitColumnsToText(List());
}

bool COnlineUserPage::OnRefresh()
{
    // With no app nothing is started and the caller gets false.
    if (!g_lpApp) return false;
    // Tying the request to the window lets closing it cancel the work; the busy face covers the
    // refresh button while the request runs.
    m_requests.WatchWindow(window());
    m_requests.SetBusyFace(BusyFace(this, {Control(IDC_ONLINE_REFRESH)}));
    // Fetched into a scratch image first: a failed or short reply leaves the old one.
    auto fresh = std::make_shared<std::array<BYTE, SysCfgOnline::kSize>>();
    // Shared pointers keep the buffer and the flag alive for both lambdas, which may run after
    // this call returns. fetched carries the GetSysCfg result from the work step to the completion
    // step.
    auto fetched = std::make_shared<bool>(false);
    // A non-zero GetSysCfg return counts as a successful fetch of the full kSize bytes.
    return m_requests.Start([fresh, fetched] { *fetched = GetSysCfg(SYSCFG_ONLINE, fresh->data(), int(fresh->size())) != 0; },
                            [this, fresh, fetched](bool whole) {
                                if (!whole || !g_lpApp) return;  // cancelled: nothing to tell
                                if (!*fetched) {
                                    plat::MessageBoxId(kMsgGetConfigError);
                                    return;
                                }
                                // The only place the app's ONLINE image is overwritten. All kSize
                                // bytes are copied before the list is rebuilt from them.
                                std::memcpy(g_lpApp->DeviceConfig.Online, fresh->data(), fresh->size());
                                FillList(true);
                            });
}
