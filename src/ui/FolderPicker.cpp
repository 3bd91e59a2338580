/*
 * Builds a folder dialog from Options, shows it in the asked modality and passes the outcome to a
 * callback. pick() and pickSeveral() both go through open(), which reads the result with
 * chosenFolders(); an accepted choice is remembered there and becomes the start folder of later
 * pickers that name none. The remembered folder and the fallback function are shared by the whole
 * process.
 */
#include "ui/FolderPicker.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QTextDocument>
#include <QTreeView>


namespace FolderPicker {

namespace {

// The last folder any picker gave (GUI thread only).
QString& lastChosen() {
  static QString folder;
  return folder;
}

// Gives nothing unless the dialog was accepted with a selection, so a list handed on is never
// empty. Of several folders the first is the one remembered.
std::optional<QStringList> chosenFolders(QFileDialog* dialog, int result) {
  const QStringList chosen = dialog->selectedFiles();
  if (result != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
  lastChosen() = chosen.first();
  return chosen;
}

using Answers = std::function<void(std::optional<QStringList>)>;

QFileDialog* open(QWidget* parent, const Options& options, bool several, Answers answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!options.objectName.isEmpty()) dialog->setObjectName(options.objectName);
  // Several folders need Qt's own dialog, because the selection mode is set below on its child
  // views.
  if (options.ownDialog || several) dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  if (options.readOnly) dialog->setOption(QFileDialog::ReadOnly);
  if (!options.title.isEmpty()) dialog->setWindowTitle(options.title);
  dialog->setDirectory(options.startFolder.isEmpty() ? defaultStartFolder() : options.startFolder);
  if (!options.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, options.acceptLabel);
  // Shown as written, whatever it holds.
  if (!options.toolTip.isEmpty()) dialog->setToolTip(Qt::convertFromPlainText(options.toolTip));
  if (!options.message.isEmpty()) {
    // A dialog without a grid layout shows no message; otherwise it becomes a new last row across
    // all columns.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
      auto* message = new QLabel(options.message, dialog);
      message->setTextFormat(Qt::PlainText);
      grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  if (several) {
    for (QListView* v : dialog->findChildren<QListView*>()) v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (QTreeView* v : dialog->findChildren<QTreeView*>()) v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }

  if (options.modality == Modality::blocking) {
    // The parent may go while the dialog runs and take the dialog with it.
    QPointer<QFileDialog> guard(dialog);
    // The selection is read after exec() returns, so closing must not delete the dialog; it is
    // deleted by hand below.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const int result = dialog->exec();
    if (!guard) {
      answer(std::nullopt);
      return nullptr;
    }
    // The folders are copied out before the dialog is deleted, and the answer runs last, when the
    // dialog is already gone.
    const std::optional<QStringList> folders = chosenFolders(dialog, result);
    delete dialog;
    answer(folders);
    return nullptr;
  }

  // With the dialog as context, the connection ends with it. The selection is read inside
  // finished(), while the dialog still exists.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
    answer(chosenFolders(dialog, result));
  });
  if (options.modality == Modality::window) {
    dialog->open();
  } else {
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
  }
  return dialog;
}

}  // namespace

std::function<QString()>& fallbackStart() {
  static std::function<QString()> folder;
  return folder;
}

void setFallbackStartFolder(std::function<QString()> folder) { fallbackStart() = std::move(folder); }

QString defaultStartFolder() {
  if (!lastChosen().isEmpty()) return lastChosen();
  // The function is called at each request, not when it is set, so its current folder counts; an
  // unset function or an empty result leads to the home folder.
  const QString work = fallbackStart() ? fallbackStart()() : QString();
  return work.isEmpty() ? QDir::homePath() : work;
}

void forgetLastChosen() { lastChosen().clear(); }

QFileDialog* pick(QWidget* parent, const Options& options, Answer answer) {
  // Taking first() relies on chosenFolders() never giving an empty list.
  return open(parent, options, false, [answer](std::optional<QStringList> folders) {
    answer(folders ? std::optional<QString>(folders->first()) : std::nullopt);
  });
}

QFileDialog* pickSeveral(QWidget* parent, const Options& options, SeveralAnswer answer) {
  return open(parent, options, true, std::move(answer));
}

}  // namespace FolderPicker
