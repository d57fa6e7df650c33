/*
 * Gives each test program one QApplication and a wait that keeps Qt events running while it polls
 * a condition in 10-ms steps; WaitForWindowRequests polls WindowRequests::Outstanding() that way.
 */
#include "support/qt_app.h"

#include <QApplication>
#include <chrono>
#include <thread>

#include "kernel/session/request_worker.h"

void EnsureApp()
{
    if (!QApplication::instance()) {
        // Static, because QApplication keeps argc and argv for as long as it lives.
        static int argc = 1;
        static char arg0[] = "hv_test";
        static char* argv[] = {arg0, nullptr};
        new QApplication(argc, argv);
    }
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QCoreApplication::processEvents();
    return done();
}

bool WaitForWindowRequests(int ms) { return WaitUntil([] { return WindowRequests::Outstanding() == 0; }, ms); }
