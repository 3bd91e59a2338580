/*
 * Builds the dashboard page from nested widgets: a scrolling page holds rows, a row holds tiles
 * sized on a column grid, and a tile paints the background around one content widget.
 * ConsoleView::build puts them together, the week calendar first, then the activity and channel
 * tiles. The activity tile rereads the sign-in text whenever the login manager publishes a change.
 * The channel tile counts asynchronously: showEvent and settings changes call recount,
 * countArrived takes the answer, and two flags keep a single read under way. A click on it writes
 * the home tab through the binding the view was given.
 */
#include "console/views/ConsoleView.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "account/LoginManager.h"
#include "console/ChannelCount.h"
#include "console/views/WeekView.h"
#include "platform/UserDefaults.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {

// Taken off on all four sides: a 252 by 252 tile leaves 252 - 2 * 18 = 216 each way for its
// content.
constexpr int kBlockPadding = 18;

QLabel* consoleTextLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& color, const char* name) {
  QLabel* label = plainLabel(text, font, color, parent);
  label->setObjectName(QString::fromLatin1(name));
  // Inside a button (the channel tile) a label would draw in ButtonText.
  label->setForegroundRole(QPalette::WindowText);
  return label;
}

}  // namespace

// MARK: PanelLayout

PanelLayout::PanelLayout(int verticalSpacing, int horizontalPadding, QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("panelLayout"));
  setFrameShape(QFrame::NoFrame);
  // The body grows with the viewport, which gives the stretch below the rows its slack; once the
  // viewport is smaller than the body's minimum size, the scroll bars appear.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, SystemColors::controlBackground());
  setPalette(pal);
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);

  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("panelBody"));
  body->setAutoFillBackground(true);
  body->setPalette(pal);
  m_rows = new QVBoxLayout(body);
  m_rows->setContentsMargins(horizontalPadding, 24, horizontalPadding, 24);
  m_rows->setSpacing(verticalSpacing);
  // This stretch stays the last item and pushes the rows to the top; addRow counts on it being
  // there.
  m_rows->addStretch(1);
  // The scroll area becomes the owner of the body here. The layout has to be installed before this
  // call, or the body would not show.
  setWidget(body);
}

// The index is that of the trailing stretch: with the stretch alone the count is 1 and the row
// goes in at 0, the next row at 1, so rows keep their order of adding. Left alignment keeps a row
// from being stretched across the page.
void PanelLayout::addRow(QWidget* row) { m_rows->insertWidget(m_rows->count() - 1, row, 0, Qt::AlignLeft); }

// MARK: PanelRow

PanelRow::PanelRow(Qt::Alignment alignment, int spacing, QWidget* parent)
    : QWidget(parent), m_tiles(new QHBoxLayout(this)), m_alignment(alignment) {
  setObjectName(QStringLiteral("panelRow"));
  m_tiles->setContentsMargins(0, 0, 0, 0);
  m_tiles->setSpacing(spacing);
}

// The alignment is given per tile, so one lower than its row keeps its own height instead of being
// stretched.
void PanelRow::addBlock(QWidget* block) { m_tiles->addWidget(block, 0, m_alignment); }

// MARK: PanelBlock

QSize PanelBlock::blockSize(int columnSpan, int H, int W, int W_INNER) {
  // A span of 0 or less counts as one column, so the width never falls below W.
  const int span = qMax(1, columnSpan);
  // Each further column adds its own width and the gap before it: with W 252 and W_INNER 20, a
  // span of 3 gives 252 + 272 * 2 = 796, a span of 1 gives 252.
  return {W + (W + W_INNER) * (span - 1), H};
}

PanelBlock::PanelBlock(QWidget* content, int columnSpan, double cornerRadius, int H, int W, int W_INNER,
                       QWidget* parent)
    : QWidget(parent), m_content(content), m_cornerRadius(cornerRadius), m_gridSize(blockSize(columnSpan, H, W, W_INNER)) {
  setObjectName(QStringLiteral("panelBlock"));
  // Sets minimum and maximum alike. allowNarrowing later lowers the minimum alone, so the grid
  // width stays the upper limit.
  setFixedSize(m_gridSize);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kBlockPadding, kBlockPadding, kBlockPadding, kBlockPadding);
  layout->setSpacing(16);
  // The tile takes the content over and deletes it with itself; callers hand in widgets without a
  // parent.
  content->setParent(this);
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(content);

  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 13));
  shadow->setBlurRadius(16);
  shadow->setOffset(0, 4);
  setGraphicsEffect(shadow);
}

