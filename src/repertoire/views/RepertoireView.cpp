/*
 * Splits the tab into a narrow left column and a right area, each driven by a flag:
 * m_toolViewVisible for the toolbar, m_showItem for the page on the right. Requests to open a
 * repertoire come from the toolbar's callback or as a notification, and both go through openItem,
 * which stores the selection before showRightArea reads it. The toolbar, the list and the item
 * page are not kept while off screen: each is hidden, deleted later and its pointer cleared, so a
 * null pointer means the next showing builds a new one.
 */
#include "repertoire/views/RepertoireView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/FeatureLogManager.h"
#include "platform/NotificationCenter.h"
#include "repertoire/RepertoireStore.h"
#include "repertoire/views/RepertoireCreatingView.h"
#include "repertoire/views/RepertoireItemView.h"
#include "repertoire/views/RepertoireLeftToolView.h"
#include "repertoire/views/RepertoireListView.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

RepertoireView::RepertoireView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("repertoireView"));
  setFocusPolicy(Qt::ClickFocus);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, SystemColors::controlBackground());
  setPalette(pal);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  m_column = new QWidget(this);
  m_column->setObjectName(QStringLiteral("repertoireLeftColumn"));
  m_column->setFixedWidth(48);
  m_column->setAttribute(Qt::WA_StyledBackground);
  m_columnLayout = new QVBoxLayout(m_column);
  m_columnLayout->setContentsMargins(0, 0, 0, 0);
  m_columnLayout->setSpacing(0);
  m_columnLayout->setAlignment(Qt::AlignTop);

  auto* toggleBox = new QWidget(m_column);
  toggleBox->setFixedHeight(44);
  auto* toggleLayout = new QHBoxLayout(toggleBox);
  toggleLayout->setContentsMargins(8, 12, 8, 0);
  m_toggle = new QToolButton(toggleBox);
  m_toggle->setObjectName(QStringLiteral("repertoireToolbarToggle"));
  m_toggle->setFixedSize(32, 32);
  m_toggle->setIconSize(QSize(16, 16));
  connect(m_toggle, &QToolButton::clicked, this, [this] { toggleToolView(); });
  toggleLayout->addWidget(m_toggle, 0, Qt::AlignTop | Qt::AlignHCenter);
  m_columnLayout->addWidget(toggleBox);

  m_leftTool = new RepertoireLeftToolView({}, m_column);
  m_leftTool->onNewRepertoire = [this] { setShowCreatingView(true); };
  m_leftTool->onToolbarButtonClick = [this](const QString& path, const QString& name) { openItem(path, name); };
  m_columnLayout->addWidget(m_leftTool, 1);
  m_columnLayout->addStretch(0);
  row->addWidget(m_column);

  m_columnLine = new QWidget(this);
  m_columnLine->setFixedWidth(1);
  m_columnLine->setAutoFillBackground(true);
  QPalette linePal = m_columnLine->palette();
  linePal.setColor(QPalette::Window, SystemColors::separator());
  m_columnLine->setPalette(linePal);
  row->addWidget(m_columnLine);

  m_rightLayout = new QVBoxLayout;
  m_rightLayout->setContentsMargins(0, 0, 0, 0);
  row->addLayout(m_rightLayout, 1);
  // These two come last because they use what was built above: showRightArea fills m_rightLayout,
  // and updateToggle touches m_toggle, m_column and m_columnLine.
  showRightArea();
  updateToggle();

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(RepertoireStore::kOpenRepertoireItem, this, [this](const Notification& n) {
    const QVariant path = n.userInfo.value(QStringLiteral("filePath"));
    const QVariant name = n.userInfo.value(QStringLiteral("fileName"));
    // A missing key yields an invalid QVariant, whose type is not QString, so an incomplete
    // notification leaves the current page alone.
    if (path.typeId() != QMetaType::QString || name.typeId() != QMetaType::QString) return;
    openItem(path.toString(), name.toString());
  });
  center.addObserver(QStringLiteral("QEL_RepertoireItemGoBack"), this, [this](const Notification&) { goBackToList(); });
  // Pinning changes the badges of the rows: the list reloads with them.
  center.addObserver(RepertoireStore::kToolbarDidUpdate, this,
                     [](const Notification&) { RepertoireStore().postDidCreate(); });
}

// Drops the observers registered under this view in the constructor; two of their callbacks hold a
// raw this.
RepertoireView::~RepertoireView() { NotificationCenter::defaultCenter().removeObservers(this); }

void RepertoireView::updateToggle() {
  const QColor tint = m_toolViewVisible ? SystemColors::accent() : SystemColors::secondaryLabel();
  m_toggle->setIcon(Icons::tinted(QStringLiteral("sidebar.left"), tint));
  m_toggle->setToolTip(m_toolViewVisible ? QStringLiteral("收起工具栏") : QStringLiteral("展开工具栏"));
  QColor fill = SystemColors::accent();
  fill.setAlphaF(0.1);
  const QColor back = m_toolViewVisible ? fill : SystemColors::controlBackground();
  // HexArgb keeps the alpha of the 10% accent fill; a plain name() would drop it and paint the
  // button in full accent.
  m_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; background: %1; }")
                              .arg(back.name(QColor::HexArgb)));
  // The object name selector keeps the fill off the column's children. When collapsed, the empty
  // sheet lets the view's own background show through.
  m_column->setStyleSheet(m_toolViewVisible ? QStringLiteral("#repertoireLeftColumn { background: %1; }")
                                                  .arg(SystemColors::windowBackground().name())
                                            : QString());
  m_columnLine->setVisible(m_toolViewVisible);
}

