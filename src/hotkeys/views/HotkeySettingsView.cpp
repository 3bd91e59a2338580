/*
 * Builds the hotkey settings page: cards of rows, one row per action, where the row being edited
 * swaps its key caps for an editor. A click on the caps goes up to the page, which records the
 * action in m_editingHotkey and tells the rows to switch. In the editor a second click starts the
 * key listener; the captured key travels back through the row to HotkeyManager, and the page then
 * ends the editing. Bindings on screen are refreshed from the manager's change signal. Widgets
 * replaced on the way are deleted later, because they are often the ones whose callback is still
 * running.
 */
#include "hotkeys/views/HotkeySettingsView.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QScrollBar>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "core/TagColor.h"
#include "hotkeys/views/HotkeyDisplay.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/KeyEvents.h"
#include "hotkeys/KeyListener.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Log.h"
#include "ui/SystemColors.h"

namespace {

void log(const QString& text) { Log::line(QStringLiteral("HotkeyEditorNew - ") + text); }

QFont sizedFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
  QFont f = base;
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

// Labels draw their text with WindowText, so the wanted role's colour is copied into it. The copy
// is taken once, at the time of the call.
void setTextColor(QWidget* w, QPalette::ColorRole role) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, w->palette().color(role));
  w->setPalette(p);
}


// The 28 × 28 tile behind a row's symbol.
class IconTile : public QWidget {
 public:
  IconTile(const QString& symbol, const QColor& tint, QWidget* parent) : QWidget(parent), m_symbol(symbol), m_tint(tint) {
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, SystemColors::withAlpha(m_tint, 0.12));
    // Rendered for the screen's pixel ratio so the symbol stays sharp on scaled displays; its
    // logical size stays 13, which puts it 7.5 in from each edge of the tile.
    const QPixmap symbol = Icons::pixmap(m_symbol, 13, m_tint, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - 13) / 2.0, (height() - 13) / 2.0), symbol);
  }

 private:
  QString m_symbol;
  QColor m_tint;
};

class SeparatorLine : public QWidget {
 public:
  explicit SeparatorLine(QWidget* parent) : QWidget(parent) { setFixedSize(1, 52); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), palette().color(QPalette::Mid)); }
};

}  // namespace

// MARK: HotkeyEditorNew

HotkeyEditorNew::HotkeyEditorNew(std::optional<Hotkey> hotkey,
                                 std::function<void(const std::optional<Hotkey>&)> onHotkeyChange,
                                 std::function<void()> onSave, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent),
      m_hotkey(std::move(hotkey)),
      m_onHotkeyChange(std::move(onHotkeyChange)),
      m_onSave(std::move(onSave)),
      m_onCancel(std::move(onCancel)),
      m_keyListener(new KeyListener(this)) {
  // Lets a click give the editor keyboard focus without adding it to the tab order.
  setFocusPolicy(Qt::ClickFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  // The caps act as the start button: clicking them does not report an edit to the row but begins
  // listening here.
  m_display = new HotkeyDisplayNew(m_currentHotkey, [this] { startListening(); }, this);
  layout->addWidget(m_display);

  m_listeningBox = new QWidget(this);
  auto* box = new QVBoxLayout(m_listeningBox);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  m_listeningLabel = new QLabel(m_listeningText, m_listeningBox);
  m_listeningLabel->setFont(sizedFont(font(), 11));
  m_listeningLabel->setContentsMargins(6, 3, 6, 3);
  m_listeningLabel->setAlignment(Qt::AlignCenter);
  const QColor accent = palette().color(QPalette::Highlight);
  m_listeningLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; }")
                                      .arg(accent.name(), SystemColors::withAlpha(accent, 0.1).name(QColor::HexArgb)));
  box->addWidget(m_listeningLabel, 0, Qt::AlignHCenter);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  m_saveButton = new QPushButton(QStringLiteral("保存"), m_listeningBox);
  m_saveButton->setDefault(false);
  // Inside a dialog push buttons are auto-default, and Enter could then click one of them; both
  // buttons turn that off.
  m_saveButton->setAutoDefault(false);
  m_cancelButton = new QPushButton(QStringLiteral("取消"), m_listeningBox);
  m_cancelButton->setAutoDefault(false);
  for (QPushButton* b : {m_saveButton, m_cancelButton}) {
    b->setFont(sizedFont(font(), 10));
    // A click on a button leaves the keyboard focus where it was, on the editor while it listens.
    b->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(b);
  }
  box->addLayout(buttons);
  layout->addWidget(m_listeningBox);
  // An explicit hide keeps the box hidden when the editor itself is shown; setListening() brings
  // it up. Both buttons live in the box, so they can be reached only while it is up.
  m_listeningBox->hide();

  connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
  connect(m_cancelButton, &QPushButton::clicked, this, [this] {
    if (m_onCancel) m_onCancel();
  });
  // The listener publishes from inside its event filter, so onCapturedKey() runs while the key
  // press is still being handled.
  connect(m_keyListener, &Observable::changed, this, [this](int field) {
    if (field == int(KeyListener::Field::capturedKey)) onCapturedKey();
  });

  // Window and application focus changes are only logged.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
    log(state == Qt::ApplicationActive ? QStringLiteral("应用激活") : QStringLiteral("应用失去焦点"));
  });
  // The lambda keeps the previous window between calls, hence mutable. QPointer turns to null if
  // that window is destroyed, so a dead window is not counted as losing focus. Moving from one
  // window to another logs both lines, the loss first.
  QPointer<QWindow> lastFocusWindow = QGuiApplication::focusWindow();
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [lastFocusWindow](QWindow* now) mutable {
    if (lastFocusWindow) log(QStringLiteral("窗口失去焦点"));
    if (now) log(QStringLiteral("窗口获得焦点"));
    lastFocusWindow = now;
  });
}

