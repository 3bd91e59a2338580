#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QMetaObject>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "core/NavigationItem.h"
#include "platform/Binding.h"

class LocationService;
class LoginManager;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class WeatherService;
class WeekView;

// The dashboard page: a vertical scroll area whose rows stand `verticalSpacing`
// apart, `horizontalPadding` from the left and right edges and 24 from the
// top and bottom, over the control background.
class PanelLayout : public QScrollArea {
  Q_OBJECT
 public:
  PanelLayout(int verticalSpacing, int horizontalPadding, QWidget* parent = nullptr);
  void addRow(QWidget* row);

 private:
  QVBoxLayout* m_rows;
};

// A row of tiles, `spacing` apart, aligned by `alignment`; as wide as its
// tiles, or narrower where a tile narrows.
class PanelRow : public QWidget {
  Q_OBJECT
 public:
  PanelRow(Qt::Alignment alignment, int spacing, QWidget* parent = nullptr);
  void addBlock(QWidget* block);

 private:
  QHBoxLayout* m_tiles;
  Qt::Alignment m_alignment;
};

// A rounded tile on the dashboard's grid: `columnSpan` columns of width `W`
// with gaps of `W_INNER` between them, `H` high; `content` fills it inside
// 18 pixels of padding.
class PanelBlock : public QWidget {
  Q_OBJECT
 public:
  PanelBlock(QWidget* content, int columnSpan, double cornerRadius, int H, int W, int W_INNER,
             QWidget* parent = nullptr);
  static QSize blockSize(int columnSpan, int H, int W, int W_INNER);
  QWidget* content() const { return m_content; }
  // Where the page is narrower than the grid, the tile narrows with it, down
  // to what its content needs at least (a content that scrolls or wraps).
  void allowNarrowing();
  QSize sizeHint() const override { return m_gridSize; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* m_content;
  double m_cornerRadius;
  QSize m_gridSize;
};

// One row of the activity tile: symbol, title and subtitle.
class ActivityItem : public QWidget {
  Q_OBJECT
 public:
  ActivityItem(const QString& title, const QString& subtitle, const QString& icon, const QColor& color,
               QWidget* parent = nullptr);
  QString title() const;
  QString subtitle() const;
  void setSubtitle(const QString& subtitle);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* m_title;
  QLabel* m_subtitle;
};

// "最近活动": the sign-in state, following the sign-in manager live, and the
// application's start.
class ActiveLogView : public QWidget {
  Q_OBJECT
 public:
  explicit ActiveLogView(LoginManager& loginManager, QWidget* parent = nullptr);
  ActivityItem* loginItem() const { return m_login; }
  ActivityItem* launchItem() const { return m_launch; }

 private:
  LoginManager& m_loginManager;
  ActivityItem* m_login;
  ActivityItem* m_launch;
};

// "频道数": the number of custom channels; a click goes to HOME. The count is
// read off the GUI thread each time the tile is shown and on every settings
// change while it is on screen.
class ChannelBlockView : public QAbstractButton {
  Q_OBJECT
 public:
  ChannelBlockView(Binding<NavigationItem> selectedTab, int channelCount, QWidget* parent = nullptr);
  ~ChannelBlockView() override;
  int channelCount() const { return m_channelCount; }
  QString countText() const;
  // Counts the stored channels again; the answer arrives on the GUI thread.
  void recount();

 signals:
  void channelCountChanged(int count);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void countArrived(int count);

  Binding<NavigationItem> m_selectedTab;
  int m_channelCount;
  QLabel* m_count;
  QMetaObject::Connection m_defaultsWatch;
  bool m_counting = false;
  bool m_countAgain = false;
};

// The CONSOLE dashboard: the week calendar on top, the activity and channel
// tiles below.
class ConsoleView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kColumnWidth = 252;
  static constexpr int kTileHeight = 252;
  static constexpr int kColumnGap = 20;
  static constexpr double kCornerRadius = 16;

  explicit ConsoleView(Binding<NavigationItem> selectedTab, QWidget* parent = nullptr);
  // The calendar on services owned by the caller (tests).
  ConsoleView(Binding<NavigationItem> selectedTab, LocationService& location, WeatherService& weather,
              QWidget* parent = nullptr);

  PanelLayout* page() const { return m_page; }
  WeekView* weekView() const { return m_week; }
  ActiveLogView* activeLogView() const { return m_activity; }
  ChannelBlockView* channelBlock() const { return m_channels; }

 private:
  void build(WeekView* week);

  Binding<NavigationItem> m_selectedTab;
  PanelLayout* m_page = nullptr;
  WeekView* m_week = nullptr;
  ActiveLogView* m_activity = nullptr;
  ChannelBlockView* m_channels = nullptr;
};
