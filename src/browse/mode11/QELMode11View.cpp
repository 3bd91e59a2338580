/*
 * Builds the panes of the creative mode view, opens and closes the panels floating over them, and
 * keeps those panels stacked and placed. Toolbar callbacks lead to the open, close and toggle
 * methods, and a panel's own close request comes back to the same methods. The QPointer members
 * double as the open flags: a set pointer means the panel is showing, so closing clears the
 * pointer at once and leaves deletion to the event loop. Opening a panel ends in restackOverlays,
 * and changes that affect the histogram or the progress card also go through placeOverlays.
 */
#include "browse/mode11/QELMode11View.h"

#include <QPointer>
#include <algorithm>

#include "analysis/histogram/views/HistogramOverlayView.h"
#include "analysis/pose/panel/views/PosePanelOverlay.h"
#include "state/QELModeState.h"
#include "browse/mode11/BrowseAreaView11.h"
#include "browse/mode11/PreviewAreaView11.h"
#include "browse/mode11/StatusBarView11.h"
#include "browse/mode11/ToolbarView11.h"
#include "platform/BackgroundAnswers.h"
#include "platform/NotificationCenter.h"
#include "report/views/AssistantRollOverlay.h"

namespace {

using F = QELModeState::Field;

}  // namespace

// creativeRules is static because it runs as an argument to the base constructor, before this
// object's members exist. m_tools is made from the base's session, so it is ready for
// buildProgressCard and followTools.
QELMode11View::QELMode11View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : BrowseModeRoot(std::move(isFullScreen), state, QStringLiteral("QELMode11View"), AppMode::creative,
                     creativeRules(), parent),
      m_tools(new CreativeTools(session())) {
  buildPanes();
  buildProgressCard();
  followTools();
  watchFolderChanges();

  // Posted by the roll screens; anything but a text "folderPath" is ignored.
  // The observer goes with this view.
  NotificationCenter::defaultCenter().addObserver(
      QStringLiteral("OpenFolderForRoll"), this, [this](const Notification& note) {
        const QVariant path = note.userInfo.value(QStringLiteral("folderPath"));
        // A missing key gives an invalid QVariant, which fails this test too.
        if (path.typeId() != QMetaType::QString) return;
        // Posted from any thread; the folder is opened on the GUI thread.
        Background::onMain(this, [this, path = path.toString()] { selectFolder(QUrl::fromLocalFile(path)); });
      });
}

QELMode11View::~QELMode11View() { NotificationCenter::defaultCenter().removeObservers(this); }

void QELMode11View::buildPanes() {
  // The child widgets keep these callbacks, so each one holds a guarded pointer and does nothing
  // once the view is gone.
  QPointer<QELMode11View> self(this);
  const auto copy = [self] {
    if (self) self->copyFolderPath();
  };
  const auto open = [self] {
    if (self) self->openFolderPath();
  };
  m_preview = new PreviewAreaView11(state(), this);
  ToolbarView11::Callbacks callbacks;
  callbacks.onFolderSelect = [self](const QUrl& url) {
    if (self) self->selectFolder(url);
  };
  callbacks.onCopyPath = copy;
  callbacks.onOpenPath = open;
  callbacks.onDirPanel = [self] {
    if (self) self->openDirPanel();
  };
  callbacks.onAssistantRoll = [self] {
    AssistantRollOverlay::logFeatureBanner();
    if (self) self->openAssistantRoll();
  };
  callbacks.onHistogram = [self] {
    if (self) self->toggleHistogram();
  };
  callbacks.onPosePanel = [self] {
    if (self) self->openPosePanel();
  };
  callbacks.onClassifierPanel = [self] {
    if (self) self->openClassifierPanel();
  };
  m_toolbar = new ToolbarView11(state(), isFullScreen(), callbacks, this);
  // A click lands after a green label still waiting for a second "4".
  const auto select = imageSelectAction();
  m_browse = new BrowseAreaView11(state(), [self, select](int index) {
    if (self) self->flushPendingKey4();
    select(index);
  }, this);
  m_statusBar = new StatusBarView11(state(), copy, open, this);

  layOutPreviewBesideColumn(m_preview, m_toolbar, m_browse, m_statusBar);
}


void QELMode11View::loadFolder() { loadFolderInBackground(); }

// The wider of the two bars decides, so neither is squeezed. A bar not built yet counts as 0.
int QELMode11View::comfortableColumnWidth() const {
  return std::max(m_statusBar ? m_statusBar->comfortableWidth() : 0, m_toolbar ? m_toolbar->comfortableWidth() : 0);
}

