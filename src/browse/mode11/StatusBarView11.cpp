#include "browse/mode11/StatusBarView11.h"

#include <QDir>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVariantAnimation>
#include <algorithm>
#include <any>

#include "app/state/QELModeState.h"
#include "browse/common/ProfessionalStyle.h"
#include "browse/common/StatusBarComponents.h"
#include "core/LabelColors.h"
#include "platform/Dispatch.h"
#include "platform/ImageFormats.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "services/images/ImageRotateService.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailReloadService.h"
#include "ui/ChromeWidgets.h"
#include "platform/WorkerPools.h"

namespace {
using F = QELModeState::Field;

void log(const QString& text) { Log::line(QStringLiteral("StatusBarView11 - ") + text); }

QString extensionOf(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// One file rotation at a time, so quick presses on the same file each turn
// it from the orientation the previous one wrote.
QThreadPool& rotationQueue() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(1);
    WorkerPools::adopt(p, WorkerPools::Queued::finish);
    return p;
  }();
  return *pool;
}

QVariantAnimation* fadeAnimation(QObject* owner, int ms, std::function<void(double)> apply) {
  auto* a = new QVariantAnimation(owner);
  a->setDuration(ms);
  a->setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(a, &QVariantAnimation::valueChanged, owner,
                   [apply = std::move(apply)](const QVariant& v) { apply(v.toDouble()); });
  return a;
}

void animateTo(QVariantAnimation* a, double from, double to) {
  a->stop();
  a->setStartValue(from);
  a->setEndValue(to);
  a->start();
}

QFont badgeFont() { return ChromeFonts::system(14, QFont::Bold); }
QFont bubbleFont() { return ChromeFonts::system(10, QFont::Bold); }
QFont errorFont() { return ChromeFonts::system(12, QFont::Medium); }

bool isMirrored(int orientation) { return orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7; }
}  // namespace

// MARK: StatusBarLetterBadge

StatusBarLetterBadge::StatusBarLetterBadge(const QString& letter, const QColor& background, QWidget* parent)
    : QWidget(parent), m_letter(letter), m_background(background) {
  m_fade = fadeAnimation(this, 200, [this](double v) {
    m_opacity = v;
    update();
  });
  m_countFade = fadeAnimation(this, 200, [this](double v) {
    m_countOpacity = v;
    update();
  });
}

void StatusBarLetterBadge::setLit(bool lit, double opacity) {
  const double target = lit ? opacity : kIdleOpacity;
  if (target == m_target) return;
  m_target = target;
  animateTo(m_fade, m_opacity, target);
}

void StatusBarLetterBadge::setCount(std::optional<int> count, double opacity) {
  if (count != m_count) {
    m_count = count;
    updateGeometry();
    update();
  }
  if (opacity != m_countTarget) {
    m_countTarget = opacity;
    animateTo(m_countFade, m_countOpacity, opacity);
  }
}

QSize StatusBarLetterBadge::sizeHint() const {
  const QFontMetrics fm(badgeFont());
  int w = fm.horizontalAdvance(m_letter);
  int h = fm.height();
  if (m_count) {
    const QFontMetrics bm(bubbleFont());
    w += 2 + 4 + bm.horizontalAdvance(countText()) + 4;
    h = std::max(h, 1 + bm.height() + 1);
  }
  return {6 + w + 6, 2 + h + 2};
}

void StatusBarLetterBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_opacity);
  p.setPen(Qt::NoPen);
  p.setBrush(m_background);
  p.drawRoundedRect(QRectF(rect()), 3, 3);

  const QFontMetrics fm(badgeFont());
  const int letterWidth = fm.horizontalAdvance(m_letter);
  p.setFont(badgeFont());
  p.setPen(Qt::white);
  p.drawText(QRectF(6, 0, letterWidth, height()), Qt::AlignCenter, m_letter);
  if (!m_count) return;

  const QFontMetrics bm(bubbleFont());
  const QString text = countText();
  const QRectF bubble(6 + letterWidth + 2, (height() - (bm.height() + 2)) / 2.0, 4 + bm.horizontalAdvance(text) + 4,
                      bm.height() + 2);
  p.setOpacity(m_opacity * m_countOpacity);
  p.setPen(Qt::NoPen);
  p.setBrush(LabelColors::withOpacity(LabelColors::blue(), 0.8));
  p.drawRoundedRect(bubble, 2, 2);
  p.setFont(bubbleFont());
  p.setPen(Qt::white);
  p.drawText(bubble, Qt::AlignCenter, text);
}

// MARK: error bubble

// Fades in while scaling up from (almost) nothing; takes no room once gone.
class StatusBarView11::ErrorBubble : public QWidget {
 public:
  explicit ErrorBubble(QWidget* parent) : QWidget(parent) {
    m_transition = fadeAnimation(this, 300, [this](double v) {
      m_presence = v;
      update();
    });
    connect(m_transition, &QVariantAnimation::finished, this, [this] {
      if (!m_shown) hide();
    });
    hide();
  }

  void setMessage(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
  }
  QString message() const { return m_text; }

  void setShown(bool shown) {
    if (shown == m_shown) return;
    m_shown = shown;
    if (shown) show();
    animateTo(m_transition, m_presence, shown ? 1.0 : 0.0);
  }

  QSize sizeHint() const override {
    const QFontMetrics fm(errorFont());
    return {8 + fm.horizontalAdvance(m_text) + 8, 4 + fm.height() + 4};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_presence);
    const double scale = std::max(m_presence, 0.00001);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(LabelColors::withOpacity(LabelColors::red(), 0.8));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setFont(errorFont());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  QString m_text;
  bool m_shown = false;
  double m_presence = 0;
  QVariantAnimation* m_transition;
};

// MARK: StatusBarView11

StatusBarView11::StatusBarView11(QELModeState& state, std::function<void()> onCopyPath,
                                 std::function<void()> onOpenPath, QWidget* parent)
    : QWidget(parent), m_state(state), m_onCopyPath(std::move(onCopyPath)), m_onOpenPath(std::move(onOpenPath)) {
  m_layout = StatusBarComponents::barLayout(this);
  m_layout->addStretch(1);
  m_tags = new StatusBarTagCountRow(state, StatusBarTagStyle::dark(), this);
  m_layout->addWidget(m_tags);

  m_deleteBadge = new StatusBarLetterBadge(QStringLiteral("D"), LabelColors::withOpacity(LabelColors::red(), 0.6), this);
  m_restoreBadge =
      new StatusBarLetterBadge(QStringLiteral("Z"), LabelColors::withOpacity(LabelColors::green(), 0.6), this);
  m_rotateButton = new ChromeButton(this);
  m_rotateButton->setObjectName(QStringLiteral("rotateLeftButton"));
  m_rotateButton->setSymbol(QStringLiteral("rotate.left"));
  m_rotateButton->setSymbolFont(ChromeFonts::system(14, QFont::Medium));
  m_rotateButton->setMetrics(6, 2, 3, 0);
  m_rotateButton->setBorderWidth(0);
  m_rotateButton->setToolTip(QStringLiteral("左旋转 (L)"));
  connect(m_rotateButton, &QAbstractButton::clicked, this, [this] { rotateLeft(); });
  m_rotateBadge =
      new StatusBarLetterBadge(QStringLiteral("L"), LabelColors::withOpacity(LabelColors::orange(), 0.6), this);
  m_error = new ErrorBubble(this);
  for (QWidget* w : {static_cast<QWidget*>(m_deleteBadge), static_cast<QWidget*>(m_restoreBadge),
                     static_cast<QWidget*>(m_rotateButton), static_cast<QWidget*>(m_rotateBadge),
                     static_cast<QWidget*>(m_error)})
    m_layout->addWidget(w, 0, Qt::AlignVCenter);
  buildLabels();

  connect(&state, &Observable::changed, this, [this](int field) {
    switch (F(field)) {
      case F::originalFolderPath:
        ++m_folderGeneration;
        break;
      case F::selectedImageIndex:
      case F::imageFiles:
      case F::fileTags:  // the chips may need room the caption had
      case F::professionalModeStyle:
      case F::isDeleteIndicatorVisible:
      case F::deleteIndicatorOpacity:
      case F::isRestoreIndicatorVisible:
      case F::restoreIndicatorOpacity:
      case F::isRestoreCountVisible:
      case F::deletedFilesHistory:
      case F::isRotateIndicatorVisible:
      case F::rotateIndicatorOpacity:
      case F::isRotateErrorVisible:
      case F::rotateErrorMessage:
        m_refreshLater.request();
        break;
      default:
        break;
    }
  });
  refresh();
}

