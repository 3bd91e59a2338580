#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <map>
#include <optional>

#include "StateRows.h"
#include "TestSupport.h"
#include "analysis/vision/VisionIndexMoves.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionSummaryService.h"
#include "roll/client/RollBinding.h"

namespace StateModel {
namespace {

// Our steps that rename or move pictures (and tell the stores that follow them).
bool movesPictures(const Step& step) {
  static const QStringList ours = {QStringLiteral("group"), QStringLiteral("clean"), QStringLiteral("split"),
                                   QStringLiteral("grouppull")};
  return ours.contains(step.kind);
}

bool anyLine(const QStringList& lines, const QString& part) {
  for (const QString& line : lines)
    if (line.contains(part)) return true;
  return false;
}

QString folderOfPath(const QString& path) { return QFileInfo(path).absolutePath(); }

QStringList picturesIn(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
}

// MARK: vision index

// Each analysed picture's entry, by where it must be found: under the
// picture's name in the index of the folder that holds it, through our
// renames and moves. A picture in a Trash keeps its entry under its old name
// (it comes back there). Another program's rename or replacement takes the
// picture out of our knowledge: its entry may stay under the old name
// ("loose"), and so may one whose follow-up write was refused and told (a
// full disk, the card pulled mid-grouping): the entry is then under the old
// name or the new, never lost, and is no longer followed by the model.
class VisionIndexRow : public StoreRow {
 public:
  VisionIndexRow() {
    VisionIndexMoves::install();
    // The analysis without its models: what is checked is where its entries
    // go, and each picture's size tells its entry from another's.
    static const QString noModels = TestSupport::makeTempDir("no-vision-models");
    qputenv("QEL_VISION_MODELS", QFile::encodeName(noModels));
  }

  std::vector<std::pair<QString, int>> steps() const override { return {{"index", 2}}; }

  // The person's analysis run over the folder of picture `a`.
  void run(World& w, const Step& step, Findings& found) override {
    if (w.pulled()) return;
    const auto picture = w.shownPicture(step.a);
    if (!picture) return;
    const QString folder = folderOfPath(w.placeOf(*picture).path);
    const QStringList names = picturesIn(folder);
    std::optional<VisionIndexService::Outcome> outcome;
    VisionIndexService::shared().generateIndex(names, folder,
                                               [&](const VisionIndexService::Outcome& o) { outcome = o; });
    if (!TestSupport::waitUntil([&] { return outcome.has_value(); }, 60000))
      return found << QStringLiteral("index run never answered"), void();
    toldOrFound(outcome->succeeded(), outcome->errorMessage, QStringLiteral("index run"), found);
    w.did(outcome->succeeded() ? QStringLiteral("index") : QStringLiteral("index refused"));
    doneWithRoom(w, outcome->succeeded(), outcome->errorMessage, QStringLiteral("index run"), found);
    if (!outcome->succeeded()) return;
    // The new run is the folder's index now: what its last one held goes.
    for (auto it = m_entries.begin(); it != m_entries.end();)
      it = folderOfPath(it->second.path) == folder ? m_entries.erase(it) : std::next(it);
    for (auto it = m_loose.begin(); it != m_loose.end();) {
      if (folderOfPath(*it) == folder) it = m_loose.erase(it);
      else ++it;
    }
    const auto index = AllowBlocking::call([&] { return VisionIndexService::shared().findLatest(folder, names); });
    w.filesChanged();
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it) {
      if (it->inTrash || folderOfPath(it->path) != folder) continue;
      const QString name = QFileInfo(it->path).fileName();
      if (!index || !index->results.contains(name)) {
        found << QStringLiteral("picture %1 (%2) not in the index just made").arg(it.key()).arg(name);
        continue;
      }
      m_entries[it.key()] = {it->path, index->results.value(name)};
    }
  }

