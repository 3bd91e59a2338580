#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "browse/mode11/FloatingCardOverlay.h"

class QAbstractButton;
class QLabel;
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
class ClassifierPanelOverlayView : public FloatingCardOverlay {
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
  QAbstractButton* closeButton() const { return m_close; }
  // The tiles in display order.
  QList<QAbstractButton*> tiles() const;

 protected:
  QSize cardSize() const override;
  void layoutCard() override;

 private:
  void layoutContent();

  QList<ClassifierPanelAction> m_actions;
  double m_panelWidth;
  double m_panelHeight;
  QList<ClassifierGridColumn> m_columns;

  QWidget* m_content = nullptr;  // header, divider and grid, centred in the card
  QWidget* m_header = nullptr;
  QWidget* m_headerSymbol = nullptr;
  QLabel* m_headerTitle = nullptr;
  QAbstractButton* m_close = nullptr;
  QWidget* m_divider = nullptr;
  QList<ClassifierPanelActionButton*> m_tiles;
};
