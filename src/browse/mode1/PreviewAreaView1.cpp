#include "browse/mode1/PreviewAreaView1.h"

#include "browse/common/ScaledCopy.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "ui/Icons.h"
#include "app/state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"
#include "services/images/PreviewPreloadService.h"

namespace {

using F = QELModeState::Field;

QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A symbol (or spinner) above one or two lines, centred, 16 apart.
void paintCentredMessage(QPainter& p, const QRect& area, const QString& symbol, int iconSize, bool spinner,
                         int spinnerStep, const QList<QPair<QFont, QString>>& lines) {
  const QColor secondary = SystemColors::secondaryLabel();
  int total = iconSize;
  for (const auto& l : lines) total += 16 + QFontMetrics(l.first).height();
  int y = area.center().y() - total / 2;
  const int cx = area.center().x();
  if (spinner)
    Spinner::paintSpinner(p, QRectF(cx - iconSize / 2.0, y, iconSize, iconSize), spinnerStep, secondary);
  else
    p.drawPixmap(cx - iconSize / 2, y, Icons::pixmap(symbol, iconSize, secondary, p.device()->devicePixelRatioF()));
  y += iconSize;
  for (const auto& [font, text] : lines) {
    y += 16;
    const int h = QFontMetrics(font).height();
    p.setFont(font);
    p.setPen(secondary);
    p.drawText(QRect(area.left(), y, area.width(), h), Qt::AlignCenter, text);
    y += h;
  }
}

// The header bar: window background and a hairline along its bottom.
class HeaderBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), SystemColors::windowBackground());
    p.fillRect(QRect(0, height() - 1, width(), 1), SystemColors::separator());
  }
};

class Placeholder : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), SystemColors::controlBackground());
    paintCentredMessage(p, rect(), QStringLiteral("photo"), 48, false, 0,
                        {{ChromeFonts::headline(), QStringLiteral("选择图像进行预览")}});
  }
};

}  // namespace

// MARK: PreviewImageView1

