/*
 * Edits the SNTP section and sends a Sync Time request. The section holds whether the device takes
 * its time from an SNTP server or from a date and time set by the user, which server (named or
 * automatic) and the time zone. OnInitDialog loads mode, server and zone from the app's SNTP
 * record, builds the radios and pickers, and lets ShowModeControls show the group for the current
 * mode. The radio handlers change only m_bMode or m_bAutomatic and the widgets. UpdateData copies
 * the edit and zone back into the members. OnSyncTime puts them into a CGI request, sends it off
 * the window's thread, then posts WM_APPLYSNTPSYNC to the sheet.
 */
#include "config/page_sntp.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include "config/core/syscfg_records.h"
#include "config/page_common.h"
#include "config/page_util.h"
#include "config/system_dialog.h"
#include "controls/busy_face.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgSendCommandTimeout = 4064;
// The server edit's length limit, also passed to ReadEditText.
constexpr int kServerMaxChars = 27;
constexpr UINT kReplyBufferBytes = 2048;

QRadioButton* MakeRadio(QWidget* parent, const QString& text, int x, int y, int w)
{
    auto* r = new QRadioButton(text, parent);
    // Auto-exclusion is off because all four radios share one parent but form two pairs. The
    // handlers set each pair's states themselves.
    r->setAutoExclusive(false);
    r->setGeometry(x, y, w, 20);
    return r;
}
}  // namespace

CSNTPPage::~CSNTPPage()
{
    delete m_pDate;
    delete m_pTime;
    delete m_pDateLabel;
    delete m_pTimeLabel;
}

void CSNTPPage::OnInitDialog()
{
    if (g_lpApp) {
        SysCfgRecord<SysCfgSntp> sntp(g_lpApp->DeviceConfig.Sntp);
        m_bMode = sntp.Get(SysCfgSntp::bSntpMode);
        m_strServer = sntp.Get(SysCfgSntp::szSntpServer);
        m_iZoneIndex = sntp.Get(SysCfgSntp::bTimeZone);
    }
    auto* fromServer = MakeRadio(this, "Correct time from SNTP server", 20, 10, 260);
    auto* byUser = MakeRadio(this, "Correct time by user", 20, 60, 260);
    RegisterControl(IDC_SNTP_FROM_SERVER, fromServer);
    RegisterControl(IDC_SNTP_BY_USER, byUser);
    auto* gmt = new QLabel("GMT:", this);
    gmt->setGeometry(40, 34, 40, 20);
    RegisterControl(IDC_SNTP_GMT_LABEL, gmt);
    auto* zone = MakeCombo(this, 90, 34, 330);
    for (int i = 0; i < kTimeZoneCount; ++i) zone->addItem(QString::fromUtf8(TimeZoneName(i)));
    RegisterControl(IDC_SNTP_ZONE, zone);
    auto* serverLabel = new QLabel("SNTP Server:", this);
    serverLabel->setGeometry(40, 100, 90, 20);
    RegisterControl(IDC_SNTP_SERVER_LABEL, serverLabel);
    auto* named = MakeRadio(this, "", 130, 100, 20);
    RegisterControl(IDC_SNTP_NAMED, named);
    auto* edit = MakeEdit(this, 152, 99, 200);
    edit->setMaxLength(kServerMaxChars);
    RegisterControl(IDC_SNTP_SERVER_EDIT, edit);
    auto* automatic = MakeRadio(this, "  Automatic", 130, 126, 200);
    RegisterControl(IDC_SNTP_AUTOMATIC, automatic);
    auto* sync = MakeButton(this, "Sync Time", 20, 220, 100, 24);
    RegisterControl(IDC_SNTP_SYNC, sync);

    // The date and time pickers with their labels, placed in client pixels.
    const float s = g_lpApp ? g_lpApp->fl_UIScale : 1.0f;
    // Positions scale by fl_UIScale, which is 1 with no app; sizes do not scale. At scale 1.5 the
    // pickers sit at x 150.
    const int x = int(100 * s), y = int(100 * s), lx = int(40 * s);
    m_pDate = new QDateEdit(QDate::currentDate(), this);
    m_pDate->setDisplayFormat("yyyy / MM / dd");
    m_pDate->setGeometry(x, y, 120, 20);
    m_pTime = new QTimeEdit(QTime::currentTime(), this);
    m_pTime->setDisplayFormat("HH : mm : ss");
    m_pTime->setGeometry(x, y + 40, 120, 20);
    m_pDateLabel = new QLabel("Date", this);
    m_pDateLabel->setGeometry(lx, y, 50, 20);
    m_pTimeLabel = new QLabel("Time", this);
    m_pTimeLabel->setGeometry(lx, y + 40, 50, 20);
    RegisterControl(IDC_SNTP_DATE, m_pDate);
    RegisterControl(IDC_SNTP_TIME, m_pTime);
    RegisterControl(IDC_SNTP_DATE_LABEL, m_pDateLabel);
    RegisterControl(IDC_SNTP_TIME_LABEL, m_pTimeLabel);

    connect(fromServer, &QRadioButton::clicked, this, [this] { OnFromServer(); });
    connect(byUser, &QRadioButton::clicked, this, [this] { OnByUser(); });
    connect(named, &QRadioButton::clicked, this, [this] { OnNamedServer(); });
    connect(automatic, &QRadioButton::clicked, this, [this] { OnAutomatic(); });
    connect(sync, &QPushButton::clicked, this, [this] { OnSyncTime(); });

    ShowModeControls();
    // An empty stored server means automatic.
    m_bAutomatic = m_strServer.empty() ? 1 : 0;
    named->setChecked(!m_bAutomatic);
    automatic->setChecked(m_bAutomatic);
    edit->setEnabled(!m_bAutomatic);
    ControlsFromMembers();
}

