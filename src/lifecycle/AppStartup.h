#pragma once
#include <QStringList>
#include <functional>

class QTranslator;

// What the shell starts once at launch, beside its window.
namespace AppStartup {

// The application's own folders that whole files are written into through
// AtomicWrite: the settings' (config) folder and the data folder (sign-in
// tokens, favourites database). Work folders are the business of the work
// that writes into them.
QStringList ownFolders();

// Removes, off the GUI thread, the temporaries that killed writes left in
// ownFolders() (FileAccess::removeStaleTemporaries: a dead writer's at once,
// a live one's only when nobody has written to it for ten minutes).
void removeStaleTemporariesInBackground();

// What launch reads in its one named wait for the disk on the GUI thread
// (Blocking::StartupScope), so that no screen reading them later waits there:
// once the application object exists, the settings (and the host name, their
// default author); after the start-up line, before the first window, the
// favourites database and its records.
void openSettings();
void openFavourites();

// Before the application object and any thread: the C allocator's settings
// (Allocator::tuneForPictures; glibc's own unless a measurement asks).
void tuneAllocator();
// A termination signal quits the application (TerminationSignals).
void quitOnTerminationSignals();
// Qt's own texts (standard buttons, the folder panel) in Chinese, as the rest
// of the interface: the translation is read on a lane and installed on the GUI
// thread once read; `done` gets it there (null when it is not installed).
void installQtTranslationsInBackground(std::function<void(QTranslator* installed)> done = {});

}  // namespace AppStartup
