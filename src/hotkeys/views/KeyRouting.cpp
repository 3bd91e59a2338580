/*
 * Catches key presses on a view through Qt event filters and turns them into hotkey actions. Each
 * filter unwraps the event into a KeyPress and passes it to its handleKeyPress, whose bool goes
 * straight back to Qt: true ends the press there, false lets the widget have it. One router
 * compares the press with the binding of a single fixed action and runs a callback; the other asks
 * the dispatcher which action the key has and runs that on the browse state.
 */
#include "hotkeys/views/KeyRouting.h"

#include <QKeyEvent>
#include <QWidget>

#include "state/QELModeState.h"
#include "hotkeys/ActionTable.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"

namespace {
std::optional<KeyPress> pressOf(QEvent* event) {
  // Qt offers a key as ShortcutOverride before KeyPress; passing over the former keeps one press
  // from acting twice.
  if (event->type() != QEvent::KeyPress) return std::nullopt;
  return KeyEvents::keyPress(static_cast<QKeyEvent*>(event));
}
}  // namespace

HotkeyHandler& HotkeyHandler::shared() {
  // Never deleted, so the references that modifiers keep to it stay valid even while the
  // application is torn down.
  static HotkeyHandler* instance = new HotkeyHandler(HotkeyManager::shared());
  return *instance;
}

HotkeyHandler::HotkeyHandler(HotkeyManager& manager, QObject* parent) : QObject(parent), hotkeyManager(manager) {}

bool HotkeyHandler::matches(const KeyEquivalent& key, EventModifiers modifiers, HotkeyAction action) const {
  return ActionTable::bindingMatches(hotkeyManager, KeyPress{key, modifiers}, action);
}

// MARK: KeyPressModifier

KeyPressModifier::KeyPressModifier(HotkeyAction a, std::function<void()> handler, HotkeyHandler& hotkeyHandler,
                                   QObject* parent)
    : QObject(parent), action(a), m_handler(std::move(handler)), m_hotkeyHandler(hotkeyHandler) {}

KeyPressModifier* KeyPressModifier::attach(QWidget* view, HotkeyAction action, std::function<void()> handler) {
  auto* modifier = new KeyPressModifier(action, std::move(handler), HotkeyHandler::shared(), view);
  view->installEventFilter(modifier);
  return modifier;
}

// A press declined on a watched child can bubble up to the root and be tested again; a handled one
// stops at the child.
void KeyPressModifier::watch(QWidget* widget) { widget->installEventFilter(this); }

bool KeyPressModifier::handleKeyPress(const KeyPress& press) {
  if (!m_hotkeyHandler.matches(press.key, press.modifiers, action)) return false;
  // With an empty handler a matching press is still consumed.
  if (m_handler) m_handler();
  return true;
}

bool KeyPressModifier::eventFilter(QObject* watched, QEvent* event) {
  if (const auto press = pressOf(event)) return handleKeyPress(*press);
  return QObject::eventFilter(watched, event);
}

// MARK: HotkeyDispatchModifier

HotkeyDispatchModifier::HotkeyDispatchModifier(AppMode mode, QELModeState& state,
                                               std::function<bool()> isDirPanelShowing,
                                               HotkeyDispatcher* dispatcher, QObject* parent)
    : QObject(parent),
      m_mode(mode),
      m_state(&state),
      m_isDirPanelShowing(std::move(isDirPanelShowing)),
      m_dispatcher(dispatcher ? *dispatcher : HotkeyDispatcher::shared()) {}

HotkeyDispatchModifier* HotkeyDispatchModifier::attach(QWidget* view, AppMode mode, QELModeState& state,
                                                       std::function<bool()> isDirPanelShowing) {
  // The null dispatcher makes the constructor fall back to the shared one.
  auto* modifier = new HotkeyDispatchModifier(mode, state, std::move(isDirPanelShowing), nullptr, view);
  view->installEventFilter(modifier);
  return modifier;
}

void HotkeyDispatchModifier::watch(QWidget* widget) { widget->installEventFilter(this); }

bool HotkeyDispatchModifier::handleKeyPress(const KeyPress& press) {
  // The QPointer turns null once the state is destroyed, so a filter outliving it just lets keys
  // through.
  if (!m_state) return false;
  // Creative mode's own key, whatever it is bound to; a green label bound
  // to another key goes through the table like any other action.
  if (m_mode == AppMode::creative && press.key == QLatin1String("4")) return false;
  const auto action = m_dispatcher.action(press.key);
  if (!action) return false;
  // The panel is asked only for navigation actions; without a callback it counts as hidden.
  if (HotkeyActions::isNavigation(*action) && m_isDirPanelShowing && m_isDirPanelShowing()) return false;
  return m_dispatcher.dispatch(*action, *m_state);
}

bool HotkeyDispatchModifier::eventFilter(QObject* watched, QEvent* event) {
  if (const auto press = pressOf(event)) return handleKeyPress(*press);
  return QObject::eventFilter(watched, event);
}
