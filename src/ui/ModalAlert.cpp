#include "ui/ModalAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace {
ModalAlert::Answerer& answerer() {
  static ModalAlert::Answerer instance;
  return instance;
}
}  // namespace

void ModalAlert::setAnswerer(Answerer a) { answerer() = std::move(a); }

QString ModalAlert::windowTitle() { return QStringLiteral("QEL"); }

int ModalAlert::run(QWidget* parent) const {
  if (answerer()) return answerer()(*this);
  QMessageBox box(parent);
  box.setWindowTitle(windowTitle());
  box.setIcon(style == Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setTextFormat(Qt::PlainText);
  box.setText(title);
  box.setInformativeText(message);
  QList<QAbstractButton*> made;
  for (int i = 0; i < buttons.size(); ++i) {
    // The first button answers Return; the last of several answers Escape.
    const auto role = i == 0 ? QMessageBox::AcceptRole
                             : (i == buttons.size() - 1 ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    made << box.addButton(buttons.at(i), role);
  }
  if (!made.isEmpty()) box.setDefaultButton(qobject_cast<QPushButton*>(made.first()));
  box.exec();
  return int(made.indexOf(box.clickedButton()));
}
