#include "analysis/vision/BoardIndexService.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <cmath>
#include <system_error>

#include "analysis/vision/BoardComposer.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/FileAccess.h"
#include "platform/Log.h"

namespace {
void logLine(const QString& text) { Log::line(QStringLiteral("BOARD_INDEX - ") + text); }
}  // namespace

BoardIndexService::Grid BoardIndexService::gridSize(int count) {
  if (count < 1) return {2, 1};
  const int side = int(std::ceil(std::sqrt(double(count))));
  int columns = 40;
  for (int choice : {2, 4, 6, 9, 12, 18, 24, 36, 40}) {
    // A column count that would need more than 25 rows is passed over, so a
    // chunk never loses pictures to a short grid.
    if (choice >= side && (count + choice - 1) / choice <= kMaxRows) {
      columns = choice;
      break;
    }
  }
  return {columns, std::min((count + columns - 1) / columns, kMaxRows)};
}

QString BoardIndexService::boardFileName(const QString& prefix, Grid grid, int count, int index) {
  return prefix + QString::asprintf("w%02dxh%02d_%dp_idx_%03d.jpg", grid.columns, grid.rows, count, index);
}

std::optional<QString> BoardIndexService::makeIndexFolder(const QString& folderPath, QString* error, bool* notAFolder) {
  return VisionIndexFolder::makeIndexFolder(folderPath, error, notAFolder);
}

std::optional<QString> BoardIndexService::ensureIndexDirectory(const QString& folderPath) {
  const bool existed = QFileInfo(VisionIndexFolder::indexFolderPath(folderPath)).isDir();
  QString error;
  bool notAFolder = false;
  const auto folder = makeIndexFolder(folderPath, &error, &notAFolder);
  if (!folder) {
    logLine(!notAFolder ? QStringLiteral("创建 _index 目录失败: ") + error
            : QFileInfo(VisionIndexFolder::indexFolderPath(folderPath)).isSymLink()
                ? error
                : QStringLiteral("_index 路径存在但不是目录"));
    return std::nullopt;
  }
  if (!existed) logLine(QStringLiteral("创建 _index 目录: ") + *folder);
  return folder;
}

QStringList BoardIndexService::writeBoards(const QStringList& paths, const QString& folder, const QString& namePrefix,
                                           const BatchHooks& hooks) {
  const int n = int(paths.size());
  const int batches = (n + kChunkSize - 1) / kChunkSize;
  QStringList written;
  for (int b = 0; b < batches; ++b) {
    if (hooks.cancelled && hooks.cancelled()) break;
    const int first = b * kChunkSize;
    const QStringList chunk = paths.mid(first, kChunkSize);
    const int count = int(chunk.size());
    if (hooks.willStart) hooks.willStart(b, batches, first, count);
    const Grid grid = gridSize(count);
    const auto board = BoardComposer::fillBoard(chunk, grid.columns, grid.rows, [&](double f) {
      if (hooks.progress) hooks.progress(b, f);
    });
    const QString path = QDir(folder).filePath(boardFileName(namePrefix, grid, count, b));
    const bool ok = board->save(path);
    if (ok) written << path;
    if (hooks.saved) hooks.saved(path, ok);
  }
  return written;
}

void BoardIndexService::generateAsync(const QString& folderPath, const QStringList& fileNames, ProgressHandler progress,
                                      Completion completion, const QObject* context) {
  const Background::Delivery deliver(context);
  BoardComposer::runInBackground([this, folderPath, fileNames, progress, completion, deliver] {
    generate(folderPath, fileNames, progress, completion, deliver);
  });
}

void BoardIndexService::generate(const QString& folderPath, const QStringList& fileNames, ProgressHandler progress,
                                 Completion completion, const QObject* context) {
  generate(folderPath, fileNames, std::move(progress), std::move(completion), Background::Delivery(context));
}

void BoardIndexService::generate(const QString& folderPath, const QStringList& fileNames, ProgressHandler progress,
                                 Completion completion, const Background::Delivery& deliver) {
  const int n = int(fileNames.size());
  logLine(QStringLiteral("图像数量: %1").arg(n));
  const auto indexFolder = ensureIndexDirectory(folderPath);
  if (!indexFolder) {
    logLine(QStringLiteral("无法创建 _index 目录"));
    deliver([completion] { completion({}); });
    return;
  }
  // A run killed mid-write left hidden temporaries beside the boards.
  FileAccess::removeStaleTemporaries(*indexFolder, AtomicWrite::isTemporaryName);
  const QString stamp = VisionIndexFolder::runStamp();
  const int batches = (n + kChunkSize - 1) / kChunkSize;
  logLine(QStringLiteral("需要生成 %1 个板图文件").arg(batches));
  const QDir folder(folderPath);
  QStringList paths;
  for (const QString& name : fileNames) paths << folder.filePath(name);

  BatchHooks hooks;
  hooks.willStart = [](int b, int total, int first, int count) {
    logLine(QStringLiteral("板图 %1/%2: 图像 %3-%4 (%5 张)").arg(b + 1).arg(total).arg(first + 1).arg(first + count).arg(count));
  };
  hooks.progress = [&](int b, double f) {
    if (!progress) return;
    const double overall = (b + f) / batches;
    deliver([progress, overall] { progress(overall); });
  };
  hooks.saved = [](const QString& path, bool ok) {
    logLine((ok ? QStringLiteral("保存成功: ") : QStringLiteral("保存失败: ")) + path);
  };
  const QStringList boards = writeBoards(paths, *indexFolder, QStringLiteral("recog_board_") + stamp + QLatin1Char('_'), hooks);
  if (boards.isEmpty())
    logLine(QStringLiteral("所有板图保存失败"));
  else
    logLine(QStringLiteral("成功保存 %1 个板图文件").arg(boards.size()));
  deliver([completion, boards] { completion(boards); });
}
