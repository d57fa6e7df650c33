// Sarnex: plays the client's ".rze" record files at their recorded pace.
//
//   Sarnex                         offers to open the newest recording
//   Sarnex FILE.rze                plays the file
//   Sarnex FILE.dvr CONVERT=0      a finished network backup file
//   Sarnex FILE.dvr DYNAMICLOAD=1  follows a backup while the client downloads
//                                  it (socket link, see config/core/player_link.h)
//
// A ".dvr" file holds the device's own recording format, which neither the
// client nor this player interprets: the player shows the file and follows
// its growth, it does not decode pictures from it.
//   --autotest                     plays to the end without asking anything,
//                                  prints "frames=N decoded=M" (and
//                                  " nopicture=K" when the file holds
//                                  no-picture frames) and exits: 0 when every
//                                  picture decoded, 1 when one was damaged
//                                  (and on stderr the last picture, what is
//                                  shown, the status line and the window's
//                                  place)
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config/core/player_link.h"
#include "player_geometry.h"
#include "media/jpeg_decoder.h"
#include "kernel/recording/rze_format.h"
#include "viewer/core/frame_renderer.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace {

bool g_autotest = false;

void tell(QWidget* parent, const QString& text)
{
    if (g_autotest)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    else
        QMessageBox::information(parent, "Sarnex", text);
}

