#pragma once
#include "ui/PlaceholderPage.h"

// The HOME tab's folder browser.
class FlowView : public PlaceholderPage {
  Q_OBJECT
 public:
  explicit FlowView(QWidget* parent = nullptr);
  static QString homeTitle();
};
