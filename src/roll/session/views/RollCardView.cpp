/*
 * Draws one roll as a card with its cover, caption, state badge and action buttons, and passes the
 * user's choices to the list model. The constructor decides from the roll's state which buttons
 * exist, and m_roll is not changed afterwards. An action goes from its button through a
 * confirmation to a model call, with setProcessing() blocking input until the answer, and then to
 * the matching callback. The cover is fetched when the card is shown and drawn by paintEvent()
 * under the child widgets. Replies may outlive the card, so each holds a weak pointer to it.
 */
#include "roll/session/views/RollCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/FeatureLogManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "roll/client/CoverImageLoader.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollListActions.h"
#include "roll/session/RollListModel.h"
#include "roll/session/views/RechargeQuotaSheet.h"
#include "ui/ChromeWidgets.h"
#include "ui/WrappedLabel.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

namespace {
const QColor kCardGray(0x8E, 0x8E, 0x93);
const QColor kRollCardOrange(0xFF, 0x95, 0x00);
const QColor kRollCardGreen(0x34, 0xC7, 0x59);
const QColor kRollCardBlue(0x00, 0x7A, 0xFF);
const QColor kCardRed(0xFF, 0x3B, 0x30);

// Writes the alpha as a fraction, which QColor::name() would drop by default: white at 0.9 becomes
// about "rgba(255,255,255,0.9)".
QString rollCardCss(const QColor& c) { return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF()); }

// Plain text format stops QLabel from reading a text that looks like HTML as markup.
QLabel* plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A number beside its symbol.
QWidget* counter(const QString& text, const QString& symbol, const QColor& color, QWidget* parent, QLabel** label = nullptr) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  row->addWidget(new SymbolLabel(symbol, 10, color, box));
  auto* l = plain(text, box);
  l->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(rollCardCss(color)));
  row->addWidget(l);
  // Hands out the inner text label for callers that need it later; the returned box owns it.
  if (label) *label = l;
  return box;
}

ChromeButton* actionButton(const QString& symbol, const QColor& color, QWidget* parent) {
  auto* b = new ChromeButton(parent);
  b->setSymbol(symbol);
  b->setSymbolFont(ChromeFonts::system(12));
  b->setColors({SystemColors::withAlpha(color, 0.8), Qt::white, Qt::transparent});
  b->setMetrics(6, 6, 12, 0);
  b->setBorderWidth(0);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}
}  // namespace

namespace RollCellLook {

// A status outside these four is shown as it came, so a new one stays visible instead of leaving
// an empty badge.
QString statusText(const QString& status) {
  if (status == QLatin1String("draft")) return QStringLiteral("草稿");
  if (status == QLatin1String("uploading")) return QStringLiteral("上传中");
  if (status == QLatin1String("active")) return QStringLiteral("活跃");
  if (status == QLatin1String("archived")) return QStringLiteral("已归档");
  return status;
}

// Grey stands for a draft and also for each status not listed here.
QColor statusColor(const QString& status) {
  if (status == QLatin1String("uploading")) return kRollCardOrange;
  if (status == QLatin1String("active")) return kRollCardGreen;
  if (status == QLatin1String("archived")) return kRollCardBlue;
  return kCardGray;
}

// None when the model gives the roll no quota colour. The return after the switch covers a value
// outside the three cases.
std::optional<QColor> quotaColor(const Roll& roll) {
  const auto colour = RollListModel::quotaColour(roll);
  if (!colour) return std::nullopt;
  switch (*colour) {
    case RollListModel::QuotaColour::green: return kRollCardGreen;
    case RollListModel::QuotaColour::orange: return kRollCardOrange;
    case RollListModel::QuotaColour::red: return kCardRed;
  }
  return kCardRed;
}

// Runs the alert modally and is true only for result 0, so the acting button must stay first in
// each list, ahead of "取消". Only deletion uses the warning style.
bool confirm(Action action, const QString& rollTitle, QWidget* parent) {
  ModalAlert alert;
  alert.style = action == Action::remove ? ModalAlert::Style::warning : ModalAlert::Style::informational;
  switch (action) {
    case Action::archive:
      alert.title = QStringLiteral("归档 ROLL");
      alert.message = QStringLiteral("确定要归档「") + rollTitle + QStringLiteral("」吗？归档后可在归档列表中查看。");
      alert.buttons = {QStringLiteral("归档"), QStringLiteral("取消")};
      break;
    case Action::remove:
      alert.title = QStringLiteral("删除 ROLL");
      alert.message = QStringLiteral("确定要删除「") + rollTitle + QStringLiteral("」吗？删除后不可恢复，将从列表中移除。");
      alert.buttons = {QStringLiteral("删除"), QStringLiteral("取消")};
      break;
    case Action::reopen:
      alert.title = QStringLiteral("恢复归档");
      alert.message = QStringLiteral("是否恢复归档「") + rollTitle + QStringLiteral("」，重新打开在线相册？");
      alert.buttons = {QStringLiteral("恢复"), QStringLiteral("取消")};
      break;
  }
  return alert.run(parent) == 0;
}

// Does nothing unless the feature's log is switched on. A roll without a quota text is logged with
// both raw figures, "nil" marking the missing one.
void logQuota(const QString& tag, const Roll& roll) {
  if (!FeatureLogManager::shared().isEnabled(QStringLiteral("BRIMTESSA_QUOTA"))) return;
  if (const auto text = RollListModel::quotaText(roll)) {
    // One arg() call fills all three places, so percent sequences in the id or the text are left
    // alone.
    Log::line(QStringLiteral("🎨 [%1] 显示额度 - RollId: %2, 文本: %3").arg(tag, roll.rollId, *text));
    return;
  }
  auto figure = [](const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("nil"); };
  Log::line(QStringLiteral("⚠️ [%1] 额度信息缺失 - RollId: %2, picQuota: %3, picQuotaTotal: %4")
                .arg(tag, roll.rollId, figure(roll.picQuota), figure(roll.picQuotaTotal)));
}

void logRechargeButton(const QString& tag, const Roll& roll) {
  if (!FeatureLogManager::shared().isEnabled(QStringLiteral("BRIMTESSA_QUOTA"))) return;
  Log::line(QStringLiteral("🔘 [%1] 显示扩充按钮 - RollId: %2").arg(tag, roll.rollId));
}

}  // namespace RollCellLook

