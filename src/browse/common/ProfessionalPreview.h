#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <optional>

#include "browse/common/CoalescedRefresh.h"
#include "services/images/ImageLoaderService.h"

class QELModeState;
class QStackedLayout;
class QTimer;
class PreviewPreloadService;

// One picture of a dark preview pane, loaded the way mode 1's is (the
// preload service's load: from its cache, its running preload, or decoded at
// the size the pane shows), drawn upright by its full EXIF orientation
// (mirrored ones included) and an extra display rotation, fitted to the
// area. While a new picture loads the old one stays dimmed. A picture the
// decoder refuses for its size gets its own message. A newer picture
// supersedes the load of the older one.
class ProfessionalPreviewImage : public QWidget {
  Q_OBJECT
 public:
  enum class Display { image, previousImage, loading, failure, tooLarge };

  // `logPrefix` starts every log line ("PreviewImageView4 - ").
  ProfessionalPreviewImage(PreviewPreloadService& preloadService, const QString& logPrefix, QWidget* parent = nullptr);
  ~ProfessionalPreviewImage() override;

  static QString identityFor(int index, const QString& fileName);
  // Shows another picture: the state starts afresh and it loads.
  void present(const QString& fileName, const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
               int currentIndex, double extraRotation = 0);
  void setExtraRotation(double degrees);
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
  double extraRotation() const { return m_extraRotation; }
  // Where the picture is drawn (widget coordinates).
  QRectF imageRect() const;

  // The EXIF orientation (1..8) as a linear map of the stored picture about
  // its centre onto the upright one.
  static QTransform orientationTransform(int orientation);
  // The size shown for a stored size: sides swapped by a quarter turn.
  static QSizeF uprightSize(const QSizeF& stored, int orientation, double extraRotation);
  // Draws `stored` upright into `target` (its aspect already the upright one).
  static void drawUpright(QPainter& p, const QRectF& target, const QImage& stored, int orientation,
                          double extraRotation);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void cancelLoad();
  void apply(const QImage& image, int orientation, bool tooLarge);
  void requestScaledCopy();
  void reloadIfTooSmall();

  PreviewPreloadService& m_preloadService;
  QString m_logPrefix;
  QString m_fileName;
  QString m_folderPath;
  std::optional<QByteArray> m_bookmarkData;
  int m_currentIndex = -1;
  QString m_identity;
  quint64 m_loadId = 0;
  std::shared_ptr<ImageLoaderService::PreviewTicket> m_ticket;

  QImage m_image;
  int m_orientation = 1;
  double m_extraRotation = 0;
  bool m_isLoading = true;
  bool m_tooLarge = false;
  int m_decodedSide = 0;  // the long side asked of the decoder for m_image
  QTimer* m_resizeSettle;
  QImage m_previousImage;
  int m_previousOrientation = 1;
  double m_previousRotation = 0;
  bool m_showPreviousImage = false;

  QImage m_scaled;  // m_image reduced for the current size, made off the GUI thread
  QSize m_scaledFor;
  quint64 m_scaleId = 0;
  QTimer* m_spinnerTimer;
  int m_spinnerStep = 0;
};

// The preview pane of the film-roll and waterfall modes: the selected
// picture, or a prompt to select one, on the style's background with a
// divider along its trailing edge. It preloads the neighbours of each new
// selection.
class ProfessionalPreviewArea : public QWidget {
  Q_OBJECT
 public:
  ProfessionalPreviewArea(QELModeState& state, const QString& logPrefix, QWidget* parent = nullptr);

  bool showsPlaceholder() const;
  ProfessionalPreviewImage* imageView() const { return m_imageView; }
  void preloadAdjacentImages(int currentIndex);

  QSize sizeHint() const override { return {500, 400}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void refresh();
  double rotationOverride(const QString& fileName) const;

  QELModeState& m_state;
  QStackedLayout* m_stack;
  QWidget* m_placeholder;
  ProfessionalPreviewImage* m_imageView;
  std::optional<int> m_preloadedFor;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};
