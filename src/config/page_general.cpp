/*
 * Runs the General page. It shows the firmware version, MAC address, turbo step, title and maximum
 * log count from the application globals, and UpdateData writes the edits back. OnServerLog starts
 * or cancels a server-log fetch through ServerLogFetcher, which reports back through a callback
 * handled by OnServerLogDone. m_fetchGeneration tags each start, so a callback from an older or
 * already stopped fetch is dropped. m_bServerLogState is 1 while a fetch runs and 2 otherwise, and
 * the button caption follows it. The firmware-upgrade controls are built but hidden.
 */
#include "config/page_general.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "config/core/progress_block.h"
#include "config/core/server_log.h"
#include "config/core/syscfg_records.h"
#include "config/page_util.h"
#include "config/server_log_dialogs.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"

namespace {
// Upper bound for the log count: OnChangeMaxLog cuts typed values to it, and UpdateData clamps to
// 0..2048.
constexpr int kMaxLogRecords = 2048;
QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }

// The sheet's progress bar through its published block.
class SheetProgressSink : public ProgressSink {
public:
    // Each event is handed to PostProgress for the sheet, with the range or position as its
    // argument.
    void Start() override { PostProgress(PROGRESS_START); }
    void Range(int range) override { PostProgress(PROGRESS_RANGE, range); }
    void Position(int position) override { PostProgress(PROGRESS_POSITION, position); }
    void End() override { PostProgress(PROGRESS_END); }
};
}  // namespace

QString FirmwareVersionText(const std::string& v)
{
    if (v.size() != 4) return {};
    return QString::asprintf("%c.%c.%c.%c", v[0], v[1], v[2], v[3]);
}

QString MacAddressText(const SharedMacText::Bytes& m)
{
    // The 12 characters are paired into six colon-separated groups, e.g. "001122334455" gives
    // "00:11:22:33:44:55".
    return QString::asprintf("%c%c:%c%c:%c%c:%c%c:%c%c:%c%c", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8],
                             m[9], m[10], m[11]);
}

ToolBoxPropertyPage::ToolBoxPropertyPage() : CPropertyPage("General", 277)
{
    // The defaults open the model's log dialog and a *.bin file picker; either member can be
    // overwritten after construction.
    m_showLog = [this](const ServerLogBuffer& buffer) { OpenServerLogDialog(this, buffer); };
    m_pickFirmwareFile = [this](const std::string& start) {
        return QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(start),
                                            QStringLiteral("Firmware files (*.bin)"))
            .toStdString();
    };
}

ToolBoxPropertyPage::~ToolBoxPropertyPage()
{
    // Destroying the page ends a fetch in progress (bounded).
    if (m_fetcher) m_fetcher->Stop(100);
}

