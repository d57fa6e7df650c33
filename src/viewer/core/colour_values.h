#pragma once
// The device's picture colour values (brightness, contrast, hue) without
// widgets: the "/GetColor.cgi" reply, the mapping between device values and
// the colour dialog's sliders, the "/SetColor.cgi" request and the edit-text
// rule of the dialog.
#include <string>
#include <string_view>

// How a model shows its colour values.
enum class ColourModelGroup {
    VideoServer,   // ZK40, ZK50, ZK60 family: brightness and hue shifted by half the range
    MultiChannel,  // ZK10 family with MULTICH: all values as the device has them
    Other,         // no colour button; values as they are, Default changes nothing
};
ColourModelGroup ColourGroupOf(std::string_view productId, bool multiCh);
// The group of the device in g_lpApp.
ColourModelGroup CurrentColourGroup();

constexpr int kColourMin = 0;
constexpr int kColourMax = 255;

// The values as the device reports and takes them.
struct DeviceColour {
    int brightness = 0;
    int contrast = 0;
    int hue = 0;
    friend bool operator==(const DeviceColour&, const DeviceColour&) = default;
};

// Row of the dialog: 0 brightness, 1 contrast, 2 hue, 3 saturation.
enum ColourRow { kRowBrightness = 0, kRowContrast = 1, kRowHue = 2, kRowSaturation = 3, kColourRows = 4 };

// The half-range shift of brightness and hue in the video-server group (the
// same rule maps both ways); every other value is passed unchanged.
int DeviceToShown(int value, ColourRow row, ColourModelGroup group);
int ShownToDevice(int value, ColourRow row, ColourModelGroup group);

// Parses a "/GetColor.cgi" reply ("CON=..;BRI=..;HUE=..;"). A missing "CON"
// counts as 128, a missing "BRI" or "HUE" as 0. A value present must be 1 to 3
// decimal digits in 0..255; anything else makes the reply bad: false with a
// reason in *error and `out` unchanged.
bool ParseColourReply(std::string_view body, DeviceColour& out, std::string* error = nullptr);

// "/SetColor.cgi" with "Cookie" (when there is a session), then "CON", "BRI"
// and "HUE" as decimal numbers.
std::string BuildSetColorUrl(const DeviceColour& values);

// The edit rule: only the digits of `text` count; no digits keeps `current`;
// the number is cut to 0..255 (a long run of digits never overflows).
int ColourValueFromText(std::string_view text, int current);

// Default values of the Default button; false (nothing changes) for Other.
bool DefaultColourValues(ColourModelGroup group, int values[kColourRows]);
