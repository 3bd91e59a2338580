#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "state/AppMode.h"
#include "hotkeys/Hotkey.h"
#include "hotkeys/KeyEvents.h"

class HotkeyDispatcher;
class HotkeyManager;
class QELModeState;
class QWidget;

// Answers whether a press equals the binding of one action.
class HotkeyHandler : public QObject {
  Q_OBJECT
 public:
  static HotkeyHandler& shared();
  explicit HotkeyHandler(HotkeyManager& manager, QObject* parent = nullptr);

  HotkeyManager& hotkeyManager;

  // Same key character (no case folding) and the same modifier bits.
  bool matches(const KeyEquivalent& key, EventModifiers modifiers, HotkeyAction action) const;
};

// Routes key presses of a browse view to the configurable hotkey table.
//
// Both routers are event filters. A mode view installs one on its root widget
// with attach(); key presses that a focused child leaves unhandled reach the
// root and so the router, as in any Qt key propagation. A child that takes the
// keys itself (a list or scroll view eats the arrows) is added with watch().
// Key-down and auto-repeat presses are handled; key releases are not. A
// handled press is consumed, an ignored one goes on to the widget's own
// keyPressEvent and up to its parents.

// Runs the view's handler when the binding of one action is pressed. Attach
// one per action (the waterfall mode does so for the moves and the labels).
class KeyPressModifier : public QObject {
  Q_OBJECT
 public:
  KeyPressModifier(HotkeyAction action, std::function<void()> handler,
                   HotkeyHandler& hotkeyHandler = HotkeyHandler::shared(), QObject* parent = nullptr);

  // Installs a new modifier on `view`, owned by it.
  static KeyPressModifier* attach(QWidget* view, HotkeyAction action, std::function<void()> handler);
  void watch(QWidget* widget);

  const HotkeyAction action;
  // True when the handler ran (the press is handled).
  bool handleKeyPress(const KeyPress& press);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> m_handler;
  HotkeyHandler& m_hotkeyHandler;
};

// Sends every key press to the dispatcher, which looks up the bound action
// and runs it on the view's browse state (creative mode).
class HotkeyDispatchModifier : public QObject {
  Q_OBJECT
 public:
  // `isDirPanelShowing` is asked on every press; while it answers true the
  // four image moves are left to the panel.
  HotkeyDispatchModifier(AppMode mode, QELModeState& state, std::function<bool()> isDirPanelShowing = {},
                         HotkeyDispatcher* dispatcher = nullptr, QObject* parent = nullptr);

  // Installs a new modifier on `view`, owned by it:
  //   HotkeyDispatchModifier::attach(this, AppMode::creative, m_state,
  //                                  [this] { return m_dirPanel->isVisible(); });
  static HotkeyDispatchModifier* attach(QWidget* view, AppMode mode, QELModeState& state,
                                        std::function<bool()> isDirPanelShowing = {});
  void watch(QWidget* widget);

  AppMode mode() const { return m_mode; }
  void setMode(AppMode mode) { m_mode = mode; }

  // True when the press is handled.
  bool handleKeyPress(const KeyPress& press);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppMode m_mode;
  QPointer<QELModeState> m_state;
  std::function<bool()> m_isDirPanelShowing;
  HotkeyDispatcher& m_dispatcher;
};
