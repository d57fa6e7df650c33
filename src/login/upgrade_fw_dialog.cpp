/*
 * Runs two dialogs of the firmware upgrade. CConnectDialog hands the login window's texts to the
 * Login worker, animates its text on a timer and ends only when a WM_LOGINRESULT message event
 * arrives. CUpgradeFWDlg picks its mode from the device model. Image mode loads one firmware image
 * and uploads it on the thread kept in AppGlobals, which EndGlobalThread ends before each
 * replacement. Set mode loads a folder's file set and uploads it on a thread the dialog owns and
 * stops through m_setControl. Both uploads report through the dialog's UpgradeLink, and event()
 * applies their enable, progress and end messages to the controls.
 */
#include "login/upgrade_fw_dialog.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <vector>

#include "controls/busy_face.h"
#include "controls/text_need.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "login/core/login_worker.h"
#include "login/path_prompts.h"
#include "platform/messages.h"

namespace {

// One tick of the moving dots after "Connect ADDRESS"; four ticks make one cycle of one to four
// dots.
constexpr int kConnectTimerMs = 300;
constexpr uint32_t kEndThreadMs = 10;
// The bounded end given to the set thread when the dialog is destroyed, longer than the 10 ms used
// before a new upload or on Cancel.
constexpr uint32_t kSetThreadEndOnCloseMs = 100;
constexpr const char* kConnectWord = "Connect";  // first word of "Connect\nStop_Connect"

// Models of Image mode, which uploads one file; ZK10-family models take Set mode instead (see
// OnInitDialog).
bool IsImageModel() { return IsZK40() || IsZK50() || IsZK60Family(); }

void ShowLoadFailure(const FirmwareLoadResult& r)
{
    // A load failure carries either a string id or its own text; the id is used whenever it is
    // non-zero.
    if (r.messageId) plat::MessageBoxId(r.messageId, plat::MessageKind::Error);
    else plat::MessageBoxText(r.text, plat::MessageKind::Error);
}

// Wakes the thread held in h_UpgradeFirmwareThread until it has ended, then
// its bounded end.
void EndGlobalThread(uint32_t ms)
{
    // Without the application globals there is no slot and nothing to end.
    if (!g_lpApp) return;
    AppGlobals& a = *g_lpApp;
    if (a.fn_StopUpgradeFirmwareThread) {
        // Up to 40 rounds of a stop request and a 50 ms wait, about 2 s at most, before the
        // bounded end; a null or already ended handle skips the rounds, and without a stop
        // function no round runs.
        for (int i = 0; i < 40 && a.h_UpgradeFirmwareThread && !a.h_UpgradeFirmwareThread->HasEnded(); ++i) {
            a.fn_StopUpgradeFirmwareThread();
            plat::WaitForSingleObject(a.h_UpgradeFirmwareThread, 50);
        }
    }
    plat::EndThreadBounded(a.h_UpgradeFirmwareThread, ms);
    // The stop function and id are cleared after the end, so the next call skips the stop rounds
    // until a new thread installs its own stop function.
    a.fn_StopUpgradeFirmwareThread = nullptr;
    a.dw_UpgradeFirmwareThreadId = 0;
}

}  // namespace

void EndUpgradeFirmwareThread()
{
    // Uses the same short 10 ms end as a new upload and Cancel.
    EndGlobalThread(kEndThreadMs);
}

// ================================================================ connect dialog

