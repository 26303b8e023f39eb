// The dataset framework's exceptions and the fixed texts it raises.
//
// The framework and the datasets built on it report failures by throwing:
// EDatabaseError for everything a user may see (its what() is the message,
// shown as it stands), ERunError for an engine report that asks for a run-time
// error by number, and EAbort to leave an operation silently (the
// application's exception box shows nothing for it).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cvdb {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A run-time error identified only by its number. The number is kept whole,
// whatever its size: a code outside 0..255 is not folded into that range, so
// the message always shows the engine's own code.
class ERunError : public std::runtime_error {
 public:
  explicit ERunError(int32_t code);
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// Leaves the current operation without a message.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

[[noreturn]] void DatabaseError(std::string_view message);
// message with its one "%s" replaced by arg.
[[noreturn]] void DatabaseErrorFmt(std::string_view message, std::string_view arg);
std::string FormatMessage(std::string_view message, std::string_view arg);

// Texts of the framework's own errors.
inline constexpr std::string_view SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view SNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr std::string_view SFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view SRecordNotFound = "Record not found or changed by another user";
inline constexpr std::string_view SNotBlobField = "Field '%s' is not a blob field";
inline constexpr std::string_view SInvalidIntegerValue = "'%s' is not a valid integer value";
inline constexpr std::string_view SInvalidFloatValue = "'%s' is not a valid floating point value";
inline constexpr std::string_view SInvalidBoolValue = "'%s' is not a valid boolean value";
inline constexpr std::string_view SInvalidDateValue = "'%s' is not a valid date";
inline constexpr std::string_view SCircularDataLink = "Circular datalinks are not allowed";

}  // namespace cvdb
