/*
 * Builds a card with two switchable tabs and keeps its height, its roll rows and the owner's
 * highlighted roll in step with the folder on show. Switching tab or folder discards the content
 * widget and builds a new one, so widget pointers kept from the old tab are reset first. Each new
 * folder also starts an asynchronous project recognition; its answer is stored, rebuilds the
 * directory tab if that is showing, and is then written to the owner's selection binding. Roll
 * counts arrive separately as notifications and feed the height formula. Callbacks run from
 * buttons may destroy the panel, so click handlers copy what they need before calling out.
 */
#include "browse/mode11/DirPanelOverlayView.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/LabelColors.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Dispatch.h"
#include "platform/FolderPaths.h"
#include "platform/NotificationCenter.h"
#include "roll/session/views/RollPanelContentView.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"
#include "ui/WrappedText.h"

namespace {
// Subtracted from the card height in layoutCard to get the roll panel's share.
constexpr int kRollPanelInset = 50;  // header and divider above the roll panel

constexpr int kRowWidth = 360;
constexpr int kRowHeight = 34;  // the height the panel's formula counts per roll
// Row height, this spacing and the 200 maximum below also stand as bare numbers (34.0, 4.0, 200.0)
// in the static panelHeight, so a change here has to be made there too, or the card and the list
// disagree about their height.
constexpr int kDirPanelOverlayRowSpacing = 4;
// 20 px wider than a row, which leaves space beside the rows where the vertical scroll bar
// appears.
constexpr int kRollListWidth = 380;
constexpr int kRollListMaxHeight = 200;
constexpr int kRollSectionWidth = 450;

QColor dirPanelOverlayGray(double opacity) { return LabelColors::withOpacity(LabelColors::gray(), opacity); }

QFont smallFont(QFont::Weight weight = QFont::Normal) { return ChromeFonts::system(10, weight); }

QLabel* dirPanelCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(smallFont(QFont::DemiBold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  label->setPalette(palette);
  return label;
}

// A header tab: its title across the whole width, stronger while chosen.
class DirPanelTabButton : public QAbstractButton {
 public:
  DirPanelTabButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Measured in the heavier weight whether or not the tab is checked, so the hint does not change
  // when the title turns bold.
  QSize sizeHint() const override {
    const QFontMetrics fm(ChromeFonts::system(12, QFont::DemiBold));
    return {fm.horizontalAdvance(text()) + 16, fm.height() + 16};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (isChecked()) p.fillRect(rect(), dirPanelOverlayGray(0.1));
    p.setFont(ChromeFonts::system(12, isChecked() ? QFont::DemiBold : QFont::Normal));
    p.setPen(isChecked() ? SystemColors::label() : SystemColors::secondaryLabel());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

// The folder as written on at most two lines, broken anywhere; what does not
// fit ends in an ellipsis.
class PathBox : public QWidget {
 public:
  explicit PathBox(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Room for two lines plus 5 px above and below, fixed so that a short path does not make the
    // row lower than a long one.
    setFixedHeight(2 * QFontMetrics(smallFont()).lineSpacing() + 10);
  }
  void setText(const QString& text) {
    m_text = text;
    setAccessibleName(text);
    update();
  }
  QString text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, dirPanelOverlayGray(0.08));
    p.setPen(QPen(dirPanelOverlayGray(0.2), 1));
    p.drawPath(shape);

    const QFont font = smallFont();
    const QFontMetrics fm(font);
    // 6 px of padding on each side; at least 1, so the line breaker is not handed a zero or
    // negative width while the box is very narrow.
    const int width = std::max(1, this->width() - 12);
    const QStringList lines = WrappedText::lines(m_text, font, width, 2);
    p.setFont(font);
    p.setPen(SystemColors::label());
    // Centres the block of lines: two lines start at 5, a single line starts half a line lower,
    // and an empty result draws nothing.
    const int top = (height() - int(lines.size()) * fm.lineSpacing()) / 2;
    // Not clipped to the line's box: an underscore may sit just below it.
    for (int i = 0; i < lines.size(); ++i)
      p.drawText(QRect(6, top + i * fm.lineSpacing(), width, fm.lineSpacing()),
                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, lines[i]);
  }

 private:
  QString m_text;
};
}  // namespace

// A round icon button of the directory tab; disabled, it neither looks nor
// acts pressable.
class DirPanelIconButton : public QAbstractButton {
 public:
  DirPanelIconButton(const QString& systemImage, bool isEnabled, const QString& help, std::function<void()> action,
                     QWidget* parent)
      : QAbstractButton(parent), m_systemImage(systemImage), m_action(std::move(action)) {
    setFocusPolicy(Qt::NoFocus);
    setEnabled(isEnabled);
    setToolTip(help);
    setAccessibleName(help);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
      // Calling the member directly would destroy the running function if the action deletes this
      // button, so a local copy is run and no member is touched afterwards.
      const auto action = m_action;  // it may take the panel down
      if (this->isEnabled() && action) action();
    });
  }
  QSize sizeHint() const override { return {34, 34}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) p.setOpacity(0.7);
    const bool on = isEnabled();
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(dirPanelOverlayGray(on ? 0.15 : 0.08));
    p.setPen(QPen(dirPanelOverlayGray(on ? 0.3 : 0.15), 1));
    p.drawEllipse(disc);
    const QPixmap icon =
        Icons::pixmap(m_systemImage, 14, on ? SystemColors::label() : SystemColors::secondaryLabel(), devicePixelRatioF());
    // Without a pixmap for the symbol the button still shows its disc.
    if (!icon.isNull()) p.drawPixmap(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), icon);
  }

 private:
  QString m_systemImage;
  std::function<void()> m_action;
};