// The newest ".rze" file in the client's record folder ("Record Path" of its settings).
QString newestRecording()
{
    const std::string ini = plat::ProgramFolder() + "Setting.ini";
    std::string folder = plat::GetPrivateProfileString("Halvetra", "Record Path", "", ini);
    if (folder.empty()) return {};
    QDir dir(QString::fromStdString(plat::ToNativePath(folder)));
    const QFileInfoList files = dir.entryInfoList({"*.rze"}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

// "h:mm:ss" of a time in milliseconds.
QString clockText(int64_t ms)
{
    if (ms < 0) ms = 0;
    const int64_t s = ms / 1000;
    return QString("%1:%2:%3").arg(s / 3600).arg((s / 60) % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
}

// Half-height fields (2:1 and wider, at least 640 wide) are shown line-doubled
// as the live view shows them.
bool isHalfHeightField(int width, int height) { return render::NeedsLineDoubling(width, height, false) && width >= 2 * height; }

// The picture on black: shown one to one where it fits, else scaled down
// keeping its shape; or a short text instead of a picture. It asks for room
// for the widest recorded picture and can be made smaller.
class PictureView : public QWidget {
public:
    QSize sizeHint() const override { return player::OpeningPictureSize(); }
    QSize minimumSizeHint() const override { return {160, 120}; }

    void SetPicture(const QImage& image)
    {
        m_image = image;
        m_text.clear();
        update();
    }
    void SetText(const QString& text)
    {
        m_image = QImage();
        m_text = text;
        update();
    }
    // "picture WxH" or "text ...": what the view shows now.
    QString Showing() const
    {
        if (!m_image.isNull()) return QString("picture %1x%2").arg(m_image.width()).arg(m_image.height());
        return "text " + m_text;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (!m_image.isNull()) {
            const QSize shown = player::FitPicture(m_image.size(), size());
            const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
            p.setRenderHint(QPainter::SmoothPixmapTransform, shown != m_image.size());
            p.drawImage(target, m_image);
        } else if (!m_text.isEmpty()) {
            p.setPen(Qt::white);
            p.drawText(rect(), Qt::AlignCenter, m_text);
        }
    }

private:
    QImage m_image;
    QString m_text;
};

class PlayerWindow : public QWidget {
public:
    PlayerWindow()
    {
        setWindowTitle("Sarnex");
        m_picture = new PictureView;
        m_play = new QPushButton("Play");
        auto* open = new QPushButton("Open...");
        m_position = new QSlider(Qt::Horizontal);
        m_position->setEnabled(false);
        m_status = new QLabel;
        m_status->setWordWrap(true);
        auto* controls = new QHBoxLayout;
        controls->addWidget(open);
        controls->addWidget(m_play);
        controls->addWidget(m_position, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_picture, 1);
        layout->addLayout(controls);
        layout->addWidget(m_status);
        m_timer.setSingleShot(true);

        connect(m_play, &QPushButton::clicked, this, [this] { setPlaying(!m_playing); });
        connect(open, &QPushButton::clicked, this, [this] {
            const QString f = QFileDialog::getOpenFileName(this, "Open recording", {}, "Record files (*.rze)");
            if (!f.isEmpty() && Load(f)) setPlaying(true);
        });
        connect(m_position, &QSlider::sliderMoved, this, [this](int v) { showFrame(v); });
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
    }

    bool Load(const QString& path)
    {
        setPlaying(false);
        std::string error;
        RzeFileInfo info;
        if (!ReadRzeFile(path.toStdString(), info, &error)) {
            tell(this, "Cannot play " + path + ": " + QString::fromStdString(error));
            return false;
        }
        m_path = path.toStdString();
        m_info = std::move(info);
        m_current = 0;
        m_shown.assign(m_info.frames.size(), Shown::Not);
        m_position->setRange(0, std::max(0, int(m_info.frames.size()) - 1));
        m_position->setEnabled(!m_info.frames.empty());
        setWindowTitle("Sarnex - " + QFileInfo(path).fileName());
        if (m_info.frames.empty()) {
            tell(this, path + " holds no frames.");
            return false;
        }
        showFrame(0);
        return true;
    }

    void setPlaying(bool on)
    {
        // Play at the end starts again from the first frame.
        if (on && !m_playing && Frames() > 0 && m_current >= Frames() - 1) showFrame(0);
        m_playing = on && !m_info.frames.empty();
        m_play->setText(m_playing ? "Pause" : "Play");
        if (m_playing)
            m_timer.start(0);
        else
            m_timer.stop();
    }

    int Frames() const { return int(m_info.frames.size()); }
    // Frames by what their latest showing found: each frame counts once,
    // however often it was shown (a one-frame file is shown by the opening
    // and again by Play).
    int Decoded() const { return int(std::count(m_shown.begin(), m_shown.end(), Shown::Picture)); }
    int NoPictureFrames() const { return int(std::count(m_shown.begin(), m_shown.end(), Shown::NoPicture)); }
    QSize ShownSize() const { return m_shownSize; }
    QString StatusText() const { return m_status->text(); }
    QString Showing() const { return m_picture->Showing(); }
    QSize PictureArea() const { return m_picture->size(); }
    std::function<void()> onEnd;

    // Opens with room for the widest picture where the screen allows,
    // centred in the screen's work area.
    void ShowPlaced()
    {
        ensurePolished();
        if (layout()) layout()->activate();
        place(QMargins());
        show();
        // The window manager's frame is known once the window is mapped: place
        // again with it, before the user could have moved the window.
        for (int ms : {0, 300}) QTimer::singleShot(ms, this, [this] { placeAgainWithTheFrame(); });
    }

    // The screen's work area (the desktop without its panels).
    QRect WorkArea() const
    {
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    }

private:
    void place(const QMargins& frame)
    {
        QSize wanted = sizeHint().expandedTo(minimumSizeHint());
        if (isVisible()) wanted = size();
        const QRect inner = player::PlaceInWorkArea(wanted, frame, WorkArea());
        setGeometry(inner);
    }
    void placeAgainWithTheFrame()
    {
        if (!isVisible()) return;
        const QRect outer = frameGeometry(), inner = geometry();
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
        const QRect placed = player::PlaceInWorkArea(size(), frame, WorkArea());
        if (placed != inner) setGeometry(placed);
    }

    void step()
    {
        if (!m_playing) return;
        const int next = m_current + 1;
        if (next >= Frames()) {
            setPlaying(false);
            if (onEnd) onEnd();
            return;
        }
        // The recorded pace: the time stamps' difference, kept within reason.
        const int64_t delta = int64_t(m_info.frames[next].timeStamp) - int64_t(m_info.frames[m_current].timeStamp);
        showFrame(next);
        m_timer.start(int(delta > 0 && delta <= 2000 ? delta : 40));
    }

    void showFrame(int index)
    {
        if (index < 0 || index >= Frames()) return;
        m_current = index;
        m_position->setValue(index);
        const RzeFrameRef& f = m_info.frames[size_t(index)];
        const int64_t position = int64_t(f.timeStamp) - int64_t(m_info.frames.front().timeStamp);
        const int64_t length = int64_t(m_info.frames.back().timeStamp) - int64_t(m_info.frames.front().timeStamp);
        m_status->setText(
            QString("Frame %1 of %2   %3 / %4").arg(index + 1).arg(Frames()).arg(clockText(position), clockText(length)));
        if (f.noPicture) {
            m_shown[size_t(index)] = Shown::NoPicture;
            m_picture->SetText("No picture");
            return;
        }
        std::vector<uint8_t> jpeg;
        QImage image;
        if (ReadRzePicture(m_path, f, jpeg) && decode(jpeg, image)) {
            m_shown[size_t(index)] = Shown::Picture;
            m_shownSize = image.size();
            m_picture->SetPicture(image);
        } else {
            // The last good picture stays; the status line tells about this one.
            m_shown[size_t(index)] = Shown::Damaged;
            m_status->setText(m_status->text() + "   The picture of this frame is damaged; the last good one stays.");
        }
    }

    // Decodes one picture (a damaged one is refused and the next decodes as
    // usual); half-height fields come out line-doubled.
    bool decode(const std::vector<uint8_t>& jpeg, QImage& image)
    {
        if (jpeg.empty()) return false;
        uint16_t w = 0, h = 0;
        if (!m_decoder.Decode(jpeg.data(), jpeg.size(), m_picture0.get(), kPictureBytes, &w, &h)) return false;
        const uint8_t* picture = m_picture0.get();
        int height = h;
        if (isHalfHeightField(w, h) && render::DoubleLines(picture, w, h, m_picture1.get(), kPictureBytes)) {
            picture = m_picture1.get();
            height = h * 2;
        }
        // The decoded rows are bottom-up.
        image = QImage(w, height, QImage::Format_BGR888);
        const size_t row = size_t(w) * 3;
        for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), picture + size_t(height - 1 - y) * row, row);
        return true;
    }

    PictureView* m_picture;
    QPushButton* m_play;
    QSlider* m_position;
    QLabel* m_status;
    QTimer m_timer;
    static constexpr size_t kPictureBytes = size_t(2048) * 2048 * 3;
    JpegDecoder m_decoder;
    std::unique_ptr<uint8_t[]> m_picture0{new uint8_t[kPictureBytes]};
    std::unique_ptr<uint8_t[]> m_picture1{new uint8_t[kPictureBytes]};
    std::string m_path;
    RzeFileInfo m_info;
    int m_current = 0;
    enum class Shown : uint8_t { Not, Picture, NoPicture, Damaged };
    std::vector<Shown> m_shown;  // one per frame of the file
    QSize m_shownSize;
    bool m_playing = false;
};

}  // namespace

