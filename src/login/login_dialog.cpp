#include "login/login_dialog.h"

#include "kernel/cgi_client.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTextLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "controls/vtx_button.h"
#include "login/address_book_dialog.h"
#include "login/search_dialog.h"
#include <sys/stat.h>

#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/session/login_exchange.h"
#include "login/copy_program_dialog.h"
#include "login/path_prompts.h"
#include "login/upgrade_fw_dialog.h"
#include "kernel/player_launch.h"
#include "controls/text_need.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/string_table.h"

namespace {

constexpr int kWindowWidth = 304;
constexpr int kWindowHeight = 341;
// From the long fields' right end to the window's right side.
constexpr int kFieldRightMargin = 31;
constexpr const char* kDefaultVersion = "1.0.4.1";
constexpr int kVersionMaxChars = 10;
constexpr int kProgressX = 74;
constexpr int kProgressY = 245;
constexpr int kProgressSteps = 18;  // positions 0..17
// The failure's cause: below the Connect and Cancel buttons, as wide as the
// window's inner part; the window grows down to hold all its lines.
constexpr int kDetailLeft = 24;
constexpr int kDetailTop = 311;
constexpr int kDetailWidth = 256;
constexpr int kBottomBandTop = 319;
constexpr int kDetailPixelSize = 11;
constexpr uint32_t kThreadGraceMs = 30;
constexpr uint32_t kAnimateIntervalMs = 350;

// Skin pieces, in loading order.
enum SkinPiece { SPACER, LEFT_TOP, RIGHT_TOP, TOP_MIDDLE1, TOP_MIDDLE2, LEFT_MIDDLE, RIGHT_MIDDLE, LEFT_DOWN, RIGHT_DOWN, DOWN_MIDDLE, RUNNING };
const char* const kSkinFiles[11] = {
    "BMP\\LOGIN\\spacer.bmp",      "BMP\\LOGIN\\left_top.bmp",    "BMP\\LOGIN\\right_top.bmp",
    "BMP\\LOGIN\\top_middle1.bmp", "BMP\\LOGIN\\top_middle2.bmp", "BMP\\LOGIN\\left_middle.bmp",
    "BMP\\LOGIN\\right_middle.bmp", "BMP\\LOGIN\\left_down.bmp",  "BMP\\LOGIN\\right_down.bmp",
    "BMP\\LOGIN\\down_middle.bmp", "BMP\\LOGIN\\running.bmp",
};
const char* const kDigitFiles[11] = {
    "BMP\\LOGIN\\login_0.bmp", "BMP\\LOGIN\\login_1.bmp", "BMP\\LOGIN\\login_2.bmp", "BMP\\LOGIN\\login_3.bmp",
    "BMP\\LOGIN\\login_4.bmp", "BMP\\LOGIN\\login_5.bmp", "BMP\\LOGIN\\login_6.bmp", "BMP\\LOGIN\\login_7.bmp",
    "BMP\\LOGIN\\login_8.bmp", "BMP\\LOGIN\\login_9.bmp", "BMP\\LOGIN\\login_point.bmp",
};

// Where the window pieces go: whole window, corners, top bands, sides, bottom band.
const QRect kPieceRects[10] = {
    QRect(QPoint(0, 0), QPoint(304, 341) - QPoint(1, 1)),   QRect(QPoint(0, 0), QPoint(21, 34) - QPoint(1, 1)),
    QRect(QPoint(278, 0), QPoint(304, 34) - QPoint(1, 1)),  QRect(QPoint(21, 0), QPoint(278, 12) - QPoint(1, 1)),
    QRect(QPoint(21, 12), QPoint(278, 34) - QPoint(1, 1)),  QRect(QPoint(0, 34), QPoint(21, 319) - QPoint(1, 1)),
    QRect(QPoint(278, 34), QPoint(304, 319) - QPoint(1, 1)), QRect(QPoint(0, 319), QPoint(25, 341) - QPoint(1, 1)),
    QRect(QPoint(280, 319), QPoint(304, 341) - QPoint(1, 1)), QRect(QPoint(25, 319), QPoint(280, 341) - QPoint(1, 1)),
};
// Painting order: spacer, the four corners, the two top bands, the sides, the bottom band.
const SkinPiece kPaintOrder[10] = {SPACER, LEFT_TOP, RIGHT_TOP, LEFT_DOWN, RIGHT_DOWN, TOP_MIDDLE1, TOP_MIDDLE2, LEFT_MIDDLE, RIGHT_MIDDLE, DOWN_MIDDLE};

struct LoginButtonRow {
    int id;
    const char* tip;
    QRect rect;
    const char* normal;
    const char* hover;
    const char* pressed;
    int kind;  // 0: normal, hover and pressed faces; 1: two face pairs
};
QRect fromLtrb(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }
const LoginButtonRow kLoginButtonTable[] = {
    {IDC_LOGIN_ADDRESSBOOK, "Address", fromLtrb(30, 50, 64, 84), "BMP\\LOGIN\\address.bmp", "BMP\\LOGIN\\address_over.bmp", "BMP\\LOGIN\\address_down.bmp", 0},
    {IDC_LOGIN_SEARCH, "Search", fromLtrb(80, 50, 114, 84), "BMP\\LOGIN\\search.bmp", "BMP\\LOGIN\\search_over.bmp", "BMP\\LOGIN\\search_down.bmp", 0},
    {IDC_LOGIN_PLAYER, "Player", fromLtrb(130, 50, 164, 84), "BMP\\LOGIN\\player.bmp", "BMP\\LOGIN\\player_over.bmp", "BMP\\LOGIN\\player_down.bmp", 0},
    {IDC_LOGIN_UPGRADE, "Upgrade Firmware", fromLtrb(230, 50, 264, 84), "BMP\\LOGIN\\download.BMP", "BMP\\LOGIN\\download_over.bmp", "BMP\\LOGIN\\download_down.bmp", 0},
    {IDC_LOGIN_COPY, "Copy", fromLtrb(180, 50, 214, 84), "BMP\\LOGIN\\copy.bmp", "BMP\\LOGIN\\copy_over.bmp", "BMP\\LOGIN\\copy_down.bmp", 0},
    {IDC_LOGIN_CONNECT, "Connect", fromLtrb(50, 275, 82, 307), "BMP\\LOGIN\\enter.bmp", "BMP\\LOGIN\\enter_over.bmp", "BMP\\LOGIN\\enter_down.bmp", 0},
    {IDC_LOGIN_CANCEL, "Cancel", fromLtrb(215, 275, 247, 307), "BMP\\LOGIN\\cancel.bmp", "BMP\\LOGIN\\cancel_over.bmp", "BMP\\LOGIN\\cancel_down.bmp", 0},
};

struct LoginLabelRow {
    int id;
    const char* tip;
    QRect rect;
    const char* bitmap;
};
const LoginLabelRow kLoginLabelTable[] = {
    {IDC_LOGIN_LABEL_USER, "User Name", fromLtrb(30, 100, 58, 128), "BMP\\LOGIN\\name.BMP"},
    {IDC_LOGIN_LABEL_PASSWORD, "Password", fromLtrb(30, 136, 58, 164), "BMP\\LOGIN\\password.BMP"},
    {IDC_LOGIN_LABEL_IP, "IP", fromLtrb(30, 172, 58, 200), "BMP\\LOGIN\\ip.BMP"},
    {IDC_LOGIN_LABEL_PORT, "Port", fromLtrb(30, 208, 58, 236), "BMP\\LOGIN\\port.BMP"},
};

bool loadPicture(const char* clientPath, QImage& out)
{
    std::string path = plat::ToNativePath(clientPath);
    if (path.empty() || path.front() != '/') path = plat::ProgramFolder() + path;
    out = QImage();
    QImage img;
    if (!img.load(QString::fromStdString(path), "BMP")) return false;
    out = img.convertToFormat(QImage::Format_RGB32);
    return true;
}

const char* const kNotYetText = "This function is not available in this version.";

// The cause's lines at the cause's width: broken between words, and inside a
// word (a long host name) only where a word is wider than a line.
struct DetailLayout {
    QStringList lines;
    std::vector<int> tops;  // each line's top
    int height = 0;
};
DetailLayout LayOutDetail(const QString& text, const QFont& font)
{
    DetailLayout out;
    if (text.isEmpty()) return out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kDetailWidth);
        line.setPosition(QPointF(0, y));
        out.tops.push_back(int(std::floor(y)));
        y += line.height();
        out.lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    out.height = int(std::ceil(y));
    return out;
}
QFont DetailFont(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(kDetailPixelSize);
    return f;
}

}  // namespace

