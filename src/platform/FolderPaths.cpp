/*
 * Compares folder paths purely as text, and converts byte paths only when they survive the round
 * trip.
 */
#include "platform/FolderPaths.h"

#include <QFile>
#include <QStringList>

namespace FolderPaths {

QString comparable(const QString& path) {
  if (path.isEmpty()) return {};
  const bool absolute = path.startsWith(QLatin1Char('/'));
  // Skipping empty parts loses the leading slash, so it is put back below: "/a//b/./" becomes
  // "/a/b", "/" stays "/", and "./" becomes ".".
  QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  parts.removeAll(QStringLiteral("."));
  QString joined = parts.join(QLatin1Char('/'));
  if (absolute) joined.prepend(QLatin1Char('/'));
  else if (joined.isEmpty()) joined = QStringLiteral(".");
  return joined.normalized(QString::NormalizationForm_C);
}

bool same(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  return a == b || comparable(a) == comparable(b);
}

std::optional<QString> fromBytes(const QByteArray& bytes) {
  QString text = QFile::decodeName(bytes);
  if (QFile::encodeName(text) != bytes) return std::nullopt;
  return text;
}

}  // namespace FolderPaths
