/*
 * Classifies the connected model into a colour group and maps colour values between device and
 * slider form. It also parses the GetColor reply, builds the SetColor request and turns dialog
 * edit text into a value. The group chosen here selects both the slider mapping and the Default
 * values, so callers resolve it first.
 */
#include "viewer/core/colour_values.h"

#include <algorithm>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/session/login_exchange.h"

ColourModelGroup ColourGroupOf(std::string_view productId, bool multiCh)
{
    if (IsZK40(productId) || IsZK50(productId) || IsZK60Family(productId)) return ColourModelGroup::VideoServer;
    if (IsZK10Family(productId) && multiCh) return ColourModelGroup::MultiChannel;
    return ColourModelGroup::Other;
}

ColourModelGroup CurrentColourGroup()
{
    // Without the application globals there is no product id, so the model counts as Other and
    // values pass through.
    if (!g_lpApp) return ColourModelGroup::Other;
    return ColourGroupOf(g_lpApp->str_ProductID.Get(), IsMultiCh() != 0);
}

namespace {
// Adding or removing 128 is its own inverse, so both directions share it: 0 shows as 128, 200 as
// 72, and 72 back as 200.
int Shift(int value) { return value < 128 ? value + 128 : value - 128; }
bool Shifted(ColourRow row, ColourModelGroup group)
{
    return group == ColourModelGroup::VideoServer && (row == kRowBrightness || row == kRowHue);
}
}  // namespace

int DeviceToShown(int value, ColourRow row, ColourModelGroup group)
{
    return Shifted(row, group) ? Shift(value) : value;
}

int ShownToDevice(int value, ColourRow row, ColourModelGroup group)
{
    return Shifted(row, group) ? Shift(value) : value;
}

bool ParseColourReply(std::string_view body, DeviceColour& out, std::string* error)
{
    struct Key {
        const char* name;
        int fallback;
        int* target;
    };
    DeviceColour v;
    // Results go into a local copy, so a bad value leaves out untouched; a missing key takes its
    // fallback and parsing goes on.
    const Key keys[] = {{"CON=", 128, &v.contrast}, {"BRI=", 0, &v.brightness}, {"HUE=", 0, &v.hue}};
    for (const Key& k : keys) {
        std::string text;
        if (!ReadReplyValue(body, k.name, 0, &text)) {
            *k.target = k.fallback;
            continue;
        }
        // At most three digits keeps stoi from throwing or overflowing; "999" passes here but
        // fails the range check, and any non-digit gives -1.
        const bool digits = !text.empty() && text.size() <= 3 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int n = digits ? std::stoi(text) : -1;
        if (n < kColourMin || n > kColourMax) {
            if (error) {
                // The quoted value is cut to 16 characters with non-printable bytes shown as '?',
                // and the key is named without its '='.
                std::string shown = text.substr(0, 16);
                for (char& c : shown)
                    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
                *error = std::string(k.name, 3) + " value \"" + shown + "\" is not a number from 0 to 255";
            }
            return false;
        }
        *k.target = n;
    }
    out = v;
    return true;
}

std::string BuildSetColorUrl(const DeviceColour& values)
{
    CgiRequest req(CGI_SETCOLOR);
    req.AddCookie();
    req.AddIntParam("CON", values.contrast);
    req.AddIntParam("BRI", values.brightness);
    req.AddIntParam("HUE", values.hue);
    return req.Url();
}

int ColourValueFromText(std::string_view text, int current)
{
    bool any = false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        any = true;
        n = n * 10 + (c - '0');
        // Capping at 256 stops overflow on long runs; non-digits are skipped, so "-5" gives 5 and
        // "3a00" gives 300, clamped to 255.
        if (n > kColourMax) n = kColourMax + 1;  // already out of range: stays out
    }
    if (!any) return current;
    return static_cast<int>(std::clamp<long>(n, kColourMin, kColourMax));
}

bool DefaultColourValues(ColourModelGroup group, int values[kColourRows])
{
    switch (group) {
    case ColourModelGroup::VideoServer:
        values[kRowBrightness] = 175;
        values[kRowContrast] = 150;
        values[kRowHue] = 130;
        values[kRowSaturation] = 128;
        return true;
    case ColourModelGroup::MultiChannel:
        for (int i = 0; i < kColourRows; ++i) values[i] = 128;
        return true;
    case ColourModelGroup::Other: break;
    }
    return false;
}
