#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>

#include "analysis/vision/VisionIndexService.h"

class QLabel;
class QProgressBar;
class QPushButton;
class ElidedLabel;

// Runs the Vision index of a folder with its progress in view (done / total
// and the picture just analysed) and a cancel button; a run that cannot save
// says why in a message box. Closes itself when the run ends.
class VisionIndexRunDialog : public QDialog {
  Q_OBJECT
 public:
  VisionIndexRunDialog(const QString& folderPath, const QStringList& fileNames, QWidget* parent = nullptr);
  ~VisionIndexRunDialog() override;  // a run still going is cancelled

  // Starts the run (once) and shows the dialog without blocking.
  void start();
  void cancelRun();

  const std::shared_ptr<VisionIndexService::Run>& run() const { return m_run; }
  QString progressText() const;
  QString currentFileText() const;

 signals:
  void runFinished(const VisionIndexService::Outcome& outcome);

 protected:
  void reject() override;  // Esc and the close box cancel the run first

 private:
  void showProgress(const VisionIndexService::Progress& progress);
  void finish(const VisionIndexService::Outcome& outcome);

  QString m_folderPath;
  QStringList m_fileNames;
  std::shared_ptr<VisionIndexService::Run> m_run;
  bool m_done = false;
  QLabel* m_count;
  ElidedLabel* m_file;
  QProgressBar* m_bar;
  QPushButton* m_cancel;
};
