/*
 * Copies sample photographs into a temporary folder, opens it in a window of the chosen mode,
 * applies a few keys or state changes and saves a grab of the window. Without an output directory
 * or enough photographs the tests skip.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ModeHost.h"
#include "browse/common/ProfessionalPreview.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/QELMode4View.h"

// Screenshots of both modes over a folder of real photographs, written to
// $QEL_SCREENSHOT_DIR when it is set (for looking at, not for comparing).
namespace {

QString photoFolder() {
  const QDir samples(QStringLiteral("/usr/share/doc/opencv-doc/examples/data"));
  const QStringList photos = samples.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
  if (photos.size() < 6) return {};
  const QString dir = TestSupport::makeTempDir(QStringLiteral("photos"));
  int n = 1;
  for (const QString& photo : photos.mid(0, 24)) {
    QFile::copy(samples.filePath(photo), QDir(dir).filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0'))));
    // Photos 1 to 7 keep their numbers and the eighth becomes IMG_0010, so 8 and 9 are missing.
    n += (n == 7) ? 3 : 1;  // a gap in the series shows as empty frames
  }
  return dir;
}

template <typename Root>
void shoot(const QString& file, const std::function<void(ModeHost<Root>&)>& prepare) {
  const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "QEL_SCREENSHOT_DIR not set";
  const QString dir = photoFolder();
  if (dir.isEmpty()) GTEST_SKIP() << "no sample photographs installed";
  ModeHost<Root> host(QSize(1500, 900));
  // Counted from the folder because the number of installed samples varies, from 6 up to the 24
  // copied.
  const int count = int(QDir(dir).entryList(QDir::Files).size());
  ASSERT_TRUE(host.open(dir, count));
  prepare(host);
  ProfessionalPreviewImage* image = host.view->previewArea()->imageView();
  // The result is ignored: after ten seconds the window is grabbed as it stands.
  TestSupport::waitUntil([&] { return image->display() == ProfessionalPreviewImage::Display::image; }, 10000);
  TestSupport::spin(1500);  // thumbnails
  ASSERT_TRUE(host.window.grab().save(QDir(out).filePath(file)));
}

}  // namespace

TEST(Screenshots, FilmRoll) {
  shoot<QELMode3View>(QStringLiteral("mode3.png"), [](ModeHost<QELMode3View>& host) {
    // The fourth picture, which exists because photoFolder returns nothing for fewer than six.
    host.state.selectedImageIndex = 3;
    host.type('1');
    host.type('5');
  });
}

TEST(Screenshots, Waterfall) {
  shoot<QELMode4View>(QStringLiteral("mode4.png"), [](ModeHost<QELMode4View>& host) {
    host.state.professionalModeStyle = ProfessionalModeStyle::style2;
    host.press(Qt::Key_Right);
    host.type('4');
  });
}
