#include "ui/ModalAlert.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
ModalAlert::Answerer& answerer() {
  static ModalAlert::Answerer instance;
  return instance;
}

// Fills `box` and returns its buttons in the alert's order.
QList<QAbstractButton*> modalAlertFill(const ModalAlert& alert, QMessageBox& box) {
  box.setWindowTitle(ModalAlert::windowTitle());
  box.setIcon(alert.style == ModalAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setTextFormat(Qt::PlainText);
  box.setText(alert.title);
  box.setInformativeText(alert.message);
  // The informative line guesses its format on its own: names from files
  // and servers are never markup.
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  QList<QAbstractButton*> made;
  for (int i = 0; i < alert.buttons.size(); ++i) {
    // The first button answers Return; the last of several answers Escape.
    const auto role = i == 0 ? QMessageBox::AcceptRole
                             : (i == alert.buttons.size() - 1 ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    made << box.addButton(alert.buttons.at(i), role);
  }
  if (!made.isEmpty()) box.setDefaultButton(qobject_cast<QPushButton*>(made.first()));
  return made;
}
}  // namespace

void ModalAlert::setAnswerer(Answerer a) { answerer() = std::move(a); }

QString ModalAlert::windowTitle() { return QStringLiteral("QEL"); }

int ModalAlert::run(QWidget* parent) const {
  if (answerer()) return answerer()(*this);
  QMessageBox box(parent);
  const QList<QAbstractButton*> made = modalAlertFill(*this, box);
  box.exec();
  return int(made.indexOf(box.clickedButton()));
}

QDialog* ModalAlert::open(QWidget* parent, Qt::WindowModality modality, std::function<void(int)> answered) const {
  if (answerer()) {
    const int answer = answerer()(*this);
    if (answered) answered(answer);
    return nullptr;
  }
  auto* box = new QMessageBox(parent);
  const QList<QAbstractButton*> made = modalAlertFill(*this, *box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(modality);
  if (answered)
    QObject::connect(box, &QDialog::finished, box, [box, made, answered = std::move(answered)] {
      answered(int(made.indexOf(box->clickedButton())));
    });
  box->show();
  return box;
}
