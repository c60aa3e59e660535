// The pictures of NelvoNet, drawn in code so that the program carries no image files.
// Both are plain shapes and gradients: no text, so no font is needed to draw them.
#pragma once

#include <QImage>
#include <QSize>

namespace nelvo::net {

// A pale landscape (sky, sun haze, soft hills, a lake) filling `size`; the start-up
// window's background.
QImage backgroundPicture(QSize size);

// The program's icon, `pixels` square: a globe with a downward arrow onto a tray.
QImage updaterIcon(int pixels);

}  // namespace nelvo::net
