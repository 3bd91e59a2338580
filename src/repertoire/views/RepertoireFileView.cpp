/*
 * Draws one bundle tile and carries out what the user picks from it. The first show starts a disk
 * check through RepertoireDisk; its answer reaches applyCheck, which updates existence, icon, size
 * and toolbar slot, and refreshState copies those members into the child widgets. Actions go
 * through temporary RepertoireStore objects, so the slot kept here is a copy that
 * updateToolbarPosition reads again after an add and on each kToolbarDidUpdate notification. A
 * tile whose bundle is not known to exist shows a dashed placeholder, and its clicks and menu lead
 * to re-association or removal instead.
 */
#include "repertoire/views/RepertoireFileView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/NotificationCenter.h"
#include "repertoire/RepertoireDisk.h"
#include "repertoire/RepertoireStore.h"
#include "repertoire/views/ReassociateFileView.h"
#include "repertoire/views/RenameRepertoireView.h"
#include "services/files/PathUtils.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

// The 64 x 64 icon area: the bundle icon with its slot badge, or the dashed
// placeholder of a missing bundle.
class RepertoireFileIcon : public QWidget {
 public:
  explicit RepertoireFileIcon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("repertoireFileIcon"));
    setFixedSize(64, 64);
  }
  // The tile's refreshState writes these three and then calls update(); setting them alone
  // repaints nothing.
  bool showsFile = false;
  QIcon icon;
  std::optional<qint64> slot;
  // The two callbacks belong to opposite states: a double click counts only while the bundle
  // shows, a single left click only on the placeholder. Either may be empty.
  std::function<void()> onDoubleClick;
  std::function<void()> onPlaceholderClick;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 on each side, giving 62 x 62, so that the 2 pixel dashed pen, centred on the
    // path, stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (showsFile) {
      QPainterPath shape;
      shape.addRoundedRect(box, 8, 8);
      p.fillPath(shape, SystemColors::controlBackground());
      icon.paint(&p, rect().adjusted(4, 4, -4, -4));
      if (slot) {
        QFont f = font();
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        const QString text = QStringLiteral("#") + QString::number(*slot);
        // The badge grows with its number but is never narrower than its height of 18. A text 8
        // wide gives 16 and is raised to 18, a circle; a text 20 wide gives 28, an ellipse.
        const int w = std::max(QFontMetrics(f).horizontalAdvance(text) + 8, 18);
        // Anchored to the right edge, so a wider badge grows to the left over the icon and is not
        // clipped.
        const QRect badge(width() - w, 0, w, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(SystemColors::accent());
        p.drawEllipse(badge);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, text);
      }
      return;
    }
    QColor c = SystemColors::secondaryLabel();
    c.setAlphaF(0.5);
    QPen pen(c, 2);
    pen.setDashPattern({2.5, 2.5});  // 5 on, 5 off at width 2
    p.setPen(pen);
    p.drawRoundedRect(box, 8, 8);
    const QPixmap symbol = Icons::pixmap(QStringLiteral("doc.badge.plus"), 24, c, devicePixelRatioF());
    // The whole pixmap is mapped onto a centred 24 x 24 logical area, starting at (64 - 24) / 2 =
    // 20, whatever pixel size the symbol has on a high-density screen.
    p.drawPixmap(QRectF((width() - 24) / 2.0, (height() - 24) / 2.0, 24, 24), symbol, QRectF(symbol.rect()));
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (showsFile && onDoubleClick) onDoubleClick();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!showsFile && e->button() == Qt::LeftButton && onPlaceholderClick) onPlaceholderClick();
  }
};

namespace {
// One hook shared by all tiles. As a function-local static it is built on first use, so a setter
// called early in start-up still finds it constructed.
RepertoireFileView::SheetHook& reassociateHook() {
  static RepertoireFileView::SheetHook hook;
  return hook;
}
RepertoireFileView::SheetHook& renameHook() {
  static RepertoireFileView::SheetHook hook;
  return hook;
}
}  // namespace

