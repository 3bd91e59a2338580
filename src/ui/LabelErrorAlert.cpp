#include "ui/LabelErrorAlert.h"

#include <QApplication>
#include <QMessageBox>

namespace LabelErrorAlert {

void show(QWidget* parent, const QString& message) {
  QWidget* window = parent ? parent->window() : QApplication::activeWindow();
  QMessageBox* box = window ? window->findChild<QMessageBox*>(QLatin1String(kObjectName)) : nullptr;
  if (!box) {
    box = new QMessageBox(QMessageBox::Warning, QStringLiteral("标签未写入"), QString(), QMessageBox::Ok, window);
    box->setObjectName(QLatin1String(kObjectName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);  // file names and system texts, never markup
    box->setWindowModality(Qt::NonModal);
  }
  box->setText(message);
  box->show();
  box->raise();
}

}  // namespace LabelErrorAlert
