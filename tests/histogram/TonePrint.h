#pragma once
#include <ostream>

#include "analysis/histogram/ToneType.h"

// Failure messages name the tone.
inline void PrintTo(ToneType tone, std::ostream* os) { *os << toneName(tone).toStdString(); }