// Builds the child widgets and subscribes to toolbar changes, but reads no disk: m_fileExists
// starts false, so the tile looks like a missing bundle until the first check has answered.
RepertoireFileView::RepertoireFileView(const QString& filePath, const QString& fileName, const QString& originalPath,
                                       QWidget* parent)
    : QWidget(parent), m_filePath(filePath), m_fileName(fileName), m_originalPath(originalPath) {
  setObjectName(QStringLiteral("repertoireFileView"));
  setFixedWidth(96);  // 80 of content and 8 on each side
  // A stylesheet background on a QWidget subclass is painted only with this attribute set. The
  // object name in the selector keeps the style from reaching the child widgets.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#repertoireFileView { background: %1; border-radius: 8px; }")
                    .arg(SystemColors::windowBackground().name()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);

  auto* iconArea = new QWidget(this);
  iconArea->setFixedSize(72, 68);  // room for the badge and the close button overhanging the corner
  m_icon = new RepertoireFileIcon(iconArea);
  // At (4, 4) the 64 pixel icon ends at 68 in both directions. The button at x = 52 therefore
  // reaches 4 pixels past the icon's right edge and 4 above its top.
  m_icon->move(4, 4);
  m_icon->onDoubleClick = [this] {
    if (onOpenToolbarItem) onOpenToolbarItem(m_filePath, m_fileName);
  };
  m_icon->onPlaceholderClick = [this] { showMissingFileDialog(); };
  // Created after the icon under the same parent, so it is stacked above it and gets the clicks
  // where the two overlap.
  m_missingButton = new QToolButton(iconArea);
  m_missingButton->setObjectName(QStringLiteral("repertoireMissingButton"));
  m_missingButton->setAutoRaise(true);
  m_missingButton->setIcon(Icons::tinted(QStringLiteral("xmark.circle.fill"), SystemColors::secondaryLabel()));
  m_missingButton->setIconSize(QSize(18, 18));
  m_missingButton->setFixedSize(20, 20);
  m_missingButton->move(iconArea->width() - 20, 0);
  connect(m_missingButton, &QToolButton::clicked, this, [this] { showMissingFileDialog(); });
  layout->addWidget(iconArea, 0, Qt::AlignHCenter);

  m_nameLabel = new QLabel(this);
  m_nameLabel->setObjectName(QStringLiteral("repertoireFileName"));
  m_nameLabel->setTextFormat(Qt::PlainText);  // names come from files, never markup
  m_nameLabel->setAlignment(Qt::AlignCenter);
  QFont caption = m_nameLabel->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  m_nameLabel->setFont(caption);
  // Elided by hand with the caption font just set, because QLabel does not shorten text itself.
  // The 80 is the label's maximum width, the tile's 96 less two margins of 8; the full name stays
  // in the tooltip.
  m_nameLabel->setText(QFontMetrics(caption).elidedText(m_fileName, Qt::ElideMiddle, 80));
  // Tooltips guess whether their text is markup. A name such as "<b>x</b>" is escaped and wrapped
  // in a paragraph so that it appears literally; a plain name goes in unescaped, since its "&"
  // would otherwise show as "&amp;".
  m_nameLabel->setToolTip(Qt::mightBeRichText(m_fileName)
                              ? QStringLiteral("<p>") + m_fileName.toHtmlEscaped() + QStringLiteral("</p>")
                              : m_fileName);
  m_nameLabel->setMaximumWidth(80);
  layout->addWidget(m_nameLabel, 0, Qt::AlignHCenter);

  m_sizeLabel = new QLabel(this);
  m_sizeLabel->setObjectName(QStringLiteral("repertoireFileSize"));
  m_sizeLabel->setTextFormat(Qt::PlainText);
  m_sizeLabel->setAlignment(Qt::AlignCenter);
  QFont small = m_sizeLabel->font();
  small.setPixelSize(10);
  m_sizeLabel->setFont(small);
  m_sizeLabel->setStyleSheet(QStringLiteral("color: %1;").arg(SystemColors::secondaryLabel().name()));
  // Hidden until a check delivers a size; refreshState shows it only for non-empty text.
  m_sizeLabel->hide();
  layout->addWidget(m_sizeLabel, 0, Qt::AlignHCenter);

  NotificationCenter::defaultCenter().addObserver(RepertoireStore::kToolbarDidUpdate, this,
                                                  [this](const Notification&) { updateToolbarPosition(); });
  refreshState();
}

// The observer's callback captures this, so it has to be removed before the tile is gone.
RepertoireFileView::~RepertoireFileView() { NotificationCenter::defaultCenter().removeObservers(this); }

// A set hook replaces the built-in sheet for every tile; an empty function brings the built-in
// sheet back.
void RepertoireFileView::setReassociateSheetHook(SheetHook hook) { reassociateHook() = std::move(hook); }
void RepertoireFileView::setRenameSheetHook(SheetHook hook) { renameHook() = std::move(hook); }

void RepertoireFileView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the tile is hidden and shown, so the flag limits this
  // automatic check to the first. Later checks come from explicit calls.
  if (!m_checkedOnce) {
    m_checkedOnce = true;
    checkFileExists();
  }
}

