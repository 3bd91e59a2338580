/*
 * Shows the selected picture of the browse state, or a prompt, by switching between two pages of a
 * stack. State changes are filtered by field and merged into one later refresh(), which compares
 * the selection with what the image view already holds and loads only when the picture or its
 * folder differs. The constructor and showEvent() call refresh() directly.
 */
#include "browse/common/PreviewArea.h"

#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "browse/common/BrowseModeRoot.h"
#include "state/QELModeState.h"
#include "services/images/PreviewPreloadService.h"
#include "ui/ChromeWidgets.h"

namespace {

using F = QELModeState::Field;

class Placeholder : public QWidget {
 public:
  Placeholder(const std::function<PreviewArea::Colors()>& colors, QWidget* parent) : QWidget(parent), m_colors(colors) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const PreviewArea::Colors c = m_colors();
    QPainter p(this);
    p.fillRect(rect(), c.background);
    PreviewImage::paintMessage(p, rect(), QStringLiteral("photo"), 48, c.promptSymbol, 0,
                               {{ChromeFonts::headline(), QStringLiteral("选择图像进行预览"), c.promptText}});
  }

 private:
  std::function<PreviewArea::Colors()> m_colors;
};

}  // namespace

PreviewArea::PreviewArea(QELModeState& state, Options options, QWidget* parent)
    : QWidget(parent), m_state(state), m_options(std::move(options)) {
  // The least the page's split gives a pane it shows (narrower, it hides
  // it): a pane inside another never runs wider than the room it gets.
  setMinimumWidth(BrowseModeRoot::kLeastPreviewWidth);
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 1, 0);  // room for the trailing divider
  m_layout->setSpacing(0);
  auto* body = new QWidget(this);
  m_stack = new QStackedLayout(body);
  m_placeholder = new Placeholder(m_options.colors, body);
  m_imageView = new PreviewImage(PreviewPreloadService::shared(), m_options.image, m_options.logPrefix, body);
  m_stack->addWidget(m_placeholder);
  m_stack->addWidget(m_imageView);
  m_layout->addWidget(body, 1);

  // In this switch `break` leads on to the refresh request, while `return` drops the change. A
  // field that refresh() starts to read needs a case here, or the pane goes stale when it changes.
  connect(&state, &Observable::changed, this, [this](int field) {
    switch (F(field)) {
      case F::selectedImageIndex:
      case F::imageFiles:
      case F::originalFolderPath:
      case F::folderBookmarkData:
        break;
      case F::rotationOverrides:
        if (m_options.followsRotationOverrides) break;
        return;
      default:
        return;
    }
    // Writes made together (a selection move, a folder load) are shown once.
    m_refreshLater.request();
  });
  // During construction the virtual refreshHeader() resolves to this class's empty one, so a
  // subclass's header is first filled by a later refresh, such as the one in showEvent().
  refresh();
}

void PreviewArea::setHeader(QWidget* header) { m_layout->insertWidget(0, header); }

bool PreviewArea::showsPlaceholder() const { return m_stack->currentWidget() == m_placeholder; }

// Overrides are keyed by full path, so the name is resolved first; without a path or an entry the
// turn is 0.
double PreviewArea::rotationOverride(const QString& fileName) const {
  if (!m_options.followsRotationOverrides) return 0;
  const auto path = m_state.filePath(fileName);
  return path ? m_state.rotationOverrides->value(*path, 0.0) : 0.0;
}

void PreviewArea::refresh() {
  refreshHeader();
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
  // The identity holds only index and name: "a.jpg" at index 3 gives "preview-3-a.jpg" in two
  // different folders, so the folder is compared as well.
  if (m_imageView->identity() != PreviewImage::identityFor(*index, *name) || m_imageView->folderPath() != folder) {
    m_imageView->present(*name, folder, m_state.folderBookmarkData.get(), *index, extra);
  } else {
    m_imageView->setExtraRotation(extra);
  }
  // A refresh that keeps the index, such as one for a new rotation, asks for no second preload.
  if (m_preloadedFor != index) {
    m_preloadedFor = index;
    schedulePreloads(*index);
  }
}

void PreviewArea::schedulePreloads(int index) {
  PreviewPreloadService::shared().preloadAdjacent(index, m_state.imageFiles.get(), m_state.originalFolderPath.get(),
                                                  m_state.folderBookmarkData.get(),
                                                  m_state.lastNavigationDirection.get());
}

void PreviewArea::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Coming on screen counts as a first display for the preload.
  m_preloadedFor.reset();
  refresh();
}

// Children paint over their parent, so the divider shows only because the layout's right margin
// leaves the column at width() - 1 uncovered. Change the two together.
void PreviewArea::paintEvent(QPaintEvent*) {
  const Colors c = m_options.colors();
  QPainter p(this);
  p.fillRect(rect(), c.background);
  p.fillRect(QRect(width() - 1, 0, 1, height()), c.divider);
}
