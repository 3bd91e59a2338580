/*
 * Declares a sidebar row that is described by a Config at construction and reports clicks through
 * its callbacks.
 */
#pragma once
#include <QWidget>
#include <functional>
#include <optional>

#include "core/NavigationItem.h"

class QToolButton;

// One sidebar row: the tab's button and, for HOME while hovered, the
// set-folder and rename buttons.
class NavigationItemView : public QWidget {
  Q_OBJECT
 public:
  struct Config {
    NavigationItem item;
    bool isSelected = false;
    // When unset, title falls back to the tab's raw value.
    std::optional<QString> titleOverride;
    bool showSetDirectoryAffordance = false;
    bool showEditAffordance = false;
    // The callbacks may be left empty; a click then does nothing.
    std::function<void()> onSetDirectory;
    std::function<void()> onEdit;
    std::function<void()> action;
  };

  explicit NavigationItemView(Config config, QWidget* parent = nullptr);
  bool isHovering() const { return m_isHovering; }
  QString title() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void updateAffordances();

  Config m_config;
  bool m_isHovering = false;
  // Both stay null unless the Config asks for the button.
  QToolButton* m_setDirectory = nullptr;
  QToolButton* m_edit = nullptr;
};
