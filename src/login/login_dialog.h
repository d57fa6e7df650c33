#pragma once
// LoginDialog: the client's first window. A caption-less, round-cornered,
// skinned window drawn from "BMP\LOGIN"; the login runs on a worker thread
// while a second thread drives the progress bar. It ends with
// QDialog::Accepted only after a successful login, with Rejected on Cancel or
// Escape. It also launches the tools that need no session.
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "platform/sync.h"
#include "platform/thread.h"

class CVtxButton;
class QLineEdit;
class QLabel;

// Control ids of the login window.
enum LoginControlId : int {
    IDC_LOGIN_USERNAME = 1040,
    IDC_LOGIN_ADDRESS = 1042,
    IDC_LOGIN_PASSWORD = 1043,
    IDC_LOGIN_PORT = 1044,
    IDC_LOGIN_BITRATE = 1376,
    IDC_LOGIN_ADDRESSBOOK = 8440,
    IDC_LOGIN_SEARCH = 8441,
    IDC_LOGIN_PLAYER = 8442,
    IDC_LOGIN_COPY = 8443,
    IDC_LOGIN_CONNECT = 8444,
    IDC_LOGIN_CANCEL = 8445,
    IDC_LOGIN_UPGRADE = 8527,
    IDC_LOGIN_LABEL_USER = 8528,
    IDC_LOGIN_LABEL_PASSWORD = 8529,
    IDC_LOGIN_LABEL_IP = 8530,
    IDC_LOGIN_LABEL_PORT = 8531,
};

// Messages the window's threads send it (the event carries wParam).
constexpr int WM_LOGINFAILED = 0x40F;
constexpr int WM_LOGINANIMATE = 0x410;
constexpr int WM_LOGINENTER = 0x421;
constexpr int WM_LOGINSUCCESS = 0x422;

class LoginMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    LoginMessageEvent(int message, int wParam, unsigned attempt, std::string detail = {})
        : QEvent(EventType()), m_message(message), m_wParam(wParam), m_attempt(attempt), m_detail(std::move(detail)) {}
    int Message() const { return m_message; }
    int WParam() const { return m_wParam; }
    unsigned Attempt() const { return m_attempt; }
    // WM_LOGINFAILED: the address, port and cause shown under the text.
    const std::string& Detail() const { return m_detail; }

private:
    int m_message;
    int m_wParam;
    unsigned m_attempt;
    std::string m_detail;
};

struct LoginLink;
class CgiCancelToken;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // The start-up fills the address, user name and web port from the settings
    // and writes "1200" into the hidden fifth field.
    LoginDialog(const QString& serverAddress, const QString& userName, const QString& webPortText,
                const QString& bitRateText = QStringLiteral("1200"), QWidget* parent = nullptr);
    ~LoginDialog() override;

    // The control with this id (edit fields, skin and label buttons), or null.
    QWidget* Control(int id) const;
    CVtxButton* Button(int id) const;
    QLineEdit* Edit(int id) const;

    // The field texts (as the window holds them).
    QString AddressText() const;
    QString UserNameText() const;
    QString PasswordText() const;
    QString PortText() const;
    QString BitRateText() const;

    // State of the painted parts.
    bool SkinLoaded() const { return m_fSkinLoaded; }
    bool ErrorShown() const { return m_fError; }
    QString ErrorText() const { return m_strError; }
    // The line under the error text: the device's address and port and the cause.
    QString ErrorDetail() const { return m_strErrorDetail; }
    // Shows a failed login: `text` on the error line and `detail`, its cause,
    // whole below the Connect and Cancel buttons (the window grows to hold it).
    void ShowFailure(const QString& text, const QString& detail);
    // Where the cause is drawn, and its lines as they are laid out there.
    QRect ErrorDetailRect() const;
    QStringList ErrorDetailLines() const;
    bool ProgressShown() const { return m_fProgress; }
    int ProgressPosition() const { return m_bProgressPos; }
    bool LoggingIn() const { return m_fLoggingIn; }
    // The version text painted on the title band (at most 10 characters).
    QString VersionText() const;

    // The next position of the progress block: 0..17, then 0 again.
    static int NextProgressPosition(int position);
    // The newest ".rze" file of `recordPath` (full path), or "" when none.
    static std::string FindNewestRecordFile(const std::string& recordPath);
    // The web port as the login stores it: leading decimal digits, kept in 16 bits.
    static uint16_t PortFromText(const std::string& text);

public slots:
    void OnConnectButton();
    void OnCancelButton();
    void OnAddressButton();
    void OnSearchButton();
    void OnPlayerButton();
    void OnCopyProgramButton();
    void OnUpgradeFirmwareButton();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void buildControls();
    bool loadSkin();
    // Ends the current attempt: its requests (a name lookup included) are
    // cancelled at once. With `wait`, its threads are waited for (briefly:
    // nothing of theirs is left to wait on); without, a next attempt's thread
    // waits for them instead of the window.
    void endThreads(bool wait = true);
    void setLoggingIn(bool on);
    bool refuseDuringLogin() const;
    void acceptWhenOnTop();
    void takeLoginMessages();
    void onLoginMessage(const LoginMessageEvent& e);
    void showNotYetAvailable();
    void setExtraHeight(int extra);

    // Skin: 11 window pieces and 11 digit glyphs (0-9 and the point).
    std::array<QImage, 11> m_skin;
    std::array<QImage, 11> m_digits;
    bool m_fSkinLoaded = false;

    std::map<int, QWidget*> m_controls;
    QLabel* m_bitRateLabel = nullptr;

    plat::ThreadHandle m_hLoginThread;
    uint32_t m_dwLoginThreadId = 0;
    plat::ThreadHandle m_hAnimateThread;
    uint32_t m_dwAnimateThreadId = 0;
    plat::EventHandle m_hStopEvent;    // animation stop (auto-reset)
    plat::EventHandle m_hCancelEvent;  // the current attempt is given up (manual-reset)
    std::shared_ptr<LoginLink> m_link;
    QObject* m_mailbox = nullptr;  // receives the news of the threads' messages
    std::shared_ptr<CgiCancelToken> m_requests;  // the current attempt's requests
    unsigned m_attempt = 0;

    bool m_fError = false;
    QString m_strError;
    QString m_strErrorDetail;
    bool m_fProgress = false;
    uint8_t m_bProgressPos = 0;
    bool m_fSucceeded = false;  // the login succeeded; the window waits to be accepted
    int m_extraHeight = 0;      // below the buttons, for the failure's cause
    int m_extraWidth = 0;       // right of the skin, for fields a larger font widens
    bool m_fLoggingIn = false;

    bool m_fManualMove = false;
    QPoint m_dragOffset;
};
