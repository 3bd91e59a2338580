#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "flow/FlowModel.h"
#include "flow/FlowSession.h"

class ChannelBar;
class FlowAutoScrollBridge;
class FlowColumnOverlay;
class FlowMapView;
class QKeyEvent;
class QStackedWidget;
class FlowScrollArea;
class FlowTopBar;
class FoldCardSelectionManager;

// The HOME tab's folder browser on screen: the channel bar beside the flow
// column (top bar over one painted, virtualised scroll area of keyword
// labels, folder cards and masonry image columns). It paints the session's
// model and forwards input to the session (`FlowSession`, which owns the
// state and every operation). The main window makes a new one each time the
// tab is shown; the session lives as long as the widget.
class FlowView : public QWidget {
  Q_OBJECT
 public:
  explicit FlowView(QWidget* parent = nullptr);
  ~FlowView() override;

  FlowSession& session() { return m_session; }
  const FlowSession& session() const { return m_session; }
  // The flow's state; the widgets of the screen observe it.
  FlowModel& model() { return m_session.model(); }
  const FlowModel& model() const { return m_session.model(); }
  FoldCardSelectionManager& foldCardSelectionManager() const;

  // The flow's key table; true when the key was handled.
  bool handleKey(QKeyEvent* event);
  // The flow column takes the keys; with the map or the favourites on screen
  // the screen itself does.
  void focusFlow();
  void openFoldTools();
  void openCurrentFolderInFinder();

  FlowScrollArea* scrollArea() const { return m_scrollArea; }
  FlowTopBar* topBar() const { return m_topBar; }
  ChannelBar* channelBar() const { return m_channelBar; }
  FlowColumnOverlay* overlay() const { return m_overlay; }
  FlowMapView* mapView() const { return m_mapView; }
  QWidget* favourView() const { return m_favourView; }
  FlowAutoScrollBridge* autoScroll() const { return m_autoScroll; }
  QWidget* foldToolsSheet() const { return m_foldToolsSheet; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The page the model asks for: the flow, the directory map or the
  // favourites channel; the auto-scroll moves only over the flow.
  void syncContentPage();
  void syncAutoScroll();

  // First member: made before the widgets that observe its model.
  FlowSession m_session;
  ChannelBar* m_channelBar = nullptr;
  FlowTopBar* m_topBar = nullptr;
  FlowScrollArea* m_scrollArea = nullptr;
  FlowColumnOverlay* m_overlay = nullptr;
  QWidget* m_column = nullptr;
  QStackedWidget* m_content = nullptr;
  FlowMapView* m_mapView = nullptr;
  QString m_mapViewRoot;
  QWidget* m_favourView = nullptr;
  FlowAutoScrollBridge* m_autoScroll = nullptr;
  QWidget* m_foldToolsSheet = nullptr;
  bool m_restored = false;
};
