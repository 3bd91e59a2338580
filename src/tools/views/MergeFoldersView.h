#pragma once
#include <QWidget>

#include "tools/MergeFolders.h"

class FolderPickerField;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The merge tool: every picture below a source folder is copied into one
// output folder, named by an editable format. Sources are only read and
// nothing in the output is replaced. A finished merge offers the output in
// the PROFESSOR browse mode.
class MergeFoldersView : public QWidget {
  Q_OBJECT
 public:
  static QString sourceLocationKey();  // "MergeFoldersView_Source_LastLocation"
  static QString outputLocationKey();  // "MergeFoldersView_Output_LastLocation"

  explicit MergeFoldersView(QWidget* parent = nullptr);

  // A new source starts its analysis at once.
  void setSourceFolder(const QString& path);
  void setOutputFolder(const QString& path);
  QString sourceFolder() const;
  QString outputFolder() const;
  QString namingFormat() const;
  void startAnalysis();
  void makeOutputFolder();
  void startMerge();
  void revealOutput();

  const MergeFolders::Analysis& analysis() const { return m_analysis; }
  bool isAnalyzing() const { return m_analyzing; }
  bool isMerging() const { return m_merging; }
  int mergedCount() const { return m_mergedCount; }
  const MergeFolders::Result& lastResult() const { return m_last; }
  QString statusText() const;

  FolderPickerField* sourceField() const { return m_source; }
  FolderPickerField* outputField() const { return m_output; }
  QLineEdit* namingField() const { return m_naming; }
  QPushButton* analyzeButton() const { return m_analyze; }
  QPushButton* mergeButton() const { return m_merge; }
  QPushButton* makeOutputButton() const { return m_makeOutput; }
  // "在文件管理器中查看": offered for the folder last created or last
  // written into by a merge.
  QPushButton* revealButton() const { return m_reveal; }

 signals:
  void analysisFinished();
  void mergeFinished();

 private:
  void setStatus(const QString& text);
  void finishMerge(const MergeFolders::Result& result);
  void refresh();

  bool m_analyzing = false;
  bool m_merging = false;
  double m_progress = 0;
  int m_mergedCount = 0;
  quint64 m_generation = 0;  // the newest analysis is the one shown
  MergeFolders::Analysis m_analysis;
  MergeFolders::Result m_last;
  QString m_lastOutput;

  FolderPickerField* m_source = nullptr;
  FolderPickerField* m_output = nullptr;
  QLineEdit* m_naming = nullptr;
  QPushButton* m_makeOutput = nullptr;
  QPushButton* m_analyze = nullptr;
  QPushButton* m_merge = nullptr;
  QWidget* m_mergeBusy = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QPushButton* m_reveal = nullptr;
  QLabel* m_counts[3] = {};
  QLabel* m_status = nullptr;
};
