// The client's entry point: the application object runs the login window and
// then the main window, and the exit sequence follows.
#include <QApplication>

#include "app_windows.h"
#include "controls/message_box.h"
#include "kernel/session/app.h"
#include "media/video_threads.h"
#include "platform/event_loop.h"
#include "platform/messages.h"

int main(int argc, char** argv)
{
    plat::ChooseEventLoop();
    QApplication app(argc, argv);
    app.setApplicationName("Halvetra");
    plat::SetMessageSink(std::make_shared<GuiMessageSink>());
    RegisterVideoThreads();
    // Ctrl+C and SIGTERM close the running window as its own close does.
    StopSignals stopSignals;
    GuiAppWindows windows;
    CMarvolenApp theApp(windows);
    theApp.InitInstance();
    return theApp.ExitInstance();
}
