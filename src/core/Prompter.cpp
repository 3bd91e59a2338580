/*
 * Sends warnings and questions to the installed prompter, or to a log-writing default made on
 * first use. Only the raw pointer is kept, so install(nullptr) has to come before the installed
 * prompter is destroyed.
 */
#include "core/Prompter.h"

#include "platform/Log.h"

namespace {
class LogPrompter final : public Prompter {
 public:
  void labelError(const QString& message) override { Log::line(QStringLiteral("Prompter - ") + message); }
  void chooseFolder(const QString&, const QString&, const QString&, FolderAnswer answer) override {
    answer(std::nullopt);
  }
};

LogPrompter& fallback() {
  static LogPrompter prompter;
  return prompter;
}
Prompter* installed = nullptr;
}  // namespace

void Prompter::labelWaiting(const QString& message) { Log::line(QStringLiteral("Prompter - ") + message); }

Prompter& Prompter::current() { return installed ? *installed : fallback(); }

void Prompter::install(Prompter* prompter) { installed = prompter; }
