// The icon of NelvoDisk: a disk with an arrow into it, drawn for any size.
#pragma once

#include <QImage>

namespace nelvo {

// Draws the icon `size` pixels square. Needs no application object and no fonts.
QImage drawDiskIcon(int size);

}  // namespace nelvo
