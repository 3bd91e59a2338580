/*
 * Builds a two-tab panel, a list page and a sync page, each a centred line of text in one stacked
 * widget. The constructor, a tab click and outside callers all switch through setCurrentTab, which
 * keeps the stored tab, the checked buttons and the visible page in step. Once built, the panel
 * queues one count report that carries the display mode read from the user defaults.
 */
#include "roll/ui/views/RollPanelContentView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
QLabel* pageText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  // Plain text keeps markup characters in the string literal, where QLabel would otherwise guess
  // the format.
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(ChromeFonts::system(12));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  label->setPalette(palette);
  return label;
}

QToolButton* tabButton(const QString& title, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(title);
  b->setCheckable(true);
  b->setAutoRaise(true);
  // A click on a tab leaves keyboard focus where it was.
  b->setFocusPolicy(Qt::NoFocus);
  b->setFont(ChromeFonts::system(11, QFont::DemiBold));
  return b;
}
}  // namespace

RollPanelContentView::RollPanelContentView(std::optional<QString> folderPath, QWidget* parent)
    : QWidget(parent), m_folderPath(std::move(folderPath)) {
  setObjectName(QStringLiteral("rollPanelContent"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(8);

  auto* tabs = new QHBoxLayout;
  tabs->setSpacing(4);
  auto* listTab = tabButton(QStringLiteral("相册列表"), this);
  auto* syncTab = tabButton(QStringLiteral("同步"), this);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(listTab);
  group->addButton(syncTab);
  m_listTab = listTab;
  m_syncTab = syncTab;
  tabs->addWidget(listTab);
  tabs->addWidget(syncTab);
  tabs->addStretch(1);
  column->addLayout(tabs);

  m_pages = new QStackedWidget(this);
  m_listText = pageText(QStringLiteral("暂无在线相册"), m_pages);
  // The order of adding matters: setCurrentTab shows the list as index 0 and sync as index 1.
  m_pages->addWidget(m_listText);
  m_pages->addWidget(pageText(QStringLiteral("相册同步服务尚未连接"), m_pages));
  column->addWidget(m_pages, 1);

  connect(listTab, &QAbstractButton::clicked, this, [this] { setCurrentTab(Tab::list); });
  connect(syncTab, &QAbstractButton::clicked, this, [this] { setCurrentTab(Tab::sync); });
  setCurrentTab(Tab::list);

  // The list has "loaded" (nothing) once the panel holding it is built; a
  // listener sizes itself from the report, so it comes after construction.
  QPointer<RollPanelContentView> guard(this);
  // The panel may be deleted before the queued block runs; the guard is then null and nothing is
  // posted.
  Dispatch::mainAsync([guard] {
    if (guard) guard->postCount();
  });
}

QString RollPanelContentView::rollListCountChangedNotification() { return QStringLiteral("RollListCountChanged"); }

QString RollPanelContentView::storedDisplayMode() {
  const QString mode = UserDefaults::standard().string(QStringLiteral("RollListDisplayMode"));
  // Only an exact "image" is kept; a missing value or "Image" gives "txt".
  return mode == QLatin1String("image") ? mode : QStringLiteral("txt");
}

// Needs both buttons and the page stack to exist. setChecked does not emit clicked, so this never
// re-enters itself.
void RollPanelContentView::setCurrentTab(Tab tab) {
  m_tab = tab;
  m_listTab->setChecked(tab == Tab::list);
  m_syncTab->setChecked(tab == Tab::sync);
  m_pages->setCurrentIndex(tab == Tab::list ? 0 : 1);
}

QString RollPanelContentView::listText() const { return m_listText->text(); }

void RollPanelContentView::postCount() {
  NotificationCenter::defaultCenter().post(rollListCountChangedNotification(), {},
                                           {{QStringLiteral("count"), 0}, {QStringLiteral("mode"), storedDisplayMode()}});
}
