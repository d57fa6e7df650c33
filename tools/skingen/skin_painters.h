#pragma once
// Painters of the skin generator: each draws one table entry into an image of
// the entry's size. One look for the whole client: a deep-blue title band, a
// light body, white rounded tiles with blue line icons.
#include <QImage>

#include "controls/core/skin_table.h"

namespace skingen {

// Draws `entry`; returns a null image when the entry cannot be drawn.
QImage PaintEntry(const skin::SkinEntry& entry);

// The main window's surfaces (Painter::Backdrop).
QImage PaintBackdrop(const skin::SkinEntry& entry);

// The whole login window frame the "login" slices are cut from.
QImage PaintLoginFrame();

// The frames of the sensor toolbar ("cmosbar") and the colour dialog
// ("colour"); a null image for any other name.
QImage PaintDialogFrame(const char* name);

}  // namespace skingen
