#pragma once
#include <QWidget>

class QLabel;

// The rounded, lightly shadowed card the settings pages group their rows on.
class SettingsCard : public QWidget {
 public:
  explicit SettingsCard(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

namespace SettingsText {
// A plain-text label in the given font and colour (primary when none).
QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary = false);
// A page heading with its subtitle (empty: none).
QWidget* header(const QString& title, const QString& subtitle, QWidget* parent);
}  // namespace SettingsText
