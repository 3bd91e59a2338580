#pragma once
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/CoalescedRefresh.h"
#include "browse/common/PreviewImage.h"

class QELModeState;
class QStackedLayout;
class QVBoxLayout;

// The preview pane of the grid modes: the selected picture, or a prompt to
// select one, on the pane's background with a divider along its trailing
// edge. It follows the selection of the browse state and preloads the
// neighbours of each new selection in the direction of travel. A mode may
// put a header above the picture.
class PreviewArea : public QWidget {
  Q_OBJECT
 public:
  struct Colors {
    QColor background;  // the pane and the prompt
    QColor divider;
    QColor promptSymbol;
    QColor promptText;
  };
  struct Options {
    PreviewImage::Style image;
    std::function<Colors()> colors;  // asked at each paint (a mode's style may change)
    QString logPrefix;               // begins the load's log lines
    // Turn the picture by the state's rotationOverrides entry for its name.
    bool followsRotationOverrides = false;
  };

  PreviewArea(QELModeState& state, Options options, QWidget* parent = nullptr);

  bool showsPlaceholder() const;
  PreviewImage* imageView() const { return m_imageView; }
  void schedulePreloads(int index);

  QSize sizeHint() const override { return {500, 400}; }

 protected:
  // Puts `header` above the picture.
  void setHeader(QWidget* header);
  // Runs first in every refresh, for what a header shows of the selection.
  virtual void refreshHeader() {}
  QELModeState& state() const { return m_state; }
  QWidget* placeholder() const { return m_placeholder; }

  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void refresh();
  double rotationOverride(const QString& fileName) const;

  QELModeState& m_state;
  Options m_options;
  QVBoxLayout* m_layout;
  QStackedLayout* m_stack;
  QWidget* m_placeholder;
  PreviewImage* m_imageView;
  std::optional<int> m_preloadedFor;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};
