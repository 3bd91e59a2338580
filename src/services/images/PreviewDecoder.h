#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTransform>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/CancelToken.h"
#include "platform/FileIdentity.h"

class QObject;

// Who a queued preload belongs to, decided once: its worker claims it as the
// load leaves the queue (then it decodes), or its service claims it first to
// drop it (then it never decodes). One atomic step either way, so a preload
// dropped while its worker looks at it is never decoded as well.
struct LoadStart {
  enum State : int { queued, begun, dropped };
  std::atomic<int> state{queued};
  // True for the one that wins the claim.
  bool begin() { return claim(begun); }
  bool drop() { return claim(dropped); }

 private:
  bool claim(int to) {
    int expected = queued;
    return state.compare_exchange_strong(expected, to);
  }
};

// Where a pane shows a preview: its size in logical pixels, their ratio to
// the screen's and the turn it adds to the EXIF one. An empty area asks for
// no display copy.
struct PreviewDisplayArea {
  QSize area;
  qreal ratio = 1;
  double extraRotation = 0;
};

// The large preview's decodes, as stored (the EXIF turn given as an angle the
// view turns it by), at the size the pane asks for. The selected picture's
// loads, header reads and display scales have a lane of their own ("Previews")
// at the GUI thread's priority; preloads go to a lane below it ("Preloads"),
// so that they never hold up the preview on screen. PreviewPreloadService is
// the one way a pane gets its picture; this is what it runs.
class PreviewDecoder {
 public:
  struct Result {
    QImage image;  // as stored (not turned); null when there is none
    double rotationAngle = 0;
    // The picture's stated size is over ImageSource::pixelBudget(): it was
    // not decoded, and `pixelSize` says how large it claims to be.
    bool exceedsPixelBudget = false;
    QSize pixelSize;
    int orientation = 1;  // the EXIF value (1..8) read with the picture
    // `image` reduced for the pane that asked (see Display), made by the
    // decode's own worker; null when `image` is small enough to draw as is.
    QImage displayCopy;
    QSize displayFor;  // the size displayCopy was made for (displaySize())
    // The file as the disk told it before and after the decode (FileMoves::
    // stampOf): what the picture was made from. None when it changed while
    // being read, or was not found: such a picture is never kept for later.
    std::optional<FileMoves::Identity> content;
  };
  using Display = PreviewDisplayArea;
  using Completion = std::function<void(const Result& result)>;

  // A preview's file, found on the worker just before the decode: in the
  // folder the bookmark finds when it resolves (renamed since), inside its
  // access, else by the folder's path.
  struct File {
    QString folderPath;
    QString fileName;
    std::optional<QByteArray> bookmark;
    QString logPrefix;  // begins the pane's log lines ("PreviewImageView - ")
    // A preload's start, claimed once (may be null): by its worker as it
    // leaves the queue, or by its service dropping it first.
    std::shared_ptr<LoadStart> start;
  };

  // A preview at most `maxPixelSize` pixels on its long side (0: full size),
  // decoded at that size by the decoder itself where it can (a camera JPEG's
  // own preview of at least that size, JPEG DCT scaling, a large enough
  // embedded or HEIF preview), so a 24 MP file costs the memory and time of
  // the shown size. `completion` runs on the main thread. Cancelling the
  // returned token drops a load not yet begun and the delivery, and stops a
  // decode already running. A caller that has handed out a token already (a
  // load that began by waiting for another) passes it, so cancelling it stops
  // this decode too. `background`: a preload, on the lane below.
  // `display`: the result also carries the display copy for that pane, so
  // that the picture is drawn once, at its size, as it comes in.
  static CancelToken load(const File& file, int maxPixelSize, Completion completion, bool background = false,
                          CancelToken cancel = CancelToken(), const Display& display = Display());
  // The EXIF orientation (1..8, 1 when none is stated) of `path`, read from
  // its header on the Previews lane ahead of the decodes; nothing when the
  // file is no picture. `content` is the file's stamp as it is now, to tell
  // whether a picture kept in memory is still what it holds. `completion`
  // runs on the main thread unless `cancel` is cancelled first.
  using HeaderCompletion =
      std::function<void(std::optional<int> orientation, std::optional<FileMoves::Identity> content)>;
  static void readOrientation(const QString& path, const CancelToken& cancel, HeaderCompletion completion);
  // `source` reduced to fit `size` (smooth), made on the Previews lane for a
  // pane that redraws a large picture often; `done` gets it on the main
  // thread unless `context` is gone first.
  static void scaleForDisplay(const QObject* context, const QImage& source, QSize size,
                              std::function<void(const QImage& scaled)> done);
  // Whether a stored picture shows with its sides swapped: an EXIF quarter
  // turn (orientations 5..8) and a quarter turn on top cancel out.
  static bool sidesSwap(int orientation, double extraRotation);
  // What draws a picture stored with an EXIF `orientation` upright (the one
  // table of orientations, ImageSource's).
  static QTransform uprightTransform(int orientation);
  // The size (device pixels, as stored) of a picture of `stored` size and
  // `orientation` drawn upright and fitted into `display`.
  static QSize displaySize(QSize stored, int orientation, const Display& display);
  // Only a real reduction (under half the pixels) is worth a second copy.
  static bool worthScaling(QSize wanted, QSize image) {
    return double(wanted.width()) * wanted.height() * 2.0 <= double(image.width()) * image.height();
  }
  // The display copy of `image` for `display`, or null when it is not worth
  // one (also returns the size asked for in `wanted`).
  static QImage displayCopy(const QImage& image, int orientation, const Display& display, QSize* wanted);

  // The decode itself, on the calling thread (the lanes' workers, tests and
  // the benchmarks).
  static Result decode(const QString& path, int maxPixelSize, const std::atomic<bool>* cancel = nullptr);

  // The angle the view turns a stored picture by: 180, 90 or -90 for
  // orientations 3, 6 and 8, else 0.
  static double angle(int orientation);

  // Loads past their start at this moment, their file being found or their
  // picture decoded (quitting stops them; tests wait for none).
  static int decodesRunning();
  // Decodes begun in this process so far (tests: nothing is decoded twice).
  static int decodesStarted();

  // Tests: runs on the worker of every load once its file is found, before
  // the decode ({} removes it).
  static void setLoadHookForTesting(std::function<void(const QString& path)> hook);
};
