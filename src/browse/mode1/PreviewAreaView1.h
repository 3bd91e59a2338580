#pragma once
#include "browse/common/CoalescedRefresh.h"
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "services/images/ImageLoaderService.h"

class QELModeState;
class QLabel;
class QStackedLayout;
class PreviewPreloadService;
class Spinner;

// One picture of the preview pane: loaded from the preload cache or decoded
// in the background at the size the pane shows it, turned upright by its
// EXIF orientation. A new picture supersedes the old one's load (its decode
// stops, its result is dropped), so a held arrow key always decodes the
// newest selection. Pictures over the pixel budget get their own placeholder.
class PreviewImageView1 : public QWidget {
  Q_OBJECT
 public:
  enum class Display { image, previousImage, loading, failure, tooLarge };

  explicit PreviewImageView1(PreviewPreloadService& preloadService, QWidget* parent = nullptr);
  ~PreviewImageView1() override;

  // Makes this the view of another picture: its state starts afresh and it
  // loads. `identity` tells one picture from the next.
  void present(const QString& fileName, const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
               int currentIndex);
  QString identity() const { return m_identity; }
  QString folderPath() const { return m_folderPath; }
  // No picture: any load is dropped.
  void clear();
  static QString identityFor(int index, const QString& fileName);

  void loadImage();
  void finishLoadingWithoutImage();
  void applyLoadedImage(const QImage& image, double rotation);
  void applyDecodedImage(const QImage& image, double rotation);
  // A load's result: the picture, none, or a refusal over the pixel budget.
  void applyResult(const ImageLoaderService::PreviewResult& result);
  // The long side previews are decoded at: the pane's longer side in pixels.
  int wantedPixelSize() const;
  // The size a refused picture claims (empty unless display() is tooLarge).
  QSize tooLargeSize() const { return m_tooLargeSize; }
  // The two lines of the refused picture's placeholder.
  static QStringList tooLargeText(QSize pixelSize);

  Display display() const;
  bool isLoading() const { return m_isLoading; }
  QImage image() const { return m_image; }
  double rotationAngle() const { return m_imageRotationAngle; }
  bool showsPreviousImage() const { return m_showPreviousImage; }
  // Where the picture is drawn, after turning (widget coordinates).
  QRectF imageRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void cancelLoad();
  void requestScaledCopy();
  void reloadIfTooSmall();

  PreviewPreloadService& m_preloadService;
  QString m_fileName;
  QString m_folderPath;
  std::optional<QByteArray> m_bookmarkData;
  int m_currentIndex = -1;
  QString m_identity;
  quint64 m_loadId = 0;
  std::shared_ptr<ImageLoaderService::PreviewTicket> m_ticket;

  QImage m_image;
  bool m_isLoading = true;
  QImage m_previousImage;
  bool m_showPreviousImage = false;
  double m_imageRotationAngle = 0;
  QSize m_tooLargeSize;
  int m_decodedSide = 0;  // the long side asked of the decoder for m_image
  class QTimer* m_resizeSettle = nullptr;

  // A copy of the picture scaled for the current size, made off the GUI
  // thread; until it is there the full image is drawn scaled.
  QImage m_scaled;
  QSize m_scaledFor;
  quint64 m_scaleId = 0;
  Spinner* m_spinner = nullptr;
  int m_spinnerStep = 0;
  class QTimer* m_spinnerTimer = nullptr;
};

// The left half of mode 1's middle row: a header with "图像预览" and the
// position of the selected picture, and the picture or a placeholder. It
// preloads the pictures next to the selection in the direction of travel.
class PreviewAreaView1 : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewAreaView1(QELModeState& state, QWidget* parent = nullptr);

  QString headerTitle() const;
  // "5 / 120"; empty while nothing is selected.
  QString counterText() const;
  bool showsPlaceholder() const;
  PreviewImageView1* imageView() const { return m_imageView; }

  void schedulePreloads(int index);

  QSize sizeHint() const override { return {500, 400}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void observe(int field);
  void refresh();

  QELModeState& m_state;
  QLabel* m_title;
  QLabel* m_counter;
  QStackedLayout* m_stack;
  QWidget* m_placeholder;
  PreviewImageView1* m_imageView;
  std::optional<int> m_preloadedFor;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};
