/*
 * Gives tool screens their folder inputs, along with the size and percent texts and the button
 * styles they use. A folder arrives by picker or by drop. FolderPickerField keeps the folder
 * itself, remembers where to start next time and then emits folderSelected; FolderDropZone only
 * reports a click or a dropped folder and shows the path handed back through setPath. A drop is
 * checked through a callback, so both widgets number their requests with m_generation, and a
 * callback whose number is no longer current does nothing.
 */
#include "tools/views/FolderPickerField.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/UserDefaults.h"
#include "ui/ChromeWidgets.h"
#include "ui/FolderPicker.h"
#include "ui/SystemColors.h"

namespace ToolText {

// Units are decimal: 1,500,000,000 bytes give "1.50 GB" and 2,340,000 give "2.3 MB". A negative
// count is clamped to zero and reads "0 MB", while a small non-zero count such as 40,000 bytes
// reads "0.0 MB".
QString megaGigaBytes(qint64 bytes) {
  const double b = double(std::max<qint64>(bytes, 0));
  if (b >= 1e9) return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 2);
  if (b == 0) return QStringLiteral("0 MB");
  return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 1);
}

// The cast cuts off the fraction instead of rounding, so 0.999 gives "99%" and 100% appears only
// once the fraction reaches 1. The input isn't clamped.
QString percent(double fraction) { return QString::number(qint64(fraction * 100)) + QLatin1Char('%'); }

}  // namespace ToolText

namespace ToolButtons {

namespace {
QString rgba(QColor c, double alpha = 1.0) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF() * alpha);
}
}  // namespace

// The pressed and disabled looks are derived from the accent: a darker shade, and the same colour
// at 0.4 opacity. The colours are written into the sheet as numbers when the button is made.
QPushButton* prominent(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  const QColor accent = SystemColors::accent();
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                  " padding: 6px 16px; font-weight: 600; }"
                                  "QPushButton:pressed { background: %2; }"
                                  "QPushButton:disabled { background: %3; color: rgba(255,255,255,0.75); }")
                       .arg(rgba(accent), rgba(accent.darker(120)), rgba(accent, 0.4)));
  return b;
}

QPushButton* bordered(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // With autoDefault on, Return in a dialog could press this button merely because it has the
  // focus.
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  const QColor base = SystemColors::windowBackground();
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                                  " padding: 4px 12px; }"
                                  "QPushButton:pressed { background: %4; }"
                                  "QPushButton:disabled { color: %5; }")
                       .arg(rgba(base.lighter(104)), rgba(SystemColors::label()), rgba(QColor(128, 128, 128), 0.45),
                            rgba(base.darker(110)), rgba(SystemColors::secondaryLabel())));
  return b;
}

}  // namespace ToolButtons

// MARK: ToolActionButton

