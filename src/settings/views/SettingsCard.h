#pragma once
#include <QWidget>

#include "ui/ChromeWidgets.h"

class QLabel;
class QVBoxLayout;

// The rounded, lightly shadowed card the settings pages group their rows on.
class SettingsCard : public RoundedPanel {
 public:
  explicit SettingsCard(QWidget* parent = nullptr);
};

namespace SettingsText {
// A plain-text label in the given font and colour (primary when none).
QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary = false);
// A page heading with its subtitle (empty: none).
QWidget* header(const QString& title, const QString& subtitle, QWidget* parent);
// A page that scrolls vertically; its content's column (no margins yet).
QVBoxLayout* scrollingPage(QWidget* page);
}  // namespace SettingsText
