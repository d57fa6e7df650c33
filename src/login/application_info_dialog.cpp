/*
 * Shows a frameless, round-cornered window painted from two bitmaps, with a version line and a
 * skinned OK button that accepts the dialog. SetUp masks the corners, loads the images and button
 * skins, and centres the window on the primary screen. paintEvent then draws whatever loaded, and
 * a left press drags the window.
 */
#include "login/application_info_dialog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include "controls/vtx_button.h"
#include "platform/paths.h"

namespace {
QWidget* Find(const std::map<int, QWidget*>& controls, int id)
{
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

// Dialog units of the 8-point dialog font: 4 x 8 units = 6 x 13 pixels.
QRect Dlu(int x, int y, int w, int h)
{
    return QRect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8);
}
}  // namespace

CApplicationInfoDialog::CApplicationInfoDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    m_ok = new CVtxButton(this);
    // Placed in dialog units here; SetUp moves it to its final pixel position.
    m_ok->setGeometry(Dlu(120, 100, 50, 14));
    m_controls[IDOK_BUTTON] = m_ok;
    connect(m_ok, &QAbstractButton::clicked, this, &QDialog::accept);
    SetUp();
}

QWidget* CApplicationInfoDialog::Control(int id) const { return Find(m_controls, id); }

QPoint CApplicationInfoDialog::CentreIn(const QRect& work)
{
    // Only the area's size is used. Example: for 1920 x 1040, x = (1920-304)>>1 = 808 and y =
    // (1040-238)>>1 = 401.
    return QPoint((work.width() - kWidth) >> 1, (work.height() - kHeight) >> 1);
}

bool CApplicationInfoDialog::SetUp()
{
    setGeometry(0, 0, kWidth, kHeight);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, kWidth, kHeight), 5, 5);
    // The mask clips the window to a rectangle with corners of radius 5.
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));

    auto load = [](const char* file, QImage& out) {
        const std::string path = plat::ProgramFolder() + plat::ToNativePath(file);
        return out.load(QString::fromStdString(path), "BMP") && !out.isNull();
    };
    // If either bitmap fails, SetUp returns false before the button skins, centring and version
    // text. The window then stays at 0,0 with an empty version, and the constructor does not check
    // the result.
    if (!load("BMP\\login_background.bmp", m_background) || !load("BMP\\TRAVIK_LOGO.bmp", m_logo)) return false;

    m_ok->setGeometry(250, 200, 49, 25);
    m_ok->LoadButtonBitmap("BMP\\login_ok.bmp", "BMP\\login_ok_over.bmp", "BMP\\login_ok_over.bmp", VBS_PUSH);

    QRect work(0, 0, kWidth, kHeight);
    // Without a primary screen the area equals the window, so CentreIn gives 0,0.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) work = screen->availableGeometry();
    move(CentreIn(work));
    m_strVersion = QStringLiteral("Version : %1").arg(QStringLiteral("0.0.1.8"));
    return true;
}

void CApplicationInfoDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_background.isNull()) p.drawImage(QRect(0, 0, kWidth, kHeight), m_background);
    if (!m_logo.isNull()) p.drawImage(QRect(12, 38, 71, 74), m_logo);
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::TransparentMode);
    // The ascent is added so that the top of the text, not its baseline, sits at y 50.
    p.drawText(QPoint(160, 50 + p.fontMetrics().ascent()), m_strVersion);
}

void CApplicationInfoDialog::mousePressEvent(QMouseEvent* event)
{
    // The window drags by its body.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}