CConnectDialog::CConnectDialog(const QString& address, const QString& userName, const QString& password,
                               const QString& port, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_address(address), m_userName(userName), m_password(password), m_port(port)
{
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    // As large as the widest of its texts ("Connect ADDRESS ....") needs at
    // the dialog's font, never smaller than 236 by 20; the box keeps its
    // margins around it (no wider than the screen's work area).
    m_text->setText(QStringLiteral("%1 %2 ....").arg(QString::fromLatin1(kConnectWord), m_address));
    const QFontMetrics fm(m_text->font());
    int width = std::max({236, m_text->sizeHint().width(), fm.horizontalAdvance(m_text->text())});
    const int height = std::max(20, m_text->sizeHint().height());
    // The cap is the work area less the 24 px of margins, never below 236: on an area 1000 px
    // wide, a text needing 1200 px gets a label 976 px wide.
    if (const QScreen* s = QGuiApplication::primaryScreen()) width = std::min(width, std::max(236, s->availableGeometry().width() - 24));
    m_text->setGeometry(12, 14, width, height);
    // 12 px of margin left and right of the text, 14 above and 14 below it.
    setFixedSize(width + 24, height + 28);
    m_timer = new QTimer(this);
    m_timer->setInterval(kConnectTimerMs);
    connect(m_timer, &QTimer::timeout, this, &CConnectDialog::OnTimer);
    // The worker starts from the constructor, so it is already running before the caller's exec.
    OnInitDialog();
}

CConnectDialog::~CConnectDialog()
{
    if (m_link) m_link->Detach();
}

void CConnectDialog::OnInitDialog()
{
    // The dialog's texts are copied into the worker as std::string before its thread starts.
    Login* login = Login::CreateInstance();
    // The link is the worker's notify target for this dialog; the destructor calls Detach on it.
    m_link = std::make_shared<UpgradeLink>(this);
    login->m_notify = m_link;
    login->m_strUsername = m_userName.toStdString();
    login->m_strPassword = m_password.toStdString();
    login->m_strServerName = m_address.toStdString();
    login->m_strPort = m_port.toStdString();
    m_timer->start();
    // Before the first tick the text has no dots; the first tick shows one.
    m_text->setText(QStringLiteral("%1 %2").arg(QString::fromLatin1(kConnectWord), m_address));
    if (!login->CreateThread()) {
        // Without a worker nothing would ever end the dialog.
        m_timer->stop();
        // done is deferred to the event loop so it runs after the caller's exec has started;
        // called here, inside the constructor, it would come before exec, which would then wait
        // anyway.
        QTimer::singleShot(0, this, [this] { done(-1); });
    }
}

QString CConnectDialog::Text() const
{
    return m_text->text();
}

void CConnectDialog::OnTimer()
{
    static const char* const kDots[4] = {".", "..", "...", "...."};
    // m_counter 0 shows ".", 3 shows "....", 4 starts over with "."; the unsigned wrap keeps the
    // cycle, since 2^32 is a multiple of 4.
    m_text->setText(QStringLiteral("%1 %2 %3")
                        .arg(QString::fromLatin1(kConnectWord), m_address, QString::fromLatin1(kDots[m_counter % 4])));
    ++m_counter;
}

void CConnectDialog::OnLoginResult(long result)
{
    m_timer->stop();
    // Only 1 ends with 1; every other value, 0 included, ends with -1.
    done(result == 1 ? 1 : -1);
}

bool CConnectDialog::event(QEvent* e)
{
    if (e->type() == UpgradeMessageEvent::EventType()) {
        auto* m = static_cast<UpgradeMessageEvent*>(e);
        if (m->Message() == WM_LOGINRESULT) OnLoginResult(m->LParam());
        // Every UpgradeMessageEvent is taken here, and those with other messages are dropped; all
        // other events go on to QDialog.
        return true;
    }
    return QDialog::event(e);
}

// ================================================================ firmware dialog

CUpgradeFWDlg::CUpgradeFWDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Upgrade Firware"));
    m_link = std::make_shared<UpgradeLink>(this);
    // m_setControl exists from the start, so endSetThread has a control to stop even before the
    // first set upload.
    m_setControl = std::make_shared<UploadControl>();
    buildControls();
    OnInitDialog();
}

CUpgradeFWDlg::~CUpgradeFWDlg()
{
    m_link->Detach();
    // The set thread belongs to this dialog; the single-image thread is left
    // to its own end (or to shut-down), reporting to nobody.
    endSetThread(kSetThreadEndOnCloseMs);
    // Releases the dialog's hold on each entry's data only after the set thread has been ended.
    for (auto& e : m_set) e.data.reset();
}