  void check(World& w, Findings& found) override {
    m_ourMoves = m_ourMoves || movesPictures(w.lastStep());
    // What the follow-up tells is read once it has run: on a busy machine it
    // runs after the step has returned.
    if (!TestSupport::waitUntil([] { return !VisionIndexMoves::busy(); }, 20000))
      return found << QStringLiteral("the index's follow-up of our moves never ended"), void();
    const QStringList lines = w.logLines();
    m_told = m_told || anyLine(lines, QStringLiteral("VISION_INDEX - ⚠️ 索引未能随"));
    m_summaryTold = m_summaryTold || anyLine(lines, QStringLiteral("VISION_INDEX - ⚠️ 摘要未能随"));
    if (w.pulled()) return;
    const QHash<int, Place>& places = w.places();

    // Every folder of the shoot and the index its readers find for it.
    QHash<QString, QMap<QString, VisionRecognitionResult>> indexes;
    QStringList folders = {w.shoot()};
    QDirIterator dirs(w.shoot(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext()) {
      const QString folder = dirs.next();
      if (!QFileInfo(folder).fileName().startsWith(QLatin1Char('_'))) folders << folder;
    }
    for (const QString& folder : folders) {
      const QStringList names = QDir(folder).entryList(QDir::Files);
      if (const auto index =
              AllowBlocking::call([&] { return VisionIndexService::shared().findLatest(folder, names); })) {
        indexes.insert(folder, index->results);
        if (m_summaryTold) continue;
        // The summary follows its index: it names no picture the index has not.
        const auto summary =
            AllowBlocking::call([&] { return VisionSummaryService::shared().findLatestSummary(folder, names); });
        for (const QString& name : summary ? summary->imageTags.keys() : QStringList())
          if (!index->results.contains(name))
            found << QStringLiteral("summary of %1 names %2, its index does not").arg(relative(w, folder), name);
      }
    }
    // Another program deleted a folder (and an index it held): the entries of the pictures we had trashed
    // from it are out of our knowledge, where an index kept elsewhere still holds them.
    if (w.lastStep().kind == QLatin1String("ofreuse"))
      for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (indexes.contains(folderOfPath(it->second.path))) {
          ++it;
          continue;
        }
        m_loose.insert(it->second.path);
        it = m_entries.erase(it);
      }
    const auto entryAt = [&](const QString& path) -> std::optional<VisionRecognitionResult> {
      const auto index = indexes.constFind(folderOfPath(path));
      if (index == indexes.cend() || !index->contains(QFileInfo(path).fileName())) return std::nullopt;
      return index->value(QFileInfo(path).fileName());
    };

    // Loose entries go where our moves take the file under their name.
    if (m_ourMoves)
      for (auto it = m_lastPlaces.cbegin(); it != m_lastPlaces.cend(); ++it)
        if (m_loose.contains(it->path) && !places.value(it.key()).path.isEmpty() && !places.value(it.key()).inTrash)
          m_loose.insert(places.value(it.key()).path);

    for (auto it = m_entries.begin(); it != m_entries.end();) {
      const Place now = places.value(it->first);
      Entry& entry = it->second;
      if (now.inTrash || now.path == entry.path) {
        ++it;
        continue;
      }
      if (now.path.isEmpty() || !m_ourMoves) {
        // Gone or moved by another program: out of our knowledge.
        m_loose.insert(entry.path);
        it = m_entries.erase(it);
        continue;
      }
      if (m_told) {
        // A follow-up told as refused: under the old name or the new, not lost.
        if (!same(entryAt(entry.path), entry.result) && !same(entryAt(now.path), entry.result))
          found << QStringLiteral("picture %1's entry lost when it moved to %2 (refusal told)")
                       .arg(it->first)
                       .arg(relative(w, now.path));
        m_loose << entry.path << now.path;
        it = m_entries.erase(it);
        continue;
      }
      entry.path = now.path;
      ++it;
    }

    QHash<QString, int> expectedAt;
    for (const auto& [picture, entry] : m_entries) {
      expectedAt.insert(entry.path, picture);
      if (!indexes.contains(folderOfPath(entry.path)) && !QFileInfo(folderOfPath(entry.path)).isDir()) continue;
      const auto stored = entryAt(entry.path);
      if (!stored)
        found << QStringLiteral("picture %1's entry not found under %2").arg(picture).arg(relative(w, entry.path));
      else if (!same(stored, entry.result))
        found << QStringLiteral("entry under %1 is not picture %2's").arg(relative(w, entry.path)).arg(picture);
      else if (stored->filePath != entry.path)
        found << QStringLiteral("entry under %1 names %2").arg(relative(w, entry.path), stored->filePath);
    }
    for (auto index = indexes.cbegin(); index != indexes.cend(); ++index)
      for (const QString& name : index->keys()) {
        const QString path = index.key() + QLatin1Char('/') + name;
        if (!expectedAt.contains(path) && !m_loose.contains(path))
          found << QStringLiteral("entry under %1, no picture of ours belongs there").arg(relative(w, path));
      }

    m_lastPlaces = places;
    m_ourMoves = m_told = false;
  }

 private:
  struct Entry {
    QString path;
    VisionRecognitionResult result;  // as the run wrote it
  };

