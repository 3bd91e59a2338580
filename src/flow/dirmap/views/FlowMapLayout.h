#pragma once
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "flow/dirmap/FlowMapNode.h"

// Where every row of the directory map goes: the tree always fully expanded,
// a card per folder that has sub-folders (and for the root), leaf folders as
// chips (beside the card when one or two, wrapped below the nested rows when
// three or more). Only the visible part is ever painted.
namespace FlowMapLayout {

enum class Tier { small, medium, large };  // media in the subtree: <50, 50–199, 200+
Tier tierOf(qint64 mediaCount);

struct Fonts {
  QFont small;   // title of a small-tier card
  QFont medium;  // medium tier
  QFont large;   // large tier
  QFont caption;
  QFont caption2;
  const QFont& title(Tier tier) const { return tier == Tier::large ? large : tier == Tier::medium ? medium : small; }
};
Fonts defaultFonts();

struct Item {
  enum class Kind { card, chip, count };
  Kind kind = Kind::card;
  QRectF rect;
  const FlowMapNode* node = nullptr;    // the folder of the card or chip
  const FlowMapNode* parent = nullptr;  // a chip's parent row
  int level = 0;
  qint64 mediaCount = 0;        // of `node`
  qint64 parentMediaCount = 0;  // of `parent`
  QString text;                 // the count column's text
};

struct Result {
  QList<Item> items;  // in drawing order, top to bottom
  QSizeF size;        // including the margins
};

constexpr double kMarginH = 16;
constexpr double kMarginV = 8;
constexpr double kCountColumn = 60;
constexpr double kIndent = 12;

// `root` must outlive the result: items point into it.
Result layout(const FlowMapNode& root, double width, const Fonts& fonts);

// The measures of one card or chip (also used to paint them).
QSizeF cardSize(const FlowMapNode& node, Tier tier, const Fonts& fonts);
QSizeF chipSize(const FlowMapNode& node, const Fonts& fonts);

// The small counts after a card's name ("D:3", "120", "v2") and after a
// chip's name ("120", "v2"), each only when above 0.
QStringList cardCounts(const FlowMapNode& node);
QStringList chipCounts(const FlowMapNode& node);

// "**350": one asterisk per level, then the media count; empty below 200.
QString countText(int level, qint64 mediaCount);

}  // namespace FlowMapLayout
