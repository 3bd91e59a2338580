/*
 * Keeps one process-wide list of model slots and a count of the models in memory, and lets models
 * go all at once or by idle time. Slots join the list when built and leave it when destroyed; a
 * release walks it and asks each slot to drop its model. Locks nest in the order listMutex, slot
 * mutex, then loadedMutex or clockMutex.
 */
#include "platform/vision/ModelStore.h"

#include <QMap>
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/vision/ModelSlot.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace {
// Never destroyed: the shared services' models outlive static destruction.
struct ModelRegistry {
  std::mutex listMutex;
  std::vector<detail::ModelSlotBase*> list;  // every slot, loaded or not
  mutable std::mutex loadedMutex;
  QMap<QString, int> loaded;  // name -> models of that name in memory
  mutable std::mutex clockMutex;
  std::function<ModelStore::Clock::time_point()> clock;
  std::function<void(const QString&)> handedOut;
};

ModelRegistry& modelRegistry() {
  static auto* registry = new ModelRegistry;
  return *registry;
}
}  // namespace

ModelStore& ModelStore::shared() {
  static auto* store = new ModelStore;
  return *store;
}

QStringList ModelStore::loadedModels() const {
  auto& r = modelRegistry();
  std::lock_guard lock(r.loadedMutex);
  QStringList names;
  // QMap walks its keys in order, which sorts the result; a count of 2 for one name lists it
  // twice.
  for (auto it = r.loaded.cbegin(); it != r.loaded.cend(); ++it)
    for (int i = 0; i < it.value(); ++i) names << it.key();
  return names;
}

int ModelStore::loadedCount() const { return int(loadedModels().size()); }

int ModelStore::releaseAll() {
  auto& r = modelRegistry();
  std::lock_guard lock(r.listMutex);
  int released = 0;
  for (detail::ModelSlotBase* slot : r.list) released += slot->drop(std::nullopt) ? 1 : 0;
  if (released) detail::returnFreedMemory();
  return released;
}

int ModelStore::releaseIdle(Clock::duration idle) {
  const Clock::time_point before = now() - idle;
  auto& r = modelRegistry();
  std::lock_guard lock(r.listMutex);
  int released = 0;
  for (detail::ModelSlotBase* slot : r.list) released += slot->drop(before) ? 1 : 0;
  if (released) detail::returnFreedMemory();
  return released;
}

void ModelStore::setClockForTesting(std::function<Clock::time_point()> clock) {
  auto& r = modelRegistry();
  std::lock_guard lock(r.clockMutex);
  r.clock = std::move(clock);
}

ModelStore::Clock::time_point ModelStore::now() const {
  auto& r = modelRegistry();
  std::lock_guard lock(r.clockMutex);
  return r.clock ? r.clock() : Clock::now();
}

void ModelStore::setHandOutHookForTesting(std::function<void(const QString&)> hook) {
  auto& r = modelRegistry();
  std::lock_guard lock(r.clockMutex);
  r.handedOut = std::move(hook);
}

namespace detail {

ModelSlotBase::ModelSlotBase() {
  auto& r = modelRegistry();
  std::lock_guard lock(r.listMutex);
  r.list.push_back(this);
  m_listed = true;
}

ModelSlotBase::~ModelSlotBase() { unlist(); }

// The derived destructor calls this first and the base destructor again; the flag makes the second
// call do nothing. Taking listMutex also waits out a release still walking the list.
void ModelSlotBase::unlist() {
  if (!m_listed) return;
  auto& r = modelRegistry();
  std::lock_guard lock(r.listMutex);
  std::erase(r.list, this);
  m_listed = false;
}

void ModelSlotBase::noteLoaded(const QString& name) {
  auto& r = modelRegistry();
  std::lock_guard lock(r.loadedMutex);
  ++r.loaded[name];
}

// Runs from the model's deleter, possibly after its slot is gone, hence static and given the name.
void ModelSlotBase::noteUnloaded(const QString& name) {
  auto& r = modelRegistry();
  std::lock_guard lock(r.loadedMutex);
  if (--r.loaded[name] <= 0) r.loaded.remove(name);
}

void ModelSlotBase::handedOut(const QString& name) {
  // Copied so that the hook runs without clockMutex; a hook calling releaseIdle() would otherwise
  // lock it twice.
  std::function<void(const QString&)> hook;
  {
    auto& r = modelRegistry();
    std::lock_guard lock(r.clockMutex);
    hook = r.handedOut;
  }
  if (hook) hook(name);
}

}  // namespace detail

}  // namespace vision