// The road from the window's threads back to the window. A thread's message
// waits here, under the lock, and the event posted to the window's mailbox
// only carries the news that there is one: the window takes the messages
// under the same lock, so what the thread wrote reaches the window's thread
// through that lock, and the window's code never reads an object another
// thread built. The window detaches the link when it gives an attempt up or
// goes away; posts after that are dropped.
struct LoginLink {
    struct Message {
        int message;
        int wParam;
        unsigned attempt;
        std::string detail;
    };

    std::mutex lock;
    QObject* target = nullptr;  // the window's mailbox
    unsigned attempt = 0;
    std::deque<Message> pending;

    void Post(int message, int wParam, std::string detail = {})
    {
        std::lock_guard<std::mutex> g(lock);
        if (!target) return;
        pending.push_back(Message{message, wParam, attempt, std::move(detail)});
        QCoreApplication::postEvent(target, new QEvent(LoginMailEventType()));
    }
    std::deque<Message> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::deque<Message> taken;
        taken.swap(pending);
        return taken;
    }
    void Detach()
    {
        std::lock_guard<std::mutex> g(lock);
        target = nullptr;
        pending.clear();
    }
    static QEvent::Type LoginMailEventType()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
};

// The window's mailbox: a plain object on the window's thread, watched by no
// event filter, that hands the news of waiting messages to the window.
class LoginMailbox : public QObject {
public:
    LoginMailbox(QObject* parent, std::function<void()> onMail) : QObject(parent), m_onMail(std::move(onMail)) {}

protected:
    void customEvent(QEvent*) override { m_onMail(); }

private:
    std::function<void()> m_onMail;
};

