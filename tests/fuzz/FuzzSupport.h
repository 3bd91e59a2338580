#pragma once
// Shared by the fuzzing programs: the entry point each one defines, the seed
// files it writes for a fresh corpus, and helpers for file-based readers.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Small valid inputs of the reader's kind (defined by each program).
QList<QByteArray> seeds();

// A private HOME/XDG sandbox and an offscreen QGuiApplication, once.
void setUpOnce();
// A file in the sandbox holding `bytes`, named with `suffix` ("jpg").
QString writeTemp(const QByteArray& bytes, const QString& suffix);
QByteArray readFile(const QString& path);
// Stops the program with a message when an invariant breaks.
void check(bool condition, const char* what);

}  // namespace fuzz
