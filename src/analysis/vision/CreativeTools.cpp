// Creative mode's folder tools: the checks, the questions, the progress card's
// figures, the index run a tool may ask for first, and the file-name grouping
// with its clean-up. The App ID tools are in CreativeToolsAppID.cpp.
#include "analysis/vision/CreativeTools.h"

#include <QFileInfo>
#include <QPointer>
#include <cmath>
#include <variant>

#include "analysis/vision/CreativeClassifier.h"
#include "analysis/vision/NameWork.h"
#include "analysis/vision/WatermarkMosaics.h"
#include "platform/Log.h"
#include "services/files/PathUtils.h"
#include "services/navigation/BrowseSession.h"
#include "services/navigation/CreativeControls.h"
#include "state/QELModeState.h"

namespace {

// The card's bar over a grouping run: fixed marks for the steps before the
// renames, the second half of the bar for the renames themselves.
double groupingFraction(EDIT1_NAMEWORK::Stage stage, int done, int total) {
  // Only the renaming stage uses the counts: 30 of 120 files renamed gives 0.5 + 0.5 × 30 / 120 =
  // 0.625. The product starts with a double, so the division is not an integer one, and a total of
  // 0 stays at the half mark.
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
      return total > 0 ? 0.5 + 0.5 * done / total : 0.5;
  }
  return 0;
}

}  // namespace

// The order of the buttons is the meaning of the answer: 0 goes on, 1 cancels. The callers here go
// on with 0 alone, so a negative answer counts as a refusal too.
CreativeTools::Question CreativeTools::confirmation(const QString& title, const QString& message) {
  return {Question::Kind::warning, title, message, {QStringLiteral("继续"), QStringLiteral("取消")}};
}

// The session is the QObject parent and is also held by reference, so this object must not be used
// once the session is gone.
CreativeTools::CreativeTools(BrowseSession& session) : QObject(&session), m_session(session) {}

CreativeTools::~CreativeTools() {
  // A reading still running stops at its next check; its answer finds no one.
  if (m_watermarkTask) m_watermarkTask->cancel();
}

QELModeState& CreativeTools::state() const { return m_session.state(); }

void CreativeTools::log(const QString& text) const { Log::line(m_session.rules().name + QStringLiteral(" - ") + text); }

void CreativeTools::setAsker(Asker asker) { m_asker = std::move(asker); }

void CreativeTools::ask(const Question& question, Answer answer) {
  // Without an asker a question is answered with -1 at once, which the callers take as "no": no
  // files are renamed without a person's consent. Notices pass an empty answer, hence the test
  // before the call.
  if (!m_asker) {
    if (answer) answer(-1);
    return;
  }
  m_asker(question, std::move(answer));
}

void CreativeTools::notify(const QString& title, const QString& message) {
  ask({Question::Kind::notice, title, message, {QStringLiteral("确定")}}, {});
}

void CreativeTools::notifyWithReveal(const QString& title, const QString& message, const QString& revealPath,
                                     bool selectFile) {
  // The answer may come after this object is destroyed, so the callback holds a guarded pointer
  // instead of `this`. The other questions and background answers do the same.
  QPointer<CreativeTools> self(this);
  ask({Question::Kind::notice, title, message, {QStringLiteral("在文件管理器中查看"), QStringLiteral("确定")}},
      [self, revealPath, selectFile](int answer) {
        // Button 0 is the reveal; the confirm button and a negative answer need nothing more.
        if (!self || answer != 0) return;
        if (selectFile) {
          const QFileInfo file(revealPath);
          PathUtils::revealInFinder(file.absolutePath(), file.fileName());
          self->log(QStringLiteral("已在访达中打开并选中文件: ") + revealPath);
        } else {
          PathUtils::openInFinder(revealPath);
          self->log(QStringLiteral("已在访达中打开文件夹: ") + revealPath);
        }
      });
}

// MARK: progress

void CreativeTools::setProgress(const Progress& progress) {
  m_progress = progress;
  emit progressChanged();
}

