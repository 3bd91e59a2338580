#pragma once
#include <QDialog>
#include <functional>

#include "cards/CardImportService.h"

class ElidedLabel;
class QLabel;
class QProgressBar;
class QPushButton;

// The running copy of a card import: the service's progress and status, the
// files and bytes done, the file being copied, and a cancel button. "完成"
// appears once the progress reaches 1.0 and closes the sheet.
class CardImportProgressView : public QDialog {
  Q_OBJECT
 public:
  CardImportProgressView(CardImportService& service, std::function<void()> onDone, std::function<void()> onCancel,
                         QWidget* parent = nullptr);

  void setDetail(const CardImportService::ImportDetail& detail);
  // After the cancel button: the button waits for the import to stop.
  void setCancelling();

  double progress() const;
  QString statusText() const;
  QString countsText() const;
  QString currentFileText() const;
  // The bar's share (of the bytes when they are known, else of the files).
  double barFraction() const;
  QPushButton* doneButton() const { return m_done; }
  QPushButton* cancelButton() const { return m_cancel; }

  void reject() override;  // Esc cancels a running import

 private:
  void sync();

  CardImportService& m_service;
  std::function<void()> m_onDone;
  std::function<void()> m_onCancel;
  CardImportService::ImportDetail m_detail;
  bool m_hasDetail = false;
  bool m_cancelling = false;
  QProgressBar* m_bar;
  QLabel* m_status;
  QLabel* m_counts;
  ElidedLabel* m_file;
  QPushButton* m_done;
  QPushButton* m_cancel;
};
