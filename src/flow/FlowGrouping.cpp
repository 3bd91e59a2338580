/*
 * Turns keyword folder names into cards and puts cards, topic folders and cover candidates in
 * order. FlowFolderLoader::load thins the cards to one per label before sorting them, so the first
 * in listing order stays. Names are compared through collators kept per thread, one reading digit
 * runs as numbers and one as text. The sorts are stable, so entries that compare equal keep the
 * order they came in.
 */
#include "flow/FlowGrouping.h"

#include <QCollator>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "flow/FlowKeywords.h"
#include "flow/FlowTagManager.h"
#include "platform/FileTags.h"

namespace FlowGrouping {

static QCollator makeCollator(bool numeric) {
  // The C locale (a bare session, the tests) would compare code points:
  // upper case before lower case. Names still want the human order.
  const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
  QCollator collator{locale};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(numeric);
  return collator;
}

int localizedStandardCompare(const QString& a, const QString& b) {
  // Built once per thread, since a sort compares many times and no collator is then shared between
  // threads. It keeps the default locale of the thread's first call.
  thread_local const QCollator collator = makeCollator(true);
  return collator.compare(a, b);
}

int localizedCaseInsensitiveCompare(const QString& a, const QString& b) {
  thread_local const QCollator collator = makeCollator(false);
  return collator.compare(a, b);
}

PropertyCard propertyCard(const QString& folderName) {
  QString rest = folderName;
  if (rest.startsWith(QLatin1String(kKeywordPrefix))) rest.remove(0, 2);
  rest = FlowKeywords::trimBlanks(rest);

  QStringList keywords, others;
  auto classify = [&](const QString& word) {
    if (FlowKeywords::isKeyword(word.toLower())) {
      if (!keywords.contains(word)) keywords << word;
    } else {
      others << word;
    }
  };
  // "_ VIP red_sofa" gives the keywords VIP and sofa and the leftover text "red". Keywords keep
  // their spelling, so VIP and vip would both stay.
  for (const QString& raw : rest.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QString word = FlowKeywords::trimBlanks(raw);
    if (word.isEmpty()) continue;
    if (!word.contains(QLatin1Char('_'))) {
      classify(word);
      continue;
    }
    for (const QString& rawPiece : word.split(QLatin1Char('_'), Qt::SkipEmptyParts)) {
      const QString piece = FlowKeywords::trimBlanks(rawPiece);
      if (!piece.isEmpty()) classify(piece);
    }
  }
  return PropertyCard{QUuid::createUuid(), keywords, others.join(QLatin1Char(' '))};
}

QList<PropertyCard> uniqueCards(const QList<PropertyCard>& cards) {
  QList<PropertyCard> result;
  QSet<QString> seen;
  for (const PropertyCard& card : cards)
    if (!seen.contains(card.displayText)) {
      seen.insert(card.displayText);
      result << card;
    }
  return result;
}

void orderPropertyCards(QList<PropertyCard>& cards) {
  std::stable_sort(cards.begin(), cards.end(), [](const PropertyCard& a, const PropertyCard& b) {
    // UCS-4, because QString's own order goes by UTF-16 units and would put an emoji (surrogates
    // from D800) before U+FF01.
    return a.displayText.normalized(QString::NormalizationForm_C).toUcs4() <
           b.displayText.normalized(QString::NormalizationForm_C).toUcs4();
  });
}

void orderTopicFolders(QList<TopicFolder>& folders) {
  std::stable_sort(folders.begin(), folders.end(), [](const TopicFolder& a, const TopicFolder& b) {
    return localizedCaseInsensitiveCompare(a.url.fileName(), b.url.fileName()) < 0;
  });
}

QStringList coverOrder(const QStringList& paths) {
  struct Entry {
    QString path, name;
    int tags;
  };
  QList<Entry> entries;
  entries.reserve(paths.size());
  const FileTags::FolderRead together;  // a card's sidecar parsed once for the folder
  // Tags are counted here, once per path, so the comparison reads no files and its answers cannot
  // change during the sort.
  for (const QString& p : paths) entries.append({p, QFileInfo(p).fileName(), FlowTagManager::tagCount(p)});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.tags != b.tags) return a.tags > b.tags;
    return localizedStandardCompare(a.name, b.name) < 0;
  });
  QStringList result;
  for (const Entry& e : entries) result << e.path;
  return result;
}

}  // namespace FlowGrouping