void RepertoireFileView::checkFileExists() {
  RepertoireDisk::checkBundle(m_filePath, true, this, [this](const Check& c) { applyCheck(c, true); });
}

// Takes over a finished check. With withSize false the earlier size text stays, because that check
// was not asked for one. The counter goes up last, so a caller waiting on checksDone() finds every
// other member already updated.
void RepertoireFileView::applyCheck(const Check& check, bool withSize) {
  m_fileExists = check.exists;
  loadFileIcon();
  if (withSize) m_fileSize = m_fileExists ? RepertoireStore::formatFileSize(check.bytes) : QString();
  updateToolbarPosition();
  ++m_checksDone;
}

// A missing bundle gets a null icon, which refreshState also treats as a reason to show the
// placeholder.
void RepertoireFileView::loadFileIcon() {
  // A generic folder icon: asking the provider for the path's own icon would read the disk here.
  m_fileIcon = m_fileExists ? QFileIconProvider().icon(QAbstractFileIconProvider::Folder) : QIcon();
  refreshState();
}

// An empty optional means the bundle has no slot, and then no badge is drawn.
void RepertoireFileView::updateToolbarPosition() {
  m_toolbarPosition = RepertoireStore().toolbarPosition(m_filePath);
  refreshState();
}

// The one place where the state members reach the widgets. It has no side effects on that state,
// so it may run several times during one check, as applyCheck makes it do.
void RepertoireFileView::refreshState() {
  const bool showsFile = m_fileExists && !m_fileIcon.isNull();
  m_icon->showsFile = showsFile;
  m_icon->icon = m_fileIcon;
  m_icon->slot = m_toolbarPosition;
  m_icon->update();
  m_missingButton->setVisible(!showsFile);
  m_sizeLabel->setText(m_fileSize);
  m_sizeLabel->setVisible(!m_fileSize.isEmpty());
}

int RepertoireFileView::toolbarItemCount() const { return RepertoireStore().toolbarItemCount(); }

// Reads the slot back from the store instead of assuming the requested one, and does so before the
// callback, so a listener sees the tile up to date.
void RepertoireFileView::addToToolbar(qint64 position) {
  RepertoireStore().addToToolbar(m_filePath, m_fileName, position);
  updateToolbarPosition();
  if (onAddToToolbar) onAddToToolbar(m_filePath, m_fileName);
}

// Unlike addToToolbar this does not read the slot again itself; the badge changes when
// updateToolbarPosition next runs, for instance through the notification observer.
void RepertoireFileView::removeFromToolbar() { RepertoireStore().removeFromToolbar(m_filePath, m_originalPath); }

// Asks for no confirmation; showRemoveConfirm does that. The callback comes after the store call,
// so the owner hears of the removal only once the store has been told.
void RepertoireFileView::removeRepertoire() {
  RepertoireStore().removeRepertoire(m_filePath, m_originalPath);
  if (onDelete) onDelete();
}

void RepertoireFileView::revealInFinder() const {
  // Splits the path as text: "/a/b/x.kelvra" gives the folder "/a/b" and the entry "x.kelvra".
  const QFileInfo info(m_filePath);
  PathUtils::revealInFinder(info.path(), info.fileName());
}

void RepertoireFileView::copyPath() const { PathUtils::copyPathToPasteboard(m_filePath); }

void RepertoireFileView::reassociateFile(const QString& newPath) {
  // The store posts "QEL_RepertoireDidCreate" on success; the list then rebuilds its rows.
  if (!RepertoireStore().reassociate(m_filePath, m_originalPath, newPath)) return;
  RepertoireDisk::checkBundle(m_filePath, false, this, [this](const Check& c) { applyCheck(c, false); });
}

void RepertoireFileView::renameFile(const QString& newPath, const QString& newName) {
  // Never onto an existing entry, not even an empty folder that came after
  // the sheet's check. The store follows the move even when this tile is
  // gone by then (it posts "QEL_RepertoireDidCreate"; the row refreshes first).
  RepertoireStore::renameBundleAsync(m_filePath, m_originalPath, newPath, newName, this,
                                     [this](const QString& error) {
                                       // Success is a null string, not merely an empty one: an
                                       // empty but non-null error would still raise the alert.
                                       if (error.isNull()) {
                                         checkFileExists();
                                         return;
                                       }
                                       ModalAlert alert;
                                       alert.style = ModalAlert::Style::warning;
                                       alert.title = QStringLiteral("重命名失败");
                                       alert.message = error;
                                       alert.run(this);
                                     });
}

