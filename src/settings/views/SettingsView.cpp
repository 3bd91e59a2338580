/*
 * Lays out a section bar beside a scrolling page area and swaps the page when the section changes.
 * Bar clicks and the two notifications all go through setSelectedSection, which stores the section
 * and calls showPage; that checks the matching button and builds a new page. Pages are not kept,
 * so whatever a page holds only in its widgets is gone once another section is opened.
 */
#include "settings/views/SettingsView.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "hotkeys/views/HotkeySettingsView.h"
#include "platform/NotificationCenter.h"
#include "settings/views/AboutView.h"
#include "settings/views/BrowseModeSettingsView.h"
#include "settings/views/LocalWorkSettingsView.h"
#include "ui/SectionBar.h"
#include "ui/SystemColors.h"

namespace {

using SettingsSection = SettingsView::SettingsSection;

}  // namespace

SettingsView::SettingsView(SettingsSection selectedSection, QWidget* parent)
    : QWidget(parent), m_selectedSection(selectedSection) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  // The bar's rounded, lightly shadowed ground.
  auto* bar = new SectionBar(20, this);
  m_bar = bar;
  const auto add = [&](SettingsSection section, const char* symbol, const char* title) {
    QAbstractButton* button = bar->addEntry(QLatin1String(symbol), QString::fromUtf8(title));
    // The section is captured by value because the click comes long after this helper has
    // returned.
    connect(button, &QAbstractButton::clicked, this, [this, section] { setSelectedSection(section); });
    m_buttons.append({section, button});
  };
  add(SettingsSection::localWork, "folder", "本地工作");
  bar->addDivider();
  add(SettingsSection::hotkeys, "keyboard", "热键");
  add(SettingsSection::browse, "rectangle.stack", "浏览模式");
  bar->addDivider();
  add(SettingsSection::about, "questionmark.circle", "关于");
  row->addWidget(m_bar);

  // A page wider or taller than the window scrolls inside it: its minimum
  // size never reaches the window, which would grow past the screen.
  auto* scroller = new QScrollArea(this);
  scroller->setObjectName(QStringLiteral("settingsPageScroller"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  auto* host = new QWidget(scroller);
  host->setAutoFillBackground(true);
  QPalette pal = host->palette();
  pal.setColor(QPalette::Window, SystemColors::controlBackground());
  host->setPalette(pal);
  m_pageHost = new QVBoxLayout(host);
  m_pageHost->setContentsMargins(0, 0, 0, 0);
  scroller->setWidget(host);
  row->addWidget(scroller, 1);
  // The first page can be built only now: showPage needs the bar entries to check and the host's
  // column to fill.
  showPage();

  // Either request opens the local work section while the page exists.
  for (const char* name : {"NavigateToLocalWorkSettings", "SelectLocalWorkSection"}) {
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this, [this](const Notification&) {
      setSelectedSection(SettingsSection::localWork);
    });
  }
}

// The observers capture this view, so they have to go before it does.
SettingsView::~SettingsView() { NotificationCenter::defaultCenter().removeObservers(this); }

// Gives null for a section without a bar entry, so callers test the result.
QAbstractButton* SettingsView::barButton(SettingsSection section) const {
  for (const auto& [s, button] : m_buttons)
    if (s == section) return button;
  return nullptr;
}

void SettingsView::setSelectedSection(SettingsSection section) {
  if (section == m_selectedSection && m_page) {
    // A click on the selected entry keeps it checked and changes nothing.
    if (QAbstractButton* b = barButton(section)) b->setChecked(true);
    return;
  }
  m_selectedSection = section;
  showPage();
}

void SettingsView::showPage() {
  for (const auto& [s, button] : m_buttons) button->setChecked(s == m_selectedSection);
  if (m_page) {
    m_page->hide();
    // The old page is hidden at once but deleted later by the event loop, so that a handler of
    // that page still on the call stack can finish.
    m_page->deleteLater();
  }
  switch (m_selectedSection) {
    case SettingsSection::hotkeys: m_page = new HotkeySettingsView(); break;
    case SettingsSection::browse: m_page = new BrowseModeSettingsView(); break;
    case SettingsSection::localWork: m_page = new LocalWorkSettingsView(); break;
    case SettingsSection::about: m_page = new AboutView(); break;
  }
  // The pages are created without a parent; adding one to the host's layout makes the host its
  // parent and owner.
  m_pageHost->addWidget(m_page);
}
