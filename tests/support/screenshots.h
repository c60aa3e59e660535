// Rendered windows: where their pictures go, and what can be checked in a picture.
#pragma once

#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdlib>

namespace nelvo::test {

// The folder for rendered windows: $NELVO_SCREENSHOTS, else ./screenshots. Made if missing.
inline QString screenshotFolder() {
    QString folder = qEnvironmentVariable("NELVO_SCREENSHOTS", QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder;
}

// True when something is drawn in `area` of `image`: a pixel far from the background, which
// is taken from the picture's bottom right corner.
inline bool hasInk(const QImage& image, const QRect& area) {
    const int background = qGray(image.pixel(image.width() - 1, image.height() - 1));
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (std::abs(background - qGray(image.pixel(x, y))) > 96) return true;
    return false;
}

}  // namespace nelvo::test