// Only the showing flag changes. Title and figures stay in place, and performNameGrouping starts
// from such a copy.
void CreativeTools::hideProgress() {
  Progress hidden = m_progress;
  hidden.showing = false;
  setProgress(hidden);
}

// MARK: checks

bool CreativeTools::refuseWhileBusy() {
  // Three things count as busy: an index run, a watermark reading, and a card on screen, which
  // covers a grouping run. The refusal is logged and shown here, so a caller that gets true just
  // returns.
  const auto refusal = CreativeControls::busyRefusal(
      bool(m_indexRun), bool(m_watermarkTask), m_progress.showing ? std::optional(m_progress.title) : std::nullopt);
  if (!refusal) return false;
  if (refusal->logLine) log(*refusal->logLine);
  notify(refusal->title, refusal->message);
  return true;
}

// An empty result means the person has already been told why, so callers return without a notice
// of their own.
std::optional<QString> CreativeTools::folderForTool(bool needsImages) {
  const auto folder = m_session.creative().folderForTool(needsImages);
  if (const auto* path = std::get_if<QString>(&folder)) return *path;
  const auto& refusal = std::get<CreativeControls::Refusal>(folder);
  if (refusal.logLine) log(*refusal.logLine);
  notify(refusal.title, refusal.message);
  return std::nullopt;
}

// MARK: Vision index before a tool

void CreativeTools::runVisionIndexThen(const QString& folder,
                                       std::function<void(const VisionIndexService::Outcome& outcome)> next) {
  // Checked here as well as at the tool's start, because questions and a background lookup may lie
  // between the two. It must come before the card is shown below, since a showing card would
  // itself count as busy.
  if (refuseWhileBusy()) return;
  const QStringList files = state().imageFiles.get();
  // Cleared before each run, so an earlier abort cannot make this one count as cancelled.
  m_indexRunCancelled = false;
  QPointer<CreativeTools> self(this);
  m_indexRun = VisionIndexService::shared().generateIndex(
      files, folder,
      [self, next = std::move(next)](const VisionIndexService::Outcome& outcome) {
        if (!self) return;
        // The run and the card are cleared before `next` is called, because refuseWhileBusy looks
        // at both and would otherwise turn away a tool that `next` starts.
        self->m_indexRun.reset();
        self->hideProgress();
        // Either sign of a cancel ends the chain here without calling `next`, so nothing is
        // renamed after an abort. A failed run does reach `next`, which has to test
        // outcome.succeeded() itself.
        if (outcome.cancelled || self->m_indexRunCancelled) {
          self->m_indexRunCancelled = false;
          self->log(QStringLiteral("Vision 索引生成已由用户取消"));
          return;
        }
        next(outcome);
      },
      [self](int done, int total) {
        // Progress arriving once the run has been reset is dropped, so it cannot overwrite the
        // figures of the step that follows.
        if (!self || !self->m_indexRun) return;
        const double fraction = total > 0 ? double(done) / total : 0;
        Progress now = self->m_progress;
        now.fraction = fraction;
        // The run's own counts are not shown as they come but scaled to the number of pictures: 25
        // of 100 with 250 pictures is a fraction of 0.25 and shows 62, rounded down from 62.5.
        now.current = int(std::floor(fraction * self->state().imageFiles->size()));
        self->setProgress(now);
        self->log(QStringLiteral("Vision 索引生成进度: %1%").arg(int(fraction * 100)));
      },
      this);
  // Replaces the whole card, so no figure of an earlier tool remains; the total is the number of
  // files handed to the run.
  setProgress({true, 0, 0, int(files.size()), QDateTime::currentDateTime(), QStringLiteral("正在生成 Vision 索引")});
}

void CreativeTools::abortIndexRun() {
  if (!m_indexRun) return;
  log(QStringLiteral("用户请求中止 Vision 索引生成"));
  // The flag goes up before the cancel, so the completion treats the run as cancelled even if its
  // outcome does not say so.
  m_indexRunCancelled = true;
  m_indexRun->cancel();
}

// MARK: name grouping

