// The pictures and their labels: our operations on files and another program's.
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <map>
#include <utility>

#include "StateRows.h"
#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "flow/cards/FoldCardTrash.h"
#include "platform/AtomicWrite.h"
#include "platform/Bookmark.h"
#include "platform/FileTags.h"
#include "platform/Trash.h"
#include "services/files/TagOperationService.h"
#include "services/images/ImageRotateService.h"
#include "services/navigation/BrowseSession.h"
#include "state/QELModeState.h"
#include "tools/SplitTool.h"

namespace StateModel {
namespace {

const QStringList kColours = {QStringLiteral("红色"), QStringLiteral("黄色"), QStringLiteral("绿色")};

// MARK: pictures and their labels

// What the person set on each picture: its labels, which travel with it
// wherever our operations take it. Another program's rename on a card cannot
// take them (they live in the folder's sidecar): they are unknown until the
// person labels that picture again. Another program's new picture under a
// name is its own: its labels are never checked.
// A label refused (a full disk) is held in memory for the run, and a later
// write of the file (its undo, a move) may put it there after all, which
// loses nothing: that colour may be there or not, every other one is known.
struct Labels {
  QStringList set;
  QSet<QString> unsure;
  // The labels to compare: those the model is sure of.
  QStringList sure(QStringList tags) const {
    for (const QString& colour : unsure) tags.removeAll(colour);
    tags.sort();
    return tags;
  }
};

class PicturesRow : public StoreRow {
 public:
  std::vector<std::pair<QString, int>> steps() const override {
    return {{"label", 10}, {"unlabel", 4}, {"group", 3}, {"clean", 3}, {"split", 2},    {"trash", 4},   {"undo", 4},
            {"rotate", 3}, {"fdel", 2},  {"fundo", 3}, {"orename", 2},  {"otrash", 2},  {"orestore", 3},
            {"oside", 2},  {"oreplace", 2}, {"grouppull", 2}, {"oreuse", 2}, {"ofreuse", 2},  {"samename", 2},
            {"twin", 2},   {"otrashgone", 3}, {"rrotate", 3}, {"rlabel", 3}};
  }

  void run(World& w, const Step& step, Findings& found) override {
    for (int n = 0; n < w.pictureCount(); ++n) m_labels.try_emplace(n, Labels());
    const QString& k = step.kind;
    if (k == QLatin1String("grouppull")) return groupPulled(w, step, found);
    if (w.pulled()) return runPulled(w, step, found);
    if (k == QLatin1String("label")) return label(w, step, found);
    if (k == QLatin1String("rlabel")) return racedLabel(w, step, found);
    if (k == QLatin1String("rrotate")) return racedRotate(w, step, found);
    if (k == QLatin1String("unlabel")) return unlabel(w, step, found);
    if (k == QLatin1String("group")) {
      const auto before = w.places();
      // Our operations on files run here as on their lanes in the application.
      const QString folder = folderOf(w, step.a);
      const auto outcome = AllowBlocking::call([&] { return EDIT1_NAMEWORK::groupFiles(folder, std::nullopt); });
      if (outcome.errorMessage) toldOrFound(false, *outcome.errorMessage, QStringLiteral("grouping"), found);
      w.did(QStringLiteral("group"));
      return toldLeftBehind(w, before, outcome.errorMessage.value_or(QString()));
    }
    if (k == QLatin1String("clean")) {
      const auto before = w.places();
      const QString folder = folderOf(w, step.a);
      const auto outcome =
          AllowBlocking::call([&] { return EDIT1_NAMEWORK::cleanGroupPrefixes(folder, std::nullopt); });
      if (outcome.errorMessage) toldOrFound(false, *outcome.errorMessage, QStringLiteral("clean-up"), found);
      w.did(QStringLiteral("clean"));
      return toldLeftBehind(w, before, outcome.errorMessage.value_or(QString()));
    }
    if (k == QLatin1String("split")) {
      const auto before = w.places();
      const QString folder = folderOf(w, step.a);
      const SplitTool::Result r = AllowBlocking::call([&] { return SplitTool::run(folder); });
      toldOrFound(r.complete(), r.error + r.messages.join(QLatin1Char('\n')) + r.labels, QStringLiteral("split"),
                  found);
      w.did(QStringLiteral("split"));
      return toldLeftBehind(w, before, r.labels);
    }
    if (k == QLatin1String("trash")) return trash(w, step, found);
    if (k == QLatin1String("undo")) return undo(w, found);
    if (k == QLatin1String("rotate")) {
      const auto picture = pictureAt(w, step.a);
      if (!picture) return;
      const QFileInfo file(w.placeOf(*picture).path);
      ImageRotateService::Failure why = ImageRotateService::Failure::none;
      const bool done = AllowBlocking::call([&] {
        return ImageRotateService::shared().rotateLeft(file.absolutePath(), file.fileName(), std::nullopt, {}, &why);
      });
      toldOrFound(done, done ? QString() : ImageRotateService::failureText(why), QStringLiteral("rotation"), found);
      w.did(done ? QStringLiteral("rotate") : QStringLiteral("rotate refused"));
      return;
    }
    if (k == QLatin1String("fdel")) return deleteFolder(w, step, found);
    if (k == QLatin1String("fundo")) return undoFolder(w, found);
    if (k == QLatin1String("orename")) return otherRename(w, step);
    if (k == QLatin1String("otrash")) return otherTrash(w, step);
    if (k == QLatin1String("orestore")) return otherRestore(w, step);
    if (k == QLatin1String("oside")) return otherSidecar(w);
    if (k == QLatin1String("oreplace")) return otherReplace(w, step);
    if (k == QLatin1String("oreuse")) return otherReuse(w, step);
    if (k == QLatin1String("ofreuse")) return otherFolderReuse(w, step);
    if (k == QLatin1String("samename")) return otherSameName(w, step);
    if (k == QLatin1String("twin")) return otherTwin(w, step);
    if (k == QLatin1String("otrashgone")) return otherEmptiesTrashItem(w, step);
  }