void CUpgradeFWDlg::buildControls()
{
    auto* versionLabel = new QLabel(QStringLiteral("Firmware Version :"), this);
    auto* version = new QLabel(this);
    version->setTextFormat(Qt::PlainText);  // the device's text is shown as it stands, never as markup
    m_controls[IDC_FW_VERSION] = version;

    auto* fileLabel = new QLabel(QStringLiteral("Firmware :"), this);
    auto* path = new QLineEdit(this);
    // The path can only be shown here; it changes through Find... alone.
    path->setReadOnly(true);
    m_controls[IDC_FW_FILE_PATH] = path;
    auto* find = new QPushButton(QStringLiteral("Find..."), this);
    m_controls[IDC_FW_FIND] = find;

    auto* combo = new QComboBox(this);
    combo->hide();
    // The hidden combo shares the path's rectangle (see below).
    m_controls[IDC_FW_FILE_COMBO] = combo;

    auto* progress = new QProgressBar(this);
    // The 0 to 100 range matches the clamp in setProgress.
    progress->setRange(0, 100);
    progress->setValue(0);
    m_controls[IDC_FW_PROGRESS] = progress;

    auto* upgrade = new QPushButton(QStringLiteral("Upgrade"), this);
    m_controls[IDC_FW_UPGRADE] = upgrade;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_controls[IDC_FW_CANCEL] = cancel;

    // Every label, field and button is as large as its text needs at the
    // window's font and never smaller than at the usual font; the window
    // grows with them. At the usual font: the version row 20 high with its
    // label 120 and the version 250 wide, the file row 22 high with its
    // label 80, the path 210 and "Find..." 72 by 24, the bar 20 high, the
    // buttons 80 by 28, in a window 400 by 168.
    const int margin = 14;
    const int versionLabelWidth = std::max(120, versionLabel->sizeHint().width());
    const int versionHeight = std::max({20, versionLabel->sizeHint().height(), version->sizeHint().height()});
    const int versionWidth = std::max(250, QFontMetrics(version->font()).horizontalAdvance(QStringLiteral("0.0.0.0")));
    const int fileLabelWidth = std::max(80, fileLabel->sizeHint().width());
    const int fieldHeight = std::max({22, fileLabel->sizeHint().height(), path->sizeHint().height(),
                                      combo->sizeHint().height()});
    const int findWidth = std::max(72, ButtonTextNeed(find).width());
    // Find... is at least 2 px higher than the field; it is centred on the row, so with 24 and 22
    // it starts 1 px above it.
    const int findHeight = std::max({24, ButtonTextNeed(find).height(), fieldHeight + 2});
    const int barHeight = std::max(20, QFontMetrics(progress->font()).height() + 6);  // its per cent text
    int buttonWidth = 80, buttonHeight = 28;
    for (QPushButton* b : {upgrade, cancel}) {
        const QSize need = ButtonTextNeed(b);
        buttonWidth = std::max(buttonWidth, need.width());
        buttonHeight = std::max(buttonHeight, need.height());
    }
    // At the usual font, inner is max(372, 120+2+250=372, 80+2+210+8+72=372, 2*80+20=180) = 372,
    // so the window is 14+372+14 = 400 wide.
    const int inner = std::max({372, versionLabelWidth + 2 + versionWidth, fileLabelWidth + 2 + 210 + 8 + findWidth,
                                2 * buttonWidth + 20});
    const int width = margin + inner + margin;

    versionLabel->setGeometry(margin, 14, versionLabelWidth, versionHeight);
    version->setGeometry(margin + versionLabelWidth + 2, 14, inner - versionLabelWidth - 2, versionHeight);
    const int fileTop = 14 + versionHeight + 12;
    fileLabel->setGeometry(margin, fileTop, fileLabelWidth, fieldHeight);
    // The path takes what the row leaves beside the label and Find...: 372-80-2-8-72 = 210 at the
    // usual font.
    const QRect field(margin + fileLabelWidth + 2, fileTop, inner - fileLabelWidth - 2 - 8 - findWidth, fieldHeight);
    path->setGeometry(field);
    combo->setGeometry(field);
    find->setGeometry(margin + inner - findWidth, fileTop - (findHeight - fieldHeight) / 2, findWidth, findHeight);
    const int barTop = fileTop + fieldHeight + 16;
    progress->setGeometry(margin, barTop, inner, barHeight);
    // At the usual font the file row starts at 14+20+12 = 46, the bar at 46+22+16 = 84 and the
    // buttons at 84+20+20 = 124, so the window is 124+28+16 = 168 high.
    const int buttonsTop = barTop + barHeight + 20;
    // Upgrade and Cancel are centred with 20 px between them: (400-180)/2 = 110 at the usual font.
    const int buttonsLeft = (width - (2 * buttonWidth + 20)) / 2;
    upgrade->setGeometry(buttonsLeft, buttonsTop, buttonWidth, buttonHeight);
    cancel->setGeometry(buttonsLeft + buttonWidth + 20, buttonsTop, buttonWidth, buttonHeight);
    setFixedSize(width, buttonsTop + buttonHeight + 16);
    // With autoDefault off on all three, Enter in the dialog presses none of these buttons.
    upgrade->setAutoDefault(false);
    cancel->setAutoDefault(false);
    find->setAutoDefault(false);

    connect(find, &QPushButton::clicked, this, &CUpgradeFWDlg::OnFind);
    connect(upgrade, &QPushButton::clicked, this, &CUpgradeFWDlg::OnUpgradeButton);
    connect(cancel, &QPushButton::clicked, this, &CUpgradeFWDlg::OnCancel);
    connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &CUpgradeFWDlg::OnSelchangeFileCombo);
}

