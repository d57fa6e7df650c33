#pragma once
// The FTP page: one FTP server with login, directory and port. The page also
// carries a site list with its own buttons, hidden and disabled; nothing
// shows it and its rows are never stored in a section.
#include <string>

#include "config/property_page.h"
#include "kernel/types.h"

class QTreeWidget;

enum FtpPageIds : int {
    IDC_FTP_USER = 1040,
    IDC_FTP_PORT = 1042,
    IDC_FTP_PASSWORD = 1043,
    IDC_FTP_SITES = 1275,
    IDC_FTP_SITE_ADD = 1276,
    IDC_FTP_SITE_DELETE = 1277,
    IDC_FTP_SITE_EDIT = 1278,
    IDC_FTP_SERVER = 1283,
    IDC_FTP_SITE_OK = 1284,
    IDC_FTP_DIRECTORY = 1285,
    // Labels (no template ids of their own).
    IDC_FTP_USER_LABEL = 20001,
    IDC_FTP_PORT_LABEL = 20002,
    IDC_FTP_PASSWORD_LABEL = 20003,
    IDC_FTP_SERVER_LABEL = 20004,
};

class FTPPropertyPage : public CPropertyPage {
    Q_OBJECT
public:
    FTPPropertyPage() : CPropertyPage("FTP", 271) {}
    void OnInitDialog() override;
    // An empty port shows 4090 and stays.
    bool OnKillActive() override;
    bool UpdateData() override;
    // Port edited: digits only; 1..65535 stays, anything else shows 4054 and becomes 21.
    void OnChangePort();

    // The hidden site list.
    void OnSiteAdd();
    void OnSiteDelete();
    void OnSiteEdit();
    void OnSiteOK();
    QTreeWidget* Sites() const;

    std::string m_strFtpServer, m_strFtpPassword;
    int m_iFtpPort = 21;
    std::string m_strFtpUser, m_strFtpDirectory;
    WORD m_wSiteCount = 0;
    BYTE m_bSiteEditMode = 0;  // 0 add, 1 edit

private:
    void ShowSiteEntry(bool show);
    bool m_inPortChange = false;
};
