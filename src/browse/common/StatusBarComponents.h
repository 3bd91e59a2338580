#pragma once
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "state/ModeRecords.h"

class QELModeState;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class ElidedLabel;
class SymbolLabel;
class StatusBarSelectedFileLabel;
class StatusBarImageCountLabel;

// Colours of the tag-count row.
struct StatusBarTagStyle {
  QColor labelTextColor;      // the "标签统计:" caption
  QColor tagTextColor;        // the numbers in the chips
  QColor tagBackgroundColor;  // the chip background

  static const StatusBarTagStyle& light();  // browse mode 1
  static const StatusBarTagStyle& dark();   // browse modes 2, 3, 4 and creative mode
};

struct StatusBarTextColors {
  QColor primary;
  QColor secondary;
};

struct StatusBarChromeColors {
  QColor background;
  QColor divider;
};

// The pieces every browse mode's bottom bar is built from.
namespace StatusBarComponents {

const StatusBarTextColors& lightTextColors();
const StatusBarChromeColors& lightChromeColors();

// The row of a bottom bar: 16 by 8 margins, items 12 apart, and the bar as
// tall without its groups as with them (showing a folder moves nothing).
QHBoxLayout* barLayout(QWidget* bar);
// The selected file with its position and the folder's image count, each
// hidden while there is none.
void showSelection(StatusBarSelectedFileLabel* selected, StatusBarImageCountLabel* count, QELModeState& state);
// The same on a dark bar in the state's professional style. The labels take
// their colours when made: they are made anew, first in `row`, when the
// style is not `builtFor`, the one they were made for.
void showStyledSelection(QHBoxLayout* row, QWidget* bar, QELModeState& state,
                         std::optional<ProfessionalModeStyle>& builtFor, StatusBarSelectedFileLabel*& selected,
                         StatusBarImageCountLabel*& count);

// Copy-path and open-in-file-manager buttons side by side (spacing 2).
QWidget* pathActionButtons(std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                           const StatusBarTextColors& colors, QWidget* parent = nullptr);

// Images of the state's list that carry the colour's tag (exact name).
int tagCount(ImageAnnotation::Color color, const QELModeState& state);
// Images with no tags at all.
int untaggedCount(const QELModeState& state);
// Identity of the tag-count row: every fileTags entry as
// "name:tag1,tag2" (both sorted), joined with "|".
QString tagSignature(const QELModeState& state);
// The colour of a label's dot.
QColor dotColor(ImageAnnotation::Color color);

}  // namespace StatusBarComponents

// "photo" symbol, file name and "(index+1/count)".
class StatusBarSelectedFileLabel : public QWidget {
  Q_OBJECT
 public:
  StatusBarSelectedFileLabel(const StatusBarTextColors& colors, QWidget* parent = nullptr);
  void setFile(const QString& fileName, int index, int count);
  QString fileNameText() const;
  QString positionText() const;

 private:
  ElidedLabel* m_name;
  QLabel* m_position;
};

// "photo.on.rectangle" symbol and "N 张图像".
class StatusBarImageCountLabel : public QWidget {
  Q_OBJECT
 public:
  StatusBarImageCountLabel(const StatusBarTextColors& colors, QWidget* parent = nullptr);
  void setCount(int count);
  QString text() const;

 private:
  QLabel* m_text;
};

// One chip of the tag-count row: a dot and a count. Colour chips open a
// popover that copies the colour's images into a new sibling folder.
class TagCountChip : public QWidget {
  Q_OBJECT
 public:
  // A colour chip.
  TagCountChip(ImageAnnotation::Color color, int count, QELModeState& state, const StatusBarTagStyle& style,
               QWidget* parent = nullptr);
  // The grey chip of untagged images (takes no taps).
  TagCountChip(int untaggedCount, const StatusBarTagStyle& style, QWidget* parent = nullptr);
  ~TagCountChip() override;

  bool isUntaggedChip() const { return !m_color.has_value(); }
  std::optional<ImageAnnotation::Color> color() const { return m_color; }
  int count() const { return m_count; }
  void setCount(int count);

  bool showPopover() const { return m_showPopover; }
  QString progressText() const { return m_progressText; }
  QWidget* popover() const;
  QPushButton* copyButton() const;

  void togglePopover();
  void dismissPopover() { setShowPopover(false); }
  void copyToSiblingFolder();
  // The count of files copied; shown with the name of the file being copied.
  void updateProgress(int handled, int total);
  void reportCopyResult(bool success, const QString& message);
  void scheduleAutoDismiss();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void setShowPopover(bool on);
  void buildPopover();
  void syncPopover();
  bool forwardToWindow(const class QKeyEvent* key);

  std::optional<ImageAnnotation::Color> m_color;
  int m_count = 0;
  QPointer<QELModeState> m_state;
  StatusBarTagStyle m_style;
  bool m_showPopover = false;
  quint64 m_closingPressTime = 0;  // a press on the chip that closed the popover
  QString m_progressText;
  QString m_copyingFile;
  QTimer* m_dismissTimer = nullptr;
  class QFrame* m_popover = nullptr;
  QLabel* m_popoverCount = nullptr;
  QLabel* m_popoverProgress = nullptr;
  QPushButton* m_copyButton = nullptr;
};

// "标签统计:" and one chip per colour that occurs, then the grey chip.
// Follows the browse state by itself; empty while the list is empty. The
// chips (with their popovers) are made anew whenever the signature changes.
class StatusBarTagCountRow : public QWidget {
  Q_OBJECT
 public:
  StatusBarTagCountRow(QELModeState& state, const StatusBarTagStyle& style, QWidget* parent = nullptr);

  void refresh();
  QString signature() const { return m_signature; }
  QList<TagCountChip*> chips() const;
  bool hasContent() const { return m_caption != nullptr; }
  // A narrow bar may do without the caption; the chips stay.
  void setCaptionShown(bool shown);
  bool showsCaption() const { return m_caption && m_captionShown; }
  // The room the caption takes in the row while shown (0 without one).
  int captionWidth() const;

 private:
  void clear();

  QELModeState& m_state;
  StatusBarTagStyle m_style;
  QHBoxLayout* m_layout;
  QLabel* m_caption = nullptr;
  bool m_captionShown = true;
  QString m_signature;
  bool m_built = false;
};
