/*
 * Lets the user pick a date, time, disk, size and channel and downloads that stretch of recording
 * from the recorder into a new local file, optionally with an external player following the file
 * as it grows. OnInitDialog fetches the recorder's disk map through m_requests, and OnSetActive
 * applies a pending hand-over from g_BackupRequest, deferring the disk choice to the fetch's
 * completion while it is still running. The page's members are the working copy of the form:
 * StoreControls reads the widgets into them and LoadControls writes them back, with m_updating set
 * so the edit handlers ignore those writes. OnButtonStart validates, creates the file exclusively,
 * prepares or reuses the player, then runs CDownloadProgressDialog modally. The dialog runs
 * NetworkBackupDownload on its own thread and brings its status and the player's messages back to
 * the GUI thread as queued calls.
 */
#include "config/download_file_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <utility>

#include "config/core/player_link.h"
#include "controls/busy_face.h"
#include "controls/dlg_get_path.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/player_launch.h"
#include "kernel/session/kernel_threads.h"
#include "platform/messages.h"
#include "resources/string_table.h"

namespace {

// Kernel command 7's file path: lives until the next command 7 is posted
// (the dispatcher copies it before it frees the mailbox slot).
std::string g_playPath;

// Creates the file new and empty; a file of that name (one that appeared
// since the name was proposed) is left alone: EEXIST.
int createNew(const std::string& path)
{
    // O_CREAT with O_EXCL makes open fail with EEXIST when the name already exists, and O_NOFOLLOW
    // makes it fail when the last path component is a symbolic link. Any failure returns its errno
    // and success returns 0; the descriptor is closed at once because only the empty file's
    // existence is wanted here.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

// Builds the widgets and wires their signals but loads no values; OnInitDialog and OnSetActive
// fill the form.
DownloadFilePage::DownloadFilePage(QWidget* parent, std::shared_ptr<ProgressSink> progress)
    : CPropertyPage("Network Backup", 330), m_progress(std::move(progress))
{
    if (parent) setParent(parent);
    auto* grid = new QGridLayout(this);
    m_date = new QDateEdit(QDate::currentDate(), this);
    m_date->setDisplayFormat("yyyy / MM / dd");
    m_time = new QTimeEdit(QTime::currentTime(), this);
    m_time->setDisplayFormat("HH : mm : ss");
    m_disk = new QComboBox(this);
    m_size = new QLineEdit(this);
    m_channel = new QLineEdit(this);
    m_path = new QLineEdit(this);
    m_path->setReadOnly(true);
    m_dynamic = new QCheckBox("Dynamic Download", this);
    auto* start = new QPushButton("Start", this);
    auto* folder = new QPushButton("File Path :", this);
    // Numeric ids map to widgets so Control(id) can find them; OnInitDialog uses Control(1068),
    // the Start button, to make it wait with the disk list.
    m_controls = {{239, m_date}, {238, m_time}, {1195, m_disk}, {1040, m_size}, {1041, m_channel},
                  {1042, m_path}, {1475, m_dynamic}, {1068, start}, {1446, folder}};
    grid->addWidget(m_date, 0, 0);
    grid->addWidget(m_time, 0, 1);
    grid->addWidget(new QLabel("HDD :", this), 1, 0);
    grid->addWidget(m_disk, 1, 1);
    grid->addWidget(new QLabel("Backup Size : ", this), 2, 0);
    grid->addWidget(m_size, 2, 1);
    grid->addWidget(new QLabel("MB", this), 2, 2);
    grid->addWidget(new QLabel("Channel : ", this), 3, 0);
    grid->addWidget(m_channel, 3, 1);
    grid->addWidget(folder, 4, 0);
    grid->addWidget(m_path, 4, 1, 1, 2);
    grid->addWidget(m_dynamic, 5, 0, 1, 2);
    grid->addWidget(start, 6, 1);

    // pickFolder is a replaceable member; the folder button passes it the current folder, and an
    // empty result, as on a cancelled dialog, leaves the folder unchanged.
    pickFolder = [this](const std::string& startFolder) {
        CDlgGetPath dlg(this);
        dlg.SetPath(startFolder);
        if (dlg.exec() != QDialog::Accepted) return std::string();
        return dlg.GetPath();
    };
    connect(start, &QPushButton::clicked, this, [this] { OnButtonStart(); });
    connect(folder, &QPushButton::clicked, this, [this] {
        const std::string chosen = pickFolder ? pickFolder(m_strFolder) : std::string();
        if (!chosen.empty()) SetFolder(chosen);
    });
    // An emptied box is left as typed so the user can retype. Otherwise the first six characters
    // of the filtered text are parsed and clamped to 0..500, and LoadControls writes the result
    // back: typing 9999 shows 500.
    connect(m_size, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_updating || text.isEmpty()) return;
        std::string digits = text.toStdString();
        FilterDigitText(digits, 1);
        m_nSizeMb = std::clamp(digits.empty() ? 0 : std::atoi(digits.substr(0, 6).c_str()), 0, 500);
        LoadControls();
    });
    // A new channel changes the proposed file name, so the whole form is read, the name is formed
    // for that channel and the form is rewritten.
    connect(m_channel, &QLineEdit::textEdited, this, [this] {
        if (m_updating) return;
        StoreControls();
        FormNextFileName();
        LoadControls();
    });
    // The member is toggled rather than read from the box, and the choice is saved to the
    // application settings at once.
    connect(m_dynamic, &QCheckBox::clicked, this, [this] {
        m_bDynamicDownload = m_bDynamicDownload ? 0 : 1;
        if (g_lpApp) g_lpApp->m_Setting.m_dwDynamicDownloadOption = DWORD(m_bDynamicDownload);
    });
}

