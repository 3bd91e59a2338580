#pragma once
#include <QColor>
#include <QWidget>

#include "tools/SplitTool.h"

class FolderDropZone;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class RoundedPanel;
class SymbolLabel;

// The split tool: every file at the top level of a folder moves into a
// sub-folder named after its extension. A run goes on to its end when the
// screen is left; its answer then goes nowhere.
class SplitToolView : public QWidget {
  Q_OBJECT
 public:
  explicit SplitToolView(QWidget* parent = nullptr);

  QString sourceFolder() const;
  // Sets the source and says so on the status line (picker and drop).
  void setSourceFolder(const QString& path);
  void chooseSourceFolder();
  void startSplit();
  void openResultFolder();

  bool isProcessing() const { return m_processing; }
  bool isCompleted() const { return m_completed; }
  QString statusText() const;
  QString completedMessage() const;
  // The status line's colour: the warning colour after a run with failures.
  QColor statusColor() const;
  // The completion box's symbol: a check mark, or a warning after a partial run.
  QString completedSymbol() const;
  const SplitTool::Result& lastResult() const { return m_last; }

  FolderDropZone* dropZone() const { return m_zone; }
  QLineEdit* sourceField() const { return m_source; }
  QPushButton* startButton() const { return m_start; }

 signals:
  void splitFinished();

 private:
  void refresh();
  void setStatus(const QString& text, bool warning = false);

  bool m_processing = false;
  bool m_completed = false;
  double m_progress = 0;
  SplitTool::Result m_last;

  FolderDropZone* m_zone = nullptr;
  QLineEdit* m_source = nullptr;
  QPushButton* m_start = nullptr;
  QLabel* m_status = nullptr;
  RoundedPanel* m_doneBox = nullptr;
  SymbolLabel* m_doneSymbol = nullptr;
  QLabel* m_doneText = nullptr;
  QPushButton* m_browse = nullptr;
  QWidget* m_progressRow = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QLabel* m_percent = nullptr;
};
