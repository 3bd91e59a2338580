/*
 * Backends that stop a roll sync at a chosen point, so a test can look at it or cancel it there.
 * They form a chain, and each class answers more calls than its base: the first drops every
 * callback, the second gives the existing roll id and then stalls, and the third goes on until a
 * picture is being synced. A call left unanswered is what holds the run. Answers are given inside
 * the call itself, before it returns, with no thread or event loop between.
 */
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "roll/client/RollIndexImages.h"
#include "roll/session/RollSyncState.h"

// Answers nothing: each fake overrides the calls it plays.
class SilentRollBackend : public RollSyncBackend {
 public:
  // The callback is destroyed unused, so a caller waiting for it gets neither a result nor an
  // error.
  void readExistingRollId(const QString&, std::function<void(std::optional<QString>)>) override {}
  void getOrCreateRollId(const QString&, std::function<void(RollResult<QString>)>) override {}
  void scanFolder(const QString&, const QString&, std::function<void(FolderScan)>) override {}
  void fetchRollDetail(const QString&, std::function<void(RollResult<Roll>)>) override {}
  void fetchSTSToken(const QString&, std::function<void(RollResult<STSToken>)>) override {}
  void fetchExistingPics(const QString&, std::function<void(RollResult<std::vector<ExistingPic>>)>) override {}
  void countNotUploaded(const QString&, const FolderScan&, std::shared_ptr<const std::vector<ExistingPic>>,
                        std::function<void(int)>) override {}
  void generateIndexImages(const QString&, const QString&, std::shared_ptr<IndexImageStream>,
                           Background::Progress, std::function<void(std::optional<RollSyncError>)>,
                           CancelToken) override {}
  void syncPicture(const QString&, const PictureToSync&, const STSToken&, std::shared_ptr<const std::vector<ExistingPic>>,
                   const QObject*, std::function<void(PictureResult)>) override {}
};

// Holds every run at its roll id, so a run stays going until cancelled.
class HeldRollBackend : public SilentRollBackend {
 public:
  // How many calls to getOrCreateRollId are stalled or were abandoned; it never goes down.
  int waiting = 0;
  void readExistingRollId(const QString&, std::function<void(std::optional<QString>)> done) override {
    done(QStringLiteral("R1"));
  }
  // Counts the call and drops its callback, so this run cannot be resumed later by the test.
  void getOrCreateRollId(const QString&, std::function<void(RollResult<QString>)>) override { ++waiting; }
};

// Takes every run to its first picture and keeps that picture in flight until
// the test answers it (`inFlight`): the store has it, so a cancel or a quit
// waits for its answer.
class PictureInFlightBackend : public HeldRollBackend {
 public:
  // One callback for each syncPicture call, in call order. The test answers by calling an entry
  // with a PictureResult; entries stay in the list afterwards, so a second answer to the same one
  // must be avoided by the test.
  std::vector<std::function<void(PictureResult)>> inFlight;
  // Replaces the stalling version and does not count, so waiting stays 0 in this class.
  void getOrCreateRollId(const QString&, std::function<void(RollResult<QString>)> done) override {
    done(QStringLiteral("R1"));
  }
  void scanFolder(const QString&, const QString&, std::function<void(FolderScan)> done) override {
    FolderScan scan;
    // One name is enough for one picture; it matches the file name of the index image yielded
    // below.
    scan.names = {QStringLiteral("a.jpg")};
    done(scan);
  }
  void fetchRollDetail(const QString&, std::function<void(RollResult<Roll>)> done) override { done(Roll{}); }
  void fetchSTSToken(const QString&, std::function<void(RollResult<STSToken>)> done) override { done(STSToken{}); }
  void fetchExistingPics(const QString&, std::function<void(RollResult<std::vector<ExistingPic>>)> done) override {
    done(std::vector<ExistingPic>{});
  }
  // Yields one index image and reports 1 of 1, but leaves the completion callback uncalled and the
  // stream unfinished.
  void generateIndexImages(const QString&, const QString&, std::shared_ptr<IndexImageStream> stream,
                           Background::Progress progress, std::function<void(std::optional<RollSyncError>)>,
                           CancelToken) override {
    stream->yield(QStringLiteral("/idx/a.jpg"));
    progress(1, 1);
  }
  void syncPicture(const QString&, const PictureToSync&, const STSToken&, std::shared_ptr<const std::vector<ExistingPic>>,
                   const QObject*, std::function<void(PictureResult)> done) override {
    // Kept rather than called: this is where the run stops.
    inFlight.push_back(std::move(done));
  }
};