namespace {

struct LoginRequest {
    std::string address, userName, password, port;
};

// The login thread. Only one login exchange runs at a time: a thread started
// while an earlier one is still inside its exchange waits for it first.
uint32_t LoginThread(LoginRequest req, plat::ThreadHandle previous, plat::EventHandle stop, plat::EventHandle cancel,
                     std::shared_ptr<LoginLink> link, std::shared_ptr<CgiCancelToken> requests)
{
    // Giving the attempt up ends its request at once, a name lookup included.
    CgiCancelScope scope(std::move(requests));
    if (previous && !previous->HasEnded()) {
        const int r = plat::WaitForMultipleObjects({previous->EndedEvent(), cancel.get()}, false, plat::INFINITE_WAIT);
        if (r != plat::WAIT_OBJECT_0) return 0;
    }
    if (cancel->IsSet()) return 0;
    if (g_lpApp == nullptr) {
        stop->Set();
        link->Post(WM_LOGINFAILED, 1, "the client is not set up");
        return 0;
    }
    // The typed values go into the settings before anything is sent, so they
    // stay there also when the login fails.
    CSettingINI& s = g_lpApp->m_Setting;
    s.m_strServerName = req.address;
    s.m_strUsername = req.userName;
    s.m_strPassword = req.password;
    s.m_wWebPort = LoginDialog::PortFromText(req.port);
    // The typed address replaces a host name remembered from an earlier login.
    s.m_szServerHostName.clear();

    LoginOptions options;
    options.fRefuseUnknownModel = true;
    options.fStoreLastConnectionMac = true;
    options.fShowAddressError = false;  // the window shows its own text
    const LoginResult result = PerformLogin(options);
    if (result.Ok()) {
        link->Post(WM_LOGINSUCCESS, 0);
    } else {
        stop->Set();
        link->Post(WM_LOGINFAILED, LoginFailedCode(result.status),
                   LoginFailureDetail(result, req.address, s.m_wWebPort));
    }
    return 0;
}

uint32_t AnimateThread(plat::EventHandle stop, std::shared_ptr<LoginLink> link)
{
    for (;;) {
        link->Post(WM_LOGINANIMATE, 0);
        if (plat::WaitForSingleObject(stop, kAnimateIntervalMs) != plat::WAIT_TIMEOUT) return 0;
    }
}

}  // namespace

QEvent::Type LoginMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// ---------------------------------------------------------------- construction

LoginDialog::LoginDialog(const QString& serverAddress, const QString& userName, const QString& webPortText,
                         const QString& bitRateText, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    m_hStopEvent = plat::CreateEvent(false, false);
    m_hCancelEvent = plat::CreateEvent(true, false);
    setWindowTitle(QStringLiteral("Login"));
    setToolTip(QStringLiteral("LOGIN"));
    m_fSkinLoaded = loadSkin();
    buildControls();
    // The fields may have made the window wider than its skin.
    const int width = kWindowWidth + m_extraWidth;
    setFixedSize(width, kWindowHeight);
    // Opens centred in the desktop's work area.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect wa = screen->availableGeometry();
        move(wa.left() + std::max(0, (wa.width() - width) / 2),
             wa.top() + std::max(0, (wa.height() - kWindowHeight) / 2));
    }
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, width, kWindowHeight), 7.5, 7.5);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    Edit(IDC_LOGIN_ADDRESS)->setText(serverAddress);
    Edit(IDC_LOGIN_USERNAME)->setText(userName);
    Edit(IDC_LOGIN_PORT)->setText(webPortText);
    Edit(IDC_LOGIN_BITRATE)->setText(bitRateText);
    m_mailbox = new LoginMailbox(this, [this] { takeLoginMessages(); });
    installEventFilter(this);
}

