#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QThreadPool>

#include "platform/Dispatch.h"

// A smooth, display-sized copy of a preview made off the GUI thread, so a
// paint never scales the full picture itself.
namespace ScaledCopy {

// Only a real reduction (under half the pixels) is worth a background pass.
inline bool worthIt(const QSize& wanted, const QSize& image) {
  return double(wanted.width()) * wanted.height() * 2.0 <= double(image.width()) * image.height();
}

// `deliver` gets the copy on the GUI thread, unless `owner` is gone by then.
template <typename Deliver>
void start(QObject* owner, const QImage& source, const QSize& wanted, Deliver deliver) {
  QPointer<QObject> guard(owner);
  QThreadPool::globalInstance()->start([guard, source, wanted, deliver] {
    const QImage scaled = source.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Dispatch::mainAsync([guard, scaled, deliver] {
      if (guard) deliver(scaled);
    });
  });
}

}  // namespace ScaledCopy
