#pragma once

// What the shell runs once its windows are gone: the background work ends
// before Qt tears down what it uses, then the settings are written.
namespace AppShutdown {
void finish();
}  // namespace AppShutdown
