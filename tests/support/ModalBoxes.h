#pragma once
// Reads each modal message box as it opens (title bar, text, informative
// text) and closes it, for tests of a question or warning that runs its own loop.
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class ModalBoxReader {
 public:
  ModalBoxReader() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen << box->windowTitle() << box->text() << box->informativeText();
        box->reject();
      }
    });
    m_timer.start(10);
  }

  QStringList seen;

 private:
  QTimer m_timer;
};