void CSNTPPage::ShowModeControls()
{
    // Any non-zero mode counts as server mode. Each mode shows its own controls and hides the
    // other's.
    const bool server = m_bMode != 0;
    static_cast<QRadioButton*>(Control(IDC_SNTP_FROM_SERVER))->setChecked(server);
    static_cast<QRadioButton*>(Control(IDC_SNTP_BY_USER))->setChecked(!server);
    for (int id : {IDC_SNTP_DATE, IDC_SNTP_TIME, IDC_SNTP_DATE_LABEL, IDC_SNTP_TIME_LABEL})
        Control(id)->setVisible(!server);
    for (int id : {IDC_SNTP_GMT_LABEL, IDC_SNTP_SERVER_LABEL, IDC_SNTP_AUTOMATIC, IDC_SNTP_NAMED, IDC_SNTP_SERVER_EDIT,
                   IDC_SNTP_ZONE})
        Control(id)->setVisible(server);
}

void CSNTPPage::ControlsFromMembers()
{
    static_cast<QLineEdit*>(Control(IDC_SNTP_SERVER_EDIT))->setText(FromDeviceText(m_strServer));
    auto* zone = static_cast<QComboBox*>(Control(IDC_SNTP_ZONE));
    // A stored zone out of range leaves the combo with no selection.
    zone->setCurrentIndex(m_iZoneIndex >= 0 && m_iZoneIndex < zone->count() ? m_iZoneIndex : -1);
}

bool CSNTPPage::UpdateData()
{
    if (!WasShown()) return true;
    // The server held in the app's record, or the member when there is no app, is passed to
    // ReadEditText together with the edit.
    const std::string held =
        g_lpApp ? SysCfgRecord<SysCfgSntp>(g_lpApp->DeviceConfig.Sntp).Get(SysCfgSntp::szSntpServer) : m_strServer;
    ReadEditText(static_cast<QLineEdit*>(Control(IDC_SNTP_SERVER_EDIT)), kServerMaxChars, held, m_strServer);
    // -1 when no zone is selected.
    m_iZoneIndex = static_cast<QComboBox*>(Control(IDC_SNTP_ZONE))->currentIndex();
    return true;
}

