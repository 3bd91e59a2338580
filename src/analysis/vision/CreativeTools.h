#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/vision/VisionIndexService.h"

class BrowseSession;
class QELModeState;
class WatermarkAppIDReaderTask;

// Creative mode's four folder tools without their screen: file-name
// grouping (with the Vision index run it may ask for first), the group
// prefixes' clean-up, the App ID watermark reading (with its index run) and
// the App ID copies. It asks the questions, chains the runs, keeps the
// progress card's figures, holds what can be stopped and words the answers;
// the screen shows the card and puts the questions to the user through the
// asker. One tool at a time: they share the card. Runs on the main thread;
// the work itself runs on the analysis engine's lanes.
class CreativeTools : public QObject {
  Q_OBJECT
 public:
  // The figures of the progress card.
  struct Progress {
    bool showing = false;
    double fraction = 0;
    int current = 0;
    int total = 0;
    std::optional<QDateTime> startTime;
    QString title = QStringLiteral("正在处理...");
  };

  // A question or a notice for the user: the index of the button chosen
  // comes back (-1: closed without one).
  struct Question {
    enum class Kind { notice, warning };
    Kind kind = Kind::notice;
    QString title;
    QString message;
    QStringList buttons{QStringLiteral("确定")};
  };
  using Answer = std::function<void(int button)>;
  using Asker = std::function<void(const Question& question, Answer answer)>;

  // Logs with the session's name; works on the session's folder and list.
  explicit CreativeTools(BrowseSession& session);
  ~CreativeTools() override;

  // Without an asker every question is closed unanswered (-1).
  void setAsker(Asker asker);

  void startNameGrouping();
  void startPrefixCleanup();
  void startWatermarkReading();
  void startOrganizeByAppID();
  // Stops the reading at once; its late answer is dropped.
  void abortWatermarkReading();
  // Lets the pictures in work finish, then the run ends without an index
  // and the tool that waited for it does not go on.
  void abortIndexRun();

  const Progress& progress() const { return m_progress; }
  bool isWatermarkRunning() const { return bool(m_watermarkTask); }
  bool isIndexRunning() const { return bool(m_indexRun); }

  // What a finished grouping and a finished prefix clean-up tell the user:
  // a run that renamed nothing says it failed; the list reloads by itself.
  static Question groupingNotice(int groups, int renamed, const std::optional<QString>& error);
  static Question cleanupNotice(int processed, const std::optional<QString>& error, bool nothingToDo = false);
  // The index a grouping by MARK type waited for was not made: why (the
  // folder and the reason), and whether to group without it after all.
  static Question indexFailedQuestion(const QString& error);
  // The position of the selected picture in a listing after its group tag
  // was added or taken away; none when it is not there.
  using KeepSelection = std::function<std::optional<int>(const QStringList& names)>;
  KeepSelection keepSelection() const;

 signals:
  void progressChanged();
  // The folder's names changed: the list is to be read again, and `keep`
  // finds the picture that was selected under its new name.
  void reloadWanted(const CreativeTools::KeepSelection& keep);

 private:
  // "继续" or "取消", before a tool changes files.
  static Question confirmation(const QString& title, const QString& message);
  QELModeState& state() const;
  void log(const QString& text) const;
  void ask(const Question& question, Answer answer);
  void notify(const QString& title, const QString& message);
  // "在文件管理器中查看" or "确定"; the first opens the file manager there.
  void notifyWithReveal(const QString& title, const QString& message, const QString& revealPath, bool selectFile);
  void setProgress(const Progress& progress);
  void hideProgress();

  // While a tool runs, says so and returns true.
  bool refuseWhileBusy();
  // The open folder; without one (or, when asked, without pictures) says so.
  std::optional<QString> folderForTool(bool needsImages);

  // The folder's Vision index behind the card, which can stop it; then
  // `next` (unless stopped) with how the run ended.
  void runVisionIndexThen(const QString& folder, std::function<void(const VisionIndexService::Outcome& outcome)> next);
  void confirmNameGrouping(const QString& folder);
  void startVisionIndexThenGroup(const QString& folder);
  void performNameGrouping(const QString& folder);
  void finishNameGrouping(int groups, int renamed, const std::optional<QString>& error);
  void finishPrefixCleanup(int processed, const std::optional<QString>& error, bool nothingToDo);
  void readPeopleThenWatermarks(const QString& folder, bool offerIndexRun);
  // Without people pictures, offers the index run when `offerIndexRun`.
  void runWatermarkReading(const QStringList& files, const QString& folder, bool offerIndexRun);
  void finishWatermarkReading(const std::shared_ptr<WatermarkAppIDReaderTask>& task, const QStringList& mosaics,
                              const QStringList& files);
  void confirmOrganize(const QString& folder, const QString& textFile);
  void finishOrganizeByAppID(bool success, const std::optional<QString>& outputPath,
                             const std::optional<QString>& message);

  BrowseSession& m_session;
  Asker m_asker;
  Progress m_progress;
  std::shared_ptr<WatermarkAppIDReaderTask> m_watermarkTask;
  std::shared_ptr<VisionIndexService::Run> m_indexRun;
  bool m_indexRunCancelled = false;
};
