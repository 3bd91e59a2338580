#pragma once
// What the shared-files tests compare before and after our step.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QString>

#include "TestSupport.h"

namespace SharedFilesTree {

// Every file below `dir`, hidden ones too, with its bytes.
inline QMap<QString, QByteArray> filesBelow(const QString& dir) {
  QMap<QString, QByteArray> out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out.insert(path, TestSupport::readBytes(path));
  }
  return out;
}

}  // namespace SharedFilesTree
