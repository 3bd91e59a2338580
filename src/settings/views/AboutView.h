#pragma once
#include <QList>
#include <QPair>
#include <QWidget>

// The "关于" page: the application icon, its version and this machine's facts
// (build date, system, Qt version, host name, formats). Fixed texts; it stores
// nothing.
class AboutView : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kVersion = "0.2.0";

  explicit AboutView(QWidget* parent = nullptr);

  // The rows of the facts card, title and value, in order.
  static QList<QPair<QString, QString>> facts();
  // The file kinds the browser opens (the format list the browser lists by),
  // upper case, six a line: "JPG, JPEG, PNG, ...".
  static QString formatsText();
};
