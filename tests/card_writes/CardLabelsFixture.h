#pragma once
// A card for label tests: a small tmpfs that refuses user attributes the way
// a FAT card does, or a real exFAT image through FUSE; a folder of small
// pictures on it, some labelled.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>
#include <optional>

#include "CardWithoutXattrs.h"
#include "SmallVolume.h"
#include "TestSupport.h"
#include "platform/FileTags.h"

namespace CardLabels {

using Kind = TestSupport::SmallVolume::Kind;

inline const char* kindName(Kind kind) { return kind == Kind::tmpfs ? "tmpfs card" : "exFAT card"; }

class Card {
 public:
  Card(Kind kind, qint64 bytes) : volume(kind, bytes), m_kind(kind) {
    if (kind == Kind::tmpfs) refusing.emplace();
  }
  TestSupport::SmallVolume volume;
  std::optional<TestSupport::CardWithoutXattrs> refusing;

  // False, saying why, where the machine refuses this card: its rows are skipped.
  bool usable() const {
    if (volume.ok()) return true;
    std::cout << "[  SKIPPED ] " << kindName(m_kind) << ": " << volume.why().toStdString() << std::endl;
    return false;
  }

  QString folder(const QString& name) const {
    const QString path = volume.path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
  }

 private:
  Kind m_kind;
};

inline QString labelFor(int number) { return number % 2 ? QStringLiteral("红色") : QStringLiteral("蓝色"); }

// `count` files "IMG_0001.JPG"..., each of its own size; every file whose
// number `labelled` accepts gets the label "红色" or "蓝色" by its number.
template <typename Labelled>
QStringList writePictures(const QString& folder, int count, Labelled labelled) {
  QStringList names;
  for (int i = 1; i <= count; ++i) {
    const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_TRUE(TestSupport::writeBytes(folder + QLatin1Char('/') + name, QByteArray(100 + i, char('a' + i % 26))));
    if (labelled(i)) {
      EXPECT_TRUE(FileTags::writeTags(folder + QLatin1Char('/') + name, {labelFor(i)}));
    }
    names << name;
  }
  return names;
}
inline QStringList tagsAt(const QString& path) {
  QStringList tags;
  EXPECT_TRUE(FileTags::readTags(path, tags)) << path.toStdString();
  return tags;
}

inline QStringList sidecarKeys(const QString& folder) {
  QFile f(folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName));
  return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object().keys() : QStringList();
}

}  // namespace CardLabels