void StatusBarView11::buildLabels() {
  StatusBarComponents::rebuildSelectionLabels(m_layout, this, StatusBarTextColors{QColor(Qt::white), secondaryTextColor()},
                                              m_selected, m_count);
  m_builtFor = m_state.professionalModeStyle;
}

void StatusBarView11::refresh() {
  if (m_builtFor != m_state.professionalModeStyle.get()) buildLabels();
  StatusBarComponents::showSelection(m_selected, m_count, m_state);

  m_deleteBadge->setLit(m_state.isDeleteIndicatorVisible, m_state.deleteIndicatorOpacity);
  m_restoreBadge->setLit(m_state.isRestoreIndicatorVisible, m_state.restoreIndicatorOpacity);
  const int deleted = int(m_state.deletedFilesHistory->size());
  m_restoreBadge->setCount(m_state.isRestoreCountVisible && deleted > 0 ? std::optional<int>(deleted) : std::nullopt,
                           m_state.restoreIndicatorOpacity);
  m_rotateBadge->setLit(m_state.isRotateIndicatorVisible, m_state.rotateIndicatorOpacity);
  const bool canRotate = m_state.selectedImageIndex->has_value();
  m_rotateButton->setEnabled(canRotate);
  // The button draws no state of its own: disabled, it is dimmed here.
  const double dim = canRotate ? 1.0 : 0.35;
  m_rotateButton->setColors({LabelColors::withOpacity(LabelColors::blue(), 0.6 * dim),
                             LabelColors::withOpacity(Qt::white, dim), Qt::transparent});

  m_error->setMessage(m_state.rotateErrorMessage);
  m_error->setShown(m_state.isRotateErrorVisible);
  fitItems();
  update();
}

void StatusBarView11::fitItems() {
  // Too narrow for everything (a sidebar open beside the preview): the tag
  // caption goes first, then the image count (the position still names it),
  // before the file name is shortened and long before anything is cut.
  const bool hasFiles = !m_state.imageFiles->isEmpty();
  const auto fits = [this] {
    m_layout->invalidate();
    return m_layout->sizeHint().width() <= width();
  };
  m_tags->setCaptionShown(true);
  m_count->setVisible(hasFiles);
  if (fits()) return;
  m_tags->setCaptionShown(false);
  if (fits()) return;
  m_count->setVisible(false);
}

void StatusBarView11::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitItems();
}

QAbstractButton* StatusBarView11::rotateButton() const { return m_rotateButton; }
bool StatusBarView11::showsSelectedFile() const { return !m_selected->isHidden(); }
bool StatusBarView11::showsImageCount() const { return !m_count->isHidden(); }
QString StatusBarView11::errorText() const { return m_error->isHidden() ? QString() : m_error->message(); }
QColor StatusBarView11::backgroundColor() const {
  return ProfessionalStyles::colors(m_state.professionalModeStyle).background;
}
QColor StatusBarView11::dividerColor() const { return ProfessionalStyles::colors(m_state.professionalModeStyle).divider; }
QColor StatusBarView11::secondaryTextColor() const {
  return ProfessionalStyles::colors(m_state.professionalModeStyle).secondaryText;
}

