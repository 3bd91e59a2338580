/*
 * Expands the rows of SceneTaxonomyData::kRows into one VisionClassifierTag tree per category and
 * converts between category keys and their raw strings. build() walks the rows once in table
 * order, splitting the packed word lists into synonyms and leaf nodes; taxonomy() keeps the result
 * in a static and hands out a reference to it. The raw-value functions and allCategories() rest on
 * kRawValues alone.
 */
#include "analysis/vision/SceneTaxonomy.h"

#include "analysis/vision/SceneTaxonomyData.h"

namespace {
using Key = VisionClassifierTag::CategoryKey;

// Indexed by int(CategoryKey) and cast back the same way, so order and length must match the enum:
// clothing is 1 and stands at index 1.
const char* const kRawValues[] = {"PEOPLE_WORDS",      "CLOTHING_WORDS", "FURNITURE_WORDS",  "STRUCTURE_WORDS",
                                  "DOCUMENTS_WORDS",   "ELECTRONICS_WORDS", "OUTDOOR_WORDS", "TOOLS_WORDS",
                                  "SCREENSHOT_WORDS", "ILLUSTRATION_WORDS", "NONE_WORDS"};

QStringList splitList(const char* text) {
  return QString::fromUtf8(text).split(QStringLiteral(", "), Qt::SkipEmptyParts);
}

std::vector<VisionClassifierTag> leaves(const char* text) {
  std::vector<VisionClassifierTag> out;
  for (const QString& entry : splitList(text)) {
    // Only the first blank separates: "lab_coat 实验服" gives the name lab_coat, the titleCN 实验服 and
    // the derived titleEN "Lab Coat".
    const qsizetype blank = entry.indexOf(QLatin1Char(' '));
    VisionClassifierTag leaf;
    leaf.name = entry.left(blank);
    leaf.titleCN = entry.mid(blank + 1);
    leaf.titleEN = VisionClassifierTag::englishTitle(leaf.name);
    leaf.synonyms = {leaf.name, leaf.titleCN};
    out.push_back(std::move(leaf));
  }
  return out;
}

std::map<Key, VisionClassifierTag> build() {
  std::map<Key, VisionClassifierTag> roots;
  VisionClassifierTag* root = nullptr;
  for (const auto& row : SceneTaxonomyData::kRows) {
    VisionClassifierTag node{QString::fromUtf8(row.name), QString::fromUtf8(row.titleCN),
                             QString::fromUtf8(row.titleEN), splitList(row.synonyms), leaves(row.leaves)};
    if (row.level == 0) {
      const auto key = VisionClassifierTag::categoryFromRawValue(QString::fromLatin1(row.category));
      Q_ASSERT(key && !roots.count(*key));
      // A std::map does not move its nodes on later insertions, so this pointer stays valid while
      // the groups below the root are appended.
      root = &(roots[*key] = std::move(node));
    } else {
      Q_ASSERT(root);
      root->children.push_back(std::move(node));
    }
  }
  return roots;
}
}  // namespace

QStringList VisionClassifierTag::matchTokens() const {
  // Repeats are kept: a leaf gives its name and Chinese title twice, because they are its synonyms
  // too.
  return QStringList{name, titleCN, titleEN} + synonyms;
}

const std::map<Key, VisionClassifierTag>& VisionClassifierTag::taxonomy() {
  static const std::map<Key, VisionClassifierTag> t = build();  // once, whichever thread comes first
  return t;
}

QString VisionClassifierTag::rawValue(CategoryKey key) {
  return QString::fromLatin1(kRawValues[int(key)]);
}

std::optional<Key> VisionClassifierTag::categoryFromRawValue(const QString& raw) {
  for (int i = 0; i < int(std::size(kRawValues)); ++i)
    if (raw == QLatin1String(kRawValues[i])) return Key(i);
  return std::nullopt;
}

const std::vector<Key>& VisionClassifierTag::allCategories() {
  static const std::vector<Key> all = [] {
    std::vector<Key> v;
    for (int i = 0; i < int(std::size(kRawValues)); ++i) v.push_back(Key(i));
    return v;
  }();
  return all;
}

QString VisionClassifierTag::englishTitle(const QString& identifier) {
  QStringList words = QString(identifier).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (QString& w : words) w = w.left(1).toUpper() + w.mid(1).toLower();
  return words.join(QLatin1Char(' '));
}
