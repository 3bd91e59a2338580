/*
 * Tests a roll id's length, then each character until one fails.
 */
#include "roll/client/RollIds.h"

namespace RollIds {

bool isValid(const QString& rollId) {
  if (rollId.isEmpty() || rollId.size() > 64) return false;
  for (const QChar c : rollId) {
    const char16_t u = c.unicode();
    // ASCII ranges only: QChar::isLetter() would also accept "é"; "/" and "." fail here.
    const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace RollIds
