#include "browse/common/ProfessionalPreview.h"

#include "browse/common/ScaledCopy.h"

#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "browse/common/ProfessionalStyle.h"
#include "ui/SystemColors.h"
#include "services/images/PreviewPreloadService.h"
#include "ui/Icons.h"

namespace {

using F = QELModeState::Field;

bool quarterTurn(double degrees) { return std::fmod(std::abs(degrees), 180.0) == 90.0; }

// A symbol (or spinner) above one line, centred, 16 apart.
void paintMessage(QPainter& p, const QRect& area, const QString& symbol, int iconSize, bool spinner, int step,
                  const QFont& font, const QString& text, const QColor& iconColor, const QColor& textColor) {
  const int textHeight = QFontMetrics(font).height();
  int y = area.center().y() - (iconSize + 16 + textHeight) / 2;
  const int cx = area.center().x();
  if (spinner)
    Spinner::paintSpinner(p, QRectF(cx - iconSize / 2.0, y, iconSize, iconSize), step, Qt::white);
  else
    p.drawPixmap(cx - iconSize / 2, y, Icons::pixmap(symbol, iconSize, iconColor, p.device()->devicePixelRatioF()));
  y += iconSize + 16;
  p.setFont(font);
  p.setPen(textColor);
  p.drawText(QRect(area.left(), y, area.width(), textHeight), Qt::AlignCenter, text);
}

class Placeholder : public QWidget {
 public:
  Placeholder(QELModeState& state, QWidget* parent) : QWidget(parent), m_state(state) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const ProfessionalColors& c = ProfessionalStyles::colors(m_state.professionalModeStyle);
    QPainter p(this);
    p.fillRect(rect(), c.background);
    paintMessage(p, rect(), QStringLiteral("photo"), 48, false, 0, ChromeFonts::headline(),
                 QStringLiteral("选择图像进行预览"), SystemColors::gray(), c.secondaryText);
  }

 private:
  QELModeState& m_state;
};

}  // namespace

// MARK: ProfessionalPreviewImage

ProfessionalPreviewImage::ProfessionalPreviewImage(PreviewPreloadService& preloadService, const QString& logPrefix,
                                                   QWidget* parent)
    : QWidget(parent),
      m_preloadService(preloadService),
      m_logPrefix(logPrefix),
      m_resizeSettle(new QTimer(this)),
      m_spinnerTimer(new QTimer(this)) {
  // A pane dragged larger asks for a sharper copy once it rests.
  m_resizeSettle->setSingleShot(true);
  m_resizeSettle->setInterval(200);
  connect(m_resizeSettle, &QTimer::timeout, this, [this] { reloadIfTooSmall(); });
  m_spinnerTimer->setInterval(100);
  connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
    if (!isVisible() || display() != Display::loading) return;
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    update();
  });
  m_spinnerTimer->start();
}

ProfessionalPreviewImage::~ProfessionalPreviewImage() { cancelLoad(); }

QString ProfessionalPreviewImage::identityFor(int index, const QString& fileName) {
  return QStringLiteral("preview-") + QString::number(index) + QLatin1Char('-') + fileName;
}

void ProfessionalPreviewImage::cancelLoad() {
  ++m_loadId;
  if (m_ticket) m_ticket->cancel();
  m_ticket.reset();
}

void ProfessionalPreviewImage::present(const QString& fileName, const QString& folderPath,
                                       const std::optional<QByteArray>& bookmarkData, int currentIndex,
                                       double extraRotation) {
  cancelLoad();
  m_fileName = fileName;
  m_folderPath = folderPath;
  m_bookmarkData = bookmarkData;
  m_currentIndex = currentIndex;
  m_identity = identityFor(currentIndex, fileName);
  m_image = QImage();
  m_orientation = 1;
  m_extraRotation = extraRotation;
  m_isLoading = true;
  m_tooLarge = false;
  m_decodedSide = 0;
  m_previousImage = QImage();
  m_showPreviousImage = false;
  m_scaled = QImage();
  m_scaledFor = QSize();
  ++m_scaleId;
  update();
  loadImage();
}

void ProfessionalPreviewImage::setExtraRotation(double degrees) {
  if (degrees == m_extraRotation) return;
  m_extraRotation = degrees;
  m_scaledFor = QSize();
  requestScaledCopy();
  update();
}

void ProfessionalPreviewImage::clear() {
  cancelLoad();
  m_fileName.clear();
  m_folderPath.clear();
  m_identity.clear();
  m_currentIndex = -1;
  m_image = QImage();
  m_previousImage = QImage();
  m_showPreviousImage = false;
  m_isLoading = true;
  m_tooLarge = false;
  m_decodedSide = 0;
  m_scaled = QImage();
  m_scaledFor = QSize();
  ++m_scaleId;
  update();
}

