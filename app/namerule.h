// The card file's rule for names: a name is stored and searched with its
// first letter in upper case. Only the ASCII letters a to z change; a digit,
// an accented letter or any other first character stays as it is.
#pragma once

#include <QString>

QString CapitalizeFirst(const QString& text);
