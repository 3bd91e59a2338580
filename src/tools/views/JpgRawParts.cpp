/*
 * Supplies the pieces that two JPG-against-RAW screens build on. addFolderColumns() lays out a
 * pair of drop zones and passes their events to the caller's two callbacks with a flag for the
 * side, so the caller keeps the chosen folders itself and writes them back into the returned
 * zones. ToolProgress shows one fraction twice, as a bar and as a percentage.
 */
#include "tools/views/JpgRawParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "tools/views/FolderPickerField.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {

const QColor kJpgRawBlue(0x0A, 0x84, 0xFF);
const QColor kJpgRawOrange(0xFF, 0x9F, 0x0A);

// The equal stretches at both ends keep the symbol and the text centred over the zone.
QWidget* jpgRawTitleRow(const QString& symbol, const QColor& color, const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addStretch(1);
  h->addWidget(new SymbolLabel(symbol, 14, color, row));
  QFont f = ChromeFonts::subheadline();
  f.setWeight(QFont::Medium);
  h->addWidget(plainLabel(text, f, SystemColors::label(), row));
  h->addStretch(1);
  return row;
}

}  // namespace

namespace JpgRawParts {

Zones addFolderColumns(QHBoxLayout* row, const Side& jpgSide, const Side& rawSide, int symbolSize, int zoneHeight,
                       QWidget* parent, const std::function<void(bool jpg)>& choose,
                       const std::function<void(bool jpg, const QString& folder)>& dropped) {
  // Everything is captured by reference here, which holds because the lambda runs only inside this
  // call.
  const auto column = [&](bool jpg) {
    const Side& side = jpg ? jpgSide : rawSide;
    const QColor color = jpg ? kJpgRawBlue : kJpgRawOrange;
    auto* layout = new QVBoxLayout();
    layout->setSpacing(10);
    layout->addWidget(
        jpgRawTitleRow(jpg ? QStringLiteral("photo") : QStringLiteral("camera.raw"), color, side.title, parent));
    auto* zone = new FolderDropZone(jpg ? QStringLiteral("photo.on.rectangle") : QStringLiteral("camera.raw"), color,
                                    symbolSize, side.hint,
                                    jpg ? QStringLiteral("选择JPG文件夹") : QStringLiteral("选择RAW文件夹"), zoneHeight,
                                    parent);
    // The callbacks are copied into the connections, as the references passed in may be gone when
    // a click or a drop arrives. With the zone as context the connection ends with it.
    QObject::connect(zone, &FolderDropZone::chooseClicked, zone, [choose, jpg] { choose(jpg); });
    QObject::connect(zone, &FolderDropZone::folderDropped, zone,
                     [dropped, jpg](const QString& folder) { dropped(jpg, folder); });
    layout->addWidget(zone);
    row->addLayout(layout, 1);
    return zone;
  };
  // Built first so that the JPG column is the left one.
  FolderDropZone* jpg = column(true);
  return {jpg, column(false)};
}

ToolActionButton* matchButton(QWidget* parent) {
  auto* button = new ToolActionButton(QStringLiteral("magnifyingglass"), QStringLiteral("文件匹配"),
                                      QStringLiteral("匹配中..."), ToolActionButton::Look::prominent, parent);
  // A fixed width keeps the button from resizing when the busy text replaces the title.
  button->setFixedWidth(140 + 32);
  return button;
}

FolderPicker::Options pickerOptions(bool jpg, const QString& name) {
  FolderPicker::Options options;
  options.message = jpg ? QStringLiteral("选择包含JPG文件的文件夹") : QStringLiteral("选择包含RAW文件的文件夹");
  options.acceptLabel = QStringLiteral("选择");
  // The name "rawPick" gives "rawPickJPGPicker" or "rawPickRAWPicker".
  options.objectName = name + (jpg ? QStringLiteral("JPGPicker") : QStringLiteral("RAWPicker"));
  return options;
}

}  // namespace JpgRawParts

ToolProgress::ToolProgress(int spacing, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  m_bar = new QProgressBar(this);
  m_bar->setRange(0, 1000);
  m_bar->setTextVisible(false);
  m_bar->setFixedHeight(6);
  column->addWidget(m_bar);
  m_percent = plainLabel(QString(), ChromeFonts::caption(), SystemColors::secondaryLabel(), this);
  column->addWidget(m_percent, 0, Qt::AlignHCenter);
  // Needs both the bar and the label, so it follows their creation.
  setFraction(0);
}

// Expects 0 to 1, since QProgressBar ignores a value outside its range. The product is cut, not
// rounded: 2 of 3 gives 666 on the bar.
void ToolProgress::setFraction(double fraction) {
  m_bar->setValue(int(fraction * 1000));
  m_percent->setText(ToolText::percent(fraction));
}