// One roll of the project: its name and counts; the browsed roll in the
// accent colour with a check mark, the highlighted one outlined in yellow.
class DirPanelRollItem : public QAbstractButton {
 public:
  DirPanelRollItem(RollInfo roll, bool isCurrent, bool isSelected, std::function<void()> onSelect, QWidget* parent)
      : QAbstractButton(parent), m_roll(std::move(roll)), m_isCurrent(isCurrent), m_onSelect(std::move(onSelect)) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kRowWidth, kRowHeight);
    setAccessibleName(m_roll.displayName);
    setProperty("isCurrent", m_isCurrent);
    setSelected(isSelected);
    // These conditions repeat the ones paintEvent uses for the coloured counts; change both
    // together, or the property stops describing what is drawn.
    QStringList groups;
    if (m_roll.redCount >= 1) groups << QStringLiteral("red");
    if (DirPanelOverlayView::showsGreenCount(m_roll)) groups << QStringLiteral("green");
    if (m_roll.blueCount >= 1) groups << QStringLiteral("blue");
    setProperty("countGroups", groups);
    connect(this, &QAbstractButton::clicked, this, [this] {
      const auto onSelect = m_onSelect;  // it may take the panel down
      if (onSelect) onSelect();
    });
  }

  // The property is tested for validity because the first call, from the constructor, may pass
  // false, which equals the field's default; without the test "isSelected" would stay unset on
  // rows that start unselected. Later calls with the same value return without scheduling a
  // repaint, which lets the panel call this from its own paintEvent.
  void setSelected(bool selected) {
    if (property("isSelected").isValid() && m_isSelected == selected) return;
    m_isSelected = selected;
    setProperty("isSelected", selected);
    update();
  }
  bool isSelectedRow() const { return m_isSelected; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) p.setOpacity(0.7);
    const QColor accent = SystemColors::accent();
    const double stroke = m_isSelected ? 2.5 : 1;
    // The pen is centred on the path, so the box is drawn in by half the stroke (1.25 px when
    // selected, 0.5 px otherwise) to keep the whole outline inside the widget.
    const QRectF box = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    p.fillPath(shape, m_isCurrent ? LabelColors::withOpacity(accent, 0.12) : dirPanelOverlayGray(0.08));
    // Being highlighted takes precedence over being the browsed roll for the outline, while the
    // fill, icon and name follow only the browsed state, so a row that is both shows both.
    const QColor outline = m_isSelected ? LabelColors::withOpacity(LabelColors::yellow(), 0.8)
                                        : (m_isCurrent ? LabelColors::withOpacity(accent, 0.4) : dirPanelOverlayGray(0.2));
    p.setPen(QPen(outline, stroke));
    p.drawPath(shape);

    const double cy = height() / 2.0;
    // From here x is a running cursor: each element is drawn at x and then moves it past its own
    // width and gap. The folder icon starts at 30 and the name at 50.
    int x = 12 + 10 + 8;
    const QPixmap folder = Icons::pixmap(QStringLiteral("folder.fill"), 12,
                                         m_isCurrent ? accent : SystemColors::secondaryLabel(), devicePixelRatioF());
    p.drawPixmap(QPointF(x, cy - 6), folder);
    x += 12 + 8;

    const QFont nameFont = ChromeFonts::system(11, m_isCurrent ? QFont::DemiBold : QFont::Normal);
    p.setFont(nameFont);
    p.setPen(m_isCurrent ? accent : SystemColors::label());
    const int nameW = QFontMetrics(nameFont).horizontalAdvance(m_roll.displayName);
    p.drawText(QRect(x, 0, nameW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, m_roll.displayName);
    x += nameW + 8;

    const QFont countFont = ChromeFonts::system(9);
    const QFontMetrics cfm(countFont);
    p.setFont(countFont);
    const QString total = QStringLiteral("总") + QString::number(m_roll.imageCount);
    p.setPen(SystemColors::secondaryLabel());
    p.drawText(QRect(x, 0, cfm.horizontalAdvance(total) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, total);
    x += cfm.horizontalAdvance(total);
    // Draws one coloured dot with its number and advances x by 6 + 6 + 2 plus the number's width,
    // so skipped groups leave no gap and the check mark follows whatever was drawn last.
    const auto group = [&](const QColor& color, int count) {
      x += 6;
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(x, cy - 3, 6, 6));
      x += 6 + 2;
      const QString n = QString::number(count);
      p.setPen(SystemColors::label());
      p.drawText(QRect(x, 0, cfm.horizontalAdvance(n) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, n);
      x += cfm.horizontalAdvance(n);
    };
    if (m_roll.redCount >= 1) group(LabelColors::red(), m_roll.redCount);
    if (DirPanelOverlayView::showsGreenCount(m_roll)) group(LabelColors::green(), m_roll.greenCount);
    if (m_roll.blueCount >= 1) group(LabelColors::blue(), m_roll.blueCount);

    if (m_isCurrent) {
      x += 8;
      const QPixmap check = Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 12, accent, devicePixelRatioF());
      p.drawPixmap(QPointF(x, cy - 6), check);
    }
  }

 private:
  RollInfo m_roll;
  bool m_isCurrent;
  bool m_isSelected = false;
  std::function<void()> m_onSelect;
};

