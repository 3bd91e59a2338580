#pragma once
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "services/culling/CullingOperations.h"
#include "state/QELModeState.h"
#include "platform/Binding.h"
#include "platform/FileTags.h"
#include "platform/UserDefaults.h"

// A mode root in a shown window over a real folder, driven by keys.
template <typename Root>
struct ModeHost {
  QELModeState state;
  bool full = false;
  QWidget window;
  Root* view;

  explicit ModeHost(QSize size = QSize(1400, 900)) {
    UserDefaults::standard().set(QStringLiteral("QEL_HasRequestedPermissions"), true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new Root(Binding<bool>::to(full), state, &window);
    layout->addWidget(view);
    window.resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    TestSupport::spin(20);
  }
  // The page made anew over the same state, as coming back to its tab does.
  void rebuild() {
    view->hide();
    view->deleteLater();
    view = new Root(Binding<bool>::to(full), state, &window);
    window.layout()->addWidget(view);
    settle();
  }
  bool open(const QString& dir, int expected) {
    view->handleFolderSelection(QUrl::fromLocalFile(dir));
    const bool ok = TestSupport::waitUntil([&] {
      return !state.isLoadingImages && state.originalFolderPath.get() == dir && state.imageFiles->size() == expected &&
             (expected == 0 || state.selectedImageIndex.get() == 0);
    });
    settle();
    return ok;
  }
  // Runs the blocks queued so far, and those they queue in turn (label
  // writes finish on their worker between the rounds).
  void settle() {
    for (int i = 0; i < 3; ++i) {
      {
        ScopedAllowBlockingForTesting waitForTheLabels;
        Culling::waitForLabelWrites();
      }
      bool done = false;
      QMetaObject::invokeMethod(qApp, [&] { done = true; }, Qt::QueuedConnection);
      TestSupport::waitUntil([&] { return done; });
    }
  }
  void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(view, key, mods);
    settle();
  }
  void type(char c) {
    QTest::keyClick(view, c);
    settle();
  }
  std::optional<int> selection() const { return state.selectedImageIndex.get(); }
  QString selectedName() { return state.selectedImageFileName().value_or(QString()); }
};

inline QStringList tagsOf(const QString& path) {
  const ScopedAllowBlockingForTesting looking;  // the test reads the file itself
  QStringList tags;
  FileTags::readTags(path, tags);
  return tags;
}