void RepertoireView::toggleToolView() {
  m_toolViewVisible = !m_toolViewVisible;
  // Folding goes one way: showing the toolbar again leaves m_headerFolded true, so an item page
  // opened later still starts folded unless the flag was changed in between.
  if (!m_toolViewVisible) {
    m_headerFolded = true;
    // The page on screen folds with it, not only the next one.
    if (auto* page = qobject_cast<RepertoireItemView*>(m_item)) page->setHeaderFolded(true);
  }
  if (m_toolViewVisible && !m_leftTool) {
    // A fresh toolbar each time it is shown; it loads as it comes on screen.
    m_leftTool = new RepertoireLeftToolView({}, m_column);
    m_leftTool->onNewRepertoire = [this] { setShowCreatingView(true); };
    m_leftTool->onToolbarButtonClick = [this](const QString& path, const QString& name) { openItem(path, name); };
    // Index 1 lies between the toggle box and the trailing stretch, the same place the constructor
    // gave the toolbar.
    m_columnLayout->insertWidget(1, m_leftTool, 1);
  } else if (!m_toolViewVisible && m_leftTool) {
    // deleteLater only acts once control is back in the event loop, so hiding takes the toolbar
    // off screen at once.
    m_leftTool->hide();
    m_leftTool->deleteLater();
    m_leftTool = nullptr;
  }
  updateToggle();
}

// Only a change from shown to hidden posts the reload: a second call with false finds the flag
// already cleared and does nothing more. The flag is set before the post, so an observer asking
// showCreatingView() gets the new state.
void RepertoireView::setShowCreatingView(bool show) {
  const bool closing = m_showCreatingView && !show;
  m_showCreatingView = show;
  if (closing) RepertoireStore().postDidCreate();
  if (!show) return;
  auto* sheet = new RepertoireCreatingView([this] { setShowCreatingView(false); }, this);
  // open() returns at once, so the sheet outlives this call and has to delete itself when closed.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void RepertoireView::openItem(const QString& filePath, const QString& fileName) {
  m_selectedPath = filePath;
  m_selectedName = fileName;
  m_showItem = true;
  showRightArea();
}

// The selected path and name stay as they were; m_showItem alone tells whether an item is on
// screen.
void RepertoireView::goBackToList() {
  m_showItem = false;
  showRightArea();
}

void RepertoireView::showRightArea() {
  if (m_showItem) {
    // Opening another repertoire while one is shown keeps the page (and its
    // chosen category) and points it at the new bundle.
    if (auto* page = qobject_cast<RepertoireItemView*>(m_item)) {
      // The page takes the name first, while openItem takes the path first. Both are QString, so
      // swapped arguments would still compile.
      page->setRepertoire(m_selectedName, m_selectedPath);
    } else {
      auto* fresh = new RepertoireItemView(m_selectedName, m_selectedPath, m_headerFolded, this);
      // Keeps the view's flag in step with folding done on the page, so that the next page built
      // starts in the same state.
      fresh->onHeaderFoldedChanged = [this](bool folded) { m_headerFolded = folded; };
      m_item = fresh;
      m_rightLayout->addWidget(m_item);
      m_item->show();
    }
    if (m_list) {
      m_list->hide();
      m_list->deleteLater();
      m_list = nullptr;
    }
    return;
  }
  if (m_item) {
    m_item->hide();
    m_item->deleteLater();
    m_item = nullptr;
  }
  if (!m_list) {
    // Back from an item page: a fresh list that loads as it comes on screen.
    m_list = new RepertoireListView(this);
    m_rightLayout->addWidget(m_list);
    m_list->show();
  }
}

// Takes the focus also for presses that a child left unhandled, so that a following Space reaches
// keyPressEvent.
void RepertoireView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

// Handles only a bare Space, on the list and on an item page alike, since m_showItem is not
// checked. Other keys, and Space with a modifier, go to QWidget, which leaves them to the parent.
void RepertoireView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier) return QWidget::keyPressEvent(event);
  const QString feature = QStringLiteral("flow-repertoire-switch");
  FeatureLogManager::shared().log(feature, QStringLiteral("⌨️ REPERTOIRE 列表页 SPACE 键被按下"));
  NotificationCenter::defaultCenter().post(QStringLiteral("NavigateBackToFlow"));
  FeatureLogManager::shared().log(feature, QStringLiteral("✅ 已发送 NavigateBackToFlow 通知"));
  event->accept();
}

// The keys and the QString values must match what the constructor's observer checks, or the
// request is dropped without a message.
void postOpenRepertoireItem(const QString& filePath, const QString& fileName) {
  NotificationCenter::defaultCenter().post(RepertoireStore::kOpenRepertoireItem, QVariant(),
                                           {{QStringLiteral("filePath"), filePath}, {QStringLiteral("fileName"), fileName}});
}
