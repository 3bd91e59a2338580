#pragma once
#include "browse/common/PreviewArea.h"

class QELModeState;
class QLabel;

// The left half of mode 1's middle row: the shared preview pane in the light
// look, under a header with "图像预览" and the position of the selected
// picture. Pictures are drawn by their EXIF orientation as in every mode
// (rotation overrides are not consulted) and a refused picture shows the size
// it claims.
class PreviewAreaView1 : public PreviewArea {
  Q_OBJECT
 public:
  explicit PreviewAreaView1(QELModeState& state, QWidget* parent = nullptr);

  QString headerTitle() const;
  // "5 / 120"; empty while nothing is selected.
  QString counterText() const;

  static PreviewImage::Style imageStyle();

 protected:
  void refreshHeader() override;

 private:
  QLabel* m_title;
  QLabel* m_counter;
};
