#pragma once
#include <QAbstractButton>
#include <QString>
#include <functional>

class QMenu;
class QVariantAnimation;

// One numbered slot of the repertoire page's left toolbar. A click only runs
// `onClick`; the toolbar decides what opening means.
class RepertoireButton : public QAbstractButton {
  Q_OBJECT
 public:
  RepertoireButton(qint64 position, const QString& fileName, const QString& filePath,
                   std::function<void()> onClick = {}, QWidget* parent = nullptr);

  qint64 position() const { return m_position; }
  QString fileName() const { return m_fileName; }
  QString filePath() const { return m_filePath; }
  bool isHovered() const { return m_hovered; }
  // Current fill opacity of the square: 0.1, 0.2 while hovered (faded).
  qreal fillOpacity() const { return m_fill; }

  // "在文件管理器中打开", divider, "路径: <path>", divider, "移除".
  QMenu* createContextMenu(QWidget* parent);
  void revealInFinder() const;
  void copyPath() const;
  // Unpins every slot of this file and renumbers the rest.
  void removeFromToolbar() const;

  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void setHovered(bool hovered);

  qint64 m_position;
  QString m_fileName;
  QString m_filePath;
  std::function<void()> m_onClick;
  bool m_hovered = false;
  qreal m_fill = 0.1;
  QVariantAnimation* m_fade = nullptr;
};
