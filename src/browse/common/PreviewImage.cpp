/*
 * Loads one picture at a time through the preload service and paints it turned upright, fitted and
 * centred, or a message in its place. present() resets the state and calls loadImage(), whose
 * result reaches apply(); display() then derives from the fields what paintEvent() draws. Work
 * that finishes later is checked against two counters, m_loadId for loads and m_scaleId for
 * display copies, and dropped when its number is no longer current.
 */
#include "browse/common/PreviewImage.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "browse/common/ThumbnailCellPainter.h"
#include "core/BenchTrace.h"
#include "platform/FolderPaths.h"
#include "services/images/PreviewPreloadService.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"

PreviewImage::PreviewImage(PreviewPreloadService& preloadService, const Style& style, const QString& logPrefix,
                           QWidget* parent)
    : QWidget(parent),
      m_preloadService(preloadService),
      m_style(style),
      m_logPrefix(logPrefix),
      m_resizeSettle(new QTimer(this)),
      m_spinnerTimer(new QTimer(this)) {
  // A pane dragged larger asks for a sharper copy once it rests.
  m_resizeSettle->setSingleShot(true);
  // Each start() restarts the 200 ms, so during a drag the timer fires only after the last resize.
  m_resizeSettle->setInterval(200);
  connect(m_resizeSettle, &QTimer::timeout, this, [this] { reloadIfTooSmall(); });
  // The timer keeps running for the widget's life, and its slot does nothing unless the spinner is
  // on show. Twelve steps of 100 ms make one cycle of 1.2 s.
  m_spinnerTimer->setInterval(100);
  connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
    if (!isVisible() || display() != Display::loading) return;
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    update();
  });
  m_spinnerTimer->start();
  // The file shown holds other content now: what is shown is read again
  // (the old picture dimmed meanwhile), never kept as it was.
  connect(&m_preloadService, &PreviewPreloadService::contentChanged, this, [this](const QString& path) {
    if (!m_identity.isEmpty() && FolderPaths::same(FolderPaths::fileIn(m_folderPath, m_fileName), path)) loadImage();
  });
}

PreviewImage::~PreviewImage() { cancelLoad(); }

// The index is part of the identity, so the same file at another position counts as a new picture.
QString PreviewImage::identityFor(int index, const QString& fileName) {
  return QStringLiteral("preview-") + QString::number(index) + QLatin1Char('-') + fileName;
}

// The cast comes before the multiplication because the product can exceed an int. For example,
// 20000 × 15000 gives 300 megapixels.
QStringList PreviewImage::tooLargeText(QSize pixelSize) {
  const double megapixels = double(pixelSize.width()) * pixelSize.height() / 1e6;
  return {QStringLiteral("图像过大，未解码"), QStringLiteral("%1 × %2 像素（%3 百万像素）")
                                                  .arg(pixelSize.width())
                                                  .arg(pixelSize.height())
                                                  .arg(megapixels, 0, 'f', 0)};
}

// The longer side in device pixels, at least 256: a pane of 800 × 600 at ratio 2 asks for 1600,
// one of 100 × 80 at ratio 1 for 256.
int PreviewImage::wantedPixelSize() const {
  return std::max(256, int(std::ceil(std::max(width(), height()) * devicePixelRatioF())));
}

// The new number makes a callback that still arrives find a mismatch. It also disarms the 150 ms
// timer that apply() started for the earlier load.
void PreviewImage::cancelLoad() {
  ++m_loadId;
  if (m_load) m_load->cancel();
  m_load.reset();
}

void PreviewImage::present(const QString& fileName, const QString& folderPath,
                           const std::optional<QByteArray>& bookmarkData, int currentIndex, double extraRotation) {
  cancelLoad();
  m_fileName = fileName;
  m_folderPath = folderPath;
  m_bookmarkData = bookmarkData;
  m_currentIndex = currentIndex;
  m_identity = identityFor(currentIndex, fileName);
  // A new picture is a new view: its state starts from the beginning.
  m_image = QImage();
  m_orientation = 1;
  m_rotationAngle = 0;
  m_extraRotation = extraRotation;
  m_isLoading = true;
  m_tooLarge = false;
  m_tooLargeSize = QSize();
  // Zero means that no decode is known, which keeps resizing from asking for a sharper one.
  m_decodedSide = 0;
  m_previousImage = QImage();
  m_showPreviousImage = false;
  m_scaled = QImage();
  m_scaledFor = QSize();
  // A scaling job is not cancelled; the new number makes its callback discard the old picture's
  // copy.
  ++m_scaleId;
  update();
  loadImage();
}

void PreviewImage::setExtraRotation(double degrees) {
  if (degrees == m_extraRotation) return;
  m_extraRotation = degrees;
  // Forgetting the size forces a new request even if the fitted size comes out the same. The old
  // copy stays in m_scaled until it is replaced.
  m_scaledFor = QSize();
  requestScaledCopy();
  update();
}

