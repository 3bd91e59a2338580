#include "ui/NoticeBox.h"

#include <QApplication>
#include <QDialog>

#include "platform/PendingNotices.h"
#include "ui/ModalAlert.h"

namespace NoticeBox {

QDialog* show(QWidget* parent, const QString& kind, const QString& title, const QString& text) {
  QWidget* window = parent ? parent->window() : QApplication::activeWindow();
  const ModalAlert alert{ModalAlert::Style::warning, title, text};
  // A box closed a moment ago is on its way out: a new one takes its place.
  QDialog* box = nullptr;
  if (window)
    for (QDialog* open : window->findChildren<QDialog*>(kind, Qt::FindDirectChildrenOnly))
      if (open->isVisible()) box = open;
  if (box) {
    alert.replaceText(box);
  } else {
    box = alert.open(window, Qt::NonModal);
    if (!box) return nullptr;
    box->setObjectName(kind);
  }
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