void ToolBoxPropertyPage::OnInitDialog()
{
    PageForm form(this);
    auto* progress = new QProgressBar;
    form.Put(0, 0, IDC_GEN_PROGRESS, progress, 1, 3);
    auto* fwPath = new QLineEdit;
    form.Put(1, 0, IDC_GEN_FW_PATH, fwPath, 1, 2);
    form.Put(1, 2, IDC_GEN_FIND, new QPushButton(QStringLiteral("Find...")));
    form.Put(1, 3, IDC_GEN_UPGRADE, new QPushButton(QStringLiteral("Upgrade Firmware")));
    form.Row(2, "Firmware Version:", 0, IDC_GEN_FW_VERSION, new QLabel);
    // The three version texts are hidden, and so are their captions (no caption without a value).
    for (QLabel* caption : {form.Row(3, "Boot Version:", 0, IDC_GEN_BOOT_VERSION, new QLabel),
                            form.Row(4, "FPGA Version:", 0, IDC_GEN_FPGA_VERSION, new QLabel),
                            form.Row(5, "Codec Version:", 0, IDC_GEN_CODEC_VERSION, new QLabel)})
        if (caption) caption->hide();
    form.Row(6, "Mac address :", 0, IDC_GEN_MAC, new QLabel);
    auto* turbo = new QComboBox;
    // Items "1".."30" sit at indexes 0..29, so the index is the step minus one.
    for (int i = 1; i <= 30; ++i) turbo->addItem(QString::number(i));
    form.Row(7, "Turbo step :", 0, IDC_GEN_TURBO, turbo);
    auto* title = new QLineEdit;
    title->setMaxLength(15);
    form.Row(8, "Title :", IDC_GEN_TITLE_LABEL, IDC_GEN_TITLE, title);
    auto* maxLog = new QLineEdit;
    maxLog->setMaxLength(6);
    form.Row(9, "MAX LOG LIST :", IDC_GEN_MAXLOG_LABEL, IDC_GEN_MAXLOG, maxLog);
    auto* serverLog = new QPushButton(QStringLiteral("Server Log"));
    form.Put(9, 2, IDC_GEN_SERVERLOG, serverLog);
    for (int id : {IDC_GEN_PROGRESS, IDC_GEN_FW_PATH, IDC_GEN_FIND, IDC_GEN_UPGRADE, IDC_GEN_BOOT_VERSION,
                   IDC_GEN_FPGA_VERSION, IDC_GEN_CODEC_VERSION})
        Control(id)->hide();
    connect(serverLog, &QPushButton::clicked, this, [this] { OnServerLog(); });
    connect(static_cast<QPushButton*>(Control(IDC_GEN_FIND)), &QPushButton::clicked, this, [this] { OnFind(); });
    connect(maxLog, &QLineEdit::textChanged, this, [this] { OnChangeMaxLog(); });
    // OnServerLog uses the fetcher without a null check, so it needs OnInitDialog to have run
    // first.
    m_fetcher = std::make_unique<ServerLogFetcher>();

    // 1. The hidden upgrade button's caption by the upgrade state.
    const QStringList words = QStringLiteral("Upgrade_Firmware\nCancel").split(QLatin1Char('\n'));
    // State 1 shows the second word, "Cancel"; any other state, including the default 2, shows
    // "Upgrade_Firmware".
    static_cast<QPushButton*>(Control(IDC_GEN_UPGRADE))->setText(m_bUpgradeState == 1 ? words[1] : words[0]);
    if (g_lpApp) {
        AppGlobals& a = *g_lpApp;
        // 2. A version of any other length keeps the initial text.
        const QString version = FirmwareVersionText(a.str_FirmwareVersion);
        if (!version.isEmpty()) m_strFirmwareVersion = version;
        // 3.
        if (a.b_TurboRepeatStep >= 1 && a.b_TurboRepeatStep <= 30) m_iTurboIndex = a.b_TurboRepeatStep - 1;
        // 4.
        m_strMacAddress = MacAddressText(a.sz_MacAddress.Get());
        // 5.
        const std::string& model = a.str_ProductID;
        // The server-log button and the log-count row are hidden for ZK40 and the ZK60 family when
        // CompareFirmwareVersion against fw::kLongPppoeVideoServer returns 2.
        if ((IsZK40(model) || IsZK60Family(model)) && CompareFirmwareVersion(fw::kLongPppoeVideoServer,
                                                                             a.str_FirmwareVersion.Get()) == 2) {
            for (int id : {IDC_GEN_SERVERLOG, IDC_GEN_MAXLOG_LABEL, IDC_GEN_MAXLOG}) Control(id)->hide();
        }
        // 6.
        if (IsZK10Family(model)) {
            // Only the ZK10 family reads the title from the System record; for other models
            // m_strTitle is left unchanged and its row is hidden.
            m_strTitle = SysCfgRecord<SysCfgSystem>(a.DeviceConfig.System).Get(SysCfgSystem::szDeviceTitle);
        } else {
            Control(IDC_GEN_TITLE_LABEL)->hide();
            Control(IDC_GEN_TITLE)->hide();
        }
    }
    // 7.
    fwPath->setText(FromDeviceText(m_strUpgradeFWPath));
    static_cast<QLabel*>(Control(IDC_GEN_FW_VERSION))->setText(m_strFirmwareVersion);
    static_cast<QLabel*>(Control(IDC_GEN_MAC))->setText(m_strMacAddress);
    // Turbo steps 1..30 were stored as indexes 0..29, so step 5 is index 4. Any other index,
    // including the default -1, leaves the combo with no current item.
    turbo->setCurrentIndex(m_iTurboIndex >= 0 && m_iTurboIndex < 30 ? m_iTurboIndex : -1);
    title->setText(FromDeviceText(m_strTitle));
    // Setting the text emits textChanged, so OnChangeMaxLog already applies the 2048 cap to the
    // initial value.
    maxLog->setText(QString::number(m_iMaxLogList));
}