namespace {
// Carries "count", an integer, and "mode", a string, in its user info; see
// handleRollListCountChanged for what is accepted.
const QString kRollListCountChanged = QStringLiteral("RollListCountChanged");
}

// Header and tabs come first, since rebuildContent adds its widget below them in the same layout.
// Recognition is requested last, when there is content for its answer to replace. Without an
// initial tab the roll panel is shown.
DirPanelOverlayView::DirPanelOverlayView(std::optional<QString> folderPath, std::function<void()> onCopyPath,
                                         std::function<void()> onOpenPath, std::function<void()> onClose,
                                         std::function<void(const QString&)> onSelectRoll,
                                         Binding<std::optional<int>> selectedRollIndex,
                                         std::optional<PanelTab> initialTab, QWidget* parent)
    : FloatingCardOverlay(std::move(onClose), parent),
      m_folderPath(std::move(folderPath)),
      m_onCopyPath(std::move(onCopyPath)),
      m_onOpenPath(std::move(onOpenPath)),
      m_onSelectRoll(std::move(onSelectRoll)),
      m_selectedRollIndex(std::move(selectedRollIndex)),
      m_selectedTab(initialTab.value_or(PanelTab::rollPanel)) {
  setObjectName(QStringLiteral("dirPanelOverlay"));

  card()->setObjectName(QStringLiteral("dirPanelCard"));
  m_cardLayout = new QVBoxLayout(body());
  m_cardLayout->setContentsMargins(0, 0, 0, 0);
  m_cardLayout->setSpacing(0);

  auto* header = new QWidget(body());
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(0);
  m_rollTab = new DirPanelTabButton(QStringLiteral("ROLL-PANEL"), header);
  m_dirTab = new DirPanelTabButton(QStringLiteral("DIR-PANEL"), header);
  m_close = makeCloseButton(QStringLiteral("dirPanelClose"), header);
  m_close->setAccessibleName(QStringLiteral("关闭"));
  row->addWidget(m_rollTab, 1);
  row->addWidget(m_dirTab, 1);
  row->addSpacing(12);
  row->addWidget(m_close, 0, Qt::AlignVCenter);
  m_cardLayout->addWidget(header);
  m_cardLayout->addWidget(makeDivider(body()));

  connect(m_rollTab, &QAbstractButton::clicked, this, [this] { setSelectedTab(PanelTab::rollPanel); });
  connect(m_dirTab, &QAbstractButton::clicked, this, [this] { setSelectedTab(PanelTab::dirPanel); });

  // For the whole life of the panel; a report from another thread is carried
  // over to this one.
  NotificationCenter::defaultCenter().addObserver(kRollListCountChanged, this, [this](const Notification& n) {
    if (Dispatch::isMainThread()) {
      handleRollListCountChanged(n.userInfo);
      return;
    }
    // The map is copied into the queued call because the notification belongs to the posting
    // thread. With this object as context, Qt drops the call if the panel is destroyed before it
    // is delivered.
    const QVariantMap info = n.userInfo;
    QMetaObject::invokeMethod(this, [this, info] { handleRollListCountChanged(info); }, Qt::QueuedConnection);
  });

  refreshTabButtons();
  rebuildContent();
  layoutCard();
  loadProjectInfo(m_folderPath);
}

