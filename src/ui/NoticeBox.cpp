#include "ui/NoticeBox.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/PendingNotices.h"
#include "ui/ModalAlert.h"

namespace NoticeBox {

QMessageBox* show(QWidget* parent, const QString& kind, const QString& title, const QString& text) {
  QWidget* window = parent ? parent->window() : QApplication::activeWindow();
  // A box closed a moment ago is on its way out: a new one takes its place.
  QMessageBox* box = nullptr;
  if (window)
    for (QMessageBox* open : window->findChildren<QMessageBox*>(kind, Qt::FindDirectChildrenOnly))
      if (open->isVisible()) box = open;
  if (!box) {
    box = new QMessageBox(QMessageBox::Warning, ModalAlert::windowTitle(), title, QMessageBox::Ok, window);
    box->setObjectName(kind);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
  }
  box->setText(title);
  // Paths and system texts, never markup: the informative text has no format
  // of its own, so it is given as escaped rich text.
  box->setInformativeText(QStringLiteral("<p>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                          QStringLiteral("</p>"));
  box->show();
  box->raise();
  return box;
}

void followPending(PendingNotices& notices, QWidget* window) {
  auto showWaiting = [&notices, window] {
    for (const PendingNotices::Notice& notice : notices.take()) show(window, notice.kind, notice.title, notice.text);
  };
  QObject::connect(&notices, &PendingNotices::posted, window, showWaiting);
  QMetaObject::invokeMethod(window, showWaiting, Qt::QueuedConnection);
}

}  // namespace NoticeBox
