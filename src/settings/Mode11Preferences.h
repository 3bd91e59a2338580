#pragma once
#include "platform/Observable.h"

class UserDefaults;

// The creative mode's switches that outlive the application. Only the
// creative preview and the settings page read them, so they live here and
// not among the shared keys.
class Mode11Preferences : public Observable {
  Q_OBJECT
 public:
  enum class Field { isVisionIndexEnabled = 1 };
  static constexpr const char* kVisionIndexKey = "Mode11_IS_VISION_INDEX";

  // Made on first use, never released.
  static Mode11Preferences& shared();
  // A missing key is written as true first, so a fresh installation holds it.
  explicit Mode11Preferences(UserDefaults& store);

  Published<bool> isVisionIndexEnabled{this, int(Field::isVisionIndexEnabled), true};

  // Publishes, then writes the store; every call writes, also an unchanged value.
  void setIsVisionIndexEnabled(bool on);

 private:
  UserDefaults& m_store;
};
