#pragma once
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVariantAnimation;
class ClassifierPanelActionButton;

// One tile of the classifier panel: the folder-wide tool it starts.
struct ClassifierPanelAction {
  QString id;           // stable within the list
  QString title;        // under the icon and as the tooltip, verbatim
  QString systemImage;  // symbol name in the icon table
  std::function<void()> action;
};

// The four folder tools creative mode offers, in the order they stand; the
// root only supplies what each one starts.
QList<ClassifierPanelAction> classifierPanelActions(std::function<void()> startNameGrouping,
                                                    std::function<void()> startPrefixCleanup,
                                                    std::function<void()> startWatermarkReading,
                                                    std::function<void()> startOrganizeByAppID);

// A column of the tile grid: a fixed width, or a flexible one sharing what is
// left between `minimum` and `maximum`; `spacing` separates it from the next.
struct ClassifierGridColumn {
  enum class Kind { fixed, flexible };
  Kind kind = Kind::flexible;
  double minimum = 10;                 // the width of a fixed column
  std::optional<double> maximum;       // none: no upper bound
  double spacing = 14;

  static ClassifierGridColumn fixed(double width, double spacing = 14) {
    return {Kind::fixed, width, width, spacing};
  }
  static ClassifierGridColumn flexible(double minimum = 10, std::optional<double> maximum = std::nullopt,
                                       double spacing = 14) {
    return {Kind::flexible, minimum, maximum, spacing};
  }
};

// The widths of `columns` across `width`: fixed ones as given, the flexible
// ones sharing the rest equally, each kept within its bounds.
QList<double> classifierColumnWidths(const QList<ClassifierGridColumn>& columns, double width);

// The classifier card laid over the whole window: a dimmed backdrop and a card
// of fixed size with a header and a grid of tiles. It only presents: a tile
// runs its action and then `onClose`; the backdrop and the close button call
// `onClose`; hiding is the owner's business.
class ClassifierPanelOverlayView : public QWidget {
  Q_OBJECT
 public:
  // What creative mode's root passes.
  static constexpr double kRootPanelWidth = 520;
  static constexpr double kRootPanelHeight = 280;
  static QList<ClassifierGridColumn> rootColumns();

  // Fills `parent` and follows its size.
  ClassifierPanelOverlayView(QList<ClassifierPanelAction> actions, std::function<void()> onClose, double panelWidth,
                             double panelHeight, QList<ClassifierGridColumn> columns, QWidget* parent = nullptr);

  const QList<ClassifierPanelAction>& actions() const { return m_actions; }
  QWidget* card() const { return m_card; }
  QAbstractButton* closeButton() const { return m_close; }
  // The tiles in display order.
  QList<QAbstractButton*> tiles() const;
  // Where the card stands when fully shown, in the overlay's coordinates.
  QRect cardRect() const;

  // The card comes down from the top edge while the overlay fades in; on the
  // way out it goes back up fading, and `done` runs when it has gone.
  void present();
  void dismiss(std::function<void()> done = {});
  bool isTransitioning() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void layoutCard();
  void layoutContent();
  void setPresence(double presence);
  void runTransition(double to, std::function<void()> done);

  QList<ClassifierPanelAction> m_actions;
  std::function<void()> m_onClose;
  double m_panelWidth;
  double m_panelHeight;
  QList<ClassifierGridColumn> m_columns;

  QWidget* m_card = nullptr;
  QWidget* m_content = nullptr;  // header, divider and grid, centred in the card
  QWidget* m_header = nullptr;
  QWidget* m_headerSymbol = nullptr;
  QLabel* m_headerTitle = nullptr;
  QAbstractButton* m_close = nullptr;
  QWidget* m_divider = nullptr;
  QList<ClassifierPanelActionButton*> m_tiles;
  QWidget* m_outline = nullptr;

  QImage m_shadow;        // the card's blurred shadow, made for its size
  double m_presence = 1;  // 0: gone above the top edge and faded out
  QVariantAnimation* m_transition = nullptr;
  double m_transitionTarget = 1;
  std::function<void()> m_transitionDone;
  bool m_backdropPressed = false;
};