void CreativeTools::startNameGrouping() {
  log(QStringLiteral("开始文件名分组操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(false);
  if (!folder) return;
  const QString path = *folder;
  QPointer<CreativeTools> self(this);
  // The lookup runs on a worker, so the rest of the tool continues in this callback, with the path
  // taken before it started.
  CreativeClassifier::hasVisionIndexAsync(path, state().imageFiles.get(), this, [self, path](bool found) {
    if (!self) return;
    if (found) {
      self->confirmNameGrouping(path);
      return;
    }
    self->ask({Question::Kind::notice, QStringLiteral("需要 Vision 分类数据"),
               QStringLiteral("未找到 Vision 索引数据。\n\n为了基于 MARK 类型进行更准确的分组，建议先生成 Vision "
                              "分类索引。\n\n注意：分组会重命名当前文件夹中的所有文件，每个 JPG 都会加上组编号前缀"
                              "（如 _G001_）；其他文件夹中的 RAW 文件保持原名，JPG 与 RAW 将无法再按文件名配对。"
                              "使用「清理前缀」可恢复原文件名。\n\n是否现在生成 Vision 索引？\n（这将需要一些时间，取决于文件数量）"),
               {QStringLiteral("先生成索引"), QStringLiteral("直接分组（不使用 MARK 类型）"), QStringLiteral("取消")}},
              [self, path](int answer) {
                // Answer 0 makes the index first, 1 groups without it, and 2 or a negative value
                // cancels. Only the direct way passes through confirmNameGrouping; on the index
                // way this question, which already tells of the renaming, is the consent.
                if (!self) return;
                if (answer == 0)
                  self->startVisionIndexThenGroup(path);
                else if (answer == 2 || answer < 0)
                  self->log(QStringLiteral("用户取消了文件名分组操作"));
                else
                  self->confirmNameGrouping(path);
              });
  });
}

void CreativeTools::confirmNameGrouping(const QString& folder) {
  QPointer<CreativeTools> self(this);
  ask(confirmation(QStringLiteral("文件名分组"),
                   QStringLiteral("将对当前目录中的所有文件进行分组并重命名。\n文件将被添加组编号前缀（如 _G001_）。\n\n是否继续？")),
      [self, folder](int answer) {
        if (!self) return;
        if (answer != 0) {
          self->log(QStringLiteral("用户取消了文件名分组操作"));
          return;
        }
        self->performNameGrouping(folder);
      });
}

void CreativeTools::startVisionIndexThenGroup(const QString& folder) {
  // The folder was asked for without requiring pictures, but an index run has nothing to work on
  // without them.
  if (state().imageFiles->isEmpty()) {
    notify(QStringLiteral("错误"), QStringLiteral("没有图像文件"));
    return;
  }
  log(QStringLiteral("开始生成 Vision 索引，然后进行分组"));
  // Capturing `this` is sound here because runVisionIndexThen tests its guarded pointer before it
  // calls `next`.
  runVisionIndexThen(folder, [this, folder](const VisionIndexService::Outcome& outcome) {
    if (outcome.succeeded()) {
      log(QStringLiteral("Vision 索引生成完成，开始分组"));
      performNameGrouping(folder);
      return;
    }
    // The person chose the grouping by MARK type: without the index nothing
    // is renamed unless they now choose the grouping without it.
    log(QStringLiteral("Vision 索引生成失败: ") + outcome.errorMessage);
    // This question may outlive the callback, so unlike the lambda around it, it needs a guarded
    // pointer.
    QPointer<CreativeTools> self(this);
    ask(indexFailedQuestion(outcome.errorMessage), [self, folder](int answer) {
      if (!self) return;
      if (answer != 0) {
        self->log(QStringLiteral("用户取消了文件名分组操作"));
        return;
      }
      self->log(QStringLiteral("用户选择不使用 MARK 类型直接分组"));
      self->performNameGrouping(folder);
    });
  });
}

CreativeTools::Question CreativeTools::indexFailedQuestion(const QString& error) {
  // A failure may come without a text; the fallback keeps the message from opening with blank
  // lines.
  const QString why = error.isEmpty() ? QStringLiteral("Vision 索引没有生成。") : error;
  return {Question::Kind::warning, QStringLiteral("Vision 索引生成失败"),
          why + QStringLiteral("\n\n没有索引就无法按 MARK 类型分组。是否不使用 MARK 类型直接分组？\n"
                               "分组会重命名当前文件夹中的所有文件，文件将被添加组编号前缀（如 _G001_）。"),
          {QStringLiteral("直接分组（不使用 MARK 类型）"), QStringLiteral("取消")}};
}

void CreativeTools::performNameGrouping(const QString& folder) {
  // The card goes up before any background work, so from here on refuseWhileBusy turns other tools
  // away. The total keeps its old value until the count below arrives.
  Progress start = m_progress;
  start.showing = true;
  start.title = QStringLiteral("正在分组文件");
  start.fraction = 0;
  start.current = 0;
  start.startTime = QDateTime::currentDateTime();
  setProgress(start);
  QPointer<CreativeTools> self(this);
  const auto bookmark = state().folderBookmarkData.get();
  // Two steps in a row: the files are counted to give the card a total, and only then does the
  // grouping start. The total is later replaced by whatever each progress report carries.
  CreativeClassifier::countFolderFilesAsync(folder, bookmark, this, [self, folder](int count) {
    if (!self) return;
    Progress now = self->m_progress;
    now.total = count;
    self->setProgress(now);
    // Shared by two callbacks: one records the stage reached, the other reads it to place the bar,
    // since a progress report carries only counts. The shared pointer keeps it alive after this
    // function has returned. It starts as listed, so a report before the first stage puts the bar
    // at 0.1.
    auto stage = std::make_shared<EDIT1_NAMEWORK::Stage>(EDIT1_NAMEWORK::Stage::listed);
    EDIT1_NAMEWORK::groupFilesAsync(
        folder, self->state().folderBookmarkData.get(),
        [self, stage](int done, int total) {
          if (!self) return;
          Progress p = self->m_progress;
          p.fraction = groupingFraction(*stage, done, total);
          p.current = done;
          p.total = total;
          self->setProgress(p);
        },
        [stage](EDIT1_NAMEWORK::Stage reached) { *stage = reached; },
        [self](const EDIT1_NAMEWORK::GroupOutcome& outcome) {
          if (self) self->finishNameGrouping(int(outcome.groups.size()), outcome.renamed, outcome.errorMessage);
        },
        self);
  });
}

// An error does not mean that nothing happened: with 0 renamed it is told as a failure, with 12
// renamed as a finished run with errors, naming the 12.
CreativeTools::Question CreativeTools::groupingNotice(int groups, int renamed, const std::optional<QString>& error) {
  // What went wrong is a warning, not a plain notice.
  Question notice{error ? Question::Kind::warning : Question::Kind::notice, {}, {}, {QStringLiteral("确定")}};
  if (error && renamed == 0) {
    notice.title = QStringLiteral("分组失败");
    notice.message = QStringLiteral("没有文件被重命名。\n\n错误信息：%1").arg(*error);
  } else if (error) {
    notice.title = QStringLiteral("分组完成（有错误）");
    notice.message = QStringLiteral("已重命名 %1 个文件。\n\n错误信息：%2").arg(renamed).arg(*error);
  } else {
    // The list reloads by itself.
    notice.title = QStringLiteral("分组完成");
    notice.message = QStringLiteral("成功重命名 %1 个文件，共分为 %2 组。").arg(renamed).arg(groups);
  }
  return notice;
}

CreativeTools::Question CreativeTools::cleanupNotice(int processed, const std::optional<QString>& error,
                                                    bool nothingToDo) {
  // Tested before the error, because in this case `error` may carry the finding itself, which
  // becomes the first half of the sentence and must not be shown as a failure.
  if (nothingToDo) {
    // Nothing to clean is no failure: said as what was found.
    return {Question::Kind::notice, QStringLiteral("无需清理"),
            error.value_or(QStringLiteral("没有找到包含分类前缀的文件")) + QStringLiteral("，没有文件需要清理。"),
            {QStringLiteral("确定")}};
  }
  Question notice{error ? Question::Kind::warning : Question::Kind::notice, {}, {}, {QStringLiteral("确定")}};
  if (error && processed == 0) {
    notice.title = QStringLiteral("清理失败");
    notice.message = QStringLiteral("没有文件被重命名。\n\n错误信息：%1").arg(*error);
  } else if (error) {
    notice.title = QStringLiteral("清理完成（有错误）");
    notice.message = QStringLiteral("已处理 %1 个文件。\n\n错误信息：%2").arg(processed).arg(*error);
  } else {
    notice.title = QStringLiteral("清理完成");
    notice.message = QStringLiteral("成功移除 %1 个文件的分类前缀。").arg(processed);
  }
  return notice;
}

// Ends a grouping run, failed or not. The card is hidden first, so the tools are free again by the
// time the notice is up. The reload is skipped only when an error came and nothing was renamed, as
// the names on screen are then still right.
void CreativeTools::finishNameGrouping(int groups, int renamed, const std::optional<QString>& error) {
  hideProgress();
  if (error)
    log(QStringLiteral("文件名分组失败: ") + *error);
  else
    log(QStringLiteral("文件名分组成功，重命名 %1 个文件，共 %2 组").arg(renamed).arg(groups));
  ask(groupingNotice(groups, renamed, error), {});
  // Names changed on disk: the list is read again, so no name that is gone
  // stays on screen; the picture culled to stays selected.
  if (!error || renamed > 0) emit reloadWanted(keepSelection());
}

// Must be called while the state still holds the old selection: the name without its tag is taken
// now and compared with the new list later. With "a.jpg" selected, a new list holding
// "_G001_a.jpg" gives that entry's position, and the same works the other way after a clean-up.
// The first match wins. Without a selection the returned function is empty, so the receiver has to
// test it before calling.
CreativeTools::KeepSelection CreativeTools::keepSelection() const {
  const auto selected = state().selectedImageFileName();
  if (!selected) return {};
  const QString bare = EDIT1_NAMEWORK::withoutGroupTag(*selected);
  return [bare](const QStringList& names) -> std::optional<int> {
    for (int i = 0; i < names.size(); ++i)
      if (EDIT1_NAMEWORK::withoutGroupTag(names[i]) == bare) return i;
    return std::nullopt;
  };
}

// MARK: prefix clean-up

void CreativeTools::startPrefixCleanup() {
  log(QStringLiteral("开始清理分类前缀操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(false);
  if (!folder) return;
  QPointer<CreativeTools> self(this);
  // The folder is copied into the callback, so the clean-up works on the one that was checked,
  // even if the person has moved to another before answering.
  ask(confirmation(QStringLiteral("清理分类前缀"),
                   QStringLiteral("将移除当前目录中所有文件的分类前缀（_GNNN_）。\n\n此操作不可撤销，是否继续？")),
      [self, folder = *folder](int answer) {
        if (!self) return;
        if (answer != 0) {
          self->log(QStringLiteral("用户取消了清理分类前缀操作"));
          return;
        }
        EDIT1_NAMEWORK::cleanGroupPrefixesAsync(
            folder, self->state().folderBookmarkData.get(),
            [self](const EDIT1_NAMEWORK::RenameOutcome& outcome) {
              if (self) self->finishPrefixCleanup(outcome.renamed, outcome.errorMessage, outcome.nothingToDo);
            },
            self);
      });
}

// The three results are logged apart, with nothingToDo first because it may come with a text in
// `error`.
void CreativeTools::finishPrefixCleanup(int processed, const std::optional<QString>& error, bool nothingToDo) {
  if (nothingToDo)
    log(QStringLiteral("没有需要清理的分类前缀: ") + error.value_or(QString()));
  else if (error)
    log(QStringLiteral("清理分类前缀失败: ") + *error);
  else
    log(QStringLiteral("清理分类前缀成功，处理 %1 个文件").arg(processed));
  ask(cleanupNotice(processed, error, nothingToDo), {});
  // Reloads after a clean success or when at least one file was renamed before an error. With
  // nothing to do, or an error at 0 files, the list stays as it is.
  if ((!error && !nothingToDo) || processed > 0) emit reloadWanted(keepSelection());
}