LoginDialog::~LoginDialog()
{
    endThreads();
}

bool LoginDialog::loadSkin()
{
    bool ok = true;
    for (size_t i = 0; i < m_skin.size(); ++i) ok = loadPicture(kSkinFiles[i], m_skin[i]) && ok;
    for (size_t i = 0; i < m_digits.size(); ++i) ok = loadPicture(kDigitFiles[i], m_digits[i]) && ok;
    return ok;
}

void LoginDialog::buildControls()
{
    const QString editStyle = QStringLiteral(
        "QLineEdit { border: 1px solid #c3cfdd; border-radius: 4px; padding: 0 6px; background: #ffffff;"
        " color: #1d2b3a; selection-background-color: #4a90d9; }"
        "QLineEdit:focus { border: 1px solid #4a90d9; }");
    struct EditRow { int id; int y; int width; };
    const EditRow edits[] = {
        {IDC_LOGIN_USERNAME, 100, 180},
        {IDC_LOGIN_PASSWORD, 136, 180},
        {IDC_LOGIN_ADDRESS, 172, 180},
        {IDC_LOGIN_PORT, 208, 100},
    };
    for (const auto& row : edits) {
        auto* edit = new QLineEdit(this);
        edit->setStyleSheet(editStyle);
        // 28 high, or as high as a larger font needs (up to the 36 pixels
        // from one row to the next), around the row's middle.
        const int height = std::clamp(edit->sizeHint().height(), 28, 36);
        edit->setGeometry(93, row.y + 14 - height / 2, row.width, height);
        edit->installEventFilter(this);
        m_controls[row.id] = edit;
    }
    // As wide as a whole dotted address (the port field a whole port number)
    // needs at the fields' font; the three long fields stay of one width, and
    // the window grows to the right by what they grew.
    auto* address = Edit(IDC_LOGIN_ADDRESS);
    const int longWidth = FieldWidthFor(address, QStringLiteral("255.255.255.255"), address->width());
    for (int id : {IDC_LOGIN_USERNAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_ADDRESS}) Edit(id)->resize(longWidth, Edit(id)->height());
    auto* port = Edit(IDC_LOGIN_PORT);
    port->resize(FieldWidthFor(port, QStringLiteral("65535"), port->width()), port->height());
    m_extraWidth = std::max(0, std::max(address->geometry().right(), port->geometry().right()) + 1 + kFieldRightMargin -
                                   kWindowWidth);
    auto* password = Edit(IDC_LOGIN_PASSWORD);
    password->setEchoMode(QLineEdit::Password);
    Edit(IDC_LOGIN_PORT)->setMaxLength(5);
    // The bit-rate field and its label are kept but never shown.
    auto* bitRate = new QLineEdit(this);
    bitRate->hide();
    m_controls[IDC_LOGIN_BITRATE] = bitRate;
    m_bitRateLabel = new QLabel(QStringLiteral("BitRate:"), this);
    m_bitRateLabel->hide();

    for (const auto& row : kLoginButtonTable) {
        auto* b = new CVtxButton(this);
        b->setGeometry(row.rect);
        b->setToolTip(QString::fromUtf8(row.tip));
        b->setFocusPolicy(Qt::TabFocus);
        b->installEventFilter(this);
        if (row.kind == 0)
            b->LoadButtonBitmap(row.normal, row.hover, row.pressed, VBS_PUSHHOVER);
        else
            b->LoadButtonBitmap({{row.normal, row.normal}, {row.pressed, row.pressed}}, VBS_CYCLEIMAGES);
        m_controls[row.id] = b;
    }
    for (const auto& row : kLoginLabelTable) {
        auto* b = new CVtxButton(this);
        b->setGeometry(row.rect);
        b->setToolTip(QString::fromUtf8(row.tip));
        b->setFocusPolicy(Qt::NoFocus);
        b->LoadButtonBitmap(row.bitmap, VBS_SINGLE);
        m_controls[row.id] = b;
    }
    connect(Button(IDC_LOGIN_ADDRESSBOOK), &QAbstractButton::clicked, this, &LoginDialog::OnAddressButton);
    connect(Button(IDC_LOGIN_SEARCH), &QAbstractButton::clicked, this, &LoginDialog::OnSearchButton);
    connect(Button(IDC_LOGIN_PLAYER), &QAbstractButton::clicked, this, &LoginDialog::OnPlayerButton);
    connect(Button(IDC_LOGIN_COPY), &QAbstractButton::clicked, this, &LoginDialog::OnCopyProgramButton);
    connect(Button(IDC_LOGIN_CONNECT), &QAbstractButton::clicked, this, &LoginDialog::OnConnectButton);
    connect(Button(IDC_LOGIN_CANCEL), &QAbstractButton::clicked, this, &LoginDialog::OnCancelButton);
    connect(Button(IDC_LOGIN_UPGRADE), &QAbstractButton::clicked, this, &LoginDialog::OnUpgradeFirmwareButton);

    // Tab order: the fields top to bottom, then Connect and Cancel.
    setTabOrder(Edit(IDC_LOGIN_USERNAME), password);
    setTabOrder(password, Edit(IDC_LOGIN_ADDRESS));
    setTabOrder(Edit(IDC_LOGIN_ADDRESS), Edit(IDC_LOGIN_PORT));
    setTabOrder(Edit(IDC_LOGIN_PORT), Button(IDC_LOGIN_CONNECT));
    setTabOrder(Button(IDC_LOGIN_CONNECT), Button(IDC_LOGIN_CANCEL));
    Edit(Edit(IDC_LOGIN_USERNAME)->text().isEmpty() ? IDC_LOGIN_USERNAME : IDC_LOGIN_PASSWORD)->setFocus();
}

