#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The sheet that gives a repertoire bundle a new name in its folder. It
// checks the name while it is typed and hands back the new path and bare
// name; moving the bundle is the caller's. Whether the name is taken is asked
// of the disk on a worker, and only the answer for the field's current text
// counts.
class RenameRepertoireView : public QDialog {
  Q_OBJECT
 public:
  using OnRename = std::function<void(const QString& newPath, const QString& newName)>;
  RenameRepertoireView(const QString& currentPath, const QString& currentName, OnRename onRename = {},
                       QWidget* parent = nullptr);
  ~RenameRepertoireView() override;

  QString currentPath() const { return m_currentPath; }
  QString currentName() const { return m_currentName; }
  QString newName() const;
  // False while the answer for the current text is outstanding.
  bool isValid() const { return m_valid && !m_checking; }
  bool isChecking() const { return m_checking; }

  // "确认": hands back the trimmed name when it names another path, then closes.
  void performRename();

  QLabel* currentNameBox() const { return m_currentNameBox; }
  QLineEdit* nameField() const { return m_field; }
  QLabel* errorLine() const { return m_errorLine; }
  QPushButton* cancelButton() const { return m_cancelButton; }
  QPushButton* confirmButton() const { return m_confirmButton; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void validateName(const QString& name);
  void setValidity(bool valid, bool checking);

  QString m_currentPath;
  QString m_currentName;
  OnRename m_onRename;
  bool m_valid = false;
  bool m_checking = false;
  bool m_shown = false;
  bool m_done = false;
  quint64 m_generation = 0;

  QLabel* m_currentNameBox = nullptr;
  QLineEdit* m_field = nullptr;
  QLabel* m_errorLine = nullptr;
  QPushButton* m_cancelButton = nullptr;
  QPushButton* m_confirmButton = nullptr;
};
