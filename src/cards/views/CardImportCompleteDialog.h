#pragma once
#include <QDialog>
#include <QList>
#include <QPair>
#include <functional>
#include <optional>

#include "cards/CardImportService.h"

class QLabel;
class QPushButton;

// The end of a card import: each folder of the roll that received files,
// with how many, and a button that goes on to picking pictures in the JPG
// folder (only when JPG files were imported); for an import that left
// unreadable parts of the card, what they were.
class CardImportCompleteDialog : public QDialog {
  Q_OBJECT
 public:
  CardImportCompleteDialog(const QList<CardImportService::TypeFolder>& folders,
                           const std::optional<QString>& jpgFolderPath, std::function<void()> onNavigateToSelect,
                           std::function<void()> onClose, QWidget* parent = nullptr);

  const std::optional<QString>& jpgFolderPath() const { return m_jpgFolderPath; }
  QPushButton* closeButton() const { return m_close; }
  QPushButton* navigateButton() const { return m_navigate; }  // null without a JPG folder
  // Each destination as shown: ("JPG · 2 个文件", its path).
  QList<QPair<QString, QString>> folderLines() const;
  // Parts of the card could not be read: the sheet says "部分导入" and why.
  void setPartial(const QString& problem);
  QString titleText() const;
  QString problemText() const;  // empty unless partial

  void reject() override;  // Esc closes

 private:
  std::optional<QString> m_jpgFolderPath;
  std::function<void()> m_onNavigateToSelect;
  std::function<void()> m_onClose;
  QPushButton* m_close = nullptr;
  QPushButton* m_navigate = nullptr;
  QList<QPair<QLabel*, QLabel*>> m_folders;
  QLabel* m_title = nullptr;
  QLabel* m_problem = nullptr;
};
