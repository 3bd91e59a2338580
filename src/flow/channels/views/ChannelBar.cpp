/*
 * Lays out a scrolling column of tiles and connects it to a ChannelBarModel that the bar owns.
 * Clicks, digit keys and chip actions go into the model; its signals come back here to refresh the
 * chips or open a picker, rename or delete dialog, whose outcome is handed to the model again. The
 * chip list m_chips serves both as the display and as the lookup table from channel id to current
 * channel. Dialogs report through callbacks that may run after the bar is gone, so these hold it
 * through a QPointer and check it first.
 */
#include "flow/channels/views/ChannelBar.h"

#include <QDir>
#include <QDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/ModalAlert.h"
#include "ui/ChromeWidgets.h"
#include "ui/FolderPicker.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "flow/channels/views/ChannelItemView.h"
#include "flow/channels/views/FavCopyTargetSelector.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Log.h"

namespace {
constexpr int kMargin = 10;
constexpr int kChannelBarSpacing = 12;
constexpr double kChannelBarRadius = 12;
constexpr int kShadowRoom = 3;  // below the box, for its soft shadow
// A thin scroll bar in the right margin: the items keep their 68 points.
constexpr int kChannelBarScrollWidth = 6;
}  // namespace

// The model is a child of the bar and goes with it. The layouts and fixed tiles are built first,
// because reloadChannels at the end fills m_chipStack, and the signals are connected just before
// that.
ChannelBar::ChannelBar(Binding<std::optional<ChannelItem>> selectedChannel, Binding<QList<ChannelItem>> channels,
                       ChannelBarCallbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_model(new ChannelBarModel(std::move(selectedChannel), std::move(channels), std::move(callbacks), this)) {
  setFixedWidth(kWidth);
  // Digit keys reach keyPressEvent only while the bar has focus. The scroll area, the tiles and
  // the collapse control refuse focus, so a click on one of them gives it to the bar instead.
  setFocusPolicy(Qt::ClickFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

  // Everything scrolls together when the channels outgrow the height.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The content grows with the viewport, which lets the stretch at the end of m_stack take the
  // spare height and keep the tiles at the top.
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->viewport()->setAutoFillBackground(false);
  QScrollBar* bar = scroll->verticalScrollBar();
  bar->setStyleSheet(QStringLiteral("QScrollBar:vertical { width: %1px; background: transparent; margin: 0; }"
                                    "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 110);"
                                    " border-radius: 3px; min-height: 24px; }"
                                    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                         .arg(kChannelBarScrollWidth));
  // The filter hears when the bar shows or hides, so that eventFilter can adjust the right margin.
  bar->installEventFilter(this);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, kShadowRoom);
  outer->addWidget(scroll);

  m_stack = new QVBoxLayout(content);
  m_stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  m_stack->setSpacing(kChannelBarSpacing);

  m_collapse = new CollapseControl(content);
  connect(m_collapse, &QAbstractButton::clicked, this, [this] { m_model->toggleCollapse(); });
  m_stack->addWidget(m_collapse);

  // Chips get a layout of their own, so reloadChannels can simply append them and they still land
  // between the collapse control and the add button.
  m_chipStack = new QVBoxLayout;
  m_chipStack->setContentsMargins(0, 0, 0, 0);
  m_chipStack->setSpacing(kChannelBarSpacing);
  m_stack->addLayout(m_chipStack);

  m_addButton = new ChannelTile(content);
  m_addButton->setGlyph(QStringLiteral("plus"), false, 18);
  m_addButton->setCaption(QStringLiteral("添加"));
  m_addButton->setForeground(SystemColors::secondaryLabel());
  m_addButton->setOutline(LabelColors::withOpacity(SystemColors::secondaryLabel(), 0.3), 1);
  // Must follow setCaption, which overwrites the tooltip with the caption.
  m_addButton->setToolTip(QStringLiteral("添加频道"));
  connect(m_addButton, &QAbstractButton::clicked, this, [this] {
    Log::line(QStringLiteral("🔍 CHANNEL ADD 按钮被点击"));
    openFolderPicker();
  });
  m_stack->addWidget(m_addButton);

  m_favouritesButton = new ChannelTile(content);
  m_favouritesButton->setGlyph(QStringLiteral("🎏"), true, 23);
  m_favouritesButton->setCaption(QStringLiteral("已收藏"));
  m_favouritesButton->setToolTip(QStringLiteral("查看所有已收藏的图像（时间倒序瀑布流）"));
  m_favouritesButton->setForeground(SystemColors::accent());
  m_favouritesButton->setFill(LabelColors::withOpacity(SystemColors::accent(), 0.08));
  connect(m_favouritesButton, &QAbstractButton::clicked, this, [this] { m_model->chooseFavourites(); });
  m_stack->addWidget(m_favouritesButton);

  m_selector = new FavCopyTargetSelector(content);
  m_stack->addWidget(m_selector);
  m_stack->addStretch(1);

  connect(m_model, &ChannelBarModel::channelsChanged, this, &ChannelBar::reloadChannels);
  connect(m_model, &ChannelBarModel::pathChangePickerRequested, this, &ChannelBar::presentPathChangePicker);
  connect(m_model, &ChannelBarModel::renameAlertRequested, this, &ChannelBar::presentRenameAlert);
  connect(m_model, &ChannelBarModel::deleteAlertRequested, this, &ChannelBar::presentDeleteAlert);
  // The first fill is done by hand; later ones follow channelsChanged or a direct call from the
  // host.
  reloadChannels();
}

void ChannelBar::setTopBarHidden(bool hidden) { m_collapse->setConcealed(hidden); }

// Keeps the tile width constant. Without the scroll bar the content has 88 - 10 - 10 = 68; with it
// the viewport shrinks to 82 and the right margin to 4, so 82 - 10 - 4 is 68 again. The event
// itself is passed on unchanged.
bool ChannelBar::eventFilter(QObject* watched, QEvent* event) {
  // The scroll bar takes its width from the right margin while it shows.
  if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
    const int right = event->type() == QEvent::Show ? kMargin - kChannelBarScrollWidth : kMargin;
    m_stack->setContentsMargins(kMargin, kMargin, right, kMargin);
  }
  return QWidget::eventFilter(watched, event);
}

// Brings a stored target below 1 up to 1 before the selector is seen.
void ChannelBar::showEvent(QShowEvent* event) {
  FavCopyTargetSelector::normaliseStoredTarget();
  QWidget::showEvent(event);
}

// Returns a chip without a parent; the caller's addWidget gives it one. The caller must also
// append it to m_chips, since its actions find their channel there by id and do nothing when the
// id is missing.
ChannelItemView* ChannelBar::makeChip(const ChannelItem& channel) {
  const QUuid id = channel.id;
  // Each action looks the channel up afresh: the chip may show an older copy.
  auto current = [this, id]() -> std::optional<ChannelItem> {
    for (ChannelItemView* chip : std::as_const(m_chips))
      if (chip->channel().id == id) return chip->channel();
    return std::nullopt;
  };
  // The lookup yields a copy that lives through the call, so fn may trigger a reload that clears
  // m_chips without losing its argument.
  auto withChannel = [current](std::function<void(const ChannelItem&)> fn) {
    return [current, fn] {
      if (const auto c = current()) fn(*c);
    };
  };
  ChannelItemView::Actions actions;
  actions.onTap = withChannel([this](const ChannelItem& c) { m_model->select(c); });
  // Written out because this action also carries a point, which withChannel cannot pass on.
  actions.onShowEmojiSelection = [this, current](const QPointF& point) {
    if (const auto c = current()) m_model->showEmojiSelection(*c, point);
  };
  actions.onShowPath = withChannel([this](const ChannelItem& c) { m_model->showPath(c); });
  actions.onSelectFolder = withChannel([this](const ChannelItem& c) { m_model->beginChooseFolder(c); });
  actions.onRename = withChannel([this](const ChannelItem& c) { m_model->beginRename(c); });
  actions.onDelete = withChannel([this](const ChannelItem& c) { m_model->confirmDelete(c); });
  return new ChannelItemView(channel, m_model->isSelected(channel), std::move(actions));
}

// Updates the chips in place when the ids and their order are unchanged, as after a rename or a
// new selection. Otherwise it rebuilds them all: going from A, B to B, A counts as a change even
// though the set is the same.
void ChannelBar::reloadChannels() {
  const QList<ChannelItem> list = m_model->channels();
  bool sameIds = list.size() == m_chips.size();
  // A differing size leaves sameIds false and skips the loop, so at(i) stays within both lists.
  for (qsizetype i = 0; sameIds && i < list.size(); ++i) sameIds = m_chips.at(i)->channel().id == list.at(i).id;
  if (sameIds) {
    for (qsizetype i = 0; i < list.size(); ++i) m_chips.at(i)->setChannel(list.at(i), m_model->isSelected(list.at(i)));
    return;
  }
  // A chip may be deleting itself from its own click: let it finish first.
  for (ChannelItemView* chip : std::as_const(m_chips)) {
    // Hidden and taken out of the layout at once, because deleteLater leaves the old chip alive
    // until control returns to the event loop.
    chip->hide();
    m_chipStack->removeWidget(chip);
    chip->deleteLater();
  }
  m_chips.clear();
  for (const ChannelItem& channel : list) {
    ChannelItemView* chip = makeChip(channel);
    m_chipStack->addWidget(chip);
    m_chips.append(chip);
  }
}

// Takes one plain ASCII digit without Ctrl, Alt or Meta. The explicit range matters, since
// digitValue also accepts digits of other scripts. A digit the model turns down is treated like
// any other key and offered to the parent.
void ChannelBar::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  if (text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9') &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    if (m_model->digitKeyPressed(text.at(0).digitValue())) {
      event->accept();
      return;
    }
  }
  event->ignore();
  QWidget::keyPressEvent(event);
}

void ChannelBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -kShadowRoom);
  // A soft shadow, 2 down: a few widening strokes of faint black.
  for (int i = 1; i <= 4; ++i) {
    // Opacity falls as the stroke widens: alphas 12, 6, 4 and 3 at widths 1.5, 3, 4.5 and 6. The
    // strokes overlap, so the shadow is darkest at its edge and fades outwards.
    p.setPen(QPen(QColor(0, 0, 0, int(255 * 0.05 / i)), i * 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.translated(0, 2).adjusted(1, 1, -1, -1), kChannelBarRadius, kChannelBarRadius);
  }
  // Drawn last, so the filled box covers the inner part of the shadow strokes.
  p.setPen(QPen(SystemColors::separator(), 0.5));
  p.setBrush(SystemColors::windowBackground());
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kChannelBarRadius, kChannelBarRadius);
}

// MARK: Dialogs

void ChannelBar::openFolderPicker() {
  Log::line(QStringLiteral("🔍 打开文件夹选择器"));
  // Posted instead of called directly, so the add button's click handler has returned before the
  // blocking picker opens.
  Background::onMain(this, [this] {
    FolderPicker::Options options;
    options.title = QStringLiteral("选择文件夹");
    options.startFolder = QDir::homePath();
    options.message = QStringLiteral("请选择要添加为频道的文件夹");
    options.objectName = QStringLiteral("ChannelAddFolderPanel");
    options.readOnly = true;  // no new folders from here
    options.ownDialog = true;
    options.modality = FolderPicker::Modality::blocking;
    FolderPicker::pick(window(), options, [self = QPointer<ChannelBar>(this)](std::optional<QString> folder) {
      Log::line(QStringLiteral("🔍 文件夹选择器响应: ") + QString::number(folder ? QDialog::Accepted : QDialog::Rejected));
      // The answer may arrive after the bar was destroyed; it is still logged above, but goes no
      // further.
      if (!self) return;
      if (folder) {
        Log::line(QStringLiteral("🔍 选择的文件夹: ") + *folder);
        self->m_model->handleFolderSelection({*folder});
      } else {
        Log::line(QStringLiteral("🔍 用户取消了选择"));
      }
    });
  });
}