RollCardView::RollCardView(const Roll& roll, bool isSelected, RollListModel& model, QWidget* parent)
    : QWidget(parent), m_roll(roll), m_selected(isSelected), m_model(&model) {
  setFixedHeight(200);
  // An explicit minimum overrides the one the layout would set, so a wide caption does not keep
  // the card from shrinking.
  setMinimumWidth(10);
  setAttribute(Qt::WA_Hover);
  const bool closed = RollListModel::isClosed(m_roll);
  const QString& status = m_roll.status;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* actionRow = new QHBoxLayout;
  actionRow->setContentsMargins(0, 8, 8, 0);
  actionRow->addStretch(1);
  m_spinner = new Spinner(0.8, this);
  m_spinner->hide();
  actionRow->addWidget(m_spinner);
  // One container for all the buttons, so that setProcessing() can swap them for the spinner with
  // a single call.
  m_actions = new QWidget(this);
  auto* buttons = new QHBoxLayout(m_actions);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  // Which buttons a card gets: a closed roll has reopen, an open one has recharge when both quota
  // figures are known and archive when it is a draft or active. Delete is there unless the status
  // is "deleted". An open "uploading" roll with its quota thus shows recharge and delete. The
  // pointers of buttons not made stay null.
  if (closed) {
    m_reopen = actionButton(QStringLiteral("arrowshape.turn.up.right.circle.fill"), kRollCardGreen, m_actions);
    connect(m_reopen, &QAbstractButton::clicked, this, [this] { askReopen(); });
    buttons->addWidget(m_reopen);
  }
  if (!closed && m_roll.picQuota && m_roll.picQuotaTotal) {
    m_recharge = actionButton(QStringLiteral("plus.circle.fill"), kRollCardOrange, m_actions);
    connect(m_recharge, &QAbstractButton::clicked, this, [this] { showRecharge(); });
    buttons->addWidget(m_recharge);
    RollCellLook::logRechargeButton(QStringLiteral("RollCard"), m_roll);
  }
  if (!closed && (status == QLatin1String("draft") || status == QLatin1String("active"))) {
    m_archive = actionButton(QStringLiteral("tray"), kRollCardBlue, m_actions);
    connect(m_archive, &QAbstractButton::clicked, this, [this] { askArchive(); });
    buttons->addWidget(m_archive);
  }
  if (status != QLatin1String("deleted")) {
    m_delete = actionButton(QStringLiteral("trash"), kCardRed, m_actions);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { askDelete(); });
    buttons->addWidget(m_delete);
  }
  actionRow->addWidget(m_actions);
  column->addLayout(actionRow);
  column->addStretch(1);

  auto* caption = new QVBoxLayout;
  caption->setContentsMargins(12, 0, 12, 12);
  caption->setSpacing(6);
  // Server text: shown as typed, never as markup.
  // At most two lines; a longer title ends in "…", never cut mid-line.
  m_title = new WrappedLabel(this);
  m_title->setMostLines(2);
  m_title->setFont(ChromeFonts::system(14, QFont::DemiBold));
  m_title->setStyleSheet(QStringLiteral("color: white;"));
  m_title->setMessage(m_roll.title);
  caption->addWidget(m_title);

  auto* info = new QHBoxLayout;
  info->setSpacing(12);
  auto* badge = new QWidget(this);
  badge->setAttribute(Qt::WA_StyledBackground);
  // The name ties the style to this widget; a rule without a selector would also reach the symbol
  // and the label inside it.
  badge->setObjectName(QStringLiteral("statusBadge"));
  badge->setStyleSheet(QStringLiteral("#statusBadge { background: rgba(0,0,0,0.3); border-radius: 4px; }"));
  auto* badgeRow = new QHBoxLayout(badge);
  badgeRow->setContentsMargins(6, 3, 6, 3);
  badgeRow->setSpacing(4);
  badgeRow->addWidget(new SymbolLabel(QStringLiteral("circle.fill"), 6, RollCellLook::statusColor(status), badge));
  m_statusText = plain(RollCellLook::statusText(status), badge);
  m_statusText->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.9); font-size: 10px;"));
  badgeRow->addWidget(m_statusText);
  info->addWidget(badge);
  const QColor soft = SystemColors::withAlpha(Qt::white, 0.9);
  info->addWidget(counter(QString::number(m_roll.picCount), QStringLiteral("photo"), soft, this));
  // The text and the colour come from separate model calls that must agree: a roll with a quota
  // text needs a quota colour too, since the colour is dereferenced here. Without a text m_quota
  // is not set.
  if (const auto text = RollListModel::quotaText(m_roll)) {
    info->addWidget(counter(*text, QStringLiteral("square.stack.3d.up"), SystemColors::withAlpha(*RollCellLook::quotaColor(m_roll), 0.9),
                            this, &m_quota));
  }
  RollCellLook::logQuota(QStringLiteral("RollCard"), m_roll);
  // A missing count and a count of 0 both leave the symbol out.
  if (m_roll.markCount && *m_roll.markCount >= 1)
    info->addWidget(counter(QString::number(*m_roll.markCount), QStringLiteral("checkmark.circle.fill"), soft, this));
  info->addStretch(1);
  caption->addLayout(info);
  column->addLayout(caption);
}

