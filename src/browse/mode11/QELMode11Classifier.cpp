// The classifier panel's four folder tools as creative mode starts them: the
// alerts of the session's checks, confirmations, the progress card and the
// result messages. The work
// itself (index run, grouping, clean-up, watermark reading, App ID copies) is
// the analysis engine's and runs off the GUI thread.
#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cmath>
#include <variant>

#include "analysis/vision/CreativeClassifier.h"
#include "analysis/vision/NameWork.h"
#include "analysis/vision/WatermarkMosaics.h"
#include "state/QELModeState.h"
#include "browse/mode11/NameGroupingProgressView.h"
#include "browse/mode11/QELMode11View.h"
#include "ui/ModalAlert.h"

namespace {

// The answer is the pressed button's place in the list, so only 继续 (0) counts as yes; 取消 (1) and a
// negative answer both count as no. Keep 继续 first: with the two swapped, cancelling would start
// the renames or copies.
bool confirm(QWidget* parent, const QString& title, const QString& message) {
  return ModalAlert{ModalAlert::Style::warning, title, message, {QStringLiteral("继续"), QStringLiteral("取消")}}.run(
             parent) == 0;
}

// The card's bar over a grouping run: fixed marks for the steps before the
// renames, the second half of the bar for the renames themselves.
double classifierNameGroupingFraction(EDIT1_NAMEWORK::Stage stage, int done, int total) {
  // The first four stages ignore done and total and give a fixed mark; only renaming moves within
  // its stage.
  switch (stage) {
    case EDIT1_NAMEWORK::Stage::listed:
      return 0.1;
    case EDIT1_NAMEWORK::Stage::filtered:
      return 0.2;
    case EDIT1_NAMEWORK::Stage::labelled:
      return 0.3;
    case EDIT1_NAMEWORK::Stage::grouped:
      return 0.5;
    case EDIT1_NAMEWORK::Stage::renaming:
      // With nothing to rename the bar stays at half instead of dividing by zero. The product 0.5
      // * done is already a double, so no integer division cuts it off: 30 of 120 gives 0.5 + 15.0
      // / 120 = 0.625, and 120 of 120 gives 1.
      return total > 0 ? 0.5 + 0.5 * done / total : 0.5;
  }
  return 0;
}

}  // namespace

// Each action holds a guarded pointer, not the view itself, so one triggered after the view is
// destroyed does nothing.
QList<ClassifierPanelAction> QELMode11View::classifierPanelActions() {
  QPointer<QELMode11View> self(this);
  const auto call = [self](void (QELMode11View::*fn)()) {
    return [self, fn] {
      if (self) (self->*fn)();
    };
  };
  // The leading :: picks the free function; without it the name would find this member, which
  // takes no arguments. The four callbacks have the same type, so a swapped pair would still
  // compile and start the wrong tool.
  return ::classifierPanelActions(call(&QELMode11View::startNameGrouping), call(&QELMode11View::startPrefixCleanup),
                                  call(&QELMode11View::startWatermarkReading),
                                  call(&QELMode11View::startOrganizeByAppID));
}

// MARK: progress card

QAbstractButton* QELMode11View::abortButton() const {
  // Grouping and App ID copies show the card without setting either handle, so they have no abort
  // button and the result is null. The watermark task is asked first, in the same precedence as
  // refreshProgressCard, so the button returned is the one on screen.
  if (!m_progress.showing) return nullptr;
  if (m_watermarkTask) return m_abortWatermark;
  if (m_indexRun) return m_abortIndex;
  return nullptr;
}

// Replaces the whole card state. A caller that moves only some values copies m_progress, changes
// those and passes the copy back, which keeps the start time and title. Set or reset m_indexRun
// and m_watermarkTask before calling, since the abort buttons' visibility is read from them here.
void QELMode11View::setProgress(const Progress& progress) {
  m_progress = progress;
  refreshProgressCard();
}

