#pragma once
#include <QImage>
#include <QSize>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QScrollArea;
class QVariantAnimation;

// A card laid over the whole window on a dimmed backdrop: it fills its parent
// and follows its size, paints the backdrop, the card's shadow, face and
// outline, and slides the card in from the top edge. A tap on the backdrop
// closes; closing only calls `onClose`, hiding is the owner's business.
// A card larger than the overlay is cut to it and its body scrolls, so every
// part of it can be reached in a small window.
class FloatingCardOverlay : public QWidget {
  Q_OBJECT
 public:
  FloatingCardOverlay(std::function<void()> onClose, QWidget* parent);

  QWidget* card() const { return m_card; }
  // What the card holds: subclasses build on it. It is as wide as the card
  // shows and at least `cardSize()` high, scrolling where the card is cut.
  QWidget* body() const { return m_body; }
  QScrollArea* bodyScroll() const { return m_scroll; }
  // Where the card stands when fully shown, in the overlay's coordinates:
  // centred, and never closer than `kEdgeGap` to the overlay's edges.
  QRect cardRect() const;
  static constexpr int kEdgeGap = 12;

  // The card comes down from the top edge while the overlay fades in; on the
  // way out it goes back up fading, and `done` runs when it has gone.
  void present();
  void dismiss(std::function<void()> done = {});
  bool isTransitioning() const;

 protected:
  // The card's size when fully shown, as room allows (`cardRect`).
  virtual QSize cardSize() const = 0;
  // Places the card for its size and the transition; a subclass extends it
  // to lay out what the card holds. Subclasses call it once they are built.
  virtual void layoutCard();
  // A press and a release both on the backdrop; closes by default.
  virtual void backdropTapped();

  const std::function<void()>& onClose() const { return m_onClose; }
  // Calls `onClose`, which may take the overlay down.
  void closePanel();
  // Drawn over the card's children, as the card's clip edge.
  QWidget* cardOutline() const { return m_outline; }
  // The header's close button: an xmark that closes the overlay.
  QAbstractButton* makeCloseButton(const QString& objectName, QWidget* parent);
  // A hairline in the separator colour.
  static QWidget* makeDivider(QWidget* parent);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setPresence(double presence);
  void runTransition(double to, std::function<void()> done);

  std::function<void()> m_onClose;
  QWidget* m_card = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_body = nullptr;
  QWidget* m_outline = nullptr;

  QImage m_shadow;        // the card's blurred shadow, made for its size
  double m_presence = 1;  // 0: gone above the top edge and faded out
  QVariantAnimation* m_transition = nullptr;
  double m_transitionTarget = 1;
  std::function<void()> m_transitionDone;
  bool m_backdropPressed = false;
};