ToolActionButton::ToolActionButton(const QString& symbol, const QString& title, const QString& busyTitle, Look look,
                                   QWidget* parent)
    : QPushButton(parent), m_title(title), m_busyTitle(busyTitle) {
  setAutoDefault(false);
  setCursor(Qt::PointingHandCursor);
  // The visible title lives in a child label and the button's own text stays empty, so assistive
  // tools need the name set here.
  setAccessibleName(title);
  QColor fill;
  QColor ink = Qt::white;
  switch (look) {
    case Look::prominent: fill = SystemColors::accent(); break;
    case Look::destructive: fill = QColor(0xE5, 0x48, 0x4D); break;
    case Look::bordered: fill = SystemColors::windowBackground().lighter(104); ink = SystemColors::label(); break;
  }
  // Here the given alpha replaces the colour's own instead of being multiplied with it.
  const auto rgba = [](const QColor& c, double a) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(a);
  };
  const QString border = look == Look::bordered ? QStringLiteral("1px solid rgba(128,128,128,0.45)") : QStringLiteral("none");
  // The label's colour is in the sheet too: a sheet on the button restyles its children.
  setStyleSheet(QStringLiteral("QPushButton { background: %1; border: %2; border-radius: 8px; }"
                               "QPushButton:pressed { background: %3; }"
                               "QPushButton:disabled { background: %4; }"
                               "QLabel { color: %5; background: transparent; }")
                    .arg(rgba(fill, 1), border, rgba(fill.darker(115), 1), rgba(fill, 0.45), rgba(ink, 1)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(6);
  row->addStretch(1);
  m_spinner = new Spinner(0.8, this);
  m_spinner->hide();
  row->addWidget(m_spinner);
  m_symbol = new SymbolLabel(symbol, 14, ink, this);
  m_symbol->setVisible(!symbol.isEmpty());
  row->addWidget(m_symbol);
  m_text = plainLabel(title, look == Look::bordered ? ChromeFonts::body() : ChromeFonts::headline(), ink, this);
  // The label, symbol and spinner lie on top of the button. Without this attribute they would be
  // the target of the mouse, and the button's own press handling would not come first.
  m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(m_text);
  row->addStretch(1);
  m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
  setMinimumHeight(34);
}

// Swaps the symbol for the spinner and the title for the busy title. It doesn't disable the
// button; a caller that wants clicks blocked must do that itself. A button made without a symbol
// still shows none when it leaves the busy state.
void ToolActionButton::setBusy(bool busy) {
  m_busy = busy;
  m_spinner->setVisible(busy);
  m_symbol->setVisible(!busy && !m_symbol->symbol().isEmpty());
  m_text->setText(busy ? m_busyTitle : m_title);
}

// Returns the text now on display, so this is the busy title while the button is busy.
QString ToolActionButton::title() const { return m_text->text(); }

// MARK: FolderPickerField

FolderPickerField::FolderPickerField(const QString& title, const QString& lastLocationKey, const QString& placeholder,
                                     bool allowsDragAndDrop, QWidget* parent)
    : QWidget(parent), m_key(lastLocationKey), m_placeholder(placeholder), m_allowsDrop(allowsDragAndDrop) {
  setObjectName(QStringLiteral("folderPickerField"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(plainLabel(title, ChromeFonts::subheadline(), SystemColors::secondaryLabel(), this));

  // The field row is the drop target; the title is not.
  m_box = new QWidget(this);
  m_box->setObjectName(QStringLiteral("folderPickerBox"));
  // Drops are switched on even when m_allowsDrop is false; handleDrop is where such a drop is
  // refused.
  m_box->setAcceptDrops(true);
  // The box is a plain QWidget, so its drag, drop and paint events are handled in eventFilter
  // below.
  m_box->installEventFilter(this);
  auto* row = new QHBoxLayout(m_box);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(8);
  m_symbol = new SymbolLabel(QStringLiteral("folder"), 16, SystemColors::accent(), m_box);
  row->addWidget(m_symbol);
  m_path = new ElidedLabel(m_box);
  m_path->setElideMode(Qt::ElideMiddle);
  m_path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(m_path, 1);
  m_choose = ToolButtons::bordered(QStringLiteral("选择…"), m_box);
  connect(m_choose, &QAbstractButton::clicked, this, [this] { chooseFolder(); });
  row->addWidget(m_choose);
  column->addWidget(m_box);

  // Return chooses, but only while the focus is in this field: the merge
  // tool has two of them.
  auto* ret = new QShortcut(QKeySequence(Qt::Key_Return), this);
  ret->setContext(Qt::WidgetWithChildrenShortcut);
  connect(ret, &QShortcut::activated, this, [this] { chooseFolder(); });
  refresh();
}

// Changes the shown folder without storing a location or emitting a signal; select adds both. A
// different path cancels a drop still being checked, while setting the same path again leaves that
// drop valid.
void FolderPickerField::setFolder(const QString& path) {
  if (path != m_folder) ++m_generation;
  m_folder = path;
  refresh();
}

// The common end of picker and drop. The signal comes last, so a listener finds the folder and the
// stored location already updated.
void FolderPickerField::select(const QString& path) {
  setFolder(path);
  // The parent is stored, so the next picker opens with the chosen folder among its siblings:
  // "/Photos/2024/" stores "/Photos". Without cleanPath the trailing slash would make path()
  // return "/Photos/2024".
  UserDefaults::standard().set(m_key, QFileInfo(QDir::cleanPath(path)).path());
  emit folderSelected(path);
}

void FolderPickerField::chooseFolder() {
  FolderPicker::Options options;
  options.objectName = QStringLiteral("folderPickerFieldDialog");
  const QString remembered = UserDefaults::standard().string(m_key);
  options.startFolder = !remembered.isEmpty() ? remembered : m_folder;
  // A drop still being checked loses to the picker.
  ++m_generation;
  // The field may be destroyed before the picker answers; the QPointer is then null and the answer
  // is ignored. A cancelled or empty choice leaves the folder as it was.
  QPointer<FolderPickerField> self(this);
  FolderPicker::pick(window(), options, [self](std::optional<QString> folder) {
    if (self && folder && !folder->isEmpty()) self->select(*folder);
  });
}

// True means that the drop was taken up, not that a folder was selected: the selection happens in
// the callback.
bool FolderPickerField::handleDrop(const QMimeData* mime) {
  if (!m_allowsDrop) return false;
  const QString path = FolderDrop::firstLocalPath(mime);
  if (path.isEmpty()) return false;
  // If one drop gets number 5 and a second gets 6 before the first is resolved, the first callback
  // compares 5 with 6 and does nothing.
  const quint64 generation = ++m_generation;
  FolderDrop::whenFolder(path, this, [this, generation](const QString& folder) {
    if (generation == m_generation) select(folder);
  });
  return true;
}

void FolderPickerField::setTargeted(bool on) {
  if (m_targeted == on) return;
  m_targeted = on;
  m_box->update();
  update();
}

// Derives the whole row from m_folder, so it must run after each change to it. The tooltip carries
// the full path because the label may elide its middle.
void FolderPickerField::refresh() {
  const bool chosen = !m_folder.isEmpty();
  m_symbol->setSymbol(chosen ? QStringLiteral("folder.fill") : QStringLiteral("folder"));
  m_path->setText(chosen ? m_folder : m_placeholder);
  m_path->setColor(chosen ? SystemColors::label() : SystemColors::secondaryLabel());
  m_path->setToolTip(m_folder);
}

bool FolderPickerField::eventFilter(QObject* watched, QEvent* e) {
  if (watched != m_box) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::DragEnter: {
      auto* d = static_cast<QDragEnterEvent*>(e);
      // The outline lights for any file drag, taken or not.
      if (!FolderDrop::firstLocalPath(d->mimeData()).isEmpty()) {
        setTargeted(true);
        d->acceptProposedAction();
      }
      return true;
    }
    case QEvent::DragLeave:
      setTargeted(false);
      return true;
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      // Qt sends no DragLeave after a drop, so the highlight has to be cleared here, whether or
      // not the drop is taken.
      setTargeted(false);
      if (handleDrop(d->mimeData()))
        d->acceptProposedAction();
      else
        d->ignore();
      return true;
    }
    case QEvent::Paint: {
      QPainter p(m_box);
      p.setRenderHint(QPainter::Antialiasing);
      // The half-pixel inset centres the 1-pixel outline on whole pixels, which keeps it sharp and
      // inside the box.
      const QRectF r = QRectF(m_box->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      QPainterPath shape;
      shape.addRoundedRect(r, 8, 8);
      p.fillPath(shape, SystemColors::controlBackground());
      p.setPen(QPen(m_targeted ? SystemColors::accent() : QColor(128, 128, 128, 60), 1));
      p.drawPath(shape);
      // False lets the box go on with its normal paint handling after the background is drawn.
      return false;
    }
    default:
      return QWidget::eventFilter(watched, e);
  }
}

// MARK: FolderDropZone

FolderDropZone::FolderDropZone(const QString& symbol, const QColor& symbolColor, int symbolSize, const QString& hint,
                               const QString& buttonTitle, int height, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("folderDropZone"));
  setAcceptDrops(true);
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  // Zones at least 120 high get the wider gap: a height of 120 uses 8, a height of 100 uses 6.
  column->setSpacing(height >= 120 ? 8 : 6);
  column->addStretch(1);
  auto* icon = new SymbolLabel(symbol, symbolSize, symbolColor, this);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* text = plainLabel(hint, ChromeFonts::subheadline(), SystemColors::label(), this);
  text->setAlignment(Qt::AlignCenter);
  // A long hint breaks into lines in a narrow zone.
  text->setWordWrap(true);
  column->addWidget(text);
  m_choose = ToolButtons::bordered(buttonTitle, this);
  connect(m_choose, &QAbstractButton::clicked, this, &FolderDropZone::chooseClicked);
  column->addWidget(m_choose, 0, Qt::AlignHCenter);
  m_path = new ElidedLabel(this);
  m_path->setElideMode(Qt::ElideMiddle);
  m_path->setFont(ChromeFonts::caption2());
  m_path->setColor(SystemColors::secondaryLabel());
  m_path->setContentsMargins(8, 0, 8, 0);
  m_path->hide();
  column->addWidget(m_path, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

// An empty path hides the label again. This call is also what makes a dropped folder visible,
// since handleDrop doesn't set the path itself.
void FolderDropZone::setPath(const QString& path) {
  // Screens set the path on every redraw; only a new one outranks a drop
  // still being checked.
  if (path == m_pathText) return;
  ++m_generation;
  m_pathText = path;
  m_path->setText(path);
  m_path->setToolTip(path);
  m_path->setVisible(!path.isEmpty());
}

// Reports the folder through folderDropped and leaves the zone's own state alone apart from the
// number. A newer drop or a changed path in the meantime silences the signal.
bool FolderDropZone::handleDrop(const QMimeData* mime) {
  const QString path = FolderDrop::firstLocalPath(mime);
  if (path.isEmpty()) return false;
  const quint64 generation = ++m_generation;
  FolderDrop::whenFolder(path, this, [this, generation](const QString& folder) {
    if (generation == m_generation) emit folderDropped(folder);
  });
  return true;
}

// Accepting here is what lets Qt deliver the later drop. Only the presence of a local path is
// tested; whether it is a folder is settled after the drop.
void FolderDropZone::dragEnterEvent(QDragEnterEvent* e) {
  // No highlight: the zone's dashed outline already says it takes folders.
  if (!FolderDrop::firstLocalPath(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void FolderDropZone::dropEvent(QDropEvent* e) {
  if (handleDrop(e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void FolderDropZone::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(r, 10, 10);
  QColor fill = SystemColors::controlBackground();
  p.fillPath(shape, fill);
  QPen pen(SystemColors::secondaryLabel(), 1, Qt::CustomDashLine);
  // Dash lengths count in pen widths, so with a width of 1 this draws 6 pixels and skips 6.
  pen.setDashPattern({6, 6});
  p.setPen(pen);
  p.drawPath(shape);
}
