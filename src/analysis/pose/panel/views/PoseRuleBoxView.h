#pragma once
#include <QColor>
#include <QFont>
#include <QWidget>
#include <memory>
#include <vector>

#include "analysis/pose/panel/PoseRuleContent.h"

class QTextLayout;

// The font and colour of a style of the rule view.
QFont poseRuleFont(PoseRuleStyle style, const QFont& base);
QColor poseRuleColor(PoseRuleStyle style);

// One framed box of a person's rule view, painted line by line. A box is as
// wide as its widest line; given less, a line breaks (at a word, else
// anywhere) and the box grows down, so no value is ever cut or hidden.
class PoseRuleBoxView : public QWidget {
  Q_OBJECT
 public:
  explicit PoseRuleBoxView(PoseRuleBox box, QWidget* parent = nullptr);
  ~PoseRuleBoxView() override;

  const PoseRuleBox& box() const { return m_box; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Placed {
    std::unique_ptr<QTextLayout> text;  // none for a divider
    QPointF at;                         // the text's origin, or the divider's left end
    double width = 0;                   // a divider's length
  };
  // The lines laid out for a box `width` wide; the box's height.
  double place(double width, std::vector<Placed>* out) const;
  double naturalWidth() const;

  PoseRuleBox m_box;
};
