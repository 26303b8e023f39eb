/*
 * Upper-cases a leading ASCII letter in a copy; empty text comes back empty.
 */
#include "app/namerule.h"

QString CapitalizeFirst(const QString& text) {
  QString result = text;
  if (!result.isEmpty() && result[0] >= QChar('a') && result[0] <= QChar('z'))
    result[0] = QChar(result[0].unicode() - 'a' + 'A');
  return result;
}
