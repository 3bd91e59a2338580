/*
 * Flattens folder trees from the bottom up. cleanLayerStructure lists a folder, recurses into its
 * sub-folders, has handleExcludedFiles rename the known pages, then lists again and decides from
 * what is there now. A lone sub-folder with no counted picture beside it is emptied into its
 * parent and removed, and the loop looks at the result afresh. The only state is the disk itself,
 * so an old listing must not be used after a move. cleanInBackground feeds folders through this on
 * one serial pool, so its runs queue behind each other.
 */
#include "flow/FlowLayerClean.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/ImageFormats.h"
#include "platform/Log.h"
#include "platform/Trash.h"

namespace FlowLayerClean {
namespace {

struct Entry {
  QString name;
  bool isDirectory = false;
};

// The visible entries of `folder` in name order; nothing when it cannot be
// listed. A symbolic link is never a directory here.
std::optional<QList<Entry>> listVisible(const QString& folder) {
  FolderListing::Listing listing = FolderListing::list(folder, FolderListing::visible());
  if (!listing.ok()) return std::nullopt;
  FolderListing::sortByName(listing.entries);
  QList<Entry> entries;
  entries.reserve(listing.entries.size());
  for (const FolderListing::Entry& e : std::as_const(listing.entries))
    entries.append({e.name, e.kind == FolderListing::Kind::folder});
  return entries;
}

QString join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

bool isExcluded(const QString& name) { return excludedFileStrategy(name).has_value(); }

// Works from the caller's listing and changes only the disk, so `entries` is out of date
// afterwards and the caller has to list again.
void handleExcludedFiles(const QString& folder, const QList<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.isDirectory) continue;
    const QString& n = entry.name;
    // excludedFileStrategy ignores a leading "_" too, so without this test "_主页.png" would become
    // "__主页.png" on the next run.
    if (n.startsWith(QLatin1Char('_')) && isExcluded(n.mid(1))) continue;  // underscored by an earlier run
    const auto strategy = excludedFileStrategy(n);
    if (!strategy) continue;
    if (*strategy == ExcludedFileStrategy::rename) {
      const QString newName = QLatin1Char('_') + n;
      // With both "主页.png" and "_主页.png" present the first keeps its name. It still does not count
      // as a picture, since isExcluded knows both forms.
      if (FileAccess::kindOf(join(folder, newName)) != FileAccess::Kind::missing) {
        Log::line(QStringLiteral("⚠️ 目标文件名已存在，跳过改名: ") + newName);
        continue;
      }
      QString error;
      if (FileAccess::moveNoReplace(join(folder, n), join(folder, newName), &error))
        Log::line(QStringLiteral("📝 排除文件已改名: ") + n + QStringLiteral(" -> ") + newName);
      else
        Log::line(QStringLiteral("❌ 改名失败: ") + n + QStringLiteral(", error: ") + error);
    } else {
      // To the Trash: nothing in a user's folder is deleted outright.
      QString error;
      if (Trash::moveToTrash(join(folder, n), &error))
        Log::line(QStringLiteral("🗑️ 排除文件已删除: ") + n);
      else
        Log::line(QStringLiteral("❌ 删除失败: ") + n + QStringLiteral(", error: ") + error);
    }
  }
}

}  // namespace

// Strips one "_" and lower-cases before comparing: "_INS主页.PNG" becomes "ins主页.png" and matches
// the table, "my主页.png" matches the pattern below it, and "主页.jpg" matches neither.
std::optional<ExcludedFileStrategy> excludedFileStrategy(const QString& fileName) {
  QString name = fileName.startsWith(QLatin1Char('_')) ? fileName.mid(1) : fileName;
  name = name.toLower();
  static const QList<std::pair<QString, ExcludedFileStrategy>> table{
      {QStringLiteral("ins主页.png"), ExcludedFileStrategy::rename}};
  for (const auto& [excluded, strategy] : table)
    if (name == excluded.toLower()) return strategy;
  if (name.contains(QStringLiteral("主页")) && name.endsWith(QStringLiteral(".png"))) return ExcludedFileStrategy::rename;
  return std::nullopt;
}

