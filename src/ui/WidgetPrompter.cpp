#include "ui/WidgetPrompter.h"

#include <QApplication>
#include <QDialog>

#include "ui/FolderPicker.h"
#include "ui/LabelErrorAlert.h"

void WidgetPrompter::labelError(const QString& message) { LabelErrorAlert::show(nullptr, message); }

void WidgetPrompter::labelWaiting(const QString& message) { m_waiting = LabelErrorAlert::showWaiting(nullptr, message); }

void WidgetPrompter::labelWaitEnded() {
  if (m_waiting) m_waiting->close();
}

void WidgetPrompter::chooseFolder(const QString& initialFolder, const QString& prompt, const QString& message,
                                  FolderAnswer answer) {
  FolderPicker::Options options;
  options.title = message.section(QLatin1Char('\n'), 0, 0);
  options.startFolder = initialFolder;
  options.acceptLabel = prompt;
  // The whole message in the panel itself, as written: it may name a roll
  // that a server titled, which is never markup.
  options.message = message;
  options.ownDialog = true;
  // Over its window, whose keys it takes while open: an Escape meant for it
  // never closes the screen that asked, and its answer always arrives. The
  // call itself returns at once.
  QWidget* window = QApplication::activeWindow();
  options.modality = window ? FolderPicker::Modality::window : FolderPicker::Modality::none;
  options.objectName = QStringLiteral("promptedFolderPanel");
  FolderPicker::pick(window, options, std::move(answer));
}

void WidgetPrompter::installShared() {
  static WidgetPrompter prompter;
  Prompter::install(&prompter);
}