void PreviewImage::clear() {
  cancelLoad();
  m_fileName.clear();
  m_folderPath.clear();
  // The empty identity marks the view as unused: content changes and sharper reloads are then
  // ignored, and PreviewArea::refresh() does not clear it again.
  m_identity.clear();
  m_currentIndex = -1;
  m_image = QImage();
  m_previousImage = QImage();
  m_showPreviousImage = false;
  m_isLoading = true;
  m_tooLarge = false;
  m_tooLargeSize = QSize();
  m_decodedSide = 0;
  m_scaled = QImage();
  m_scaledFor = QSize();
  ++m_scaleId;
  update();
}

void PreviewImage::loadImage() {
  if (!m_image.isNull()) {
    m_previousImage = m_image;
    // The turn is kept with the picture, because apply() overwrites m_orientation with the new
    // result's.
    m_previousTurn = currentTurn();
    m_showPreviousImage = true;
  }
  m_isLoading = true;
  // This must come before m_loadId is read below, since it raises the number; a callback holding
  // the earlier one would be rejected.
  cancelLoad();
  BenchTrace::previewStep("asked", m_fileName);
  const quint64 loadId = m_loadId;
  QPointer<PreviewImage> self(this);
  PreviewPreloadService::Request request{m_folderPath, m_currentIndex, m_fileName, m_bookmarkData, wantedPixelSize(),
                                         m_logPrefix, displayArea()};
  m_load = m_preloadService.load(request, [self, loadId](const PreviewDecoder::Result& result, int side) {
    if (!self || self->m_loadId != loadId) return;
    BenchTrace::previewStep("decoded", self->m_fileName);
    self->m_decodedSide = side;
    self->apply(result);
  });
}

// Only growth leads to a reload: with a decode of 1600, a pane wanting 2000 loads again, while one
// wanting 900 keeps the larger decode.
void PreviewImage::reloadIfTooSmall() {
  if (m_image.isNull() || m_isLoading || m_identity.isEmpty()) return;
  if (m_decodedSide <= 0 || wantedPixelSize() <= m_decodedSide) return;
  loadImage();
}

void PreviewImage::apply(const PreviewDecoder::Result& result) {
  m_load.reset();
  m_image = result.image;
  m_orientation = result.orientation;
  m_rotationAngle = result.rotationAngle;
  m_tooLarge = result.exceedsPixelBudget;
  m_tooLargeSize = result.exceedsPixelBudget ? result.pixelSize : QSize();
  m_isLoading = false;
  // A picture decoded for this pane comes with its display copy; one from
  // the cache gets its copy made now.
  m_scaled = result.displayCopy;
  m_scaledFor = result.displayCopy.isNull() ? QSize() : result.displayFor;
  // If the pane was resized or turned while the decode ran, the size wanted now can differ from
  // displayFor, and a fitting copy is requested.
  requestScaledCopy();
  // A refused picture replaces the previous one at once.
  if (m_tooLarge) m_showPreviousImage = false;
  update();
  // The previous picture fades out shortly after the new one is in.
  const quint64 loadId = m_loadId;
  QPointer<PreviewImage> self(this);
  QTimer::singleShot(150, this, [self, loadId] {
    // A load started within the 150 ms may have set a previous picture of its own, which this
    // timer must not hide.
    if (!self || self->m_loadId != loadId) return;
    self->m_showPreviousImage = false;
    self->update();
  });
  // Emitted last, so that directly connected slots see the finished state.
  emit loadEnded();
}

// The order of the tests decides. A picture in m_image wins even during a reload. If that reload
// ends without an image, the previous picture shows until apply()'s timer drops it, and then the
// failure message.
PreviewImage::Display PreviewImage::display() const {
  if (!m_image.isNull()) return Display::image;
  if (m_tooLarge && !m_isLoading) return Display::tooLarge;
  if (m_showPreviousImage && !m_previousImage.isNull()) return Display::previousImage;
  if (m_isLoading) return Display::loading;
  return Display::failure;
}

PreviewImage::Turn PreviewImage::currentTurn() const { return {m_orientation, m_extraRotation}; }

// When the sides swap, a stored 4000 × 3000 becomes 3000 × 4000. Applying it twice gives the
// stored size back, which drawUpright() relies on.
QSizeF PreviewImage::uprightSize(const QSizeF& stored, int orientation, double extraRotation) {
  return PreviewDecoder::sidesSwap(orientation, extraRotation) ? stored.transposed() : stored;
}

void PreviewImage::drawUpright(QPainter& p, const QRectF& target, const QImage& stored, int orientation,
                               double extraRotation) {
  // The target is the box after turning, so this finds the box before it. With swapped sides, a
  // 300 × 400 target is drawn as 400 × 300 and the rotation makes it fill the target.
  const QSizeF drawn = uprightSize(target.size(), orientation, extraRotation);
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(target.center());
  // Qt applies the left factor first: the stored orientation, then the extra rotation. Passing
  // true keeps the translation, so both turn about the target's centre.
  p.setTransform(PreviewDecoder::uprightTransform(orientation) * QTransform().rotate(extraRotation), true);
  const QRectF at(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height());
  // The same backdrop as the grids' cells under what is transparent.
  if (stored.hasAlphaChannel()) ThumbnailCellPainter::paintTransparencyBackdrop(p, at);
  p.drawImage(at, stored);
  p.restore();
}

