#pragma once
#include <QString>
#include <functional>

class QObject;

// What the About page says of this machine: the system's name (read from the
// disk) and the computer's (asked of the bus). Both can take a while, so a
// screen asks for them on a lane.
namespace SystemFacts {

struct Facts {
  QString system;    // "Ubuntu 24.04 LTS · Linux 6.8.0"
  QString hostName;  // empty when unknown
};

// Reads them where it is called: on a worker, or in a test.
Facts read();
// Reads them on a lane of their own; `done` gets them on the GUI thread,
// unless `context` is gone.
void readInBackground(const QObject* context, std::function<void(const Facts&)> done);

}  // namespace SystemFacts
