#pragma once
// The device's side of the picture colour values: "/GetColor.cgi" answers
// "CON=<n>;BRI=<n>;HUE=<n>;" and "/SetColor.cgi" stores them.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace simdevice {

class Device;

struct ColourState {
    int brightness = 128;
    int contrast = 128;
    int hue = 128;
    friend bool operator==(const ColourState&, const ColourState&) = default;
};

class ColourStore {
public:
    explicit ColourStore(ColourState initial = {}) : m_state(initial) {}
    ColourState Get() const;
    void Set(const ColourState& state);
    // A reply body sent in place of the stored values (to try the client on
    // missing keys or bad values); nullopt restores the normal reply.
    void SetReplyOverride(std::optional<std::string> body);
    std::string ReplyBody() const;

private:
    mutable std::mutex m_mu;
    ColourState m_state;
    std::optional<std::string> m_override;
};

// Installs both commands (before or after Start). "/GetColor.cgi" takes only
// "Cookie"; "/SetColor.cgi" exactly "Cookie", "CON", "BRI", "HUE" in this
// order, each a decimal number 0..255; anything else is refused with 400 and
// the stored values kept.
std::shared_ptr<ColourStore> InstallColourCommands(Device& device, ColourState initial = {});

}  // namespace simdevice
