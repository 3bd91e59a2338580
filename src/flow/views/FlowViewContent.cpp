// The content area (flow, directory map or favourites channel), the fold-card
// tool sheet and opening the shown folder in the file manager.
#include <QStackedWidget>

#include "favourites/FavourManager.h"
#include "flow/cards/views/FinderService.h"
#include "flow/dirmap/views/FlowMapView.h"
#include "flow/views/ChannelFavourView.h"
#include "flow/views/FlowAutoScroll.h"
#include "flow/views/FlowFoldToolsSheet.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowView.h"

// Brings the pages in line with the model and may be called at any time: the favourites page is
// settled first, then the map, then which page is current.
void FlowView::syncContentPage() {
  const FlowModel& model = m_session.model();
  if (model.isFavourChannelActive) {
    if (!m_favourView) {
      m_favourView = new ChannelFavourView(FavourManager::shared(), m_content);
      m_content->addWidget(m_favourView);
    }
    m_content->setCurrentWidget(m_favourView);
  } else if (m_favourView) {
    // Made afresh at every showing: it keeps nothing between them.
    m_content->removeWidget(m_favourView);
    // Deleted later, as the call may come from one of the view's own signals; the pointer is
    // cleared at once so that nothing here uses it again.
    m_favourView->deleteLater();
    m_favourView = nullptr;
  }
  // Empty while the favourites are active, so opening them also drops the map page.
  const auto root = model.isFlowMapMode && !model.isFavourChannelActive ? m_session.mapRootPath() : std::nullopt;
  // An unchanged root keeps the existing map view; only another root, say /A/B after /A, builds a
  // new one.
  if (root && (!m_mapView || m_mapViewRoot != *root)) {
    if (m_mapView) {
      m_content->removeWidget(m_mapView);
      m_mapView->deleteLater();
    }
    FlowModel& flowModel = m_session.model();
    m_mapView = new FlowMapView(
        *root, [this](const QString& p) { m_session.selectMapDirectory(p); },
        [this](const QString& p) { m_session.openMapDirectory(p); },
        Binding<std::optional<QString>>([&flowModel] { return flowModel.flowMapSelectedPath.get(); },
                                        [&flowModel](const std::optional<QString>& p) { flowModel.flowMapSelectedPath = p; }),
        m_content);
    m_mapViewRoot = *root;
    m_content->addWidget(m_mapView);
  } else if (!root && m_mapView) {
    m_content->removeWidget(m_mapView);
    m_mapView->deleteLater();
    m_mapView = nullptr;
  }
  // The favourites page was made current above. Otherwise the map shows if there is a root, and
  // the scroll area if not.
  if (!model.isFavourChannelActive) m_content->setCurrentWidget(root ? static_cast<QWidget*>(m_mapView) : m_scrollArea);
  // The map mode without a root shows an empty area.
  m_scrollArea->viewport()->setVisible(!model.isFlowMapMode);
  syncAutoScroll();
}

void FlowView::syncAutoScroll() {
  const FlowModel& model = m_session.model();
  // The model's flag stays set while another page covers the flow, so the movement resumes when
  // the flow returns.
  const bool running = model.isAutoScrollRunning && !model.isFavourChannelActive && !model.isFlowMapMode;
  if (running != m_autoScroll->isActive()) m_autoScroll->setRunning(running);
}

void FlowView::openFoldTools() {
  if (!m_foldToolsSheet) {
    auto* sheet = new FlowFoldToolsSheet(m_session, this);
    sheet->setWindowModality(Qt::WindowModal);
    // Emitted however the sheet is closed, so the flag cannot stay set behind a closed sheet.
    connect(sheet, &QDialog::finished, this, [this] { m_session.model().showingFoldTools = false; });
    m_foldToolsSheet = sheet;
  }
  m_session.model().showingFoldTools = true;
  // The sheet is made once and reused, so its content is renewed at each opening.
  static_cast<FlowFoldToolsSheet*>(m_foldToolsSheet)->refresh();
  // Returns at once; the closing is reported through the finished signal.
  static_cast<QDialog*>(m_foldToolsSheet)->open();
}

void FlowView::openCurrentFolderInFinder() {
  const FlowModel& model = m_session.model();
  std::optional<QUrl> fallback = model.resolvedURL;
  // Passes the shown folder, the opened root and the home path together and leaves the choice to
  // the service.
  FinderService::shared().openInFinder(model.currentFolderURL, fallback, model.homePath);
}
