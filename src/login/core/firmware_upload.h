#pragma once
// The firmware upload: one thread for a single image, one for a file set.
// Each holds a "/Getvideo.cgi" connection open to the device for the whole
// upload, sends every part in 900-byte bodies of "/UpgradeFW.cgi" requests,
// asks the device to reboot with the last one, and reports to its dialog by
// posted messages only (the dialog may be gone by then: posts are dropped).
//
// The threads are never killed: a stop (Cancel, a new upload, shut-down)
// sets the control's stop signal, shuts the hold connection and wakes the
// request in progress, and the thread ends silently within moments.
#include <QEvent>
#include <QObject>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/cgi_client.h"
#include "kernel/types.h"
#include "platform/sync.h"
#include "platform/thread.h"

class CBlockingSocket;

// Messages of the upload threads to the firmware dialog.
constexpr int WM_UPGRADEENABLE = 0x428;
constexpr int WM_UPGRADEDISABLE = 0x429;
constexpr int WM_UPGRADEEND = 0x42A;
// Our own: the progress bar's position (wParam) and whether it is shown
// (lParam), since only the GUI thread touches the bar.
constexpr int WM_UPGRADEPROGRESS = 0x42C;

class UpgradeMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    UpgradeMessageEvent(int message, long wParam, long lParam)
        : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}
    int Message() const { return m_message; }
    long WParam() const { return m_wParam; }
    long LParam() const { return m_lParam; }

private:
    int m_message;
    long m_wParam;
    long m_lParam;
};

// The road from a worker back to its window; detached when the window goes.
class UpgradeLink {
public:
    explicit UpgradeLink(QObject* target = nullptr) : m_target(target) {}
    void Post(int message, long wParam = 0, long lParam = 0);
    void Detach();

private:
    std::mutex m_lock;
    QObject* m_target;
};

// Stop signal of one upload thread.
class UploadControl {
public:
    UploadControl() : m_stop(plat::CreateEvent(true, false)) {}
    // Sets the stop signal, shuts the hold connection and wakes the request in
    // progress. Any thread; may be called again.
    void Stop();
    bool Stopped() const { return m_stop->IsSet(); }
    // Waits up to ms; false when stopped meanwhile.
    bool Sleep(uint32_t ms) const;
    // The hold connection is registered while it is open, so Stop can shut it.
    // False (nothing registered) when the stop signal is already set.
    bool AttachHold(CBlockingSocket* socket);
    void DetachHold();
    // The cancel of the upload's requests: the upload thread runs them in
    // its scope, so Stop wakes them and no other request of the program.
    const std::shared_ptr<CgiCancelToken>& Requests() const { return m_requests; }

private:
    plat::EventHandle m_stop;
    std::shared_ptr<CgiCancelToken> m_requests = std::make_shared<CgiCancelToken>();
    std::mutex m_lock;
    CBlockingSocket* m_hold = nullptr;
};

struct UploadPart {
    std::string type;  // "Type" text: the part name, or the set entry's index
    std::shared_ptr<const std::vector<uint8_t>> data;
};

struct UploadJob {
    bool fileSet = false;           // the set thread (Type on Start; DISABLE once; silent stop)
    std::vector<UploadPart> parts;  // in sending order
    uint64_t totalBytes = 0;        // progress base (image: the file size with its record headers)
    std::string serverName;         // device address and web port, from the settings
    WORD webPort = 0;
    std::shared_ptr<UpgradeLink> link;
    std::shared_ptr<UploadControl> control;
    WORD sendSeconds = 15, receiveSeconds = 15;
    int holdWriteSeconds = 10;
    uint32_t endPauseMs = 1000;  // the pause before the thread ends after WM_UPGRADEEND
};

// The query of chunk k of n of a part of `length` bytes (the Cookie from
// g_szSessionID is added last when there is one).
std::string BuildUpgradeChunkUrl(uint32_t k, uint32_t n, uint32_t length, const std::string& type, bool fileSet,
                                 bool lastPart);
// The request of the hold connection.
std::string BuildHoldRequestText(const std::string& session, const std::string& host);

// The upload thread's routine (both threads).
uint32_t RunFirmwareUpload(const UploadJob& job);

// Sends "Upgrade=Cancel" (no body, no reply wanted, result ignored).
void SendUpgradeCancel();

// Ends a thread held in `handle` that `control` can wake: stops it, wakes it
// again until it has ended (up to graceMs), then the bounded end of `ms`.
// True when it ended by itself.
bool EndUploadThread(plat::ThreadHandle& handle, const std::shared_ptr<UploadControl>& control, uint32_t ms,
                     uint32_t graceMs = 2000);
