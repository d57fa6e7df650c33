#pragma once
// The Network Backup page (dialog 330) and its progress dialog (331).
//
// For the configuration sheet:
//     auto* page = new DownloadFilePage(sheetWidget, progressSink);
//     page->OnInitDialog();     // once, when the page is first shown
//     page->OnSetActive();      // every time it becomes the active page
//                               // (takes g_BackupRequest)
// The sheet clears g_BackupRequest before it adds its pages. `progressSink`
// stands in for the sheet's progress block (may be null).
#include <QDialog>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config/core/network_backup.h"
#include "config/property_page.h"
#include "kernel/session/request_worker.h"
#include "kernel/types.h"
#include "platform/thread.h"

class QComboBox;
class QLineEdit;
class QCheckBox;
class QDateEdit;
class QTimeEdit;
class QPushButton;
class QProgressBar;

class DownloadFilePage : public CPropertyPage {
public:
    explicit DownloadFilePage(QWidget* parent = nullptr, std::shared_ptr<ProgressSink> progress = nullptr);
    ~DownloadFilePage() override;

    // Asks for the disk map beside the window's thread; the disk list is
    // filled when it arrives (Start is disabled and the page shows a busy
    // cursor meanwhile).
    void OnInitDialog() override;
    // Takes a hand-over of the Search List; its disk is kept when the disk
    // map arrives later.
    bool OnSetActive() override;
    // The disk map request is out.
    bool RequestOut() const { return m_requests.Busy(); }
    // Controls into the members the sheet stores on APPLY.
    bool UpdateData() override;
    void SetProgressSink(std::shared_ptr<ProgressSink> sink) { m_progress = std::move(sink); }
    // "Start": returns the progress dialog's result (255 = PLAY, 0 otherwise),
    // or -1 when refused before a download.
    int OnButtonStart();
    // "File Path :" with the chosen folder (the folder picker's result).
    void SetFolder(const std::string& folder);
    // WM_PLAYBACKUPFILE: after `delayMs`, kernel command 7 with the last file.
    void OnPlayBackupFile(int delayMs = 1000);

    QWidget* Control(int id) const;
    // Members (data exchange happens in LoadControls / StoreControls).
    int m_nDiskIndex = -1;
    int m_nSizeMb = 5;
    unsigned m_nChannel = 1;
    std::string m_strPath;
    int m_bDynamicDownload = 0;
    std::string m_strFolder;
    std::string m_strLastFile;
    DvrHddReply m_Disks;
    DiskList m_DiskList;
    std::uint8_t m_bDisk = 0;
    // What the sheet stores on APPLY.
    DWORD m_dwDynamicDownloadOption = 0;
    std::string m_strNetworkFileDirectory;
    int m_iDirectoryChanged = 0;  // the folder was changed on the page
    // The folder picker ("File Path :"): CDlgGetPath on the given start
    // folder; "" on Cancel. Tests put their own in its place.
    std::function<std::string(const std::string& start)> pickFolder;
    // Hook for tests: called with the progress dialog before it runs modally.
    std::function<void(QDialog*)> onProgressDialog;

    void LoadControls();   // members -> controls
    void StoreControls();  // controls -> members
    void FormNextFileName();

private:
    void forgetPlayer();
    // The player shows above the client: the main window goes to the bottom
    // of the window order, and the client's windows that would stay above
    // the player with it (the sheet this page is on, and `progress` once it
    // is shown), keeping their order; none is activated, moved or sized.
    void lowerMainWindow(QWidget* progress = nullptr);
    // False after "Create mutex error": Start ends without a download.
    bool startPlayerForDynamicDownload();
    std::shared_ptr<ProgressSink> m_progress;
    std::map<int, QWidget*> m_controls;
    QComboBox* m_disk;
    QLineEdit *m_size, *m_channel, *m_path;
    QCheckBox* m_dynamic;
    QDateEdit* m_date;
    QTimeEdit* m_time;
    bool m_updating = false;
    // Selects a handed-over recording's disk in this page's disk list; where
    // the list does not hold it, selects none and says so.
    void selectHandedDisk(const BackupRequestDisk& disk);
    int m_nHandedDiskIndex = -1;  // a hand-over's disk list position, till the disk map comes
    BackupRequestDisk m_HandedDisk;  // a hand-over's disk, till the disk map comes
    bool m_bDiskMapFailed = false;   // the recorder did not answer the request for its disk map
    WindowRequests m_requests;
};

class QLabel;

class CDownloadProgressDialog : public QDialog {
public:
    CDownloadProgressDialog(const NetworkBkQuery& query, const std::string& filePath,
                            std::shared_ptr<ProgressSink> progress, QWidget* parent = nullptr);
    ~CDownloadProgressDialog() override;

    QWidget* Control(int id) const;
    QString StatusText() const { return m_strStatus; }
    int LastStatus() const { return m_lastStatus; }
    // Where the data of a download that did not complete was kept, as the
    // dialog told the user ("" when there was none or it was not yet told).
    QString PartialNote() const;
    // The download (for what it left behind once the dialog has ended).
    std::shared_ptr<NetworkBackupDownload> Job() const { return m_job; }
    // Stops the download, then (on the models that know it) "/CancelNB.cgi"
    // goes out beside the window's thread and the dialog ends when it has
    // been answered. Again while it is out: it is given up and the dialog ends.
    void OnCancel();
    bool RequestOut() const { return m_requests.Busy(); }
    // WM_DOWNLOADSTATUS.
    void OnDownloadStatus(int code, int percent);
    // WM_NETWORKBK_READY / WM_NETWORKBK_STOP from the player.
    void OnPlayerMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    void reject() override { OnCancel(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::shared_ptr<NetworkBackupDownload> m_job;
    std::shared_ptr<DownloadPlayer> m_player = std::make_shared<DownloadPlayer>();
    plat::ThreadHandle m_hDownloadThread;
    std::map<int, QWidget*> m_controls;
    QPushButton *m_cancel, *m_play;
    QProgressBar* m_bar;
    QLabel* m_partialNote;
    QString m_strStatus;
    int m_lastStatus = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    WindowRequests m_requests{this};
};
