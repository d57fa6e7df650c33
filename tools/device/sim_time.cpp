/*
 * Serves "/SyncTime.cgi" for the simulated device. Each request is checked key by key and number
 * by number, and only a fully valid one is recorded in a TimeStore and answered with the store's
 * reply body. InstallTimeCommand creates the store and registers a handler that captures it. It
 * returns the same shared pointer, so a test can read the accepted settings and set the reply body
 * while the serving thread runs; the store's mutex guards both sides.
 */
#include "device/sim_time.h"

#include <string>

#include "device/sim_config.h"
#include "device/sim_device.h"

namespace simdevice {

std::vector<TimeSync> TimeStore::Accepted() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_accepted;
}

void TimeStore::SetReplyBody(std::string body)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_body = std::move(body);
}

std::string TimeStore::ReplyBody() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_body;
}

void TimeStore::Add(const TimeSync& sync)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_accepted.push_back(sync);
}

namespace {

Reply Refuse(std::string note)
{
    Reply r;
    r.status = 400;
    r.note = std::move(note);
    return r;
}

std::string Keys(const HttpRequest& r)
{
    std::string keys;
    // Joins the query keys in arrival order with commas, so a whole key sequence can be compared
    // against one expected string, such as "Cookie,Mode,Year,Month,Day,Hour,Minute,Second".
    for (const auto& p : r.params) keys += (keys.empty() ? "" : ",") + p.first;
    return keys;
}

// Decimal with an optional leading minus, within [lo, hi].
bool Number(const HttpRequest& r, const char* key, int lo, int hi, int& out)
{
    const std::string* v = r.Param(key);
    if (!v || v->empty()) return false;
    const bool negative = (*v)[0] == '-';
    std::uint64_t magnitude = 0;
    // The sign is stripped before parsing and applied afterwards in long long, with 1000000 passed
    // as ParseDecimal's limit; for example "-12" parses as 12 and becomes -12, which Hour accepts
    // when lo is -12.
    if (!ParseDecimal(std::string_view(*v).substr(negative ? 1 : 0), 1000000, magnitude)) return false;
    const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < lo || value > hi) return false;
    out = static_cast<int>(value);
    return true;
}

bool ValidDate(int year, int month, int day)
{
    // February is listed with 29 days so any Feb 29 passes this table; the leap test below then
    // rejects it in other years: 2001-02-29 fails, 2000-02-29 passes because 2000 is divisible by
    // 400.
    static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

Reply Handle(TimeStore& store, const HttpRequest& r)
{
    TimeSync s;
    // Mode must be the second key, after the cookie, because its value decides which full key list
    // applies.
    if (r.params.size() < 2 || r.params[1].first != "Mode" || !Number(r, "Mode", 0, 255, s.mode))
        return Refuse("query keys [" + Keys(r) + "], expected Cookie then Mode");
    if (s.mode != 0) {
        if (!Number(r, "ServerMode", 0, 1, s.serverMode)) return Refuse("ServerMode must be 0 or 1");
        // With ServerMode 1 no Server key may appear; with 0 a Server key must sit between
        // ServerMode and NationID.
        const char* expected =
            s.serverMode ? "Cookie,Mode,ServerMode,NationID,Hour,Minute" : "Cookie,Mode,ServerMode,Server,NationID,Hour,Minute";
        if (Keys(r) != expected) return Refuse("query keys [" + Keys(r) + "], expected [" + expected + "]");
        if (!s.serverMode) {
            // Dereferenced without a null check because the key list above has already matched and
            // contains Server.
            s.server = *r.Param("Server");
            if (s.server.empty() || s.server.size() > 27) return Refuse("Server must be 1..27 characters");
        }
        if (!Number(r, "NationID", 0, 74, s.nationId) || !Number(r, "Hour", -12, 13, s.hour) ||
            !Number(r, "Minute", -59, 59, s.minute))
            return Refuse("NationID 0..74, Hour -12..13, Minute -59..59");
    } else {
        const char* expected = "Cookie,Mode,Year,Month,Day,Hour,Minute,Second";
        if (Keys(r) != expected) return Refuse("query keys [" + Keys(r) + "], expected [" + expected + "]");
        // Day only needs 1..31 at first; ValidDate then rejects days past the month's end, such as
        // April 31.
        if (!Number(r, "Year", 2000, 2099, s.year) || !Number(r, "Month", 1, 12, s.month) ||
            !Number(r, "Day", 1, 31, s.day) || !Number(r, "Hour", 0, 23, s.hour) ||
            !Number(r, "Minute", 0, 59, s.minute) || !Number(r, "Second", 0, 59, s.second) ||
            !ValidDate(s.year, s.month, s.day))
            return Refuse("not a date and time of 2000..2099");
    }
    // Reached only after every check has passed, so a refused request leaves the store untouched.
    store.Add(s);
    Reply ok;
    ok.body = store.ReplyBody();
    ok.note = "time setting taken";
    return ok;
}

}  // namespace

std::shared_ptr<TimeStore> InstallTimeCommand(Device& device)
{
    auto store = std::make_shared<TimeStore>();
    device.SetCommand(CommandEntry{"/SyncTime.cgi", true, kSupervisor, false, CookiePlace::First,
                                   [store](CommandContext& c) { return Handle(*store, c.request); }});
    return store;
}

}  // namespace simdevice
