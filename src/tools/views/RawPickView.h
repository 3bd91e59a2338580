#pragma once
#include <QStringList>
#include <QWidget>

#include "tools/RawPick.h"

class FolderDropZone;
class QLabel;
class QPushButton;
class ToolActionButton;
class ToolProgress;

// The RAW pick tool: a JPG folder names the keepers, a RAW folder holds the
// shoot; the matching RAW files are copied into "RAW_PICK" beside the JPG
// folder. All state lives as long as the screen; nothing is remembered.
class RawPickView : public QWidget {
  Q_OBJECT
 public:
  explicit RawPickView(QWidget* parent = nullptr);

  QString jpgFolder() const { return m_jpgFolder; }
  QString rawFolder() const { return m_rawFolder; }
  // A folder change empties the result: it described the old pair.
  void setJPGFolder(const QString& path);
  void setRAWFolder(const QString& path);
  void chooseJPGFolder();
  void chooseRAWFolder();
  void startAnalysis();
  void startPick();
  void revealInFinder();

  bool isAnalyzing() const { return m_analyzing; }
  bool isPicking() const { return m_picking; }
  QStringList matchedRawFiles() const { return m_matched; }
  qint64 matchedTotalSize() const { return m_matchedSize; }
  QString lastPickFolder() const { return m_lastPickFolder; }
  // The summary of the last pick ("已复制 ..."); empty before one ends.
  QString pickSummary() const;

  FolderDropZone* jpgDropZone() const { return m_jpgZone; }
  FolderDropZone* rawDropZone() const { return m_rawZone; }
  ToolActionButton* analyzeButton() const { return m_analyze; }
  ToolActionButton* pickButton() const { return m_pick; }

 signals:
  void analysisFinished();
  void pickFinished();

 private:
  void choose(bool jpg);
  void finishPick(const RawPick::Result& result);
  void refresh();

  QString m_jpgFolder;
  QString m_rawFolder;
  bool m_analyzing = false;
  bool m_picking = false;
  double m_progress = 0;
  quint64 m_generation = 0;  // bumped by every folder change: older analyses are dropped
  QStringList m_matched;
  qint64 m_matchedSize = 0;
  int m_undecodable = 0;  // files the match left out, their names not UTF-8
  QString m_lastPickFolder;
  QString m_lastSummary;

  FolderDropZone* m_jpgZone = nullptr;
  FolderDropZone* m_rawZone = nullptr;
  ToolActionButton* m_analyze = nullptr;
  QWidget* m_result = nullptr;
  QLabel* m_summary = nullptr;
  ToolActionButton* m_pick = nullptr;
  QPushButton* m_reveal = nullptr;
  ToolProgress* m_progressBox = nullptr;
  QLabel* m_outcome = nullptr;
};