DownloadFilePage::~DownloadFilePage() = default;

// nullptr for an id the map does not hold.
QWidget* DownloadFilePage::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void DownloadFilePage::LoadControls()
{
    m_updating = true;
    // An index past the end of the combo list leaves the current selection as it is, and a
    // negative index clears it.
    if (m_nDiskIndex >= 0 && m_nDiskIndex < m_disk->count()) m_disk->setCurrentIndex(m_nDiskIndex);
    else if (m_nDiskIndex < 0) m_disk->setCurrentIndex(-1);  // none chosen
    m_size->setText(QString::number(m_nSizeMb));
    m_channel->setText(QString::number(m_nChannel));
    m_path->setText(QString::fromStdString(m_strPath));
    m_dynamic->setChecked(m_bDynamicDownload != 0);
    m_updating = false;
}

void DownloadFilePage::StoreControls()
{
    // -1 when the list is empty. Text toInt cannot parse makes the size 0, which Start rejects.
    m_nDiskIndex = m_disk->count() ? m_disk->currentIndex() : -1;
    m_nSizeMb = m_size->text().toInt();
    bool ok = false;
    const qulonglong ch = m_channel->text().toULongLong(&ok);
    // An unparsable channel, or one above 32 bits, becomes 0; Start refuses any channel outside
    // 1..16.
    m_nChannel = ok && ch <= 0xFFFFFFFFull ? unsigned(ch) : 0;
    m_bDynamicDownload = m_dynamic->isChecked() ? 1 : 0;
}

void DownloadFilePage::FormNextFileName()
{
    // Without a folder the path shows string 4103, which OnButtonStart treats as no file chosen.
    if (m_strFolder.empty()) {
        m_strPath = res::LoadString(4103);
        return;
    }
    const std::string name = NextFreeBackupFileName(m_strFolder, m_nChannel);
    // A channel outside 1..16 forms no name; Start then refuses it.
    m_strPath = name.empty() ? res::LoadString(4103) : name;
}

void DownloadFilePage::SetFolder(const std::string& folder)
{
    m_strFolder = folder;
    while (m_strFolder.size() > 1 && (m_strFolder.back() == '/' || m_strFolder.back() == '\\')) m_strFolder.pop_back();
    FormNextFileName();
    LoadControls();
}

