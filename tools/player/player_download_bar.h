#pragma once
// The bar of a download the player follows. The client does not tell the
// whole size, so while data comes the bar only shows that the download goes
// on (the style's busy animation); it is full when the download is complete.
#include <QProgressBar>
#include <algorithm>
#include <string>

namespace player {

enum class DownloadState {
    Waiting,    // the client has not started the download yet
    Receiving,  // data comes, the end unknown
    Complete,   // every byte is in the file
    Ended,      // broken off or ended early: nothing more comes
};

// Once a download has ended without every byte, the bar goes (its room is
// kept, so the texts stay where they are): the window's text tells what the
// file holds, an empty bar would say that nothing came, and a style may keep
// the busy animation of an empty bar running (Fusion does), which would keep
// the processor busy for as long as the window stays open.
inline void ShowDownloadState(QProgressBar& bar, DownloadState state)
{
    QSizePolicy policy = bar.sizePolicy();
    if (!policy.retainSizeWhenHidden()) {
        policy.setRetainSizeWhenHidden(true);
        bar.setSizePolicy(policy);
    }
    if (state == DownloadState::Receiving) {
        if (bar.maximum() != 0) bar.setRange(0, 0);
    } else {
        bar.setRange(0, 100);
        bar.setValue(state == DownloadState::Complete ? 100 : 0);
    }
    bar.setHidden(state == DownloadState::Ended);
}

// How the bar looks, for the headless runs: "busy", "0%" to "100%", or
// "none" when it is not shown.
inline std::string DownloadBarText(const QProgressBar& bar)
{
    if (bar.isHidden()) return "none";
    if (bar.minimum() == 0 && bar.maximum() == 0) return "busy";
    return std::to_string((bar.value() - bar.minimum()) * 100 / std::max(1, bar.maximum() - bar.minimum())) + "%";
}

}  // namespace player
