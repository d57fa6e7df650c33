#pragma once
// The server-log windows and the fetch worker the General page drives.
//
// For the General page ("Server Log" button):
//     auto fetcher = new ServerLogFetcher(page);         // owns the buffer
//     fetcher->Start(progressSink, [page, fetcher](int result) {
//         // WM_SERVERLOGDONE: 1 received, 2 no entries, 4 failed (GUI thread)
//         if (result == ServerLogReceived) OpenServerLogDialog(page, fetcher->Buffer());
//     });
//     fetcher->Stop();                                    // "Cancel"
// The dialogs take the page's buffer and count; they never own it.
#include <QDialog>
#include <functional>
#include <map>
#include <memory>

#include "config/core/server_log.h"
#include "kernel/session/request_worker.h"
#include "platform/thread.h"

class CgiCancelToken;
class QTableWidget;
class QCheckBox;
class QPushButton;

// Runs Get_Server_Log_Thread on a worker and reports on the GUI thread.
class ServerLogFetcher : public QObject {
public:
    explicit ServerLogFetcher(QObject* parent = nullptr);
    ~ServerLogFetcher() override;  // stops a fetch in progress (bounded end)

    // Zeroes the buffer and starts a fetch (maximum from MaxCount()); false
    // when one is running or the thread cannot be created.
    bool Start(std::shared_ptr<ProgressSink> progress, std::function<void(int result)> done);
    // Sets the stop event and ends the thread within its bound; no result is
    // reported for a stopped fetch.
    void Stop(uint32_t boundMs = 1000);
    bool Running() const;
    void SetMaxCount(int count);  // 0..2048 (default 300)
    const ServerLogBuffer& Buffer() const { return *m_buffer; }

private:
    std::shared_ptr<ServerLogBuffer> m_buffer = std::make_shared<ServerLogBuffer>();
    plat::ThreadHandle m_thread;
    std::shared_ptr<CgiCancelToken> m_cancel;  // wakes the fetch's request in progress
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Shared body of the two log dialogs.
class LogDialogBase : public QDialog {
public:
    QWidget* Control(int id) const;
    QTableWidget* List() const { return m_list; }
    std::uint32_t FilterMask() const { return m_mask; }
    // Check-box click: toggles the box's flag and event bit, lists again.
    void OnFilterBox(int id);
    void ListRecords();

protected:
    LogDialogBase(LogLayout layout, const std::uint8_t* records, int count, QWidget* parent);
    LogLayout m_layout;
    const std::uint8_t* plogList;  // the General page's buffer (not owned)
    int m_nRecords;
    std::uint32_t m_mask;
    std::map<int, int> m_boxFlags;  // id -> 1 checked / 0
    std::map<int, QWidget*> m_controls;
    QTableWidget* m_list = nullptr;
};

// Dialog 329, ZK10 family: ends with "OK".
class CDvrLogDialog : public LogDialogBase {
public:
    CDvrLogDialog(const std::uint8_t* records, int count, QWidget* parent = nullptr);
};

// Dialog 342, other models: "CLEAR SERVER LOG" (1068) and "EXIT" (1069).
class CServerLogDialog : public LogDialogBase {
public:
    CServerLogDialog(const std::uint8_t* records, int count, QWidget* parent = nullptr);
    // Asks 4117; on Yes sends "/ClearLog.cgi" beside the window's thread
    // (the buttons wait meanwhile; closing the dialog cancels it); success
    // ends the dialog.
    void OnClearServerLog();
    bool RequestOut() const { return m_requests.Busy(); }

private:
    WindowRequests m_requests{this};
};

// Dialog 332: no window opens it; "OK" ends it.
class CServerLogListDialog : public QDialog {
public:
    explicit CServerLogListDialog(QWidget* parent = nullptr);
};

// Opens the model's log dialog modally on the buffer (after a fetch that
// reported ServerLogReceived).
int OpenServerLogDialog(QWidget* parent, const ServerLogBuffer& buffer);