PreviewImageView1::PreviewImageView1(PreviewPreloadService& preloadService, QWidget* parent)
    : QWidget(parent), m_preloadService(preloadService), m_resizeSettle(new QTimer(this)), m_spinnerTimer(new QTimer(this)) {
  // A window being dragged larger asks for a sharper copy once it rests.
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

PreviewImageView1::~PreviewImageView1() { cancelLoad(); }

int PreviewImageView1::wantedPixelSize() const {
  return std::max(256, int(std::ceil(std::max(width(), height()) * devicePixelRatioF())));
}

QStringList PreviewImageView1::tooLargeText(QSize pixelSize) {
  const double megapixels = double(pixelSize.width()) * pixelSize.height() / 1e6;
  return {QStringLiteral("图像过大，未解码"), QStringLiteral("%1 × %2 像素（%3 百万像素）")
                                                  .arg(pixelSize.width())
                                                  .arg(pixelSize.height())
                                                  .arg(megapixels, 0, 'f', 0)};
}

QString PreviewImageView1::identityFor(int index, const QString& fileName) {
  return QStringLiteral("preview-") + QString::number(index) + QLatin1Char('-') + fileName;
}

void PreviewImageView1::cancelLoad() {
  ++m_loadId;
  if (m_ticket) m_ticket->cancel();
  m_ticket.reset();
}

void PreviewImageView1::present(const QString& fileName, const QString& folderPath,
                                const std::optional<QByteArray>& bookmarkData, int currentIndex) {
  cancelLoad();
  m_fileName = fileName;
  m_folderPath = folderPath;
  m_bookmarkData = bookmarkData;
  m_currentIndex = currentIndex;
  m_identity = identityFor(currentIndex, fileName);
  // A new picture is a new view: its state starts from the beginning.
  m_image = QImage();
  m_isLoading = true;
  m_previousImage = QImage();
  m_showPreviousImage = false;
  m_imageRotationAngle = 0;
  m_tooLargeSize = QSize();
  m_decodedSide = 0;
  m_scaled = QImage();
  m_scaledFor = QSize();
  ++m_scaleId;
  update();
  loadImage();
}

void PreviewImageView1::clear() {
  cancelLoad();
  m_fileName.clear();
  m_folderPath.clear();
  m_identity.clear();
  m_currentIndex = -1;
  m_image = QImage();
  m_previousImage = QImage();
  m_showPreviousImage = false;
  m_isLoading = true;
  m_tooLargeSize = QSize();
  m_decodedSide = 0;
  m_scaled = QImage();
  m_scaledFor = QSize();
  ++m_scaleId;
  update();
}

void PreviewImageView1::loadImage() {
  if (!m_image.isNull()) {
    m_previousImage = m_image;
    m_showPreviousImage = true;
  }
  m_isLoading = true;
  cancelLoad();
  const quint64 loadId = m_loadId;
  QPointer<PreviewImageView1> self(this);
  PreviewPreloadService::Request request{m_folderPath, m_currentIndex, m_fileName, m_bookmarkData, wantedPixelSize(),
                                         QStringLiteral("PreviewImageView - ")};
  m_ticket = m_preloadService.load(request, [self, loadId](const ImageLoaderService::PreviewResult& result, int side) {
    if (!self || self->m_loadId != loadId) return;
    self->m_decodedSide = side;
    self->applyResult(result);
  });
}

void PreviewImageView1::applyResult(const ImageLoaderService::PreviewResult& result) {
  if (result.exceedsPixelBudget) {
    m_ticket.reset();
    m_image = QImage();
    m_tooLargeSize = result.pixelSize;
    m_isLoading = false;
    m_showPreviousImage = false;
    update();
    return;
  }
  applyLoadedImage(result.image, result.rotationAngle);
}

void PreviewImageView1::reloadIfTooSmall() {
  if (m_image.isNull() || m_isLoading || m_identity.isEmpty()) return;
  if (m_decodedSide <= 0 || wantedPixelSize() <= m_decodedSide) return;
  loadImage();
}

void PreviewImageView1::finishLoadingWithoutImage() {
  m_isLoading = false;
  m_showPreviousImage = false;
  m_ticket.reset();
  update();
}

void PreviewImageView1::applyLoadedImage(const QImage& image, double rotation) {
  m_ticket.reset();
  m_image = image;
  m_imageRotationAngle = rotation;
  m_isLoading = false;
  m_scaled = QImage();
  m_scaledFor = QSize();
  requestScaledCopy();
  update();
  // The previous picture fades out shortly after the new one is in.
  const quint64 loadId = m_loadId;
  QPointer<PreviewImageView1> self(this);
  QTimer::singleShot(150, this, [self, loadId] {
    if (!self || self->m_loadId != loadId) return;
    self->m_showPreviousImage = false;
    self->update();
  });
}

void PreviewImageView1::applyDecodedImage(const QImage& image, double rotation) { applyLoadedImage(image, rotation); }

PreviewImageView1::Display PreviewImageView1::display() const {
  if (!m_image.isNull()) return Display::image;
  if (m_tooLargeSize.isValid() && !m_isLoading) return Display::tooLarge;
  if (m_showPreviousImage && !m_previousImage.isNull()) return Display::previousImage;
  if (m_isLoading) return Display::loading;
  return Display::failure;
}

namespace {
bool quarterTurn(double angle) { return std::fmod(std::abs(angle), 180.0) == 90.0; }
}  // namespace

QRectF PreviewImageView1::imageRect() const {
  const QImage& img = display() == Display::previousImage ? m_previousImage : m_image;
  if (img.isNull()) return {};
  const bool turned = display() == Display::image && quarterTurn(m_imageRotationAngle);
  QSizeF shown = img.size();
  if (turned) shown.transpose();
  shown.scale(size(), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void PreviewImageView1::requestScaledCopy() {
  if (m_image.isNull() || width() <= 0 || height() <= 0) return;
  QSizeF target = imageRect().size() * devicePixelRatioF();
  if (quarterTurn(m_imageRotationAngle)) target.transpose();
  const QSize wanted = target.toSize();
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

void PreviewImageView1::resizeEvent(QResizeEvent*) {
  requestScaledCopy();
  if (m_decodedSide > 0 && wantedPixelSize() > m_decodedSide) m_resizeSettle->start();
}

void PreviewImageView1::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), SystemColors::controlBackground());
  switch (display()) {
    case Display::image: {
      const QRectF shown = imageRect();
      QSizeF drawn = shown.size();
      if (quarterTurn(m_imageRotationAngle)) drawn.transpose();
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.translate(shown.center());
      p.rotate(m_imageRotationAngle);
      const QRectF target(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height());
      p.drawImage(target, m_scaled.isNull() ? m_image : m_scaled);
      break;
    }
    case Display::previousImage:
      p.setOpacity(0.7);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(imageRect(), m_previousImage);
      break;
    case Display::loading:
      paintCentredMessage(p, rect(), QString(), 24, true, m_spinnerStep,
                          {{ChromeFonts::subheadline(), QStringLiteral("加载中...")}});
      break;
    case Display::failure:
      paintCentredMessage(p, rect(), QStringLiteral("photo"), 48, false, 0,
                          {{ChromeFonts::subheadline(), QStringLiteral("无法加载图像")}});
      break;
    case Display::tooLarge: {
      const QStringList lines = tooLargeText(m_tooLargeSize);
      paintCentredMessage(p, rect(), QStringLiteral("exclamationmark.triangle"), 48, false, 0,
                          {{ChromeFonts::subheadline(), lines.value(0)}, {ChromeFonts::caption(), lines.value(1)}});
      break;
    }
  }
}

// MARK: PreviewAreaView1

PreviewAreaView1::PreviewAreaView1(QELModeState& state, QWidget* parent) : QWidget(parent), m_state(state) {
  setMinimumWidth(400);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 1, 0);  // room for the trailing hairline
  layout->setSpacing(0);

  auto* header = new HeaderBar(this);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(16, 12, 16, 12);
  m_title = new QLabel(QStringLiteral("图像预览"), header);
  m_title->setFont(ChromeFonts::headline());
  headerLayout->addWidget(m_title);
  headerLayout->addStretch(1);
  m_counter = new QLabel(header);
  m_counter->setFont(ChromeFonts::caption());
  QPalette pal = m_counter->palette();
  pal.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  m_counter->setPalette(pal);
  headerLayout->addWidget(m_counter);
  layout->addWidget(header);

  auto* body = new QWidget(this);
  m_stack = new QStackedLayout(body);
  m_placeholder = new Placeholder(body);
  m_imageView = new PreviewImageView1(PreviewPreloadService::shared(), body);
  m_stack->addWidget(m_placeholder);
  m_stack->addWidget(m_imageView);
  layout->addWidget(body, 1);

  connect(&state, &Observable::changed, this, [this](int field) { observe(field); });
  refresh();
}