void StatusBarView11::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), backgroundColor());
  ProfessionalStyles::paintEdge(p, rect(), ProfessionalStyles::Edge::top, dividerColor());
}

// MARK: rotate left

void StatusBarView11::rotateLeft() {
  log(QStringLiteral("执行图像左旋转操作"));
  const auto index = m_state.selectedImageIndex.get();
  if (!index) {
    log(QStringLiteral("没有选中的图像索引"));
    return;
  }
  const int count = int(m_state.imageFiles->size());
  if (*index < 0 || *index >= count) {
    log(QStringLiteral("选中的索引超出范围: %1, 总图像数: %2").arg(*index).arg(count));
    return;
  }
  const auto& folderPath = m_state.originalFolderPath.get();
  if (!folderPath) {
    log(QStringLiteral("没有文件夹路径"));
    return;
  }
  const QString folder = *folderPath;
  const QString fileName = m_state.imageFiles->at(*index);
  log(QStringLiteral("准备旋转图像: %1 [%2]").arg(fileName).arg(*index));
  const QString ext = extensionOf(fileName);
  // The one key the cells, previews and the hotkey path share for this file.
  const QString path = *m_state.filePath(fileName);
  QPointer<StatusBarView11> self(this);

  if (!ext.isEmpty() && ImageRotateService::shared().supportedFormats.contains(ext)) {
    const auto bookmark = m_state.folderBookmarkData.get();
    const quint64 generation = m_folderGeneration;
    // The service reads and writes the file: never on the GUI thread.
    rotationQueue().start([self, folder, fileName, bookmark, path, generation] {
      const auto onGrant = [bookmark](bool granted, const QString& name, const std::any& bar, const QString& grantedFolder,
                                      ImageRotateService::Continuation continuation) {
        if (!granted) {
          continuation(false);
          return;
        }
        // Turned again here rather than by the continuation, which would do it
        // on the GUI thread; the continuation is not called so it is not
        // turned twice.
        const auto* target = std::any_cast<QPointer<StatusBarView11>>(&bar);
        const QPointer<StatusBarView11> owner = target ? *target : QPointer<StatusBarView11>();
        rotationQueue().start([owner, name, grantedFolder, bookmark] {
          const bool ok = ImageRotateService::shared().performRotation(grantedFolder, name, bookmark);
          Dispatch::mainAsync([owner, name, grantedFolder, ok] {
            if (owner) owner->rotateAfterPermissionGrant(name, grantedFolder, ok);
          });
        });
      };
      const bool ok = ImageRotateService::shared().rotateLeft(folder, fileName, bookmark,
                                                              std::any(QPointer<StatusBarView11>(self)), onGrant);
      // Mirrored pictures are refused on purpose; say so rather than blame the file.
      const bool mirrored = !ok && isMirrored(ImageSource::readProperties(path).orientation);
      Dispatch::mainAsync([self, fileName, path, ok, mirrored, generation] {
        if (self) self->finishRotation(fileName, path, ok, mirrored, generation);
      });
    });
    return;
  }

  if (ImageFormats::rawDisplayRotationExtensions().contains(ext)) {
    m_state.setRotationOverride(-90, path);
    QPointer<QELModeState> target(&m_state);
    Dispatch::mainAsync([target] {
      if (target) target->showRotateIndicator();
    });
    const auto saved = m_state.selectedImageIndex.get();
    Dispatch::mainAsync([self, saved] {
      if (self) self->refreshSelection(saved, 50);
    });
    log(QStringLiteral("已对RAW文件应用显示旋转覆盖: ") + fileName);
    return;
  }
  log(QStringLiteral("不支持的图像格式: ") + fileName);
}

