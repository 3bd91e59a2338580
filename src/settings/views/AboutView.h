#pragma once
#include <QList>
#include <QPair>
#include <QWidget>
#include <optional>

#include "settings/SystemFacts.h"

class QLabel;

// The "关于" page: the application icon, its version and this machine's facts
// (build date, system, Qt version, host name, formats). The system and host
// names come once the engine has read them; it stores nothing.
class AboutView : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kVersion = "0.2.0";

  explicit AboutView(QWidget* parent = nullptr);

  // The rows of the facts card, title and value, in order; "…" for the
  // system and host names not read yet.
  static QList<QPair<QString, QString>> facts(const std::optional<SystemFacts::Facts>& system);
  // The value labels of the rows, in order.
  const QList<QLabel*>& values() const { return m_values; }
  // The file kinds the browser opens (the format list the browser lists by),
  // upper case, six a line: "JPG, JPEG, PNG, ...".
  static QString formatsText();

 private:
  QList<QLabel*> m_values;
};
