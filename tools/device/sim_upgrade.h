#pragma once
// The device's side of the firmware upgrade: "/UpgradeFW.cgi" (chunks of at
// most 900 bytes, Start / middle / Finished, Cancel), "/GetVersion.cgi" and
// the hold connection ("/Getvideo.cgi" with "Fake=1"), strictly checked.
// Parts are reassembled byte for byte; the last chunk asking for "Reboot=1"
// reboots the device (sessions end, hold connections close).
//
//     simdevice::Device dev(o);  dev.Start();
//     auto up = simdevice::UpgradeReceiver::Attach(dev);   // after Start
//     ... upload ...
//     up->Parts(), up->Reboots(), dev.Requests()
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/sim_device.h"

namespace simdevice {

struct UpgradeOptions {
    bool requireHold = true;        // chunks need an open hold connection of the same session
    std::string versionText = "DVR 1.0.3.1 Build 0815";  // "/GetVersion.cgi" reply
    // Faults by chunk number (0-based, counting every chunk received):
    int stallAtChunk = -1;          // read, never answered until the client leaves
    int refuseAtChunk = -1;         // answered with refuseStatus
    int refuseStatus = 500;
    int dropAtChunk = -1;           // read, then closed without a reply (nothing stored)
    bool rebootWithoutReply = false;  // the reboot chunk is stored, then closed unanswered
};

struct ReceivedPart {
    std::string startType;          // "Type" of the Start chunk ("" when none)
    std::string finishType;         // "Type" of the Finished chunk ("" when none)
    bool hasFinishType = false;
    std::vector<std::uint8_t> data;
    std::uint32_t fileSize = 0;
    std::uint32_t chunks = 0;
    bool complete = false;
    bool reboot = false;
};

class UpgradeReceiver {
public:
    // Installs the commands on a started device; the "/Getvideo.cgi" that was
    // there keeps serving every request that is not a hold.
    static std::shared_ptr<UpgradeReceiver> Attach(Device& device, UpgradeOptions options = {});

    void SetOptions(const UpgradeOptions& options);
    std::vector<ReceivedPart> Parts() const;   // completed and unfinished, in order
    int ChunksReceived() const;
    int Cancels() const;
    int Reboots() const;
    int HoldsOpen() const;
    int HoldsSeen() const;
    std::vector<std::string> Refusals() const;  // notes of refused requests
    // Every "/UpgradeFW.cgi" request in arrival order: its query (Cookie
    // masked) and body size.
    std::vector<std::pair<std::string, std::size_t>> ChunkLog() const;
    void Reset();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace simdevice
