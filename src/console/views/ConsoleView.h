#pragma once
#include "ui/PlaceholderPage.h"
#include "core/NavigationItem.h"
#include "platform/Binding.h"

// The CONSOLE dashboard.
class ConsoleView : public PlaceholderPage {
  Q_OBJECT
 public:
  explicit ConsoleView(Binding<NavigationItem> selectedTab, QWidget* parent = nullptr)
      : PlaceholderPage(QStringLiteral("CONSOLE"), QString(), parent), m_selectedTab(std::move(selectedTab)) {}

 private:
  Binding<NavigationItem> m_selectedTab;
};
