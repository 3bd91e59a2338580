/*
 * Gives the settings pages their shared building blocks: a rounded panel to group rows on, and
 * helpers for labels, headings and scrolling pages. Headings are made from the same label helper,
 * so a colour change there reaches them too.
 */
#include "settings/views/SettingsCard.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

SettingsCard::SettingsCard(QWidget* parent) : RoundedPanel(SystemColors::windowBackground(), 12, parent, 1) {}

namespace SettingsText {

QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary) {
  return plainLabel(text, font, secondary ? SystemColors::secondaryLabel() : SystemColors::label(), parent);
}

QWidget* header(const QString& title, const QString& subtitle, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 20, 0, 0);
  column->setSpacing(8);
  QFont big = ChromeFonts::system(22, QFont::Bold);
  column->addWidget(label(title, big, box), 0, Qt::AlignHCenter);
  if (!subtitle.isEmpty()) column->addWidget(label(subtitle, ChromeFonts::subheadline(), box, true), 0, Qt::AlignHCenter);
  return box;
}

// The caller fills the returned column, which belongs to the inner widget; the page itself holds
// only the scroll area. The page must not have a layout yet, because one is installed on it here.
QVBoxLayout* scrollingPage(QWidget* page) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  return new QVBoxLayout(content);
}

}  // namespace SettingsText