// Only the border depends on the selection, so a repaint is enough. onSelect is not called from
// here.
void RollCardView::setSelected(bool selected) {
  if (m_selected == selected) return;
  m_selected = selected;
  update();
}

// Besides swapping the buttons for the spinner, m_processing makes the card ignore left clicks and
// turns away a second action.
void RollCardView::setProcessing(bool processing) {
  m_processing = processing;
  m_spinner->setVisible(processing);
  m_actions->setVisible(!processing);
}

void RollCardView::askArchive() {
  if (RollCellLook::confirm(RollCellLook::Action::archive, m_roll.title, this)) archiveRoll();
}
void RollCardView::askDelete() {
  if (RollCellLook::confirm(RollCellLook::Action::remove, m_roll.title, this)) deleteRoll();
}
void RollCardView::askReopen() {
  if (RollCellLook::confirm(RollCellLook::Action::reopen, m_roll.title, this)) reopenRoll();
}

// Each action asks the model, which sends the one request; the card only
// waits for its answer.
void RollCardView::archiveRoll() {
  // Tested here as well as by hiding the buttons, because this method can also be reached without
  // them. The same holds for the delete and reopen calls below.
  if (!m_model || m_processing) return;
  setProcessing(true);
  // The list may rebuild its cards before the answer comes. The id is copied for the callback,
  // which then needs the card only to update it.
  QPointer<RollCardView> guard(this);
  const QString id = m_roll.rollId;
  m_model->archiveRoll(id, [guard, id](bool ok) {
    if (!guard) return;
    guard->setProcessing(false);
    // Called last, as the owner may remove the card in it. A refusal just brings the buttons back.
    if (ok && guard->onArchive) guard->onArchive(id);
  }, RollListModel::Asker::card);
}

void RollCardView::deleteRoll() {
  // Same course as archiveRoll(): one request at a time, and onDelete only after the model reports
  // success.
  if (!m_model || m_processing) return;
  setProcessing(true);
  QPointer<RollCardView> guard(this);
  const QString id = m_roll.rollId;
  m_model->deleteRoll(id, [guard, id](bool ok) {
    if (!guard) return;
    guard->setProcessing(false);
    if (ok && guard->onDelete) guard->onDelete(id);
  }, RollListModel::Asker::card);
}