// Nothing to stop by hand: the listener is a child object, and its own destructor removes the
// event filter.
HotkeyEditorNew::~HotkeyEditorNew() = default;

// The starting binding is adopted at the first show only, so hiding and showing the editor again
// does not undo a key captured in between. Until then the caps show m_currentHotkey as it was at
// construction, so a width measured before the first show may not fit the real binding.
void HotkeyEditorNew::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_appeared) return;
  m_appeared = true;
  m_currentHotkey = m_hotkey;
  m_display->setHotkey(m_currentHotkey);
}

void HotkeyEditorNew::startListening() {
  m_isListening = true;
  m_listeningText = QStringLiteral("请按下快捷键...");
  m_listeningLabel->setText(m_listeningText);
  setFocused(true);
  setListening(true);
}

void HotkeyEditorNew::setListening(bool listening) {
  m_isListening = listening;
  m_display->setVisible(!listening);
  m_listeningBox->setVisible(listening);
  // The label is on screen now: from here on every key press is the new key.
  if (listening) m_keyListener->startListening();
}

// Focus is given up only if the editor itself holds it, so ending a capture does not disturb
// another widget that has taken it.
void HotkeyEditorNew::setFocused(bool focused) {
  if (focused)
    setFocus(Qt::OtherFocusReason);
  else if (hasFocus())
    clearFocus();
}

// Takes a key from the listener, returns the editor to its caps and passes the binding on as both
// changed and saved, so one key press completes the edit without the save button. It does not stop
// the listener: KeyListener::capture() does that itself once publishing returns.
void HotkeyEditorNew::onCapturedKey() {
  const auto captured = m_keyListener->capturedKey.get();
  // An empty value is no key: the reset at the end of this method leaves the listener in that
  // state. A key that comes after listening has ended is dropped too.
  if (!captured || !m_isListening) return;
  log(QStringLiteral("从KeyListener接收到按键: ") + describeKey(captured->key) + QStringLiteral(", 修饰键: ") +
      describeModifiers(captured->modifiers));
  // The editor's own state is settled before any callback runs, because afterwards the row may
  // already have hidden and discarded it.
  m_currentHotkey = captured;
  m_display->setHotkey(m_currentHotkey);
  m_isListening = false;
  m_display->show();
  m_listeningBox->hide();
  setFocused(false);
  // Handing the key on may end this editor (and its listener); touch nothing
  // of it afterwards.
  KeyListener* listener = m_keyListener;
  // Local copies, so the second callback can still be called if the first one ends the editor and
  // its members go with it.
  auto onHotkeyChange = m_onHotkeyChange;
  auto onSave = m_onSave;
  // The change must come before the save: the row stores the binding in m_tempHotkey in the first
  // call and reads it from there in the second.
  if (onHotkeyChange) onHotkeyChange(captured);
  if (onSave) onSave();
  Background::onMain(listener, [listener] {
    listener->capturedKey.modify([](std::optional<Hotkey>& key) { key.reset(); });
  });
}