void PanelBlock::allowNarrowing() {
  const QMargins pad = layout()->contentsMargins();
  // The content's minimum is read once, so call this after the content is built. A content that
  // needs 500 gives 500 + 36 = 536; one that needs 900 would give 936 and is held at the grid
  // width, since the minimum must not pass the maximum.
  setMinimumWidth(std::min(m_gridSize.width(), m_content->minimumSizeHint().width() + pad.left() + pad.right()));
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void PanelBlock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The pen is 1 wide and centred on the path; the half-pixel inset keeps the whole outline inside
  // the widget and on full pixels.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_cornerRadius, m_cornerRadius);
  p.fillPath(path, SystemColors::windowBackground());
  p.setPen(QPen(SystemColors::withAlpha(SystemColors::label(), 0.08), 1));
  p.drawPath(path);
}

// MARK: ActivityItem

ActivityItem::ActivityItem(const QString& title, const QString& subtitle, const QString& icon, const QColor& color,
                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("activityItem"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(12);
  auto* symbol = new SymbolLabel(icon, 16, color, this);
  symbol->setObjectName(QStringLiteral("activityIcon"));
  auto* symbolFrame = new QWidget(this);
  // A fixed frame around the icon, so titles start at the same x whatever the width of the symbol.
  symbolFrame->setFixedWidth(20);
  auto* frameLayout = new QHBoxLayout(symbolFrame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frameLayout->addWidget(symbol, 0, Qt::AlignCenter);
  layout->addWidget(symbolFrame, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  m_title = consoleTextLabel(this, title, ChromeFonts::subheadline(), SystemColors::label(), "activityTitle");
  m_subtitle = consoleTextLabel(this, subtitle, ChromeFonts::caption(), SystemColors::secondaryLabel(), "activitySubtitle");
  // A sign-in time in a long date format takes two lines rather than being cut.
  m_subtitle->setWordWrap(true);
  texts->addWidget(m_title);
  texts->addWidget(m_subtitle);
  layout->addLayout(texts);
  layout->addStretch(1);
}

QString ActivityItem::title() const { return m_title->text(); }
QString ActivityItem::subtitle() const { return m_subtitle->text(); }
void ActivityItem::setSubtitle(const QString& subtitle) { m_subtitle->setText(subtitle); }

void ActivityItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(path, QColor(142, 142, 147, 13));
}

// MARK: ActiveLogView

ActiveLogView::ActiveLogView(LoginManager& loginManager, QWidget* parent)
    : QWidget(parent), m_loginManager(loginManager) {
  setObjectName(QStringLiteral("activeLogView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(consoleTextLabel(this, QStringLiteral("最近活动"), ChromeFonts::headline(), SystemColors::label(),
                              "activityHeading"));
  auto* rows = new QVBoxLayout();
  rows->setSpacing(10);
  m_login = new ActivityItem(QStringLiteral("登录成功"), loginManager.loginStatusText(),
                             QStringLiteral("checkmark.circle.fill"), QColor(52, 199, 89), this);
  m_launch = new ActivityItem(QStringLiteral("应用启动"), QStringLiteral("QEL ROLL 已就绪"),
                              QStringLiteral("play.circle.fill"), QColor(0, 122, 255), this);
  rows->addWidget(m_login);
  rows->addWidget(m_launch);
  layout->addLayout(rows);
  layout->addStretch(1);
  // Which field changed does not matter: the text is read afresh each time. With this view as the
  // context object the connection ends with the view, so the manager may outlive it.
  connect(&loginManager, &Observable::changed, this,
          [this](int) { m_login->setSubtitle(m_loginManager.loginStatusText()); });
}

// MARK: ChannelBlockView

ChannelBlockView::ChannelBlockView(Binding<NavigationItem> selectedTab, int channelCount, QWidget* parent)
    : QAbstractButton(parent), m_selectedTab(std::move(selectedTab)), m_channelCount(channelCount) {
  setObjectName(QStringLiteral("channelBlock"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* heading = consoleTextLabel(this, QStringLiteral("频道数"), ChromeFonts::headline(), SystemColors::label(),
                            "channelHeading");
  m_count = consoleTextLabel(this, QString::number(channelCount), ChromeFonts::system(48, QFont::Bold),
                      SystemColors::accent(), "channelCount");
  for (QLabel* label : {heading, m_count}) {
    // Presses on the words or the digits go straight to the button, so the whole tile acts as one
    // click target.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label, 0, Qt::AlignLeft | Qt::AlignTop);
  }
  layout->addStretch(1);
  connect(this, &QAbstractButton::clicked, this, [this] { m_selectedTab.set(NavigationItem::home); });
}

// Harmless when no watch is set: disconnecting an empty connection just returns false.
ChannelBlockView::~ChannelBlockView() { disconnect(m_defaultsWatch); }

QString ChannelBlockView::countText() const { return m_count->text(); }

void ChannelBlockView::recount() {
  // One read at a time; changes meanwhile ask for one more.
  if (m_counting) {
    m_countAgain = true;
    return;
  }
  // Raised before the read starts, because countArrived is what lowers it. Every read has to end
  // there, or later calls would only set m_countAgain.
  m_counting = true;
  ChannelCount::countAsync(this, [this](int count) { countArrived(count); });
}

void ChannelBlockView::countArrived(int count) {
  // Lowered first, so that the recount at the end can start a new read.
  m_counting = false;
  if (count != m_channelCount) {
    m_channelCount = count;
    m_count->setText(QString::number(count));
    // Sent after the field and the label are updated, so a slot that asks for the count gets the
    // new one; an unchanged count sends nothing.
    emit channelCountChanged(count);
  }
  if (m_countAgain) {
    // Three settings changes during one read leave a single flag and so cause one further read,
    // which sees the state after all three.
    m_countAgain = false;
    recount();
  }
}

void ChannelBlockView::paintEvent(QPaintEvent*) {
  // A plain button: the labels are all there is to see.
}

void ChannelBlockView::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored; the watch was kept through those.
  if (event->spontaneous()) return;
  if (!m_defaultsWatch)
    m_defaultsWatch = connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this] { recount(); });
  // Needed on each show, since changes made while the tile was hidden were not watched. The watch
  // is set first, so a change during this read asks for another.
  recount();
}

void ChannelBlockView::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  if (event->spontaneous()) return;
  disconnect(m_defaultsWatch);
  m_defaultsWatch = {};
}