void DownloadFilePage::OnInitDialog()
{
    const std::string dir = g_lpApp ? g_lpApp->m_Setting.m_strNetworkFileDirectory : std::string();
    if (!dir.empty()) {
        m_strFolder = dir;
        while (m_strFolder.size() > 1 && (m_strFolder.back() == '/' || m_strFolder.back() == '\\'))
            m_strFolder.pop_back();
    }
    FormNextFileName();
    LoadControls();
    m_requests.WatchWindow(window());
    // The disk list and Start need the disk map: they wait with the page.
    m_requests.SetBusyFace(BusyFace(this, {Control(1068), m_disk}));
    // The reply and the fetched flag are shared pointers, so the work and the completion both
    // reach them however the two are scheduled.
    auto disks = std::make_shared<DvrHddReply>();
    auto fetched = std::make_shared<bool>(false);
    m_requests.Start([disks, fetched] { *fetched = RequestDvrHdd(*disks); },
                     [this, disks, fetched](bool whole) {
                         // std::exchange reads and resets the hand-over that OnSetActive parked
                         // during the fetch, so it is used once and never outlives this request,
                         // even when the request did not finish.
                         const int handed = std::exchange(m_nHandedDiskIndex, -1);
                         const BackupRequestDisk handedDisk = std::exchange(m_HandedDisk, BackupRequestDisk());
                         if (!whole) return;
                         // Kept for selectHandedDisk, which tells a recorder that did not answer
                         // apart from one that does not list the disk.
                         m_bDiskMapFailed = !*fetched;
                         if (!*fetched) {  // no disk list
                             if (handedDisk.disk >= 0) selectHandedDisk(handedDisk);
                             return;
                         }
                         // Reads the widgets before the list is replaced, so values typed while
                         // waiting survive the LoadControls below.
                         StoreControls();
                         m_Disks = *disks;
                         m_DiskList = BuildDiskList(m_Disks);
                         m_disk->clear();
                         for (const auto& name : m_DiskList.names) m_disk->addItem(QString::fromStdString(name));
                         // The first disk, or the one a hand-over chose meanwhile.
                         if (m_DiskList.Count() > 0)
                             m_nDiskIndex = handed >= 0 && handed < m_DiskList.Count() ? handed : 0;
                         // The dynamic download choice is reread from the saved settings here.
                         m_bDynamicDownload = g_lpApp && g_lpApp->m_Setting.m_dwDynamicDownloadOption ? 1 : 0;
                         m_disk->setEnabled(m_DiskList.Count() > 0);
                         LoadControls();
                         // A disk handed over by number is placed only now, because its position
                         // depends on the list just built.
                         if (handedDisk.disk >= 0) selectHandedDisk(handedDisk);
                     });
}

void DownloadFilePage::selectHandedDisk(const BackupRequestDisk& handed)
{
    // diskToPosition maps a disk number 0..255 to its list position, with 255 for a disk not in
    // the list; disk 3 at position 1 selects combo entry 1. Numbers outside 0..255 count as not
    // listed.
    const int position = handed.disk >= 0 && handed.disk < 256 ? m_DiskList.diskToPosition[handed.disk] : 255;
    if (position != 255 && position < m_DiskList.Count()) {
        m_nDiskIndex = position;
        LoadControls();
        return;
    }
    // With no match, nothing stays selected, so Start refuses until the user picks a disk.
    m_nDiskIndex = -1;
    LoadControls();
    if (m_bDiskMapFailed) {
        // Nothing is known of the recorder's disks now: it never said the disk is gone.
        plat::MessageBoxText("The chosen recording is on the disk " + handed.name +
                             ", but the recorder did not answer when asked for its disks, so no disk can be "
                             "selected. Close the configuration and open it again to ask once more.");
        return;
    }
    plat::MessageBoxText("The chosen recording is on the disk " + handed.name +
                         ", which the recorder does not list now. No disk is selected; choose one to download from.");
}

