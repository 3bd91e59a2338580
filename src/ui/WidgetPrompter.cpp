#include "ui/WidgetPrompter.h"

#include <QApplication>
#include <QFileDialog>

#include "ui/LabelErrorAlert.h"

void WidgetPrompter::labelError(const QString& message) { LabelErrorAlert::show(nullptr, message); }

void WidgetPrompter::chooseFolder(const QString& initialFolder, const QString& prompt, const QString& message,
                                  FolderAnswer answer) {
  auto* dialog = new QFileDialog(QApplication::activeWindow());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setDirectory(initialFolder);
  dialog->setLabelText(QFileDialog::Accept, prompt);
  dialog->setWindowTitle(message.section(QLatin1Char('\n'), 0, 0));
  dialog->setToolTip(message);
  dialog->setModal(false);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
    const QStringList chosen = dialog->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty())
      answer(chosen.first());
    else
      answer(std::nullopt);
  });
  dialog->show();
}

void WidgetPrompter::installShared() {
  static WidgetPrompter prompter;
  Prompter::install(&prompter);
}
