// Error reports of the engine.
//
// The engine throws nothing. A failure is a report of three parts (Code,
// SubCode, Info) handed to the failing object's Error(), which forwards it
// unchanged to its owner until it reaches an owner that overrides Error() or
// the engine-wide procedure cvErrorProc. After the report the failing
// operation returns its own failure value and the caller carries on.
#pragma once

#include <cstdint>
#include <string>

// Codes: operating-system numbers (in their Windows meaning, see
// fileservices.h) or the engine's own.
enum : int32_t {
  ecOK = 0,
  ecFileNotFound = 2,
  ecPathNotFound = 3,
  ecTooManyOpenFiles = 4,
  ecAccessDenied = 5,
  ecInvalidHandle = 6,
  ecNotEnoughMemory = 8,
  ecAlreadyOpen = 12,  // creating a file this program holds open
  ecSharingViolation = 32,
  ecLockViolation = 33,
  ecFileExists = 80,
  ecDiskFull = 112,
  ecNoBuffers = 203,        // buffers for a table were not obtained
  ecCollectionIndex = 213,  // collection index out of range
  ecShortRead = 221,        // fewer bytes than asked; also a table header under 32 bytes
  ecMemoTooLong = 230,      // memo text over 65519 bytes, or a memo line position below -1
  ecNotTableFile = 1001,    // version byte not accepted
  ecBadRecordNumber = 1002,
  ecNoSuchField = 1003,
  ecBadFieldValue = 1004,  // wrong field type, invalid date or number
  ecBadMemoBlock = 1005,   // memo block header not recognised
  ecBadExpression = 1006,
  ecNumberTooWide = 1011,
  ecBadIndexFile = 2112,  // not a valid index, or a tag out of step with its table
  ecTagFieldEmpty = 5117,
  ecGeneralCollateInvalid = 5119,
};

// SubCodes: the operation that detected the failure.
enum : int32_t {
  scCollection = -1,  // collection index out of range
  scInform = -7,      // a notice: shown without subcode, never stops the program
  scDiskRead = 1101,
  scDiskWrite = 1102,
  scDiskFileSize = 1105,
  scDiskOpen = 1107,
  scDiskCreate = 1108,
  scDiskTruncate = 1109,
  scDiskFlush = 1111,
  scLockRegion = 1112,
  scDiskUnlock = 1114,
  scHeaderLock = 1201,
  scTableOpen = 1204,
  scRecordNumber = 1207,
  scPutDate = 1251,
  scPutNumber = 1261,
  scFieldName = 1298,
  scFieldType = 1299,
  scPackLock = 2105,
  scIndexLock = 2222,
  scCreateTag = 5114,
  scTagSync = 5211,
  scEvaluate = 5212,
  scMemoMissing = 6101,
  scMemoLine = 6103,
  scMemoGrow = 6104,
  scMemoEndMark = 6105,  // memo data holding the byte that ends a dBase III memo
  scMemoHeader = 6199,
};

// Info may be null ("absent"); it is never retained past the call.
using TcvErrorProc = void (*)(int32_t code, int32_t subCode, const char* info);

// Called with the finished message text when set; the window program shows a
// modal box. When unset the default handler writes the text to stderr.
using TcvErrorBoxHook = void (*)(const char* message);

extern TcvErrorProc cvErrorProc;  // initially cverrors::DefaultErrorProc

namespace cverrors {

extern TcvErrorBoxHook ErrorBoxHook;  // initially null

// Shows the message, then ends the process with status 1 unless subCode is scInform.
void DefaultErrorProc(int32_t code, int32_t subCode, const char* info);

}  // namespace cverrors

// The text the default handler shows: "Corvane Error <code>[, SubCode <sub>][, <info>]",
// cut at 255 characters.
std::string FormatErrorMessage(int32_t code, int32_t subCode, const char* info);

// Calls whatever cvErrorProc holds.
void ReportError(int32_t code, int32_t subCode, const char* info = nullptr);