// Measured from the full picture even when the scaled copy is drawn, so swapping one for the other
// moves nothing. A 4000 × 3000 picture in an 800 × 800 pane gets 800 × 600 at (0, 100).
QRectF PreviewImage::imageRect() const {
  const bool previous = display() == Display::previousImage;
  const QImage& img = previous ? m_previousImage : m_image;
  if (img.isNull()) return {};
  const Turn turn = previous ? m_previousTurn : currentTurn();
  QSizeF shown = uprightSize(img.size(), turn.orientation, turn.degrees);
  shown.scale(size(), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

PreviewDecoder::Display PreviewImage::displayArea() const { return {size(), devicePixelRatioF(), m_extraRotation}; }

void PreviewImage::requestScaledCopy() {
  if (m_image.isNull() || width() <= 0 || height() <= 0) return;
  const QSize wanted = PreviewDecoder::displaySize(m_image.size(), m_orientation, displayArea());
  if (wanted == m_scaledFor) return;
  // Without a worthwhile copy, paintEvent() draws the decoded picture directly.
  if (!PreviewDecoder::worthScaling(wanted, m_image.size())) {
    m_scaled = QImage();
    m_scaledFor = QSize();
    return;
  }
  // Several copies can be on order during a drag; only the latest number is accepted.
  const quint64 scaleId = ++m_scaleId;
  const QImage source = m_image;
  PreviewDecoder::scaleForDisplay(this, source, wanted, [this, wanted, scaleId](const QImage& scaled) {
    if (m_scaleId != scaleId) return;
    m_scaled = scaled;
    m_scaledFor = wanted;
    BenchTrace::previewStep("scaled", m_fileName);
    update();
  });
}

void PreviewImage::resizeEvent(QResizeEvent*) {
  requestScaledCopy();
  if (m_decodedSide > 0 && wantedPixelSize() > m_decodedSide) m_resizeSettle->start();
}

void PreviewImage::paintMessage(QPainter& p, const QRect& area, const QString& symbol, int iconSize,
                                const QColor& iconColor, int spinnerStep, const QList<MessageLine>& lines) {
  int total = iconSize;
  for (const MessageLine& l : lines) total += 16 + QFontMetrics(l.font).height();
  int y = area.center().y() - total / 2;
  const int cx = area.center().x();
  if (symbol.isEmpty())
    Spinner::paintSpinner(p, QRectF(cx - iconSize / 2.0, y, iconSize, iconSize), spinnerStep, iconColor);
  else
    p.drawPixmap(cx - iconSize / 2, y, Icons::pixmap(symbol, iconSize, iconColor, p.device()->devicePixelRatioF()));
  y += iconSize;
  for (const MessageLine& l : lines) {
    y += 16;
    const int h = QFontMetrics(l.font).height();
    p.setFont(l.font);
    p.setPen(l.color);
    p.drawText(QRect(area.left(), y, area.width(), h), Qt::AlignCenter, l.text);
    y += h;
  }
}

void PreviewImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_style.background);
  const QColor c = m_style.messageColor;
  switch (display()) {
    case Display::image: {
      BenchTrace::previewStep(m_scaled.isNull() ? "painted" : "painted-scaled", m_fileName);
      const Turn turn = currentTurn();
      drawUpright(p, imageRect(), m_scaled.isNull() ? m_image : m_scaled, turn.orientation, turn.degrees);
      break;
    }
    case Display::previousImage:
      p.setOpacity(0.7);
      drawUpright(p, imageRect(), m_previousImage, m_previousTurn.orientation, m_previousTurn.degrees);
      break;
    case Display::loading:
      paintMessage(p, rect(), QString(), m_style.spinnerSize, m_style.spinnerColor, m_spinnerStep,
                   {{ChromeFonts::subheadline(), QStringLiteral("加载中..."), c}});
      break;
    case Display::failure:
      paintMessage(p, rect(), QStringLiteral("photo"), 48, c, 0,
                   {{ChromeFonts::subheadline(), QStringLiteral("无法加载图像"), c}});
      break;
    case Display::tooLarge:
      if (m_style.tooLargeDetails) {
        const QStringList lines = tooLargeText(m_tooLargeSize);
        paintMessage(p, rect(), QStringLiteral("exclamationmark.triangle"), 48, c, 0,
                     {{ChromeFonts::subheadline(), lines.value(0), c}, {ChromeFonts::caption(), lines.value(1), c}});
      } else {
        paintMessage(p, rect(), QStringLiteral("photo"), 48, c, 0,
                     {{ChromeFonts::subheadline(), QStringLiteral("图像过大，未解码"), c}});
      }
      break;
  }
}
