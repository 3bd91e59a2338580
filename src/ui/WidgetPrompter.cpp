#include "ui/WidgetPrompter.h"

#include <QApplication>

#include "ui/FolderPicker.h"
#include "ui/LabelErrorAlert.h"

void WidgetPrompter::labelError(const QString& message) { LabelErrorAlert::show(nullptr, message); }

void WidgetPrompter::chooseFolder(const QString& initialFolder, const QString& prompt, const QString& message,
                                  FolderAnswer answer) {
  FolderPicker::Options options;
  options.title = message.section(QLatin1Char('\n'), 0, 0);
  options.startFolder = initialFolder;
  options.acceptLabel = prompt;
  options.toolTip = message;
  options.modality = FolderPicker::Modality::none;
  FolderPicker::pick(QApplication::activeWindow(), options, std::move(answer));
}

void WidgetPrompter::installShared() {
  static WidgetPrompter prompter;
  Prompter::install(&prompter);
}
