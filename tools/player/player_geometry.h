#pragma once
// Where the player's window opens: large enough for the recorders' widest
// picture (704 pixels) where the screen allows, and centred in the screen's
// work area (the desktop without its panels), frame included.
#include <QMargins>
#include <QRect>
#include <QSize>
#include <algorithm>

namespace player {

// The picture area the window opens with: a 704 x 480 picture shown one to one.
inline QSize OpeningPictureSize() { return {704, 480}; }

// The window's inner rectangle (without the frame) for a wanted inner size,
// the frame the window manager adds around it and the work area: the size is
// cut to what fits the work area with the frame, then the framed window is
// centred in it (never above or left of the work area).
inline QRect PlaceInWorkArea(QSize wanted, const QMargins& frame, const QRect& work)
{
    const int frameW = frame.left() + frame.right(), frameH = frame.top() + frame.bottom();
    const int w = std::max(1, std::min(wanted.width(), work.width() - frameW));
    const int h = std::max(1, std::min(wanted.height(), work.height() - frameH));
    const int left = work.left() + std::max(0, (work.width() - (w + frameW)) / 2);
    const int top = work.top() + std::max(0, (work.height() - (h + frameH)) / 2);
    return {left + frame.left(), top + frame.top(), w, h};
}

// A picture scaled down, keeping its shape, until it fits `room`; a picture
// that fits is shown one to one.
inline QSize FitPicture(QSize picture, QSize room)
{
    if (picture.isEmpty() || room.isEmpty()) return picture;
    if (picture.width() <= room.width() && picture.height() <= room.height()) return picture;
    return picture.scaled(room, Qt::KeepAspectRatio);
}

}  // namespace player
