#pragma once
#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;
class ChromeButton;

// A dark rounded card with a title row and a close cross, the frame of the
// smaller panels laid over a browse page. The owner places it; the cross
// runs `onClose`.
class OverlayCard : public QWidget {
  Q_OBJECT
 public:
  OverlayCard(const QString& title, std::function<void()> onClose, QWidget* parent = nullptr);

  // Where the panel puts its own content, below the title row.
  QVBoxLayout* body() const { return m_body; }
  ChromeButton* closeButton() const { return m_close; }
  QLabel* titleLabel() const { return m_title; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_title;
  ChromeButton* m_close;
  QVBoxLayout* m_body;
};