  void check(World& w, Findings& found) override {
    // The check reads the disk.
    const ScopedAllowBlockingForTesting reading;
    // A grouping the card's pull stopped: what it told of labels left behind
    // is known for certain once the card is back.
    if (m_toldWhenBack && !w.pulled()) {
      const auto [before, told] = *std::exchange(m_toldWhenBack, std::nullopt);
      toldLeftBehind(w, before, told);
    }
    if (w.pulled()) return;
    // Another program's labels in a card's sidecar, saved while we wrote it, stay.
    for (auto it = m_theirEntries.cbegin(); it != m_theirEntries.cend(); ++it) {
      QStringList tags;
      if (QFileInfo(it.key()).isFile() && FileTags::readTags(it.key(), tags) && tags != it.value())
        found << QStringLiteral("another program's labels of %1 are [%2], it saved [%3]")
                     .arg(relative(w, it.key()), tags.join(','), it.value().join(','));
    }
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it) {
      if (it->inTrash || !m_labels.contains(it.key())) continue;
      const std::optional<Labels>& expected = m_labels.at(it.key());
      if (!expected) continue;
      QStringList tags;
      FileTags::Error error;
      if (!FileTags::readTags(it->path, tags, &error)) {
        found << QStringLiteral("labels of %1 unreadable: %2").arg(it->path, error.localizedDescription);
        continue;
      }
      if (expected->sure(tags) == expected->sure(expected->set)) continue;
      const QStringList held(expected->unsure.cbegin(), expected->unsure.cend());
      found << QStringLiteral("picture %1 at %2 has [%3], the person set [%4]%5")
                   .arg(it.key())
                   .arg(QDir(w.volumeRoot()).relativeFilePath(it->path), tags.join(','), expected->set.join(','))
                   .arg(held.isEmpty() ? QString() : QStringLiteral(" (held in memory: %1)").arg(held.join(',')));
    }
  }

  // The killed process's undo records went with it.
  void restarted(World&) override { m_folderItems.clear(); }

