#pragma once
// The General page: firmware version and MAC address of the device, the
// client's turbo step for repeated PTZ commands, the server-log fetch with
// its maximum record count, and (ZK10 family) the device title.
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "config/property_page.h"
#include "kernel/shared_text.h"
#include "kernel/types.h"

class ServerLogFetcher;
struct ServerLogBuffer;

enum GeneralPageIds : int {
    IDC_GEN_FW_PATH = 1040,
    IDC_GEN_MAXLOG = 1042,
    IDC_GEN_SERVERLOG = 1068,
    IDC_GEN_TURBO = 1195,
    IDC_GEN_PROGRESS = 1302,
    IDC_GEN_UPGRADE = 1303,
    IDC_GEN_FIND = 1304,
    IDC_GEN_FW_VERSION = 1305,
    IDC_GEN_BOOT_VERSION = 1306,
    IDC_GEN_FPGA_VERSION = 1307,
    IDC_GEN_CODEC_VERSION = 1308,
    IDC_GEN_MAC = 1316,
    IDC_GEN_TITLE = 1474,
    // Labels (no template ids of their own).
    IDC_GEN_MAXLOG_LABEL = 20021,
    IDC_GEN_TITLE_LABEL = 20022,
};

// "%c.%c.%c.%c" of a four-character version; "" for any other length.
QString FirmwareVersionText(const std::string& version);
// "%c%c:%c%c:..." of the 12 characters of the MAC address.
QString MacAddressText(const SharedMacText::Bytes& mac);

class ToolBoxPropertyPage : public CPropertyPage {
    Q_OBJECT
public:
    ToolBoxPropertyPage();
    ~ToolBoxPropertyPage() override;
    void OnInitDialog() override;
    bool UpdateData() override;

    void OnChangeMaxLog();
    // "Server Log" / "Cancel".
    void OnServerLog();
    // Ends a fetch in progress as "Cancel" does (nothing when none runs): no
    // log opens from it. The sheet's EXIT and close call it.
    void StopServerLog();
    // The fetch's end (WM_SERVERLOGDONE): 1 received, 2 no entries, 4 failed.
    void OnServerLogDone(int result);
    void OnFind();
    bool Fetching() const { return m_bServerLogState == 1; }
    const ServerLogFetcher* Fetcher() const { return m_fetcher.get(); }

    // Opens the model's log dialog on the received records; tests replace it.
    std::function<void(const ServerLogBuffer&)> m_showLog;
    // Picks a firmware file for the hidden "Find..." (empty: none chosen).
    std::function<std::string(const std::string& startFolder)> m_pickFirmwareFile;

    std::string m_strUpgradeFWPath = "Unknown";  // filled by the main window
    QString m_strFirmwareVersion = QStringLiteral("0.8.0.0");
    int m_iTurboIndex = -1;                      // filled by the main window
    QString m_strMacAddress;
    int m_iMaxLogList = 300;
    std::string m_strTitle;  // ZK10 family
    BYTE m_bUpgradeState = 2;
    BYTE m_bServerLogState = 2;  // 2 idle, 1 fetching

private:
    void SetServerLogCaption(bool fetching);
    std::unique_ptr<ServerLogFetcher> m_fetcher;
    unsigned m_fetchGeneration = 0;
};
