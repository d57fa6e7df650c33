#pragma once
// The Search List page (dialog 333) and the Full List dialog (335).
//
// For the configuration sheet:
//     auto* page = new CEventPage(sheetWidget, progressSink);
//     page->onShowNetworkBackup = [sheet] { /* make the Network Backup page active */ };
//     page->OnInitDialog();        // once, when first shown
//     // APPLY: when m_bDiskChanged / m_bTypeChanged / m_bMaxChanged, store
//     // SelectedDiskNumber(), m_nListType, m_nMaxNumber in the settings.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/core/network_backup.h"
#include "config/core/search_list.h"
#include "config/property_page.h"
#include "kernel/session/request_worker.h"
#include "kernel/types.h"

class QComboBox;
class QLineEdit;
class QTableWidget;
class QCheckBox;

class CEventPage : public CPropertyPage {
public:
    explicit CEventPage(QWidget* parent = nullptr, std::shared_ptr<ProgressSink> progress = nullptr);
    // Asks for the disk map beside the window's thread; the disk list is
    // filled when it arrives.
    void OnInitDialog() override;
    // Controls into the members the sheet stores on APPLY.
    bool UpdateData() override;
    void SetProgressSink(std::shared_ptr<ProgressSink> sink) { m_progress = std::move(sink); }
    // "Download HDD List": the list is fetched beside the window's thread
    // (the button is disabled meanwhile; closing the sheet cancels it), then
    // the Full List opens, its result kept in m_nFullListResult. Returns 0
    // when the request went out, -1 when nothing was sent.
    int OnDownloadHddList();
    int m_nFullListResult = -1;
    // A request of the page (the disk map or the list) is out.
    bool RequestOut() const { return m_requests.Busy(); }
    QWidget* Control(int id) const;
    // The disk number at the selected list position (-1 none).
    int SelectedDiskNumber() const { return m_DiskList.DiskAt(m_nDiskIndex); }

    int m_nDiskIndex = -1;
    int m_nListType = -1;
    unsigned m_nMaxNumber = 0;
    int m_bDiskChanged = 0, m_bTypeChanged = 0, m_bMaxChanged = 0;
    // What the sheet stores on APPLY.
    BYTE m_bSearchListType = 0;
    WORD m_wSearchListHDD = 0;
    WORD m_wSearchListMaxNumber = 0;
    int m_iSettingsChanged = 0;  // one of the three was changed on the page
    DvrHddReply m_Disks;
    DiskList m_DiskList;
    std::uint16_t m_wCurExitListNumber = 0;
    std::vector<SearchListRecord> m_Records;
    // WM_SHOWNETWORKBACKUP to the sheet.
    std::function<void()> onShowNetworkBackup;
    // Hook for tests: called with the Full List dialog before it runs modally.
    std::function<void(QDialog*)> onFullList;

    void LoadControls();
    void StoreControls();

private:
    std::shared_ptr<ProgressSink> m_progress;
    std::map<int, QWidget*> m_controls;
    QComboBox *m_disk, *m_type;
    QLineEdit* m_max;
    bool m_updating = false;
    WindowRequests m_requests;
    void watchWindow();
    void showDisks(bool fetched);
};

class CFullListDialog : public QDialog {
public:
    // `disk`, `diskName`: the disk at `diskListIndex`, handed over with a recording.
    CFullListDialog(const std::vector<SearchListRecord>* records, const QString& title, int diskListIndex,
                    int listTypeIndex, QWidget* parent = nullptr, int disk = -1, std::string diskName = {});
    // The dialog with its list, an empty title and the four filters off, without records.
    explicit CFullListDialog(QWidget* parent);
    QWidget* Control(int id) const;
    const FullListFilter& Filter() const { return m_filter; }
    QTableWidget* List() const { return m_list; }
    // Filter boxes: 1462 ALARM, 1460 MANUAL, 1463 MOTION, 1456 SYSTEM.
    void OnFilterBox(int id);
    // "Download" (fromButton) or a double click on a row.
    void OnDownload(bool fromButton);
    std::function<void()> onShowNetworkBackup;

private:
    void fill(bool filtered);
    const std::vector<SearchListRecord>* m_records;
    std::vector<FullListRow> m_rows;
    int m_diskListIndex, m_listType;
    int m_disk;
    std::string m_diskName;
    FullListFilter m_filter;
    std::map<int, QWidget*> m_controls;
    QTableWidget* m_list;
};