// The observer's lambda captures this, so the registration must not outlive the panel.
DirPanelOverlayView::~DirPanelOverlayView() { NotificationCenter::defaultCenter().removeObservers(this); }

// For the roll tab, up to six rolls count. In "image" mode they stand three to a row: 5 rolls give
// 2 rows, 200 * 2 + 12 = 412, and 412 + 64 + 82 = 558. In other modes 3 rolls give 150 + 16 = 166
// and a height of 312. The directory tab ignores count and mode and goes by the project's rolls.
double DirPanelOverlayView::panelHeight(PanelTab tab, int rollListCount, const QString& rollListDisplayMode,
                                        const std::optional<CreativeProjectInfo>& info) {
  if (tab == PanelTab::rollPanel) {
    const int n = std::min(rollListCount, 6);
    double content = 0;
    if (rollListDisplayMode == QLatin1String("image")) {
      const int rows = int(std::ceil(n / 3.0));
      content = 200.0 * rows + 12.0 * std::max(rows - 1, 0);
    } else {
      content = 50.0 * n + 8.0 * std::max(n - 1, 0);
    }
    // The 122 floor covers an empty or very short list: with no rolls, or one in a text mode
    // (114), the result is 204. A negative count also ends at this floor.
    return std::max(content + 24 + 40, 122.0) + 82;
  }
  // No project and a project without rolls look the same here, just as buildDirTab leaves the roll
  // section out in both cases.
  if (!info || info->availableRolls.isEmpty()) return 110;
  const int c = int(info->availableRolls.size());
  // 3 rolls take 102 + 8 = 110 and give 249. From 6 rolls on (224) the list is held at 200 and
  // scrolls, so the height stays at 339.
  return std::min(c * 34.0 + (c - 1) * 4.0, 200.0) + 131 + 4 + 4;
}

double DirPanelOverlayView::panelHeight() const {
  return panelHeight(m_selectedTab, m_rollListCount, m_rollListDisplayMode, m_projectInfo);
}

bool DirPanelOverlayView::showsGreenCount(const RollInfo& roll) {
  // The image count is checked first, which keeps the division away from zero; the cast avoids
  // integer division. 1 green image of 20 is exactly 5 % and shows, 1 of 21 (about 4.8 %) does
  // not.
  return roll.imageCount >= 1 && roll.greenCount >= 1 && double(roll.greenCount) / roll.imageCount * 100 >= 5;
}

