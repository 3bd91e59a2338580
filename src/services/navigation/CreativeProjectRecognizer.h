#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// One numbered roll of a creative project: its "JPG" folder and what it holds.
struct RollInfo {
  int rollNumber = 0;
  QString rollFolderName;  // as listed, e.g. "roll07"
  QString jpgFolderPath;
  int imageCount = 0;
  int redCount = 0;
  int greenCount = 0;
  int blueCount = 0;
  QString displayName;  // "ROLL 07 - JPG 250"

  bool operator==(const RollInfo&) const = default;
};

// A folder that holds numbered roll folders (roll01, roll02, ...), each with a
// "JPG" folder of images: the layout the card import writes.
struct CreativeProjectInfo {
  QString projectBasePath;
  std::optional<int> currentRollNumber;
  QList<RollInfo> availableRolls;  // ascending by rollNumber

  bool operator==(const CreativeProjectInfo&) const = default;
};

// Recognises the creative project a folder belongs to from the path and the
// disk alone (a project anywhere on any volume counts). The three operations
// are synchronous and fold every failure into an empty result; they list
// folders and read every image's tags, so the views call the asynchronous
// form, which runs them on one worker in the order asked.
class CreativeProjectRecognizer {
 public:
  static CreativeProjectRecognizer& shared();
  virtual ~CreativeProjectRecognizer() = default;

  // Nothing for a missing or empty path or one without a roll folder name.
  virtual std::optional<CreativeProjectInfo> recognizeProject(const std::optional<QString>& folderPath) const;
  // The rolls with a "JPG" folder, ascending by number (equal numbers keep
  // the listing order); empty when the folder cannot be read.
  virtual QList<RollInfo> scanRolls(const QString& projectBasePath) const;
  struct Counts {
    int images = 0, red = 0, green = 0, blue = 0;
  };
  virtual Counts countImages(const QString& jpgFolderPath) const;

  // recognizeProject on the recognition worker; `done` runs on the main
  // queue, results in the order they were asked for, dropped when `context`
  // is gone first.
  void recognizeProjectAsync(const std::optional<QString>& folderPath, const QObject* context,
                             std::function<void(const std::optional<CreativeProjectInfo>&)> done) const;

  // "roll" and two characters that read as an integer ("roll07", "roll+7",
  // "roll-7"); the number, or nothing for any other name.
  static std::optional<int> rollNumber(const QString& folderName);
  // "ROLL %02d - JPG %d".
  static QString displayName(int rollNumber, int imageCount);

 protected:
  CreativeProjectRecognizer();
};
