#pragma once
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

#include "state/AppMode.h"
#include "platform/Binding.h"

class QELModeState;
class QTimer;
class QVariantAnimation;

// The small floating control that changes the browse mode of the PROFESSOR
// tab and toggles full screen. Collapsed it shows the current mode's symbol
// and number (the badge); hovering or clicking opens, below the badge, a bar
// with a collapse button, one chip per offered mode and a full-screen button.
// The badge stays put while the bar is open, so the pointer that opened it
// is never over one of the bar's buttons. It never changes the mode itself:
// a chosen mode goes to `onModeChange`.
class ModeSwitcherView : public QWidget {
  Q_OBJECT
 public:
  ModeSwitcherView(QELModeState& state, Binding<AppMode> currentMode, Binding<bool> isFullScreen,
                   std::function<void(AppMode)> onModeChange, QWidget* parent = nullptr);

  // The window calls this when its current mode changed from elsewhere.
  void refresh();

  // The modes that get a chip, in order.
  static QList<AppMode> switcherModes();

  enum class Element { none, collapsedButton, collapseButton, chip, fullScreenButton };
  struct Hit {
    Element element = Element::none;
    std::optional<AppMode> mode;  // for a chip
  };

  bool isExpanded() const { return m_isExpanded; }
  bool isHovered() const { return m_isHovered; }
  bool hasPendingCollapse() const;
  // Where an element is drawn (widget coordinates); empty when not shown.
  // The badge's place (collapsedButton) holds the pointer in both states;
  // the badge is drawn only while the bar is closed.
  QRectF elementRect(Element element, std::optional<AppMode> mode = std::nullopt) const;
  Hit elementAt(const QPointF& pos) const;
  // The open bar (widget coordinates); empty while collapsed.
  QRectF barRect() const;
  // How opaque the collapsed button is drawn: gone once the bar is open.
  double collapsedButtonOpacity() const;
  QString toolTipAt(const QPointF& pos) const;
  // The symbol the full-screen button shows.
  QString fullScreenSymbol() const;

  void handleHover(bool inside);
  void startCollapseTimer();
  void cancelCollapseTimer();
  void expandFromButton();
  void collapse();
  void selectMode(AppMode mode);

  // Every browse-mode page carries a switcher: addTo(page) puts one in the
  // page's top-trailing corner (inset kCornerInset), kept there and above
  // the page's children; a second call returns the same one. The shell
  // registers how a switcher is made (its bindings and mode callback) with
  // setFactory; without one (a page shown on its own) nothing is added.
  static constexpr int kCornerInset = 8;
  // Room between the badge (or the page's top bar) and the open bar.
  static constexpr int kBarGap = 4;
  // The open bar starts no higher than `y` (widget coordinates): the corner
  // keeper puts it below the top bar of a page that names one.
  void setBarTop(int y);
  using Factory = std::function<ModeSwitcherView*(QWidget* parent)>;
  static void setFactory(Factory factory);
  static ModeSwitcherView* addTo(QWidget* page);
  // Room a bar along the page's top keeps at its trailing end, so that its
  // text never sits under the collapsed switcher.
  static int reservedTrailingWidth();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool event(QEvent*) override;
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Spring { expand, clickCollapse, timedCollapse };
  struct Layout;
  Layout computeLayout() const;
  void setExpanded(bool expanded, Spring spring);
  void applySize();

  QELModeState& m_state;
  Binding<AppMode> m_currentMode;
  Binding<bool> m_isFullScreen;
  std::function<void(AppMode)> m_onModeChange;
  bool m_isHovered = false;
  bool m_isExpanded = false;
  bool m_appeared = false;
  bool m_trailingAnchored = false;  // kept at its right edge: badge and bar flush right
  int m_barTop = 0;
  QTimer* m_collapseTimer = nullptr;
  QVariantAnimation* m_transition = nullptr;
  double m_transitionProgress = 1.0;  // 0: the shown layer just appeared, 1: settled
  QPointer<QWidget> m_watchedWindow;
};
