#pragma once
#include <QWidget>
#include <optional>

class ElidedLabel;
class LocalWorkSettingsManager;
class QAbstractButton;
class QLabel;
class QLineEdit;

// The local work page: the work folder (chosen in a folder panel), the author
// prefix and the date pattern with their resets, previews of the naming
// prefix and path, and two confirmations. It edits the shared manager,
// which saves every change at once.
class LocalWorkSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit LocalWorkSettingsView(QWidget* parent = nullptr);
  explicit LocalWorkSettingsView(LocalWorkSettingsManager& manager, QWidget* parent = nullptr);

  QLineEdit* folderField() const { return m_folder; }
  QAbstractButton* chooseButton() const { return m_choose; }
  QLineEdit* authorField() const { return m_author; }
  QLineEdit* timeField() const { return m_time; }
  QAbstractButton* authorResetButton() const { return m_authorReset; }
  QAbstractButton* timeResetButton() const { return m_timeReset; }
  QAbstractButton* saveButton() const { return m_save; }
  QAbstractButton* applyButton() const { return m_apply; }
  bool showsFolderCheck() const;
  // Why the work folder will not do (cannot be written, or not saved); empty when fine.
  QString folderProblemText() const;
  bool showsNamingPreview() const;
  QString namingPreviewText() const;
  QString pathPreviewText() const;
  // Why a typed prefix or pattern is refused or changed; empty when fine.
  QString authorProblemText() const;
  QString timeProblemText() const;
  // How much a name field takes, and why.
  QString limitText() const;
  // Why the save and apply buttons are off; empty while they are on.
  QString actionsHintText() const;

  // The folder panel's answer (tests call it directly).
  void folderChosen(const std::optional<QString>& folder);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void showAlert(const QString& message, bool warning = false, const QString& title = {});
  void saveSettings();
  void chooseFolder();

  LocalWorkSettingsManager& m_manager;
  QLineEdit* m_folder;
  QAbstractButton* m_choose;
  QWidget* m_folderCheck;
  QLabel* m_folderProblem;
  bool m_saving = false;
  QLineEdit* m_author;
  QAbstractButton* m_authorReset;
  QLabel* m_authorProblem;
  QLineEdit* m_time;
  QAbstractButton* m_timeReset;
  QLabel* m_timeProblem;
  QWidget* m_namingRow;
  QLabel* m_limit;
  ElidedLabel* m_naming;
  QLineEdit* m_path;
  QAbstractButton* m_save;
  QAbstractButton* m_apply;
  QLabel* m_actionsHint;
};
