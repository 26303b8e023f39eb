// The input is expression text, evaluated on every record of a small table
// with fields of every kind, with and without an index tag's context, and
// into the evaluator's fixed 256-byte result buffer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "fuzz/fuzz_support.h"

namespace {

// What an MDX tag lends: STR() width 10, dates as 8-character day numbers.
class Context : public TcvExprContext {
 public:
  explicit Context(TcvDBFFile* table) : table_(table) {}
  TcvDBFFile* ExprTable() override { return table_; }
  int16_t ExprStrWidth() override { return 10; }
  // Cuts or pads the text to exactly 8 characters and retypes it as numeric, so a date key has the
  // same width whatever the evaluator passes in.
  void ExprDateToKey(std::string& text, char& typ) override {
    text.resize(8, ' ');
    typ = 'N';
  }

 private:
  // Borrowed, not owned: the table has to outlive the context.
  TcvDBFFile* table_;
};

std::unique_ptr<TcvDBFFile> Table() {
  static bool written = false;
  const std::string path = cvfuzz::File("T.DBF");
  if (!written) {
    // With the deletion flag a record is 343 bytes. WIDE needs two length bytes in its descriptor:
    // 300 is stored as 44 in the length byte and 1 in the decimals byte (1 * 256 + 44). The second
    // record is given short, and TableImage fills it with blanks.
    const std::vector<cvfuzz::FieldSpec> fields = {{"NAME", 'C', 10}, {"AGE", 'N', 5, 1},  {"BORN", 'D', 8},
                                                   {"OK", 'L', 1},    {"RATE", 'F', 8, 3}, {"NOTES", 'M', 10},
                                                   {"WIDE", 'C', 300}};
    const std::vector<std::string> records = {" Alice       34.519800101T  1.250         1" + std::string(300, 'w'),
                                              "*bob           -2        ?    -9e9          ",
                                              "             ***** 2000023 ********xxxxxxxxxx" + std::string(300, '\0')};
    cvfuzz::WriteBytes(path, cvfuzz::TableImage(0x03, fields, records));
    written = true;
  }
  auto t = std::make_unique<TcvDBFFile>(path, cvfs::fmRead);
  // A table that fails to open ends the run at once; otherwise every input would pass without
  // testing anything.
  if (t->ObjType != otDBFFile || !t->OpenTable()) std::abort();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cvfuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Opened once and kept for all inputs, so this harness must not call ClearDir between them. The
  // context below takes the raw pointer and therefore has to be initialized after the table.
  static std::unique_ptr<TcvDBFFile> table = Table();
  static Context context(table.get());
  const std::string expression(reinterpret_cast<const char*>(data), size);
  for (int32_t r = 1; r <= table->RecordCount; ++r) {
    table->GoTo(r);
    bool chg = false;
    char typ = 0;
    std::string result;
    Evaluate(table.get(), nullptr, "T", expression, chg, typ, result);
    Evaluate(table.get(), &context, "TAG", expression, chg, typ, result);
    // Smaller than the 300-byte WIDE field, so an expression that just names that field already
    // exceeds it.
    char buffer[256];
    Evaluate(table.get(), "T", expression, chg, typ, buffer);
  }
  bool chg = false;
  char typ = 0;
  std::string result;
  // The same text with neither table nor context, where field names have nothing to resolve
  // against.
  Evaluate(nullptr, nullptr, "NONE", expression, chg, typ, result);
  std::string normalized = expression;
  NormalizeExpression(normalized);
  // The char* overload gets a writable copy with a terminator added, because the input has none
  // and is const; empty input becomes a lone terminator.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  NormalizeExpression(text.data());
  return 0;
}
