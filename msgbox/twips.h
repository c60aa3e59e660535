// Twips (1/1440 inch), the unit the windows are laid out in, and pixels.
#pragma once

#include <cmath>

namespace nelvo {

// 15 twips a pixel at 96 dpi.
inline constexpr double kTwipsPerInch = 1440.0;

inline double twipsToPixels(double twips, double dpi) { return twips * dpi / kTwipsPerInch; }
inline double pixelsToTwips(double pixels, double dpi) { return pixels * kTwipsPerInch / dpi; }

// Whole pixels for a length in twips, rounded to the nearest.
inline int twipsToWholePixels(double twips, double dpi) {
    return static_cast<int>(std::lround(twipsToPixels(twips, dpi)));
}

}  // namespace nelvo
