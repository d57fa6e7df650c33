#pragma once
// How old the shown picture is. The renderer notes every picture it draws;
// the GUI thread asks on a timer of its own, so a stream that stops is seen
// although nothing is drawn any more (the timer is set for the moment the
// answer can change next, NextCheckMs, not a steady rhythm: a window whose
// pictures come wakes for it about once in kStaleMs; the renderer asks at
// once for the first picture after a stall):
//   - the picture counts as no longer live once none came for kStaleMs;
//   - the status line then says so once ("FR:0.00 fps DR:n kbps ", or
//     "Video Loss!" while the device reports no camera picture), unless no
//     stream is connected (the session's own texts stand then); the line
//     stands in for the renderer's rate line only, never for another
//     message (a re-login failure, the network backup notice).
// The lost-stream decision of the receive thread (20 s) is not touched.
#include <atomic>
#include <functional>
#include <string>

#include "kernel/types.h"

struct AppGlobals;

namespace render {

class StallWatch {
public:
    static constexpr DWORD kStaleMs = 2000;

    // Renderer (any thread): a picture was drawn at `now`. True when it is
    // the first after a stall (none came for kStaleMs before it), or the
    // first while the picture is marked stale (a look between the reading of
    // `now` and this call): the GUI thread must look at once.
    bool OnPicture(DWORD now);
    // GUI thread: looks at the time. Returns true when the marking changed
    // (the picture area needs a repaint); *statusText is set (non-empty)
    // when the status line must change: at the stall, and every kStaleMs
    // while it lasts, so what still trickles in is shown as it is.
    bool Check(AppGlobals& a, DWORD now, std::string* statusText);
    // The shown picture is no longer live (as of the last Check).
    bool IsStale() const { return m_stale.load(); }
    // GUI thread, after Check(now): milliseconds (1 .. kStaleMs) until the
    // next Check can change anything: the picture growing old, or the
    // stall's next status line.
    DWORD NextCheckMs(DWORD now) const;

    // The status line for a stall: the frame rate 0 and the data rate since
    // the last statistics period began (which restarts here).
    static std::string StallStatus(AppGlobals& a, DWORD now);
    // The status line shows the rate line (the renderer's or the stall's),
    // or nothing: the stall's line may take its place.
    static bool IsRateLine(const std::string& statusLine);

    // Tests: runs inside Check when it is about to mark the picture stale,
    // after it read the picture's age (a picture the renderer notes there is
    // one the look did not see).
    void SetMarkingHookForTest(std::function<void()> hook) { m_markingHook = std::move(hook); }

private:
    std::atomic<DWORD> m_lastPicture{0};
    std::atomic<bool> m_any{false};
    std::atomic<bool> m_stale{false};
    std::atomic<bool> m_lookDue{false};  // the marking's look not yet asked for by a picture
    DWORD m_statusAt = 0;  // GUI thread: when the stall's status line was last set
    std::function<void()> m_markingHook;
};

}  // namespace render