// For A/B/C/x.jpg the recursion first reaches C, which has no sub-folder. B then takes x.jpg and
// loses C, and A takes x.jpg and loses B, leaving A/x.jpg.
void cleanLayerStructure(const QString& folder) {
  Blocking::assertAllowed("FlowLayerClean::cleanLayerStructure");
  // A loop instead of the tail call: each pass after a removal starts over.
  for (;;) {
    const auto first = listVisible(folder);
    if (!first) return;
    for (const Entry& entry : *first)
      if (entry.isDirectory) cleanLayerStructure(join(folder, entry.name));
    handleExcludedFiles(folder, *first);

    // The recursion and the renames may have changed this folder, so the decision below needs a
    // second listing.
    const auto second = listVisible(folder);
    if (!second) return;
    QList<QString> subfolders;
    int fileCount = 0;
    bool holdsImages = false;
    for (const Entry& entry : *second) {
      if (entry.isDirectory) {
        subfolders << entry.name;
        continue;
      }
      ++fileCount;
      const QString suffix = QFileInfo(entry.name).suffix().toLower();
      // Excluded pages raise fileCount but do not block the collapse; one ordinary picture does.
      // Other files, such as a text file, do not block it either.
      if (!isExcluded(entry.name) && ImageFormats::flowImageExtensions().contains(suffix)) holdsImages = true;
    }
    const QString d = QFileInfo(folder).fileName();
    const QString fileText = fileCount == 0 ? QStringLiteral("无文件") : QString::number(fileCount) + QStringLiteral(" 个文件");
    if (subfolders.isEmpty()) {
      Log::line(QStringLiteral("🔍 跳过展开 ") + d + QStringLiteral(": 没有子目录 (") + fileText + QLatin1Char(')'));
      return;
    }
    if (subfolders.size() > 1) {
      Log::line(QStringLiteral("🔍 跳过展开 ") + d + QStringLiteral(": 包含 %1 个子目录").arg(subfolders.size()));
      return;
    }
    if (holdsImages) {
      Log::line(QStringLiteral("🔍 跳过展开 ") + d + QStringLiteral(": 检测到图像文件 (%1 个文件)").arg(fileCount));
      return;
    }

    const QString e = subfolders.first();
    const QString inner = join(folder, e);
    Log::line(QStringLiteral("✅ 准备展开 ") + d + QStringLiteral(" / ") + e + QStringLiteral(" (") + fileText +
              QLatin1Char(')'));
    Log::line(QStringLiteral("🧹 展开冗余层级: ") + d + QStringLiteral(" / ") + e);
    // When the inner folder cannot be listed nothing is moved, and rmdir below decides whether it
    // was empty.
    if (const auto innerEntries = listVisible(inner)) {
      for (const Entry& entry : *innerEntries) {
        const QString source = join(inner, entry.name);
        const QString target = join(folder, entry.name);
        // A/B/B is such a clash: moving the inner B up would land on A/B, the folder being
        // emptied, so it stays and rmdir then fails.
        if (FileAccess::kindOf(target) != FileAccess::Kind::missing) {
          Log::line(QStringLiteral("⚠️ 跳过移动，目标已存在: ") + target);
          continue;
        }
        QString error;
        if (!FileAccess::moveNoReplace(source, target, &error))
          Log::line(QStringLiteral("❌ 移动文件失败: ") + source + QStringLiteral(" -> ") + target +
                    QStringLiteral(", error: ") + error);
      }
    }
    // rmdir only: whatever is left inside (a clash, a failed move, a hidden
    // file) keeps the folder. A folder that stays ends this folder's work,
    // so the walk never meets it again.
    if (::rmdir(QFile::encodeName(inner).constData()) != 0) {
      Log::line(QStringLiteral("❌ 删除冗余文件夹失败: ") + inner + QStringLiteral(", error: ") +
                FileAccess::userReason(errno));
      // Looping on would find the same lone sub-folder again and never end.
      return;
    }
  }
}

// Moves in the user's folders, one run at a time; a run asked for before
// quitting still happens.
static QThreadPool* cleanLane() {
  static QThreadPool* pool = WorkerPools::newSerialPool("FlowLayerClean", WorkerPools::Queued::finish);
  return pool;
}

void cleanInBackground(const QStringList& folders, const QObject* context, Background::Progress progress,
                       std::function<void()> done) {
  // The fresh CancelToken is kept by nobody here, so a run is not cancelled halfway through a
  // folder's moves. The list is captured by value because the job outlives this call.
  Background::runJob(
      cleanLane(), context, CancelToken(), std::move(progress),
      [folders](const Background::Job& job) {
        const int total = int(folders.size());
        int cleaned = 0;
        for (const QString& folder : folders) {
          cleanLayerStructure(folder);
          // Counts folders visited, not folders changed: one that cannot be listed still moves the
          // progress on. An empty list reports no progress.
          job.progress(++cleaned, total);
        }
      },
      std::move(done));
}

}  // namespace FlowLayerClean