void QELMode11View::refreshProgressCard() {
  m_progressView->setValues(m_progress.fraction, m_progress.current, m_progress.total, m_progress.startTime,
                            m_progress.title);
  m_abortWatermark->setVisible(m_progress.showing && m_watermarkTask);
  m_abortIndex->setVisible(m_progress.showing && m_indexRun && !m_watermarkTask);
  // Comes after the buttons are shown or hidden, because hidden widgets normally take no room in a
  // Qt layout and the fitting size depends on them. The overlays are placed with that new size
  // before the card becomes visible.
  m_progressHost->adjustSize();
  placeOverlays();
  m_progressHost->setVisible(m_progress.showing);
  if (m_progress.showing) m_progressHost->raise();
}

// On a refusal the user has already been told when this returns nothing, so callers just stop.
// Reading and sorting by App ID pass true for needsImages; grouping and prefix clean-up pass
// false.
std::optional<QString> QELMode11View::folderForTool(bool needsImages) {
  const auto folder = session().creative().folderForTool(needsImages);
  if (const auto* path = std::get_if<QString>(&folder)) return *path;
  showRefusal(std::get<CreativeControls::Refusal>(folder));
  return std::nullopt;
}

bool QELMode11View::refuseWhileBusy() {
  // Grouping and App ID copies have no handle of their own, so the visible card's title is what
  // reports them as running. True means the alert has been shown and the caller must stop.
  const auto refusal = CreativeControls::busyRefusal(
      bool(m_indexRun), bool(m_watermarkTask), m_progress.showing ? std::optional(m_progress.title) : std::nullopt);
  if (refusal) showRefusal(*refusal);
  return refusal.has_value();
}

void QELMode11View::showRefusal(const CreativeControls::Refusal& refusal) {
  if (refusal.logLine) log(*refusal.logLine);
  showAlert(refusal.title, refusal.message);
}

// MARK: Vision index before a tool

void QELMode11View::runVisionIndexThen(const QString& folder, std::function<void(bool written)> next) {
  // Asked again although the tools ask at their start: an alert or an asynchronous lookup lies
  // between, and other work may have begun. When refused, next is dropped without being called.
  if (refuseWhileBusy()) return;
  const QStringList files = state().imageFiles.get();
  // Cleared for each run, so an earlier abort request cannot make this run's result count as
  // cancelled.
  m_indexRunCancelled = false;
  QPointer<QELMode11View> self(this);
  m_indexRun = VisionIndexService::shared().generateIndex(
      files, folder,
      [self, next = std::move(next)](const VisionIndexService::Outcome& outcome) {
        if (!self) return;
        // Released before the card is refreshed and before next runs. Otherwise the run would
        // still count as busy, and the card of the grouping that follows would offer the index
        // run's abort button.
        self->m_indexRun.reset();
        Progress hidden = self->m_progress;
        hidden.showing = false;
        self->setProgress(hidden);
        // Either sign is enough: a run may finish before it notices the cancel, and the user's
        // request still has to stop the tool that was to follow. next is not called then.
        if (outcome.cancelled || self->m_indexRunCancelled) {
          self->m_indexRunCancelled = false;
          self->log(QStringLiteral("Vision 索引生成已由用户取消"));
          return;
        }
        // A failed run goes on too, with false; both callers then continue with the data already
        // there.
        next(outcome.succeeded());
      },
      [self](int done, int total) {
        // A report that arrives after the run was released is dropped, so it cannot overwrite the
        // card of the next tool.
        if (!self || !self->m_indexRun) return;
        const double fraction = total > 0 ? double(done) / total : 0;
        Progress now = self->m_progress;
        now.fraction = fraction;
        // The count shown is the fraction scaled to the current picture list, not the service's
        // own done value: 25 of 50 with 201 pictures gives floor(100.5) = 100.
        now.current = int(std::floor(fraction * self->state().imageFiles->size()));
        self->setProgress(now);
        self->log(QStringLiteral("Vision 索引生成进度: %1%").arg(int(fraction * 100)));
      },
      this);
  // Set once m_indexRun holds the run, so the refresh shows its abort button.
  setProgress({true, 0, 0, int(files.size()), QDateTime::currentDateTime(), QStringLiteral("正在生成 Vision 索引")});
}

