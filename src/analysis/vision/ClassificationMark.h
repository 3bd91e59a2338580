#pragma once
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "analysis/vision/SceneTaxonomy.h"

// The MARK label of an analysed picture, from its scene identifiers and its
// pixel size. Tools that want people pictures test "MARK_PEOPLE_PORTRAIT" or
// the prefix "MARK_PEOPLE".
namespace ClassificationMark {
enum class Label {
  people, peoplePortrait, peopleScreenshot, illustration, documents, documentsLong, documentsTicket,
  screenshot, structure, outdoor, electronics, furniture, tools, untag
};
QString text(Label label);  // "MARK_PEOPLE", ...
inline QString untag() { return QStringLiteral("MARK_UNTAG"); }
inline const QString kDiversePrefix = QStringLiteral("MARK_DIVERSE_");
}  // namespace ClassificationMark

// Every lower-cased word of the taxonomy (the none category left out) mapped
// to the categories it stands in. Whole words only.
class VisionTagMatcher {
 public:
  using CategoryKey = VisionClassifierTag::CategoryKey;
  VisionTagMatcher();
  QSet<CategoryKey> categories(const QStringList& labels) const;
  const QHash<QString, QSet<CategoryKey>>& tokenMap() const { return m_tokenMap; }

 private:
  static void addTokens(const VisionClassifierTag& node, CategoryKey category, QHash<QString, QSet<CategoryKey>>& into);
  QHash<QString, QSet<CategoryKey>> m_tokenMap;
};

// One engine per process, made on first use; read-only afterwards, so any
// number of workers classify at once without locks.
class VisionClassificationEngine {
 public:
  static const VisionClassificationEngine& shared();
  QString classificationMark(const QStringList& objects, const QStringList& scene, qint64 pixelWidth,
                             qint64 pixelHeight) const;
  const VisionTagMatcher& matcher() const { return m_matcher; }

  // "MARK_DIVERSE_<label>" for a picture no category fits: the first label
  // that is not blank, upper-cased, blanks, "-" and "." as "_", only letters,
  // numbers and "_" kept; "MARK_UNTAG" when that leaves nothing.
  static QString diverseMark(const QStringList& labels);

 private:
  VisionTagMatcher m_matcher;
};
