/*
 * Turns the object and scene labels of a picture, together with its pixel size, into one MARK
 * string. The matcher's constructor flattens the taxonomy tree into a token map;
 * classificationMark looks the labels up there, picks one Label by a fixed order of categories and
 * has text() spell it. When no category in that order matches, diverseMark builds the mark from
 * the labels themselves. The map is filled during construction only.
 */
#include "analysis/vision/ClassificationMark.h"

namespace ClassificationMark {
QString text(Label label) {
  // Indexed by the enum's value, so the entries must stay in the order of Label: a label added or
  // moved there needs the same change here, or marks shift without an error.
  static const char* const kTexts[] = {
      "MARK_PEOPLE",    "MARK_PEOPLE_PORTRAIT", "MARK_PEOPLE_SCREENSHOT", "MARK_ILLUSTRATION", "MARK_DOCUMENTS",
      "MARK_DOCUMENTS_LONG", "MARK_DOCUMENTS_TICKET", "MARK_SCREENSHOT", "MARK_STRUCTURE", "MARK_OUTDOOR",
      "MARK_ELECTRONICS", "MARK_FURNITURE", "MARK_TOOLS", "MARK_UNTAG"};
  return QString::fromLatin1(kTexts[int(label)]);
}
}  // namespace ClassificationMark

VisionTagMatcher::VisionTagMatcher() {
  for (const auto& [category, root] : VisionClassifierTag::taxonomy())
    if (category != CategoryKey::none) addTokens(root, category, m_tokenMap);
}

void VisionTagMatcher::addTokens(const VisionClassifierTag& node, CategoryKey category,
                                 QHash<QString, QSet<CategoryKey>>& into) {
  // A word found under several categories collects them all in its set.
  for (const QString& word : node.matchTokens()) {
    const QString token = word.toLower();
    if (!token.isEmpty()) into[token].insert(category);
  }
  // Descendants are filed under the root's category, however deep they stand.
  for (const auto& child : node.children) addTokens(child, category, into);
}

QSet<VisionTagMatcher::CategoryKey> VisionTagMatcher::categories(const QStringList& labels) const {
  QSet<CategoryKey> found;
  for (const QString& label : labels) {
    const auto it = m_tokenMap.constFind(label.toLower());
    if (it != m_tokenMap.cend()) found.unite(*it);
  }
  return found;
}

const VisionClassificationEngine& VisionClassificationEngine::shared() {
  static const VisionClassificationEngine engine;  // once, whichever worker comes first
  return engine;
}

QString VisionClassificationEngine::diverseMark(const QStringList& labels) {
  for (const QString& label : labels) {
    if (label.trimmed().isEmpty()) continue;
    QString cleaned = label.toUpper();
    cleaned.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('-'), QLatin1Char('_')).replace(QLatin1Char('.'), QLatin1Char('_'));
    QString kept;
    // Goes by code points, not QChars, so a letter stored as a surrogate pair is kept whole.
    for (const char32_t c : cleaned.toUcs4())
      if (c == U'_' || QChar::isLetterOrNumber(c)) kept += QString::fromUcs4(&c, 1);
    // The first label that is not blank decides alone: "sea-lion 2" gives MARK_DIVERSE_SEA_LION_2,
    // while "!!" gives the untag mark even when a usable label follows.
    return kept.isEmpty() ? ClassificationMark::untag() : ClassificationMark::kDiversePrefix + kept;
  }
  return ClassificationMark::untag();
}

QString VisionClassificationEngine::classificationMark(const QStringList& objects, const QStringList& scene,
                                                       qint64 width, qint64 height) const {
  using ClassificationMark::Label;
  using Key = VisionClassifierTag::CategoryKey;
  const QStringList labels = objects + scene;
  QStringList lower;
  for (const QString& l : labels) lower << l.toLower();
  const QSet<Key> found = m_matcher.categories(lower);
  const auto has = [&](Key k) { return found.contains(k); };
  const bool ticket = lower.contains(QStringLiteral("ticket")) || lower.contains(QStringLiteral("票据"));
  const bool portrait = width >= 1500 && height >= 1500;
  // Strictly more than three times as high as wide: 1000 × 3000 is not long, 1000 × 3001 is. The
  // width test keeps a missing size from dividing by zero.
  const bool longPage = width > 0 && double(height) / double(width) > 3.0;

  Label label = Label::untag;
  // The first matching branch wins, so the order is the priority: a screenshot with people in it
  // is peopleScreenshot, and one with documents is a documents mark.
  if (has(Key::people) || has(Key::clothing)) {
    label = has(Key::screenshot) ? Label::peopleScreenshot
            : has(Key::illustration) ? Label::illustration
            : portrait ? Label::peoplePortrait
                       : Label::people;
  } else if (has(Key::documents)) {
    label = ticket ? Label::documentsTicket : longPage ? Label::documentsLong : Label::documents;
  } else if (has(Key::screenshot)) {
    label = Label::screenshot;
  } else if (has(Key::structure)) {
    label = Label::structure;
  } else if (has(Key::outdoor)) {
    label = Label::outdoor;
  } else if (has(Key::electronics)) {
    label = Label::electronics;
  } else if (has(Key::furniture)) {
    label = Label::furniture;
  } else if (has(Key::illustration)) {
    label = Label::illustration;
  } else if (has(Key::tools)) {
    label = Label::tools;
  }
  return label == Label::untag ? diverseMark(labels) : ClassificationMark::text(label);
}
