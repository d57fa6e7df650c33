/*
 * Copies the program's files from one folder into another, showing a progress bar and a percentage
 * label, then points the copy's settings at its new folder. The constructor builds the three
 * controls, keeps them in a map by control id, and calls OnInitDialog. OnInitDialog zeroes the
 * bar, disables OK and starts a 500 ms timer. The first timer event runs CopyProgramFiles on the
 * GUI thread, which fills the copied, missing and failed name lists, writes the settings and
 * enables OK. Until then reject does nothing, so Escape or the close button cannot end the dialog.
 */
#include "login/copy_program_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <sys/stat.h>

#include "login/core/copy_program.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {
// Milliseconds from the timer started in OnInitDialog to the copy pass run by timerEvent.
constexpr int kCopyDelayMs = 500;
}

CCopyProgramDlg::CCopyProgramDlg(QWidget* parent, const std::string& sourceFolder, const std::string& destinationFolder)
    : QDialog(parent), m_source(sourceFolder), m_destination(destinationFolder)
{
    setWindowTitle(QStringLiteral("Copy Program"));
    setFixedSize(320, 110);
    auto* progress = new QProgressBar(this);
    progress->setGeometry(14, 20, 236, 20);
    progress->setTextVisible(false);
    // Controls are reached later only through m_controls by these ids; Control returns null for an
    // id that was never stored.
    m_controls[IDC_COPY_PROGRESS] = progress;
    auto* percent = new QLabel(this);
    percent->setGeometry(258, 20, 48, 20);
    m_controls[IDC_COPY_PERCENT] = percent;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(120, 66, 80, 28);
    m_controls[IDC_COPY_OK] = ok;
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    OnInitDialog();
}

CCopyProgramDlg::~CCopyProgramDlg()
{
    // Stops a timer that is still pending when the dialog is destroyed before the copy pass began.
    if (m_timerId) killTimer(m_timerId);
}

QWidget* CCopyProgramDlg::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// These accessors cast without checking, so they rely on the constructor having stored each id
// with the matching widget type.
QString CCopyProgramDlg::PercentText() const { return static_cast<QLabel*>(Control(IDC_COPY_PERCENT))->text(); }
int CCopyProgramDlg::ProgressValue() const { return static_cast<QProgressBar*>(Control(IDC_COPY_PROGRESS))->value(); }
bool CCopyProgramDlg::OkEnabled() const { return Control(IDC_COPY_OK)->isEnabled(); }

void CCopyProgramDlg::OnInitDialog()
{
    auto* progress = static_cast<QProgressBar*>(Control(IDC_COPY_PROGRESS));
    progress->setRange(0, 100);
    progress->setValue(0);
    static_cast<QLabel*>(Control(IDC_COPY_PERCENT))->setText(QString::fromStdString(CopyProgramPercentText(0)));
    // The id stays nonzero while the timer runs; CopyProgramFiles and the destructor test it
    // before killing the timer.
    m_timerId = startTimer(kCopyDelayMs);
    Control(IDC_COPY_OK)->setEnabled(false);
}

void CCopyProgramDlg::timerEvent(QTimerEvent* e)
{
    // Only this dialog's copy timer starts the pass; any other timer goes to the base class.
    if (e->timerId() == m_timerId) {
        CopyProgramFiles();
        return;
    }
    QDialog::timerEvent(e);
}

void CCopyProgramDlg::reject()
{
    // The window ends only by OK once the copy is done.
    if (m_fDone) QDialog::reject();
}

void CCopyProgramDlg::CopyProgramFiles()
{
    // startTimer repeats, so the timer is killed first to make the pass run once; the m_fDone
    // check also turns a second direct call into nothing.
    if (m_timerId) killTimer(m_timerId);
    m_timerId = 0;
    if (m_fDone) return;
    const std::string source = WithTrailingSeparator(m_source);
    const std::string destination = WithTrailingSeparator(m_destination);
    auto* progress = static_cast<QProgressBar*>(Control(IDC_COPY_PROGRESS));
    auto* percent = static_cast<QLabel*>(Control(IDC_COPY_PERCENT));

    // Copying the program onto itself would only rewrite its own settings.
    if (SameFolder(source, destination)) {
        plat::MessageBoxText("The destination is the program's own folder; nothing was copied.", plat::MessageKind::Warning);
        m_fDone = true;
        Control(IDC_COPY_OK)->setEnabled(true);
        return;
    }
    // Failures here are found out by the copies below.
    ::mkdir(plat::ToNativePath(destination + "BMP\\").c_str(), 0755);
    ::mkdir(plat::ToNativePath(destination + "BMP\\LOGIN\\").c_str(), 0755);

    const auto& list = CopyProgramFileList();
    for (size_t i = 0; i < list.size(); ++i) {
        // The percentage is the one after this file: with 4 files, index 0 gives 25 and index 3
        // gives 100.
        const int p = CopyProgramPercent(i, list.size());
        const std::string& name = list[i];
        switch (CopyFileReplacing(plat::ToNativePath(source + name), plat::ToNativePath(destination + name))) {
        case CopyFileResult::Copied: m_copied.push_back(name); break;
        case CopyFileResult::SourceMissing: m_missing.push_back(name); break;  // e.g. no player beside the client
        case CopyFileResult::Failed: m_failed.push_back(name); break;
        }
        percent->setText(QString::fromStdString(CopyProgramPercentText(p)));
        progress->setValue(p);
        // repaint paints at once, which is needed because the loop never returns to the event loop
        // between files.
        percent->repaint();
        progress->repaint();
    }
    // The settings are written after all copies, into the Setting.ini that was just copied into
    // the destination.
    const bool settingsWritten = WriteCopySettings(destination);
    m_fDone = true;
    Control(IDC_COPY_OK)->setEnabled(true);
    // A copy that went wrong is said so; the files that did land are whole.
    if (!m_failed.empty() || !settingsWritten) {
        std::string text = "Some files could not be copied to " + plat::ToNativePath(destination) + ":";
        size_t shown = 0;
        for (const auto& f : m_failed) {
            // At most ten failed names are listed: with twelve failures, the eleventh ends the
            // list with a "..." line.
            if (++shown > 10) {
                text += "\n...";
                break;
            }
            text += "\n" + f;
        }
        if (!settingsWritten) text += "\nSetting.ini (record and snapshot paths)";
        plat::MessageBoxText(text, plat::MessageKind::Error);
    }
}
