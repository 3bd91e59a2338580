#include "settings/views/SettingsView.h"

#include "platform/NotificationCenter.h"

SettingsView::SettingsView(SettingsSection selectedSection, QWidget* parent)
    : PlaceholderPage(QStringLiteral("SETTINGS"), QString(), parent), m_selectedSection(selectedSection) {
  // Either request opens the local work section while the page exists.
  for (const char* name : {"NavigateToLocalWorkSettings", "SelectLocalWorkSection"}) {
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this, [this](const Notification&) {
      m_selectedSection = SettingsSection::localWork;
    });
  }
}

SettingsView::~SettingsView() { NotificationCenter::defaultCenter().removeObservers(this); }
