#pragma once
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "TestSupport.h"

namespace MapFixtures {

// Empty files (names are all the map looks at).
inline void touch(const QString& folder, const QStringList& names) {
  QDir().mkpath(folder);
  for (const QString& name : names) {
    QFile f(folder + "/" + name);
    f.open(QIODevice::WriteOnly);
  }
}

// `count` pictures named IMG_0001.JPG ... in `folder`.
inline void pictures(const QString& folder, int count, const QString& extension = QStringLiteral("JPG")) {
  QStringList names;
  for (int i = 1; i <= count; ++i) names << QStringLiteral("IMG_%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(extension);
  touch(folder, names);
}

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace MapFixtures