// Hands on the binding held so far. While listening this is still the one from before, since a
// captured key ends listening at once. Callbacks are copied and ordered as in onCapturedKey().
void HotkeyEditorNew::save() {
  auto onHotkeyChange = m_onHotkeyChange;
  auto onSave = m_onSave;
  if (onHotkeyChange) onHotkeyChange(m_currentHotkey);
  if (onSave) onSave();
}

// While the listener runs, its application-wide filter consumes presses of non-modifier keys
// before they get here. Presses that are no key, or that arrive when the editor is not listening,
// are ignored so that Qt offers them to the parent widget.
void HotkeyEditorNew::keyPressEvent(QKeyEvent* event) {
  const auto press = KeyEvents::keyPress(event);
  if (!press) {
    event->ignore();
    return;
  }
  log(QStringLiteral("收到按键事件: ") + describeKey(press->key) + QStringLiteral(", 修饰键: ") +
      describeModifiers(press->modifiers) + QStringLiteral(", isListening: ") + Log::boolText(m_isListening));
  if (!m_isListening) {
    event->ignore();
    return;
  }
  log(QStringLiteral("捕获到按键: ") + describeKey(press->key) + QStringLiteral(", 修饰键: ") +
      describeModifiers(press->modifiers));
  m_currentHotkey = Hotkey{press->key, press->modifiers};
  m_display->setHotkey(m_currentHotkey);
  m_isListening = false;
  m_display->show();
  m_listeningBox->hide();
  setFocused(false);
  m_keyListener->stopListening();
  event->accept();
}

// Clicking the editor while it waits for a key takes the focus back, in case it had moved
// elsewhere.
void HotkeyEditorNew::mousePressEvent(QMouseEvent* event) {
  if (m_isListening) {
    log(QStringLiteral("点击事件，设置焦点"));
    setFocused(true);
  }
  QWidget::mousePressEvent(event);
}

// MARK: HotkeyRowNew

HotkeyRowNew::HotkeyRowNew(HotkeyAction a, std::optional<Hotkey> hotkey, bool isEditing, std::function<void()> onEdit,
                           std::function<void(const Hotkey&)> onSave, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent),
      action(a),
      m_hotkey(std::move(hotkey)),
      m_isEditing(isEditing),
      m_onEdit(std::move(onEdit)),
      m_onSave(std::move(onSave)),
      m_onCancel(std::move(onCancel)) {
  setFixedHeight(80);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(12);

  // The column holds either the caps or the editor, one at a time. Its width is set by
  // updateKeyColumnWidth(), not by the layout, while the text beside it stretches over the rest.
  m_keyColumn = new QWidget(this);
  m_keyLayout = new QVBoxLayout(m_keyColumn);
  m_keyLayout->setContentsMargins(0, 0, 0, 0);
  m_keyLayout->setSpacing(6);
  m_keyLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  layout->addWidget(m_keyColumn);

  layout->addWidget(new SeparatorLine(this));

  auto* text = new QWidget(this);
  auto* textLayout = new QVBoxLayout(text);
  textLayout->setContentsMargins(0, 0, 0, 0);
  textLayout->setSpacing(6);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(12);
  titleRow->addWidget(new IconTile(HotkeyActions::symbolName(action), tint(action, palette()), text));
  auto* title = new QLabel(HotkeyActions::title(action), text);
  title->setFont(sizedFont(font(), 13));
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  textLayout->addLayout(titleRow);
  m_descriptionText = HotkeyActions::detailText(action);
  m_description = new QLabel(m_descriptionText, text);
  m_description->setFont(sizedFont(font(), 11));
  m_description->setWordWrap(true);
  // The indent of 40 is the tile's 28 plus the title row's spacing of 12, which lines the
  // description up under the title.
  m_description->setContentsMargins(40, 0, 0, 0);
  m_description->setTextFormat(Qt::PlainText);
  setTextColor(m_description, QPalette::PlaceholderText);
  // At most two lines, whatever the width, and never narrower than two lines
  // need to hold the whole text (a wrap may leave a character's room unused).
  const QFontMetrics descriptionMetrics(m_description->font());
  // (Measured on two lines of the text's own script: a fallback font for
  // Chinese has taller lines than the font's own metrics say.)
  const QString twoLines = m_descriptionText.left(1) + u'\n' + m_descriptionText.left(1);
  m_description->setMaximumHeight(
      qMax(2 * descriptionMetrics.lineSpacing(), descriptionMetrics.boundingRect(QRect(0, 0, 10000, 1000), 0, twoLines).height()));
  // For a text 200 wide and a 字 of 11 this gives 40 + 100 + 22 = 162: the indent, half the text,
  // and two characters of slack for uneven wrapping.
  m_description->setMinimumWidth(40 + descriptionMetrics.horizontalAdvance(m_descriptionText) / 2 +
                                 2 * descriptionMetrics.horizontalAdvance(QStringLiteral("字")));
  textLayout->addWidget(m_description);
  layout->addWidget(text, 1);

  // Comes last, as it needs the key column and its layout to exist.
  rebuildKeyColumn();
}