QString PreviewAreaView1::headerTitle() const { return m_title->text(); }
QString PreviewAreaView1::counterText() const { return m_counter->isHidden() ? QString() : m_counter->text(); }
bool PreviewAreaView1::showsPlaceholder() const { return m_stack->currentWidget() == m_placeholder; }

void PreviewAreaView1::observe(int field) {
  switch (F(field)) {
    case F::selectedImageIndex:
    case F::imageFiles:
    case F::originalFolderPath:
    case F::folderBookmarkData:
      break;
    default:
      return;
  }
  // Writes made together (a selection move, a folder load) are shown once.
  m_refreshLater.request();
}

void PreviewAreaView1::refresh() {
  const std::optional<int> index = m_state.selectedImageIndex.get();
  const int count = int(m_state.imageFiles->size());
  // A remembered index may arrive before its folder's files: no "1 / 0".
  m_counter->setVisible(index && *index >= 0 && *index < count);
  if (index) m_counter->setText(QStringLiteral("%1 / %2").arg(qlonglong(*index) + 1).arg(qlonglong(count)));

  const std::optional<QString> name = index ? m_state.selectedImageFileName() : std::nullopt;
  if (!index || !name) {
    m_stack->setCurrentWidget(m_placeholder);
    if (!m_imageView->identity().isEmpty()) m_imageView->clear();
    m_preloadedFor.reset();
    return;
  }
  const QString folder = m_state.originalFolderPath->value_or(QString());
  m_stack->setCurrentWidget(m_imageView);
  if (m_imageView->identity() != PreviewImageView1::identityFor(*index, *name) ||
      m_imageView->folderPath() != folder) {
    m_imageView->present(*name, folder, m_state.folderBookmarkData.get(), *index);
  }
  if (m_preloadedFor != index) {
    m_preloadedFor = index;
    schedulePreloads(*index);
  }
}

void PreviewAreaView1::schedulePreloads(int index) {
  PreviewPreloadService::shared().preloadAdjacent(index, m_state.imageFiles.get(), m_state.originalFolderPath.get(),
                                                  m_state.folderBookmarkData.get(),
                                                  m_state.lastNavigationDirection.get());
}

void PreviewAreaView1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Coming on screen counts as a first display for the preload.
  m_preloadedFor.reset();
  refresh();
}

void PreviewAreaView1::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), SystemColors::controlBackground());
  p.fillRect(QRect(width() - 1, 0, 1, height()), SystemColors::separator());
}