void ProfessionalPreviewImage::loadImage() {
  if (!m_image.isNull()) {
    m_previousImage = m_image;
    m_previousOrientation = m_orientation;
    m_previousRotation = m_extraRotation;
    m_showPreviousImage = true;
  }
  m_isLoading = true;
  cancelLoad();
  const quint64 loadId = m_loadId;
  QPointer<ProfessionalPreviewImage> self(this);
  PreviewPreloadService::Request request{m_folderPath, m_currentIndex, m_fileName, m_bookmarkData, wantedPixelSize(),
                                         m_logPrefix};
  m_ticket = m_preloadService.load(request, [self, loadId](const ImageLoaderService::PreviewResult& result, int side) {
    if (!self || self->m_loadId != loadId) return;
    self->m_decodedSide = side;
    self->apply(result.image, result.orientation, result.exceedsPixelBudget);
  });
}

int ProfessionalPreviewImage::wantedPixelSize() const {
  return std::max(256, int(std::ceil(std::max(width(), height()) * devicePixelRatioF())));
}

void ProfessionalPreviewImage::reloadIfTooSmall() {
  if (m_image.isNull() || m_isLoading || m_identity.isEmpty()) return;
  if (m_decodedSide <= 0 || wantedPixelSize() <= m_decodedSide) return;
  loadImage();
}

void ProfessionalPreviewImage::apply(const QImage& image, int orientation, bool tooLarge) {
  m_ticket.reset();
  m_image = image;
  m_orientation = orientation;
  m_tooLarge = tooLarge;
  m_isLoading = false;
  m_scaled = QImage();
  m_scaledFor = QSize();
  requestScaledCopy();
  update();
  // The previous picture goes shortly after the new one is in.
  const quint64 loadId = m_loadId;
  QPointer<ProfessionalPreviewImage> self(this);
  QTimer::singleShot(150, this, [self, loadId] {
    if (!self || self->m_loadId != loadId) return;
    self->m_showPreviousImage = false;
    self->update();
  });
}

ProfessionalPreviewImage::Display ProfessionalPreviewImage::display() const {
  if (!m_image.isNull()) return Display::image;
  if (m_showPreviousImage && !m_previousImage.isNull()) return Display::previousImage;
  if (m_isLoading) return Display::loading;
  return m_tooLarge ? Display::tooLarge : Display::failure;
}

QTransform ProfessionalPreviewImage::orientationTransform(int orientation) {
  switch (orientation) {
    case 2: return QTransform(-1, 0, 0, 1, 0, 0);
    case 3: return QTransform(-1, 0, 0, -1, 0, 0);
    case 4: return QTransform(1, 0, 0, -1, 0, 0);
    case 5: return QTransform(0, 1, 1, 0, 0, 0);
    case 6: return QTransform(0, 1, -1, 0, 0, 0);
    case 7: return QTransform(0, -1, -1, 0, 0, 0);
    case 8: return QTransform(0, -1, 1, 0, 0, 0);
    default: return QTransform();
  }
}

QSizeF ProfessionalPreviewImage::uprightSize(const QSizeF& stored, int orientation, double extraRotation) {
  const bool swap = (orientation >= 5 && orientation <= 8) != quarterTurn(extraRotation);
  return swap ? stored.transposed() : stored;
}

void ProfessionalPreviewImage::drawUpright(QPainter& p, const QRectF& target, const QImage& stored, int orientation,
                                           double extraRotation) {
  const QSizeF drawn = uprightSize(target.size(), orientation, extraRotation);
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(target.center());
  p.setTransform(orientationTransform(orientation) * QTransform().rotate(extraRotation), true);
  p.drawImage(QRectF(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height()), stored);
  p.restore();
}

