#pragma once
// Login-area dialogs that no window of the client opens: the "Connecting"
// progress box, the skinned application-information window and the empty
// address list. Controls keep their numeric ids (Control(id)).
#include <QDialog>
#include <QImage>
#include <QTimer>

#include <functional>
#include <map>

class CVtxButton;

// Ends the process at once with an exit code (the Cancel button and the
// 20-s time-out of the "Connecting" box). Tests install a recorder; null
// restores the default, which is std::exit.
using ProcessExitHook = std::function<void(int)>;
void SetProcessExitHook(ProcessExitHook hook);

class CConnectingDialog : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 156, IDC_TEXT = 1002, IDC_PROGRESS = 1092, IDC_CANCEL = 1197 };
    enum { TIMER_DOTS = 1037, TIMER_GIVE_UP = 1038 };

    explicit CConnectingDialog(QWidget* parent = nullptr);
    QWidget* Control(int id) const;
    // The handlers of the two timers and of Cancel (tests call them directly).
    void OnTimer(int id);
    void OnCancel();
    bool ConnectionSeen() const { return m_dwConnected != 0; }
    bool TimersRunning() const { return m_dots.isActive() || m_giveUp.isActive(); }

    // The process-wide dot counter (1..11).
    static int DotCounter();
    static void ResetDotCounter();

private:
    std::map<int, QWidget*> m_controls;
    QTimer m_dots, m_giveUp;
    uint32_t m_dwReserved = 0;
    uint32_t m_dwConnected = 0;
};

class CApplicationInfoDialog : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 268, IDOK_BUTTON = 1 };
    static constexpr int kWidth = 304, kHeight = 238;

    explicit CApplicationInfoDialog(QWidget* parent = nullptr);
    QWidget* Control(int id) const;
    // The set-up; false when a bitmap cannot be loaded (the rest is skipped).
    bool SetUp();
    const QString& VersionText() const { return m_strVersion; }
    // x, y of the window centred in a work area of that size.
    static QPoint CentreIn(const QRect& workArea);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::map<int, QWidget*> m_controls;
    CVtxButton* m_ok = nullptr;
    QImage m_background, m_logo;
    QString m_strVersion;
};

class CAddressListDialog : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 341, IDC_LIST = 1470 };
    explicit CAddressListDialog(QWidget* parent = nullptr);
    QWidget* Control(int id) const;

private:
    std::map<int, QWidget*> m_controls;
};