void QELMode11View::watchFolderChanges() {
  connect(&state(), &Observable::changed, this, [this](int field) {
    // One signal reports changes to all state fields, so the others are filtered out here. A
    // closed panel needs no update: showDirPanel hands it the current path when it opens.
    if (F(field) != F::originalFolderPath) return;
    if (m_dirPanel) m_dirPanel->setFolderPath(state().originalFolderPath.get());
  });
}

BrowseModeRoot::Rules QELMode11View::creativeRules() {
  Rules rules;
  // A bookmark that no longer resolves stops the label: the file is not
  // reached another way behind the user's back.
  rules.onBookmarkFailure = Culling::OnBookmarkFailure::giveUp;
  return rules;
}

// MARK: overlays

AssistantRollOverlay* QELMode11View::assistantOverlay() const { return m_assistant.data(); }
HistogramOverlayView* QELMode11View::histogramOverlay() const { return m_histogram.data(); }
PosePanelOverlay* QELMode11View::posePanel() const { return m_posePanel.data(); }

// Raising each panel in turn leaves the last one on top, whatever order they were opened in.
// closeTopPanel walks the same order from the other end, so the two must be changed together.
void QELMode11View::restackOverlays() {
  // Later in this list is drawn higher; the flags are independent.
  for (QWidget* w : std::initializer_list<QWidget*>{m_assistant, m_posePanel, m_histogram, m_dirPanel, m_classifier})
    if (w) w->raise();
  // A running tool's card goes above the panels just raised.
  if (m_tools->progress().showing) m_progressHost->raise();
}

// Sets the geometry of the histogram and the progress card, which no layout manages. It has to run
// again whenever the view's size, the report, the classifier panel, the histogram's offset or the
// card's content changes.
void QELMode11View::placeOverlays() {
  if (m_histogram) {
    // At the top trailing corner, moved by where the user dragged it; below
    // the report's header where it would cover the report's buttons.
    const QSize size = m_histogram->sizeHint();
    // In a view 1000 wide, a histogram 200 wide gets its left edge at 776, which leaves 24 at the
    // right.
    QRect at(QPoint(width() - 24 - size.width(), 72), size);
    if (m_assistant) {
      // The local `size` hides QWidget::size(), hence `this->size()` for the view's own.
      const QRect header = m_assistant->headerRect(this->size());
      // QRect::bottom() is the last row inside the rectangle, so + 1 is the first row below it and
      // 8 is the gap. A header ending at row 99 puts the histogram at 108.
      if (at.intersects(header)) at.moveTop(header.bottom() + 1 + 8);
    }
    // The drag offset is added after the header test, so only the starting spot avoids the header
    // and the user may still drag the histogram over it.
    m_histogram->setGeometry(at.translated(m_histogram->offset()));
  }
  const QSize card = m_progressHost->sizeHint();
  QRect at((width() - card.width()) / 2, (height() - card.height()) / 2, card.width(), card.height());
  if (m_classifier) {
    // The classifier panel's tiles stay in sight and take their clicks (a
    // tool asked for while another runs says so): the card stands below
    // the panel, else above it, else at the bottom edge.
    constexpr int kGap = 12;
    // The card's rectangle is moved by the panel's position to bring it into this view's
    // coordinates.
    const QRect panel = m_classifier->cardRect().translated(m_classifier->pos());
    // With a view 800 high and a card of 100, a panel ending at 650 gives 762, which fits, so the
    // card's top goes to 662. A panel from 150 to 700 gives 812, too low, but 38 above, so the
    // card's bottom goes to 138. A panel from 100 to 700 fails both tests and the card ends at row
    // 799.
    if (panel.bottom() + kGap + card.height() < height())
      at.moveTop(panel.bottom() + kGap);
    else if (panel.top() - kGap - card.height() >= 0)
      at.moveBottom(panel.top() - kGap);
    else
      at.moveBottom(height() - 1);
  }
  m_progressHost->setGeometry(at);
}

void QELMode11View::resizeEvent(QResizeEvent* event) {
  BrowseModeRoot::resizeEvent(event);
  placeOverlays();
}

void QELMode11View::openAssistantRoll() {
  if (m_assistant) return;
  QPointer<QELMode11View> self(this);
  m_assistant = new AssistantRollOverlay(state(), [self] {
    if (self) self->closeAssistantRoll();
  }, this);
  m_assistant->show();
  restackOverlays();
  // The report's header may now cover the histogram's place, so the histogram moves below it.
  placeOverlays();
}

void QELMode11View::closeAssistantRoll() {
  if (m_assistant) {
    m_assistant->hide();
    // Deleted later rather than here, because the call can come from the overlay's own close
    // callback, which is still running.
    m_assistant->deleteLater();
  }
  // Cleared before placeOverlays, so the histogram no longer makes way for a header that is gone.
  m_assistant = nullptr;
  placeOverlays();
}

