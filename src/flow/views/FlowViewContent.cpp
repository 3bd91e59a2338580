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
  if (m_model.isFavourChannelActive) {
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
  const auto root = m_model.isFlowMapMode && !m_model.isFavourChannelActive ? mapRootPath() : std::nullopt;
  if (root && (!m_mapView || m_mapViewRoot != *root)) {
    if (m_mapView) {
      m_content->removeWidget(m_mapView);
      m_mapView->deleteLater();
    }
    m_mapView = new FlowMapView(
        *root, [this](const QString& p) { selectMapDirectory(p); }, [this](const QString& p) { openMapDirectory(p); },
        Binding<std::optional<QString>>([this] { return m_model.flowMapSelectedPath.get(); },
                                        [this](const std::optional<QString>& p) { m_model.flowMapSelectedPath = p; }),
        m_content);
    m_mapViewRoot = *root;
    m_content->addWidget(m_mapView);
  } else if (!root && m_mapView) {
    m_content->removeWidget(m_mapView);
    m_mapView->deleteLater();
    m_mapView = nullptr;
  }
  if (!m_model.isFavourChannelActive) m_content->setCurrentWidget(root ? static_cast<QWidget*>(m_mapView) : m_scrollArea);
  // The map mode without a root shows an empty area.
  m_scrollArea->viewport()->setVisible(!m_model.isFlowMapMode);
  m_autoScroll->setRunning(m_model.isAutoScrollRunning && !m_model.isFavourChannelActive && !m_model.isFlowMapMode);
}

QString FlowView::flowModeBadge() const {
  return m_model.isFlowMapMode ? QStringLiteral("模式2·DIR-MAP") : QStringLiteral("模式1·FLOW");
}

void FlowView::toggleFlowMapMode() {
  m_model.isFlowMapMode = !m_model.isFlowMapMode;
  syncContentPage();
}

// The map shows the folder on screen: the current folder, else the root.
std::optional<QString> FlowView::mapRootPath() const {
  if (m_model.currentFolderURL->has_value()) return m_model.currentFolderURL.get()->toLocalFile();
  if (m_model.resolvedURL->has_value()) return m_model.resolvedURL.get()->toLocalFile();
  if (!m_model.homePath->isEmpty()) return m_model.homePath;
  return std::nullopt;
}

void FlowView::selectMapDirectory(const QString& path) { m_model.flowMapSelectedPath = path; }

void FlowView::openMapDirectory(const QString& path) {
  m_model.enteredFromFlowMap = true;
  m_model.flowMapEntryPath = m_model.flowMapSelectedPath.get();
  openFolderFromMap(path, false);
  syncContentPage();
}

void FlowView::openCurrentFolderInFinder() {
  std::optional<QUrl> fallback = m_model.resolvedURL;
  FinderService::shared().openInFinder(m_model.currentFolderURL, fallback, m_model.homePath);
}
