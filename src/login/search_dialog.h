#pragma once
// CSearchDialog ("SEARCH"): finds the devices on the local network segment by
// a broadcast search, lists them newest first, and sets a device's network
// settings (APPLY) or resets them to the factory state (RESET DEFAULT),
// addressing it by its MAC address after the user confirmed a device account
// in CConfirmAuthorityDialog. The login window reads the result flag, the
// result address and the port after it ends.
//
// The search runs on a worker thread that only receives; every reply is
// handed to the window's thread, which alone touches the controls. The
// address exchanges (at most 12 s / 7 s) run on the window's request worker;
// the window answers meanwhile, shows a busy cursor and keeps APPLY, RESET
// DEFAULT and SEARCH AGAIN disabled; OK ends the wait untold.
#include <QDialog>
#include <QString>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kernel/session/request_worker.h"
#include "login/core/discovery.h"
#include "platform/thread.h"

class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

enum SearchControlId : int {
    IDC_SEARCH_OK = 1,
    IDC_SEARCH_MAC = 1041,
    IDC_SEARCH_LIST = 1093,
    IDC_SEARCH_AGAIN = 1094,
    IDC_SEARCH_APPLY = 1095,
    IDC_SEARCH_IP = 1096,
    IDC_SEARCH_PORT = 1097,
    IDC_SEARCH_MASK = 1098,
    IDC_SEARCH_GATEWAY = 1099,
    IDC_SEARCH_DNS = 1100,
    IDC_SEARCH_RESET = 1101,
};

enum ConfirmAuthorityControlId : int {
    IDC_AUTH_OK = 1,
    IDC_AUTH_CANCEL = 2,
    IDC_AUTH_USERNAME = 1040,
    IDC_AUTH_PASSWORD = 1043,
};

// "Confirm Authority": a device user name and password, at most 15 characters each.
class CConfirmAuthorityDialog : public QDialog {
    Q_OBJECT
public:
    explicit CConfirmAuthorityDialog(QWidget* parent = nullptr);
    QWidget* Control(int id) const;
    QLineEdit* Edit(int id) const;
    std::string UserName() const;
    std::string Password() const;

private:
    std::map<int, QWidget*> m_controls;
};

struct SearchLink;

class CSearchDialog : public QDialog {
    Q_OBJECT
public:
    // `options` default to GetDiscoveryOptions().
    explicit CSearchDialog(QWidget* parent = nullptr, std::optional<DiscoveryOptions> options = std::nullopt);
    ~CSearchDialog() override;

    QWidget* Control(int id) const;
    QLineEdit* Edit(int id) const;
    QPushButton* Button(int id) const;
    QTreeWidget* List() const;

    // Results for the caller.
    int ResultFlag() const { return m_fResult; }
    QString ResultAddress() const { return m_strResultAddress; }
    uint32_t Port() const { return m_dwPort; }

    bool Searching() const { return m_fSearching; }
    // A set-IP or reset exchange is out.
    bool RequestOut() const { return m_requests.Busy(); }
    int NodeCount() const { return int(m_nodes.size()); }
    int SelectedIndex() const { return m_iSelected; }
    const SearchDeviceNode* FindNode(int index) const;
    const DiscoveryOptions& Options() const { return m_options; }

    // How the device account is asked for before APPLY and RESET DEFAULT
    // (default: CConfirmAuthorityDialog); false when the user cancelled.
    using AuthorityProvider = std::function<bool(QWidget* parent, std::string& user, std::string& password)>;
    void SetAuthorityProvider(AuthorityProvider provider) { m_authority = std::move(provider); }

    // Starts the search (done once when the window is first shown).
    bool StartSearch();

public slots:
    void OnSearchAgain();
    void OnApply();
    void OnResetDefault();
    void OnOK();
    void OnItemChanged();
    void OnTimer();

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

public:
    // Escape and the window manager's close do nothing: OK ends the window.
    void reject() override;

private:
    friend struct SearchLink;
    void buildControls();
    void setSearchingState(bool searching);
    void enableDetails(bool on);
    void AddDeviceRow(const DiscoveryPacket& reply);
    void onReply(const DiscoveryPacket& reply);
    void onSearchEnded(bool bindFailed);
    void stopSearchThread();
    void readDetails();
    void showNode(const SearchDeviceNode& node);
    bool confirmAuthority();
    AddressRequestFields requestFields() const;
    // Runs a set-IP or reset exchange on the window's request worker; `tell`
    // runs on the window's thread with its outcome (not when the window
    // ended meanwhile).
    void runExchange(const DiscoveryPacket& request, int waitSeconds,
                     std::function<void(const AddressExchangeResult&)> tell);

    DiscoveryOptions m_options;
    std::map<int, QWidget*> m_controls;
    QTimer* m_timer = nullptr;
    bool m_fStarted = false;
    bool m_fSearching = false;

    plat::ThreadHandle m_hReceiveThread;
    std::shared_ptr<SearchLink> m_link;
    unsigned m_uSearchGeneration = 0;

    std::list<SearchDeviceNode> m_nodes;
    int m_iSelected = -1;
    SearchDeviceNode m_selected;
    std::string m_strUserName, m_strPassword;  // the account last confirmed
    // Detail values (as last read from the edits).
    std::string m_strMac, m_strAddress, m_strNetMask, m_strGateway, m_strDns;
    uint32_t m_dwPort = 0;
    unsigned m_uTitleCounter = 0;

    int m_fResult = 0;
    QString m_strResultAddress;
    AuthorityProvider m_authority;
    WindowRequests m_requests{this};
};
