// Creative mode's App ID tools: the watermark reading of the people
// pictures (with the index run it may offer first) and the copies sorted by
// the App IDs read.
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cmath>

#include "analysis/vision/CreativeClassifier.h"
#include "analysis/vision/CreativeTools.h"
#include "analysis/vision/WatermarkMosaics.h"
#include "state/QELModeState.h"

// MARK: App ID watermarks

void CreativeTools::startWatermarkReading() {
  // Both checks below tell the user themselves why nothing starts, so a plain return is enough in
  // either case.
  log(QStringLiteral("开始 APPID 水印读取操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(true);
  if (!folder) return;
  readPeopleThenWatermarks(*folder, true);
}

// The labels load in the background and the pictures are picked once they arrive.
// startWatermarkReading calls this with offerIndexRun true; after an index run it is called again
// with false, so the offer cannot come round in a loop.
void CreativeTools::readPeopleThenWatermarks(const QString& folder, bool offerIndexRun) {
  // The QPointer turns null when this object is destroyed, so an answer that arrives later touches
  // nothing.
  QPointer<CreativeTools> self(this);
  CreativeClassifier::loadMarkTagsAsync(folder, state().imageFiles.get(), this,
                                        [self, folder, offerIndexRun](const QMap<QString, QString>& marks) {
                                          if (!self) return;
                                          // The list as it is now: a reload may have come meanwhile.
                                          const QStringList people = CreativeClassifier::peoplePictures(
                                              self->state().imageFiles.get(), marks);
                                          self->runWatermarkReading(people, folder, offerIndexRun);
                                        });
}

void CreativeTools::runWatermarkReading(const QStringList& files, const QString& folder, bool offerIndexRun) {
  if (files.isEmpty()) {
    if (!offerIndexRun) {
      // The index was just made: making it again would find no one either.
      notify(QStringLiteral("未找到符合条件的文件"), QStringLiteral("未找到标记为 PEOPLE 或 PORTRAIT 类型的文件。"));
      return;
    }
    QPointer<CreativeTools> self(this);
    ask({Question::Kind::notice, QStringLiteral("未找到符合条件的文件"),
         QStringLiteral("未找到标记为 PEOPLE 或 PORTRAIT 类型的文件。\n\n请先为当前文件夹生成 Vision 索引。"),
         {QStringLiteral("先生成索引"), QStringLiteral("取消")}},
        [self, folder](int answer) {
          if (!self) return;
          // Button 0 is the index run. The cancel button (1) and a question closed unanswered (-1)
          // both end here.
          if (answer != 0) {
            self->log(QStringLiteral("用户取消了 APPID 水印读取操作"));
            return;
          }
          self->log(QStringLiteral("开始生成 Vision 索引，然后读取 APPID 水印"));
          // A run that the user stopped does not call back, so the outcome is either a finished
          // index or a failure to explain.
          self->runVisionIndexThen(folder, [self, folder](const VisionIndexService::Outcome& outcome) {
            if (!self) return;
            if (!outcome.succeeded()) {
              // The data there was found to hold no one already: a reading
              // with it would only say so again, hiding why.
              self->log(QStringLiteral("Vision 索引生成失败: ") + outcome.errorMessage);
              self->notify(QStringLiteral("Vision 索引生成失败"),
                           (outcome.errorMessage.isEmpty() ? QStringLiteral("Vision 索引没有生成。") : outcome.errorMessage) +
                               QStringLiteral("\n\nAPPID 水印读取没有进行。"));
              return;
            }
            self->log(QStringLiteral("Vision 索引生成完成，开始读取 APPID 水印"));
            self->readPeopleThenWatermarks(folder, false);
          });
        });
    return;
  }
  if (m_watermarkTask) return;  // another reading started while the labels loaded
  log(QStringLiteral("找到 %1 个 PEOPLE/PORTRAIT 文件（共 %2 个文件）").arg(files.size()).arg(state().imageFiles->size()));
  auto task = std::make_shared<WatermarkAppIDReaderTask>();
  // Set before the work starts: the callbacks below compare their own task with this member, and a
  // mismatch marks them as outdated.
  m_watermarkTask = task;
  setProgress({true, 0, 0, int(files.size()), QDateTime::currentDateTime(), QStringLiteral("正在提取水印")});
  QPointer<CreativeTools> self(this);
  // The card counts pictures, while the reader reports done and total in its own steps, so the
  // figure shown is worked out from the fraction and this count.
  const int count = int(files.size());
  CreativeClassifier::readWatermarksAsync(
      task, folder, files, this,
      [self, task, count](int done, int total) {
        // Only the current reading moves the card.
        if (!self || self->m_watermarkTask != task) return;
        // A total of 0 counts as no progress, which keeps NaN and infinity out of the card and out
        // of the conversion to int below.
        const double p = total > 0 ? double(done) / total : 0;
        // Starts from a copy of the card's figures so that the start time and the total set above
        // stay as they are.
        Progress now = self->m_progress;
        now.fraction = p;
        // With 40 pictures, p = 0.5 shows 20 and p = 0.89 shows 35 (35.6 rounded down). From 0.9
        // on the card shows all 40 and the title moves on to the mosaics and the text recognition.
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

// Closes the run, then builds the notice in two steps: the mosaics give the folder and the text
// file's name, and a background check tells whether that text file exists.
void CreativeTools::finishWatermarkReading(const std::shared_ptr<WatermarkAppIDReaderTask>& task,
                                           const QStringList& mosaics, const QStringList& files) {
  // An aborted reading's late answer neither hides a newer reading's card
  // nor clears its task.
  if (task != m_watermarkTask) {
    // After an abort the member is empty or holds a newer task, while the callback still owns the
    // old one, so its cancelled flag can be read for the log.
    if (task->isCancelled()) log(QStringLiteral("APPID 水印读取已由用户取消"));
    return;
  }
  m_watermarkTask.reset();
  hideProgress();
  if (mosaics.isEmpty()) {
    log(QStringLiteral("水印索引拼图生成失败"));
    notify(QStringLiteral("生成失败"), QStringLiteral("未能生成水印索引拼图"));
    return;
  }
  // The list is not empty here. The first mosaic stands for the set: its folder is named as the
  // place of the files, and its file name yields the text file's name.
  const QString first = mosaics.first();
  log(QStringLiteral("水印索引拼图生成完成: ") + first);
  const QString outputFolder = QFileInfo(first).absolutePath();
  const QString textName = CreativeClassifier::textResultFileName(QFileInfo(first).fileName());
  const QString textPath = QDir(outputFolder).filePath(textName);
  QPointer<CreativeTools> self(this);
  CreativeClassifier::textResultExistsAsync(
      textPath, this, [self, textPath, textName, outputFolder, files, mosaics](bool exists) {
        if (!self) return;
        QString message = QStringLiteral("成功提取 %1 个文件的水印区域，\n生成 %2 个索引拼图文件").arg(files.size()).arg(mosaics.size());
        if (exists) message += QStringLiteral("\n\n已识别并保存文本内容到: ") + textName;
        message += QStringLiteral("\n\n文件保存在: ") + outputFolder;
        if (exists)
          self->notifyWithReveal(QStringLiteral("水印索引生成完成"), message, textPath, true);
        else
          self->notify(QStringLiteral("水印索引生成完成"), message);
      });
}

void CreativeTools::abortWatermarkReading() {
  if (!m_watermarkTask) return;
  log(QStringLiteral("用户请求中止 APPID 水印读取任务"));
  // Cancelling comes before the reset because it needs the pointer. After the reset the old
  // reading's callbacks no longer match m_watermarkTask, so its late progress and answer are
  // dropped.
  m_watermarkTask->cancel();
  m_watermarkTask.reset();
  hideProgress();
  notify(QStringLiteral("操作已取消"), QStringLiteral("APPID 水印读取已中止。"));
}

// MARK: App ID copies

void CreativeTools::startOrganizeByAppID() {
  log(QStringLiteral("开始按 APPID 归类操作"));
  if (refuseWhileBusy()) return;
  const auto folder = folderForTool(true);
  if (!folder) return;
  const QString path = *folder;
  QPointer<CreativeTools> self(this);
  // The newest text file made for this folder, not a sibling's.
  CreativeClassifier::findTextResultAsync(path, this, [self, path](const std::optional<QString>& textFile) {
    if (!self) return;
    if (!textFile) {
      self->notify(QStringLiteral("未找到文本识别结果"),
                   QStringLiteral("未找到文本识别结果文件。\n\n请先运行「APPID 水印读取」功能。"));
      return;
    }
    self->log(QStringLiteral("找到文本识别结果文件: ") + *textFile);
    self->confirmOrganize(path, *textFile);
  });
}

void CreativeTools::confirmOrganize(const QString& folder, const QString& textFile) {
  QPointer<CreativeTools> self(this);
  ask(confirmation(QStringLiteral("按 APPID 归类"),
                   QStringLiteral("将根据识别到的 APPID 对文件进行归类。\n文件将被复制到 _XHS/XHS_XXXXX/ 文件夹中。\n\n是否继续？")),
      [self, folder, textFile](int answer) {
        if (!self) return;
        // Closing the question (-1) counts as cancelling; files are copied on button 0 alone.
        if (answer != 0) {
          self->log(QStringLiteral("用户取消了按 APPID 归类操作"));
          return;
        }
        // The number of copies is not known yet, so the total starts at 0 and the progress reports
        // fill it in.
        self->setProgress({true, 0, 0, 0, QDateTime::currentDateTime(), QStringLiteral("正在按 APPID 归类")});
        CreativeClassifier::organizeByAppIDAsync(
            textFile, folder, self->state().folderBookmarkData.get(), self,
            [self](int copied, int total) {
              if (!self) return;
              // The two callbacks write different fields: this one the figures, the next one the
              // title. Each copies the current card first, so neither wipes out what the other
              // set. 3 copies of 12 give a fraction of 0.25.
              Progress now = self->m_progress;
              now.fraction = total > 0 ? double(copied) / total : 0;
              now.current = copied;
              now.total = total;
              self->setProgress(now);
            },
            [self](const QString& fileName) {
              if (!self || fileName.isEmpty()) return;
              Progress now = self->m_progress;
              now.title = QStringLiteral("正在复制: ") + fileName;
              self->setProgress(now);
            },
            [self](bool success, const std::optional<QString>& outputPath, const std::optional<QString>& message) {
              if (self) self->finishOrganizeByAppID(success, outputPath, message);
            });
      });
}

void CreativeTools::finishOrganizeByAppID(bool success, const std::optional<QString>& outputPath,
                                          const std::optional<QString>& message) {
  hideProgress();
  // Success without an output path is handled as a failure, since there is no folder to show. The
  // message plays two parts: a remark after a success, the reason after a failure.
  if (success && outputPath) {
    log(QStringLiteral("按 APPID 归类完成: ") + *outputPath);
    QString text = QStringLiteral("归类完成！\n\n文件已复制到: ") + *outputPath;
    if (message) text += QStringLiteral("\n\n注意: ") + *message;
    notifyWithReveal(QStringLiteral("归类完成"), text, *outputPath, false);
    return;
  }
  log(QStringLiteral("按 APPID 归类失败"));
  notify(QStringLiteral("归类失败"), message.value_or(QStringLiteral("归类操作失败")));
}
