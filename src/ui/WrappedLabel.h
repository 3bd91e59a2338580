#pragma once
#include <QLabel>
#include <QString>

// A plain message wrapped to the label's width by `WrappedText`: at spaces
// where it can, anywhere inside a run longer than a line (a folder name), so
// nothing runs past the label's edge. Its height follows its width; given a
// most, the last line ends in "…" where text is left over.
class WrappedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit WrappedLabel(QWidget* parent = nullptr);

  void setMessage(const QString& message);
  const QString& message() const { return m_message; }
  void setMostLines(int most);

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
  int m_most = 0;  // 0: as many lines as the message needs
};