 private:
  std::optional<int> pictureAt(World& w, int a) { return w.shownPicture(a); }
  static QString relative(World& w, const QString& path) {
    return path.isEmpty() ? QStringLiteral("(nowhere)") : QDir(w.volumeRoot()).relativeFilePath(path);
  }
  QString folderOf(World& w, int a) {
    const auto picture = pictureAt(w, a);
    return picture ? QFileInfo(w.placeOf(*picture).path).absolutePath() : w.shoot();
  }

  // The person presses the key of a colour on the picture `a` picks: it goes on, or off.
  void label(World& w, const Step& step, Findings& found) {
    if (const auto picture = pictureAt(w, step.a)) press(w, *picture, kColours[step.b % kColours.size()], found);
  }

  // The person takes a label off a picture that has one.
  void unlabel(World& w, const Step& step, Findings& found) {
    QList<std::pair<int, QStringList>> labelled;
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it) {
      if (it->inTrash) continue;
      const std::optional<Labels>& labels = m_labels[it.key()];
      QStringList shown;
      if (labels) shown = labels->set;
      else AllowBlocking::call([&] { return FileTags::readTags(it->path, shown); });
      if (!shown.isEmpty()) labelled.append({it.key(), shown});
    }
    if (labelled.isEmpty()) return;
    std::sort(labelled.begin(), labelled.end());
    const auto& [picture, shown] = labelled[step.a % labelled.size()];
    press(w, picture, shown[step.b % shown.size()], found);
  }

  void press(World& w, int picture, const QString& colour, Findings& found) {
    const QString path = w.placeOf(picture).path;
    std::optional<Labels>& labels = m_labels[picture];
    QStringList now;
    AllowBlocking::call([&] { return FileTags::readTags(path, now); });  // what is shown, where the model does not know
    Labels before = labels.value_or(Labels{now, {}});
    const bool adding = before.unsure.contains(colour) ? !now.contains(colour) : !before.set.contains(colour);
    QString why;
    const QUrl file = QUrl::fromLocalFile(path), folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // As the file actions' lane runs it in the application.
    const bool done = AllowBlocking::call([&] {
      return adding ? TagOperationService::shared().addSystemTag(file, folder, colour, &why)
                    : TagOperationService::shared().removeSystemTag(file, folder, colour, &why);
    });
    toldOrFound(done, why, QStringLiteral("label"), found);
    doneWithRoom(w, done, why, QStringLiteral("label"), found);
    w.did(QStringLiteral("label ") + (adding ? "added" : "removed") + (done ? "" : " refused"));
    if (!done) {
      // Nothing written: what was unknown stays so, what was known is, but for this colour.
      if (labels) labels->unsure.insert(colour);
      return;
    }
    Labels after = before;
    after.unsure.remove(colour);
    after.set.removeAll(colour);
    if (adding) after.set << colour;
    labels = after;
  }

  // A move that told its labels could not follow (a full card) leaves them
  // under the old names, where a later clean-up lines them up again: the
  // labels of the pictures it moved are not where the model can say.
  void toldLeftBehind(World& w, const QHash<int, Place>& before, const QString& told) {
    if (!told.contains(QStringLiteral("标签未能随文件移动"))) return;
    // Our moves take another program's files too: what it saved for them may be left behind with the rest.
    m_theirEntries.clear();
    w.filesChanged();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      if (w.placeOf(it.key()).path != it->path) m_labels[it.key()] = std::nullopt;
  }