void RollCardView::reopenRoll() {
  if (!m_model || m_processing) return;
  setProcessing(true);
  QPointer<RollCardView> guard(this);
  const QString id = m_roll.rollId;
  m_model->reopenRoll(id, [guard, id](bool ok) {
    if (!guard) return;
    guard->setProcessing(false);
    // A reopened roll is reported through onActivate; the card keeps the buttons it was built
    // with.
    if (ok && guard->onActivate) guard->onActivate(id);
  }, RollListModel::Asker::card);
}

void RollCardView::showRecharge() {
  if (!m_model) return;
  // The model reloads the list after a recharge; the sheet belongs to the
  // window because the list rebuilds its cards meanwhile.
  auto* sheet = new RechargeQuotaSheet(m_roll, *m_model, {}, window());
  // open() returns at once, so the sheet has to delete itself when closed. Its replies check for
  // that through their own weak pointer.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

// The cover is asked for on showing, so a card that is never shown costs no request.
void RollCardView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  loadCoverImage();
}

void RollCardView::loadCoverImage() {
  // Show events repeat, so this stops when a cover is there or on its way. After a failure both
  // are unset, and the next showing tries again.
  if (m_cover || m_loadingCover || m_roll.picCount < 1 || !m_model) return;
  m_loadingCover = true;
  update();
  QPointer<RollCardView> guard(this);
  const QString id = m_roll.rollId;
  m_model->service().fetchRollPics(id, 10, 0, [guard, id](RollResult<std::vector<RollPic>> r) {
    if (!guard) return;
    // Clearing the flag turns the spinner into the placeholder symbol at the next paint.
    if (!r.ok() || r.value().empty()) {
      guard->m_loadingCover = false;
      guard->update();
      return;
    }
    const std::vector<RollPic>& pics = r.value();
    // The cover is the picture with the most marks. Only a strictly higher count replaces the
    // choice, so the earlier picture wins a tie: with marks 0, 3, 3 it is the second. The pointer
    // leads into the reply and is valid only inside this callback.
    const RollPic* choice = &pics.front();
    for (const RollPic& pic : pics)
      if (pic.markCount > choice->markCount) choice = &pic;
    RollListCoverImageLoader::shared().loadCoverImage(*choice, id, [guard](std::optional<QImage> image) {
      if (!guard) return;
      if (image && !image->isNull()) {
        guard->m_cover = *image;
        guard->logCoverSize(*image);
      }
      // Cleared with or without an image, or the card would show the spinner for good and not try
      // again.
      guard->m_loadingCover = false;
      guard->update();
    });
  }, this);
}

// Logs how far the cover is scaled and cropped to fill the card. The heights are tested first
// because both ratios divide by them.
void RollCardView::logCoverSize(const QImage& image) const {
  const FeatureLogManager& logs = FeatureLogManager::shared();
  const QString feature = QStringLiteral("BRIMTESSA-COS-IMAGE");
  const QString sub = QStringLiteral("SIZE");
  if (!logs.isEnabled(feature, sub) || image.height() == 0 || height() == 0) return;
  const double gw = width(), gh = height(), iw = image.width(), ih = image.height();
  const double containerRatio = gw / gh, imageRatio = iw / ih;
  double dw, dh, crop, percent;
  QString label;
  // The narrower ratio decides which side overflows. A 400 x 200 card has ratio 2: a 3000 x 1000
  // image (ratio 3) is fitted by height to 600 x 200 and loses 200 in width, 33.3%. A 1500 x 1000
  // image (1.5) is fitted by width to about 400 x 266.67 and loses 66.67 in height, 25%.
  if (containerRatio < imageRatio) {
    dh = gh, dw = imageRatio * gh, crop = dw - gw, percent = crop / dw * 100, label = QStringLiteral("宽度裁剪: ");
  } else {
    dw = gw, dh = gw / imageRatio, crop = dh - gh, percent = crop / dh * 100, label = QStringLiteral("高度裁剪: ");
  }
  auto f2 = [](double v) { return QString::asprintf("%.2f", v); };
  const QStringList lines{
      QStringLiteral("📐 ROLL-CARD 尺寸计算"),
      QStringLiteral("   ROLL ID: ") + m_roll.rollId,
      QStringLiteral("   卡片容器宽度: ") + f2(gw) + QStringLiteral(" pt"),
      QStringLiteral("   卡片容器高度: ") + f2(gh) + QStringLiteral(" pt"),
      QStringLiteral("   卡片容器宽高比: ") + f2(containerRatio),
      QStringLiteral("   图片原始宽度: ") + f2(iw) + QStringLiteral(" pt"),
      QStringLiteral("   图片原始高度: ") + f2(ih) + QStringLiteral(" pt"),
      QStringLiteral("   图片原始宽高比: ") + f2(imageRatio),
      QStringLiteral("   计算后显示宽度: ") + f2(dw) + QStringLiteral(" pt"),
      QStringLiteral("   计算后显示高度: ") + f2(dh) + QStringLiteral(" pt"),
      QStringLiteral("   ") + label + f2(crop) + QStringLiteral(" pt (") + QString::asprintf("%.1f", percent) + QStringLiteral("%)"),
      QStringLiteral("   缩放比例: ") + f2(dw / iw) + QStringLiteral("x (宽度) / ") + f2(dh / ih) + QStringLiteral("x (高度)")};
  for (const QString& line : lines) logs.log(feature, sub, line);
}