QWidget* LoginDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

CVtxButton* LoginDialog::Button(int id) const { return qobject_cast<CVtxButton*>(Control(id)); }
QLineEdit* LoginDialog::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }

QString LoginDialog::AddressText() const { return Edit(IDC_LOGIN_ADDRESS)->text(); }
QString LoginDialog::UserNameText() const { return Edit(IDC_LOGIN_USERNAME)->text(); }
QString LoginDialog::PasswordText() const { return Edit(IDC_LOGIN_PASSWORD)->text(); }
QString LoginDialog::PortText() const { return Edit(IDC_LOGIN_PORT)->text(); }
QString LoginDialog::BitRateText() const { return Edit(IDC_LOGIN_BITRATE)->text(); }

QString LoginDialog::VersionText() const
{
    std::string v = (g_lpApp && !g_lpApp->str_ProgramVersion.empty()) ? g_lpApp->str_ProgramVersion : kDefaultVersion;
    if (v.size() > size_t(kVersionMaxChars)) v.resize(kVersionMaxChars);
    return QString::fromStdString(v);
}

// ---------------------------------------------------------------- helpers

int LoginDialog::NextProgressPosition(int position)
{
    return (position >= kProgressSteps - 1 || position < 0) ? 0 : position + 1;
}

uint16_t LoginDialog::PortFromText(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;  // wraps instead of overflowing; only the low 16 bits are kept
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + uint32_t(text[i] - '0');
    if (negative) value = 0u - value;
    return uint16_t(value & 0xFFFFu);
}

std::string LoginDialog::FindNewestRecordFile(const std::string& recordPath)
{
    if (recordPath.empty()) return {};
    std::string folder = plat::ToNativePath(recordPath);
    if (folder.back() != '/') folder += '/';
    QDir dir(QString::fromStdString(folder));
    if (!dir.exists()) return {};
    // Names in a fixed order, so "the first of equal times" is the same on every run.
    const QFileInfoList files = dir.entryInfoList(QStringList() << QStringLiteral("*.rze"), QDir::Files | QDir::Readable,
                                                  QDir::Name);
    const QFileInfo* best = nullptr;
    for (const auto& f : files) {
        if (!f.fileName().endsWith(QStringLiteral(".rze"), Qt::CaseInsensitive)) continue;
        if (!best || f.lastModified() > best->lastModified()) best = &f;
    }
    // The name is kept as it is: file names are case-sensitive here.
    return best ? folder + best->fileName().toStdString() : std::string();
}

// ---------------------------------------------------------------- threads

void LoginDialog::endThreads(bool wait)
{
    if (m_link) m_link->Detach();
    if (m_hCancelEvent) m_hCancelEvent->Set();
    if (m_hStopEvent) m_hStopEvent->Set();
    // A login still waiting on the device or on its name lookup is woken
    // (only this window's attempt: other requests go on), so it ends before
    // the state it writes to goes away.
    if (m_requests) m_requests->Cancel();
    if (wait) {
        if (m_hLoginThread) plat::WaitForSingleObject(m_hLoginThread, 2000);
        plat::EndThreadBounded(m_hLoginThread, kThreadGraceMs);
    } else {
        m_hLoginThread.reset();  // the next attempt's thread waits for it
    }
    plat::EndThreadBounded(m_hAnimateThread, kThreadGraceMs);
    setLoggingIn(false);
}

