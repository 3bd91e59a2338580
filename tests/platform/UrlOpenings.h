#pragma once
#include <QList>
#include <QObject>
#include <QUrl>

// Takes what QDesktopServices would hand the desktop (as its URL handler), so
// a test opens nothing.
class UrlOpenings : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls << url; }
};
