#pragma once

// SIGTERM and SIGINT (a desktop logging out, a terminal's Ctrl+C) end the
// application the way its own quit does, through the event loop, so that
// what is written at quit (the settings) is written.
namespace TerminationSignals {

// Installs the handlers; call once, after the application object exists.
void quitApplicationOnSignal();

}  // namespace TerminationSignals
