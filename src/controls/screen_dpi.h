#pragma once
// The display's density as a screen reports it.
class QScreen;

// The screen's logical dots per inch, horizontal and vertical; 96 each
// without a screen or for a value out of reason (below 48 or above 960).
// With the toolkit's own high-density scaling on, the logical value is what
// remains after that scaling, so the interface is never scaled twice.
void ReadScreenDpi(const QScreen* screen, int* x, int* y);
