/*
 * Keeps brightness, contrast and hue behind one mutex and serves them over two commands.
 * InstallColourCommands registers both handlers, which share one store through a captured
 * shared_ptr. /GetColor.cgi answers ReplyBody, and /SetColor.cgi checks its keys and values before
 * calling Set. The returned pointer lets a test read what the client stored, set values directly,
 * or swap the reply for a crafted body.
 */
#include "device/sim_color.h"

#include <string>

#include "device/sim_device.h"

namespace simdevice {

ColourState ColourStore::Get() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_state;
}

void ColourStore::Set(const ColourState& state)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_state = state;
}

void ColourStore::SetReplyOverride(std::optional<std::string> body)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_override = std::move(body);
}

std::string ColourStore::ReplyBody() const
{
    std::lock_guard<std::mutex> g(m_mu);
    // An override wins over the stored values; otherwise the defaults give
    // "CON=128;BRI=128;HUE=128;", contrast first.
    if (m_override) return *m_override;
    return "CON=" + std::to_string(m_state.contrast) + ";BRI=" + std::to_string(m_state.brightness) +
           ";HUE=" + std::to_string(m_state.hue) + ";";
}

namespace {

Reply Refuse(int status, std::string note)
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

// Joins the parameter names in request order, so one string comparison checks names, order and
// count together; a repeated key makes the string differ.
std::string Keys(const HttpRequest& r)
{
    std::string keys;
    for (const auto& p : r.params) keys += (keys.empty() ? "" : ",") + p.first;
    return keys;
}

}  // namespace

std::shared_ptr<ColourStore> InstallColourCommands(Device& device, ColourState initial)
{
    auto store = std::make_shared<ColourStore>(initial);
    // The entry fields match Device's own add helper: needs a session, guest level, Cookie placed
    // first.
    device.SetCommand(CommandEntry{"/GetColor.cgi", true, kGuest, false, CookiePlace::First,
                                   [store](CommandContext& c) {
                                       if (Keys(c.request) != "Cookie")
                                           return Refuse(400, "query keys [" + Keys(c.request) + "], expected [Cookie]");
                                       Reply ok;
                                       ok.body = store->ReplyBody();
                                       return ok;
                                   }});
    device.SetCommand(CommandEntry{"/SetColor.cgi", true, kGuest, false, CookiePlace::First,
                                   [store](CommandContext& c) {
                                       const HttpRequest& r = c.request;
                                       if (Keys(r) != "Cookie,CON,BRI,HUE")
                                           return Refuse(400, "query keys [" + Keys(r) +
                                                                  "], expected [Cookie,CON,BRI,HUE]");
                                       std::uint64_t con = 0, bri = 0, hue = 0;
                                       // The dereferences rely on the key check above; any value
                                       // that is not decimal or is over 255 refuses the whole
                                       // request and leaves the store unchanged.
                                       if (!ParseDecimal(*r.Param("CON"), 255, con) ||
                                           !ParseDecimal(*r.Param("BRI"), 255, bri) ||
                                           !ParseDecimal(*r.Param("HUE"), 255, hue))
                                           return Refuse(400, "CON, BRI and HUE must be 0..255");
                                       // ColourState is ordered brightness, contrast, hue, so BRI
                                       // and CON change places compared with their key order.
                                       store->Set({int(bri), int(con), int(hue)});
                                       Reply ok;
                                       ok.note = "colour stored";
                                       return ok;
                                   }});
    return store;
}

}  // namespace simdevice