void QELMode11View::abortVisionIndexRun() {
  if (!m_indexRun) return;
  log(QStringLiteral("用户请求中止 Vision 索引生成"));
  // Set before cancel(), so the finishing callback finds it however soon it comes. The handle and
  // the card stay until that callback, which means other tools are refused until the run has
  // really ended.
  m_indexRunCancelled = true;
  m_indexRun->cancel();
}

// MARK: name grouping

void QELMode11View::startNameGrouping() {
  log(QStringLiteral("开始文件名分组操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(false);
  if (!folder) return;
  const QString path = *folder;
  QPointer<QELMode11View> self(this);
  // The lookup answers later, so the folder is captured by value: the selection may have changed
  // by then, and the tool must keep to the folder it was started for.
  CreativeClassifier::hasVisionIndexAsync(path, state().imageFiles.get(), this, [self, path](bool found) {
    if (!self) return;
    if (found) {
      self->confirmNameGrouping(path);
      return;
    }
    const int answer =
        ModalAlert{ModalAlert::Style::informational, QStringLiteral("需要 Vision 分类数据"),
                   QStringLiteral("未找到 Vision 索引数据。\n\n为了基于 MARK 类型进行更准确的分组，建议先生成 Vision "
                                  "分类索引。\n\n注意：分组会重命名当前文件夹中的所有文件，每个 JPG 都会加上组编号前缀"
                                  "（如 _G001_）；其他文件夹中的 RAW 文件保持原名，JPG 与 RAW 将无法再按文件名配对。"
                                  "使用「清理前缀」可恢复原文件名。\n\n是否现在生成 Vision 索引？\n（这将需要一些时间，取决于文件数量）"),
                   {QStringLiteral("先生成索引"), QStringLiteral("直接分组（不使用 MARK 类型）"), QStringLiteral("取消")}}
            .run(self);
    // Answers follow the button order: 0 makes the index first, 1 groups without it, 2 or a
    // negative value cancels. Reordering the buttons means changing these tests as well.
    if (answer == 0) {
      // This way leads to the renames with no further confirmation; the alert just answered
      // already described them. Grouping without an index still passes through
      // confirmNameGrouping.
      self->startVisionIndexThenGroup(path);
    } else if (answer == 2 || answer < 0) {
      self->log(QStringLiteral("用户取消了文件名分组操作"));
    } else {
      self->confirmNameGrouping(path);
    }
  });
}

void QELMode11View::confirmNameGrouping(const QString& folder) {
  if (!confirm(this, QStringLiteral("文件名分组"),
               QStringLiteral("将对当前目录中的所有文件进行分组并重命名。\n文件将被添加组编号前缀（如 _G001_）。\n\n是否继续？"))) {
    log(QStringLiteral("用户取消了文件名分组操作"));
    return;
  }
  performNameGrouping(folder);
}

void QELMode11View::startVisionIndexThenGroup(const QString& folder) {
  if (state().imageFiles->isEmpty()) {
    showAlert(QStringLiteral("错误"), QStringLiteral("没有图像文件"));
    return;
  }
  log(QStringLiteral("开始生成 Vision 索引，然后进行分组"));
  // Capturing this is enough here, because runVisionIndexThen calls the continuation only after
  // checking its own guarded pointer.
  runVisionIndexThen(folder, [this, folder](bool written) {
    log(written ? QStringLiteral("Vision 索引生成完成，开始分组")
                : QStringLiteral("Vision 索引生成失败，使用现有数据继续分组"));
    performNameGrouping(folder);
  });
}

void QELMode11View::performNameGrouping(const QString& folder) {
  Progress start = m_progress;
  // The card goes up before the files are counted, so refuseWhileBusy sees the grouping from its
  // first step.
  start.showing = true;
  start.title = QStringLiteral("正在分组文件");
  start.fraction = 0;
  start.current = 0;
  start.startTime = QDateTime::currentDateTime();
  setProgress(start);
  QPointer<QELMode11View> self(this);
  const auto bookmark = state().folderBookmarkData.get();
  CreativeClassifier::countFolderFilesAsync(folder, bookmark, this, [self, folder](int count) {
    if (!self) return;
    Progress now = self->m_progress;
    now.total = count;
    self->setProgress(now);
    // Progress reports carry no stage, so the stage callback stores the latest one here and the
    // progress callback reads it to choose the bar's mark. It is shared because both callbacks
    // outlive this function.
    auto stage = std::make_shared<EDIT1_NAMEWORK::Stage>(EDIT1_NAMEWORK::Stage::listed);
    EDIT1_NAMEWORK::groupFilesAsync(
        folder, self->state().folderBookmarkData.get(),
        [self, stage](int done, int total) {
          if (!self) return;
          Progress p = self->m_progress;
          p.fraction = classifierNameGroupingFraction(*stage, done, total);
          p.current = done;
          p.total = total;
          self->setProgress(p);
        },
        [stage](EDIT1_NAMEWORK::Stage reached) { *stage = reached; },
        [self](const EDIT1_NAMEWORK::GroupOutcome& outcome) {
          if (self) self->showNameGroupingResult(int(outcome.groups.size()), outcome.renamed, outcome.errorMessage);
        },
        self);
  });
}

void QELMode11View::showNameGroupingResult(int groups, int renamed, const std::optional<QString>& error) {
  Progress hidden = m_progress;
  hidden.showing = false;
  setProgress(hidden);
  // An error can come with a count above zero, as files may have been renamed before it; the
  // message gives both.
  if (error) {
    log(QStringLiteral("文件名分组失败: ") + *error);
    showAlert(QStringLiteral("分组完成（有错误）"),
              QStringLiteral("已重命名 %1 个文件。\n\n错误信息：%2").arg(renamed).arg(*error));
    return;
  }
  log(QStringLiteral("文件名分组成功，重命名 %1 个文件，共 %2 组").arg(renamed).arg(groups));
  showAlert(QStringLiteral("分组完成"),
            QStringLiteral("成功重命名 %1 个文件，共分为 %2 组。\n\n请刷新文件夹以查看更新后的文件名。").arg(renamed).arg(groups));
  // Grouping was given the folder and bookmark, not the state, so the picture list still has the
  // old names until the folder is loaded again.
  runOnMainQueue([this] { loadFolder(); });
}

// MARK: prefix clean-up

void QELMode11View::startPrefixCleanup() {
  log(QStringLiteral("开始清理分类前缀操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(false);
  if (!folder) return;
  if (!confirm(this, QStringLiteral("清理分类前缀"),
               QStringLiteral("将移除当前目录中所有文件的分类前缀（_GNNN_）。\n\n此操作不可撤销，是否继续？"))) {
    log(QStringLiteral("用户取消了清理分类前缀操作"));
    return;
  }
  QPointer<QELMode11View> self(this);
  EDIT1_NAMEWORK::cleanGroupPrefixesAsync(
      *folder, state().folderBookmarkData.get(),
      [self](const EDIT1_NAMEWORK::RenameOutcome& outcome) {
        if (self) self->showPrefixCleanupResult(outcome.renamed, outcome.errorMessage);
      },
      this);
}

void QELMode11View::showPrefixCleanupResult(int processed, const std::optional<QString>& error) {
  // As with grouping, an error does not mean that nothing was done: the count tells how many files
  // were processed.
  if (error) {
    log(QStringLiteral("清理分类前缀失败: ") + *error);
    showAlert(QStringLiteral("清理完成（有错误）"),
              QStringLiteral("已处理 %1 个文件。\n\n错误信息：%2").arg(processed).arg(*error));
    return;
  }
  log(QStringLiteral("清理分类前缀成功，处理 %1 个文件").arg(processed));
  showAlert(QStringLiteral("清理完成"),
            QStringLiteral("成功移除 %1 个文件的分类前缀。\n\n请刷新文件夹以查看更新后的文件名。").arg(processed));
  runOnMainQueue([this] { loadFolder(); });
}

// MARK: App ID watermarks

void QELMode11View::startWatermarkReading() {
  log(QStringLiteral("开始 APPID 水印读取操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(true);
  if (!folder) return;
  const QString path = *folder;
  QPointer<QELMode11View> self(this);
  CreativeClassifier::loadMarkTagsAsync(path, state().imageFiles.get(), this,
                                        [self, path](const QMap<QString, QString>& marks) {
                                          if (!self) return;
                                          // The list as it is now: a reload may have come meanwhile.
                                          const QStringList people = CreativeClassifier::peoplePictures(
                                              self->state().imageFiles.get(), marks);
                                          // True lets an empty result offer an index run, since
                                          // missing labels may be the reason no one was found.
                                          self->runWatermarkReading(people, path, true);
                                        });
}

void QELMode11View::startVisionIndexThenReadWatermarks(const QString& folder) {
  log(QStringLiteral("开始生成 Vision 索引，然后读取 APPID 水印"));
  runVisionIndexThen(folder, [this, folder](bool written) {
    log(written ? QStringLiteral("Vision 索引生成完成，开始读取 APPID 水印")
                : QStringLiteral("Vision 索引生成失败，使用现有数据继续读取 APPID 水印"));
    // Loading the labels is a second asynchronous step after the index run, and the view may be
    // gone by its answer, so it needs a guard of its own.
    QPointer<QELMode11View> self(this);
    CreativeClassifier::loadMarkTagsAsync(folder, state().imageFiles.get(), this,
                                          [self, folder](const QMap<QString, QString>& marks) {
                                            if (!self) return;
                                            const QStringList people = CreativeClassifier::peoplePictures(
                                                self->state().imageFiles.get(), marks);
                                            // False ends the tool with a plain message if there is
                                            // still no one, so index run and label lookup cannot
                                            // repeat in a circle.
                                            self->runWatermarkReading(people, folder, false);
                                          });
  });
}

void QELMode11View::runWatermarkReading(const QStringList& files, const QString& folder, bool offerIndexRun) {
  if (files.isEmpty()) {
    if (!offerIndexRun) {
      // The index was just made: making it again would find no one either.
      showAlert(QStringLiteral("未找到符合条件的文件"), QStringLiteral("未找到标记为 PEOPLE 或 PORTRAIT 类型的文件。"));
      return;
    }
    const int answer =
        ModalAlert{ModalAlert::Style::informational, QStringLiteral("未找到符合条件的文件"),
                   QStringLiteral("未找到标记为 PEOPLE 或 PORTRAIT 类型的文件。\n\n请先为当前文件夹生成 Vision 索引。"),
                   {QStringLiteral("先生成索引"), QStringLiteral("取消")}}
            .run(this);
    if (answer == 0)
      startVisionIndexThenReadWatermarks(folder);
    else
      log(QStringLiteral("用户取消了 APPID 水印读取操作"));
    return;
  }
  if (m_watermarkTask) return;  // another reading started while the labels loaded
  log(QStringLiteral("找到 %1 个 PEOPLE/PORTRAIT 文件（共 %2 个文件）").arg(files.size()).arg(state().imageFiles->size()));
  auto task = std::make_shared<WatermarkAppIDReaderTask>();
  // The view's copy of the pointer marks the current reading. Callbacks compare their own task
  // with it, and a mismatch means that reading was aborted or replaced. It is set before the card
  // so the abort button appears.
  m_watermarkTask = task;
  setProgress({true, 0, 0, int(files.size()), QDateTime::currentDateTime(), QStringLiteral("正在提取水印")});
  QPointer<QELMode11View> self(this);
  const int count = int(files.size());
  CreativeClassifier::readWatermarksAsync(
      task, folder, files, this,
      [self, task, count](int done, int total) {
        // Only the current reading moves the card.
        if (!self || self->m_watermarkTask != task) return;
        const double p = total > 0 ? double(done) / total : 0;
        Progress now = self->m_progress;
        now.fraction = p;
        // The fraction covers extraction and then the mosaics with text recognition. Below 0.9 the
        // count is scaled, so 0.5 of 40 files shows 20; from 0.9 on all 40 count as extracted and
        // only the title tells what is going on.
        if (p < 0.9) {
          now.title = QStringLiteral("正在提取水印");
          now.current = int(std::floor(p * count));
        } else {
          now.title = QStringLiteral("正在生成索引拼图并识别文本");
          now.current = count;
        }
        self->setProgress(now);
      },
      [self, task, files](const QStringList& mosaics) {
        if (self) self->finishWatermarkReading(task, mosaics, files);
      });
}

void QELMode11View::finishWatermarkReading(const std::shared_ptr<WatermarkAppIDReaderTask>& task,
                                           const QStringList& mosaics, const QStringList& files) {
  // An aborted reading's late answer neither hides a newer reading's card
  // nor clears its task.
  if (task != m_watermarkTask) {
    // abortWatermarkTask has already hidden the card and told the user, so only the log line is
    // left to write.
    if (task->isCancelled()) log(QStringLiteral("APPID 水印读取已由用户取消"));
    return;
  }
  // Reset before the card is refreshed, so its abort button goes too and a new reading can start.
  m_watermarkTask.reset();
  Progress hidden = m_progress;
  hidden.showing = false;
  setProgress(hidden);
  if (mosaics.isEmpty()) {
    log(QStringLiteral("水印索引拼图生成失败"));
    showAlert(QStringLiteral("生成失败"), QStringLiteral("未能生成水印索引拼图"));
    return;
  }
  const QString first = mosaics.first();
  log(QStringLiteral("水印索引拼图生成完成: ") + first);
  // The result folder and the text file's name both come from the first mosaic, so the text is
  // looked for beside it.
  const QString outputFolder = QFileInfo(first).absolutePath();
  const QString textName = CreativeClassifier::textResultFileName(QFileInfo(first).fileName());
  const QString textPath = QDir(outputFolder).filePath(textName);
  QPointer<QELMode11View> self(this);
  CreativeClassifier::textResultExistsAsync(
      textPath, this, [self, textPath, textName, outputFolder, files, mosaics](bool exists) {
        if (!self) return;
        QString message = QStringLiteral("成功提取 %1 个文件的水印区域，\n生成 %2 个索引拼图文件").arg(files.size()).arg(mosaics.size());
        // Mosaics can exist without recognised text. Only when the text file is there does the
        // message name it and the alert offer to reveal it.
        if (exists) message += QStringLiteral("\n\n已识别并保存文本内容到: ") + textName;
        message += QStringLiteral("\n\n文件保存在: ") + outputFolder;
        if (exists)
          self->showRevealAlert(QStringLiteral("水印索引生成完成"), message, textPath, true);
        else
          self->showAlert(QStringLiteral("水印索引生成完成"), message);
      });
}

void QELMode11View::abortWatermarkTask() {
  if (!m_watermarkTask) return;
  log(QStringLiteral("用户请求中止 APPID 水印读取任务"));
  // Cancelled before the view lets go of it, as the pointer is needed for the call. Unlike an
  // index run, the reading is detached at once: the card goes and another tool may start while the
  // old task is still stopping, and its late callbacks fail the task comparison.
  m_watermarkTask->cancel();
  m_watermarkTask.reset();
  Progress hidden = m_progress;
  hidden.showing = false;
  setProgress(hidden);
  showAlert(QStringLiteral("操作已取消"), QStringLiteral("APPID 水印读取已中止。"));
}

void QELMode11View::startOrganizeByAppID() {
  log(QStringLiteral("开始按 APPID 归类操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(true);
  if (!folder) return;
  const QString path = *folder;
  QPointer<QELMode11View> self(this);
  // The newest text file made for this folder, not a sibling's.
  CreativeClassifier::findTextResultAsync(path, this, [self, path](const std::optional<QString>& textFile) {
    if (!self) return;
    // Sorting works from the text file that watermark reading saves, so without one there is
    // nothing to sort by and the user is sent to that tool first.
    if (!textFile) {
      self->showAlert(QStringLiteral("未找到文本识别结果"),
                      QStringLiteral("未找到文本识别结果文件。\n\n请先运行「APPID 水印读取」功能。"));
      return;
    }
    self->log(QStringLiteral("找到文本识别结果文件: ") + *textFile);
    self->confirmOrganize(path, *textFile);
  });
}

void QELMode11View::confirmOrganize(const QString& folder, const QString& textFile) {
  if (!confirm(this, QStringLiteral("按 APPID 归类"),
               QStringLiteral("将根据识别到的 APPID 对文件进行归类。\n文件将被复制到 _XHS/XHS_XXXXX/ 文件夹中。\n\n是否继续？"))) {
    log(QStringLiteral("用户取消了按 APPID 归类操作"));
    return;
  }
  // The total is unknown until the first progress report, so the card starts at 0 of 0. No handle
  // is set, so it has no abort button.
  setProgress({true, 0, 0, 0, QDateTime::currentDateTime(), QStringLiteral("正在按 APPID 归类")});
  QPointer<QELMode11View> self(this);
  const auto bookmark = state().folderBookmarkData.get();
  CreativeClassifier::organizeByAppIDAsync(
      textFile, folder, bookmark, this,
      [self](int copied, int total) {
        if (!self) return;
        Progress now = self->m_progress;
        now.fraction = total > 0 ? double(copied) / total : 0;
        now.current = copied;
        now.total = total;
        self->setProgress(now);
      },
      [self](const QString& fileName) {
        // An empty name leaves the previous title standing instead of showing a copy of nothing.
        if (!self || fileName.isEmpty()) return;
        Progress now = self->m_progress;
        now.title = QStringLiteral("正在复制: ") + fileName;
        self->setProgress(now);
      },
      [self](bool success, const std::optional<QString>& outputPath, const std::optional<QString>& message) {
        if (self) self->finishOrganizeByAppID(success, outputPath, message);
      });
}

void QELMode11View::finishOrganizeByAppID(bool success, const std::optional<QString>& outputPath,
                                          const std::optional<QString>& message) {
  Progress hidden = m_progress;
  hidden.showing = false;
  setProgress(hidden);
  // Success without an output path is treated as a failure, since there would be no folder to
  // reveal. The optional message has two roles: a note added to a success, or the reason shown for
  // a failure.
  if (success && outputPath) {
    log(QStringLiteral("按 APPID 归类完成: ") + *outputPath);
    QString text = QStringLiteral("归类完成！\n\n文件已复制到: ") + *outputPath;
    if (message) text += QStringLiteral("\n\n注意: ") + *message;
    showRevealAlert(QStringLiteral("归类完成"), text, *outputPath, false);
    return;
  }
  log(QStringLiteral("按 APPID 归类失败"));
  showAlert(QStringLiteral("归类失败"), message.value_or(QStringLiteral("归类操作失败")));
}
