#pragma once
// The client's event loop. Live video wakes the window's thread for every
// picture (25 times a second per stream); Qt's own loop does less per
// wake-up than the GLib one it uses by default, which the client needs for
// nothing. Called before the application object is made; an environment that
// already chooses (QT_NO_GLIB set) is left as it is.
#include <cstdlib>

namespace plat {

inline void ChooseEventLoop()
{
    const char* chosen = std::getenv("QT_NO_GLIB");
    if (!chosen || !*chosen) setenv("QT_NO_GLIB", "1", 1);
}

}  // namespace plat
