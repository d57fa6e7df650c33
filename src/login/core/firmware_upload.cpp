#include "login/core/firmware_upload.h"

#include <QCoreApplication>
#include <cstring>

#include "kernel/app_globals.h"
#include "kernel/blocking_socket.h"
#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "login/core/firmware_image.h"
#include "platform/messages.h"

QEvent::Type UpgradeMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void UpgradeLink::Post(int message, long wParam, long lParam)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_target) QCoreApplication::postEvent(m_target, new UpgradeMessageEvent(message, wParam, lParam));
}

void UpgradeLink::Detach()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_target = nullptr;
}

void UploadControl::Stop()
{
    m_stop->Set();
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_hold) m_hold->Shutdown();
    }
    m_requests->Cancel();  // the upload's own request in progress
}

bool UploadControl::Sleep(uint32_t ms) const
{
    return plat::WaitForSingleObject(m_stop, ms) == plat::WAIT_TIMEOUT;
}

bool UploadControl::AttachHold(CBlockingSocket* socket)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stop->IsSet()) return false;
    m_hold = socket;
    return true;
}

void UploadControl::DetachHold()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_hold = nullptr;
}

std::string BuildUpgradeChunkUrl(uint32_t k, uint32_t n, uint32_t length, const std::string& type, bool fileSet,
                                 bool lastPart)
{
    CgiRequest r(CGI_UPGRADEFW);
    if (k == 0) {
        r.AddStringParam("Upgrade", "Start");
        r.AddIntParam("FileSize", int(length));
        if (fileSet) r.AddStringParam("Type", type);
    } else if (k + 1 == n) {
        r.AddStringParam("Upgrade", "Finished");
        r.AddStringParam("Type", type);
        if (lastPart) r.AddIntParam("Reboot", 1);
    }
    r.AddCookie();
    return r.Url();
}

std::string BuildHoldRequestText(const std::string& session, const std::string& host)
{
    const std::string url = std::string(CgiCommandTable[CGI_GETVIDEO].path) + "?Cookie=" +
                            EncodeQueryValue(session) + "&Fake=1";
    return BuildCgiRequestText(url.c_str(), nullptr, 0, host);
}

namespace {

void PostProgress(UpgradeLink& link, long position, bool shown)
{
    link.Post(WM_UPGRADEPROGRESS, position, shown ? 1 : 0);
}

// Opens the hold connection; false when it cannot be made or the upload was
// stopped. The device's name is looked up on the hold socket, so a stop
// (which shuts that socket down) also ends a lookup still waiting for an answer.
bool OpenHold(const UploadJob& job, CBlockingSocket& hold)
{
    const std::string session = SessionId();
    const std::string text = BuildHoldRequestText(session, g_strLocalIP);
    try {
        hold.Create(SOCK_STREAM);
        // A stop that came before the socket existed shut nothing down.
        if (job.control->Stopped()) return false;
        CSocketAddress address;
        if (GetServerStringType(job.serverName) == 2)
            address = CSocketAddress(job.serverName.c_str(), job.webPort);
        else
            hold.ResolveHost(address.GetSockAddr(), job.serverName.c_str(), job.webPort);
        hold.Connect(address);
        hold.Write(text.data(), int(text.size()), job.holdWriteSeconds);
    } catch (const CBlockingSocketException&) {
        return false;
    }
    return true;
}

}  // namespace

