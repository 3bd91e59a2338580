#pragma once
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <optional>

#include "services/images/ImageRotateService.h"

class QELModeState;

// Rotate-left on the selected file of a browse state, for every caller (the
// hotkeys and creative mode's button). RAW files are turned for display only;
// rewritable files are turned by ImageRotateService on one serial worker, so
// quick presses on the same file each turn it from the orientation the
// previous one wrote. Back on the main queue the state shows the indicator or
// the error (the rotation's own reason), the selection is given back so the preview reloads, and the
// thumbnail is renewed. Each line it logs starts with the caller's prefix.
class RotationQueue {
 public:
  static RotationQueue& shared();

  // Call on the GUI thread; the file work is queued.
  void rotateLeft(QELModeState& state, const QString& logPrefix);

  // The rotation retried after the user granted access decides what is shown.
  // `rewrite`: what the turn wrote (ImageRotateService::takeLastRewrite).
  void finishAfterGrant(QELModeState& state, const QString& logPrefix, const QString& fileName,
                        const QString& folderPath, bool rotated,
                        ImageRotateService::Failure why = ImageRotateService::Failure::none,
                        const ImageRotateService::Rewrite& rewrite = {});

  // Blocks until queued rotations have finished (tests, shutdown).
  bool waitForPending(int msecs = -1);

 private:
  RotationQueue();
  ImageRotateService::GrantHandler grantHandler(QPointer<QELModeState> target, const QString& logPrefix,
                                                const std::optional<QByteArray>& bookmark);
  void retryAfterGrant(QPointer<QELModeState> target, const QString& logPrefix, const QString& fileName,
                       const QString& folderPath, const std::optional<QByteArray>& bookmark);
  void finish(QELModeState& state, const QString& logPrefix, const QString& folderPath, const QString& fileName,
              bool rotated, ImageRotateService::Failure why, const ImageRotateService::Rewrite& rewrite);
  void afterRewrite(QELModeState& state, const QString& logPrefix, const QString& folderPath,
                    const QString& fileName, bool afterGrant, const ImageRotateService::Rewrite& rewrite);
  // Another program saved the file while it was being turned: its picture is shown.
  void showAnotherProgramsSave(QELModeState& state, const QString& logPrefix, const QString& folderPath,
                               const QString& fileName);

};