  // The browse state shows the picture's folder with it selected, as a mode would.
  bool show(World& w, int picture) {
    const QFileInfo file(w.placeOf(picture).path);
    QStringList names = QDir(file.absolutePath()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    QELModeState& s = w.browseState();
    s.setImageFiles(names);
    s.originalFolderPath = file.absolutePath();
    // Opened as the person opens a folder: by a bookmark, which the undo of a trash follows.
    s.folderBookmarkData = AllowBlocking::call([&] { return Bookmark::create(file.absolutePath()); });
    s.selectedImageIndex = int(names.indexOf(file.fileName()));
    return names.contains(file.fileName());
  }

  void trash(World& w, const Step& step, Findings& found) {
    const auto picture = pictureAt(w, step.a);
    if (!picture || !show(w, *picture)) return;
    QStringList told;
    QObject context;
    QObject::connect(&w.browse(), &BrowseSession::deleteFailed, &context, [&](const QString& m) { told << m; });
    const QString path = w.placeOf(*picture).path;
    w.browse().deleteSelected(QStringLiteral("State model - "));
    World::settle();
    for (const QString& m : told) toldOrFound(false, m, QStringLiteral("trash"), found);
    w.did(told.isEmpty() ? QStringLiteral("trash") : QStringLiteral("trash refused"));
    if (!told.isEmpty()) return;
    m_trashedFrom.insert(path, *picture);
    w.filesChanged();
    if (w.placeOf(*picture).inTrash) m_trashedAs.insert(w.placeOf(*picture).path, *picture);
  }

  void undo(World& w, Findings& found) {
    QStringList told;
    QObject context;
    QObject::connect(&w.browse(), &BrowseSession::restoreFailed, &context, [&](const QString& m) { told << m; });
    const auto& history = w.browseState().deletedFilesHistory.get();
    if (history.isEmpty()) return;
    const DeletedFileInfo entry = history.first();
    const QString path = QDir(entry.folderPath).filePath(entry.fileName);
    const std::optional<int> picture =
        entry.trashFileURL && m_trashedAs.contains(entry.trashFileURL->toLocalFile())
            ? std::optional<int>(m_trashedAs.value(entry.trashFileURL->toLocalFile()))
            : std::nullopt;
    w.browse().restoreLastDeleted(QStringLiteral("State model - "));
    World::settle();
    for (const QString& m : told) toldOrFound(false, m, QStringLiteral("undo"), found);
    w.did(told.isEmpty() ? QStringLiteral("undo") : QStringLiteral("undo refused"));
    w.filesChanged();
    // A file already in its place (another tool put it back) is no failure.
    if (!told.isEmpty() && m_trashedFrom.contains(path) && w.placeOf(m_trashedFrom.value(path)).path == path)
      found << QStringLiteral("undo told as failed, the file in its place: ") + told.join(' ');
    // An undo told as done has put the picture it trashed back where it was.
    if (told.isEmpty() && picture && (w.placeOf(*picture).path != path || w.placeOf(*picture).inTrash))
      found << QStringLiteral("undo told as done, picture %1 is at %2, not %3")
                   .arg(*picture)
                   .arg(relative(w, w.placeOf(*picture).path), relative(w, path));
  }

  void deleteFolder(World& w, const Step& step, Findings& found) {
    QStringList folders = QDir(w.shoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    folders.removeAll(QStringLiteral("_index"));  // the analysis' own folder, no folder of pictures
    if (folders.isEmpty()) return;
    const QString folder = w.shoot() + QLatin1Char('/') + folders[step.a % folders.size()];
    // An item gone from the Trash is no one's: its name may come again.
    for (auto it = m_folderItems.begin(); it != m_folderItems.end();)
      it = QFileInfo::exists(it.key()) ? std::next(it) : m_folderItems.erase(it);
    QHash<int, QString> inside;
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it)
      if (it->path.startsWith(folder + QLatin1Char('/'))) inside.insert(it.key(), it->path);
    std::optional<int> moved;
    FoldCardTrash::deleteFolders({QUrl::fromLocalFile(folder)}, &w.folderHistory(),
                                 [&](const FoldCardTrash::DeleteOutcome& o) { moved = o.moved; });
    AllowBlocking::call([] { FoldCardTrash::waitForMoves(); });
    TestSupport::waitUntil([&] { return moved.has_value(); }, 10000);
    if (!moved) found << QStringLiteral("folder delete never answered");
    w.did(QStringLiteral("fdel"));
    if (!moved || *moved == 0 || inside.isEmpty()) return;
    // The item the folder became, as its pictures' places in the Trash say.
    w.filesChanged();
    const Place one = w.placeOf(inside.cbegin().key());
    const QString files = volumeTrash(w) + QStringLiteral("/files/");
    if (one.inTrash && one.path.startsWith(files))
      m_folderItems.insert(files + one.path.mid(files.size()).section(QLatin1Char('/'), 0, 0), inside);
  }

  void undoFolder(World& w, Findings& found) {
    std::optional<FoldCardTrash::RestoreOutcome> outcome;
    const auto taken = FoldCardTrash::restoreNewest(
        &w.folderHistory(), [&](const FoldCardTrash::RestoreOutcome& o) { outcome = o; });
    if (!taken) return;
    AllowBlocking::call([] { FoldCardTrash::waitForMoves(); });
    TestSupport::waitUntil([&] { return outcome.has_value(); }, 10000);
    if (!outcome) return found << QStringLiteral("folder restore never answered"), void();
    toldOrFound(outcome->restored, outcome->why, QStringLiteral("folder restore"), found);
    w.did(outcome->restored ? QStringLiteral("fundo") : QStringLiteral("fundo refused"));
    // A folder told as back holds the pictures it went with.
    w.filesChanged();
    const QHash<int, QString> inside = m_folderItems.take(taken->trashPath);
    if (!outcome->restored) return;
    for (auto it = inside.cbegin(); it != inside.cend(); ++it)
      if (w.placeOf(it.key()).path != it.value() || w.placeOf(it.key()).inTrash)
        found << QStringLiteral("folder restore told as done, picture %1 is at %2, not %3")
                     .arg(it.key())
                     .arg(relative(w, w.placeOf(it.key()).path), relative(w, it.value()));
  }

  // Grouping, and the card pulled out after `b` renames.
  void groupPulled(World& w, const Step& step, Findings& found) {
    if (!w.isCard() || w.pulled()) return;
    const int after = 1 + step.b % 4;
    bool renaming = false;
    const auto before = w.places();
    const QString folder = folderOf(w, step.a);
    const auto outcome = AllowBlocking::call([&] {
      return EDIT1_NAMEWORK::groupFiles(
          folder, std::nullopt,
          [&](int handled, int) {
            if (renaming && handled >= after && !w.pulled()) w.pull();
          },
          [&](EDIT1_NAMEWORK::Stage stage) { renaming = stage == EDIT1_NAMEWORK::Stage::renaming; });
    });
    if (outcome.errorMessage) toldOrFound(false, *outcome.errorMessage, QStringLiteral("grouping"), found);
    w.did(w.pulled() ? QStringLiteral("grouppull") : QStringLiteral("group"));
    if (!w.pulled())
      toldLeftBehind(w, before, outcome.errorMessage.value_or(QString()));
    else
      m_toldWhenBack = std::make_pair(before, outcome.errorMessage.value_or(QString()));
  }

  // With the card out every step that writes must say so.
  void runPulled(World& w, const Step& step, Findings& found) {
    if (step.kind != QLatin1String("label")) return;
    const QString path = w.shoot() + QStringLiteral("/IMG_0001.jpg");
    QString why;
    const bool done = AllowBlocking::call([&] {
      return TagOperationService::shared().addSystemTag(QUrl::fromLocalFile(path), QUrl::fromLocalFile(w.shoot()),
                                                        kColours[0], &why);
    });
    if (done) found << QStringLiteral("a label written with the card out");
    w.did(QStringLiteral("label with the card out"));
    toldOrFound(done, why, QStringLiteral("label with the card out"), found);
  }

  // MARK: another program between our read and our write

  // The person turns picture `a` while another program saves a picture of its
  // own over it (`b` odd: into the file, else renamed over it) between our
  // read and our write: its save stays, the turn is refused and told.
  void racedRotate(World& w, const Step& step, Findings& found) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QString path = w.placeOf(*picture).path;
    const bool inPlace = step.b % 2 && !w.full();
    int theirs = -1;
    QByteArray theirBytes;
    ImageRotateService::Failure why = ImageRotateService::Failure::none;
    bool done = false;
    bool raced = false;
    {
      SaveBetween between(path, [&] {
        const QString aside = QFileInfo(path).absolutePath() + QStringLiteral("/.other-new.jpg");
        theirs = w.makePicture(aside);
        theirBytes = TestSupport::readBytes(aside);
        QFile::remove(aside);
        return theirs >= 0 && otherSave(path, theirBytes, inPlace);
      });
      const QFileInfo file(path);
      done = AllowBlocking::call([&] {
        return ImageRotateService::shared().rotateLeft(file.absolutePath(), file.fileName(), std::nullopt, {}, &why);
      });
      raced = between.saved();
    }
    const QString told = done ? QString() : ImageRotateService::failureText(why);
    toldOrFound(done, told, QStringLiteral("rotation"), found);
    if (!raced) return w.did(done ? QStringLiteral("rotate") : QStringLiteral("rotate refused"));
    w.did(QStringLiteral("rrotate"));
    w.filesChanged();
    if (done) found << QStringLiteral("rotation told done over another program's save at ") + relative(w, path);
    else if (why != ImageRotateService::Failure::changedElsewhere)
      found << QStringLiteral("rotation raced by another program's save told: ") + told;
    if (TestSupport::readBytes(path) != theirBytes)
      found << QStringLiteral("another program's save at %1 (picture %2) not kept").arg(relative(w, path)).arg(theirs);
    // Saved into the file, it is that file edited: its labels stay. A new
    // file renamed over it has none, unless a card's sidecar gives it the name's.
    m_labels[theirs] = inPlace ? m_labels[*picture] : newLabels(w, path);
  }

