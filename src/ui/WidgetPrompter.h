#pragma once
#include <QPointer>
#include <QWidget>

#include "core/Prompter.h"

// The engine's questions as the application's own dialogs: the label error
// alert and the system folder picker.
class WidgetPrompter final : public Prompter {
 public:
  void labelError(const QString& message) override;
  void labelWaiting(const QString& message) override;
  void labelWaitEnded() override;
  void chooseFolder(const QString& initialFolder, const QString& prompt, const QString& message,
                    FolderAnswer answer) override;

  // Installs one for the life of the process.
  static void installShared();

 private:
  QPointer<QWidget> m_waiting;
};
