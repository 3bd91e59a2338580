/*
 * Turns an alert value into a Qt message box and reports the answer as an index into the alert's
 * own button list, either blocking in run() or through a callback from open(). Both ask the
 * process-wide answerer first and build no box when one is set. Otherwise both fill the box
 * through the same helper and keep the button list it returns, because the answer is looked up in
 * that list after the box has closed.
 */
#include "ui/ModalAlert.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
ModalAlert::Answerer& answerer() {
  static ModalAlert::Answerer instance;
  return instance;
}

QMessageBox::Icon modalAlertIcon(ModalAlert::Style style) {
  switch (style) {
    case ModalAlert::Style::informational: return QMessageBox::Information;
    case ModalAlert::Style::warning: return QMessageBox::Warning;
    case ModalAlert::Style::question: return QMessageBox::Question;
    case ModalAlert::Style::plain: return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

void modalAlertFillText(const ModalAlert& alert, QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  box.setText(alert.title);
  box.setInformativeText(alert.message);
  // The informative line guesses its format on its own: names from files
  // and servers are never markup.
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
}

// Fills `box` and returns its buttons in the alert's order.
QList<QAbstractButton*> modalAlertFill(const ModalAlert& alert, QMessageBox& box) {
  box.setWindowTitle(ModalAlert::windowTitle());
  box.setIcon(modalAlertIcon(alert.style));
  modalAlertFillText(alert, box);
  QList<QAbstractButton*> made;
  for (int i = 0; i < alert.buttons.size(); ++i) {
    // The first button accepts; the last of several answers Escape.
    auto role = i == 0 ? QMessageBox::AcceptRole
                       : (i == alert.buttons.size() - 1 ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    // The destructive role wins over the one chosen by position: three buttons with
    // destructiveButton 1 get accept, destructive and reject.
    if (i == alert.destructiveButton) role = QMessageBox::DestructiveRole;
    made << box.addButton(alert.buttons.at(i), role);
  }
  // An index outside the list, such as -1, leaves the choice of default to QMessageBox.
  if (alert.defaultButton >= 0 && alert.defaultButton < made.size())
    box.setDefaultButton(qobject_cast<QPushButton*>(made.at(alert.defaultButton)));
  return made;
}
}  // namespace

void ModalAlert::setAnswerer(Answerer a) { answerer() = std::move(a); }

void ModalAlert::replaceText(QDialog* box) const {
  if (auto* message = qobject_cast<QMessageBox*>(box)) modalAlertFillText(*this, *message);
}

QString ModalAlert::windowTitle() { return QStringLiteral("QEL"); }

int ModalAlert::run(QWidget* parent) const {
  if (answerer()) return answerer()(*this);
  QMessageBox box(parent);
  const QList<QAbstractButton*> made = modalAlertFill(*this, box);
  box.exec();
  // clickedButton() is null when no button was pressed; null is not in the list, so indexOf gives
  // -1.
  return int(made.indexOf(box.clickedButton()));
}

QDialog* ModalAlert::open(QWidget* parent, Qt::WindowModality modality, std::function<void(int)> answered) const {
  if (answerer()) {
    // The callback runs before open() returns, so it cannot rely on the caller already holding the
    // result.
    const int answer = answerer()(*this);
    if (answered) answered(answer);
    return nullptr;
  }
  auto* box = new QMessageBox(parent);
  const QList<QAbstractButton*> made = modalAlertFill(*this, *box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(modality);
  // The captured buttons are the box's children and serve only as addresses to compare. With the
  // box as context, the connection ends when the box does.
  if (answered)
    QObject::connect(box, &QDialog::finished, box, [box, made, answered = std::move(answered)] {
      answered(int(made.indexOf(box->clickedButton())));
    });
  box->show();
  return box;
}
