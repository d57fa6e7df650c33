#pragma once
// The device's side of "/SyncTime.cgi": takes the clock setting at once.
//   SNTP:  Cookie, Mode (non-zero), ServerMode, [Server when ServerMode is 0],
//          NationID, Hour, Minute
//   user:  Cookie, Mode=0, Year, Month, Day, Hour, Minute, Second
// Keys exactly in this order, numbers in decimal (Hour and Minute of a zone
// may be negative); anything else is refused with 400 and nothing is kept.
// Needs a SUPERVISOR session.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace simdevice {

class Device;

struct TimeSync {
    int mode = 0;
    // SNTP mode.
    int serverMode = 0;
    std::string server;
    int nationId = 0;
    // Zone offsets (SNTP mode) or the time of day (user mode).
    int hour = 0, minute = 0;
    // User mode.
    int year = 0, month = 0, day = 0, second = 0;
    friend bool operator==(const TimeSync&, const TimeSync&) = default;
};

class TimeStore {
public:
    std::vector<TimeSync> Accepted() const;
    // A reply body sent in place of the empty one (to try the client on long replies).
    void SetReplyBody(std::string body);
    std::string ReplyBody() const;
    void Add(const TimeSync& sync);

private:
    mutable std::mutex m_mu;
    std::vector<TimeSync> m_accepted;
    std::string m_body;
};

// Installs the command (before or after Start).
std::shared_ptr<TimeStore> InstallTimeCommand(Device& device);

}  // namespace simdevice
