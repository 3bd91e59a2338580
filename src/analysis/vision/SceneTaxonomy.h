#pragma once
#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

// The built-in vocabulary of scene words: eleven categories, each a tree of
// at most three levels (root, group, leaf) whose leaves are the identifiers
// the scene classifier returns. Built once on first use (thread-safe) from
// SceneTaxonomyData.h and never changed.
struct VisionClassifierTag {
  enum class CategoryKey {
    people, clothing, furniture, structure, documents, electronics, outdoor, tools, screenshot, illustration, none
  };

  QString name;
  QString titleCN;
  QString titleEN;
  QStringList synonyms;
  std::vector<VisionClassifierTag> children;

  // name, titleCN, titleEN, then the synonyms.
  QStringList matchTokens() const;

  // Category -> root, in CategoryKey order.
  static const std::map<CategoryKey, VisionClassifierTag>& taxonomy();

  // "PEOPLE_WORDS" ...; creation is exact and case-sensitive.
  static QString rawValue(CategoryKey key);
  static std::optional<CategoryKey> categoryFromRawValue(const QString& raw);
  static const std::vector<CategoryKey>& allCategories();

  // A leaf's English title: underscores become blanks, each word capitalised
  // (lab_coat -> "Lab Coat").
  static QString englishTitle(const QString& identifier);
};

inline size_t qHash(VisionClassifierTag::CategoryKey key, size_t seed = 0) noexcept {
  return ::qHash(int(key), seed);
}