void DirPanelOverlayView::setFolderPath(std::optional<QString> folderPath) {
  if (folderPath == m_folderPath) return;
  // The roll list opens a roll's folder and asks for its sync tab at once;
  // the folder arrives after the old panel took the request, so the new
  // panel carries it on.
  std::optional<RollPanelContentView::SyncHandover> handover;
  // The handover has to be read before rebuildContent, which drops the old roll panel. It is kept
  // only if it names the folder now being opened; a request for some other folder is not carried
  // over.
  if (m_rollPanel && folderPath) {
    handover = m_rollPanel->syncHandover();
    if (handover && !FolderPaths::same(handover->folderPath, *folderPath)) handover.reset();
  }
  m_folderPath = std::move(folderPath);
  rebuildContent();
  // The rebuilt content holds a roll panel only on the roll tab, hence the second check.
  if (handover && m_rollPanel) m_rollPanel->adoptSyncHandover(*handover);
  loadProjectInfo(m_folderPath);
}

// The new content must exist before the card is laid out, because the height depends on both the
// chosen tab and the roll panel created for it.
void DirPanelOverlayView::setSelectedTab(PanelTab tab) {
  if (tab == m_selectedTab) return;
  m_selectedTab = tab;
  refreshTabButtons();
  rebuildContent();
  layoutCard();
}

QString DirPanelOverlayView::pathText() const {
  // The cast relies on buildDirTab storing nothing but a PathBox in this pointer. While the roll
  // tab is shown the pointer is null and the text is empty.
  return m_pathBox ? static_cast<PathBox*>(m_pathBox)->text() : QString();
}

// Requests may overlap, so each takes a number and only the newest may store its answer. If folder
// B is set while A (number 1) is still being recognised, m_recognition becomes 2 and A's answer is
// dropped when it arrives.
void DirPanelOverlayView::loadProjectInfo(const std::optional<QString>& folderPath) {
  const quint64 generation = ++m_recognition;
  ++m_pendingRecognitions;
  CreativeProjectRecognizer::shared().recognizeProjectAsync(
      folderPath, this, [this, generation](const std::optional<CreativeProjectInfo>& info) {
        // Counted down before the generation check, since a dropped answer ends its request too;
        // otherwise isRecognizing would stay true after a quick change of folder.
        --m_pendingRecognitions;
        if (generation != m_recognition) return;  // a later folder's answer follows
        storeProjectInfo(info);
      });
}

// Runs for the newest request only. An unchanged result still syncs the selection and emits
// recognitionFinished, but neither rebuilds the rows nor emits projectInfoChanged.
void DirPanelOverlayView::storeProjectInfo(const std::optional<CreativeProjectInfo>& info) {
  const bool changed = info != m_projectInfo;
  m_projectInfo = info;
  // The roll tab shows nothing from the project, so it is left alone; buildDirTab reads the stored
  // info when the user switches over. The rebuild comes before the sync so that the selection is
  // applied to the new rows.
  if (changed && m_selectedTab == PanelTab::dirPanel) {
    rebuildContent();
    layoutCard();
  }
  syncSelectedRollIndex();
  if (changed) {
    // A change of the project syncs once more after this turn.
    Background::onMain(this, [this] { syncSelectedRollIndex(); });
    emit projectInfoChanged();
  }
  emit recognitionFinished();
}

void DirPanelOverlayView::syncSelectedRollIndex() {
  std::optional<int> index;
  if (m_projectInfo) {
    const QList<RollInfo>& rolls = m_projectInfo->availableRolls;
    // A known current roll decides alone: if its number is not in the list, the selection becomes
    // none rather than the first roll. The earlier choice, or 0, is used only when no current
    // number is known and there are rolls.
    if (const auto current = m_projectInfo->currentRollNumber) {
      for (int i = 0; i < rolls.size(); ++i)
        if (rolls[i].rollNumber == *current) {
          index = i;
          break;
        }
    } else if (!rolls.isEmpty()) {
      index = m_selectedRollIndex.get().value_or(0);
    }
  }
  // Written even when the index is none, so a folder outside a project clears the owner's
  // selection.
  m_selectedRollIndex.set(index);
  refreshSelection();
}

void DirPanelOverlayView::refreshSelection() {
  const std::optional<int> selected = m_selectedRollIndex.get();
  // An empty selection compares unequal to every index, which clears the highlight on all rows. On
  // the roll tab m_rows is empty and nothing happens.
  for (int i = 0; i < m_rows.size(); ++i) static_cast<DirPanelRollItem*>(m_rows[i])->setSelected(selected == i);
}

