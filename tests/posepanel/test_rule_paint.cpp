// What the pose panel's rule boxes paint: every line of both levels whole,
// inside its box and inside the panel's width, at the creative page's size
// beside the side bar of a 900 x 700 window and at a large one.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <QRegularExpression>
#include <QScrollArea>

#include "PaintRecorder.h"
#include "PanelFixtures.h"
#include "TestSupport.h"
#include "analysis/pose/panel/PosePanelModel.h"
#include "analysis/pose/panel/PoseRuleContent.h"
#include "analysis/pose/panel/views/PoseAnalysisRuleView.h"
#include "analysis/pose/panel/views/PosePanelOverlay.h"
#include "state/QELModeState.h"

using TestSupport::waitUntil;

namespace {

QString squeezed(QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); }

QString rectText(const QRectF& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(qRound(r.x())).arg(qRound(r.y())).arg(qRound(r.width())).arg(qRound(r.height()));
}

// What is wrong with the text one person's rule view paints: a piece drawn
// outside the widget that draws it or beside the rules' area, or a line of
// the rules that is not drawn whole.
QStringList ruleFaults(PoseAnalysisRuleView* view, const QWidget* viewport, const PoseRuleViewContent& content,
                       bool roomForEveryLine) {
  QStringList out;
  QString painted;
  QList<QRectF> inView;  // every piece of text, in the rules' area
  QList<QWidget*> widgets = view->findChildren<QWidget*>();
  widgets.prepend(view);
  for (QWidget* w : std::as_const(widgets)) {
    if (!w->isVisible()) continue;
    const QRectF own(QPointF(0, 0), QSizeF(w->size()));
    const QPointF origin = w->mapTo(viewport, QPoint(0, 0));
    for (const PaintRecorder::Mark& m : PaintRecorder::record(w)) {
      if (m.kind != PaintRecorder::Mark::text) continue;
      painted += m.words;
      QRectF room = own;
      if (m.clip) room = room.intersected(*m.clip);
      if (!room.adjusted(-1, -2, 1, 2).contains(m.rect))
        out << QStringLiteral("\"%1\" drawn at %2, its widget %3 has %4")
                   .arg(m.words, rectText(m.rect), QString::fromLatin1(w->metaObject()->className()), rectText(room));
      const QRectF at = m.rect.translated(origin);
      inView << at;
      if (at.left() < -1 || at.right() > viewport->width() + 1)
        out << QStringLiteral("\"%1\" drawn at x %2 to %3, the rules are %4 wide")
                   .arg(m.words)
                   .arg(qRound(at.left()))
                   .arg(qRound(at.right()))
                   .arg(viewport->width());
    }
  }
  QString expected = content.personHeading.value_or(QString());
  int lines = content.personHeading ? 1 : 0;
  for (const PoseRuleBox* box : {&content.level1, content.level2 ? &*content.level2 : nullptr})
    if (box)
      for (const PoseRuleLine& line : box->lines)
        if (!line.divider) expected += line.text(), ++lines;
  // Where the area is wide enough, a box is too: no line is broken.
  if (roomForEveryLine) {
    std::sort(inView.begin(), inView.end(), [](const QRectF& a, const QRectF& b) { return a.top() < b.top(); });
    int rows = 0;
    double bottom = -1e9;
    for (const QRectF& r : std::as_const(inView)) {
      if (r.top() >= bottom - 2) ++rows;
      bottom = std::max(bottom, r.bottom());
    }
    if (rows != lines) out << QStringLiteral("%1 lines painted in %2 rows").arg(lines).arg(rows);
  }
  if (squeezed(painted) != squeezed(expected))
    out << QStringLiteral("painted \"%1\"\n  instead of \"%2\"").arg(squeezed(painted), squeezed(expected));
  return out;
}

}  // namespace

// The level-2 box once cut its own values: each line's last part wrapped
// into a box as wide as its other parts, and lost its second line.
TEST(PoseRuleBoxes, EveryLineIsPaintedWholeInsideThePanel) {
  const QString folder = TestSupport::makeTempDir();
  panelfix::writePicture(folder, "a.jpg", QSize(480, 640));
  QELModeState state;
  state.originalFolderPath = folder;
  state.imageFiles = QStringList{"a.jpg"};
  state.selectedImageIndex = 0;
  // One person striding, and two so that each has a heading.
  for (const auto& people : {std::vector{panelfix::striding()}, std::vector{panelfix::striding(), panelfix::standing(0.3)}}) {
    // The creative page beside the side bar of a 900 x 700 and of a 1400 x 900 window.
    for (const QSize size : {QSize(650, 700), QSize(1150, 900)}) {
      SCOPED_TRACE(QStringLiteral("%1 people at %2x%3").arg(people.size()).arg(size.width()).arg(size.height()).toStdString());
      panelfix::FakeAnalyzer fake(people);
      QWidget host;
      host.resize(size);
      host.show();
      PosePanelOverlay* panel = PosePanelOverlay::open(&host, state, *fake.analyzer, [] {});
      const PosePanelModel& model = panel->model();
      ASSERT_TRUE(waitUntil([&] { return model.lev1Results().size() == people.size() && !model.isLoading(); }));
      ASSERT_TRUE(model.lev2Results().count(0)) << "the striding person has a level-2 result";
      EXPECT_TRUE(model.lev2Results().at(0).crossDirectionResult);
      auto* area = panel->findChild<QScrollArea*>();
      ASSERT_TRUE(area);
      QStringList faults;
      waitUntil([&] {
        faults.clear();
        const auto views = panel->findChildren<PoseAnalysisRuleView*>();
        if (views.size() != qsizetype(people.size())) faults << QStringLiteral("%1 rule views").arg(views.size());
        for (int i = 0; i < int(views.size()) && i < int(people.size()); ++i) {
          const auto l2 = model.lev2Results().find(i);
          faults += ruleFaults(views[i], area->viewport(),
                               poseRuleViewContent(i, model.lev1Results().at(i),
                                                   l2 == model.lev2Results().end() ? std::nullopt : std::optional(l2->second),
                                                   people.size() > 1),
                               size.width() > 1000);
        }
        return faults.isEmpty();
      }, 1500);
      EXPECT_TRUE(faults.isEmpty()) << faults.mid(0, 12).join('\n').toStdString();
      if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
        host.grab().save(QStringLiteral("%1/poserules-%2-%3.png").arg(dir).arg(people.size()).arg(size.width()));
      panel->close();
    }
  }
}