// The six annotation actions take the colour of their tag; the other actions share the highlight
// colour.
QColor HotkeyRowNew::tint(HotkeyAction action, const QPalette& palette) {
  switch (action) {
    case HotkeyAction::annotateRed: return tagColor(QStringLiteral("red"));
    case HotkeyAction::annotateYellow: return tagColor(QStringLiteral("yellow"));
    case HotkeyAction::annotateOrange: return tagColor(QStringLiteral("orange"));
    case HotkeyAction::annotateGreen: return tagColor(QStringLiteral("green"));
    case HotkeyAction::annotateBlue: return tagColor(QStringLiteral("blue"));
    case HotkeyAction::annotatePurple: return tagColor(QStringLiteral("purple"));
    default: return palette.color(QPalette::Highlight);
  }
}

// While the row is being edited there are no caps, so the binding is only stored;
// rebuildKeyColumn() uses it when it creates them again.
void HotkeyRowNew::setHotkey(const std::optional<Hotkey>& hotkey) {
  m_hotkey = hotkey;
  if (m_display) m_display->setHotkey(hotkey);
}

void HotkeyRowNew::setEditing(bool editing) {
  // The page calls this on every row at each change, so a row whose state stays the same must
  // return here. Otherwise its open editor would be thrown away and rebuilt, and any listening
  // with it.
  if (editing == m_isEditing) return;
  m_isEditing = editing;
  rebuildKeyColumn();
  update();
}

// Replaces the contents of the key column to match m_isEditing. The old widget is hidden at once
// and deleted later, since the call often comes from its own signal: a click on the caps starts
// editing, and a key captured by the editor ends it.
void HotkeyRowNew::rebuildKeyColumn() {
  if (m_display) {
    m_display->hide();
    m_display->deleteLater();
    m_display = nullptr;
  }
  if (m_editor) {
    // A discarded editor takes no further key, even before it is deleted.
    m_editor->keyListener().stopListening();
    // The editor may be the caller (a captured key ends the editing).
    m_editor->hide();
    m_editor->deleteLater();
    m_editor = nullptr;
  }
  if (m_isEditing) {
    // The three callbacks are the editor's change, save and cancel. The first keeps the binding as
    // a draft in the row and refits the column; the second passes the draft on, and does nothing
    // while there is none, because m_onSave takes a plain Hotkey.
    m_editor = new HotkeyEditorNew(
        m_tempHotkey ? m_tempHotkey : m_hotkey,
        [this](const std::optional<Hotkey>& h) {
          m_tempHotkey = h;
          updateKeyColumnWidth();
        },
        [this] {
          if (m_tempHotkey && m_onSave) m_onSave(*m_tempHotkey);
        },
        [this] {
          if (m_onCancel) m_onCancel();
        },
        m_keyColumn);
    m_keyLayout->addWidget(m_editor);
    // In a visible row the editor is shown before the width is measured below, because its first
    // show event puts the real binding into its caps.
    if (isVisible()) m_editor->show();
  } else {
    m_display = new HotkeyDisplayNew(m_hotkey, [this] {
      if (m_onEdit) m_onEdit();
    }, m_keyColumn);
    m_keyLayout->addWidget(m_display);
    if (isVisible()) m_display->show();
  }
  updateKeyColumnWidth();
}

void HotkeyRowNew::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_appeared) return;
  m_appeared = true;
  m_tempHotkey = m_hotkey;
}

void HotkeyRowNew::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateKeyColumnWidth();
}

// The width the current contents need, without the quarter-of-the-row share or the card's minimum.
// alignKeyColumns() relies on this: were the minimum included, a column once widened could not
// shrink again.
int HotkeyRowNew::keyColumnNeed() const {
  if (m_editor) return m_editor->minimumSizeHint().width();
  return m_display ? m_display->minimumSizeHint().width() : 1;
}

