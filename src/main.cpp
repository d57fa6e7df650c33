// The client's entry point: the application object runs the login window and
// then the main window, and the exit sequence follows.
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "app_windows.h"
#include "kernel/app.h"
#include "media/video_threads.h"
#include "platform/messages.h"

namespace {
// Message boxes: modal on the GUI thread; a worker thread's message is shown
// by the GUI thread without making the worker wait for the user.
class QtMessageSink : public plat::MessageSink {
public:
    int Show(const plat::MessageRecord& m) override
    {
        const QString caption = m.caption.empty() ? QStringLiteral("Halvetra") : QString::fromStdString(m.caption);
        const QString text = QString::fromStdString(m.text);
        if (QThread::currentThread() != qApp->thread()) {
            QMetaObject::invokeMethod(qApp, [caption, text] { QMessageBox::information(nullptr, caption, text); },
                                      Qt::QueuedConnection);
            return m.buttons == plat::MB_YESNO ? plat::IDNO : plat::IDOK;
        }
        if (m.buttons == plat::MB_YESNO)
            return QMessageBox::question(nullptr, caption, text) == QMessageBox::Yes ? plat::IDYES : plat::IDNO;
        if (m.buttons == plat::MB_OKCANCEL)
            return QMessageBox::information(nullptr, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
                           QMessageBox::Ok
                       ? plat::IDOK
                       : plat::IDCANCEL;
        QMessageBox::information(nullptr, caption, text);
        return plat::IDOK;
    }
};
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Halvetra");
    plat::SetMessageSink(std::make_shared<QtMessageSink>());
    RegisterVideoThreads();
    GuiAppWindows windows;
    CMarvolenApp theApp(windows);
    theApp.InitInstance();
    return theApp.ExitInstance();
}