// Paints from the bottom up: cover or placeholder, dark gradient, border. The labels and buttons
// are child widgets and appear on top.
void RollCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The inset is half of the 3 px pen used for a selected card, so the border's outer half stays
  // inside the widget.
  const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  QPainterPath clip;
  clip.addRoundedRect(r, 12, 12);
  // The clip rounds the corners of the picture and the gradient. It is undone before the border,
  // whose outer half it would cut off.
  p.save();
  p.setClipPath(clip);
  if (m_cover) {
    // Fill: cover the card, crop the overflow.
    const QSizeF scaled = QSizeF(m_cover->size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
    // Centres the picture so that both sides lose the same amount. A 400 x 200 card leaves 397 x
    // 197 after the inset; a 1500 x 1000 image scales to about 397 x 264.7 and starts some 34
    // above the top edge.
    const QRectF target(r.center().x() - scaled.width() / 2, r.center().y() - scaled.height() / 2, scaled.width(),
                        scaled.height());
    p.drawImage(target, *m_cover);
  } else {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, SystemColors::withAlpha(Qt::gray, 0.3));
    g.setColorAt(1, SystemColors::withAlpha(Qt::gray, 0.1));
    p.fillRect(r, g);
    if (!m_loadingCover) {
      const QPixmap photo = Icons::pixmap(QStringLiteral("photo"), 40, SystemColors::withAlpha(Qt::gray, 0.5), devicePixelRatioF());
      // The pixmap's size is in device pixels and the painter works in logical ones: 80 pixels at
      // a ratio of 2 are 40 units. Without the division the symbol would sit off centre on a dense
      // screen.
      const QSizeF ps = QSizeF(photo.size()) / photo.devicePixelRatioF();
      p.drawPixmap(QPointF(r.center().x() - ps.width() / 2, r.center().y() - ps.height() / 2), photo);
    } else {
      Spinner::paintSpinner(p, QRectF(r.center() - QPointF(10, 10), QSizeF(20, 20)), 0, Qt::gray);
    }
  }
  // Runs from the bottom edge, at 0.7 black, up to nothing at the top, which keeps the white
  // caption readable on a bright cover.
  QLinearGradient legibility(r.bottomLeft(), r.topLeft());
  legibility.setColorAt(0, SystemColors::withAlpha(Qt::black, 0.7));
  legibility.setColorAt(0.5, SystemColors::withAlpha(Qt::black, 0.3));
  legibility.setColorAt(1, Qt::transparent);
  p.fillRect(r, legibility);
  p.restore();
  p.setPen(QPen(m_selected ? kRollCardBlue : SystemColors::withAlpha(Qt::black, 0.2), m_selected ? 3 : 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(clip);
}

// Acts on the press, not the release. Other buttons go to the base class, and a left press during
// a request is dropped. A closed roll cannot be selected; pressing it asks whether to reopen it.
void RollCardView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (m_processing) return;
  if (RollListModel::isClosed(m_roll)) {
    askReopen();
  } else if (onSelect) {
    onSelect(m_roll);
  }
}

// Qt delivers the first press of a double click to mousePressEvent(), so the roll has already gone
// through onSelect when this runs. A closed roll is left out, as that press has already raised the
// question about reopening. The whole roll travels under the "roll" key, so a listener needs no
// lookup.
void RollCardView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || RollListModel::isClosed(m_roll) || m_processing) return;
  NotificationCenter::defaultCenter().post(RollListActions::doubleClickNotification(), {},
                                           {{QStringLiteral("roll"), QVariant::fromValue(m_roll)}});
}
