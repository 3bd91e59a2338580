/*
 * Holds one program-wide string pointer, null until a caller assigns through the returned
 * reference.
 */
#include "AllowBlocking.h"

const char*& AllowBlocking::programDeclaration() {
  static const char* why = nullptr;
  return why;
}