void ToolBoxPropertyPage::OnChangeMaxLog()
{
    QLineEdit* edit = Edit(this, IDC_GEN_MAXLOG);
    const std::string digits = KeepEditDigits(edit);
    if (digits.empty()) return;
    // Six or more digits count as over the cap without conversion, so "123456" becomes 2048. For
    // example, "5000" also becomes 2048, while "300" stays.
    const long value = digits.size() > 5 ? kMaxLogRecords + 1 : std::stol(digits);
    const int accepted = int(std::min<long>(value, kMaxLogRecords));
    // The text is rewritten only when it differs, which stops the textChanged signal from
    // recursing; for example, "0300" is rewritten as "300".
    if (edit->text() != QString::number(accepted)) {
        edit->setText(QString::number(accepted));
        edit->setCursorPosition(int(edit->text().size()));
    }
}

bool ToolBoxPropertyPage::UpdateData()
{
    const int turbo = static_cast<QComboBox*>(Control(IDC_GEN_TURBO))->currentIndex();
    // With no combo selection this stores -1.
    m_iTurboIndex = turbo;
    const QString maxLog = Edit(this, IDC_GEN_MAXLOG)->text();
    // An empty edit keeps the previous count; otherwise the result of toInt is clamped to 0..2048.
    if (!maxLog.isEmpty()) m_iMaxLogList = std::clamp(maxLog.toInt(), 0, kMaxLogRecords);
    const std::string held = g_lpApp ? SysCfgRecord<SysCfgSystem>(g_lpApp->DeviceConfig.System).Get(SysCfgSystem::szDeviceTitle)
                                     : m_strTitle;  // what the device holds now
    ReadEditText(Edit(this, IDC_GEN_TITLE), 15, held, m_strTitle);
    return true;
}

void ToolBoxPropertyPage::SetServerLogCaption(bool fetching)
{
    // String 1304 "Server Log$Cancel".
    char first[50], second[50];
    SplitTwoStateString("Server Log$Cancel", first, second);
    static_cast<QPushButton*>(Control(IDC_GEN_SERVERLOG))->setText(QString::fromLatin1(fetching ? second : first));
}

void ToolBoxPropertyPage::OnServerLog()
{
    // UpdateData runs first so the fetch uses the count now in the edit.
    UpdateData();
    if (m_bServerLogState != 1) {
        SetServerLogCaption(true);
        m_fetcher->Stop(10);  // an earlier fetch, if any
        m_fetcher->SetMaxCount(m_iMaxLogList);
        m_bServerLogState = 1;
        // A result of an earlier fetch still on its way belongs to no one.
        const unsigned generation = ++m_fetchGeneration;
        // The callback captures the generation of this start. StopServerLog and any later start
        // increment m_fetchGeneration, so a superseded fetch's callback reaches nothing.
        const bool started = m_fetcher->Start(std::make_shared<SheetProgressSink>(), [this, generation](int result) {
            if (generation == m_fetchGeneration) OnServerLogDone(result);
        });
        // A failed start restores the idle caption and state 2 at once, since no callback will
        // come.
        if (!started) {
            SetServerLogCaption(false);
            m_bServerLogState = 2;
        }
        return;
    }
    // Pressed while fetching, the same button acts as Cancel.
    StopServerLog();
}

void ToolBoxPropertyPage::StopServerLog()
{
    if (m_bServerLogState != 1 || !m_fetcher) return;
    ++m_fetchGeneration;  // a result already on its way belongs to no one
    SetServerLogCaption(false);
    m_fetcher->Stop(100);
    m_bServerLogState = 2;
    // The sheet's progress bar gets an end event here because the dropped result will not end it.
    PostProgress(PROGRESS_END);
}

void ToolBoxPropertyPage::OnServerLogDone(int result)
{
    // Cancelled while the result was on its way: the user asked for no log.
    if (m_bServerLogState != 1) return;
    // Only a received result opens the log; an empty or failed result ends the fetch without one.
    // Any other result value leaves state 1 and the Cancel caption in place.
    if (result == ServerLogReceived && m_showLog) m_showLog(m_fetcher->Buffer());
    if (result == ServerLogReceived || result == ServerLogEmpty || result == ServerLogFailed) {
        SetServerLogCaption(false);
        m_fetcher->Stop(100);
        m_bServerLogState = 2;
    }
}

void ToolBoxPropertyPage::OnFind()
{
    // The path "UnKnown" is treated as no path, so the picker opens without a start folder.
    const std::string start = m_strUpgradeFWPath == "UnKnown" ? std::string() : m_strUpgradeFWPath;
    const std::string chosen = m_pickFirmwareFile ? m_pickFirmwareFile(start) : std::string();
    // An empty pick leaves the old path and the edit unchanged.
    if (chosen.empty()) return;
    m_strUpgradeFWPath = chosen;
    Edit(this, IDC_GEN_FW_PATH)->setText(FromDeviceText(chosen));
}