void QELMode11View::toggleHistogram() {
  if (m_histogram) {
    m_histogram->hide();
    m_histogram->deleteLater();
    m_histogram = nullptr;
    return;
  }
  QPointer<QELMode11View> self(this);
  m_histogram = new HistogramOverlayView(state(), [self] {
    // Without the m_histogram check, a late close request would find no histogram and open a new
    // one.
    if (self && self->m_histogram) self->toggleHistogram();
  }, this);
  connect(m_histogram, &HistogramOverlayView::offsetChanged, this, [this] { placeOverlays(); });
  // Placed before it is shown, so it first appears in its right spot.
  placeOverlays();
  m_histogram->show();
  restackOverlays();
}

void QELMode11View::openPosePanel() {
  if (m_posePanel) return;
  QPointer<QELMode11View> self(this);
  // The panel deletes itself when closed; the pointer then clears.
  m_posePanel = PosePanelOverlay::open(this, state(), [self] {
    if (self) self->setFocus();
  });
  restackOverlays();
}

void QELMode11View::openClassifierPanel() {
  if (m_classifier) return;
  QPointer<QELMode11View> self(this);
  // Turns a CreativeTools start method into a panel action. The member pointer is copied into the
  // action, and the tools are looked up when the tile is used, after the check that the view still
  // exists.
  const auto tool = [self](void (CreativeTools::*start)()) {
    return [self, start] {
      if (self) (self->tools().*start)();
    };
  };
  m_classifier = new ClassifierPanelOverlayView(
      ::classifierPanelActions(tool(&CreativeTools::startNameGrouping), tool(&CreativeTools::startPrefixCleanup),
                               tool(&CreativeTools::startWatermarkReading), tool(&CreativeTools::startOrganizeByAppID)),
      [self] {
        if (self) self->closeClassifierPanel();
      },
      ClassifierPanelOverlayView::kRootPanelWidth, ClassifierPanelOverlayView::kRootPanelHeight,
      ClassifierPanelOverlayView::rootColumns(), this);
  m_classifier->show();
  m_classifier->present();
  restackOverlays();
  // Moves the progress card out of the way of the new panel's tiles.
  placeOverlays();
}

void QELMode11View::closeClassifierPanel() {
  if (!m_classifier) return;
  QPointer<ClassifierPanelOverlayView> panel = m_classifier;
  // Cleared before the dismissal, so the panel counts as closed at once: a second call returns
  // early, the card goes back to the centre and a new panel can be opened. The local guarded
  // pointer keeps the old panel reachable for the callback, and turns null if the panel is
  // destroyed first.
  m_classifier = nullptr;
  placeOverlays();
  panel->dismiss([panel] {
    if (panel) {
      panel->hide();
      panel->deleteLater();
    }
  });
  setFocus();
}

void QELMode11View::openDirPanel() {
  if (!state().originalFolderPath.get()) {
    log(QStringLiteral("无路径可供 DIR PANEL 操作"));
    return;
  }
  showDirPanel(std::nullopt);
}

// Key "4" comes here directly with a tab, the toolbar through openDirPanel without one.
void QELMode11View::showDirPanel(std::optional<DirPanelOverlayView::PanelTab> tab) {
  m_dirPanelInitialTab = tab;
  if (m_dirPanel) return;  // not a toggle
  QPointer<QELMode11View> self(this);
  m_dirPanel = new DirPanelOverlayView(
      state().originalFolderPath.get(),
      [self] {
        if (self) self->copyFolderPath();
      },
      [self] {
        if (self) self->openFolderPath();
      },
      [self] {
        if (self) self->closeDirPanel();
      },
      [self](const QString& jpgFolder) {
        if (self) self->selectFolder(QUrl::fromLocalFile(jpgFolder));
      },
      Binding<std::optional<int>>::to(m_dirPanelSelectedRollIndex), m_dirPanelInitialTab, this);
  m_dirPanel->show();
  m_dirPanel->present();
  restackOverlays();
  // The focus returns to this view, whose keyPressEvent handles the arrows and Escape for the open
  // panel.
  setFocus();
}

void QELMode11View::closeDirPanel() {
  if (QPointer<DirPanelOverlayView> panel = m_dirPanel) {
    m_dirPanel = nullptr;
    panel->dismiss([panel] {
      if (panel) {
        panel->hide();
        panel->deleteLater();
      }
    });
  }
  // Also reset when no panel was open. handleDirPanelArrowKey saves the tab before closing and
  // puts it back afterwards because of this line.
  m_dirPanelInitialTab = std::nullopt;
  setFocus();
}

// MARK: opening a folder

// A grant's repair that left items read-only is shown by the shared root.
void QELMode11View::loadChosenFolder() { folderLoad().loadAfterWriteAccess(); }
