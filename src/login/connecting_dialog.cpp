#include "login/spare_dialogs.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "controls/vtx_button.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {
std::mutex s_exitLock;
ProcessExitHook s_exitHook;
std::atomic<int> s_dotCounter{1};

void EndProcess(int code)
{
    ProcessExitHook hook;
    {
        std::lock_guard<std::mutex> g(s_exitLock);
        hook = s_exitHook;
    }
    if (hook)
        hook(code);
    else
        std::exit(code);
}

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

void SetProcessExitHook(ProcessExitHook hook)
{
    std::lock_guard<std::mutex> g(s_exitLock);
    s_exitHook = std::move(hook);
}

// ---------------------------------------------------------------------------
CConnectingDialog::CConnectingDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setFixedSize(Dlu(0, 0, 186, 62).size());
    auto* text = new QLabel(this);
    text->setGeometry(Dlu(40, 10, 130, 8));
    m_controls[IDC_TEXT] = text;
    auto* progress = new QLabel(this);
    progress->setGeometry(Dlu(40, 22, 130, 8));
    m_controls[IDC_PROGRESS] = progress;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(Dlu(68, 40, 50, 14));
    m_controls[IDC_CANCEL] = cancel;
    connect(cancel, &QPushButton::clicked, this, &CConnectingDialog::OnCancel);

    m_dots.setInterval(100);
    connect(&m_dots, &QTimer::timeout, this, [this] { OnTimer(TIMER_DOTS); });
    m_giveUp.setSingleShot(true);
    m_giveUp.setInterval(20000);
    connect(&m_giveUp, &QTimer::timeout, this, [this] { OnTimer(TIMER_GIVE_UP); });
    m_dots.start();
    m_giveUp.start();
}

QWidget* CConnectingDialog::Control(int id) const { return Find(m_controls, id); }

int CConnectingDialog::DotCounter() { return s_dotCounter.load(); }
void CConnectingDialog::ResetDotCounter() { s_dotCounter = 1; }

void CConnectingDialog::OnTimer(int id)
{
    if (id == TIMER_DOTS) {
        const int n = s_dotCounter.load();
        static_cast<QLabel*>(Control(IDC_PROGRESS))
            ->setText(QStringLiteral("Connecting") + QString(std::clamp(n, 1, 11), QLatin1Char('.')));
        s_dotCounter = n >= 11 ? 1 : n + 1;
        plat::EventHandle connecting = g_lpApp ? g_lpApp->h_ConnectingEvent : nullptr;
        if (connecting && plat::WaitForSingleObject(connecting, 10) == plat::WAIT_OBJECT_0) {
            m_dwConnected = 1;
            m_dots.stop();
            m_giveUp.stop();
            done(0);
        }
    } else if (id == TIMER_GIVE_UP) {
        plat::MessageBoxId(4008);
        EndProcess(0);
    }
    update();
}

void CConnectingDialog::OnCancel() { EndProcess(0); }

// ---------------------------------------------------------------------------
CApplicationInfoDialog::CApplicationInfoDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    m_ok = new CVtxButton(this);
    m_ok->setGeometry(Dlu(120, 100, 50, 14));
    m_controls[IDOK_BUTTON] = m_ok;
    connect(m_ok, &QAbstractButton::clicked, this, &QDialog::accept);
    SetUp();
}

QWidget* CApplicationInfoDialog::Control(int id) const { return Find(m_controls, id); }

QPoint CApplicationInfoDialog::CentreIn(const QRect& work)
{
    return QPoint((work.width() - kWidth) >> 1, (work.height() - kHeight) >> 1);
}

bool CApplicationInfoDialog::SetUp()
{
    setGeometry(0, 0, kWidth, kHeight);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, kWidth, kHeight), 5, 5);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));

    auto load = [](const char* file, QImage& out) {
        const std::string path = plat::ProgramFolder() + plat::ToNativePath(file);
        return out.load(QString::fromStdString(path), "BMP") && !out.isNull();
    };
    if (!load("BMP\\login_background.bmp", m_background) || !load("BMP\\TRAVIK_LOGO.bmp", m_logo)) return false;

    m_ok->setGeometry(250, 200, 49, 25);
    m_ok->LoadButtonBitmap("BMP\\login_ok.bmp", "BMP\\login_ok_over.bmp", "BMP\\login_ok_over.bmp", VBS_PUSH);

    QRect work(0, 0, kWidth, kHeight);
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
    p.drawText(QPoint(160, 50 + p.fontMetrics().ascent()), m_strVersion);
}

void CApplicationInfoDialog::mousePressEvent(QMouseEvent* event)
{
    // The window drags by its body.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}

// ---------------------------------------------------------------------------
CAddressListDialog::CAddressListDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Address Book"));
    setFixedSize(Dlu(0, 0, 300, 160).size());
    auto* list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    list->setGeometry(Dlu(7, 7, 286, 146));
    m_controls[IDC_LIST] = list;
}

QWidget* CAddressListDialog::Control(int id) const { return Find(m_controls, id); }
