#pragma once
#include <QSize>

// A smooth, display-sized copy of a preview is made off the GUI thread, so a
// paint never scales the full picture itself.
namespace ScaledCopy {

// Only a real reduction (under half the pixels) is worth a background pass.
inline bool worthIt(const QSize& wanted, const QSize& image) {
  return double(wanted.width()) * wanted.height() * 2.0 <= double(image.width()) * image.height();
}

}  // namespace ScaledCopy