void CSNTPPage::OnFromServer()
{
    m_bMode = 1;
    ShowModeControls();
}

void CSNTPPage::OnByUser()
{
    m_bMode = 0;
    ShowModeControls();
}

void CSNTPPage::OnNamedServer()
{
    m_bAutomatic = 0;
    static_cast<QRadioButton*>(Control(IDC_SNTP_NAMED))->setChecked(true);
    static_cast<QRadioButton*>(Control(IDC_SNTP_AUTOMATIC))->setChecked(false);
    Control(IDC_SNTP_SERVER_EDIT)->setEnabled(true);
}

void CSNTPPage::OnAutomatic()
{
    m_bAutomatic = 1;
    static_cast<QRadioButton*>(Control(IDC_SNTP_NAMED))->setChecked(false);
    static_cast<QRadioButton*>(Control(IDC_SNTP_AUTOMATIC))->setChecked(true);
    Control(IDC_SNTP_SERVER_EDIT)->setEnabled(false);
}

bool CSNTPPage::OnSyncTime()
{
    CgiRequest request(CGI_SYNCTIME);
    request.AddCookie();
    // Reads the widgets first so the request carries the current server and zone. Before the page
    // is shown, the loaded members stand.
    UpdateData();
    request.AddIntParam("Mode", m_bMode);
    if (m_bMode) {
        request.AddIntParam("ServerMode", m_bAutomatic);
        // Automatic sends no Server parameter and clears both the member and the edit.
        if (m_bAutomatic) {
            m_strServer.clear();
            static_cast<QLineEdit*>(Control(IDC_SNTP_SERVER_EDIT))->clear();
        } else {
            request.AddStringParam("Server", m_strServer);
        }
        // An unknown zone still sends its index as NationID, with Hour and Minute 0.
        const bool known = m_iZoneIndex >= 0 && m_iZoneIndex < kTimeZoneCount;
        request.AddIntParam("NationID", m_iZoneIndex);
        request.AddIntParam("Hour", known ? TimeZoneTable[m_iZoneIndex].hour : 0);
        request.AddIntParam("Minute", known ? TimeZoneTable[m_iZoneIndex].minute : 0);
    } else {
        // User mode sends the picker values as they are.
        const QDate d = m_pDate->date();
        const QTime t = m_pTime->time();
        request.AddIntParam("Year", d.year());
        request.AddIntParam("Month", d.month());
        request.AddIntParam("Day", d.day());
        request.AddIntParam("Hour", t.hour());
        request.AddIntParam("Minute", t.minute());
        request.AddIntParam("Second", t.second());
    }
    // The sheet stores and sends the section once the request has been answered.
    m_requests.WatchWindow(window());
    m_requests.SetBusyFace(BusyFace(this, {Control(IDC_SNTP_SYNC)}));
    // The worker captures only the URL string, not the request or the page.
    const std::string url = request.Url();
    auto synced = std::make_shared<bool>(false);
    return m_requests.Start(
        [url, synced] {
            char reply[kReplyBufferBytes];
            UINT length = 0;
            CgiReplyStatus status;
            const BOOL ok =
                OrvixSendCommand(CGI_SYNCTIME, url.c_str(), nullptr, 0, &status, reply, &length, sizeof reply, 15, 15);
            // The reply body is not used: one larger than the buffer is dropped, not a failure.
            *synced = ok || status.failure == CgiFailure::ReplyTooLarge;
        },
        [this, synced](bool whole) {
            if (!whole) return;  // cancelled with the sheet
            // Posted whether or not the sync succeeded, and only when a MySystemDialog hosts the
            // page.
            if (auto* sheet = qobject_cast<MySystemDialog*>(Sheet())) sheet->PostSheetMessage(WM_APPLYSNTPSYNC);
            // The timeout message is shown only after the post to the sheet.
            if (!*synced) plat::MessageBoxId(kMsgSendCommandTimeout);
        });
}
