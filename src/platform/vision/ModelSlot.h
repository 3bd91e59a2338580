#pragma once
// One model of the store: loaded when a request first needs it, shared with
// the requests that use it, let go by the store. Internal to
// src/platform/vision.
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/vision/ModelStore.h"

namespace vision::detail {

class ModelSlotBase {
 public:
  ModelSlotBase(const ModelSlotBase&) = delete;
  ModelSlotBase& operator=(const ModelSlotBase&) = delete;

  // Lets the model go: always (no time given), or when no request holds it
  // and it was last handed out before `usedBefore`. Whether it went.
  virtual bool drop(std::optional<ModelStore::Clock::time_point> usedBefore) = 0;

 protected:
  ModelSlotBase();
  virtual ~ModelSlotBase();
  // Off the store's list; called first by the derived destructor, so that a
  // release never reaches a half-destroyed slot.
  void unlist();
  static void noteLoaded(const QString& name);
  static void noteUnloaded(const QString& name);
  static void handedOut(const QString& name);

 private:
  bool m_listed = false;
};

template <class T>
class ModelSlot final : public ModelSlotBase {
 public:
  using Loader = std::function<std::unique_ptr<T>()>;
  ModelSlot(QString name, Loader load) : m_name(std::move(name)), m_load(std::move(load)) {}
  ~ModelSlot() override { unlist(); }

  // The model, loaded now when it is not in memory; null when it cannot be
  // loaded (tried once: a missing or broken file is not read on every
  // request). The request keeps it alive while it holds the pointer.
  std::shared_ptr<T> get() {
    std::shared_ptr<T> model;
    {
      std::lock_guard lock(m_mutex);
      m_lastUse = ModelStore::shared().now();
      if (!m_model && !m_failed) {
        std::unique_ptr<T> made = m_load();
        if (!made) {
          m_failed = true;
        } else {
          noteLoaded(m_name);
          m_model = std::shared_ptr<T>(made.release(), [name = m_name](T* p) {
            delete p;
            noteUnloaded(name);
          });
        }
      }
      model = m_model;
    }
    if (model) handedOut(m_name);
    return model;
  }

  bool drop(std::optional<ModelStore::Clock::time_point> usedBefore) override {
    std::shared_ptr<T> going;
    {
      std::lock_guard lock(m_mutex);
      if (!m_model) return false;
      if (usedBefore) {
        // In use: its request counts as use until it ends.
        if (m_model.use_count() > 1) {
          m_lastUse = ModelStore::shared().now();
          return false;
        }
        if (m_lastUse >= *usedBefore) return false;
      }
      going = std::move(m_model);
    }
    return true;  // freed here, outside the lock
  }

 private:
  const QString m_name;
  const Loader m_load;
  std::mutex m_mutex;
  std::shared_ptr<T> m_model;
  bool m_failed = false;
  ModelStore::Clock::time_point m_lastUse{};
};

}  // namespace vision::detail
