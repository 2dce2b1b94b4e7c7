#pragma once

// The flag images carried in the program's resources, one per two-letter code.

#include <QPixmap>
#include <QString>

namespace orbitrace {

// Registers the program's resources (flags and icons); call once before using them.
void InitResources();

// Loads the image for Code ("DE", "de", "EU") into Image; false, with Image untouched,
// when there is none for that code or it cannot be decoded. For a screen of PixelRatio
// 2 or more the image has twice the pixels (its device pixel ratio 2), so that it is
// drawn sharp at the same size.
bool LoadFlag(const QString& Code, QPixmap& Image, qreal PixelRatio = 1);

}  // namespace orbitrace
