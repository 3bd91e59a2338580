#pragma once
#include <QLabel>
#include <QString>

// A plain message wrapped to the label's width by `WrappedText`: at spaces
// where it can, anywhere inside a run longer than a line (a folder name), so
// nothing runs past the label's edge. Its height follows its width.
class WrappedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit WrappedLabel(QWidget* parent = nullptr);

  void setMessage(const QString& message);
  const QString& message() const { return m_message; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QStringList linesFor(int width) const;
  void fit();

  QString m_message;
};
