/*
 * Shows the current week as a row of day cards, with the forecast for the position the location
 * service reports and a header line that says why a forecast is missing. A new position goes
 * through locationChanged to the weather service, which is asked to fetch or, when the position is
 * gone, to clear. Changes published by either service end in refresh, which updates the header and
 * replaces the cards when something they show has changed. A typed place is handed to the location
 * service and comes back as a position like any other. Showing the view starts the location
 * updates and hiding it stops them.
 */
#include "console/views/WeekView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "console/ForecastStatus.h"
#include "console/LunarDate.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"
#include "ui/WrappedText.h"

// The clock of all week views, replaceable from outside. It must hold a callable: calling an empty
// std::function throws.
std::function<QDateTime()> WeekView::now = [] { return QDateTime::currentDateTime(); };

namespace {

constexpr double kWeekCardRadius = 16;
constexpr int kWeekMinGap = 4;  // the least between the header and the cards

QColor weekGray(double opacity = 1.0) {
  QColor c(142, 142, 147);
  c.setAlphaF(opacity);
  return c;
}

QFont weekTitle3() { return ChromeFonts::system(16, QFont::DemiBold); }
QFont footnote() { return ChromeFonts::system(12, QFont::Medium); }

// Weather symbols are emoji: the colour fonts first, the text font after.
QFont symbolFont(int pixelSize) {
  QFont f = ChromeFonts::system(pixelSize);
  // The text font's family is read before the new list replaces it, so it ends up last and serves
  // the characters the emoji fonts lack.
  f.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
                 QStringLiteral("Segoe UI Emoji"), f.family()});
  return f;
}

