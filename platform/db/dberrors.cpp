/*
 * Builds the framework's error messages and throws them as exceptions.
 */
#include "platform/db/dberrors.h"

namespace cvdb {

ERunError::ERunError(int32_t code) : std::runtime_error("Runtime error " + std::to_string(code)), code_(code) {}

std::string FormatMessage(std::string_view message, std::string_view arg) {
  std::string text(message);
  // Only the first "%s" is replaced, and a message without one comes back unchanged.
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

void DatabaseError(std::string_view message) { throw EDatabaseError(std::string(message)); }

void DatabaseErrorFmt(std::string_view message, std::string_view arg) {
  throw EDatabaseError(FormatMessage(message, arg));
}

}  // namespace cvdb