bool DownloadFilePage::OnSetActive()
{
    // A hand-over is consumed at most once: ClearBackupRequest below removes it. A channel of 0 in
    // it keeps the page's own channel.
    if (g_BackupRequest.pending) {
        if (g_BackupRequest.channel) m_nChannel = g_BackupRequest.channel;
        // The disk goes by its number where the hand-over names it: its place
        // in this page's disk list may differ from the Search List's.
        const BackupRequestDisk handedDisk = g_BackupRequestDisk;
        if (handedDisk.disk < 0) m_nDiskIndex = g_BackupRequest.diskListIndex;
        // The disk map still on the way: the disk is chosen when it comes.
        if (m_requests.Busy()) {
            // -1 when the disk comes by number, so the completion uses m_HandedDisk instead of a
            // list index.
            m_nHandedDiskIndex = handedDisk.disk < 0 ? m_nDiskIndex : -1;
            m_HandedDisk = handedDisk;
        }
        // The hand-over's year counts from 2000: a year of 24 gives 2024.
        const QDate date(2000 + g_BackupRequest.year, g_BackupRequest.month, g_BackupRequest.day);
        m_date->setDate(date);
        m_time->setTime(QTime(g_BackupRequest.hour, g_BackupRequest.minute, g_BackupRequest.second));
        ClearBackupRequest();
        FormNextFileName();
        LoadControls();
        // With the disk list already present, the handed disk is placed now rather than by the
        // completion.
        if (handedDisk.disk >= 0 && !m_requests.Busy()) selectHandedDisk(handedDisk);
    }
    return true;
}

// Fills the members that carry the page's result: the folder counts as changed only when it is
// non-empty and differs from the saved setting.
bool DownloadFilePage::UpdateData()
{
    StoreControls();
    m_dwDynamicDownloadOption = DWORD(m_bDynamicDownload);
    const std::string before = g_lpApp ? g_lpApp->m_Setting.m_strNetworkFileDirectory : std::string();
    if (!m_strFolder.empty() && m_strFolder != before) {
        m_strNetworkFileDirectory = m_strFolder;
        m_iDirectoryChanged = 1;
    }
    return true;
}

// Clears the process id, window link, lock and lock name, so the next dynamic Start launches a new
// player; f_PlayerStarted is left as it is.
void DownloadFilePage::forgetPlayer()
{
    if (!g_lpApp) return;
    g_lpApp->dw_PlayerProcessId = 0;
    g_lpApp->h_PlayerWindow.reset();
    g_lpApp->h_NetworkBkMutex.reset();
    std::memset(g_lpApp->sz_NetworkBkMutexName, 0, sizeof g_lpApp->sz_NetworkBkMutexName);
}

