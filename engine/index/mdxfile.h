// MDX multiple-index files: up to 47 tags of one dBase IV table in one file.
//
// The file is addressed in 512-byte pages and handed out in blocks of two
// pages; every tag header and every node takes one block. TcvMDXFile opens or
// creates the file (mode cvindex::kCreateMode creates it, or opens an existing one
// for adding tags), reads the tag table and makes one TcvMDXTag per tag.
// Callers check Opened (BadIndex tells a damaged file from a missing one),
// then use the framework's tag operations, CreateTag, DeleteTag and Reindex.
// TcvMDXBuilder is the key sorter that writes a freshly sorted tag into pages.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/sorter.h"
#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"

namespace cvmdx {

constexpr int32_t kPageSize = 512;
constexpr int32_t kHeaderSize = 2048;
constexpr int32_t kMaxTags = 47;
constexpr size_t kMaxTagName = 10;
constexpr size_t kMaxKeyExpr = 220;
constexpr size_t kMaxForExpr = 261;
constexpr int16_t kMaxKeyLength = 100;  // longer key texts are refused by CreateTag

}  // namespace cvmdx

class TcvMDXFile;

class TcvMDXTag : public TcvIndexTag {
 public:
  // headerPage -1 makes a new tag with a fresh header block; otherwise the
  // header is read at once and HeaderValid tells whether it made sense.
  TcvMDXTag(TcvMDXFile* file, std::string_view tagName, int32_t headerPage);
  ~TcvMDXTag() override;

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
  // A node's write touches its block, the blocks its split hands out and the tag header.
  bool WritesStayOnOwnPages() const override { return true; }
  // N as the number; D as YYYY-MM-DD, empty for no date, the number for a
  // value that is no day number.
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
  // Sets KeyLength, EntrySize and MaxKeys for the key type and text length.
  void SetSizes(int16_t keyLength);

  int32_t BlockSize = 1024;
  int32_t FirstPage = 0;
  int32_t LastPage = 0;

 private:
  friend class TcvMDXBuilder;
  TcvMDXFile* MDX() const;
  TcvFixedSlots<TcvMDXTag> slots_{*this};  // how PageRead leaves a page to its node
  void RecordWritten(int32_t page);
};

class TcvMDXFile : public TcvIndexFile {
 public:
  TcvMDXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode);
  ~TcvMDXFile() override;

  bool CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                 bool unique) override;
  bool DeleteTag(std::string_view name) override;
  int32_t NewPage() override;
  int32_t RefreshPageCount() override;
  void Reindex() override;
  bool TagsChanged() override;  // the tag table names other tags than those read

  TcvMDXTag* MDXTag(int32_t i) const { return static_cast<TcvMDXTag*>(TagAt(i)); }

  bool Constructing = false;
  uint16_t BlockBytes = 1024;
  uint16_t HeaderAreaSize = cvmdx::kHeaderSize;
  uint16_t TagCapacity = 48;
  uint16_t PagesPerBlock = 2;
  bool HeaderChanged = false;

 private:
  bool grown_ = false;  // pages were added: the header's page count follows on close
  bool OpenExisting();
  bool CreateNew();
  bool ReadHeaderArea(std::vector<uint8_t>& area);
  bool WriteHeaderArea(const std::vector<uint8_t>& area);
  void WriteTagTable();
  bool Refuse(const char* why);
};

// Writes the keys of a sorted tag into pages from the left, one block buffer per level.
class TcvMDXBuilder : public TcvIndexBuilder {
 public:
  TcvMDXBuilder(TcvMDXTag* tag, std::string_view tempDir);
  ~TcvMDXBuilder() override;

  bool Consume(int32_t recNo, const char* key) override;
  // Writes the buffers that are still open and sets the tag's root page; the
  // destructor does it when nobody did.
  void FinishPages() override;

 private:
  struct Level {
    std::vector<uint8_t> block;
    int32_t count = 0;
  };
  void AddToLevel(size_t level, int32_t value, const uint8_t* key);
  void WriteLevel(size_t level, int32_t page, bool interior);

  TcvMDXTag* tag_;
  std::vector<uint8_t> keyBuffer_;
  std::array<Level, 32> levels_{};
};