void LoginDialog::setLoggingIn(bool on)
{
    m_fLoggingIn = on;
    // The tools write the same settings and session value as the login
    // thread, so they wait until the login has ended.
    for (int id : {IDC_LOGIN_ADDRESSBOOK, IDC_LOGIN_SEARCH, IDC_LOGIN_PLAYER, IDC_LOGIN_COPY, IDC_LOGIN_UPGRADE})
        if (QWidget* w = Control(id)) w->setEnabled(!on);
}

bool LoginDialog::refuseDuringLogin() const
{
    return m_fLoggingIn;
}

void LoginDialog::acceptWhenOnTop()
{
    // A window opened on top of this one (a message box, say) is not closed
    // from under the user: the success waits until it has gone.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) {
        QTimer::singleShot(100, this, [this] { acceptWhenOnTop(); });
        return;
    }
    setLoggingIn(false);
    accept();
}

void LoginDialog::OnConnectButton()
{
    if (m_fSucceeded) return;  // logged in; the window is about to close
    const QString user = UserNameText();
    const QString password = PasswordText();
    if (user.isEmpty() || password.isEmpty()) {
        plat::MessageBoxId(res::IDS_USERNAME_OR_PASSWORD_NOT_CORRECT);
        return;
    }
    m_fError = false;
    m_strError.clear();
    m_strErrorDetail.clear();
    setExtraHeight(0);
    m_fProgress = false;
    m_bProgressPos = 0;

    // End the previous attempt: its request or name lookup is cancelled, and
    // the new attempt's thread (not this window) waits for it to end.
    plat::ThreadHandle previous = m_hLoginThread;
    endThreads(false);
    if (previous && previous->HasEnded()) previous.reset();
    m_hStopEvent = plat::CreateEvent(false, false);
    m_hCancelEvent = plat::CreateEvent(true, false);
    m_requests = std::make_shared<CgiCancelToken>();
    m_link = std::make_shared<LoginLink>();
    m_link->target = m_mailbox;
    m_link->attempt = ++m_attempt;

    LoginRequest req{AddressText().toStdString(), user.toStdString(), password.toStdString(), PortText().toStdString()};
    m_hLoginThread = plat::CreateThread(
        [req, previous, stop = m_hStopEvent, cancel = m_hCancelEvent, link = m_link, requests = m_requests]() mutable {
            return LoginThread(std::move(req), std::move(previous), stop, cancel, link, requests);
        },
        &m_dwLoginThreadId);
    if (!m_hLoginThread) {
        m_link->Detach();
        return;
    }
    setLoggingIn(true);
    m_hAnimateThread = plat::CreateThread([stop = m_hStopEvent, link = m_link] { return AnimateThread(stop, link); },
                                          &m_dwAnimateThreadId);
    if (m_hAnimateThread) update();
}

void LoginDialog::takeLoginMessages()
{
    if (!m_link) return;
    // A message may replace the link (a new attempt) or close the window; the
    // ones taken are handled all the same, and those of an older attempt are
    // dropped below.
    const std::shared_ptr<LoginLink> link = m_link;
    for (LoginLink::Message& m : link->Take())
        onLoginMessage(LoginMessageEvent(m.message, m.wParam, m.attempt, std::move(m.detail)));
}

void LoginDialog::onLoginMessage(const LoginMessageEvent& e)
{
    switch (e.Message()) {
    case WM_LOGINENTER:
        OnConnectButton();
        return;
    default:
        break;
    }
    // Messages of an attempt that was given up, or that has ended, change nothing.
    if (e.Attempt() != m_attempt || !m_fLoggingIn) return;
    switch (e.Message()) {
    case WM_LOGINANIMATE:
        m_fProgress = true;
        m_bProgressPos = uint8_t(NextProgressPosition(m_bProgressPos));
        update(QRect(kProgressX, kProgressY, width() - kProgressX, 24));
        break;
    case WM_LOGINFAILED: {
        const char* text = LoginFailedText(e.WParam());
        setLoggingIn(false);
        m_fProgress = false;
        if (text && *text) ShowFailure(QString::fromUtf8(text), QString::fromStdString(e.Detail()));
        update();
        break;
    }
    case WM_LOGINSUCCESS:
        // The tools stay disabled until the window is accepted: a window on
        // top may keep it open a while, and the session is already the new one.
        m_fSucceeded = true;
        acceptWhenOnTop();
        break;
    default:
        break;
    }
}

bool LoginDialog::event(QEvent* e)
{
    if (e->type() == LoginMessageEvent::EventType()) {
        onLoginMessage(*static_cast<LoginMessageEvent*>(e));
        return true;
    }
    return QDialog::event(e);
}