void DirPanelOverlayView::handleRollListCountChanged(const QVariantMap& userInfo) {
  const QVariant count = userInfo.value(QStringLiteral("count"));
  const QVariant mode = userInfo.value(QStringLiteral("mode"));
  // The type is checked by id because QVariant would also convert strings, booleans and doubles to
  // a number. A missing key yields an invalid variant and fails here too, and the last accepted
  // count and mode then stay in force.
  const int type = count.metaType().id();
  const bool integral = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                        type == QMetaType::ULongLong || type == QMetaType::Long || type == QMetaType::ULong ||
                        type == QMetaType::Short || type == QMetaType::UShort;
  if (!integral || mode.metaType().id() != QMetaType::QString) return;
  bool ok = false;
  const qlonglong value = count.toLongLong(&ok);
  if (!ok) return;
  // Clamped because a plain cast of a larger value could wrap: 5000000000 becomes 2147483647,
  // which panelHeight then caps at 6.
  m_rollListCount = int(std::clamp<qlonglong>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  m_rollListDisplayMode = mode.toString();
  layoutCard();
}

void DirPanelOverlayView::refreshTabButtons() {
  m_rollTab->setChecked(m_selectedTab == PanelTab::rollPanel);
  m_dirTab->setChecked(m_selectedTab == PanelTab::dirPanel);
}

void DirPanelOverlayView::rebuildContent() {
  // Hiding and removing take effect at once, while deletion waits for the event loop.
  if (m_content) {
    // A button of the old content may be mid-click.
    m_cardLayout->removeWidget(m_content);
    m_content->hide();
    m_content->deleteLater();
  }
  // The old widgets still exist for a moment, but these pointers must already let go of them:
  // refreshSelection walks m_rows, and layoutCard and the accessors use the others.
  m_content = nullptr;
  m_rollPanel = nullptr;
  m_copy = m_open = nullptr;
  m_pathBox = nullptr;
  m_rows.clear();
  if (m_selectedTab == PanelTab::rollPanel) {
    m_rollPanel = new RollPanelContentView(m_folderPath, body());
    // The roll panel's needed height can change after it is built, and layoutCard is what asks for
    // it again.
    connect(m_rollPanel, &RollPanelContentView::wantedHeightChanged, this, [this] { layoutCard(); });
    m_content = m_rollPanel;
  } else {
    m_content = buildDirTab();
  }
  m_cardLayout->addWidget(m_content, 0);
  m_content->show();
  // A newly created child stacks above its older siblings, so the outline is raised again to stay
  // visible over the content.
  cardOutline()->raise();
}

// Builds the tab from the current folder, project and selection. It is not updated in place
// afterwards, apart from the rows' highlight, so a change of folder or project needs
// rebuildContent.
QWidget* DirPanelOverlayView::buildDirTab() {
  auto* tab = new QWidget(body());
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* pathSection = new QWidget(tab);
  auto* pathColumn = new QVBoxLayout(pathSection);
  pathColumn->setContentsMargins(12, 8, 12, 8);
  pathColumn->setSpacing(4);
  pathColumn->addWidget(dirPanelCaption(QStringLiteral("PATH"), pathSection));
  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(8);
  auto* box = new PathBox(pathSection);
  box->setText(m_folderPath.value_or(QStringLiteral("尚未选择文件夹")));
  m_pathBox = box;
  pathRow->addWidget(box, 1);
  const bool hasFolder = m_folderPath.has_value();
  // Copies: the callback may take the panel down.
  m_copy = new DirPanelIconButton(QStringLiteral("doc.on.doc"), hasFolder, QStringLiteral("复制路径"),
                                  [this] {
                                    const auto copy = m_onCopyPath;
                                    // Taken before the callback runs, because this may be gone by
                                    // the time it returns; the last two lines use only the local
                                    // copies. The panel is closed even if no callback was given.
                                    const auto onClose = this->onClose();
                                    if (copy) copy();
                                    if (onClose) onClose();
                                  },
                                  pathSection);
  m_open = new DirPanelIconButton(QStringLiteral("arrow.up.right.square"), hasFolder, QStringLiteral("在文件管理器中打开"),
                                  [this] {
                                    const auto open = m_onOpenPath;
                                    const auto onClose = this->onClose();
                                    if (open) open();
                                    if (onClose) onClose();
                                  },
                                  pathSection);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->addWidget(m_copy);
  buttons->addWidget(m_open);
  pathRow->addLayout(buttons);
  pathColumn->addLayout(pathRow);
  column->addWidget(pathSection);

  if (m_projectInfo && !m_projectInfo->availableRolls.isEmpty()) {
    column->addWidget(makeDivider(tab));
    // Its fixed width less the 12 px margins leaves 426 px, enough for the 380 px list.
    auto* section = new QWidget(tab);
    section->setFixedWidth(kRollSectionWidth);
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(12, 8, 12, 8);
    sectionColumn->setSpacing(8);
    sectionColumn->addWidget(dirPanelCaption(QStringLiteral("创作项目"), section));

    auto* scroll = new QScrollArea(section);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedWidth(kRollListWidth);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kDirPanelOverlayRowSpacing);
    const QList<RollInfo>& rolls = m_projectInfo->availableRolls;
    const auto current = m_projectInfo->currentRollNumber;
    const std::optional<int> selected = m_selectedRollIndex.get();
    for (int i = 0; i < rolls.size(); ++i) {
      const RollInfo& roll = rolls[i];
      // Captured by value, since the stored project may be replaced while the row is alive.
      const QString jpg = roll.jpgFolderPath;
      auto* item = new DirPanelRollItem(roll, current && *current == roll.rollNumber, selected == i,
                                        [this, jpg] {
                                          // Without a callback the click does nothing at all and
                                          // the panel stays open, unlike the copy and open
                                          // buttons, which close it regardless.
                                          if (!m_onSelectRoll) return;
                                          const auto select = m_onSelectRoll;
                                          const auto onClose = this->onClose();
                                          select(jpg);
                                          if (onClose) onClose();
                                        },
                                        list);
      rows->addWidget(item, 0, Qt::AlignLeft);
      m_rows << item;
    }
    list->setFixedWidth(kRowWidth);
    // The scroll area takes ownership of the list here, which is why it was created without a
    // parent.
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    // The same sum as in panelHeight: 3 rolls need 110 px and get exactly that, 6 need 224 and are
    // cut to 200 with a scroll bar.
    const int contentH = int(rolls.size()) * kRowHeight + (int(rolls.size()) - 1) * kDirPanelOverlayRowSpacing;
    scroll->setFixedHeight(std::min(contentH, kRollListMaxHeight));
    sectionColumn->addWidget(scroll, 0, Qt::AlignLeft);
    column->addWidget(section, 0, Qt::AlignHCenter);
  }
  // Takes up spare height, so the sections stay at the top when the card is taller than they need.
  column->addStretch(1);
  return tab;
}