// MARK: ConsoleView

ConsoleView::ConsoleView(Binding<NavigationItem> selectedTab, QWidget* parent)
    : QWidget(parent), m_selectedTab(std::move(selectedTab)) {
  build(new WeekView());
}

// Both services have to outlive this view: the week view's destructor still calls them to
// disconnect.
ConsoleView::ConsoleView(Binding<NavigationItem> selectedTab, LocationService& location, WeatherService& weather,
                         QWidget* parent)
    : QWidget(parent), m_selectedTab(std::move(selectedTab)) {
  build(new WeekView(location, weather));
}

void ConsoleView::build(WeekView* week) {
  setObjectName(QStringLiteral("consoleView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_page = new PanelLayout(20, 20, this);
  layout->addWidget(m_page);

  m_week = week;
  auto* calendarRow = new PanelRow(Qt::AlignTop, 20);
  calendarRow->setObjectName(QStringLiteral("calendarRow"));
  // In a window narrower than the grid the calendar keeps its header on
  // screen and its days scroll sideways inside it.
  auto* calendar = new PanelBlock(m_week, 3, kCornerRadius, kTileHeight, kColumnWidth, kColumnGap);
  calendar->allowNarrowing();
  calendarRow->addBlock(calendar);
  m_page->addRow(calendarRow);

  m_activity = new ActiveLogView(LoginManager::shared());
  // Shows 0 until the first showEvent brings an answer; if that is 0 as well, channelCountChanged
  // is not sent.
  m_channels = new ChannelBlockView(m_selectedTab, 0);
  // The spacing has to equal kColumnGap for the tiles to stand under the calendar's columns: the
  // second starts at 252 + 20 = 272, as the second column does.
  auto* tileRow = new PanelRow(Qt::AlignTop, 20);
  tileRow->setObjectName(QStringLiteral("tileRow"));
  tileRow->addBlock(new PanelBlock(m_activity, 1, kCornerRadius, kTileHeight, kColumnWidth, kColumnGap));
  tileRow->addBlock(new PanelBlock(m_channels, 1, kCornerRadius, kTileHeight, kColumnWidth, kColumnGap));
  m_page->addRow(tileRow);
}
