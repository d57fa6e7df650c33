/*
 * Edits three client paths kept in RecordPage members: a record folder, a snapshot folder and an
 * alarm sound file. The constructor installs default pickers (a CDlgGetPath folder dialog and a
 * WAV open-file dialog) in replaceable std::function members. The Modify buttons call these
 * pickers and write the cleaned result into the edits. The two folder edits update their members
 * through ReadPaths on every text change and again in UpdateData. The read-only sound path reaches
 * its member only through OnModifySound.
 */
#include "config/page_record.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/page_util.h"
#include "controls/dlg_get_path.h"
#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_identity.h"

namespace {
QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }
}  // namespace

// Keeps every byte from 0x20 up except DEL, so bytes of 0x80 and above, and with them non-ASCII
// UTF-8 paths, pass unchanged. For example, "a\tb" becomes "ab".
std::string CleanPathText(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

RecordPage::RecordPage() : CPropertyPage("File Path", 279)
{
    // Returns false on cancel, so the caller leaves the edit untouched.
    m_pickFolder = [this](std::string& folder) {
        CDlgGetPath dlg(this);
        dlg.SetPath(folder);
        if (dlg.exec() != QDialog::Accepted) return false;
        folder = dlg.GetPath();
        return true;
    };
    // An empty returned path means nothing was chosen.
    m_pickSoundFile = [this](const std::string& current) {
        return QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(current),
                                            QStringLiteral("WAV files (*.wav)"))
            .toStdString();
    };
}

void RecordPage::OnInitDialog()
{
    PageForm form(this);
    auto* record = new QLineEdit;
    auto* snapshot = new QLineEdit;
    auto* sound = new QLineEdit;
    // Read-only, so the sound path changes only through OnModifySound.
    sound->setReadOnly(true);
    form.Row(0, "Record Path : ", 0, IDC_PATH_RECORD, record, 0, 2);
    form.Put(0, 3, IDC_PATH_RECORD_MODIFY, new QPushButton(QStringLiteral("Modify")));
    form.Row(1, "Snapshot Path : ", 0, IDC_PATH_SNAPSHOT, snapshot, 0, 2);
    form.Put(1, 3, IDC_PATH_SNAPSHOT_MODIFY, new QPushButton(QStringLiteral("Modify")));
    form.Row(2, "Alarm Audio Path : ", IDC_PATH_SOUND_LABEL, IDC_PATH_SOUND, sound, 0, 2);
    form.Put(2, 3, IDC_PATH_SOUND_MODIFY, new QPushButton(QStringLiteral("Modify")));
    connect(static_cast<QPushButton*>(Control(IDC_PATH_RECORD_MODIFY)), &QPushButton::clicked, this,
            [this] { OnModifyRecord(); });
    connect(static_cast<QPushButton*>(Control(IDC_PATH_SNAPSHOT_MODIFY)), &QPushButton::clicked, this,
            [this] { OnModifySnapshot(); });
    connect(static_cast<QPushButton*>(Control(IDC_PATH_SOUND_MODIFY)), &QPushButton::clicked, this,
            [this] { OnModifySound(); });

    // The alarm sound is a DVR feature on the ZK10 family; unknown models have none.
    bool soundShown = true;
    if (g_lpApp) {
        const std::string& model = g_lpApp->str_ProductID;
        // ZK10 family: shown only when a DVR is linked. Other models outside the video-server
        // group hide it, and with no app the row stays shown.
        if (IsZK10Family(model)) soundShown = g_lpApp->C_ControlD.HasDvrDevice();
        else if (!IsVideoServerGroup(model)) soundShown = false;
    }
    if (!soundShown)
        for (int id : {IDC_PATH_SOUND_LABEL, IDC_PATH_SOUND_MODIFY, IDC_PATH_SOUND}) Control(id)->hide();

    // The texts are set before the textChanged connections, so filling them does not call
    // ReadPaths.
    record->setText(QString::fromStdString(m_strRecordPath));
    snapshot->setText(QString::fromStdString(m_strSnapshotPath));
    sound->setText(QString::fromStdString(m_strTriggerWavPath));
    // Every change of the two folders reaches the members at once.
    connect(record, &QLineEdit::textChanged, this, [this] { ReadPaths(); });
    connect(snapshot, &QLineEdit::textChanged, this, [this] { ReadPaths(); });
}

void RecordPage::ReadPaths()
{
    m_strRecordPath = CleanPathText(Edit(this, IDC_PATH_RECORD)->text().toStdString());
    m_strSnapshotPath = CleanPathText(Edit(this, IDC_PATH_SNAPSHOT)->text().toStdString());
}

bool RecordPage::UpdateData()
{
    // The sound path is not read back here, because OnModifySound already stored it.
    ReadPaths();
    return true;
}

void RecordPage::OnModifyRecord()
{
    std::string folder = m_strRecordPath;
    // The picker opens on the member, which is the last text read from the edit. With no picker,
    // or on cancel, nothing changes.
    if (!m_pickFolder || !m_pickFolder(folder)) return;
    // setText emits textChanged, and ReadPaths then stores the cleaned folder in m_strRecordPath.
    Edit(this, IDC_PATH_RECORD)->setText(QString::fromStdString(CleanPathText(folder)));
}

void RecordPage::OnModifySnapshot()
{
    std::string folder = m_strSnapshotPath;
    if (!m_pickFolder || !m_pickFolder(folder)) return;
    Edit(this, IDC_PATH_SNAPSHOT)->setText(QString::fromStdString(CleanPathText(folder)));
}

void RecordPage::OnModifySound()
{
    // A chosen path made only of control characters cleans to empty and counts as no choice.
    const std::string chosen = m_pickSoundFile ? CleanPathText(m_pickSoundFile(m_strTriggerWavPath)) : std::string();
    if (chosen.empty()) return;
    m_strTriggerWavPath = chosen;
    Edit(this, IDC_PATH_SOUND)->setText(QString::fromStdString(chosen));
}
