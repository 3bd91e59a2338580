#pragma once
#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The end of a card import: where the JPG files went and a button that
// goes on to picking pictures there (only when JPG files were imported);
// for an import that left unreadable parts of the card, what they were.
class CardImportCompleteDialog : public QDialog {
  Q_OBJECT
 public:
  CardImportCompleteDialog(const std::optional<QString>& jpgFolderPath, std::function<void()> onNavigateToSelect,
                           std::function<void()> onClose, QWidget* parent = nullptr);

  const std::optional<QString>& jpgFolderPath() const { return m_jpgFolderPath; }
  QPushButton* closeButton() const { return m_close; }
  QPushButton* navigateButton() const { return m_navigate; }  // null without a JPG folder
  QLabel* pathLabel() const { return m_path; }                // null without a JPG folder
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
  QLabel* m_path = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_problem = nullptr;
};
