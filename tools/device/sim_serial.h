#pragma once
// The simulated device's serial side: "/RS485Cmd.cgi" (bodies checked by
// their size rules, the query by its shapes, the sender's rights enforced,
// every accepted body kept), "/PTZReset.cgi" (the PTZ slave list),
// "/GetColor.cgi" and "/SetColor.cgi" (the picture colours).
//
//     simdevice::Device dev(o);
//     auto serial = simdevice::InstallSerialSide(dev, {});   // before or after Start
//     ... client sends keys ...
//     serial->Bodies();   // every accepted body with its query, in order
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/sim_device.h"

namespace simdevice {

struct SerialSideOptions {
    std::vector<LinkedSlave> slaves;          // reported by "/PTZReset.cgi"
    std::optional<std::string> slaveReply;    // raw reply instead (for malformed lists)
    int contrast = 128, brightness = 64, hue = 10;
    bool reportContrast = true;
    // Rights: a weight byte in a packet must be the sender's own, and the DVR
    // packets of the reboot and remote-record keys need HIGH USER or above.
    bool enforceRights = true;
};

struct SerialPacket {
    std::vector<QueryParam> params;  // Cookie left out
    std::vector<std::uint8_t> body;
    std::uint8_t senderLevel = 0;
};

// The level weight the client puts into packets for a session level.
std::uint8_t LevelWeight(std::uint8_t level);

// Packets of our own default "CtrlFile.ini" that carry the sender's weight:
// DVR packets "05 A5 id key weight sum" and hot-point packets
// "07 D0 id weight 52 cell 00 sum".
constexpr std::uint8_t kDvrPacketHead = 0xA5;
constexpr std::uint8_t kHotPointHead = 0xD0;
constexpr std::uint8_t kDvrKeyBase = 0x40;  // key code = 0x40 + key index

class SerialSide {
public:
    explicit SerialSide(SerialSideOptions o) : m_options(std::move(o)) {}
    std::vector<SerialPacket> Bodies() const;
    void ClearBodies();
    void SetSlaves(std::vector<LinkedSlave> slaves);
    void SetSlaveReply(std::optional<std::string> raw);
    void SetColour(int contrast, int brightness, int hue, bool reportContrast = true);
    struct Colour { int contrast, brightness, hue; };
    Colour LastSetColour() const;

    Reply OnRs485(CommandContext& ctx);
    Reply OnPtzReset(CommandContext& ctx);
    Reply OnGetColor(CommandContext& ctx);
    Reply OnSetColor(CommandContext& ctx);

private:
    mutable std::mutex m_mu;
    SerialSideOptions m_options;
    std::vector<SerialPacket> m_bodies;
    Colour m_lastSet{-1, -1, -1};
};

// Installs the four commands on the device; the returned object lives as
// long as the device uses it.
std::shared_ptr<SerialSide> InstallSerialSide(Device& device, SerialSideOptions options = {});

// The checks on their own (for tests of the device itself): empty when the
// body keeps the size rules, else why not.
std::string CheckRs485Body(const std::string& body);
// Empty when the query keys and values have one of the client's shapes.
std::string CheckRs485Query(const std::vector<QueryParam>& params);

}  // namespace simdevice