// Opens the picker in the channel's present folder, or in the home folder when no channel or path
// is set.
void ChannelBar::presentPathChangePicker() {
  FolderPicker::Options options;
  options.title = QStringLiteral("选择文件夹");
  const auto current = m_model->channelToChangePath;
  options.startFolder = current && current->path ? *current->path : QDir::homePath();
  options.objectName = QStringLiteral("ChannelPathChangePicker");
  options.ownDialog = true;
  QPointer<ChannelBar> self(this);
  FolderPicker::pick(window(), options, [self](std::optional<QString> folder) {
    if (!self) return;
    // Lowered before the folder is looked at, so cancelling resets the flag too while leaving the
    // path alone.
    self->m_model->showingPathChangePicker = false;
    if (folder) self->m_model->handlePathChange({std::nullopt, {*folder}});
  });
}

// Opens without blocking. The edited name lives in the model, which follows each change of the
// text; the rename itself waits until the dialog is accepted.
void ChannelBar::presentRenameAlert() {
  auto* alert = new QInputDialog(window());
  alert->setObjectName(QStringLiteral("ChannelRenameAlert"));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowTitle(QStringLiteral("重命名频道"));
  alert->setLabelText(QStringLiteral("请输入新的频道名称"));
  alert->setInputMode(QInputDialog::TextInput);
  // Filled in before textValueChanged is connected, so the starting text is not echoed back to the
  // model.
  alert->setTextValue(m_model->newChannelName());
  alert->setOkButtonText(QStringLiteral("确定"));
  alert->setCancelButtonText(QStringLiteral("取消"));
  // QInputDialog has no placeholder setter, so the text goes on its inner line edit, if one is
  // found.
  if (auto* field = alert->findChild<QLineEdit*>()) field->setPlaceholderText(QStringLiteral("频道名称"));
  QPointer<ChannelBar> self(this);
  connect(alert, &QInputDialog::textValueChanged, this, [self](const QString& text) {
    if (self) self->m_model->setNewChannelName(text);
  });
  connect(alert, &QDialog::finished, this, [self, alert](int result) {
    if (!self) return;
    self->m_model->showingRenameAlert = false;
    if (result == QDialog::Accepted) {
      // The final text is stored once more before renameChannel, which takes no argument. The
      // alert is still alive here, as WA_DeleteOnClose deletes it later from the event loop.
      self->m_model->setNewChannelName(alert->textValue());
      self->m_model->renameChannel();
    }
  });
  alert->open();
}

// Button numbers are positions in the list, so 0 is delete and 1 is cancel; reordering the labels
// means changing both button fields and the test of the answer. Another answer than 0 only lowers
// the flag.
void ChannelBar::presentDeleteAlert() {
  ModalAlert alert{ModalAlert::Style::warning, QStringLiteral("删除频道"), m_model->deleteAlertMessage(),
                   {QStringLiteral("删除"), QStringLiteral("取消")}};
  alert.destructiveButton = 0;
  alert.defaultButton = 1;  // Return keeps the channel
  QPointer<ChannelBar> self(this);
  QDialog* box = alert.open(window(), Qt::WindowModal, [self](int answer) {
    if (!self) return;
    self->m_model->showingDeleteAlert = false;
    if (answer == 0) self->m_model->deleteChannel();
  });
  // The name is set only if open returned a dialog.
  if (box) box->setObjectName(QStringLiteral("ChannelDeleteAlert"));
}
