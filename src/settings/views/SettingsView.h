#pragma once
#include <QAbstractButton>
#include <QWidget>
#include <functional>

class QVBoxLayout;

// The SETTINGS tab: a narrow bar of four sections on the left and the page of
// the selected one on the right. "NavigateToLocalWorkSettings" and
// "SelectLocalWorkSection" turn it to the local work page while it is shown.
class SettingsView : public QWidget {
  Q_OBJECT
 public:
  enum class SettingsSection { hotkeys, browse, localWork, about };

  explicit SettingsView(SettingsSection selectedSection = SettingsSection::about, QWidget* parent = nullptr);
  ~SettingsView() override;

  SettingsSection selectedSection() const { return m_selectedSection; }
  // A new page for another section; the same one changes nothing.
  void setSelectedSection(SettingsSection section);
  QWidget* page() const { return m_page; }
  QAbstractButton* barButton(SettingsSection section) const;

 private:
  void showPage();

  SettingsSection m_selectedSection;
  QWidget* m_bar = nullptr;
  QList<std::pair<SettingsSection, QAbstractButton*>> m_buttons;
  QVBoxLayout* m_pageHost = nullptr;
  QWidget* m_page = nullptr;
};