bool LoginDialog::eventFilter(QObject* watched, QEvent* e)
{
    // Enter in any field or on any button behaves as the Connect button.
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            QCoreApplication::postEvent(this, new LoginMessageEvent(WM_LOGINENTER, 0, m_attempt));
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

// ---------------------------------------------------------------- buttons

void LoginDialog::OnCancelButton()
{
    reject();
}

void LoginDialog::showNotYetAvailable()
{
    plat::MessageBoxText(kNotYetText);
}

void LoginDialog::OnAddressButton()
{
    if (refuseDuringLogin()) return;
    CAddressBookDialog book(this);
    if (book.exec() != kAddressBookSelected) return;
    // The settings are not touched: the login stores what is typed.
    Edit(IDC_LOGIN_USERNAME)->setText(book.UserNameText());
    Edit(IDC_LOGIN_ADDRESS)->setText(book.AddressText());
    Edit(IDC_LOGIN_PORT)->setText(QString::number(book.MajorPort()));
}

void LoginDialog::OnSearchButton()
{
    if (refuseDuringLogin()) return;
    CSearchDialog search(this);
    search.exec();
    if (search.ResultFlag() == 0) return;
    const std::string address = search.ResultAddress().toStdString();
    const uint32_t port = search.Port();
    if (g_lpApp) {
        if (port <= 0xFFFF) g_lpApp->m_Setting.m_wWebPort = WORD(port);
        g_lpApp->m_Setting.m_strServerName = address;
    }
    Edit(IDC_LOGIN_ADDRESS)->setText(search.ResultAddress());
    if (port <= 0xFFFF) Edit(IDC_LOGIN_PORT)->setText(QString::number(port));
}

void LoginDialog::OnCopyProgramButton()
{
    if (refuseDuringLogin()) return;
    // There is no system folder to start in here; the home folder stands in.
    const auto chosen = PromptForFolder(this, QStringLiteral("Copy Program"), QDir::homePath().toStdString());
    if (!chosen) return;
    std::string destination = *chosen;
    while (destination.size() > 1 && (destination.back() == '\\' || destination.back() == '/')) destination.pop_back();
    ::mkdir(plat::ToNativePath(destination + "/BMP").c_str(), 0755);  // a failure shows in the copy
    CCopyProgramDlg dlg(this, plat::ProgramFolder(), destination);
    dlg.exec();
}

void LoginDialog::OnUpgradeFirmwareButton()
{
    if (refuseDuringLogin()) return;
    if (UserNameText().isEmpty() || PasswordText().isEmpty()) {
        plat::MessageBoxId(res::IDS_USERNAME_OR_PASSWORD_NOT_CORRECT);
        return;
    }
    CConnectDialog connecting(AddressText(), UserNameText(), PasswordText(), PortText(), this);
    if (connecting.exec() != 1 || !g_lpApp) return;
    if (g_lpApp->w_UserLevel != 30) {
        plat::MessageBoxText("Only administrator could use upgrade firmware function", plat::MessageKind::Warning);
        return;
    }
    // A version text of another length than 4 counts as new enough.
    const bool zk10 = IsZK10Family();
    if ((zk10 && CompareFirmwareVersion(fw::kNetworkUpgradeZK10, g_lpApp->str_FirmwareVersion.Get()) == 2) ||
        !(zk10 || IsZK40() || IsZK60Family() || IsZK50())) {
        plat::MessageBoxText("Device doesn't support network upgrade FW");
        return;
    }
    CUpgradeFWDlg dlg(this);
    dlg.exec();
}

void LoginDialog::OnPlayerButton()
{
    if (refuseDuringLogin()) return;
    const std::string recordPath = g_lpApp ? g_lpApp->m_Setting.m_strRecordPath.Get() : std::string();
    const std::string file = FindNewestRecordFile(recordPath);
    const pid_t pid = file.empty() ? StartPlayer(PlayerForm::None) : StartPlayer(PlayerForm::RecordFile, file);
    if (pid < 0) plat::MessageBoxId(res::IDS_EXECUTE_PLAYER_FAILED);
}

// ---------------------------------------------------------------- painting and moving

void LoginDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Behind everything, in case a piece is missing.
    p.fillRect(rect(), QColor(0xf4, 0xf7, 0xfb));
    for (SkinPiece piece : kPaintOrder) {
        const QImage& img = m_skin[piece];
        if (img.isNull()) continue;
        // A window grown for a failure's cause: the sides stretch, the bottom
        // moves down. One grown for wider fields: the bands stretch, the right
        // side moves right.
        QRect at = kPieceRects[piece];
        if (piece == LEFT_DOWN || piece == RIGHT_DOWN || piece == DOWN_MIDDLE) at.translate(0, m_extraHeight);
        else if (piece == LEFT_MIDDLE || piece == RIGHT_MIDDLE) at.setBottom(at.bottom() + m_extraHeight);
        if (piece == RIGHT_TOP || piece == RIGHT_MIDDLE || piece == RIGHT_DOWN) at.translate(m_extraWidth, 0);
        else if (piece == SPACER || piece == TOP_MIDDLE1 || piece == TOP_MIDDLE2 || piece == DOWN_MIDDLE)
            at.setRight(at.right() + m_extraWidth);
        p.drawImage(at, img, img.rect());
        if (piece == SPACER && m_extraHeight > 0) {
            // The body's strip above the bottom band, drawn down over the grown part.
            const int from = kDetailTop * img.height() / kWindowHeight;
            const int rows = std::max(1, (kBottomBandTop - kDetailTop) * img.height() / kWindowHeight);
            p.drawImage(QRect(0, kDetailTop, width(), kBottomBandTop - kDetailTop + m_extraHeight), img,
                        QRect(0, from, img.width(), rows));
        }
    }
    // The program version, glyph by glyph.
    const QString version = VersionText();
    for (int i = 0; i < version.size(); ++i) {
        const QChar c = version[i];
        const int index = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? c.unicode() - '0' : 10;
        const QImage& glyph = m_digits[size_t(index)];
        if (!glyph.isNull()) p.drawImage(QRect(182 + 10 * i, 13, 10, 20), glyph, glyph.rect());
    }
    const QImage& running = m_skin[RUNNING];
    if (m_fProgress && !running.isNull()) {
        const int half = running.width() / 2;
        const QColor bar(157, 216, 244);
        p.setPen(bar);
        p.setBrush(bar);
        p.drawRect(QRect(kProgressX, kProgressY, kProgressSteps * half, running.height()).adjusted(0, 0, -1, -1));
        p.drawImage(QPoint(kProgressX + m_bProgressPos * half, kProgressY), running);
    }
    if (m_fError) {
        p.setPen(QColor(0, 20, 255));
        p.drawText(QRect(kProgressX, kProgressY, width() - kProgressX - 8, 16), Qt::AlignLeft | Qt::AlignTop, m_strError);
        if (!m_strErrorDetail.isEmpty()) {
            const QFont small = DetailFont(p.font());
            p.setFont(small);
            const QFontMetrics fm(small);
            const QRect area = ErrorDetailRect();
            const DetailLayout layout = LayOutDetail(m_strErrorDetail, small);
            for (int i = 0; i < layout.lines.size(); ++i)
                p.drawText(area.left(), area.top() + layout.tops[size_t(i)] + fm.ascent(), layout.lines[i]);
        }
    }
}

