#pragma once
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "services/files/PermissionManager.h"

class QLabel;
class QVariantAnimation;
class WrappedLabel;

// A rounded, filled button with a symbol and a white text; it can pulse.
class PermissionSheetButton : public QAbstractButton {
  Q_OBJECT
 public:
  PermissionSheetButton(const QIcon& icon, const QString& text, const QColor& fill, bool medium,
                        QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void setPulsing(bool on);
  bool isPulsing() const;
  double scale() const { return m_scale; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor m_fill;
  double m_scale = 1.0;
  QVariantAnimation* m_pulse = nullptr;
};

// The sheet through which the user answers the broker's pending folder-access
// request. It lies over its host's whole area and shows itself only while a
// request is showing; the dimmed area swallows clicks.
//
// Mount once per window area that shows browse content:
//   PermissionDialogView::mount(hostWidget);
class PermissionDialogView : public QWidget {
  Q_OBJECT
 public:
  static PermissionDialogView* mount(QWidget* host, PermissionManager& manager = PermissionManager::shared());
  PermissionDialogView(PermissionManager& manager, QWidget* host);

  bool isAnimating() const { return m_isAnimating; }
  QWidget* card() const { return m_card; }
  WrappedLabel* messageLabel() const { return m_message; }
  PermissionSheetButton* cancelButton() const { return m_cancel; }
  PermissionSheetButton* grantButton() const { return m_grant; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void sync();
  void animateClose();
  void layoutCard();

  PermissionManager& m_manager;
  QPointer<QWidget> m_host;
  QWidget* m_card = nullptr;
  WrappedLabel* m_message = nullptr;
  QPointer<QWidget> m_focusBefore;  // given the keys back when the sheet goes
  PermissionSheetButton* m_cancel = nullptr;
  PermissionSheetButton* m_grant = nullptr;
  QVariantAnimation* m_fade = nullptr;
  double m_opacity = 1.0;
  bool m_isAnimating = false;
};