QLabel* weekTextLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& color, const char* name) {
  QLabel* label = plainLabel(text, font, color, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

// MARK: DateCard

DateCard::DateCard(const QDateTime& date, bool isToday, const std::optional<WeatherDay>& weather,
                   const QString& lunarText, const QString& missingText, QWidget* parent)
    : QWidget(parent), m_date(date), m_isToday(isToday), m_weather(weather) {
  setObjectName(QStringLiteral("dateCard"));
  setFixedSize(isToday ? kTodaySize : kCompactSize);
  // A card gets its content once, here, and is replaced rather than updated. The lunar and missing
  // texts are used by today's card alone.
  if (isToday) buildToday(lunarText, missingText);
  else buildCompact();
}

QString DateCard::temperatureText(double celsius) {
  // A value the reply could not give (NaN, huge) must not reach the cast.
  if (!std::isfinite(celsius) || std::abs(celsius) > 1e6) return QStringLiteral("–°");
  // Cuts towards zero instead of rounding: 21.9 gives 21°, -3.7 gives -3°. The cast to an integer
  // also drops the sign of a negative zero, so -0.4 reads 0° and not -0°.
  return QString::number(qint64(std::trunc(celsius))) + QStringLiteral("°");
}

QString DateCard::weekdayText(const QDate& date) {
  return QLocale(QLocale::Chinese, QLocale::China).toString(date, QStringLiteral("ddd"));
}

QString DateCard::monthText(const QDate& date) {
  // The character after M is no format letter and is copied as it stands. Weekday and month are
  // fixed to Chinese, whatever the application's locale.
  return QLocale(QLocale::Chinese, QLocale::China).toString(date, QStringLiteral("M月"));
}

// Unlike the weekday and month, the day number follows the application's default locale.
QString DateCard::dayText(const QDate& date) { return QLocale().toString(date, QStringLiteral("d")); }

void DateCard::buildCompact() {
  const QDate day = m_date.date();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 6, 4, 6);
  layout->setSpacing(6);
  // This stretch and the one at the end share the spare height, which keeps the lines centred with
  // or without the weather row.
  layout->addStretch(1);
  layout->addWidget(weekTextLabel(this, weekdayText(day), footnote(), SystemColors::secondaryLabel(), "weekday"), 0,
                    Qt::AlignHCenter);
  layout->addWidget(weekTextLabel(this, dayText(day), weekTitle3(), SystemColors::label(), "day"), 0, Qt::AlignHCenter);
  layout->addWidget(weekTextLabel(this, monthText(day), ChromeFonts::caption2(), SystemColors::secondaryLabel(), "month"),
                    0, Qt::AlignHCenter);
  // Without a forecast the row is left out altogether; the reason is given on today's card and in
  // the header.
  if (m_weather) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("weatherRow"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 2, 0, 0);
    rowLayout->setSpacing(6);
    rowLayout->addWidget(weekTextLabel(row, m_weather->symbol, symbolFont(13), SystemColors::label(), "symbol"), 0,
                         Qt::AlignVCenter);
    rowLayout->addWidget(weekTextLabel(row, temperatureText(m_weather->tMax), ChromeFonts::system(11, QFont::Medium),
                                   SystemColors::label(), "max"),
                         0, Qt::AlignVCenter);
    rowLayout->addWidget(weekTextLabel(row, temperatureText(m_weather->tMin), ChromeFonts::caption2(),
                                   SystemColors::secondaryLabel(), "min"),
                         0, Qt::AlignVCenter);
    layout->addWidget(row, 0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
}

void DateCard::buildToday(const QString& lunarText, const QString& missingText) {
  const QDate day = m_date.date();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(10);
  layout->addStretch(1);

  auto* top = new QWidget(this);
  top->setFixedHeight(65);
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(0);

  auto* dateColumn = new QWidget(top);
  auto* dateLayout = new QVBoxLayout(dateColumn);
  dateLayout->setContentsMargins(10, 6, 0, 0);
  dateLayout->setSpacing(4);
  dateLayout->addWidget(weekTextLabel(dateColumn, dayText(day), ChromeFonts::system(32, QFont::Bold), SystemColors::label(),
                                  "day"),
                        0, Qt::AlignHCenter);
  dateLayout->addWidget(weekTextLabel(dateColumn, monthText(day), ChromeFonts::caption(), SystemColors::secondaryLabel(),
                                  "month"),
                        0, Qt::AlignHCenter);
  dateLayout->addStretch(1);
  // Both columns have stretch 1 and share the width, so the date does not move when the weather
  // side changes between forecast and placeholder.
  topLayout->addWidget(dateColumn, 1, Qt::AlignTop);

  auto* weatherColumn = new QWidget(top);
  auto* weatherLayout = new QVBoxLayout(weatherColumn);
  weatherLayout->setContentsMargins(0, 0, 0, 0);
  weatherLayout->setSpacing(0);
  if (m_weather) {
    // The temperature line moves up into the room a line box leaves below
    // the glyph, never over the glyph's ink.
    auto* symbol = weekTextLabel(weatherColumn, m_weather->symbol, symbolFont(48), SystemColors::label(), "symbol");
    // Top alignment matters because the fixed height set below takes its room from the bottom of
    // the line box; a vertically centred glyph would shift and could be clipped.
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    const QFontMetrics metrics = symbol->fontMetrics();
    // The tight rectangle is measured from the baseline, downwards positive, and its bottom is the
    // last row inside it, hence the + 1. With an ascent of 45 and a bottom of 6 the ink ends 45 +
    // 6 + 1 = 52 pixels below the top.
    const int ink = metrics.ascent() + metrics.tightBoundingRect(m_weather->symbol).bottom() + 1;
    // Held between 1 and the full line height, so odd glyph metrics can neither collapse the label
    // nor make it taller than its line.
    symbol->setFixedHeight(qBound(1, ink, metrics.height()));
    weatherLayout->addWidget(symbol, 0, Qt::AlignHCenter);
    // The maximum comes first: 21.9 and 12.2 give "21° / 12°".
    const QString line = temperatureText(m_weather->tMax) + QStringLiteral(" / ") + temperatureText(m_weather->tMin);
    weatherLayout->addWidget(
        weekTextLabel(weatherColumn, line, ChromeFonts::caption2(), SystemColors::secondaryLabel(), "temperature"), 0,
        Qt::AlignHCenter);
  } else {
    weatherLayout->addSpacing(12);
    weatherLayout->addWidget(
        weekTextLabel(weatherColumn, QStringLiteral("天气"), ChromeFonts::caption(), SystemColors::secondaryLabel(),
                  "weatherPlaceholder"),
        0, Qt::AlignHCenter);
    weatherLayout->addSpacing(2);
    weatherLayout->addWidget(
        weekTextLabel(weatherColumn, missingText, ChromeFonts::caption2(), SystemColors::secondaryLabel(),
                  "temperaturePlaceholder"),
        0, Qt::AlignHCenter);
  }
  weatherLayout->addStretch(1);
  topLayout->addWidget(weatherColumn, 1, Qt::AlignTop);
  layout->addWidget(top);

  auto* info = new QWidget(this);
  auto* infoLayout = new QVBoxLayout(info);
  infoLayout->setContentsMargins(0, 0, 0, 0);
  infoLayout->setSpacing(4);
  infoLayout->addWidget(weekTextLabel(info, lunarText, ChromeFonts::caption(), SystemColors::secondaryLabel(), "lunar"));
  infoLayout->addWidget(
      weekTextLabel(info, weekdayText(day), ChromeFonts::caption(), SystemColors::secondaryLabel(), "weekday"));
  // The blank line still takes up a line's height, so the lunar date and weekday sit higher in the
  // vertically centred card.
  infoLayout->addWidget(weekTextLabel(info, QStringLiteral(" "), ChromeFonts::caption2(), SystemColors::secondaryLabel(),
                                  "spacerLine"));
  layout->addWidget(info, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

void DateCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double pen = m_isToday ? 2.0 : 1.0;
  // Inset by half the pen, so the stroke stays inside the widget: 1 pixel for today's 2 pixel
  // outline, half a pixel for the others.
  const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  QPainterPath path;
  path.addRoundedRect(box, kWeekCardRadius, kWeekCardRadius);
  p.fillPath(path, weekGray(m_isToday ? 0.08 : 0.1));
  p.setPen(QPen(m_isToday ? SystemColors::accent() : weekGray(0.2), pen));
  p.drawPath(path);
}

// MARK: WeekStatusLabel

// The status line: wrapped into the lines the header has room for; a message
// longer still ends in "…" on the last of them (the tool tip holds it
// whole), never cut off without a sign.
class WeekStatusLabel : public QLabel {
 public:
  // `room`: the height the header may take.
  WeekStatusLabel(std::function<int()> room, QWidget* parent) : QLabel(parent), m_room(std::move(room)) {
    // Messages are shown letter for letter; without this a QLabel guesses whether its text is
    // markup.
    setTextFormat(Qt::PlainText);
  }
  void setMessage(const QString& message) {
    // Kept apart from the label's text, which holds the wrapped and perhaps shortened form. Each
    // fit starts again from the whole message, so a wider header brings back words cut earlier.
    m_message = message;
    setToolTip(message);
    fit();
  }
  const QString& message() const { return m_message; }

  void fit() {
    const QFontMetrics fm = fontMetrics();
    // A line as the label stacks them (some fonts have a smaller line spacing than height).
    const int most = std::max(1, m_room() / std::max(fm.lineSpacing(), fm.height()));
    const QStringList lines = WrappedText::lines(m_message, font(), contentsRect().width(), most);
    const QString shown = lines.join(QLatin1Char('\n'));
    // Setting a text asks for a new layout, which can resize the label and bring control back here
    // through resizeEvent. Setting it just when it differs lets that come to rest.
    if (shown != text()) setText(shown);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  std::function<int()> m_room;
  QString m_message;
};

// MARK: WeekDaysArea

// The row of days: as high as today's card, and the scroll bar's height more
// while the row is wider than the tile. A turn of the wheel moves it sideways
// as far as it can go, then goes on to the page.
class WeekDaysArea : public QScrollArea {
 public:
  explicit WeekDaysArea(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("weekDaysArea"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    // The size hint depends on whether there is anything to scroll, so the outer layout has to ask
    // for it again when the range changes. Without this the scroll bar would take its height from
    // the cards.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); });
  }
  QSize sizeHint() const override {
    const int bar = horizontalScrollBar()->maximum() > 0 ? horizontalScrollBar()->sizeHint().height() : 0;
    return {QScrollArea::sizeHint().width(), DateCard::kTodaySize.height() + bar};
  }
  // One compact card's width is the least, not the whole row's, so the row itself does not keep
  // the tile from narrowing; the rest is reached by scrolling.
  QSize minimumSizeHint() const override { return {DateCard::kCompactSize.width(), sizeHint().height()}; }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = horizontalScrollBar();
    const QPoint delta = event->angleDelta();
    // The axis with the larger turn wins, and the vertical one on a tie. An ordinary wheel turned
    // down sends (0, -120), which gives a step of -120.
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    // A negative step heads for the end of the row, a positive one for its start. At the limit in
    // that direction the event is ignored, which lets it travel on to the page.
    const bool canMove = step < 0 ? bar->value() < bar->maximum() : bar->value() > bar->minimum();
    if (step == 0 || !canMove) {
      event->ignore();
      return;
    }
    // The same turn with its step put on the x axis: (0, -120) reaches the bar as (-120, 0).
    // sendEvent delivers before it returns, so the event may live on the stack.
    QWheelEvent sideways(event->position(), event->globalPosition(), event->pixelDelta(), QPoint(step, 0),
                         event->buttons(), event->modifiers(), event->phase(), event->inverted());
    QCoreApplication::sendEvent(bar, &sideways);
    event->accept();
  }
};

// MARK: WeekView

WeekView::WeekView(QWidget* parent)
    : QWidget(parent),
      m_ownLocation(std::make_unique<LocationService>()),
      m_ownWeather(std::make_unique<WeatherService>()),
      m_location(m_ownLocation.get()),
      m_weather(m_ownWeather.get()) {
  // From here on m_location and m_weather are used alike, whether they point to services this view
  // owns or to ones handed in.
  setUp();
}

WeekView::WeekView(LocationService& location, WeatherService& weather, QWidget* parent)
    : QWidget(parent), m_location(&location), m_weather(&weather) {
  setUp();
}

WeekView::~WeekView() {
  // Services handed in live on; they must not call back into a dead view.
  m_location->disconnect(this);
  m_weather->disconnect(this);
}

void WeekView::setUp() {
  setObjectName(QStringLiteral("weekView"));
  // A position that is already known counts as seen, so locationChanged does not fetch for it; the
  // first showEvent does, through retryIfMissing, if there is no forecast yet.
  m_lastLocation = m_location->currentLocation.get();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(12);
  header->addWidget(weekTextLabel(this, QStringLiteral("本周日程"), ChromeFonts::headline(), SystemColors::label(),
                              "weekTitle"),
                    0, Qt::AlignVCenter);
  m_city = weekTextLabel(this, QString(), ChromeFonts::subheadline(), SystemColors::secondaryLabel(), "weekCity");
  header->addWidget(m_city, 0, Qt::AlignVCenter);
  header->addSpacing(8);
  // Why there is no forecast and how to get one: said, not hidden. It takes
  // the room left in the header, as many lines as fit above the cards, so
  // the cards keep theirs.
  m_status = new WeekStatusLabel(
      [this] {
        // What the view's height leaves after the least gap and the row of days. A view 216 high
        // with a row of 170 gives 216 - 4 - 170 = 42. The days area is created further down in
        // setUp, so today's card height serves until it exists.
        return height() - kWeekMinGap - (m_days ? m_days->sizeHint().height() : DateCard::kTodaySize.height());
      },
      this);
  m_status->setObjectName(QStringLiteral("forecastStatus"));
  m_status->setFont(ChromeFonts::caption());
  QPalette statusPalette = m_status->palette();
  statusPalette.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  m_status->setPalette(statusPalette);
  // The width of the text is left out of the layout's sums, so a long message cannot push the
  // place field out; the label takes what is left over and wraps into that.
  m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_status->hide();
  header->addWidget(m_status, 1, Qt::AlignVCenter);
  // Takes the free room while the status label is hidden, which keeps the place field at the right
  // edge. With the label shown, the label's stretch of 1 claims that room.
  header->addStretch(0);
  // Many desktops give no position: the place to use then is typed here.
  header->addWidget(weekTextLabel(this, QStringLiteral("位置"), ChromeFonts::caption(), SystemColors::secondaryLabel(),
                              "placeTitle"),
                    0, Qt::AlignVCenter);
  m_place = new QLineEdit(LocationService::placeText(), this);
  m_place->setObjectName(QStringLiteral("placeField"));
  m_place->setPlaceholderText(QStringLiteral("城市或 纬度,经度"));
  m_place->setToolTip(QStringLiteral("系统无法定位时使用：城市列表中的城市名，或“纬度,经度”（例如 31.23,121.47）"));
  m_place->setFont(ChromeFonts::caption());
  m_place->setFixedWidth(150);
  m_place->setMaxLength(LocationService::kMaxPlaceLength);
  m_place->setClearButtonEnabled(true);
  // This signal can come when the field loses focus as well as on Enter, so placeEntered compares
  // the text with the stored place before it acts.
  connect(m_place, &QLineEdit::editingFinished, this, &WeekView::placeEntered);
  header->addWidget(m_place, 0, Qt::AlignVCenter);
  layout->addLayout(header);
  // 12 between header and cards; less where the status needs the room.
  layout->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Preferred));

  // The days, centred where there is room, else scrolling sideways.
  m_days = new WeekDaysArea(this);
  auto* days = new QWidget();
  days->setObjectName(QStringLiteral("weekDays"));
  m_cardRow = new QHBoxLayout(days);
  m_cardRow->setContentsMargins(0, 0, 0, 0);
  m_cardRow->setSpacing(12);
  // The cards go between these two stretches, which centre them; refresh inserts from index 1 and
  // relies on the first one being at 0.
  m_cardRow->addStretch(1);
  m_cardRow->addStretch(1);
  m_days->setWidget(days);
  // Has to come after setWidget, which switches this fill on.
  days->setAutoFillBackground(false);  // the tile's own colour behind the cards
  layout->addWidget(m_days);
  layout->addStretch(1);

  connect(m_location, &Observable::changed, this, [this](int field) {
    // Done before refresh, so that the status line is worked out from what fetch or clear has just
    // changed in the weather service.
    if (field == int(LocationService::Field::currentLocation)) locationChanged();
    refresh();
  });
  connect(m_weather, &Observable::changed, this, [this](int) { refresh(); });
  refresh();
}

void WeekView::placeEntered() {
  const QString text = m_place->text().trimmed();
  if (text != LocationService::placeText()) {
    // Nothing is fetched here: a position that results arrives through the changed signal. An
    // emptied field is passed on too, as an empty text.
    m_location->setPlaceText(text);
    return;
  }
  // The same place again: a way to ask for the forecast once more.
  retryIfMissing();
}

void WeekView::retryIfMissing() {
  const std::optional<LocationService::Position> position = m_location->currentLocation.get();
  // While a request is out another must not be started, as fetch drops the answer to the earlier
  // one.
  if (!position || m_weather->isLoading.get()) return;
  // An error counts as missing even if days are still held, and so does an empty list without an
  // error. With a good forecast in hand, entering the same place again sends no request.
  const bool failed = m_weather->lastError->has_value() || m_weather->daily->isEmpty();
  if (failed) m_weather->fetch(position->latitude, position->longitude);
}

// Returns the days of the week around the moment, Sunday first, each at the moment's time of day.
// The list is empty for an invalid moment and can be shorter than seven at the ends of the date
// range, so callers go by its size.
QList<QDateTime> WeekView::weekDates(const QDateTime& moment) {
  // Qt counts Monday 1 .. Sunday 7; the row counts Sunday 1 .. Saturday 7.
  const int w = moment.date().dayOfWeek() % 7 + 1;
  // On a Wednesday, Qt's 3 gives w = 4 and a start 3 days back; on a Sunday, 7 % 7 + 1 = 1 and the
  // start is the day itself; on a Saturday w = 7, 6 days back.
  QDateTime start = moment.addDays(1 - w);
  if (!start.isValid()) start = moment;
  QList<QDateTime> dates;
  for (int i = 0; i < 7; ++i) {
    const QDateTime d = start.addDays(i);
    if (d.isValid()) dates.append(d);
  }
  return dates;
}

std::optional<WeatherDay> WeekView::forecastFor(const QList<WeatherDay>& daily, const QDate& day) {
  // Compares the service's local date, not the midnight UTC moment beside it, which in a zone five
  // hours behind falls on the evening before. The validity test is needed because two invalid
  // dates compare equal. Of two entries for the same day the first is used.
  for (const WeatherDay& forecast : daily)
    if (forecast.day.isValid() && forecast.day == day) return forecast;
  return std::nullopt;
}

bool WeekView::showsCity(const QString& city) { return !city.isEmpty() && city != LocationService::kUnknownCity; }

QScrollArea* WeekView::daysArea() const { return m_days; }

// isHidden tells whether the label itself was hidden, so the text can be read even before the
// window is on screen, where isVisible would be false. The result includes the leading bullet.
QString WeekView::cityText() const { return m_city->isHidden() ? QString() : m_city->text(); }
QString WeekView::statusText() const { return m_status->isHidden() ? QString() : m_status->message(); }

// The header is brought up to date on each call; the cards are rebuilt when the key made from
// their inputs differs from the last one.
void WeekView::refresh() {
  const QString city = m_location->currentCity.get();
  m_city->setText(showsCity(city) ? QStringLiteral("• ") + city : QString());
  m_city->setVisible(showsCity(city));
  // The clock is read once per pass, so the week and today's mark cannot disagree when midnight
  // falls in between.
  const QDateTime moment = now();
  const QDate today = moment.date();
  const QList<QDateTime> dates = weekDates(moment);
  const QList<WeatherDay>& daily = m_weather->daily.get();

  struct Entry {
    QDateTime date;
    bool isToday;
    std::optional<WeatherDay> weather;
  };
  QList<Entry> entries;
  // The key gathers what the cards show: today's date, then for each day a bar, its date, a star
  // for today, and symbol and temperatures where there is a forecast. Today at 21 and 12 degrees
  // ends in "*", the symbol and "21/12". Anything new shown on a card has to be added here, or a
  // change in it would leave the old card standing.
  QString key = today.toString(Qt::ISODate);
  for (const QDateTime& date : dates) {
    Entry e{date, date.date() == today, forecastFor(daily, date.date())};
    key += u'|' + date.date().toString(Qt::ISODate) + (e.isToday ? u'*' : u' ');
    if (e.weather)
      key += e.weather->symbol + QString::number(e.weather->tMax) + u'/' + QString::number(e.weather->tMin);
    entries.append(e);
  }
  bool todayHasForecast = false;
  // Only today's entry counts: forecasts for other days do not stand in the way of a status
  // message.
  for (const Entry& e : entries) todayHasForecast |= e.isToday && e.weather.has_value();
  const std::optional<ForecastStatus> status = ForecastStatus::of(
      {m_location->positionState.get(), LocationService::placeText(), m_weather->isLoading.get(),
       m_weather->lastError.get(), todayHasForecast});
  m_status->setMessage(status ? status->message : QString());
  m_status->setVisible(status && !status->message.isEmpty());
  // Today's card needs some text in place of the temperatures even when there is no status to
  // report. It is part of the key, so a new reason rebuilds the cards.
  const QString missing = status ? status->cardText : ForecastStatus::kLoading;
  key += u'|' + missing;

  // Every published change lands here; the cards only change with their inputs.
  if (key == m_builtKey && m_cards.size() == entries.size()) return;
  m_builtKey = key;

  for (DateCard* card : std::as_const(m_cards)) {
    // The old cards leave the layout and are deleted at once, which brings it back to its two
    // stretches before new ones go in. Pointers to cards therefore do not survive a refresh that
    // rebuilds.
    m_cardRow->removeWidget(card);
    delete card;
  }
  m_cards.clear();
  const QString lunar = LunarDate::text(today);
  int index = 1;  // after the leading stretch
  for (const Entry& e : entries) {
    auto* card = new DateCard(e.date, e.isToday, e.weather, e.isToday ? lunar : QString(), missing, m_days->widget());
    m_cardRow->insertWidget(index++, card, 0, Qt::AlignVCenter);
    m_cards.append(card);
  }
}

void WeekView::locationChanged() {
  const std::optional<LocationService::Position> position = m_location->currentLocation.get();
  // The service can publish a position equal to the last one; that costs no request. Two absent
  // positions compare equal as well, so clear is not repeated.
  if (position == m_lastLocation) return;
  m_lastLocation = position;
  // A forecast is shown only for the place it was asked for.
  if (position) m_weather->fetch(position->latitude, position->longitude);
  else m_weather->clear();
}

void WeekView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimised window ends here: hideEvent ignored the minimising too, so the updates
  // are still running.
  if (event->spontaneous()) return;
  // The position at the moment of showing fetches only when there is no
  // forecast for it (an earlier request failed); the next one always does.
  m_lastLocation = m_location->currentLocation.get();
  retryIfMissing();
  // The week is worked out from the clock, so a day that changed while the view was hidden is put
  // right here even if no service has anything new.
  refresh();
  if (LocationService::locationServicesEnabled()) m_location->requestWhenInUseAuthorization();
  m_location->startUpdatingLocation();
}

void WeekView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Called directly because the label's own resizeEvent may not come when the view's height alone
  // changes.
  m_status->fit();  // the header's room follows the height
}

void WeekView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // A forecast request already out is not cancelled; its answer still reaches refresh while the
  // view is hidden.
  m_location->stopUpdatingLocation();
}