QWidget* CUpgradeFWDlg::Control(int id) const
{
    auto it = m_controls.find(id);
    // Unknown ids give nullptr; the accessors below cast without a check, so they serve only the
    // ids registered in buildControls.
    return it == m_controls.end() ? nullptr : it->second;
}

QString CUpgradeFWDlg::FilePathText() const { return static_cast<QLineEdit*>(Control(IDC_FW_FILE_PATH))->text(); }
QString CUpgradeFWDlg::VersionText() const { return static_cast<QLabel*>(Control(IDC_FW_VERSION))->text(); }
bool CUpgradeFWDlg::UpgradeEnabled() const { return Control(IDC_FW_UPGRADE)->isEnabled(); }
int CUpgradeFWDlg::ProgressValue() const { return static_cast<QProgressBar*>(Control(IDC_FW_PROGRESS))->value(); }
bool CUpgradeFWDlg::ProgressShown() const { return !Control(IDC_FW_PROGRESS)->isHidden(); }

void CUpgradeFWDlg::showFields()
{
    static_cast<QLineEdit*>(Control(IDC_FW_FILE_PATH))->setText(QString::fromStdString(m_filePath));
    static_cast<QLabel*>(Control(IDC_FW_VERSION))->setText(m_version);
}

void CUpgradeFWDlg::setProgress(int value, bool shown)
{
    auto* bar = static_cast<QProgressBar*>(Control(IDC_FW_PROGRESS));
    // Values are clamped: 150 shows 100, -5 shows 0.
    bar->setValue(std::clamp(value, 0, 100));
    bar->setVisible(shown);
}

void CUpgradeFWDlg::OnInitDialog()
{
    Control(IDC_FW_FILE_COMBO)->hide();
    setProgress(0, false);
    // Without g_lpApp, or for a model of neither kind, the mode stays None, and Find... and
    // Upgrade then change no file and start no upload.
    if (!g_lpApp) return;
    AppGlobals& a = *g_lpApp;
    if (IsImageModel()) {
        m_mode = Mode::Image;
        // m_strUpgradeFWPath keeps its trailing separator as OnFind stores it, so the file name is
        // appended directly.
        m_filePath = a.m_Setting.m_strUpgradeFWPath + "KERNEL.BIN";
        const std::string& v = a.str_FirmwareVersion;
        if (v.size() >= 4) m_version = QStringLiteral("%1.%2.%3.%4").arg(QChar(v[0]), QChar(v[1]), QChar(v[2]), QChar(v[3]));
        else m_version = QString::fromStdString(v);
    } else if (IsZK10Family()) {
        m_mode = Mode::Set;
        // The model's file set is chosen whether or not the version arrives,
        // so Upgrade never works on a missing set.
        std::array<std::string, kFirmwareSetEntries> names;
        // Without a known set the names stay empty, and OnFwdlgUpgradeSet refuses with a message.
        m_haveSet = FirmwareSetFileNames(a.str_ProductID, names);
        for (size_t i = 0; i < kFirmwareSetEntries; ++i) {
            m_set[i] = FirmwareSetEntry{};
            m_set[i].fileName = m_haveSet ? names[i] : std::string();
        }
        // The version arrives beside the window's thread: the dialog is up at once.
        auto reply = std::make_shared<std::vector<char>>(1024, 0);
        auto length = std::make_shared<UINT>(0);
        auto ok = std::make_shared<bool>(false);
        m_requests.SetBusyFace(BusyFace(this, {Control(IDC_FW_UPGRADE)}));
        m_requests.Start(
            [reply, length, ok] {
                CgiRequest r(CGI_GETVERSION);
                r.AddCookie();
                *ok = OrvixSendCommand(CGI_GETVERSION, r.GetUrl(), nullptr, 0, nullptr, reply->data(), length.get(),
                                       UINT(reply->size() - 1), 15, 15, true) != 0;
            },
            [this, reply, length, ok](bool whole) {
                // Nothing changes unless whole is true, the send succeeded and the globals exist;
                // the version then stays empty.
                if (!whole || !*ok || !g_lpApp) return;
                // strnlen stops at the first zero within the reported length: reply "1.0\0xx" with
                // length 6 shows "1.0".
                m_version = QString::fromLatin1(reply->data(), int(strnlen(reply->data(), *length)));
                // On success the path also switches to the stored file-set folder.
                m_filePath = g_lpApp->m_Setting.m_strUpgradeDVRFWPath;
                showFields();
            });
    }
    // Shows the first fields at once; in Set mode the version and folder appear later, with the
    // reply.
    showFields();
}

