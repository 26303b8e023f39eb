// NTX single-index files: one order of one Clipper table as a B-tree of
// 1024-byte pages in which every key appears exactly once, interior keys
// included.
//
// Pages are addressed by their byte offset, which is the framework's page
// number; the header is the page at offset 0. TcvNTXFile opens a file (mode
// cvindex::kCreateMode creates it; CreateTag then writes the header and the tree) and
// holds its single TcvNTXTag, named after the file. Callers check Opened
// (BadIndex tells a damaged file from a missing one) and then use the
// framework's tag operations, Reindex and Zap.
//
// The framework's pages end in an entry that stands for the whole page; an
// NTX page does not hold that key (it lives in the parent), so PageRead adds
// a copy of the parent's entry to every page off the tree's right edge and
// PageWrite leaves it out again. Pages must therefore be read with their
// parent in the path (Parent with Current on the page's entry).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/sorter.h"
#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"
#include "engine/index/tagdefinition.h"

class TcvNTXFile;

namespace cvntx {

constexpr int32_t kPageSize = 1024;
constexpr size_t kMaxKeyExpr = 255;  // the header's field holds it with a terminating zero
constexpr size_t kMaxForExpr = 741;
constexpr uint16_t kMaxCounter = 32767;

// The stored form of a number key: the value right-aligned in width
// characters with decimals decimals, blanks as '0'. A negative value is
// written as its magnitude with every digit d replaced by 92 - d, so that the
// byte order of all forms is numeric order (as Clipper stores them).
std::string NumberForm(std::string_view text, int32_t width, int32_t decimals);
// A day-number text to CCYYMMDD; empty, unreadable or not above 0: "00000000".
std::string DateForm(std::string_view text);
// The number a stored number key stands for, for display.
std::string FormToNumberText(std::string_view form);

// Entry size, half page and MaxKeys for a key length (0 when it does not fit).
int16_t HalfPage(int32_t keyLength);

}  // namespace cvntx

class TcvNTXTag : public TcvIndexTag {
 public:
  // headerOffset -1 makes a new tag with the header page from NewPage;
  // otherwise the header is read at once and HeaderValid tells whether it made sense.
  TcvNTXTag(TcvNTXFile* file, std::string_view tagName, int32_t headerOffset);
  ~TcvNTXTag() override;

  void KeyToIndexForm(TcvIndexKey& key) override;
  bool DefineTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                 bool unique) override;
  int32_t ReadRootPage() override;
  bool PageRead(int32_t page, TcvIndexNode& node) override;
  bool PageWrite(int32_t page, TcvIndexNode& node) override;
  bool ReadHeader() override;
  bool WriteTagHeader() override;
  std::string DateToKeyText(std::string_view source, char& keyType) override;
  void KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const override;
  int32_t EntrySizeFor(int32_t keyLength) const override;
  // N and F keys as the number they hold.
  std::string KeyDisplayText(const TcvIndexKey& key) const override;

  std::unique_ptr<TcvIndexBuilder> MakeBuilder() override;
  std::string_view SortKey(std::string_view text) override;
  // Sets KeyLength, EntrySize, MaxKeys and the half page (FormatWord).
  bool SetSizes(int32_t keyLength);
  // The first byte of item i (1-based) in a freshly laid-out page.
  size_t ItemOffset(int32_t i) const;
  // A zero page with the offset table as the writer sets it.
  void LayOutPage(std::vector<uint8_t>& page) const;
  // The key blank-padded (or cut) to KeyLength at dest.
  void PutKey(uint8_t* dest, std::string_view key) const;
  // Gives the tag an empty leaf as its root and writes the header.
  void MakeEmptyRoot() override;

  int32_t KeyDecimals = 0;
  // The definition the header held when this tag last read or wrote it.
  TcvTagDefinition Definition;

 private:
  friend class TcvNTXBuilder;
  TcvNTXFile* NTX() const;
  std::vector<uint8_t> pageBuffer_;  // reused by PageRead
};

class TcvNTXFile : public TcvIndexFile {
 public:
  TcvNTXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode);
  ~TcvNTXFile() override;

  bool CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                 bool unique) override;
  int32_t NewPage() override;
  int32_t RefreshPageCount() override;
  void Reindex() override;
  bool UpdateAllTags(int32_t recNo, bool appended) override;
  bool IndexChanged() override;
  // Whether the header defines another tag than the one read: another
  // program made the file anew meanwhile.
  bool TagsChanged() override;
  void Zap() override;

  TcvNTXTag* NTXTag() const { return static_cast<TcvNTXTag*>(TagAt(0)); }
  // The update counter as the file holds it now; -1 when it cannot be read.
  int32_t ReadCounter();

  uint16_t UpdateCounter = 1;

 private:
  bool OpenExisting();
  bool LockWhole();
};

// Writes the keys of a sorted tag bottom-up, one page buffer per level.
class TcvNTXBuilder : public TcvIndexBuilder {
 public:
  explicit TcvNTXBuilder(TcvNTXTag* tag, std::string_view tempDir);
  ~TcvNTXBuilder() override;

  bool Consume(int32_t recNo, const char* key) override;
  // Writes the buffers still open and sets the tag's root page.
  void FinishPages() override;

 private:
  struct Level {
    std::vector<uint8_t> page;
    int32_t count = 0;
    // The page written last at this level, kept so that the last page can
    // take keys over from it when it would stay empty.
    std::vector<uint8_t> previous;
    int32_t previousPage = 0;
  };
  void AddToLevel(size_t level, int32_t recNo, const uint8_t* key, int32_t leftPage);
  // Zeroes an item, all of it or all but its left page.
  void ClearItem(Level& l, int32_t item, bool keepLeft) const;
  // Writes the level's page, keeps it as the previous one and starts anew.
  void Flush(Level& l, int32_t page, int32_t count);
  void Store(Level& l, int32_t item, int32_t recNo, const uint8_t* key, int32_t leftPage) const;
  uint8_t* Item(Level& l, int32_t item) const;
  void WriteLevel(Level& l, int32_t page, int32_t count);

  TcvNTXTag* tag_;
  std::vector<uint8_t> keyBuffer_;
  std::array<Level, 32> levels_{};
};
