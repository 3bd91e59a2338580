#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// A modal question or notice with buttons named by the caller, run on the GUI
// thread. Tests answer it through `setAnswerer` instead of a dialog.
struct ModalAlert {
  enum class Style { informational, warning };
  Style style = Style::informational;
  QString title;
  QString message;
  QStringList buttons{QStringLiteral("确定")};

  // The index of the chosen button; -1 when the box was closed otherwise.
  int run(QWidget* parent) const;

  // The title bar of every message box: the application's name. What
  // happened is the box's own text and is not repeated above it.
  static QString windowTitle();

  using Answerer = std::function<int(const ModalAlert&)>;
  // Replaces the dialog (empty: the dialog again).
  static void setAnswerer(Answerer answerer);
};
