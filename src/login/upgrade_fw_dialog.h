#pragma once
// Firmware upgrade from the login window: the connect dialog (logs in and
// reads the device information while its text moves) and the firmware dialog
// (shows the device's version, picks the firmware and uploads it).
#include <QDialog>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "login/core/firmware_image.h"
#include "kernel/session/request_worker.h"
#include "login/core/firmware_upload.h"
#include "platform/thread.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// ---------------------------------------------------------------- connect dialog

class CConnectDialog : public QDialog {
    Q_OBJECT
public:
    // The login window's address, user-name, password and port texts.
    CConnectDialog(const QString& address, const QString& userName, const QString& password, const QString& port,
                   QWidget* parent = nullptr);
    ~CConnectDialog() override;

    QString Text() const;
    // Ends with 1 (IDOK) after a successful login, -1 otherwise.
    void OnLoginResult(long result);
    void OnTimer();

protected:
    bool event(QEvent* e) override;
    void reject() override {}  // no button, no Escape: only the worker's result ends it

private:
    void OnInitDialog();
    QString m_address, m_userName, m_password, m_port;
    QLabel* m_text = nullptr;
    QTimer* m_timer = nullptr;
    unsigned m_counter = 0;
    std::shared_ptr<UpgradeLink> m_link;
};

// ---------------------------------------------------------------- firmware dialog

enum UpgradeFwControlId : int {
    IDC_FW_FILE_COMBO = 1195,
    IDC_FW_VERSION = 1385,
    IDC_FW_FIND = 1386,
    IDC_FW_FILE_PATH = 1387,
    IDC_FW_UPGRADE = 1388,
    IDC_FW_PROGRESS = 1389,
    IDC_FW_CANCEL = 1392,
};

class CUpgradeFWDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUpgradeFWDlg(QWidget* parent = nullptr);
    ~CUpgradeFWDlg() override;

    QWidget* Control(int id) const;
    QString FilePathText() const;
    QString VersionText() const;
    bool UpgradeEnabled() const;
    int ProgressValue() const;
    bool ProgressShown() const;
    // The set thread's handle (file-set mode).
    const plat::ThreadHandle& SetThread() const { return m_hSetThread; }
    // The version request of a file-set model is out (the dialog is up
    // meanwhile; the version shows when it arrives).
    bool RequestOut() const { return m_requests.Busy(); }

public slots:
    void OnFind();
    void OnUpgradeButton();
    void OnFwdlgUpgrade();
    void OnFwdlgUpgradeSet();
    void OnCancel();
    void OnSelchangeFileCombo();

protected:
    bool event(QEvent* e) override;
    void reject() override { OnCancel(); }

private:
    enum class Mode { None, Image, Set };
    void OnInitDialog();
    void buildControls();
    void showFields();
    void setProgress(int value, bool shown);
    void cancelUpgrade();
    void cancelUpgradeSet();
    void endSetThread(uint32_t ms);

    Mode m_mode = Mode::None;
    std::map<int, QWidget*> m_controls;
    std::string m_filePath;
    QString m_version;
    std::shared_ptr<UpgradeLink> m_link;

    // File set.
    std::shared_ptr<UploadControl> m_setControl;
    plat::ThreadHandle m_hSetThread;
    uint32_t m_dwSetThreadId = 0;
    uint32_t m_loadedCount = 0;
    uint64_t m_totalSize = 0;
    FirmwareFileSet m_set;
    bool m_haveSet = false;
    // The version request; closing the dialog cancels it.
    WindowRequests m_requests{this};
};

// Ends the single-image upload thread of AppGlobals (woken first, then the
// bounded end of 10 ms) and clears its handle.
void EndUpgradeFirmwareThread();