  // The person labels picture `a` on a card while another program saves the
  // folder's sidecar with a label of its own for a file of its own (`b` of 3
  // or more: into the file, else renamed over it): both labels stay, or ours
  // is refused and told.
  void racedLabel(World& w, const Step& step, Findings& found) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    if (!w.isCard()) return press(w, *picture, kColours[step.b % kColours.size()], found);
    const QString folder = QFileInfo(w.placeOf(*picture).path).absolutePath();
    const QString sidecar = folder + QLatin1Char('/') + QString::fromLatin1(FileTags::kSidecarName);
    const QString theirFile = folder + QStringLiteral("/theirs_%1.txt").arg(m_theirEntries.size());
    const QStringList theirTags{QStringLiteral("Other%1").arg(step.a)};
    const bool inPlace = step.b >= 3 && !w.full();
    std::optional<SaveBetween> between;
    between.emplace(sidecar, [&] {
      if (!TestSupport::writeBytes(theirFile, "theirs")) return false;
      QJsonObject map = QJsonDocument::fromJson(TestSupport::readBytes(sidecar)).object();
      map.insert(QFileInfo(theirFile).fileName(), QJsonArray::fromStringList(theirTags));
      if (otherSave(sidecar, QJsonDocument(map).toJson(QJsonDocument::Compact), inPlace && QFileInfo::exists(sidecar)))
        return true;
      QFile::remove(theirFile);
      return false;
    });
    press(w, *picture, kColours[step.b % kColours.size()], found);
    const bool raced = between->saved();
    between.reset();
    if (!raced) return;
    w.did(QStringLiteral("rlabel"));
    m_theirEntries.insert(theirFile, theirTags);
  }

  // MARK: another program

  void otherRename(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QFileInfo file(w.placeOf(*picture).path);
    const QString target = file.absolutePath() + QStringLiteral("/other_%1_%2.jpg").arg(*picture).arg(step.b);
    if (QFileInfo::exists(target) || ::rename(QFile::encodeName(file.filePath()), QFile::encodeName(target)) != 0)
      return;
    w.did(QStringLiteral("orename"));
    // Labels that live in the folder's sidecar cannot follow another program's rename.
    if (w.isCard()) m_labels[*picture] = std::nullopt;
  }

  QString volumeTrash(World& w) { return w.volumeRoot() + QStringLiteral("/.Trash-%1").arg(::getuid()); }

  // Into the volume's Trash as the desktop's tools do it: the entry first, then the move.
  void otherTrash(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QString path = w.placeOf(*picture).path;
    const QString trash = volumeTrash(w);
    QDir().mkpath(trash + QStringLiteral("/files"));
    QDir().mkpath(trash + QStringLiteral("/info"));
    const QString name = QStringLiteral("other-%1-%2.jpg").arg(*picture).arg(step.b);
    if (QFileInfo::exists(trash + QStringLiteral("/files/") + name)) return;
    const QByteArray entry = "[Trash Info]\nPath=" +
                             QUrl::toPercentEncoding(QDir(w.volumeRoot()).relativeFilePath(path), "/") +
                             "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
    if (!TestSupport::writeBytes(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"), entry)) return;
    if (::rename(QFile::encodeName(path), QFile::encodeName(trash + QStringLiteral("/files/") + name)) != 0)
      QFile::remove(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    else
      w.did(QStringLiteral("otrash"));
  }

  // A Trash item of ours back where its entry says, as trash-restore does.
  void otherRestore(World& w, const Step& step) {
    QList<int> trashed;
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it)
      if (it->inTrash) trashed << it.key();
    if (trashed.isEmpty()) return;
    std::sort(trashed.begin(), trashed.end());
    const QString item = w.placeOf(trashed[step.a % trashed.size()]).path;
    const QFileInfo inTrash(item);
    const QString info = QFileInfo(inTrash.absolutePath()).absolutePath() + QStringLiteral("/info/") +
                         inTrash.fileName() + QStringLiteral(".trashinfo");
    QString original;
    for (const QByteArray& line : TestSupport::readBytes(info).split('\n'))
      if (line.startsWith("Path=")) original = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
    if (original.isEmpty()) return;
    if (!original.startsWith(QLatin1Char('/'))) original = w.volumeRoot() + QLatin1Char('/') + original;
    if (QFileInfo::exists(original) || !QDir().mkpath(QFileInfo(original).absolutePath())) return;
    if (::rename(QFile::encodeName(item), QFile::encodeName(original)) != 0) return;
    QFile::remove(info);
    w.did(QStringLiteral("orestore"));
  }

  // Another program rewrites every sidecar in its own way, keeping what it says
  // and adding an entry of its own.
  void otherSidecar(World& w) {
    QDirIterator it(w.volumeRoot(), {QString::fromLatin1(FileTags::kSidecarName)}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QJsonObject map = QJsonDocument::fromJson(TestSupport::readBytes(path)).object();
      if (map.isEmpty()) continue;
      map.insert(QStringLiteral("zz-not-here.jpg"), QJsonArray{QStringLiteral("Other")});
      const QByteArray bytes = QJsonDocument(map).toJson(QJsonDocument::Compact);
      if (AllowBlocking::call([&] { return AtomicWrite::write(path, bytes); })) w.did(QStringLiteral("oside"));
    }
  }

  // Another program's new picture in this one's place (written aside, renamed over).
  void otherReplace(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QString path = w.placeOf(*picture).path;
    const QString aside = QFileInfo(path).absolutePath() + QStringLiteral("/other-new.jpg");
    const int theirs = w.makePicture(aside);
    if (theirs < 0) return;
    // Its own, without a label: only a card's sidecar gives it the name's.
    m_labels[theirs] = w.isCard() ? std::nullopt : std::optional<Labels>(Labels());
    if (::rename(QFile::encodeName(aside), QFile::encodeName(path)) != 0) QFile::remove(aside);
    else w.did(QStringLiteral("oreplace"));
  }

  // Another program deletes the picture and makes a new one in its folder,
  // which takes its inode number where the file system hands it on.
  void otherReuse(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QString path = w.placeOf(*picture).path;
    if (!QFile::remove(path)) return;
    if (newPicture(w, QFileInfo(path).absolutePath() + QStringLiteral("/new_%1.jpg").arg(w.pictureCount())) < 0) return;
    w.did(QStringLiteral("oreuse"));
  }

  // Another program deletes a folder of the shoot with what it holds and
  // makes a new one with a picture (`b` odd: under the same name), which
  // takes the old one's inode number where the file system hands it on.
  void otherFolderReuse(World& w, const Step& step) {
    const bool sameName = step.b % 2;
    QStringList folders = QDir(w.shoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    folders.removeAll(QStringLiteral("_index"));
    if (folders.isEmpty()) return;
    const QString folder = w.shoot() + QLatin1Char('/') + folders[step.a % folders.size()];
    if (!QDir(folder).removeRecursively()) return;
    // A card's labels of the files we trashed from it stayed in its sidecar, which went with it.
    for (auto it = m_trashedFrom.cbegin(); it != m_trashedFrom.cend(); ++it)
      if (w.isCard() && it.key().startsWith(folder + QLatin1Char('/')) && w.placeOf(it.value()).inTrash)
        m_labels[it.value()] = std::nullopt;
    const QString made =
        sameName ? folder : w.shoot() + QStringLiteral("/other_%1").arg(w.pictureCount());
    if (!QDir().mkpath(made) ||
        newPicture(w, made + QStringLiteral("/new_%1.jpg").arg(w.pictureCount())) < 0)
      return;
    w.did(sameName ? QStringLiteral("ofreuse same name") : QStringLiteral("ofreuse"));
  }

  // Another program (an import) brings a new picture under the name of
  // picture `a` into another folder: two pictures of one name.
  void otherSameName(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QFileInfo file(w.placeOf(*picture).path);
    const QString other = file.absolutePath() == w.shoot() ? w.shoot() + QStringLiteral("/day2") : w.shoot();
    if (QFileInfo::exists(other + QLatin1Char('/') + file.fileName()) || !QDir().mkpath(other) ||
        newPicture(w, other + QLatin1Char('/') + file.fileName()) < 0)
      return;
    w.did(QStringLiteral("samename"));
  }

  // Another program copies picture `a` beside it: two files of the same bytes.
  void otherTwin(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QFileInfo file(w.placeOf(*picture).path);
    const int twin = w.makeTwin(*picture, file.absolutePath() + QStringLiteral("/copy_%1.jpg").arg(w.pictureCount()));
    if (twin < 0) return;
    m_labels[twin] = newLabels(w, w.placeOf(twin).path);
    w.did(QStringLiteral("twin"));
  }

  // Another program empties one item of the volume's Trash for good.
  void otherEmptiesTrashItem(World& w, const Step& step) {
    const QString trash = volumeTrash(w);
    const QStringList items = QDir(trash + QStringLiteral("/files"))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    if (items.isEmpty()) return;
    const QString item = trash + QStringLiteral("/files/") + items[step.a % items.size()];
    const bool folder = QFileInfo(item).isDir();
    const std::optional<QString> from = AllowBlocking::call([&] { return Trash::originalPath(item); });
    if (folder ? !QDir(item).removeRecursively() : !QFile::remove(item)) return;
    QFile::remove(trash + QStringLiteral("/info/") + QFileInfo(item).fileName() + QStringLiteral(".trashinfo"));
    w.did(folder ? QStringLiteral("otrashgone folder") : QStringLiteral("otrashgone"));
    // `b` odd: it then makes a folder of that name where the item came from, with a picture of its own.
    if (folder && step.b % 2 && from && !QFileInfo::exists(*from) && QDir().mkpath(*from))
      newPicture(w, *from + QStringLiteral("/new_%1.jpg").arg(w.pictureCount()));
  }

  // Another program's new picture has no label, unless a card's sidecar
  // holds one under its name (left there by another program's rename).
  int newPicture(World& w, const QString& path) {
    const int picture = w.makePicture(path);
    if (picture >= 0) m_labels[picture] = newLabels(w, path);
    return picture;
  }
  static std::optional<Labels> newLabels(World& w, const QString& path) {
    QStringList tags;
    if (w.isCard() && (!AllowBlocking::call([&] { return FileTags::readTags(path, tags); }) || !tags.isEmpty()))
      return std::nullopt;
    return Labels();
  }

  std::map<int, std::optional<Labels>> m_labels;
  std::optional<std::pair<QHash<int, Place>, QString>> m_toldWhenBack;
  QHash<QString, QStringList> m_theirEntries;  // another program's labels saved into a card's sidecar
  QHash<QString, int> m_trashedFrom;  // where our trash took each picture from
  QHash<QString, int> m_trashedAs;    // the picture each item our trash made was
  QHash<QString, QHash<int, QString>> m_folderItems;  // a folder card's item: its pictures and where they were
};

}  // namespace

std::unique_ptr<StoreRow> makePicturesRow() { return std::make_unique<PicturesRow>(); }

}  // namespace StateModel
