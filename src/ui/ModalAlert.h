#pragma once
#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>

class QDialog;
class QWidget;

// A modal question or notice with buttons named by the caller, run on the GUI
// thread. Tests answer it through `setAnswerer` instead of a dialog.
struct ModalAlert {
  // The icon beside the text; `plain` shows none.
  enum class Style { informational, warning, question, plain };
  Style style = Style::informational;
  QString title;
  QString message;
  QStringList buttons{QStringLiteral("确定")};
  // The button Return presses.
  int defaultButton = 0;
  // A button that destroys something (-1: none): drawn as such, and never
  // taken for the box's plain yes or no.
  int destructiveButton = -1;

  // The index of the chosen button; -1 when the box was closed otherwise.
  int run(QWidget* parent) const;

  // The same box without waiting for it, for an alert the caller may have to
  // take down itself or one that must not hold the window: shown with
  // `modality` and deleted once closed; `answered` gets what run() would
  // return. With an answerer set, it answers at once and nothing is shown
  // (null).
  QDialog* open(QWidget* parent, Qt::WindowModality modality, std::function<void(int)> answered = {}) const;

  // Puts this alert's title and message into `box`, one that open() made and
  // that is still open, without moving it or touching its buttons: a newer
  // message of the same kind replaces the older one in place.
  void replaceText(QDialog* box) const;

  // The title bar of every message box: the application's name. What
  // happened is the box's own text and is not repeated above it.
  static QString windowTitle();

  using Answerer = std::function<int(const ModalAlert&)>;
  // Replaces the dialog (empty: the dialog again).
  static void setAnswerer(Answerer answerer);
};
