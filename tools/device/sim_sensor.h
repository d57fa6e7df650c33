#pragma once
// The device's side of the camera sensor (ZK50): "/OV9653Zoom.cgi" and
// "/OV9653Rotate.cgi". The device keeps the sensor state; the frame header
// reports it as one byte (bits 0-3 zoom mode, bit 7 horizontal rotate, bit 6
// vertical rotate).
#include <cstdint>
#include <memory>
#include <mutex>

namespace simdevice {

class Device;

struct SensorState {
    int zoomMode = 0;  // 0 full frame, 1..4 corner quarters, 5 centre
    bool hRotate = false;
    bool vRotate = false;
    std::uint8_t HeaderByte() const;
    friend bool operator==(const SensorState&, const SensorState&) = default;
};

class SensorStore {
public:
    explicit SensorStore(SensorState initial = {}) : m_state(initial) {}
    SensorState Get() const;
    void Set(const SensorState& state);

private:
    mutable std::mutex m_mu;
    SensorState m_state;
};

// Installs both commands (before or after Start). Requests must carry
// "Cookie" first, then "MODE" (0..5), or "HR" and "VR" (0 or 1 each, in
// either order); anything else is refused with 400 and the state kept.
// A model without the sensor (anything but ZK50) answers 404. The ZK50's
// stream reports the state in every frame header from then on.
std::shared_ptr<SensorStore> InstallSensorCommands(Device& device, SensorState initial = {});

}  // namespace simdevice
