#include "tools/views/ImportView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "cards/views/StorageView.h"
#include "tools/views/CleanupView.h"
#include "tools/views/MergeFoldersView.h"
#include "tools/views/RawPickView.h"
#include "tools/views/SplitToolView.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {

using Section = ImportView::ImportSection;

QString sectionSymbol(Section s) {
  // The first symbol the kit draws; the later ones stand in for it.
  const auto first = [](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (Icons::has(QLatin1String(n))) return QString::fromLatin1(n);
    return QString::fromLatin1(*names.begin());
  };
  switch (s) {
    case Section::split: return first({"square.split.2x1", "square.grid.2x2"});
    case Section::storage: return first({"externaldrive.fill.badge.icloud", "externaldrive", "tray"});
    case Section::rawPick: return first({"photo.on.rectangle"});
    case Section::clean: return first({"trash"});
    case Section::mergeFolders: return first({"folder.badge.plus"});
  }
  return {};
}

// One entry of the section bar: the symbol over the title; the shown one in
// the accent colour on a tinted rounded field, no hover effect.
class ImportBarButton : public QAbstractButton {
 public:
  ImportBarButton(const QString& symbol, const QString& title, QWidget* parent)
      : QAbstractButton(parent), m_symbol(symbol) {
    setText(title);
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(ChromeFonts::caption2());
    return {68, 8 + 18 + 6 + fm.height() + 8};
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
    const QPixmap icon = Icons::pixmap(m_symbol, 18, ink, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - 18) / 2.0, 8), icon);
    p.setPen(ink);
    p.setFont(ChromeFonts::caption2());
    p.drawText(QRect(0, 8 + 18 + 6, width(), height() - 32), Qt::AlignHCenter | Qt::AlignTop, text());
  }

 private:
  QString m_symbol;
};

QWidget* importDivider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, SystemColors::separator());
  line->setPalette(pal);
  return line;
}

}  // namespace

QString ImportView::sectionTitle(ImportSection s) {
  switch (s) {
    case ImportSection::split: return QStringLiteral("数据分割");
    case ImportSection::storage: return QStringLiteral("存储");
    case ImportSection::rawPick: return QStringLiteral("RAW提取");
    case ImportSection::clean: return QStringLiteral("清理");
    case ImportSection::mergeFolders: return QStringLiteral("合并文件夹");
  }
  return {};
}

ImportView::ImportView(ImportSection selectedSection, QWidget* parent)
    : QWidget(parent), m_selectedSection(selectedSection) {
  setObjectName(QStringLiteral("importView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* bar = new RoundedPanel(SystemColors::windowBackground(), 12, this, 2);
  bar->setObjectName(QStringLiteral("importBar"));
  bar->setFixedWidth(88);
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(16);
  const auto add = [&](Section section) {
    auto* button = new ImportBarButton(sectionSymbol(section), sectionTitle(section), bar);
    connect(button, &QAbstractButton::clicked, this, [this, section] { setSelectedSection(section); });
    column->addWidget(button);
    m_buttons.append({section, button});
  };
  const auto addDivider = [&] {
    column->addSpacing(4 - 16 + 4);
    column->addWidget(importDivider(bar));
    column->addSpacing(4 - 16 + 4);
  };
  // Storage heads the bar: it is where the page opens.
  add(Section::storage);
  addDivider();
  add(Section::split);
  add(Section::rawPick);
  add(Section::clean);
  addDivider();
  add(Section::mergeFolders);
  column->addStretch(1);
  row->addWidget(bar);

  // A tool taller or wider than the window scrolls instead of being cut (and
  // instead of holding the window at its size).
  m_toolScroll = new QScrollArea(this);
  m_toolScroll->setObjectName(QStringLiteral("importToolScroll"));
  m_toolScroll->setWidgetResizable(true);
  m_toolScroll->setFrameShape(QFrame::NoFrame);
  m_toolScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_toolScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_toolScroll->viewport()->setBackgroundRole(QPalette::Window);
  auto* host = new QWidget(m_toolScroll);
  host->setBackgroundRole(QPalette::Window);
  m_toolHost = new QVBoxLayout(host);
  m_toolHost->setContentsMargins(12, 12, 12, 12);
  m_toolScroll->setWidget(host);
  row->addWidget(m_toolScroll, 1);
  showSection();
}

QAbstractButton* ImportView::barButton(ImportSection section) const {
  for (const auto& [s, button] : m_buttons)
    if (s == section) return button;
  return nullptr;
}

void ImportView::setSelectedSection(ImportSection section) {
  if (section == m_selectedSection && m_tool) {
    if (QAbstractButton* b = barButton(section)) b->setChecked(true);
    return;
  }
  m_selectedSection = section;
  showSection();
}

void ImportView::showSection() {
  for (const auto& [s, button] : m_buttons) button->setChecked(s == m_selectedSection);
  // A tool lives only while its section is shown; its running work answers
  // through guarded pointers, so deleting it here is safe.
  if (m_tool) {
    m_tool->hide();
    m_tool->deleteLater();
    m_tool = nullptr;
  }
  switch (m_selectedSection) {
    case ImportSection::split: m_tool = new SplitToolView(); break;
    case ImportSection::storage: m_tool = new ImportStorageView(); break;
    case ImportSection::rawPick: m_tool = new RawPickView(); break;
    case ImportSection::clean: m_tool = new CleanupView(); break;
    case ImportSection::mergeFolders: m_tool = new MergeFoldersView(); break;
  }
  m_toolHost->addWidget(m_tool);
}

ImportStorageView::ImportStorageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("importStorageView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new StorageView(this));
}