QRectF ProfessionalPreviewImage::imageRect() const {
  const bool previous = display() == Display::previousImage;
  const QImage& img = previous ? m_previousImage : m_image;
  if (img.isNull()) return {};
  QSizeF shown = previous ? uprightSize(img.size(), m_previousOrientation, m_previousRotation)
                          : uprightSize(img.size(), m_orientation, m_extraRotation);
  shown.scale(size(), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void ProfessionalPreviewImage::requestScaledCopy() {
  if (m_image.isNull() || width() <= 0 || height() <= 0) return;
  const QSizeF stored = uprightSize(imageRect().size() * devicePixelRatioF(), m_orientation, m_extraRotation);
  const QSize wanted = stored.toSize();
  if (wanted == m_scaledFor) return;
  if (!ScaledCopy::worthIt(wanted, m_image.size())) {
    m_scaled = QImage();
    m_scaledFor = QSize();
    return;
  }
  const quint64 scaleId = ++m_scaleId;
  ScaledCopy::start(this, m_image, wanted, [this, wanted, scaleId](const QImage& scaled) {
    if (m_scaleId != scaleId) return;
    m_scaled = scaled;
    m_scaledFor = wanted;
    update();
  });
}

void ProfessionalPreviewImage::resizeEvent(QResizeEvent*) {
  requestScaledCopy();
  if (m_decodedSide > 0 && wantedPixelSize() > m_decodedSide) m_resizeSettle->start();
}

void ProfessionalPreviewImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ProfessionalStyles::imageBackground());
  const QColor gray = SystemColors::gray();
  switch (display()) {
    case Display::image:
      drawUpright(p, imageRect(), m_scaled.isNull() ? m_image : m_scaled, m_orientation, m_extraRotation);
      break;
    case Display::previousImage:
      p.setOpacity(0.7);
      drawUpright(p, imageRect(), m_previousImage, m_previousOrientation, m_previousRotation);
      break;
    case Display::loading:
      paintMessage(p, rect(), QString(), 29, true, m_spinnerStep, ChromeFonts::subheadline(),
                   QStringLiteral("加载中..."), gray, gray);
      break;
    case Display::failure:
      paintMessage(p, rect(), QStringLiteral("photo"), 48, false, 0, ChromeFonts::subheadline(),
                   QStringLiteral("无法加载图像"), gray, gray);
      break;
    case Display::tooLarge:
      paintMessage(p, rect(), QStringLiteral("photo"), 48, false, 0, ChromeFonts::subheadline(),
                   QStringLiteral("图像过大，未解码"), gray, gray);
      break;
  }
}

// MARK: ProfessionalPreviewArea

ProfessionalPreviewArea::ProfessionalPreviewArea(QELModeState& state, const QString& logPrefix, QWidget* parent)
    : QWidget(parent), m_state(state) {
  setMinimumWidth(400);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 1, 0);  // room for the trailing divider
  auto* body = new QWidget(this);
  m_stack = new QStackedLayout(body);
  m_placeholder = new Placeholder(state, body);
  m_imageView = new ProfessionalPreviewImage(PreviewPreloadService::shared(), logPrefix, body);
  m_stack->addWidget(m_placeholder);
  m_stack->addWidget(m_imageView);
  layout->addWidget(body);

  connect(&state, &Observable::changed, this, [this](int field) {
    switch (F(field)) {
      case F::selectedImageIndex:
      case F::imageFiles:
      case F::originalFolderPath:
      case F::folderBookmarkData:
      case F::rotationOverrides:
        m_refreshLater.request();
        break;
      case F::professionalModeStyle:
        update();
        m_placeholder->update();
        break;
      default:
        break;
    }
  });
  refresh();
}

bool ProfessionalPreviewArea::showsPlaceholder() const { return m_stack->currentWidget() == m_placeholder; }

double ProfessionalPreviewArea::rotationOverride(const QString& fileName) const {
  const auto path = m_state.filePath(fileName);
  return path ? m_state.rotationOverrides->value(*path, 0.0) : 0.0;
}

void ProfessionalPreviewArea::refresh() {
  const std::optional<int> index = m_state.selectedImageIndex.get();
  const std::optional<QString> name = index ? m_state.selectedImageFileName() : std::nullopt;
  if (!index || !name) {
    m_stack->setCurrentWidget(m_placeholder);
    if (!m_imageView->identity().isEmpty()) m_imageView->clear();
    m_preloadedFor.reset();
    return;
  }
  const QString folder = m_state.originalFolderPath->value_or(QString());
  m_stack->setCurrentWidget(m_imageView);
  const double extra = rotationOverride(*name);
  if (m_imageView->identity() != ProfessionalPreviewImage::identityFor(*index, *name) ||
      m_imageView->folderPath() != folder) {
    m_imageView->present(*name, folder, m_state.folderBookmarkData.get(), *index, extra);
  } else {
    m_imageView->setExtraRotation(extra);
  }
  if (m_preloadedFor != index) {
    m_preloadedFor = index;
    preloadAdjacentImages(*index);
  }
}

void ProfessionalPreviewArea::preloadAdjacentImages(int currentIndex) {
  PreviewPreloadService::shared().preloadAdjacent(currentIndex, m_state.imageFiles.get(),
                                                  m_state.originalFolderPath.get(), m_state.folderBookmarkData.get(),
                                                  m_state.lastNavigationDirection.get());
}

void ProfessionalPreviewArea::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  m_preloadedFor.reset();
  refresh();
}

void ProfessionalPreviewArea::paintEvent(QPaintEvent*) {
  const ProfessionalColors& c = ProfessionalStyles::colors(m_state.professionalModeStyle);
  QPainter p(this);
  p.fillRect(rect(), c.background);
  ProfessionalStyles::paintEdge(p, rect(), ProfessionalStyles::Edge::trailing, c.divider);
}
