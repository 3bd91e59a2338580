#include "settings/views/SettingsView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "hotkeys/views/HotkeySettingsView.h"
#include "platform/NotificationCenter.h"
#include "settings/views/AboutView.h"
#include "settings/views/BrowseModeSettingsView.h"
#include "settings/views/LocalWorkSettingsView.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {

using SettingsSection = SettingsView::SettingsSection;

// One entry of the section bar: the symbol over the title; the selected one
// in the accent colour on a tinted rounded field.
class SettingsBarButton : public QAbstractButton {
 public:
  SettingsBarButton(const QString& symbol, const QString& title, QWidget* parent)
      : QAbstractButton(parent), m_symbol(symbol) {
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(ChromeFonts::caption2());
    return {68, 8 + 20 + 6 + fm.height() + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = isChecked() ? SystemColors::accent() : SystemColors::label();
    if (isChecked()) {
      QPainterPath field;
      field.addRoundedRect(QRectF(rect()), 8, 8);
      QColor tint = SystemColors::accent();
      tint.setAlphaF(0.12f);
      p.fillPath(field, tint);
    }
    const QPixmap icon = Icons::pixmap(m_symbol, 20, ink, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - 20) / 2.0, 8), icon);
    p.setPen(ink);
    p.setFont(ChromeFonts::caption2());
    p.drawText(QRect(0, 8 + 20 + 6, width(), height() - 34), Qt::AlignHCenter | Qt::AlignTop, text());
  }

 private:
  QString m_symbol;
};

QWidget* settingsDivider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, SystemColors::separator());
  line->setPalette(pal);
  return line;
}

}  // namespace

SettingsView::SettingsView(SettingsSection selectedSection, QWidget* parent)
    : QWidget(parent), m_selectedSection(selectedSection) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  // The bar's rounded, lightly shadowed ground.
  m_bar = new RoundedPanel(SystemColors::windowBackground(), 12, this, 2);
  m_bar->setFixedWidth(88);
  auto* column = new QVBoxLayout(m_bar);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(16);
  const auto add = [&](SettingsSection section, const char* symbol, const char* title) {
    auto* button = new SettingsBarButton(QLatin1String(symbol), QString::fromUtf8(title), m_bar);
    connect(button, &QAbstractButton::clicked, this, [this, section] { setSelectedSection(section); });
    column->addWidget(button);
    m_buttons.append({section, button});
  };
  const auto addDivider = [&] {
    column->addSpacing(4 - 16 + 4);
    column->addWidget(settingsDivider(m_bar));
    column->addSpacing(4 - 16 + 4);
  };
  add(SettingsSection::localWork, "folder", "本地工作");
  addDivider();
  add(SettingsSection::hotkeys, "keyboard", "热键");
  add(SettingsSection::browse, "rectangle.stack", "浏览模式");
  addDivider();
  add(SettingsSection::about, "questionmark.circle", "关于");
  column->addStretch(1);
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
  showPage();

  // Either request opens the local work section while the page exists.
  for (const char* name : {"NavigateToLocalWorkSettings", "SelectLocalWorkSection"}) {
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this, [this](const Notification&) {
      setSelectedSection(SettingsSection::localWork);
    });
  }
}

SettingsView::~SettingsView() { NotificationCenter::defaultCenter().removeObservers(this); }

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
    m_page->deleteLater();
  }
  switch (m_selectedSection) {
    case SettingsSection::hotkeys: m_page = new HotkeySettingsView(); break;
    case SettingsSection::browse: m_page = new BrowseModeSettingsView(); break;
    case SettingsSection::localWork: m_page = new LocalWorkSettingsView(); break;
    case SettingsSection::about: m_page = new AboutView(); break;
  }
  m_pageHost->addWidget(m_page);
}
