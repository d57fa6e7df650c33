/*
 * Reads a screen's logical dots per inch on each axis, rounding, and replacing any non-finite
 * value or any value outside 48..960 with 96.
 */
#include "controls/screen_dpi.h"

#include <QScreen>
#include <cmath>

void ReadScreenDpi(const QScreen* screen, int* x, int* y)
{
    *x = *y = 96;
    if (!screen) return;
    auto sane = [](qreal dpi) { return std::isfinite(dpi) && dpi >= 48 && dpi <= 960 ? int(std::lround(dpi)) : 96; };
    *x = sane(screen->logicalDotsPerInchX());
    *y = sane(screen->logicalDotsPerInchY());
}