void StatusBarView11::finishRotation(const QString& fileName, const QString& path, bool rotated, bool mirrored,
                                     quint64 generation) {
  if (!rotated) {
    log(QStringLiteral("图像旋转失败: ") + fileName);
    QPointer<StatusBarView11> self(this);
    Dispatch::mainAsync([self, fileName, mirrored] {
      if (self) self->showRotateFailure(fileName, mirrored);
    });
    return;
  }
  log(QStringLiteral("图像旋转成功: ") + fileName);
  afterRewrite(path, fileName, 100, false, generation);
  log(QStringLiteral("旋转操作完成"));
}

void StatusBarView11::afterRewrite(const QString& path, const QString& fileName, int selectionDelayMs,
                                   bool afterGrant, quint64 generation) {
  QPointer<StatusBarView11> self(this);
  QPointer<QELModeState> target(&m_state);
  Dispatch::mainAsync([target] {
    if (target) target->showRotateIndicator();
  });
  ThumbnailCache::shared().removeImage(path);
  log((afterGrant ? QStringLiteral("权限授权后已清除文件缓存: ") : QStringLiteral("已清除文件缓存: ")) + path);
  // The selection of a folder opened since belongs to other files.
  if (generation == m_folderGeneration) {
    const auto saved = m_state.selectedImageIndex.get();
    Dispatch::mainAsync([self, saved, selectionDelayMs] {
      if (self) self->refreshSelection(saved, selectionDelayMs);
    });
  }
  Dispatch::mainAfter(200, this, [self, path, fileName, afterGrant] {
    if (!self) return;
    if (afterGrant) {
      ThumbnailReloadService::shared().requestReload(path);
      log(QStringLiteral("权限授权后已请求缩略图重载(去重): ") + fileName);
    } else {
      self->requestThumbnailReload(path, fileName);
    }
  });
}

void StatusBarView11::rotateAfterPermissionGrant(const QString& fileName, const QString& folderPath, bool rotated) {
  // The retried rotation decides: success steps only after it turned the file.
  if (!rotated) {
    showRotateFailure(fileName);
    return;
  }
  log(QStringLiteral("权限授权成功，执行旋转: ") + fileName);
  const bool sameFolder = m_state.originalFolderPath.get() == std::optional<QString>(folderPath);
  const QString path = QDir(folderPath).filePath(fileName);
  afterRewrite(path, fileName, 100, true, sameFolder ? m_folderGeneration : m_folderGeneration + 1);
}

void StatusBarView11::refreshSelection(std::optional<int> saved, int delayMs) {
  m_state.selectedImageIndex = std::nullopt;
  QPointer<QELModeState> target(&m_state);
  Dispatch::mainAfter(delayMs, &m_state, [target, saved] {
    if (!target) return;
    // The list may have shrunk meanwhile; never leave an index past its end.
    std::optional<int> index = saved;
    const int count = int(target->imageFiles->size());
    if (index && *index >= count) index = count > 0 ? std::optional<int>(count - 1) : std::nullopt;
    target->selectedImageIndex = index;
  });
}

void StatusBarView11::requestThumbnailReload(const QString& path, const QString& fileName) {
  ThumbnailReloadService::shared().requestReload(path);
  log(QStringLiteral("已请求缩略图重载(去重): ") + fileName);
}

void StatusBarView11::showRotateFailure(const QString& fileName, bool mirrored) {
  if (mirrored) {
    m_state.showRotateError(QStringLiteral("无法旋转 ") + fileName +
                            QStringLiteral("：镜像方向的图像不重新编码就无法旋转，文件未改动"));
    return;
  }
  m_state.showRotateError(QStringLiteral("无法旋转 ") + fileName + QStringLiteral("，文件可能被其他程序占用或权限不足"));
}

bool StatusBarView11::waitForPendingRotations(int msecs) { return rotationQueue().waitForDone(msecs); }