namespace {
// Runs `lower` (queued) when the window it watches is shown and when it
// first becomes the active window.
class LowerOnceUp : public QObject {
public:
    explicit LowerOnceUp(std::function<void()> lower) : m_lower(std::move(lower)) {}
    // Show is handled every time and WindowActivate only the first time. The call is queued so the
    // lowering runs after the window system has handled the event, and the event is passed on, not
    // consumed.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const bool shown = e->type() == QEvent::Show;
        const bool activated = e->type() == QEvent::WindowActivate && !m_activated;
        if (shown || activated) {
            if (activated) m_activated = true;
            QMetaObject::invokeMethod(this, [this] { m_lower(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> m_lower;
    bool m_activated = false;
};
}  // namespace

void DownloadFilePage::lowerMainWindow(QWidget* progress)
{
    // From the top down, so that each goes under the one lowered before it.
    if (progress && progress->isWindow() && progress->isVisible()) progress->lower();
    QWidget* sheet = window();
    if (sheet && sheet != this && sheet->isVisible()) sheet->lower();
    if (g_lpApp && g_lpApp->p_MainDialog) static_cast<QWidget*>(g_lpApp->p_MainDialog)->lower();
}

// Dereferences g_lpApp, so it must be set; OnButtonStart calls this only inside its g_lpApp check.
// A running player with a window link just receives the new path. Only a failure to create the
// lock returns false; player failures return true so the download still runs.
bool DownloadFilePage::startPlayerForDynamicDownload()
{
    AppGlobals& a = *g_lpApp;
    if (a.f_PlayerStarted && a.dw_PlayerProcessId && a.h_PlayerWindow) {
        lowerMainWindow();
        a.h_PlayerWindow->SendCopyData(COPYDATA_BACKUP_PATH, m_strPath, kCopyDataPathBytes);
        return true;
    }
    std::string name;
    a.h_NetworkBkMutex.reset();
    auto lock = BackupFileLock::CreateNew(&name);
    if (!lock) {
        plat::MessageBoxText("Create mutex error");
        return false;  // Start ends here
    }
    a.h_NetworkBkMutex = lock;
    std::memset(a.sz_NetworkBkMutexName, 0, sizeof a.sz_NetworkBkMutexName);
    // The name is truncated to leave at least one NUL at the end of the cleared buffer.
    std::memcpy(a.sz_NetworkBkMutexName, name.data(), std::min(name.size(), sizeof a.sz_NetworkBkMutexName - 1));
    // The player shares the client's private folder for its socket and the lock.
    std::string folder = PlayerRuntimeFolder();
    // The folder's final character is dropped before it goes into the environment entry.
    if (!folder.empty()) folder.pop_back();
    const pid_t pid = StartPlayer(PlayerForm::DynamicLoad, m_strPath,
                                  {std::string(kPlayerRuntimeEnv) + "=" + folder});
    if (pid <= 0) {
        plat::MessageBoxId(4108);
        return true;  // the download goes on without the player
    }
    a.f_PlayerStarted = 1;
    a.dw_PlayerProcessId = DWORD(pid);
    lowerMainWindow();
    // Waits at most 10000 ms for the player to become idle; on timeout the process id is cleared
    // so later checks treat the player as absent.
    if (!PlayerWindowLink::WaitForPlayerIdle(pid, 10000)) {
        a.dw_PlayerProcessId = 0;
        plat::MessageBoxId(4108);
        return true;  // the download goes on without the player
    }
    a.h_PlayerWindow = PlayerWindowLink::FindWindowByProcessId(pid);
    if (!a.h_PlayerWindow) {
        a.dw_PlayerProcessId = 0;
        plat::MessageBoxId(4113);
        return true;  // the download goes on without the player
    }
    // The player gets the lock name only after its window was found.
    a.h_PlayerWindow->SendCopyData(COPYDATA_MUTEX_NAME, name, kCopyDataMutexNameBytes);
    return true;
}

// Returns -1 when Start is refused or fails, otherwise the progress dialog's result. Checks run in
// order: size, path, then disk and channel.
int DownloadFilePage::OnButtonStart()
{
    // The disk map is on the way (Start is disabled meanwhile).
    if (m_requests.Busy()) return -1;
    StoreControls();
    if (m_nSizeMb <= 0) {
        plat::MessageBoxId(4104);
        return -1;
    }
    if (m_strPath == res::LoadString(4103) || m_strPath.empty()) {
        plat::MessageBoxId(4105);
        return -1;
    }
    // Turns the combo position into the recorder's disk number, negative when none is selected.
    const int disk = m_DiskList.DiskAt(m_nDiskIndex);
    if (disk < 0 || m_nChannel == 0 || m_nChannel > 16) {
        plat::MessageBoxId(4107);
        return -1;
    }
    // A file that appeared under the proposed name since is never emptied:
    // the download takes the next free name instead.
    int created = createNew(m_strPath);
    // Up to 100 further names are tried, stopping early when no name can be formed or the
    // generator repeats the current one.
    for (int tries = 0; created == EEXIST && tries < 100; ++tries) {
        const std::string next = NextFreeBackupFileName(m_strFolder, m_nChannel);
        if (next.empty() || next == m_strPath) break;
        m_strPath = next;
        created = createNew(m_strPath);
    }
    // Any error besides EEXIST, or a name that stayed taken, ends Start.
    if (created != 0) {
        plat::MessageBoxId(4105);
        return -1;
    }
    LoadControls();
    if (g_lpApp) g_lpApp->m_Setting.m_strNetworkFileDirectory = m_strFolder;
    const QDate date = m_date->date();
    const QTime time = m_time->time();
    m_bDisk = std::uint8_t(disk);

    if (g_lpApp) {
        AppGlobals& a = *g_lpApp;
        // A link whose window no longer belongs to a process, or belongs to another process than
        // the one recorded, is dropped before deciding what to do.
        if (a.h_PlayerWindow && (!a.h_PlayerWindow->BelongsToProcess() ||
                                 DWORD(a.h_PlayerWindow->ProcessId()) != a.dw_PlayerProcessId))
            forgetPlayer();
        if (!m_bDynamicDownload) {
            forgetPlayer();
        } else if (!startPlayerForDynamicDownload()) {
            // Nothing is downloaded: the file made for it goes again (still empty).
            struct stat st {};
            // The file is removed only while it is still a regular empty file, so data written to
            // it by anything else is kept.
            if (::stat(m_strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
                ::unlink(m_strPath.c_str());
            return -1;
        }
    }

    m_strLastFile = m_strPath;
    // The page counts channels from 1 and the query from 0: channel 3 is sent as 2.
    NetworkBkQuery q{date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(),
                     disk,        int(m_nChannel) - 1, m_nSizeMb};
    int result = 0;
    std::shared_ptr<NetworkBackupDownload> job;
    bool told = false;
    {
        // The dialog lives in this block so its destructor stops the job and ends its thread
        // before the partial path is read below.
        CDownloadProgressDialog dlg(q, m_strPath, m_progress, this);
        // The dialog comes up over the client's windows (and a window
        // manager raises the windows it belongs with along with it): once it
        // is up, they go under the player that follows the download again.
        // The window system activates a new window once it is mapped, which
        // raises it again: the windows are lowered once it is shown and
        // once more when it first becomes active.
        std::unique_ptr<QObject> underThePlayer;
        // Installed only when a player window exists, since only then must the client's windows go
        // under it.
        if (g_lpApp && g_lpApp->h_PlayerWindow) {
            underThePlayer = std::make_unique<LowerOnceUp>([this, &dlg] { lowerMainWindow(&dlg); });
            dlg.installEventFilter(underThePlayer.get());
        }
        // onProgressDialog gets the dialog before exec runs.
        if (onProgressDialog) onProgressDialog(&dlg);
        result = dlg.exec();
        job = dlg.Job();
        // Records whether the dialog already showed the partial note, so the same path is not
        // reported twice.
        told = !dlg.PartialNote().isEmpty();
    }
    // A download stopped by the user: say where its data went (the dialog
    // has ended its thread, which kept the data as it stopped).
    const std::string partial = job ? job->PartialPath() : std::string();
    if (!told && !partial.empty())
        plat::MessageBoxText("The download was stopped. The data received so far is kept in " + partial);
    // 255 is the code the dialog's PLAY button ends with.
    if (result == 255) {
        lowerMainWindow();
        OnPlayBackupFile();
    }
    FormNextFileName();
    LoadControls();
    return result;
}

// The path is copied so the timer plays the file Start wrote even if m_strLastFile changes first.
void DownloadFilePage::OnPlayBackupFile(int delayMs)
{
    const std::string file = m_strLastFile;
    QTimer::singleShot(delayMs, this, [file] {
        if (!g_lpApp || !g_lpApp->h_KernelMessageReadySem) return;
        // The GUI thread never waits without limit for the mailbox.
        if (plat::WaitForSingleObject(g_lpApp->h_KernelMessageReadySem, 5000) != plat::WAIT_OBJECT_0) return;
        // The parameter is a pointer, so the path lives in g_playPath and not in this lambda. The
        // message and its parameters are all written before the post semaphore is released, so the
        // kernel reads a complete message.
        g_playPath = file;
        g_lpApp->dw_KernelMessage = Execute_Player_Message;
        g_lpApp->dw_KernelMessageParam1 = reinterpret_cast<uintptr_t>(&g_playPath);
        g_lpApp->dw_KernelMessageParam2 = 0;
        if (g_lpApp->h_KernelMessagePostSem) g_lpApp->h_KernelMessagePostSem->Release(1);
    });
}

// --- Progress dialog

namespace {
// Status runs on the download thread. It queues the work to qApp, so it runs on the GUI thread,
// and the QPointer skips it when the dialog is already gone.
class DialogObserver : public DownloadObserver {
public:
    explicit DialogObserver(QPointer<CDownloadProgressDialog> dlg) : m_dlg(dlg) {}
    void Status(int code, int percent) override
    {
        QPointer<CDownloadProgressDialog> dlg = m_dlg;
        QMetaObject::invokeMethod(
            qApp, [dlg, code, percent] { if (dlg) dlg->OnDownloadStatus(code, percent); }, Qt::QueuedConnection);
    }

private:
    QPointer<CDownloadProgressDialog> m_dlg;
};
}  // namespace

// Leaves the bar, PLAY and the note hidden until a status needs them, resets the application's
// player flags, creates the job and starts its thread.
CDownloadProgressDialog::CDownloadProgressDialog(const NetworkBkQuery& query, const std::string& filePath,
                                                 std::shared_ptr<ProgressSink> progress, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("DVR-Network Backup");
    resize(360, 140);
    m_bar = new QProgressBar(this);
    m_bar->setGeometry(20, 60, 320, 16);
    m_bar->hide();
    m_play = new QPushButton("PLAY", this);
    m_play->setGeometry(150, 100, 90, 26);
    m_play->hide();
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setGeometry(250, 100, 90, 26);
    m_partialNote = new QLabel(this);
    m_partialNote->setGeometry(20, 40, 320, 56);
    m_partialNote->setWordWrap(true);
    m_partialNote->hide();
    m_controls = {{1447, m_bar}, {1068, m_play}, {2, m_cancel}};
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_play, &QPushButton::clicked, this, [this] { done(255); });

    NetworkBackupDownload::Params p;
    if (g_lpApp) {
        p.server = g_lpApp->m_Setting.m_strServerName;
        p.port = g_lpApp->m_Setting.m_wWebPort;
        // The dialog follows the player window link the page set up, if any.
        m_player->link = g_lpApp->h_PlayerWindow;
        g_lpApp->f_PlayerAcked = 0;
        g_lpApp->f_PlayerStopped = 0;
        g_lpApp->dw_PlayerNotifyBytes = 0;
    }
    p.query = query;
    p.filePath = filePath;
    p.hostText = g_strLocalIP;
    m_job = std::make_shared<NetworkBackupDownload>(p, m_player, g_lpApp ? g_lpApp->h_NetworkBkMutex : nullptr,
                                                    std::make_shared<DialogObserver>(this), progress);
    // The player hears of the download before anything of it can end, so
    // that every end reaches it after START.
    if (m_player->link) {
        QPointer<CDownloadProgressDialog> self(this);
        m_player->link->SetReceiver([self](const PlayerFrame& f) {
            if (f.kind != PlayerFrame::Message) return;
            QMetaObject::invokeMethod(
                qApp, [self, f] { if (self) self->OnPlayerMessage(f.msg, f.wParam, f.lParam); },
                Qt::QueuedConnection);
        });
        // told records whether START reached the player; the player's own pid goes in lParam.
        m_player->told = m_player->link->Post(WM_NETWORKBK_START, 0, std::uint32_t(::getpid()));
    }
    auto job = m_job;
    m_hDownloadThread = plat::CreateThread([job]() -> uint32_t {
        job->Run();
        return 0;
    });
    // The start event is set only when the thread exists; otherwise a player already told START
    // gets END with 1.
    if (m_hDownloadThread) {
        job->StartEvent()->Set();
    } else if (m_player->Told()) {
        m_player->link->Post(WM_NETWORKBK_END, 1, 0);  // no download comes
    }
}

CDownloadProgressDialog::~CDownloadProgressDialog()
{
    // The receiver is removed first, so no player message is queued for a dialog being destroyed.
    // The job is then stopped and its thread given at most 200 ms.
    if (m_player->link) m_player->link->SetReceiver(nullptr);
    if (m_job) m_job->Stop();
    plat::EndThreadBounded(m_hDownloadThread, 200);
}

QWidget* CDownloadProgressDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDownloadProgressDialog::OnPlayerMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam)
{
    // READY counts only when lParam is the linked window's id. wParam is in KiB: 50 gives 51200
    // bytes, and 0 gives 102400.
    if (msg == WM_NETWORKBK_READY && m_player->link && lParam == m_player->link->WindowId()) {
        m_player->notifyBytes = wParam ? wParam * 1024 : 102400;
        m_player->acked = true;
        if (g_lpApp) {
            g_lpApp->dw_PlayerNotifyBytes = m_player->notifyBytes.load();
            g_lpApp->f_PlayerAcked = 1;
        }
    } else if (msg == WM_NETWORKBK_STOP) {
        m_player->stopped = true;
        if (g_lpApp) g_lpApp->f_PlayerStopped = 1;
    }
}

void CDownloadProgressDialog::OnDownloadStatus(int code, int percent)
{
    // Percent reports return at once without touching the status, buttons or note.
    if (code == DownloadPercent) {
        (void)percent;
        return;
    }
    m_lastStatus = code;
    if (code == DownloadSuccess) {
        m_play->setEnabled(true);
        // PLAY is enabled on success but shown only when the player is not following the download.
        m_play->setVisible(!m_player->Following());
    }
    m_strStatus = QString::fromStdString(DownloadStatusText(code));
    const std::string partial = m_job ? m_job->PartialPath() : std::string();
    if (!partial.empty()) {
        m_partialNote->setText(QStringLiteral("The data received so far is kept in %1").arg(QString::fromStdString(partial)));
        m_partialNote->show();
    }
    // Any status other than a percent report relabels Cancel "Exit".
    m_cancel->setText("Exit");
    update();
}

QString CDownloadProgressDialog::PartialNote() const
{
    // Empty while the note is hidden, so callers can tell whether the note was shown.
    return m_partialNote->isHidden() ? QString() : m_partialNote->text();
}

void CDownloadProgressDialog::OnCancel()
{
    // A second press during the cancel request ends that request, and its completion closes the
    // dialog.
    if (m_requests.Busy()) {  // the user does not wait for the device's answer
        m_requests.Cancel();
        return;  // the dialog ends with the request
    }
    if (m_job) m_job->Stop();
    // On ZK10 family devices, when the firmware comparison with "1043" yields neither 2 nor -1,
    // the recorder is also told to cancel in the background with PLAY blocked, and the dialog
    // closes when that finishes. If the request cannot start, the dialog closes at once.
    if (g_lpApp && IsZK10Family(g_lpApp->str_ProductID.Get()) &&
        CompareFirmwareVersion("1043", g_lpApp->str_FirmwareVersion.Get()) != 2 &&
        CompareFirmwareVersion("1043", g_lpApp->str_FirmwareVersion.Get()) != -1) {
        m_requests.SetBusyFace(BusyFace(this, {m_play}));
        const bool started = m_requests.Start(
            [] {
                CgiRequest request(CGI_CANCELNB);
                request.AddCookie();
                OrvixSendCommand(CGI_CANCELNB, request.GetUrl(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15,
                                 true);
            },
            [this](bool) { done(0); });
        if (started) return;
    }
    done(0);
}

void CDownloadProgressDialog::paintEvent(QPaintEvent* e)
{
    QDialog::paintEvent(e);
    QPainter p(this);
    // Position and font size scale with fl_UIScale, the font staying at least 1 pixel: at 1.5 the
    // font is 27 pixels and the text baseline sits at (37, 45).
    const float s = g_lpApp ? g_lpApp->fl_UIScale : 1.0f;
    QFont font("Arial");
    font.setPixelSize(std::max(1, int(18 * s)));
    p.setFont(font);
    p.drawText(QPoint(int(25 * s), int(12 * s) + font.pixelSize()), m_strStatus);
}