// Builds a new menu from the state at this moment, and parent owns it. Later changes of slot or
// existence do not alter a menu already built.
QMenu* RepertoireFileView::createContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  if (!m_fileExists) {
    menu->addAction(Icons::icon(QStringLiteral("link")), QStringLiteral("重新关联"), this,
                    [this] { openReassociateSheet(); });
    menu->addSeparator();
    menu->addAction(Icons::icon(QStringLiteral("trash")), QStringLiteral("删除记忆"), this,
                    [this] { showRemoveConfirm(); });
    return menu;
  }
  QMenu* slotMenu = menu->addMenu(Icons::icon(QStringLiteral("plus.circle")), QStringLiteral("关联到工具栏"));
  const int count = toolbarItemCount();
  // Offers each occupied position and one beyond: with 3 items the choices are 1 to 4, and with an
  // empty toolbar just 1. A tile without a slot compares unequal to every number, so nothing is
  // ticked.
  for (qint64 slot = 1; slot <= count + 1; ++slot) {
    const bool current = m_toolbarPosition == slot;
    const QString title = QStringLiteral("位置 #") + QString::number(slot) + (current ? QStringLiteral(" (当前)") : QString());
    QAction* a = current ? slotMenu->addAction(Icons::icon(QStringLiteral("checkmark")), title) : slotMenu->addAction(title);
    connect(a, &QAction::triggered, this, [this, slot] { addToToolbar(slot); });
  }
  menu->addSeparator();
  menu->addAction(Icons::icon(QStringLiteral("folder")), QStringLiteral("在文件管理器中打开"), this,
                  [this] { revealInFinder(); });
  // Shortened before mnemonicFree is applied, so the width is measured on the path as the user
  // reads it.
  const QString path = QFontMetrics(menu->font()).elidedText(m_filePath, Qt::ElideMiddle, 480);
  menu->addAction(Icons::icon(QStringLiteral("doc.text")), QStringLiteral("路径: ") + mnemonicFree(path), this, [this] { copyPath(); });
  menu->addSeparator();
  menu->addAction(Icons::icon(QStringLiteral("pencil")), QStringLiteral("重命名"), this, [this] { openRenameSheet(); });
  menu->addSeparator();
  // A bundle in the toolbar can only be taken out of it here; removing it from the list is offered
  // once it has no slot.
  if (m_toolbarPosition)
    menu->addAction(Icons::icon(QStringLiteral("minus.circle")), QStringLiteral("从工具栏移除"), this,
                    [this] { removeFromToolbar(); });
  else
    menu->addAction(Icons::icon(QStringLiteral("trash")), QStringLiteral("移除"), this, [this] { showRemoveConfirm(); });
  return menu;
}

void RepertoireFileView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu(this);
  // popup() returns at once, so the menu cannot be deleted here; it deletes itself on closing,
  // otherwise each right click would leave one more child on the tile.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void RepertoireFileView::showMissingFileDialog() {
  ModalAlert alert;
  alert.title = QStringLiteral("文件不存在");
  alert.message = QStringLiteral("文件不在原位置：\n") + m_originalPath;
  alert.buttons = {QStringLiteral("重新关联"), QStringLiteral("删除记忆"), QStringLiteral("取消")};
  // The answer is the button's index, so these tests depend on the order of the list above: 0
  // re-associates, 1 removes without a second question, and 2 does nothing.
  const int answer = alert.run(this);
  if (answer == 0) openReassociateSheet();
  if (answer == 1) removeRepertoire();
}

void RepertoireFileView::showRemoveConfirm() {
  ModalAlert alert;
  alert.title = QStringLiteral("确认移除");
  alert.message = QStringLiteral("确定要从系统中移除这个 Repertoire 吗？\n") + m_fileName;
  alert.buttons = {QStringLiteral("移除"), QStringLiteral("取消")};
  if (alert.run(this) == 0) removeRepertoire();
}

void RepertoireFileView::openReassociateSheet() {
  if (reassociateHook()) return reassociateHook()(this);
  // A child of the row: it goes with the row, so the callback never outlives it.
  auto* sheet = new ReassociateFileView(
      m_originalPath, m_fileName, [this](const QString& newPath) { reassociateFile(newPath); }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

// Follows the same pattern as openReassociateSheet: the sheet is a child of the tile, deletes
// itself on closing and hands its result to renameFile.
void RepertoireFileView::openRenameSheet() {
  if (renameHook()) return renameHook()(this);
  auto* sheet = new RenameRepertoireView(
      m_filePath, m_fileName,
      [this](const QString& newPath, const QString& newName) { renameFile(newPath, newName); }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}