void HotkeyRowNew::setKeyColumnMinimum(int width) {
  m_keyColumnMinimum = width;
  updateKeyColumnWidth();
}

void HotkeyRowNew::updateKeyColumnWidth() {
  // A quarter of the row, but never less than the caps need: a binding with
  // modifiers is shown whole, never cut.
  m_keyColumn->setFixedWidth(std::max({1, width() / 4, m_keyColumnMinimum, keyColumnNeed()}));
}

// Only the row being edited gets a tinted background, which is why setEditing() also calls
// update().
void HotkeyRowNew::paintEvent(QPaintEvent*) {
  if (!m_isEditing) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(path, SystemColors::withAlpha(palette().color(QPalette::Highlight), 0.06));
}

// MARK: HotkeySettingsView

HotkeySettingsView::HotkeySettingsView(QWidget* parent) : HotkeySettingsView(HotkeyManager::shared(), parent) {}

// The manager is held by reference and used by the row callbacks, so it must outlive this view.
// Changes to its other fields are ignored.
HotkeySettingsView::HotkeySettingsView(HotkeyManager& manager, QWidget* parent)
    : QWidget(parent), hotkeyManager(manager) {
  build();
  connect(&hotkeyManager, &Observable::changed, this, [this](int field) {
    if (field == int(HotkeyManager::Field::hotkeys)) syncHotkeys();
  });
}

// Sorts the actions by their position in allCases(), not by what they are: 0 to 5 and 15 onwards
// go to the first card, 6 to 11 to the second, 12 to 14 to the third. Inserting or moving an
// action in that list therefore shifts others between cards.
QList<HotkeySettingsView::Card> HotkeySettingsView::cards() {
  QList<Card> out{{QStringLiteral("方向与文件夹导航"), {}}, {QStringLiteral("颜色标签 1-6"), {}}, {QStringLiteral("编辑类"), {}}};
  const QList<HotkeyAction>& all = HotkeyActions::allCases();
  for (int position = 0; position < all.size(); ++position) {
    if (position <= 5 || position >= 15)
      out[0].actions << all[position];
    else if (position <= 11)
      out[1].actions << all[position];
    else
      out[2].actions << all[position];
  }
  return out;
}

void HotkeySettingsView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  m_scroll = scroll;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Always on, so the width left for the cards does not depend on the content's height;
  // placeCards() subtracts the bar without checking whether it shows.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);

  auto* content = new QWidget(scroll);
  auto* stack = new QVBoxLayout(content);
  // The side margins of 20 are the 40 that placeCards() subtracts; change them together.
  stack->setContentsMargins(20, 0, 20, 0);
  stack->setSpacing(16);

  auto* header = new QVBoxLayout();
  header->setContentsMargins(0, 12, 0, 0);
  header->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("热键设置"), content);
  title->setFont(sizedFont(font(), 22, QFont::Bold));
  title->setAlignment(Qt::AlignHCenter);
  auto* subtitle = new QLabel(QStringLiteral("自定义键盘快捷键，提升操作效率"), content);
  subtitle->setFont(sizedFont(font(), 12));
  subtitle->setAlignment(Qt::AlignHCenter);
  setTextColor(subtitle, QPalette::PlaceholderText);
  header->addWidget(title);
  header->addWidget(subtitle);
  stack->addLayout(header);

  auto* cardsBox = new QWidget(content);
  m_cardsGrid = new QGridLayout(cardsBox);
  m_cardsGrid->setContentsMargins(0, 0, 0, 0);
  m_cardsGrid->setSpacing(12);
  // One effect on the box that holds the cards, rather than one per card. The box takes ownership
  // of it.
  auto* shadow = new QGraphicsDropShadowEffect(cardsBox);
  shadow->setColor(QColor(0, 0, 0, 13));
  shadow->setBlurRadius(1);
  shadow->setOffset(0, 1);
  cardsBox->setGraphicsEffect(shadow);

  for (const Card& card : cards()) {
    auto* frame = new RoundedPanel(cardsBox->palette().color(QPalette::Base), 12, cardsBox);
    auto* cardLayout = new QVBoxLayout(frame);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    cardLayout->setSpacing(8);
    auto* cardTitle = new QLabel(card.title, frame);
    cardTitle->setFont(sizedFont(font(), 13, QFont::DemiBold));
    cardLayout->addWidget(cardTitle);
    for (HotkeyAction action : card.actions) {
      // The row changes no binding and no editing state by itself; it reports to these callbacks.
      // After a save the new binding returns to the row through the manager's change signal and
      // syncHotkeys().
      auto* row = new HotkeyRowNew(
          action, hotkeyManager.hotkey(action), m_editingHotkey == action,
          [this, action] { setEditingHotkey(action); },
          [this, action](const Hotkey& key) {
            hotkeyManager.updateHotkey(key, action);
            setEditingHotkey(std::nullopt);
          },
          [this] { setEditingHotkey(std::nullopt); }, frame);
      cardLayout->addWidget(row);
      m_rows << row;
    }
    cardLayout->addStretch(1);
    m_cards << frame;
  }
  stack->addWidget(cardsBox);
  stack->addStretch(1);
  scroll->setWidget(content);
  // Key columns first: their widths count towards the minimum widths of the cards, from which
  // placeCards() picks the number of columns.
  alignKeyColumns();
  placeCards();
}

