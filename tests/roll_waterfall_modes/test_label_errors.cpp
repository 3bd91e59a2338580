// A label the file refuses is shown in every professional mode, as in mode 1.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <cerrno>
#include <cstring>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "ModeHost.h"
#include "browse/mode2/QELMode2View.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/QELMode4View.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "ui/LabelErrorAlert.h"

namespace {

// An immutable file: its tags read, a write is refused.
struct Immutable : FileTags::XattrBackend {
  // ENODATA means the attribute is not there, so the file reads as untagged rather than
  // unreadable.
  int get(const QByteArray&, const char*, QByteArray&) override { return ENODATA; }
  int set(const QByteArray&, const char*, const QByteArray&) override { return EPERM; }
  int remove(const QByteArray&, const char*) override { return EPERM; }
};

template <typename Root>
void expectRefusedLabelShown(const char* folder) {
  const QString dir = BrowseFixtures::makeJpegFolder(2, QString::fromLatin1(folder));
  ModeHost<Root> host;
  ASSERT_TRUE(host.open(dir, 2));
  Immutable immutable;
  // Installed after the folder is open, so that the refusal meets the key press and not the load.
  // The backend is a local object, so it is taken out again before the checks, any of which may
  // leave the function early.
  FileTags::setBackend(&immutable);
  host.type('1');
  FileTags::setBackend(nullptr);
  auto* alert = host.window.template findChild<QMessageBox*>(QLatin1String(LabelErrorAlert::kObjectName));
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  // The alert must name both the file and the label that key 1 stands for.
  EXPECT_TRUE(alert->informativeText().contains("IMG_0001.JPG") && alert->informativeText().contains("红色")) << alert->informativeText().toStdString();
  EXPECT_TRUE(alert->informativeText().contains(FileAccess::userReason(EPERM)));
  EXPECT_FALSE(host.state.imageAnnotations->contains("IMG_0001.JPG"));  // nothing claimed
  alert->close();
}

}  // namespace

// The three modes share one helper, so a failure reports the same place for each; the trace tells
// which mode it was. An ASSERT in the helper ends that call alone, and the next mode still runs.
TEST(LabelErrors, ARefusedLabelIsShownInModes2To4) {
  {
    SCOPED_TRACE("mode 2");
    expectRefusedLabelShown<QELMode2View>("refuse2");
  }
  {
    SCOPED_TRACE("mode 3");
    expectRefusedLabelShown<QELMode3View>("refuse3");
  }
  {
    SCOPED_TRACE("mode 4");
    expectRefusedLabelShown<QELMode4View>("refuse4");
  }
}
