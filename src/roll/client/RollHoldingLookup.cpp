/*
 * Finds out which of the person's rolls already hold a folder's pictures, by comparing picture
 * content instead of file names. A lookup reads the folder's contents on a worker pool, returns to
 * the GUI thread, pages through the ordinary and then the archived rolls, and asks for the
 * recorded pictures of one roll after another. The steps hand on one shared run, and all ends meet
 * in finish, which remembers a success for a short reuse and calls the caller back. A failed
 * request ends the lookup with that failure, so a partial search is not taken for "no roll holds
 * them".
 */
#include "roll/client/RollHoldingLookup.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QStringList>
#include <vector>

#include "core/PictureContent.h"
#include "platform/Background.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollRecords.h"
#include "roll/client/RollSynToCosAction.h"

namespace {

const QString kPrefix = QStringLiteral("[RollReqNewAction] ");
// Both the size asked for and the test for more: a page of 100 may have another behind it, one of
// 37 ends the list.
constexpr qint64 kRollPage = 100;
// A person's rolls beyond this many pages are not read (a runaway list).
constexpr qint64 kMaxRollPages = 100;

// The folder's pictures read for their content, two or three at a time.
QThreadPool* lookupPool() {
  static QThreadPool* pool = WorkerPools::newPool("roll-lookup", 3, WorkerPools::Queued::drop);
  return pool;
}

// Closed rolls keep their pictures but take no more.
bool isArchived(const Roll& roll) { return roll.status == QLatin1String("archived") || roll.closedAt.has_value(); }

// Spares a request for rolls that cannot match; an archived roll still passes.
bool holdsPictures(const Roll& roll) { return roll.status != QLatin1String("deleted") && roll.picCount > 0; }

}  // namespace

// State of one lookup, kept alive by the callbacks that capture it. The steps follow one another,
// so its fields carry no lock.
struct RollHoldingLookup::Run {
  QString folder;
  Done done;
  int pictures = 0;
  std::vector<PictureContent> contents;  // the readable ones
  std::vector<Roll> rolls;
  QSet<QString> listed;  // roll ids, each read once from either list
  // Index of the first roll not yet asked for its pictures.
  std::size_t nextRoll = 0;
  FolderInRolls best;
};

RollHoldingLookup::RollHoldingLookup(RollManagerService& rolls, RollSynToCosAction& pictures)
    : m_rolls(rolls), m_pictures(pictures) {}

// Never deleted: pending callbacks hold a bare `this`, so a lookup must outlive the runs it
// started.
RollHoldingLookup& RollHoldingLookup::shared() {
  static RollHoldingLookup* lookup = new RollHoldingLookup(RollManagerService::shared(), RollSynToCosAction::shared());
  return *lookup;
}

// With a positive `reuseWithinMs`, a remembered answer that young is given instead of a new
// search. The map has no lock here or in finish, so both belong on one thread.
void RollHoldingLookup::lookUp(const QString& folderPath, Done done, qint64 reuseWithinMs) {
  const QString folder = QDir::cleanPath(folderPath);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (reuseWithinMs > 0) {
    const auto it = m_recent.constFind(folder);
    // A negative age means the clock was set back; such an entry is not reused.
    if (it != m_recent.constEnd() && now - it->first >= 0 && now - it->first <= reuseWithinMs) {
      const FolderInRolls answer = it->second;
      // An answer is reused once: the next call searches again. It was copied first because
      // erasing ends the iterator.
      m_recent.erase(it);
      return Background::onMain(nullptr, [done, answer] { done(answer); });
    }
  }
  auto run = std::make_shared<Run>();
  run->folder = folder;
  run->done = std::move(done);
  Background::post(lookupPool(), [this, run] {
    const QStringList names = RollIndexAction::listImageFiles(run->folder);
    // Sized beforehand, so parallel reads write separate slots and need no lock.
    auto contents = std::make_shared<std::vector<PictureContent>>(names.size());
    const QDir dir(run->folder);
    // Each content read once: the sync's scan takes it from the same cache.
    Background::shareOut(
        lookupPool(), 2, int(names.size()),
        [contents, names, dir](int i) { (*contents)[i] = RollIndexAction::knownContent(dir.filePath(names[i]), {}); },
        [this, run, contents, count = int(names.size())] {
          Background::onMain(nullptr, [this, run, contents, count] {
            // Counts unreadable pictures too: with 5 files and 3 readable, `pictures` is 5 while
            // at most 3 can be held.
            run->pictures = count;
            for (PictureContent& c : *contents)
              if (!c.isEmpty()) run->contents.push_back(std::move(c));
            // Nothing to compare, so no roll is requested; the answer is still a success with no
            // roll in it.
            if (run->contents.empty()) {
              FolderInRolls none;
              none.pictures = count;
              return finish(run, none);
            }
            readRolls(run);
          });
        });
  });
}