void LoginDialog::ShowFailure(const QString& text, const QString& detail)
{
    m_strError = text;
    m_strErrorDetail = detail;
    m_fError = true;
    const int height = LayOutDetail(detail, DetailFont(font())).height;
    setExtraHeight(std::max(0, height - (kBottomBandTop - kDetailTop)));
    update();
}

QRect LoginDialog::ErrorDetailRect() const
{
    if (m_strErrorDetail.isEmpty()) return {};
    return QRect(kDetailLeft, kDetailTop, kDetailWidth, kBottomBandTop - kDetailTop + m_extraHeight);
}

QStringList LoginDialog::ErrorDetailLines() const { return LayOutDetail(m_strErrorDetail, DetailFont(font())).lines; }

void LoginDialog::setExtraHeight(int extra)
{
    if (extra == m_extraHeight) return;
    m_extraHeight = extra;
    const int h = kWindowHeight + extra;
    setFixedSize(kWindowWidth + m_extraWidth, h);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, kWindowWidth + m_extraWidth, h), 7.5, 7.5);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    // Grown, it stays inside the work area.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s) {
        const QRect wa = s->availableGeometry();
        const int bottom = wa.top() + wa.height();
        if (y() + h > bottom) move(x(), std::max(wa.top(), bottom - h));
    }
    update();
}

void LoginDialog::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // The window is dragged by any point of its body.
        QWindow* w = windowHandle();
        if (!(w && w->startSystemMove())) {
            m_fManualMove = true;
            m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        e->accept();
        return;
    }
    QDialog::mousePressEvent(e);
}

void LoginDialog::mouseMoveEvent(QMouseEvent* e)
{
    if (m_fManualMove && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - m_dragOffset);
        e->accept();
        return;
    }
    QDialog::mouseMoveEvent(e);
}

void LoginDialog::mouseReleaseEvent(QMouseEvent* e)
{
    m_fManualMove = false;
    QDialog::mouseReleaseEvent(e);
}
