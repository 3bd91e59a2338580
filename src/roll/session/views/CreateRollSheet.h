#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "roll/client/RollRecords.h"
#include "roll/client/RollSyncError.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class RollManagerService;

// The sheet that creates one online roll from a title and an optional
// description. The create reply decides: once the service has said the roll
// exists, the sheet reports it and closes, even when reading the roll back
// fails (the record is then the reply's id, title and status, with a warning
// for the presenter to show). While a request runs a second press sends
// nothing, so a roll and its ticket are spent once. A request in flight
// completes and reports even after the sheet was closed.
class CreateRollSheet : public QDialog {
  Q_OBJECT
 public:
  struct Created {
    Roll roll;
    std::optional<QString> warning;  // the roll exists but could not be read back
  };
  using OnCreated = std::function<void(const Created&)>;

  // `service` must outlive any request the sheet starts.
  CreateRollSheet(RollManagerService& service, OnCreated onCreated, QWidget* parent = nullptr);

  // "创建": sends the create request unless one is running.
  void createRoll();
  bool isCreating() const { return m_creating; }
  std::optional<QString> errorMessage() const { return m_error; }
  // The warning text for a roll that was created but not read back.
  static QString detailWarning(const RollFailure& failure);

  QLineEdit* titleField() const { return m_title; }
  QPlainTextEdit* descriptionField() const { return m_description; }
  QPushButton* createButton() const { return m_create; }
  QPushButton* cancelButton() const { return m_cancel; }
  QLabel* errorLine() const { return m_errorLine; }

 private:
  void refresh();
  void failed(const RollFailure& failure);

  QPointer<RollManagerService> m_service;
  OnCreated m_onCreated;
  bool m_creating = false;
  std::optional<QString> m_error;
  QLineEdit* m_title = nullptr;
  QPlainTextEdit* m_description = nullptr;
  QLabel* m_errorLine = nullptr;
  QPushButton* m_create = nullptr;
  QPushButton* m_cancel = nullptr;
};
