#pragma once
#include <QDialog>
#include <QList>
#include <functional>
#include <optional>

#include "cards/CardImportService.h"

class QPushButton;
class QVBoxLayout;

// Sums up a card scan's new files and lets the user choose the roll that
// receives them: an existing roll of those the scan found (the lowest is
// preselected) or the next free number. It neither imports nor closes
// itself: the caller does both.
class CardImportDialog : public QDialog {
  Q_OBJECT
 public:
  // `rollNumber` is none when a new roll was chosen and roll01 to roll99 all exist.
  using Confirm = std::function<void(std::optional<int> rollNumber, CardImportService::RollChoice choice)>;

  CardImportDialog(const QString& sourcePath, const QString& destinationBasePath,
                   const CardImportService::NewFileInfo& newFiles, Confirm onConfirm, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

  const QString& sourcePath() const { return m_sourcePath; }
  int selectedRollNumber() const { return m_selectedRollNumber; }
  bool isCreatingNewRoll() const { return m_isCreatingNewRoll; }
  const QList<int>& availableRolls() const { return m_availableRolls; }
  // The number the new roll row shows: from the scan's rolls, read again (on
  // a worker) each time the sheet is activated. A confirm of the new roll
  // reads the folder once more and passes the number free then.
  std::optional<int> nextRollNumber() const { return m_nextRollNumber; }

  // The choice rows, top to bottom ("roll01", ..., "新建 roll03").
  QStringList rowTexts() const;
  QString chosenRowText() const;
  void chooseExistingRoll(int rollNumber);
  void chooseNewRoll();
  // The summary's count columns ("JPG 120", "视频 3") and size text.
  QStringList summaryColumns() const;
  QString totalSizeText() const;
  // The lines on what stays on the card (skipped, other kinds, unreadable).
  const QStringList& noteTexts() const { return m_notes; }
  QPushButton* confirmButton() const { return m_confirm; }
  QPushButton* cancelButton() const { return m_cancelButton; }

  // A new roll is passed once the folder has been read again (on a worker);
  // presses meanwhile pass nothing more.
  void confirm();
  bool isConfirming() const { return m_confirming; }
  void reject() override;  // Esc and the close box cancel

 protected:
  bool event(QEvent* e) override;

 private:
  void refreshRows();

  QString m_sourcePath;
  QString m_destinationBasePath;
  CardImportService::NewFileInfo m_newFiles;
  Confirm m_onConfirm;
  std::function<void()> m_onCancel;
  int m_selectedRollNumber = 1;
  bool m_isCreatingNewRoll = true;
  QList<int> m_availableRolls;
  std::optional<int> m_nextRollNumber;
  bool m_confirming = false;
  QVBoxLayout* m_choiceBox = nullptr;
  QList<QPushButton*> m_rows;
  QPushButton* m_newRollRow = nullptr;
  QStringList m_summaryColumns;
  QString m_totalSizeText;
  QStringList m_notes;
  QPushButton* m_confirm = nullptr;
  QPushButton* m_cancelButton = nullptr;
};