QSize DirPanelOverlayView::cardSize() const {
  // At least the formula's height; taller only where the desktop's fonts need it.
  return {int(std::lround(kPanelWidth)),
          std::max(int(std::lround(panelHeight())), m_cardLayout->sizeHint().height())};
}

// The roll panel's height is fixed before the base class lays out the card, because cardSize reads
// the layout's size hint and that hint includes this height. With no rolls reported the formula
// offers 204 - 50 = 154, and the larger of that and the panel's own need for six rolls is used.
void DirPanelOverlayView::layoutCard() {
  if (m_rollPanel) {
    // The height the rolls were counted for; more where this desktop's header
    // and notices take more room, so the reported rolls stay whole.
    const int counted = std::max(0, int(std::lround(panelHeight())) - kRollPanelInset);
    const int needed = m_rollPanel->heightShowingRolls(6);
    m_rollPanel->setFixedHeight(std::max(counted, needed));
  }
  FloatingCardOverlay::layoutCard();
}

// Rows whose state is unchanged return early from setSelected, so refreshing during a paint does
// not keep triggering further paints.
void DirPanelOverlayView::paintEvent(QPaintEvent* event) {
  // The root changes the highlighted roll and asks for a repaint.
  refreshSelection();
  FloatingCardOverlay::paintEvent(event);
}
