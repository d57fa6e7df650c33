#pragma once
// The Account page: the device's five accounts (name, password, level, login
// life time) and the maximum number of simultaneous users. It works on the
// copy in g_lpApp->UserTable; the sheet writes it into SECURE at APPLY.
// Passwords stay masked on the page and are never traced.
#include <QString>
#include <array>
#include <string>

#include "config/property_page.h"
#include "kernel/types.h"

class QTreeWidget;

enum AccountPageIds : int {
    IDC_ACC_EXIT = 1068,
    IDC_ACC_MAXUSERS = 1040,
    IDC_ACC_NAME = 1041,
    IDC_ACC_PASSWORD = 1042,
    IDC_ACC_LIST = 1284,
    IDC_ACC_ADD = 1285,
    IDC_ACC_DELETE = 1286,
    IDC_ACC_EDIT = 1287,
    IDC_ACC_OK = 1288,
    IDC_ACC_LIFETIME = 1291,
    IDC_ACC_LEVEL = 1294,
    // Labels of the entry controls (no template ids of their own).
    IDC_ACC_LIFETIME_LABEL = 20011,
    IDC_ACC_PASSWORD_LABEL = 20012,
    IDC_ACC_LEVEL_LABEL = 20013,
    IDC_ACC_NAME_LABEL = 20014,
};

// Level index <-> level and life-time index <-> minutes.
WORD AccountLevelOfIndex(int index);    // 0 -> 30, 1 -> 20, 2 -> 10, else 0
int AccountIndexOfLevel(WORD level);    // 30 -> 0, 20 -> 1, 10 -> 2, else 3
DWORD AccountLifeTimeOfIndex(int index);  // 1, 5, 10, 60, 1440, 0xFFFFFFFF
int AccountIndexOfLifeTime(DWORD minutes);

class AccountPropertyPage : public CPropertyPage {
    Q_OBJECT
public:
    AccountPropertyPage() : CPropertyPage("Account", 273) {}
    void OnInitDialog() override;
    // An empty max-users edit shows 4042 and stays; else ends an open entry.
    bool OnKillActive() override;
    bool UpdateData() override;

    void OnChangeMaxUsers();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnOK();
    void OnExit();
    QTreeWidget* List() const;
    bool InEntry() const { return m_inEntry; }

    int m_iLifeTimeIndex = -1;
    std::string m_strPassword;
    int m_iLevelIndex = -1;
    std::string m_strName;
    int m_iMaxUsers = 0;
    BYTE m_bEntryMode = 0;  // 0 adding, 1 editing
    WORD m_wAccountCount = 0;
    std::array<QString, 6> m_LifeTimeCaptions;
    std::array<QString, 4> m_LevelCaptions;
    int m_iListChanged = 0;
    int m_iOwnAccount = 0;
    // The login account's new name and password, edited on the page and not
    // yet taken by the device; the sheet adopts them after SECURE was sent.
    bool m_bOwnCredentialsChanged = false;
    std::string m_strOwnName, m_strOwnPassword;

private:
    void ShowEntry(bool show);
    void ReadEntry();
    void SetSheetButtons(bool enable);
    int SelectedRow() const;
    // The account this client logged in with (under its name or its edited name).
    bool IsOwnAccount(const std::string& name) const;
    bool m_inEntry = false;
    bool m_inMaxUsers = false;
    int m_editRow = -1;
};
