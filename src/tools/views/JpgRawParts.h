#pragma once
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/FolderPicker.h"

class FolderDropZone;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class ToolActionButton;

// What the RAW pick and clean-up screens share: a JPG folder set against a
// RAW folder, a match of the two, then work shown by a progress bar.
namespace JpgRawParts {

struct Side {
  QString title;  // the row over the zone
  QString hint;   // inside the zone
};
struct Zones {
  FolderDropZone* jpg;
  FolderDropZone* raw;
};
// The JPG column beside the RAW column in `row`: each its title row over its
// drop zone. A zone's button calls `choose(jpg)`, a folder dropped on it
// `dropped(jpg, folder)`.
Zones addFolderColumns(QHBoxLayout* row, const Side& jpg, const Side& raw, int symbolSize, int zoneHeight,
                       QWidget* parent, const std::function<void(bool jpg)>& choose,
                       const std::function<void(bool jpg, const QString& folder)>& dropped);
// The button that starts the match.
ToolActionButton* matchButton(QWidget* parent);
// The picker of a side's folder; `name` starts its object name ("<name>JPGPicker").
FolderPicker::Options pickerOptions(bool jpg, const QString& name);

}  // namespace JpgRawParts

// A thin progress bar over its percentage.
class ToolProgress : public QWidget {
 public:
  ToolProgress(int spacing, QWidget* parent);
  // `done` of `total`, none when there is no total.
  static double fraction(int done, int total) { return total > 0 ? double(done) / total : 0; }
  void setFraction(double fraction);

 private:
  QProgressBar* m_bar;
  QLabel* m_percent;
};