// Picks the largest number of columns that fits, testing with the widest cards so that the sum
// holds whichever cards share a row. With a room of 900, spacing 12 and cards of 400, 300 and 250,
// three columns need 974 and fail, two need 712 and fit. One column is taken without a test.
void HotkeySettingsView::placeCards() {
  if (!m_cardsGrid || m_cards.isEmpty()) return;
  // The room beside the page's margins and its scroll bar.
  const int room = width() - 40 - m_scroll->verticalScrollBar()->sizeHint().width();
  int columns = int(m_cards.size());
  for (; columns > 1; --columns) {
    int need = (columns - 1) * m_cardsGrid->spacing();
    QList<int> widths;
    for (QWidget* card : std::as_const(m_cards)) widths << card->minimumSizeHint().width();
    std::sort(widths.begin(), widths.end(), std::greater<int>());
    for (int i = 0; i < columns; ++i) need += widths[i];
    if (need <= room) break;
  }
  // Resizing calls this again and again; the grid is rebuilt only when the number of columns
  // changes.
  if (columns == m_columns) return;
  m_columns = columns;
  // removeWidget() takes a card out of the grid without deleting it, so the same cards are placed
  // again. With two columns card 2 goes to row 1, column 0.
  for (QWidget* card : std::as_const(m_cards)) m_cardsGrid->removeWidget(card);
  for (int i = 0; i < m_cards.size(); ++i) m_cardsGrid->addWidget(m_cards[i], i / columns, i % columns, Qt::AlignTop);
  // Columns no longer in use go back to stretch 0; otherwise they would keep a share of the width
  // while empty.
  for (int c = 0; c < int(m_cards.size()); ++c) m_cardsGrid->setColumnStretch(c, c < columns ? 1 : 0);
}

void HotkeySettingsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCards();
}

// At most one row is edited at a time, as all rows are compared with the same optional; an empty
// one matches no action and closes the open editor. The columns are aligned afterwards because an
// editor and caps need different widths.
void HotkeySettingsView::setEditingHotkey(const std::optional<HotkeyAction>& action) {
  m_editingHotkey = action;
  for (HotkeyRowNew* row : m_rows) row->setEditing(action == row->action);
  alignKeyColumns();
}

// Gives the rows of a card a common key column, as wide as the neediest of them: needs of 66, 130
// and 104 all become 130. It takes two passes, since the maximum is known only after every row has
// been asked. Cards do not affect each other.
void HotkeySettingsView::alignKeyColumns() {
  QHash<QWidget*, int> widest;  // by card
  for (HotkeyRowNew* row : std::as_const(m_rows))
    widest[row->parentWidget()] = qMax(widest.value(row->parentWidget()), row->keyColumnNeed());
  for (HotkeyRowNew* row : std::as_const(m_rows)) row->setKeyColumnMinimum(widest.value(row->parentWidget()));
}

// Null if no row shows the action.
HotkeyRowNew* HotkeySettingsView::row(HotkeyAction action) const {
  for (HotkeyRowNew* r : m_rows)
    if (r->action == action) return r;
  return nullptr;
}

// Updates the rows in place, so an editor that is open stays open.
void HotkeySettingsView::syncHotkeys() {
  for (HotkeyRowNew* row : m_rows) row->setHotkey(hotkeyManager.hotkey(row->action));
  alignKeyColumns();
}

// Spontaneous show events come from the window system, for instance when a minimized window is
// restored; they leave an edit in progress alone.
void HotkeySettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each time the section is shown again it starts with no row editing.
  if (!event->spontaneous()) setEditingHotkey(std::nullopt);
}
