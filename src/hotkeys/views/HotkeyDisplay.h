#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <functional>
#include <optional>

#include "hotkeys/Hotkey.h"

class QPainter;

// One key cap: square for a single character, as wide as its word for a
// modifier name ("Shift").
struct SquareKeyToken {
  QString text;
  QColor fg;
  QColor bg;
  qreal size = 32;

  QFont font(const QFont& base) const;
  qreal width(const QFont& base) const;
  void paint(QPainter& painter, const QPointF& topLeft) const;
};

// Shows a binding as key caps with the modifier names of this platform
// ("Ctrl", "Alt", "Shift", "Super", in that order, then the key; "未" for
// none) and a pencil at the right end; a click runs onEdit once.
class HotkeyDisplayNew : public QAbstractButton {
  Q_OBJECT
 public:
  explicit HotkeyDisplayNew(std::optional<Hotkey> hotkey = std::nullopt, std::function<void()> onEdit = {},
                            QWidget* parent = nullptr);

  const std::optional<Hotkey>& hotkey() const { return m_hotkey; }
  void setHotkey(const std::optional<Hotkey>& hotkey);
  void setOnEdit(std::function<void()> onEdit) { m_onEdit = std::move(onEdit); }

  // The caps of a binding, left to right.
  static QList<SquareKeyToken> tokens(const std::optional<Hotkey>& hotkey, const QPalette& palette);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<Hotkey> m_hotkey;
  std::function<void()> m_onEdit;
};
