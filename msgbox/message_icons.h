// The message dialog's four icons, drawn for this program.
#pragma once

#include <QPixmap>

namespace nelvo {

// The 32 x 32 icon under resource number 101 (error), 102 (warning), 103 (information)
// or 104 (question); a null pixmap for any other number.
QPixmap messageIcon(int resourceNumber);

}  // namespace nelvo
