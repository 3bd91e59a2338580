#pragma once
#include "ui/PlaceholderPage.h"

// The settings page of the SETTINGS tab.
class SettingsView : public PlaceholderPage {
  Q_OBJECT
 public:
  enum class SettingsSection { hotkeys, browse, localWork, about };

  explicit SettingsView(SettingsSection selectedSection = SettingsSection::about, QWidget* parent = nullptr);
  ~SettingsView() override;
  SettingsSection selectedSection() const { return m_selectedSection; }

 private:
  SettingsSection m_selectedSection;
};
