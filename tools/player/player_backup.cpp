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
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "config/core/player_link.h"
#include "player_download_bar.h"
#include "player_geometry.h"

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

// A size as a user reads it: "850 bytes", "240 KB", "4.9 KB", "5.0 MB".
QString sizeText(long long bytes)
{
    if (bytes < 0) bytes = 0;
    if (bytes < 1024) return QString("%1 bytes").arg(bytes);
    const double kb = double(bytes) / 1024.0;
    if (kb < 1024.0) return QString::number(kb, 'f', kb < 10 || kb != double(bytes / 1024) ? 1 : 0) + " KB";
    return QString::number(kb / 1024.0, 'f', 1) + " MB";
}

// The size with the exact count behind it: "240 KB (245760 bytes)".
QString sizeWithBytes(long long bytes)
{
    if (bytes < 0) bytes = 0;
    return bytes < 1024 ? sizeText(bytes) : sizeText(bytes) + QString(" (%1 bytes)").arg(bytes);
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
    auto* progress = new QProgressBar(&window);
    progress->setTextVisible(false);
    if (dynamic) player::ShowDownloadState(*progress, player::DownloadState::Waiting);
    else progress->hide();
    layout->addWidget(progress);
    auto* note = new QLabel("This file holds the recorder's own recording format; Sarnex shows the download "
                            "but cannot show its pictures.",
                            &window);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* close = new QPushButton("Close", &window);
    layout->addWidget(close);
    QObject::connect(close, &QPushButton::clicked, &app, &QApplication::quit);
    // 460 pixels wide, as high as the wrapped texts need, centred in the
    // screen's work area; again with the window manager's frame once the
    // window is mapped.
    layout->activate();
    const QSize size(460, std::max(170, layout->hasHeightForWidth() ? layout->totalHeightForWidth(460) : 0));
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        window.setGeometry(player::PlaceInWorkArea(size, QMargins(), screen->availableGeometry()));
    else
        window.resize(size);
    auto placeWithTheFrame = [&window, screen] {
        if (!screen || !window.isVisible()) return;
        const QRect outer = window.frameGeometry(), inner = window.geometry();
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
        const QRect placed = player::PlaceInWorkArea(inner.size(), frame, screen->availableGeometry());
        if (placed != inner) window.setGeometry(placed);
    };
    for (int ms : {0, 300}) QTimer::singleShot(ms, &window, placeWithTheFrame);

    auto show = [&](const QString& text) {
        status->setText(text);
        if (autotest) {
            std::printf("%s\n", text.toLocal8Bit().constData());
            std::fflush(stdout);
        }
    };
    auto setProgress = [&](player::DownloadState state) {
        player::ShowDownloadState(*progress, state);
        if (autotest) {
            std::printf("progress %s\n", player::DownloadBarText(*progress).c_str());
            std::fflush(stdout);
        }
    };
    auto fileName = [&] { return QFileInfo(QString::fromStdString(path)).fileName(); };

    if (!dynamic) {
        const long long size = fileSize(path);
        if (size < 0) {
            show("Cannot open " + QString::fromStdString(path));
            return 1;
        }
        show(QString("%1: a finished download of %2.").arg(fileName(), sizeWithBytes(size)));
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
            // A download to follow: the player comes to the front, where
            // the user sees it (the client has gone under it).
            if (!autotest && window.isVisible()) {
                window.raise();
                window.activateWindow();
            }
            following = true;
            announced = 0;
            endpoint->Post(WM_NETWORKBK_READY, 0, std::uint32_t(::getpid()));
            show("Following the download of " + fileName() + ".");
            setProgress(player::DownloadState::Receiving);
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
            // What is in the file now (the client's count when it cannot be read).
            show(QString("Downloading %1: %2 received.").arg(fileName(), sizeText(size >= 0 ? size : announced)));
            setProgress(player::DownloadState::Receiving);
            break;
        }
        case WM_NETWORKBK_END: {
            const long long size = fileSize(path);
            const QString held = sizeWithBytes(size >= 0 ? size : announced);
            if (f.wParam == 0) {
                show(QString("Download complete: %1, %2.").arg(fileName(), held));
                setProgress(player::DownloadState::Complete);
            } else {
                show(QString("The download ended early (stopped, failed, nothing to send or the recorder was busy); "
                             "%1 holds %2.")
                         .arg(fileName(), held));
                setProgress(player::DownloadState::Ended);
            }
            following = false;
            if (autotest) app.exit(0);
            break;
        }
        case WM_NETWORKBK_STOP: {
            const QString why = f.lParam == 0xF0000002u   ? QString("the network connection failed")
                                : f.lParam == 0xF0000003u ? QString("the file could not be written")
                                                          : QString("error 0x%1").arg(f.lParam, 0, 16);
            show(QString("The download broke off: %1. %2 holds %3.").arg(why, fileName(), sizeWithBytes(fileSize(path))));
            setProgress(player::DownloadState::Ended);
            following = false;
            if (autotest) app.exit(3);
            break;
        }
        default: break;
        }
    };
    // Frames arrive on the endpoint's thread; handle them on this one.
    if (!endpoint->Listen([&](const PlayerFrame& f) {
            QMetaObject::invokeMethod(&app, [&, f] { onFrame(f); }, Qt::QueuedConnection);
        })) {
        show("Cannot listen for the client.");
        return 1;
    }
    show("Waiting for the client to start the download of " + fileName() + ".");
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
