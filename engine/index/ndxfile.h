// NDX single-index files: one ascending order of a dBase III table.
//
// The file is a header page (page 0) and a B-tree of 512-byte node pages;
// keys are blank-padded text or little-endian doubles (numbers and dates).
// The file knows no FOR condition, no descending order and no production
// mark. TcvNDXFile opens an existing file and makes its only tag at once
// (named after the file), or, with cvindex::kCreateMode, makes a new empty file that
// CreateTag then fills. Callers check Opened (BadIndex tells a damaged header
// from a missing file), then use the framework's tag operations, Reindex and
// Zap. TcvNDXBuilder is the key sorter that writes a freshly sorted tag into
// pages, bottom-up.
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

namespace cvndx {

constexpr int32_t kPageSize = 512;
constexpr size_t kNodeEntries = 4;  // entries start behind the count
constexpr size_t kMaxKeyExpr = kPageSize - 24 - 1;
// Longer text keys would leave one entry per page, and such a tree grows a
// level with every split; CreateTag refuses them.
constexpr int16_t kMaxKeyLength = 244;

}  // namespace cvndx

class TcvNDXFile;

class TcvNDXTag : public TcvIndexTag {
 public:
  // headerPage -1 makes a new tag whose header page comes from NewPage;
  // otherwise the header is read at once and HeaderValid tells whether it
  // made sense.
  TcvNDXTag(TcvNDXFile* file, std::string_view tagName, int32_t headerPage);
  ~TcvNDXTag() override;

  void KeyToIndexForm(TcvIndexKey& key) override;
  bool DefineTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                 bool unique) override;
  int32_t ReadRootPage() override;
  bool PageRead(int32_t page, TcvIndexNode& node) override;
  bool PageWrite(int32_t page, TcvIndexNode& node) override;
  bool ReadHeader() override;
  bool WriteTagHeader() override;
  void KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const override;
  int32_t EntrySizeFor(int32_t keyLength) const override;
  // Numbers as the shortest text that reads back as the same double; D as
  // YYYY-MM-DD, empty for no date.
  std::string KeyDisplayText(const TcvIndexKey& key) const override;

  std::unique_ptr<TcvIndexBuilder> MakeBuilder() override;
  void MakeEmptyRoot() override;
  std::string_view SortKey(std::string_view text) override;
  // The file form of an in-memory key, KeyLength bytes.
  void KeyToFileForm(const TcvIndexKey& key, uint8_t* dest) const;
  // The in-memory form of a stored key: of the bytes at src, or written to
  // scratch (TcvSlotView::kScratch bytes).
  std::string_view FileForm(const uint8_t* src, uint8_t* scratch) const;
  // A text key as stored, blanks behind it (false for other forms).
  bool PaddedForm(const uint8_t* src, std::string_view& bytes) const;
  // Sets KeyLength, EntrySize and MaxKeys.
  void SetSizes(int16_t keyLength);
  // The children an interior page takes: MaxKeys keys and the child behind
  // the last of them, whose pointer sits alone in the entry past the count.
  // dBase's MaxKeys (504 div the entry size) leaves room for that pointer;
  // a header whose MaxKeys leaves none gets one child fewer.
  int32_t MaxChildren() const;
  bool Numeric() const { return KeyType != 'C'; }

  // The definition the header held when this tag last read or wrote it.
  TcvTagDefinition Definition;

 private:
  friend class TcvNDXBuilder;
  friend class TcvNDXFile;
  TcvNDXFile* NDX() const;
  std::array<uint8_t, cvndx::kPageSize> page_{};  // reused by PageWrite
  // How PageRead leaves a page to its node; leaves and interior pages keep
  // their Ref at different places.
  TcvFixedSlots<TcvNDXTag> leafSlots_{*this};
  TcvFixedSlots<TcvNDXTag> interiorSlots_{*this};
};

class TcvNDXFile : public TcvIndexFile {
 public:
  TcvNDXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode);
  ~TcvNDXFile() override;

  bool CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                 bool unique) override;
  int32_t NewPage() override;
  int32_t RefreshPageCount() override;
  void Reindex() override;
  // Whether the header defines another tag than the one read: another
  // program made the file anew meanwhile.
  bool TagsChanged() override;
  void Zap() override;

  TcvNDXTag* Tag() const { return static_cast<TcvNDXTag*>(TagAt(0)); }
  // Reads what the file holds of a page, at most length bytes, the rest of
  // the buffer zeroed; false when the page starts at or behind the end.
  bool ReadPartialPage(int32_t page, uint8_t* buffer, uint32_t length, uint32_t& got);
};

// Writes the keys of a sorted tag into pages from the left, one page buffer per level.
class TcvNDXBuilder : public TcvIndexBuilder {
 public:
  TcvNDXBuilder(TcvNDXTag* tag, std::string_view tempDir);
  ~TcvNDXBuilder() override;

  bool Consume(int32_t recNo, const char* key) override;
  // Writes the buffers that are still open and sets the tag's root page.
  // Only after a sort that succeeded: a failed one leaves no partial tree.
  void FinishPages() override;

 private:
  struct Level {
    std::vector<uint8_t> page;  // empty until the level receives its first entry; keys of every entry
    int32_t count = 0;
    // The page written last at this level, which the last page may take
    // entries from.
    std::vector<uint8_t> previous;
    int32_t previousCount = 0;
    int32_t previousPage = 0;
  };
  void AddToLevel(size_t level, int32_t value, const uint8_t* key);
  // Writes count entries of a level buffer as a page of the level's kind.
  void WriteEntries(int32_t page, const std::vector<uint8_t>& entries, int32_t count, bool interior);
  // Moves half of the level's previous page into its last page.
  void EvenOut(size_t level);
  void WriteLevel(size_t level, int32_t page);
  const uint8_t* LastKey(size_t level) const;

  TcvNDXTag* tag_;
  std::vector<uint8_t> keyBuffer_;
  size_t bufferSize_;  // of a level buffer
  std::array<Level, 32> levels_{};
};