// ".dvr" files (player_backup.cpp).
int RunBackupFile(QApplication& app, const QString& file, bool dynamic, bool autotest);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    g_autotest = args.removeAll("--autotest") > 0;
    QString file, option;
    if (!args.isEmpty()) file = args.takeFirst();
    if (!args.isEmpty()) option = args.takeFirst();
    // The whole command line in one argument: "PATH CONVERT=0".
    for (const char* o : {" CONVERT=0", " DYNAMICLOAD=1"})
        if (option.isEmpty() && file.endsWith(o)) {
            option = QString(o).trimmed();
            file.chop(int(std::strlen(o)));
        }

    PlayerWindow window;
    if (file.endsWith(".dvr", Qt::CaseInsensitive) || !option.isEmpty()) {
        return RunBackupFile(app, file, option == "DYNAMICLOAD=1", g_autotest);
    } else if (file.isEmpty()) {
        const QString newest = newestRecording();
        if (!newest.isEmpty() && !g_autotest &&
            QMessageBox::question(nullptr, "Sarnex", "Open the newest recording?\n" + newest) == QMessageBox::Yes &&
            window.Load(newest))
            window.setPlaying(true);
    } else if (window.Load(file)) {
        window.setPlaying(true);
    } else if (g_autotest) {
        return 1;
    }
    if (g_autotest) {
        window.onEnd = [&] {
            if (window.NoPictureFrames() > 0)
                std::printf("frames=%d decoded=%d nopicture=%d\n", window.Frames(), window.Decoded(),
                            window.NoPictureFrames());
            else
                std::printf("frames=%d decoded=%d\n", window.Frames(), window.Decoded());
            std::fprintf(stderr, "last picture %dx%d\n", window.ShownSize().width(), window.ShownSize().height());
            std::fprintf(stderr, "showing %s\n", window.Showing().toLocal8Bit().constData());
            std::fprintf(stderr, "status %s\n", window.StatusText().toLocal8Bit().constData());
            const QRect outer = window.frameGeometry();
            const QRect work = window.WorkArea();
            std::fprintf(stderr, "picture area %dx%d\nwindow at %d,%d\nwindow size %dx%d\nwork area at %d,%d\nwork area size %dx%d\n",
                         window.PictureArea().width(), window.PictureArea().height(), outer.x(), outer.y(), outer.width(),
                         outer.height(), work.x(), work.y(), work.width(), work.height());
            std::fflush(stdout);
            // A file whose every picture decodes is good, no-picture frames or not.
            app.exit(window.Decoded() + window.NoPictureFrames() == window.Frames() ? 0 : 1);
        };
        if (file.isEmpty()) {
            std::printf("frames=0 decoded=0\n");
            return 0;
        }
    }
    window.ShowPlaced();
    return app.exec();
}
