#pragma once
#include <QDateTime>
#include <QList>
#include <QWidget>

#include "tools/RawCleanup.h"

class FolderDropZone;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ToolActionButton;
class ToolProgress;

// The JPG-RAW clean-up screen: a JPG folder is the range to keep, a RAW
// folder the clean target; RAW files without a JPG partner go to the Trash.
// Any folder change, by picker or by drop, empties the analysis: the clean
// only ever acts on an analysis of the folders shown.
class CleanupView : public QWidget {
  Q_OBJECT
 public:
  enum class AlertType { info, warning, error, success };

  struct HistoryEntry {
    QDateTime timestamp;
    int cleanedFilesCount = 0;  // really moved to the Trash
    int failedCount = 0;        // not moved
    qint64 freedSpace = 0;      // bytes of the moved files
    bool success = false;       // every chosen file was moved
    QString message;
  };

  static QString jpgLocationKey();  // "CleanView_JPG_LastLocation"
  static QString rawLocationKey();  // "CleanView_RAW_LastLocation"

  explicit CleanupView(QWidget* parent = nullptr);

  QString jpgFolder() const { return m_jpgFolder; }
  QString rawFolder() const { return m_rawFolder; }
  // A dropped folder: becomes the side's folder and remembered location.
  void setJPGFolder(const QString& path);
  void setRAWFolder(const QString& path);
  // The pickers; a new JPG folder asks for the RAW folder again.
  void chooseJPGFolder();
  void chooseRAWFolder();
  void startAnalysis();
  void startClean();
  void clearHistory();

  const RawCleanup::Analysis& analysis() const { return m_analysis; }
  bool isAnalyzing() const { return m_analyzing; }
  bool isCleaning() const { return m_cleaning; }
  bool cleanOffered() const;
  QString noticeText() const;
  const QList<HistoryEntry>& history() const { return m_history; }
  bool isTempMessageShown() const;
  QString tempMessage() const;
  QString jpgLastLocation() const { return m_jpgLast; }
  QString rawLastLocation() const { return m_rawLast; }

  FolderDropZone* jpgDropZone() const { return m_jpgZone; }
  FolderDropZone* rawDropZone() const { return m_rawZone; }
  ToolActionButton* analyzeButton() const { return m_analyze; }
  ToolActionButton* cleanButton() const { return m_clean; }

 signals:
  void analysisFinished();
  void cleanFinished();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void loadLastLocations();
  void saveLastLocations();
  void applyFolder(bool jpg, const QString& path);
  void choose(bool jpg);
  void recordCleanResult(const RawCleanup::Analysis& cleaned, const RawCleanup::CleanResult& result);
  void showAlert(const QString& message, AlertType type);
  void showTempMessage(const QString& text, AlertType type);
  void placeBanner();
  void refresh();
  void rebuildHistory();

  QString m_jpgFolder;
  QString m_rawFolder;
  QString m_jpgLast;
  QString m_rawLast;
  bool m_analyzing = false;
  bool m_cleaning = false;
  double m_progress = 0;
  quint64 m_generation = 0;  // bumped by every folder change: older analyses are dropped
  RawCleanup::Analysis m_analysis;
  QList<HistoryEntry> m_history;
  quint64 m_bannerSerial = 0;

  FolderDropZone* m_jpgZone = nullptr;
  FolderDropZone* m_rawZone = nullptr;
  ToolActionButton* m_analyze = nullptr;
  QWidget* m_display = nullptr;
  QWidget* m_checkmark = nullptr;
  QLabel* m_numbers[8] = {};
  ToolActionButton* m_clean = nullptr;
  QWidget* m_notice = nullptr;
  QLabel* m_noticeText = nullptr;
  ToolProgress* m_progressBlock = nullptr;
  QWidget* m_historyPanel = nullptr;
  QVBoxLayout* m_historyRows = nullptr;
  QWidget* m_banner = nullptr;
  QLabel* m_bannerText = nullptr;
  class SymbolLabel* m_bannerSymbol = nullptr;
};