uint32_t RunFirmwareUpload(const UploadJob& job)
{
    UploadControl& control = *job.control;
    UpgradeLink& link = *job.link;
    CgiCancelScope requests(control.Requests());

    CBlockingSocket hold;
    if (!control.AttachHold(&hold)) return 0;
    struct HoldGuard {
        UploadControl& control;
        CBlockingSocket& hold;
        // The hold connection ends with the thread (the device reboots after a
        // successful upload; after a failure it has nothing more to hold).
        ~HoldGuard()
        {
            control.DetachHold();
            hold.CloseQuietly();
        }
    } guard{control, hold};

    if (!OpenHold(job, hold)) {
        if (control.Stopped()) return 0;
        plat::MessageBoxId(IDS_UPGRADE_FIRMWARE_ERROR);
        link.Post(WM_UPGRADEENABLE);
        PostProgress(link, 0, false);
        return 0;
    }

    auto chunkFailed = [&]() -> uint32_t {
        if (control.Stopped()) return 0;
        plat::MessageBoxId(IDS_UPGRADE_FIRMWARE_ERROR);
        link.Post(WM_UPGRADEENABLE);
        PostProgress(link, 0, false);
        link.Post(WM_UPGRADEEND);
        control.Sleep(job.endPauseMs);
        return 0;
    };

    uint64_t sent = 0;
    if (job.fileSet) link.Post(WM_UPGRADEDISABLE);
    for (size_t i = 0; i < job.parts.size(); ++i) {
        if (control.Stopped()) return 0;
        if (!job.fileSet) link.Post(WM_UPGRADEDISABLE);
        const UploadPart& part = job.parts[i];
        const std::vector<uint8_t> empty;
        const std::vector<uint8_t>& data = part.data ? *part.data : empty;
        // The loaders keep every part within 65,535 chunks; a larger one is never sent in part.
        if (data.size() > kFirmwareMaxPartBytes) return chunkFailed();
        const uint32_t length = uint32_t(data.size());
        const uint32_t n = (length + kFirmwareChunkBytes - 1) / kFirmwareChunkBytes;
        const bool lastPart = i + 1 == job.parts.size();
        CgiReplyStatus status;
        for (uint32_t k = 0; k < n; ++k) {
            if (control.Stopped()) return 0;
            const uint32_t offset = k * kFirmwareChunkBytes;
            const uint32_t size = std::min(kFirmwareChunkBytes, length - offset);
            const std::string url = BuildUpgradeChunkUrl(k, n, length, part.type, job.fileSet, lastPart);
            status = CgiReplyStatus{};
            const BOOL ok = OrvixSendCommand(CGI_UPGRADEFW, url.c_str(), data.data() + offset, int(size), &status,
                                             nullptr, nullptr, 0, job.sendSeconds, job.receiveSeconds, true);
            if (!ok) {
                if (control.Stopped()) return 0;
                // Only the chunk that asks for the reboot (the last chunk of
                // the last part, when that part has more than one) may go
                // unanswered: the device may already be rebooting. It must
                // have been sent whole; a refusal is a failure. A one-chunk
                // part asks for no reboot, so its lost reply is a failure.
                const bool asksReboot = lastPart && n > 1 && k + 1 == n;
                const bool replyLost = status.dwHttpStatus == 0 &&
                                       (status.failure == CgiFailure::ReplyHead || status.failure == CgiFailure::BodyShort);
                if (!(asksReboot && replyLost)) return chunkFailed();
            }
            sent += size;
            if (job.totalBytes > 0) PostProgress(link, long(sent * 100 / job.totalBytes), true);
        }
    }
    if (control.Stopped()) return 0;
    plat::MessageBoxId(IDS_FLASH_OVERWRITE);
    PostProgress(link, 0, false);
    link.Post(WM_UPGRADEENABLE);
    link.Post(WM_UPGRADEEND);
    control.Sleep(job.endPauseMs);
    return 0;
}

void SendUpgradeCancel()
{
    CgiRequest r(CGI_UPGRADEFW);
    r.AddStringParam("Upgrade", "Cancel");
    r.AddCookie();
    OrvixSendCommand(CGI_UPGRADEFW, r.GetUrl(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15, true);
}

bool EndUploadThread(plat::ThreadHandle& handle, const std::shared_ptr<UploadControl>& control, uint32_t ms,
                     uint32_t graceMs)
{
    if (!handle) return true;
    if (control) {
        // A request that starts just after a wake-up is woken by the next one.
        for (uint32_t waited = 0; waited < graceMs && !handle->HasEnded(); waited += 50) {
            control->Stop();
            plat::WaitForSingleObject(handle, 50);
        }
    }
    return plat::EndThreadBounded(handle, ms);
}
