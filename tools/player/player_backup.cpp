// Sarnex's side of the network backup: a finished ".dvr" file, or one that
// grows while the client downloads it (DYNAMICLOAD=1). The player listens on
// its socket, answers WM_NETWORKBK_START with WM_NETWORKBK_READY, reads the
// file's size under the backup lock on every WM_NETWORKBK_DATA and ends with
// WM_NETWORKBK_END or WM_NETWORKBK_STOP. The recording format inside the file
// is the device's own and is not decoded here.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "config/core/player_link.h"

namespace {

long long fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// A path from the client: absolute, a ".dvr" file (or the ".dvr.part",
// ".dvr.2.part" ... that keeps a broken-off download), no control characters.
bool acceptablePath(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.size() < 5) return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return false;
    std::string name = path;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
        name.resize(name.size() - 5);
        size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
        if (digits < name.size() && digits > 0 && name[digits - 1] == '.') name.resize(digits - 1);
    }
    return name.size() >= 5 && name.compare(name.size() - 4, 4, ".dvr") == 0;
}

}  // namespace

int RunBackupFile(QApplication& app, const QString& file, bool dynamic, bool autotest)
{
    std::string path = QFileInfo(file).absoluteFilePath().toStdString();
    QWidget window;
    window.setWindowTitle("Sarnex - " + QFileInfo(file).fileName());
    auto* layout = new QVBoxLayout(&window);
    auto* status = new QLabel(&window);
    status->setWordWrap(true);
    layout->addWidget(status);
    layout->addWidget(new QLabel("This file holds the recorder's own recording format; Sarnex shows the download "
                                 "but cannot show its pictures.",
                                 &window));
    auto* close = new QPushButton("Close", &window);
    layout->addWidget(close);
    QObject::connect(close, &QPushButton::clicked, &app, &QApplication::quit);
    window.resize(420, 160);

    auto show = [&](const QString& text) {
        status->setText(text);
        if (autotest) {
            std::printf("%s\n", text.toLocal8Bit().constData());
            std::fflush(stdout);
        }
    };

    if (!dynamic) {
        const long long size = fileSize(path);
        if (size < 0) {
            show("Cannot open " + QString::fromStdString(path));
            return 1;
        }
        show(QString("dvr bytes=%1").arg(size));
        if (autotest) return 0;
        window.show();
        return app.exec();
    }

    auto endpoint = std::make_unique<PlayerEndpoint>();
    std::shared_ptr<BackupFileLock> lock;
    long long announced = 0;
    bool following = false;
    auto onFrame = [&](const PlayerFrame& f) {
        if (f.kind == PlayerFrame::CopyData) {
            const std::string text = CopyDataText(f);
            if (f.msg == COPYDATA_MUTEX_NAME && IsValidBackupMutexName(text)) {
                lock = BackupFileLock::Open(text);
            } else if (f.msg == COPYDATA_BACKUP_PATH && acceptablePath(text)) {
                path = text;
                announced = 0;
                window.setWindowTitle("Sarnex - " + QFileInfo(QString::fromStdString(path)).fileName());
            }
            return;
        }
        switch (f.msg) {
        case WM_NETWORKBK_START:
            following = true;
            announced = 0;
            endpoint->Post(WM_NETWORKBK_READY, 0, std::uint32_t(::getpid()));
            show("following " + QString::fromStdString(path));
            break;
        case WM_NETWORKBK_DATA: {
            announced += f.lParam;
            long long size = -1;
            if (lock && lock->Take(2000)) {
                size = fileSize(path);
                lock->Release();
            } else if (!lock) {
                size = fileSize(path);
            }
            show(QString("data announced=%1 file=%2").arg(announced).arg(size));
            break;
        }
        case WM_NETWORKBK_END:
            show(QString("end=%1 announced=%2 file=%3").arg(f.wParam).arg(announced).arg(fileSize(path)));
            following = false;
            if (autotest) app.exit(0);
            break;
        case WM_NETWORKBK_STOP:
            show(QString("stop=0x%1 file=%2").arg(f.lParam, 0, 16).arg(fileSize(path)));
            following = false;
            if (autotest) app.exit(3);
            break;
        default: break;
        }
    };
    // Frames arrive on the endpoint's thread; handle them on this one.
    if (!endpoint->Listen([&](const PlayerFrame& f) {
            QMetaObject::invokeMethod(&app, [&, f] { onFrame(f); }, Qt::QueuedConnection);
        })) {
        show("Cannot listen for the client");
        return 1;
    }
    show("waiting for " + QString::fromStdString(path));
    QObject::connect(&window, &QWidget::destroyed, [] {});
    if (!autotest) window.show();
    // Headless: a client that never comes (or never ends) does not keep the
    // player forever.
    if (autotest) QTimer::singleShot(20000, &app, [&app] { app.exit(4); });
    const int code = app.exec();
    if (following) endpoint->Post(WM_NETWORKBK_STOP, 0, 0);  // the player has stopped playing
    endpoint->Close();
    return code;
}
