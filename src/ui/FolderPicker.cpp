#include "ui/FolderPicker.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

namespace FolderPicker {

namespace {

std::optional<QString> chosenFolder(QFileDialog* dialog, int result) {
  const QStringList chosen = dialog->selectedFiles();
  if (result != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

}  // namespace

QFileDialog* pick(QWidget* parent, const Options& options, Answer answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!options.objectName.isEmpty()) dialog->setObjectName(options.objectName);
  if (options.ownDialog) dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  if (options.readOnly) dialog->setOption(QFileDialog::ReadOnly);
  if (!options.title.isEmpty()) dialog->setWindowTitle(options.title);
  if (!options.startFolder.isEmpty()) dialog->setDirectory(options.startFolder);
  if (!options.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, options.acceptLabel);
  if (!options.toolTip.isEmpty()) dialog->setToolTip(options.toolTip);
  if (!options.message.isEmpty()) {
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
      auto* message = new QLabel(options.message, dialog);
      message->setTextFormat(Qt::PlainText);
      grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

  if (options.modality == Modality::blocking) {
    // The parent may go while the dialog runs and take the dialog with it.
    QPointer<QFileDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const int result = dialog->exec();
    if (!guard) {
      answer(std::nullopt);
      return nullptr;
    }
    const std::optional<QString> folder = chosenFolder(dialog, result);
    delete dialog;
    answer(folder);
    return nullptr;
  }

  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
    answer(chosenFolder(dialog, result));
  });
  if (options.modality == Modality::window) {
    dialog->open();
  } else {
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
  }
  return dialog;
}

}  // namespace FolderPicker
