#pragma once
#include <QList>
#include <QObject>
#include <QRectF>
#include <QUrl>
#include <functional>
#include <optional>

#include "favourites/FavourType.h"

class FavourManager;
class MarkKeyHandler;
class QPainter;
class QTimer;

// The toolbar that slides up over a resting pointer on an image card: a heart
// that switches the favourite, a button that shows the type and opens the
// type selector, an empty third. 3 s without movement take its background
// away (semi-hidden); while it shows, the mark keys set the type. The host
// (one per flow) points it at the hovered card and paints it over the card.
class ImageCardHoverTool : public QObject {
  Q_OBJECT
 public:
  static constexpr double kToolbarHeight = 36;

  explicit ImageCardHoverTool(FavourManager& favourManager, QObject* parent = nullptr);
  ~ImageCardHoverTool() override;

  // A new file: the state is cleared and read again from the store (on its
  // worker; the answer comes on the main queue).
  void setUrl(const QUrl& url);
  QUrl url() const { return m_url; }
  QString standardizedPath() const;
  QString fileName() const;

  bool isHovered = false;
  bool showToolbar = false;
  bool isSemiHidden = false;
  bool showTypeSelector = false;
  bool isFavour = false;
  std::optional<FavourType> favourType;
  bool isHoveringToolbar = false;
  bool debugLoggingEnabled = false;
  double showDelay = 0.3;
  double semiHideDelay = 3.0;

  void toggleFavour();
  void selectFavourType(FavourType type);
  void clearFavourType();
  void openTypeSelector();
  void closeTypeSelector();
  // Reads the store again; the state changes when the answer is back.
  void loadFavourState();
  // Marks written or reads asked for whose answers are not back yet.
  // How many marks were asked to be written so far.
  quint64 writesAsked() const { return m_writesAsked; }
  bool hasPendingWork() const { return m_pendingWrites + m_pendingReads > 0 || !m_waitingForState.isEmpty(); }

  void handleCardHover(bool hovered);
  void handleToolbarHover(bool hovered);
  void restartSemiHideTimer();
  void showDelayFired();
  void semiHideFired();
  void handleMarkKey(QChar key);

  bool isShowDelayPending() const;
  bool isSemiHideTimerRunning() const;
  // Until the toolbar semi-hides, in milliseconds (-1: not waiting).
  int semiHideRemainingMs() const;
  // The mark keys are caught only while the toolbar shows over a hovered card.
  bool markKeysActive() const;
  MarkKeyHandler& markKeyHandler() const { return *m_markKeys; }

  // --- Geometry in the card's thumbnail area ---
  enum class Part { none, toolbar, heart, typeButton, dimmedArea, panel, close, typeCell, trash };
  struct Hit {
    Part part = Part::none;
    int typeIndex = -1;  // for typeCell: position in FavourType::allCases()
  };
  static QRectF toolbarRect(const QRectF& area);
  static QRectF selectorPanelRect(const QRectF& area);
  static QRectF closeButtonRect(const QRectF& area);
  // Eleven type cells in declared order, then the trash cell.
  static QList<QRectF> selectorCellRects(const QRectF& area);
  // What lies under `point` as drawn now.
  Hit hitTest(const QRectF& area, const QPointF& point) const;
  // A click at `point`; true when the tool took it.
  bool click(const QRectF& area, const QPointF& point);
  // Everything the tool draws, for the host's repaint.
  QRectF paintedRect(const QRectF& area) const;

  void paint(QPainter& painter, const QRectF& area) const;

 signals:
  // Any visible state changed: the host repaints.
  void changed();
  // The store did not write a mark the person made; `why` is for them.
  // `write` numbers the mark among those asked (writesAsked()).
  void writeRefused(const QString& why, quint64 write);

 private:
  void setState(bool& field, bool value);
  void updateMarkKeys();
  static void post(const QString& standardizedPath);
  void want(bool favour, std::optional<FavourType> type);
  // False for an answer about a card left since.
  bool finishWrite(quint64 generation);
  bool deferUntilKnown(std::function<void()> action);
  void paintToolbar(QPainter& painter, const QRectF& area) const;
  void paintSelector(QPainter& painter, const QRectF& area) const;

  FavourManager& m_favourManager;
  QUrl m_url;
  QTimer* m_showDelayTimer;
  QTimer* m_mouseMoveTimer;
  MarkKeyHandler* m_markKeys;
  quint64 m_generation = 0;  // one per card shown
  int m_pendingWrites = 0;
  quint64 m_writesAsked = 0;
  int m_pendingReads = 0;
  // The state once every write asked for is done: the base of the next mark.
  bool m_wantedFavour = false;
  std::optional<FavourType> m_wantedType;
  quint64 m_wantSerial = 0;
  // Until the card's first read is back, marks wait for it.
  bool m_stateKnown = true;
  QList<std::function<void()>> m_waitingForState;
};
