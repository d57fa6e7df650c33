/*
 * Keeps the simulated camera sensor's zoom mode and rotation flags in a mutex-guarded store, and
 * serves the two CGI commands that change them. InstallSensorCommands creates the store and gives
 * the device a callback that turns the current state into the frame-header byte. It then registers
 * the zoom and rotate handlers, each holding the store by shared pointer. A handler refuses with
 * 404 on models without the sensor and with 400 on any other query shape. On success it reads the
 * state, changes only its own fields and writes the state back.
 */
#include "device/sim_sensor.h"

#include <string>

#include "device/sim_device.h"

namespace simdevice {

std::uint8_t SensorState::HeaderByte() const
{
    // Zoom mode 5 with both rotations set gives 0x05 | 0x80 | 0x40 = 0xC5. A zoom mode above 15
    // loses its upper bits to the mask.
    return static_cast<std::uint8_t>((zoomMode & 0x0F) | (hRotate ? 0x80 : 0) | (vRotate ? 0x40 : 0));
}

SensorState SensorStore::Get() const
{
    std::lock_guard<std::mutex> g(m_mu);
    // Returns a copy, so the caller keeps a consistent state after the lock is released.
    return m_state;
}

void SensorStore::Set(const SensorState& state)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_state = state;
}

namespace {

Reply Refuse(int status, std::string note)
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

std::string Keys(const HttpRequest& r)
{
    std::string keys;
    // Names are joined in request order with commas, so order and duplicates both count:
    // "MODE,Cookie" or "Cookie,MODE,MODE" differs from "Cookie,MODE".
    for (const auto& p : r.params) keys += (keys.empty() ? "" : ",") + p.first;
    return keys;
}

bool HasSensor(const Device& d) { return std::string(d.Model().code) == "ZK50"; }

}  // namespace

std::shared_ptr<SensorStore> InstallSensorCommands(Device& device, SensorState initial)
{
    auto store = std::make_shared<SensorStore>(initial);
    // Every frame header of the stream reports the state.
    device.SetSensorStateSource([weak = std::weak_ptr<SensorStore>(store)]() -> std::uint8_t {
        const auto s = weak.lock();
        return s ? s->Get().HeaderByte() : 0;
    });
    device.SetCommand(CommandEntry{"/OV9653Zoom.cgi", true, kGuest, false, CookiePlace::First,
                                   [store](CommandContext& c) {
                                       if (!HasSensor(c.device)) return Refuse(404, "no camera sensor on this model");
                                       const HttpRequest& r = c.request;
                                       if (Keys(r) != "Cookie,MODE")
                                           return Refuse(400, "query keys [" + Keys(r) + "], expected [Cookie,MODE]");
                                       std::uint64_t mode = 0;
                                       // Param cannot be null here because the key list already
                                       // matched. A value above 5, a sign or a blank is refused,
                                       // and the state is left unchanged.
                                       if (!ParseDecimal(*r.Param("MODE"), 5, mode))
                                           return Refuse(400, "MODE must be 0..5");
                                       SensorState s = store->Get();
                                       // Only the zoom mode changes; the rotation flags carry over
                                       // from the state just read.
                                       s.zoomMode = static_cast<int>(mode);
                                       store->Set(s);
                                       Reply ok;
                                       ok.note = "zoom mode " + std::to_string(mode);
                                       return ok;
                                   }});
    device.SetCommand(CommandEntry{"/OV9653Rotate.cgi", true, kGuest, false, CookiePlace::First,
                                   [store](CommandContext& c) {
                                       if (!HasSensor(c.device)) return Refuse(404, "no camera sensor on this model");
                                       const HttpRequest& r = c.request;
                                       const std::string keys = Keys(r);
                                       if (keys != "Cookie,HR,VR" && keys != "Cookie,VR,HR")
                                           return Refuse(400, "query keys [" + keys +
                                                                  "], expected [Cookie,HR,VR] or [Cookie,VR,HR]");
                                       std::uint64_t hr = 0, vr = 0;
                                       // Both values are checked before anything is written, so a
                                       // bad VR also keeps the old HR.
                                       if (!ParseDecimal(*r.Param("HR"), 1, hr) || !ParseDecimal(*r.Param("VR"), 1, vr))
                                           return Refuse(400, "HR and VR must be 0 or 1");
                                       SensorState s = store->Get();
                                       s.hRotate = hr != 0;
                                       s.vRotate = vr != 0;
                                       store->Set(s);
                                       Reply ok;
                                       ok.note = "rotate HR=" + std::to_string(hr) + " VR=" + std::to_string(vr);
                                       return ok;
                                   }});
    return store;
}

}  // namespace simdevice
