#pragma once
#include <QWidget>

#include "state/AppMode.h"

class BrowseModeSettings;
class LabelledSwitch;
class Mode11Preferences;
class QAbstractButton;

// The "浏览模式" page: a switch per browse mode (the enabled set is the
// page's own BrowseModeSettings) and, under creative mode, the Vision tag
// log (Mode11Preferences) and the roll archive/delete log switches.
class BrowseModeSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit BrowseModeSettingsView(QWidget* parent = nullptr);
  BrowseModeSettingsView(BrowseModeSettings* settings, Mode11Preferences& preferences, QWidget* parent = nullptr);

  BrowseModeSettings& modeSettings() const { return *m_settings; }
  QAbstractButton* modeSwitch(AppMode mode) const;
  QAbstractButton* visionIndexSwitch() const;
  QAbstractButton* curateDeleteLogSwitch() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  BrowseModeSettings* m_settings;
  Mode11Preferences& m_preferences;
  QList<std::pair<AppMode, LabelledSwitch*>> m_switches;
  LabelledSwitch* m_vision = nullptr;
  LabelledSwitch* m_curateLog = nullptr;
};
