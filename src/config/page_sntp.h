#pragma once
// CSNTPPage ("Server Time Config"): how the device keeps its clock, from an
// SNTP server (named or automatic) in a time zone, or set by the user; "Sync
// Time" makes the device take the setting at once ("/SyncTime.cgi") and has
// the sheet store and send the SNTP section.
#include <QDate>
#include <QTime>
#include <string>

#include "config/property_page.h"
#include "kernel/session/request_worker.h"
#include "kernel/types.h"

class QDateEdit;
class QTimeEdit;
class QLabel;

constexpr int IDC_SNTP_SERVER_EDIT = 1040;
constexpr int IDC_SNTP_ZONE = 1195;
constexpr int IDC_SNTP_SYNC = 1068;
constexpr int IDC_SNTP_FROM_SERVER = 1449;
constexpr int IDC_SNTP_BY_USER = 1450;
constexpr int IDC_SNTP_NAMED = 1452;
constexpr int IDC_SNTP_AUTOMATIC = 1453;
constexpr int IDC_SNTP_TIME = 238;
constexpr int IDC_SNTP_DATE = 239;
constexpr int IDC_SNTP_DATE_LABEL = 240;
constexpr int IDC_SNTP_TIME_LABEL = 241;
constexpr int IDC_SNTP_GMT_LABEL = 1454;
constexpr int IDC_SNTP_SERVER_LABEL = 1455;

class CSNTPPage : public CPropertyPage {
    Q_OBJECT
public:
    CSNTPPage() : CPropertyPage("Server Time Config", 309) {}
    ~CSNTPPage() override;
    void OnInitDialog() override;
    bool UpdateData() override;

    void OnFromServer();
    void OnByUser();
    void OnNamedServer();
    void OnAutomatic();
    // "Sync Time": the request goes out beside the window's thread (the
    // button waits meanwhile; closing the sheet cancels it); once it has been
    // answered the sheet stores and sends the section, and a failure shows
    // 4064. False when nothing was sent (one is out already).
    bool OnSyncTime();
    bool RequestOut() const { return m_requests.Busy(); }

    std::string m_strServer;
    int m_iZoneIndex = -1;
    BYTE m_bMode = 0;
    BYTE m_bAutomatic = 0;

    // The run-time controls (owned by the page).
    QDateEdit* m_pDate = nullptr;
    QTimeEdit* m_pTime = nullptr;
    QLabel* m_pDateLabel = nullptr;
    QLabel* m_pTimeLabel = nullptr;

private:
    void ShowModeControls();
    void ControlsFromMembers();

private:
    WindowRequests m_requests;
};
