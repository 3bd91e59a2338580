#pragma once
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QWidget>
#include <QStringList>

#include "TestSupport.h"
#include "flow/FlowRecords.h"
#include "flow/views/FlowView.h"

namespace FlowFixtures {

// A small real JPEG (or any format Qt writes by the suffix).
inline void picture(const QString& path, int width = 60, int height = 40) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(int(qHash(path) % 360), 160, 200));
  image.save(path);
}

inline void pictures(const QString& folder, int count, const QString& prefix = QStringLiteral("IMG_")) {
  for (int i = 1; i <= count; ++i) picture(folder + QStringLiteral("/%1%2.jpg").arg(prefix).arg(i, 4, 10, QChar('0')));
}

inline void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("x");
}

inline QStringList names(const QList<ImageItem>& items) {
  QStringList result;
  for (const auto& i : items) result << i.url.fileName();
  return result;
}

template <typename T>
QStringList folderNames(const QList<T>& folders) {
  QStringList result;
  for (const auto& f : folders) result << f.url.fileName();
  return result;
}

// A picture of the widget for a person to look at, written only when
// QEL_SHOT_DIR names a folder.
inline void shoot(QWidget& widget, const QString& name, int settleMs = 50) {
  const QString dir = qEnvironmentVariable("QEL_SHOT_DIR");
  if (dir.isEmpty()) return;
  TestSupport::spin(settleMs);
  widget.grab().save(dir + "/" + name + ".png");
}

// Folder loads run on a worker: waits until the newest one is shown.
inline bool loaded(const FlowView& flow, int ms = 5000) {
  return TestSupport::waitUntil([&] { return !flow.session().isLoadingFolder(); }, ms);
}

inline QList<ImageItem> fakeItems(int count) {
  QList<ImageItem> items;
  for (int i = 0; i < count; ++i)
    items << ImageItem{QUrl::fromLocalFile(QStringLiteral("/nowhere/%1.jpg").arg(i, 4, 10, QChar('0'))),
                       QSizeF(3000, 2000), {}};
  return items;
}

}  // namespace FlowFixtures
