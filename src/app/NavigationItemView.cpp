/*
 * Builds one sidebar row from its Config and passes clicks back through the callbacks held there.
 * The constructor lays out the whole row once, with colours chosen from the selected flag, so a
 * new title or selection needs a new row. Afterwards only hovering changes it: the enter and leave
 * events set one flag, and updateAffordances shows or hides the optional HOME buttons from it.
 */
#include "app/NavigationItemView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {
// Theme icons standing in for the tab symbols.
QIcon tabIcon(NavigationItem item, const QStyle* style) {
  // The desktop theme's icon is used if it has one, and the style's standard icon otherwise, so a
  // system without an icon theme still shows something.
  switch (item) {
    case NavigationItem::console:
      return QIcon::fromTheme(QStringLiteral("utilities-system-monitor"), style->standardIcon(QStyle::SP_ComputerIcon));
    case NavigationItem::home:
      return QIcon::fromTheme(QStringLiteral("go-home"), style->standardIcon(QStyle::SP_DirHomeIcon));
    case NavigationItem::qelMode:
      return QIcon::fromTheme(QStringLiteral("view-preview"), style->standardIcon(QStyle::SP_FileDialogContentsView));
    case NavigationItem::import_item:
      return QIcon::fromTheme(QStringLiteral("document-import"), style->standardIcon(QStyle::SP_ArrowDown));
    case NavigationItem::repertoire:
      return QIcon::fromTheme(QStringLiteral("folder"), style->standardIcon(QStyle::SP_DirIcon));
    case NavigationItem::rawPick:
      return QIcon::fromTheme(QStringLiteral("image-x-generic"), style->standardIcon(QStyle::SP_FileIcon));
    case NavigationItem::clean:
      return QIcon::fromTheme(QStringLiteral("user-trash"), style->standardIcon(QStyle::SP_TrashIcon));
    case NavigationItem::settings:
      return QIcon::fromTheme(QStringLiteral("preferences-system"),
                              style->standardIcon(QStyle::SP_FileDialogDetailedView));
  }
  // Reached only by a value outside the cases above, which gets an empty icon.
  return {};
}

// HOME's hover buttons: their symbols at 13, in the secondary colour.
QIcon affordanceIcon(const QString& symbol) {
  QIcon icon;
  // One pixmap per ratio lets QIcon choose the one that suits the screen.
  for (const qreal ratio : {1.0, 2.0}) icon.addPixmap(Icons::pixmap(symbol, 13, SystemColors::secondaryLabel(), ratio));
  return icon;
}
}  // namespace

// The config parameter is moved from here, so the body must read m_config.
NavigationItemView::NavigationItemView(Config config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
  setObjectName(QStringLiteral("navItem_") + NavigationItems::rawValue(m_config.item));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 4, 0);
  row->setSpacing(4);

  auto* button = new QPushButton(this);
  button->setObjectName(QStringLiteral("navButton"));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // Icon and text are labels inside the button, because its own text could not have this spacing.
  // Labels ignore mouse presses, which therefore reach the button.
  auto* label = new QHBoxLayout(button);
  label->setContentsMargins(16, 12, 16, 12);
  label->setSpacing(12);
  auto* icon = new QLabel(button);
  icon->setFixedWidth(20);
  icon->setPixmap(tabIcon(m_config.item, style()).pixmap(16, 16));
  auto* text = new QLabel(title(), button);
  text->setObjectName(QStringLiteral("navTitle"));
  // The HOME title is typed by the user and must appear literally, not as markup.
  text->setTextFormat(Qt::PlainText);
  QFont f = text->font();
  f.setPixelSize(14);
  f.setWeight(QFont::Medium);
  text->setFont(f);
  label->addWidget(icon);
  label->addWidget(text);
  label->addStretch();
  // A QPushButton takes its size from its own text and icon, both empty here, not from the layout
  // inside it. Of the 44 pixels, the margins use 12 + 12 and leave 20 for the labels.
  button->setMinimumHeight(44);
  const QString fg = m_config.isSelected ? QStringLiteral("palette(highlight)") : QStringLiteral("palette(text)");
  const QString bg = m_config.isSelected ? QStringLiteral("rgba(48,140,198,26)") : QStringLiteral("transparent");
  // The colour is set on the labels inside, as they draw the text; their background is transparent
  // so that the button's tint shows through.
  button->setStyleSheet(QStringLiteral("QPushButton#navButton { background: %1; border: none; text-align: left; }"
                                       "QPushButton#navButton QLabel { color: %2; background: transparent; }")
                            .arg(bg, fg));
  connect(button, &QPushButton::clicked, this, [this] {
    if (m_config.action) m_config.action();
  });
  row->addWidget(button, 1);

  // Without the flag the pointer stays null, and updateAffordances skips it.
  if (m_config.showSetDirectoryAffordance) {
    m_setDirectory = new QToolButton(this);
    m_setDirectory->setObjectName(QStringLiteral("setHomeDirectory"));
    m_setDirectory->setIcon(affordanceIcon(QStringLiteral("folder.badge.plus")));
    m_setDirectory->setIconSize(QSize(13, 13));
    m_setDirectory->setToolTip(QStringLiteral("设置 HOME 目录"));
    m_setDirectory->setAutoRaise(true);
    connect(m_setDirectory, &QToolButton::clicked, this, [this] {
      if (m_config.onSetDirectory) m_config.onSetDirectory();
    });
    row->addWidget(m_setDirectory);
  }
  if (m_config.showEditAffordance) {
    m_edit = new QToolButton(this);
    m_edit->setObjectName(QStringLiteral("editHomeTitle"));
    m_edit->setIcon(affordanceIcon(QStringLiteral("square.and.pencil")));
    m_edit->setIconSize(QSize(13, 13));
    m_edit->setToolTip(QStringLiteral("编辑 HOME 名称"));
    m_edit->setAutoRaise(true);
    connect(m_edit, &QToolButton::clicked, this, [this] {
      if (m_config.onEdit) m_config.onEdit();
    });
    row->addWidget(m_edit);
  }
  // The pointer is not yet known to be over the row, so the buttons start hidden with their space
  // already reserved.
  updateAffordances();
}

// An override counts as soon as it holds a value: "Trips" gives "Trips", and even an empty string
// would be shown in place of the tab's raw value.
QString NavigationItemView::title() const {
  return m_config.titleOverride.value_or(NavigationItems::rawValue(m_config.item));
}

// Moving on to one of the row's own buttons sends the row no leave event, so the buttons stay
// visible while the pointer heads for them.
void NavigationItemView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_isHovering = true;
  updateAffordances();
}

void NavigationItemView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_isHovering = false;
  updateAffordances();
}

void NavigationItemView::updateAffordances() {
  // Keep the space so the row does not jump while hovering.
  for (QToolButton* b : {m_setDirectory, m_edit}) {
    if (!b) continue;
    // sizePolicy returns a copy, so the changed policy has to be set back.
    QSizePolicy p = b->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    b->setSizePolicy(p);
    b->setVisible(m_isHovering);
  }
}
