#pragma once
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "browse/common/ProfessionalStatusBar.h"

class ChromeButton;
class QAbstractButton;
class QVariantAnimation;

// A letter that lights up while an operation is being signalled ("D", "Z",
// "L"); idle it stays dimly visible. The restore badge carries a count bubble.
class StatusBarLetterBadge : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kIdleOpacity = 0.3;

  StatusBarLetterBadge(const QString& letter, const QColor& background, QWidget* parent = nullptr);

  // Animated (0.2 s) towards the value, or the idle opacity while not lit.
  void setLit(bool lit, double opacity);
  double targetOpacity() const { return m_target; }
  // The count bubble; nullopt hides it. Its own opacity follows `opacity`.
  void setCount(std::optional<int> count, double opacity);
  QString countText() const { return m_count ? QString::asprintf("%lld", (long long)*m_count) : QString(); }
  QString letter() const { return m_letter; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_letter;
  QColor m_background;
  std::optional<int> m_count;
  double m_target = kIdleOpacity;
  double m_opacity = kIdleOpacity;
  double m_countTarget = 0;
  double m_countOpacity = 0;
  QVariantAnimation* m_fade;
  QVariantAnimation* m_countFade;
};

// The bottom bar of creative mode: the dark modes' bar (selected file, image
// count, the colour chips) with the delete/restore/rotate badges, a
// rotate-left button and, for a while after a failed rotation, the error
// text after the chips, or on a line of its own below them where the bar has
// no room beside them for it on two lines. The error never makes the bar
// wider than it is: the picture beside the bar keeps its room.
class StatusBarView11 : public ProfessionalStatusBarBase {
  Q_OBJECT
 public:
  StatusBarView11(QELModeState& state, std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                  QWidget* parent = nullptr);

  // The button's action, through the rotation queue.
  void rotateLeft();

  QAbstractButton* rotateButton() const;
  StatusBarLetterBadge* deleteBadge() const { return m_deleteBadge; }
  StatusBarLetterBadge* restoreBadge() const { return m_restoreBadge; }
  StatusBarLetterBadge* rotateBadge() const { return m_rotateBadge; }
  // The error text while it is on the bar (also while it fades out).
  QString errorText() const;
  // The error as drawn (its lines joined by line breaks: it wraps where the
  // bar has no room for one line) and where its bubble lies.
  QString errorShownText() const;
  QRect errorGeometry() const;

  // The least width with the selected file and the tag caption shown (the
  // image count and the file name's tail may go); `minimumSizeHint` is the
  // least without them.
  int comfortableWidth() const { return m_comfortableWidth; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
  // The height the bar needs at a width, its error's lines counted. Not told
  // as a height for width: the row's layout would answer for the bar, and it
  // holds no error (the size hints follow the width the bar has).
  int heightForWidth(int width) const override;

 protected:
  void refreshItems() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ErrorBubble;
  // Where the error goes at a width: beside the items, below them, or nowhere.
  struct ErrorPlace {
    enum Where { none, beside, below } where = none;
    int width = 0;
    int height = 0;
  };
  ErrorPlace errorPlaceAt(int width) const;
  // The items' least width at a bar width, those that give way gone.
  int itemsWidthAt(int width) const;
  int rowHeight() const;
  void placeError();
  void fitItems();
  StatusBarLetterBadge* m_deleteBadge;
  StatusBarLetterBadge* m_restoreBadge;
  ChromeButton* m_rotateButton;
  StatusBarLetterBadge* m_rotateBadge;
  ErrorBubble* m_error;
  int m_comfortableWidth = 0;
  int m_leastWidth = 0;
  // What the items that give way take (with their spacing), as last fitted.
  int m_selectedWidth = 0;
  int m_captionWidth = 0;
  int m_countWidth = 0;
  QMargins m_errorRoom;  // added to the bar's margins for the error
  bool m_fitting = false;
};
