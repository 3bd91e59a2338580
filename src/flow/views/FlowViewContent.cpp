// The content area (flow, directory map or favourites channel), the mode
// badge, the map's callbacks and opening the shown folder in the file manager.
#include <QStackedWidget>

#include "flow/views/FlowAutoScroll.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowView.h"
#include "flow/cards/views/FinderService.h"
#include "flow/dirmap/views/FlowMapView.h"

namespace {
FlowView::PageMaker& favouritesPageMaker() {
  static FlowView::PageMaker maker;
  return maker;
}
}  // namespace

void FlowView::setFavouritesPageMaker(PageMaker maker) { favouritesPageMaker() = std::move(maker); }

void FlowView::syncContentPage() {
  if (isFavourChannelActive) {
    if (!m_favourView) {
      // Without a maker (a flow on its own) an empty page still covers the flow.
      m_favourView = favouritesPageMaker() ? favouritesPageMaker()(m_content) : new QWidget(m_content);
      m_content->addWidget(m_favourView);
    }
    m_content->setCurrentWidget(m_favourView);
  } else if (m_favourView) {
    // Made afresh at every showing: it keeps nothing between them.
    m_content->removeWidget(m_favourView);
    m_favourView->deleteLater();
    m_favourView = nullptr;
  }
  const auto root = isFlowMapMode && !isFavourChannelActive ? mapRootPath() : std::nullopt;
  if (root && (!m_mapView || m_mapViewRoot != *root)) {
    if (m_mapView) {
      m_content->removeWidget(m_mapView);
      m_mapView->deleteLater();
    }
    m_mapView = new FlowMapView(
        *root, [this](const QString& p) { selectMapDirectory(p); }, [this](const QString& p) { openMapDirectory(p); },
        Binding<std::optional<QString>>([this] { return flowMapSelectedPath; },
                                        [this](const std::optional<QString>& p) { flowMapSelectedPath = p; }),
        m_content);
    m_mapViewRoot = *root;
    m_content->addWidget(m_mapView);
  } else if (!root && m_mapView) {
    m_content->removeWidget(m_mapView);
    m_mapView->deleteLater();
    m_mapView = nullptr;
  }
  if (!isFavourChannelActive) m_content->setCurrentWidget(root ? static_cast<QWidget*>(m_mapView) : m_scrollArea);
  // The map mode without a root shows an empty area.
  m_scrollArea->viewport()->setVisible(!isFlowMapMode);
  m_autoScroll->setRunning(isAutoScrollRunning && !isFavourChannelActive && !isFlowMapMode);
  emit panelsChanged();
}

QString FlowView::flowModeBadge() const {
  return isFlowMapMode ? QStringLiteral("模式2·DIR-MAP") : QStringLiteral("模式1·FLOW");
}

void FlowView::toggleFlowMapMode() {
  isFlowMapMode = !isFlowMapMode;
  syncContentPage();
}

// The map shows the folder on screen: the current folder, else the root.
std::optional<QString> FlowView::mapRootPath() const {
  if (currentFolderURL) return currentFolderURL->toLocalFile();
  if (resolvedURL) return resolvedURL->toLocalFile();
  if (!homePath.isEmpty()) return homePath;
  return std::nullopt;
}

void FlowView::selectMapDirectory(const QString& path) { flowMapSelectedPath = path; }

void FlowView::openMapDirectory(const QString& path) {
  enteredFromFlowMap = true;
  flowMapEntryPath = flowMapSelectedPath;
  openFolderFromMap(path, false);
  syncContentPage();
}

void FlowView::openCurrentFolderInFinder() {
  std::optional<QUrl> fallback = resolvedURL;
  FinderService::shared().openInFinder(currentFolderURL, fallback, homePath);
}