void CUpgradeFWDlg::OnFind()
{
    if (!g_lpApp) return;
    CSettingINI& s = g_lpApp->m_Setting;
    if (m_mode == Mode::Image) {
        // The stored value "UnKnown" starts the prompt without a folder.
        const std::string start = s.m_strUpgradeFWPath == "UnKnown" ? std::string() : s.m_strUpgradeFWPath;
        // A cancelled or empty choice changes nothing.
        if (auto chosen = PromptForFirmwareFile(this, start); chosen && !chosen->empty()) {
            m_filePath = *chosen;
            const size_t cut = m_filePath.find_last_of("\\/");
            // Stores the folder with its trailing separator: "C:\fw\k.bin" stores "C:\fw\"; a path
            // without a separator is stored whole.
            s.m_strUpgradeFWPath = cut == std::string::npos ? m_filePath : m_filePath.substr(0, cut + 1);
        }
    } else if (m_mode == Mode::Set) {
        if (auto chosen = PromptForFolder(this, QStringLiteral("Firmware folder"), m_filePath)) {
            std::string folder = *chosen;
            while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
            m_filePath = folder;
            s.m_strUpgradeDVRFWPath = folder;
        }
    }
    showFields();
}

void CUpgradeFWDlg::OnUpgradeButton()
{
    // In Mode::None a click does nothing.
    if (m_mode == Mode::Image) OnFwdlgUpgrade();
    else if (m_mode == Mode::Set) OnFwdlgUpgradeSet();
}

void CUpgradeFWDlg::OnFwdlgUpgrade()
{
    if (!g_lpApp) return;
    FirmwareImage image;
    const FirmwareLoadResult loaded = LoadFirmwareImage(m_filePath, image);
    // A failed load shows its message and starts no thread; the bar stays as it was.
    if (!loaded.ok) {
        ShowLoadFailure(loaded);
        return;
    }
    setProgress(0, true);
    AppGlobals& a = *g_lpApp;
    UploadJob job;
    job.fileSet = false;
    // Each image record becomes one part named by its type name; the total is the image file's
    // size.
    for (const auto& rec : image.records) job.parts.push_back(UploadPart{rec.typeName, rec.data});
    job.totalBytes = image.fileSize;
    job.serverName = a.m_Setting.m_strServerName;
    job.webPort = a.m_Setting.m_wWebPort;
    job.link = m_link;
    // Each job gets a fresh control, and the stop function installed below captures this job's
    // control.
    job.control = std::make_shared<UploadControl>();

    // Whatever still holds the global slot, an earlier upload or a Cancel request, is ended before
    // its handle is overwritten.
    EndGlobalThread(kEndThreadMs);
    uint32_t id = 0;
    // The job is captured by copy, so the thread works on its own parts, link and control.
    a.h_UpgradeFirmwareThread = plat::CreateThread([job] { return RunFirmwareUpload(job); }, &id);
    if (a.h_UpgradeFirmwareThread) {
        a.dw_UpgradeFirmwareThreadId = id;
        a.fn_StopUpgradeFirmwareThread = [control = job.control] { control->Stop(); };
        // The settings, with any folder chosen in Find..., are saved only when the thread has
        // started.
        a.m_Setting.Save();
    }
}