  // The same analysis, wherever it is now filed.
  static bool same(const std::optional<VisionRecognitionResult>& stored, VisionRecognitionResult recorded) {
    if (!stored) return false;
    recorded.fileName = stored->fileName;
    recorded.filePath = stored->filePath;
    return *stored == recorded;
  }
  static QString relative(World& w, const QString& path) { return QDir(w.volumeRoot()).relativeFilePath(path); }

  std::map<int, Entry> m_entries;
  QSet<QString> m_loose;  // where an entry may be that no picture of ours is known by
  QHash<int, Place> m_lastPlaces;
  bool m_ourMoves = false;     // our step moved pictures since the last check with the card in
  bool m_told = false;         // ... and a follow-up of the index was told as refused
  bool m_summaryTold = false;  // a summary once told as not following: it may name what its index no longer does
};

// MARK: roll binding

// The roll the person bound the shoot folder to: every picture that was in
// it then finds that roll from the folder that holds it now (the split's type
// folders keep their folder's roll). A binding the split could not write on
// a full disk is told (a log line) and leaves the pictures it moved unbound;
// the shoot folder's own binding is never lost.
class RollBindingRow : public StoreRow {
 public:
  RollBindingRow() { RollReqNewAction::installMoveFollower(); }

  std::vector<std::pair<QString, int>> steps() const override { return {{"bind", 2}}; }

  void run(World& w, const Step&, Findings& found) override {
    if (w.pulled()) return;
    std::optional<bool> done;
    RollReqNewAction::bindRollIdAsync(kRoll, w.shoot(), QStringLiteral("StateModel"), [&](bool ok) { done = ok; });
    if (!TestSupport::waitUntil([&] { return done.has_value(); }, 20000))
      return found << QStringLiteral("binding never answered"), void();
    const QStringList lines = w.logLines();
    const QString why = *done ? QString() : lines.filter(QStringLiteral("RollId 文件失败")).join(' ');
    toldOrFound(*done, why, QStringLiteral("binding"), found);
    w.did(*done ? QStringLiteral("bind") : QStringLiteral("bind refused"));
    doneWithRoom(w, *done, why, QStringLiteral("binding"), found);
    if (!*done) return;
    m_boundFolder = true;
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it)
      if (!it->inTrash && folderOfPath(it->path) == w.shoot()) m_bound.insert(it.key());
  }

  void check(World& w, Findings& found) override {
    if (!m_boundFolder) return;
    // The binding's worker takes its jobs in order: this read comes after
    // every follow-up, and so do the lines they told.
    std::optional<std::optional<QString>> shoot;
    RollReqNewAction::shared().readExistingRollIdAsync(w.shoot(), [&](std::optional<QString> id) { shoot = id; });
    if (!TestSupport::waitUntil([&] { return shoot.has_value(); }, 20000))
      return found << QStringLiteral("binding read never answered"), void();
    m_told = m_told || anyLine(w.logLines(), QStringLiteral("RollId 文件失败"));
    if (w.pulled()) return;
    if (*shoot != kRoll) found << QStringLiteral("the shoot folder's roll lost: ") + shoot->value_or("none");
    for (auto it = m_bound.begin(); it != m_bound.end();) {
      const Place now = w.places().value(*it);
      if (now.path.isEmpty()) {
        it = m_bound.erase(it);
        continue;
      }
      const std::optional<QString> id =
          now.inTrash ? kRoll
                      : AllowBlocking::call([&] { return RollReqNewAction::readRollIdFile(folderOfPath(now.path)); });
      if (id != kRoll && m_told) {
        it = m_bound.erase(it);
        continue;
      }
      if (id != kRoll)
        found << QStringLiteral("picture %1 in %2 finds roll %3, its folder's is %4")
                     .arg(*it)
                     .arg(QDir(w.volumeRoot()).relativeFilePath(folderOfPath(now.path)), id.value_or("none"), kRoll);
      ++it;
    }
    m_told = false;
  }

 private:
  static inline const QString kRoll = QStringLiteral("model-roll-1");
  QSet<int> m_bound;  // pictures that were in the shoot folder when it was bound
  bool m_boundFolder = false;
  bool m_told = false;  // a binding write told as refused since the last check with the card in
};

}  // namespace

std::unique_ptr<StoreRow> makeVisionIndexRow() { return std::make_unique<VisionIndexRow>(); }
std::unique_ptr<StoreRow> makeRollBindingRow() { return std::make_unique<RollBindingRow>(); }

}  // namespace StateModel
