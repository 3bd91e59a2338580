#pragma once
// The walk through every screen of the application in one window: the
// window and its data, and the table of screens with how each is opened.
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

class ContentView;
class QWidget;
class QELMode11View;

namespace Screens {

enum class Kind {
  page,     // fills the window's page area; left by opening the next
  overlay,  // laid over a page; goes with Escape
  dialog,   // a window of its own over the main window; goes with Escape
  root,     // a window of its own in place of the main window (sign-in)
};

class Walk {
 public:
  Walk();
  ~Walk();

  // 900 x 700 beside the side bar, the window's first size, 2560 x 1440.
  static QList<std::pair<QString, QSize>> sizes();
  void resizeWindow(QSize size);
  QSize windowSize() const { return m_size; }

  ContentView& view() const { return *m_view; }
  // A creative project (two rolls) and the first roll's JPG folder, whose
  // first picture has its corners marked (MarkedPicture).
  QString project() const { return m_project; }
  QString shoot() const { return m_shoot; }
  QString temp() const { return m_temp; }

  // The browse mode's page over the shoot, out of full screen, side bar shown.
  QWidget* openMode(int mode);
  QELMode11View* creative();
  // The window's folder tools page on a section (by its number).
  QWidget* openTab(int tab);

  QStringList faults(QWidget* screen, Kind kind) const;
  // As a user presses it: to the widget with the keyboard focus.
  void pressEscape(QWidget* screen) const;
  // Runs what is queued so far.
  void settle() const;
  // A window the table made: deleted once its case is done.
  void own(QWidget* window) { m_owned.append(window); }
  void dropOwned();

 private:
  std::unique_ptr<ContentView> m_view;
  QSize m_size;
  QString m_temp, m_project, m_shoot;
  QList<QPointer<QWidget>> m_owned;
};

struct Case {
  QString name;  // the class of the widget `open` gives
  Kind kind;
  std::function<QWidget*(Walk&)> open;
  std::function<void(Walk&)> close = {};  // after the checks (and Escape)
  QString variant = {};                   // which state of the screen
};

const QList<Case>& table();

// Every screen of the table at every size: opened, handed to `check` (its
// size's name, the case, the screen), then sent away with Escape where it
// goes so (it must go) and closed.
void eachScreen(Walk& walk, const std::function<void(const QString& sizeName, const Case& c, QWidget* screen)>& check,
                const QList<std::pair<QString, QSize>>& sizes = Walk::sizes());
// Classes the sources' rule names that are no screen of their own: bases,
// and parts shown inside a screen of the table.
QStringList notScreens();

}  // namespace Screens
