#pragma once
#include <QStringList>
#include <chrono>
#include <functional>

// The analysis models in memory (networks, interpreters, text engines): each
// loads when a request first needs it and stays for the next picture until it
// is released. A model a running request uses stays until that request ends;
// the next request loads it again. Thread-safe.
namespace vision {

class ModelStore {
 public:
  using Clock = std::chrono::steady_clock;

  static ModelStore& shared();

  // One name per model in memory (its file, or the text engine's
  // languages), in use or not, sorted.
  QStringList loadedModels() const;
  int loadedCount() const;

  // Lets every model go (those in use once their requests end); the number
  // the store held.
  int releaseAll();
  // Lets go the models no request has used for `idle` or longer.
  int releaseIdle(Clock::duration idle);

  // What idle times are measured by (tests turn it by hand); empty: the
  // steady clock.
  void setClockForTesting(std::function<Clock::time_point()> now);
  Clock::time_point now() const;
  // Called on the requesting thread each time a model is handed to a
  // request (tests release the store there, in the middle of a request).
  void setHandOutHookForTesting(std::function<void(const QString& name)> hook);

  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

 private:
  ModelStore() = default;
};

}  // namespace vision
