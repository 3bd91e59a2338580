/*
 * Holds the fixed table of keywords and answers lookups on it: whether a word is one, its emoji
 * and its colour. The table's keys are lower case and matched exactly, so isKeyword relies on its
 * caller to lower the word, while the emoji and colour lookups lower it themselves.
 */
#include "flow/FlowKeywords.h"

#include <QStringList>

namespace FlowKeywords {

const QHash<QString, QString>& keywordEmojiMap() {
  static const QHash<QString, QString> map{
      {"vip", QString::fromUtf8("🎀")},     {"outfit", QString::fromUtf8("👗")}, {"chris", QString::fromUtf8("🎄")},
      {"prop", QString::fromUtf8("💍")},    {"heel", QString::fromUtf8("👠")},   {"pat", QString::fromUtf8("🪑")},
      {"propdevice", QString::fromUtf8("⚙️")}, {"dinna", QString::fromUtf8("🍽️")}, {"drink", QString::fromUtf8("🥤")},
      {"wall", QString::fromUtf8("⬜️")},    {"sofa", QString::fromUtf8("🛋️")},   {"makeup", QString::fromUtf8("💄")},
      {"env", QString::fromUtf8("🍹")},     {"shot", QString::fromUtf8("📷")},
  };
  return map;
}

bool isKeyword(const QString& lowerCasedWord) { return keywordEmojiMap().contains(lowerCasedWord); }

// Covers Unicode spaces such as U+3000 and the no-break space, but not line breaks.
static bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimBlanks(const QString& text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

std::optional<QString> keywordEmoji(const QString& keyword) {
  const QString k = trimBlanks(keyword.toLower());
  const auto& map = keywordEmojiMap();
  // The whole word goes first, then its pieces from the left: "sofa_vip" is no key itself, so it
  // gets the emoji of sofa.
  if (auto it = map.constFind(k); it != map.constEnd()) return *it;
  if (!k.contains(QLatin1Char('_'))) return std::nullopt;
  for (const QString& raw : k.split(QLatin1Char('_'), Qt::SkipEmptyParts)) {
    const QString piece = trimBlanks(raw);
    if (piece.isEmpty()) continue;
    if (auto it = map.constFind(piece); it != map.constEnd()) return *it;
  }
  return std::nullopt;
}

QColor gold() { return QColor::fromRgbF(1.0f, 0.84f, 0.0f); }
QColor pink() { return QColor::fromRgbF(1.0f, 0.41f, 0.71f); }

QColor keywordColor(const QString& keyword) {
  // Neither trimmed nor split, unlike in keywordEmoji: "vip_sofa" finds an emoji there but is
  // white here.
  const QString k = keyword.toLower();
  if (k == QLatin1String("vip")) return gold();
  if (k == QLatin1String("outfit")) return pink();
  return Qt::white;
}

}  // namespace FlowKeywords
