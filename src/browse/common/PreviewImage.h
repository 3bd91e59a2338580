#pragma once
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "services/images/PreviewDecoder.h"

class PreviewPreloadService;
class QTimer;

// One picture of a preview pane, every mode's: loaded through the preload
// service (its cache, its running preload, or decoded at the size the pane
// shows), drawn upright by its full EXIF orientation (ImageSource's one
// table, as the thumbnails are) and fitted to the area. While a new copy
// loads the old one stays dimmed; a picture over the pixel budget gets its
// own message.
// A new picture supersedes the old one's load (its decode stops, its result
// is dropped), so a held arrow key always decodes the newest selection.
class PreviewImage : public QWidget {
  Q_OBJECT
 public:
  enum class Display { image, previousImage, loading, failure, tooLarge };

  // What differs between the light classic pane and the dark ones.
  struct Style {
    // A refused picture: a warning sign over its claimed size, or just a
    // photo symbol and one line.
    bool tooLargeDetails = false;
    QColor background;
    QColor messageColor;  // symbols and texts of the loading, failure and refusal views
    QColor spinnerColor;
    int spinnerSize = 24;
  };

  // `logPrefix` starts every log line of the load ("PreviewImageView4 - ").
  PreviewImage(PreviewPreloadService& preloadService, const Style& style, const QString& logPrefix,
               QWidget* parent = nullptr);
  ~PreviewImage() override;

  // "preview-<index>-<name>": tells one picture from the next.
  static QString identityFor(int index, const QString& fileName);
  // Shows another picture: the state starts afresh and it loads.
  void present(const QString& fileName, const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
               int currentIndex, double extraRotation = 0);
  // Turns the picture shown without loading it again.
  void setExtraRotation(double degrees);
  // No picture: any load is dropped.
  void clear();
  void loadImage();

  QString identity() const { return m_identity; }
  QString folderPath() const { return m_folderPath; }
  Display display() const;
  bool isLoading() const { return m_isLoading; }
  // The long side previews are decoded at: the pane's longer side in pixels.
  int wantedPixelSize() const;
  // The picture as decoded (stored, not turned); null while there is none.
  QImage image() const { return m_image; }
  int orientation() const { return m_orientation; }
  // The loader's angle for the orientation (3: 180, 6: 90, 8: -90, else 0);
  // drawing goes by orientation(), which mirrors too.
  double rotationAngle() const { return m_rotationAngle; }
  double extraRotation() const { return m_extraRotation; }
  // The size a refused picture claims (empty unless display() is tooLarge).
  QSize tooLargeSize() const { return m_tooLarge ? m_tooLargeSize : QSize(); }
  // The two lines of the detailed refusal.
  static QStringList tooLargeText(QSize pixelSize);
  // Where the picture is drawn, after turning (widget coordinates).
  QRectF imageRect() const;

  // The size shown for a stored size: sides swapped by a quarter turn.
  static QSizeF uprightSize(const QSizeF& stored, int orientation, double extraRotation);
  // Draws `stored` upright into `target` (its aspect already the upright one).
  static void drawUpright(QPainter& p, const QRectF& target, const QImage& stored, int orientation,
                          double extraRotation);
  // A symbol (or the spinner when `symbol` is empty) above lines of text,
  // centred in `area`, 16 apart.
  struct MessageLine {
    QFont font;
    QString text;
    QColor color;
  };
  static void paintMessage(QPainter& p, const QRect& area, const QString& symbol, int iconSize, const QColor& iconColor,
                           int spinnerStep, const QList<MessageLine>& lines);

 signals:
  // The load of the picture presented has ended: its picture, a refusal or
  // a failure is what shows now.
  void loadEnded();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // How a copy is turned on screen: an orientation and degrees on top.
  struct Turn {
    int orientation = 1;
    double degrees = 0;
  };
  Turn currentTurn() const;
  void cancelLoad();
  void apply(const PreviewDecoder::Result& result);
  void requestScaledCopy();
  // Where the picture is shown, for the decode's display copy.
  PreviewDecoder::Display displayArea() const;
  void reloadIfTooSmall();

  PreviewPreloadService& m_preloadService;
  Style m_style;
  QString m_logPrefix;
  QString m_fileName;
  QString m_folderPath;
  std::optional<QByteArray> m_bookmarkData;
  int m_currentIndex = -1;
  QString m_identity;
  quint64 m_loadId = 0;
  std::optional<CancelToken> m_load;  // the picture's load while it runs

  QImage m_image;
  int m_orientation = 1;
  double m_rotationAngle = 0;
  double m_extraRotation = 0;
  bool m_isLoading = true;
  bool m_tooLarge = false;
  QSize m_tooLargeSize;
  int m_decodedSide = 0;  // the long side asked of the decoder for m_image
  QTimer* m_resizeSettle;
  QImage m_previousImage;
  Turn m_previousTurn;
  bool m_showPreviousImage = false;

  QImage m_scaled;  // m_image reduced for the current size, made off the GUI thread
  QSize m_scaledFor;
  quint64 m_scaleId = 0;
  QTimer* m_spinnerTimer;
  int m_spinnerStep = 0;
};
