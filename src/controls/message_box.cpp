/*
 * Turns a message record into a QMessageBox. It picks the icon and the parent window, maps the
 * record's button set to standard buttons, and maps the pressed button back to a plat result code.
 * Show runs the box directly when called on the GUI thread. From any other thread it queues a copy
 * to the application object and answers at once.
 */
#include "controls/message_box.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

QMessageBox::Icon MessageBoxIcon(const plat::MessageRecord& m)
{
    // A yes/no question always gets the question icon, whatever its kind.
    if (m.buttons == plat::MB_YESNO) return QMessageBox::Question;
    switch (m.kind) {
    case plat::MessageKind::Error: return QMessageBox::Critical;
    case plat::MessageKind::Warning: return QMessageBox::Warning;
    case plat::MessageKind::Information: break;
    }
    return QMessageBox::Information;
}

QWidget* MessageBoxParent(const plat::MessageRecord& m)
{
    if (m.owner) {
        // Compared as a pointer first: a window that has gone is never touched.
        for (QWidget* w : QApplication::allWidgets())
            if (static_cast<const void*>(w) == m.owner) return w->window();
    }
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    // Tooltip and popup windows are skipped; the first remaining visible top-level window that is
    // not minimised wins.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup)
            return w;
    return nullptr;
}

namespace {
int RunBox(const plat::MessageRecord& m)
{
    // An empty caption falls back to a fixed title.
    const QString caption = m.caption.empty() ? QStringLiteral("Halvetra") : QString::fromStdString(m.caption);
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (m.buttons == plat::MB_YESNO) buttons = QMessageBox::Yes | QMessageBox::No;
    else if (m.buttons == plat::MB_OKCANCEL) buttons = QMessageBox::Ok | QMessageBox::Cancel;
    QMessageBox box(MessageBoxIcon(m), caption, QString::fromStdString(m.text), buttons, MessageBoxParent(m));
    // Window-modal blocks input to the parent window and its ancestors, not to every window of the
    // application.
    box.setWindowModality(Qt::WindowModal);
    const int rc = box.exec();
    // Any result other than Yes becomes IDNO, and any result other than Ok becomes IDCANCEL, so
    // closing the box counts as the negative answer.
    if (m.buttons == plat::MB_YESNO) return rc == QMessageBox::Yes ? plat::IDYES : plat::IDNO;
    if (m.buttons == plat::MB_OKCANCEL) return rc == QMessageBox::Ok ? plat::IDOK : plat::IDCANCEL;
    return plat::IDOK;
}
}  // namespace

int GuiMessageSink::Show(const plat::MessageRecord& m)
{
    if (QThread::currentThread() != qApp->thread()) {
        plat::MessageRecord copy = m;
        copy.owner = nullptr;  // a worker names no window; the box finds its window when shown
        // The lambda holds its own copy, so the worker's record may be gone before the box runs.
        QMetaObject::invokeMethod(qApp, [copy] { RunBox(copy); }, Qt::QueuedConnection);
        // The user's later choice in the queued box is discarded; the worker only ever sees this
        // default.
        return m.buttons == plat::MB_YESNO ? plat::IDNO : plat::IDOK;
    }
    return RunBox(m);
}