void CUpgradeFWDlg::OnFwdlgUpgradeSet()
{
    if (!g_lpApp) return;
    // Counts and data are cleared first, so a refused or failed load leaves no earlier set behind.
    m_loadedCount = 0;
    m_totalSize = 0;
    for (auto& e : m_set) {
        e.loaded = 0;
        e.size = 0;
        e.data.reset();
    }
    if (!m_haveSet) {
        plat::MessageBoxId(IDS_NO_FIRMWARE_FILE_IN_FOLDER);
        return;
    }
    const FirmwareLoadResult loaded = LoadFirmwareFileSet(m_filePath, m_set, &m_loadedCount, &m_totalSize);
    if (!loaded.ok) {
        ShowLoadFailure(loaded);
        return;
    }
    // The previous set thread is ended through its own m_setControl before that control is
    // replaced below; in the other order the old thread could no longer be stopped through it.
    endSetThread(kEndThreadMs);
    setProgress(0, true);
    AppGlobals& a = *g_lpApp;
    // Unlike Image mode, the settings are saved before the thread is created, whether or not it
    // starts.
    a.m_Setting.Save();

    UploadJob job;
    job.fileSet = true;
    for (size_t i = 0; i < m_set.size(); ++i)
        if (m_set[i].loaded) job.parts.push_back(UploadPart{std::to_string(i), m_set[i].data});
    job.totalBytes = m_totalSize;
    job.serverName = a.m_Setting.m_strServerName;
    job.webPort = a.m_Setting.m_wWebPort;
    job.link = m_link;
    m_setControl = std::make_shared<UploadControl>();
    job.control = m_setControl;
    // The handle stays in the dialog, not in the global slot; the destructor ends this thread with
    // 100 ms.
    m_hSetThread = plat::CreateThread([job] { return RunFirmwareUpload(job); }, &m_dwSetThreadId);
}

void CUpgradeFWDlg::endSetThread(uint32_t ms)
{
    EndUploadThread(m_hSetThread, m_setControl, ms);
}

void CUpgradeFWDlg::cancelUpgrade()
{
    EndGlobalThread(kEndThreadMs);
}

void CUpgradeFWDlg::cancelUpgradeSet()
{
    endSetThread(kEndThreadMs);
}

void CUpgradeFWDlg::OnCancel()
{
    // The bar is hidden before any thread is ended.
    setProgress(0, false);
    if (m_mode == Mode::Image) cancelUpgrade();
    else if (m_mode == Mode::Set) cancelUpgradeSet();
    // "Upgrade=Cancel" goes out whether or not an upload ran. It runs on a
    // worker in the upload thread's place, so a device that does not answer
    // keeps nobody waiting; a new upload or shut-down ends it.
    if (g_lpApp) {
        AppGlobals& a = *g_lpApp;
        // Clears the global slot in either mode before the request thread takes it.
        EndGlobalThread(kEndThreadMs);
        uint32_t id = 0;
        // Its stop reaches this request alone.
        auto cancel = std::make_shared<CgiCancelToken>();
        // The request thread holds the global slot, so the next upload's or Cancel's
        // EndGlobalThread, or EndUpgradeFirmwareThread, cancels it through the token.
        a.h_UpgradeFirmwareThread = plat::CreateThread([cancel] {
            CgiCancelScope requests(cancel);
            SendUpgradeCancel();
            return 0u;
        }, &id);
        if (a.h_UpgradeFirmwareThread) {
            a.dw_UpgradeFirmwareThreadId = id;
            a.fn_StopUpgradeFirmwareThread = [cancel] { cancel->Cancel(); };
        }
    }
    // Upgrade is enabled again, since an upload may have disabled it, before the dialog ends with
    // 0.
    Control(IDC_FW_UPGRADE)->setEnabled(true);
    done(0);
}

void CUpgradeFWDlg::OnSelchangeFileCombo()
{
    // The combo is never shown and has no items.
    static const char* const kNames[4] = {"KERNEL.BIN", "BOOT.BIN", "RQ514.BIN", "RQ502.BIN"};
    const int index = static_cast<QComboBox*>(Control(IDC_FW_FILE_COMBO))->currentIndex();
    // The index is checked against the four names; an empty combo reports -1 and is ignored.
    if (index < 0 || index >= 4 || !g_lpApp) return;
    m_filePath = g_lpApp->m_Setting.m_strUpgradeFWPath + kNames[index];
    showFields();
}

bool CUpgradeFWDlg::event(QEvent* e)
{
    if (e->type() == UpgradeMessageEvent::EventType()) {
        auto* m = static_cast<UpgradeMessageEvent*>(e);
        switch (m->Message()) {
        // WParam carries the per cent value, which setProgress clamps; a non-zero LParam shows the
        // bar and zero hides it. WM_UPGRADEEND ends the dialog with 0, as Cancel does, but sends
        // no cancel request.
        case WM_UPGRADEENABLE: Control(IDC_FW_UPGRADE)->setEnabled(true); break;
        case WM_UPGRADEDISABLE: Control(IDC_FW_UPGRADE)->setEnabled(false); break;
        case WM_UPGRADEEND: done(0); break;
        case WM_UPGRADEPROGRESS: setProgress(int(m->WParam()), m->LParam() != 0); break;
        default: break;
        }
        return true;
    }
    return QDialog::event(e);
}
