#pragma once
#include <QString>
#include <functional>
#include <optional>

// The warnings and questions the engine puts to the person at the screen.
// The views install the real one at start (ui/WidgetPrompter); without one
// (the engine's own tests, tools) a warning goes to the log and a question
// is answered with nothing.
class Prompter {
 public:
  using FolderAnswer = std::function<void(std::optional<QString>)>;

  virtual ~Prompter() = default;
  // A colour label was not written to a file.
  virtual void labelError(const QString& message) = 0;
  // A label write has waited a while for another copy of QEL writing the
  // folder's labels: said until labelWaitEnded.
  virtual void labelWaiting(const QString& message);
  virtual void labelWaitEnded() {}
  // A non-modal folder picker; `answer` gets the chosen folder or nothing.
  virtual void chooseFolder(const QString& initialFolder, const QString& prompt, const QString& message,
                            FolderAnswer answer) = 0;

  // Only on the GUI thread.
  static Prompter& current();
  // Null puts the default back. The caller keeps ownership.
  static void install(Prompter* prompter);
};
