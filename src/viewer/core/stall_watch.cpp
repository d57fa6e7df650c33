#include "viewer/core/stall_watch.h"

#include <cstdio>

#include "kernel/app_globals.h"

namespace render {

bool StallWatch::OnPicture(DWORD now)
{
    const DWORD age = now - m_lastPicture.exchange(now);
    const bool resumed = m_any.exchange(true) && age >= kStaleMs && !(age & 0x80000000u);
    // A look of the window's may have marked the picture stale after `now`
    // was read and before this picture was noted here: that marking needs a
    // look too (it sees this picture), asked for once. Read after the
    // exchange: a look that marks later reads this picture itself (Check).
    const bool marked = m_stale.load() && m_lookDue.exchange(false);
    return resumed || marked;
}

bool StallWatch::Check(AppGlobals& a, DWORD now, std::string* statusText)
{
    if (statusText) statusText->clear();
    const DWORD age = now - m_lastPicture.load();
    const bool stale = m_any.load() && age >= kStaleMs && !(age & 0x80000000u);
    const bool tell = stale && statusText && a.f_VideoConnected && a.f_VideoStarted;
    if (stale == m_stale.load()) {
        // While the stall lasts, the data rate follows what still comes.
        const DWORD since = now - m_statusAt;
        if (tell && since >= kStaleMs && !(since & 0x80000000u)) {
            *statusText = StallStatus(a, now);
            m_statusAt = now;
        }
        return false;
    }
    if (stale) m_lookDue.store(true);  // before the marking: OnPicture reads them the other way round
    if (stale && m_markingHook) m_markingHook();
    m_stale.store(stale);
    if (stale) {
        // A picture noted since the age was read (OnPicture read the marking
        // before this store, so it asks for no look): not stale after all.
        // True all the same: it may have been drawn with the marking.
        const DWORD again = now - m_lastPicture.load();
        if (again < kStaleMs || (again & 0x80000000u)) {
            m_stale.store(false);
            return true;
        }
    }
    if (tell) {
        *statusText = StallStatus(a, now);
        m_statusAt = now;
    }
    return true;
}

DWORD StallWatch::NextCheckMs(DWORD now) const
{
    // The age of the last picture, or the time since the stall's last status
    // line; a time that ran backwards counts as none.
    DWORD since = 0;
    const bool stale = m_stale.load();
    if (stale) since = now - m_statusAt;
    else if (m_any.load()) since = now - m_lastPicture.load();
    if (since & 0x80000000u) since = 0;
    if (since < kStaleMs) return kStaleMs - since;
    // Stale with no status line due (no stream to tell of): the next look in
    // a while (the first picture brings one at once).
    return stale ? kStaleMs : 1;
}

bool StallWatch::IsRateLine(const std::string& statusLine)
{
    return statusLine.empty() || statusLine.compare(0, 3, "FR:") == 0 || statusLine == "Video Loss!";
}

std::string StallWatch::StallStatus(AppGlobals& a, DWORD now)
{
    if (a.f_VideoLoss) return "Video Loss!";
    const DWORD elapsed = now - a.dw_StatStartTick.load();
    const uint64_t bytes = a.dw_ReceivedBytes.load();
    uint64_t rate = 0;
    if (elapsed > 0 && !(elapsed & 0x80000000u)) {
        rate = bytes * 1000u / elapsed * 8u / 1024u;
        a.dw_DataRateKbps.exchange(DWORD(rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : rate));
        a.dw_StatStartTick.exchange(now);
        a.dw_ReceivedBytes.exchange(0);
        a.dw_LastShownFrames = a.dw_ShownFrames.load();
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "FR:0.00 fps DR:%llu kbps ", static_cast<unsigned long long>(rate));
    return buf;
}

}  // namespace render