void RollHoldingLookup::readRolls(const std::shared_ptr<Run>& run) {
  // The offset is the number of rolls collected so far: 0, then 100 after a full page of new ones.
  m_rolls.fetchRolls(kRollPage, qint64(run->rolls.size()), std::nullopt, [this, run](RollResult<std::vector<Roll>> page) {
    if (!page.ok()) return finish(run, page.failure());
    const bool full = qint64(page.value().size()) == kRollPage;
    for (Roll& roll : page.value())
      if (!run->listed.contains(roll.rollId)) {
        run->listed.insert(roll.rollId);
        run->rolls.push_back(std::move(roll));
      }
    if (full && qint64(run->rolls.size()) < kRollPage * kMaxRollPages) return readRolls(run);
    readArchivedRolls(run, 0);
  });
}

// The list may leave archived rolls out: the archived list is read too.
void RollHoldingLookup::readArchivedRolls(const std::shared_ptr<Run>& run, qint64 offset) {
  m_rolls.fetchArchivedRolls(kRollPage, offset, [this, run, offset](RollResult<std::vector<Roll>> page) {
    if (!page.ok()) return finish(run, page.failure());
    const bool full = qint64(page.value().size()) == kRollPage;
    for (Roll& roll : page.value()) {
      // A roll met in the first list keeps that copy, with the status it had there.
      if (run->listed.contains(roll.rollId)) continue;
      run->listed.insert(roll.rollId);
      // Whatever its record says, a roll on this list is archived.
      if (!isArchived(roll)) roll.status = QStringLiteral("archived");
      run->rolls.push_back(std::move(roll));
    }
    // Moves by the page, not by the rolls kept, since those skipped as already listed also fill
    // places in this list. The last offset read is 9900.
    const qint64 next = offset + kRollPage;
    if (full && next < kRollPage * kMaxRollPages) return readArchivedRolls(run, next);
    readPictures(run);
  });
}

void RollHoldingLookup::readPictures(const std::shared_ptr<Run>& run) {
  while (run->nextRoll < run->rolls.size() && !holdsPictures(run->rolls[run->nextRoll])) ++run->nextRoll;
  if (run->nextRoll == run->rolls.size()) {
    run->best.pictures = run->pictures;
    return finish(run, run->best);
  }
  // Copied, and the index moved on, before the request, so the answer knows its roll and the next
  // call takes the following one.
  const Roll roll = run->rolls[run->nextRoll++];
  m_pictures.fetchExistingPics(roll.rollId, [this, run, roll](RollResult<std::vector<ExistingPic>> pics) {
    if (!pics.ok()) return finish(run, pics.failure());
    QSet<QString> keys;
    QSet<QString> files;
    for (const ExistingPic& pic : pics.value()) {
      const PictureContent recorded = PictureContent::fromTail(pic.localFileId.value_or(QString()));
      if (recorded.isEmpty()) continue;
      keys.insert(recorded.key());
      files.insert(recorded.file);
    }
    int held = 0;
    // A picture adds one at most, even when both its key and its file value match; two equal files
    // in the folder add two.
    for (const PictureContent& c : run->contents) held += keys.contains(c.key()) || files.contains(c.file);
    // The most pictures wins; of equals, the roll listed first (the newest).
    FolderInRolls& best = run->best;
    // Open and archived rolls compete separately: 2 pictures in an open roll still give `rollId`
    // when an archived one holds 5.
    if (isArchived(roll)) {
      if (held > best.archivedHeld) {
        best.archivedRollId = roll.rollId;
        best.archivedTitle = roll.title;
        best.archivedHeld = held;
      }
    } else if (held > best.held) {
      best.rollId = roll.rollId;
      best.title = roll.title;
      best.held = held;
    }
    readPictures(run);
  });
}

void RollHoldingLookup::finish(const std::shared_ptr<Run>& run, RollResult<FolderInRolls> result) {
  if (result.ok()) {
    // Replaces the folder's earlier answer, and "no roll" is remembered as well; failures are not,
    // so the next call tries again.
    m_recent.insert(run->folder, {QDateTime::currentMSecsSinceEpoch(), result.value()});
    const FolderInRolls& found = result.value();
    if (!found.rollId.isEmpty())
      Log::line(QStringLiteral("🔎 ") + kPrefix +
                QStringLiteral("文件夹的 %1 张图片已在 ROLL %2 中: ").arg(found.held).arg(found.rollId) + run->folder);
    if (!found.archivedRollId.isEmpty())
      Log::line(QStringLiteral("🔎 ") + kPrefix +
                QStringLiteral("文件夹的 %1 张图片已在已归档的 ROLL %2 中: ").arg(found.archivedHeld).arg(found.archivedRollId) +
                run->folder);
  } else {
    Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("无法查找文件夹的图片是否已在 ROLL 中: ") +
              result.failure().localizedDescription());
  }
  // Taken out of the run first, so the run no longer holds the callback while it executes.
  auto done = std::move(run->done);
  done(std::move(result));
}
