#pragma once
#include <QAbstractButton>
#include <QString>

#include "ui/ChromeWidgets.h"

class QVBoxLayout;

// The rounded bar down the left of a page of sections (settings, import):
// each entry is its symbol over its title, the checked one in the accent
// colour on a tinted rounded field; dividers part the groups. Entries keep
// to the top.
class SectionBar : public RoundedPanel {
 public:
  // `iconSide`: the symbols' side in logical pixels.
  SectionBar(int iconSide, QWidget* parent);
  // A checkable entry below the others; the owner checks the one shown.
  QAbstractButton* addEntry(const QString& symbol, const QString& title);
  void addDivider();

 private:
  QVBoxLayout* m_column;
  int m_iconSide;
};
