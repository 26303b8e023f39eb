// CDX compound index files: any number of FoxPro tags of one table in one file.
//
// Every tag is a B-tree of 512-byte nodes addressed by byte offset; a further
// tree of the same kind, the tag directory, lists the tags by name with the
// offsets of their headers. Leaves are compressed (see cdxkeys.h). Equal keys
// stay in record-number order, so the file is record-ordered.
//
// TcvCDXFile opens or creates the file (mode cvindex::kCreateMode creates it, or
// opens an existing one for adding tags), reads the directory and makes one
// TcvCDXTag per tag. Callers check Opened (BadIndex tells a damaged file from
// a missing one), then use the framework's tag operations, CreateTag,
// DeleteTag and Reindex. TcvCDXBuilder writes a freshly sorted tag bottom-up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/sorter.h"
#include "engine/index/cdxkeys.h"
#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"

// The collation code CreateTag gives new tags of a file whose CollateGeneral
// is off: 1 MACHINE, 2 GENERAL. Every CDX file object sets it to 1.
extern uint8_t cvNewTagCollation;

class TcvCDXFile;

class TcvCDXTag : public TcvIndexTag {
 public:
  // headerRef -1 makes a new tag with a fresh 1024-byte header; otherwise the
  // header is read at once and BadIndex of the file is set when it is invalid.
  TcvCDXTag(TcvCDXFile* file, std::string_view tagName, int32_t headerRef);
  ~TcvCDXTag() override;

  void KeyToIndexForm(TcvIndexKey& key) override;
  bool DefineTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                 bool unique) override;
  int32_t ReadRootPage() override;
  bool PageRead(int32_t page, TcvIndexNode& node) override;
  bool PageWrite(int32_t page, TcvIndexNode& node) override;
  bool ReadHeader() override;
  bool WriteTagHeader() override;
  // N as the number; D as YYYY-MM-DD, empty for no date.
  std::string KeyDisplayText(const TcvIndexKey& key) const override;
  void KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const override;
  // A null value of a null-marked tag's field gives a text of its own, which
  // KeyToIndexForm turns into the null key.
  bool EvaluateExpression(std::string_view expr, std::string& text, char& type, bool& changed) override;

  // The in-memory form of the key of an interior entry, a part of the bytes
  // at src; a kept page has no other (scratch stays unused).
  std::string_view FileForm(const uint8_t* src, uint8_t* scratch) const;
  // Interior keys drop blanks and zero bytes alike, so they are never
  // compared as stored.
  bool PaddedForm(const uint8_t*, std::string_view&) const { return false; }

  // The directory takes no keys from the table: it gets an empty root.
  std::unique_ptr<TcvIndexBuilder> MakeBuilder() override;
  void MakeEmptyRoot() override;
  bool IsDirectory() const { return (TagOptions & 0x80) != 0; }
  // Largest number a leaf of this tag must hold: the record count, or the
  // file size for the directory, whose entries hold header offsets.
  int64_t LeafMaximum();
  cvcdx::LeafLayout Layout(int64_t atLeast);

  uint8_t TagOptions = 0x60;
  uint8_t CollationCode = 0;
  std::string CollationName;  // as the header names it; empty in FoxPro 2 files
  // Kept in an order other than the bytes' own (GENERAL or a national
  // collation): read in its stored order, never written.
  bool ForeignOrder() const;
  int32_t ChangeCount = 0;
  // FoxPro's key forms beyond text and double: numeric keys of an integer
  // field as 4-byte integers; keys of an expression over fields that allow
  // null with a marker byte in front. A new tag takes them from its
  // expression's fields, a tag read from a file from its key length.
  bool IntegerKeys() const;
  bool NullMarker() const;

 private:
  friend class TcvCDXBuilder;
  friend class TcvCDXFile;
  TcvCDXFile* CDX() const;
  uint8_t Pad() const { return KeyType == 'C' ? ' ' : 0; }
  void SetSizes(int16_t keyLength);
  // The table field the key expression names alone; null when it is more.
  const TcvFieldDescriptor* KeyField() const;
  // Chooses the key form for the table the tag has now; with a key length
  // set, that length decides between the forms the field allows.
  void ChooseKeyForm() const;
  mutable bool integerKeys_ = false;
  mutable bool nullMarker_ = false;
  mutable std::vector<int32_t> nullFields_;  // fields of the expression that allow null
  int32_t textLength_ = 0;                   // of the key text, for C tags
  mutable const TcvDBFFile* formTable_ = nullptr;
  mutable bool formChosen_ = false;
  // Node images of PageWrite; false when the page could not be written.
  bool WriteLeaf(int32_t page, TcvIndexNode& node);
  bool WriteInterior(int32_t page, TcvIndexNode& node);
  void PutInteriorEntry(uint8_t* image, int32_t slot, const TcvIndexKey& key, int32_t child) const;
  // Links a part split off in front of node (now at newPage) into the chain.
  void LinkSplit(TcvIndexNode& node, int32_t newPage, const TcvIndexKey& last);
  // How PageRead leaves an interior page to its node; compressed leaves are
  // decoded as they are read.
  TcvFixedSlots<TcvCDXTag> interiorSlots_{*this};
};

class TcvCDXFile : public TcvIndexFile {
 public:
  TcvCDXFile(TcvDBFFile* ownerTable, std::string_view name, uint16_t mode);
  ~TcvCDXFile() override;

  bool CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                 bool unique) override;
  bool DeleteTag(std::string_view name) override;
  int32_t NewPage() override;
  int32_t RefreshPageCount() override;
  void Reindex() override;
  bool UpdateAllTags(int32_t recNo, bool appended) override;
  bool IndexChanged() override;
  bool CanKeepOrder() override;
  // The tag directory on disk lists other tags, or other headers, than those
  // read: another program added, dropped or rebuilt one.
  bool TagsChanged() override;

  TcvCDXTag* CDXTag(int32_t i) const { return static_cast<TcvCDXTag*>(TagAt(i)); }

  bool Constructing = false;
  std::unique_ptr<TcvCDXTag> TagDirectory;

 private:
  bool OpenExisting();
  bool CreateNew();
  // The directory entry of a tag: its name, upper-cased, and its header offset.
  void RemoveEntry(const TcvIndexTag& tag);
  void AddEntry(const TcvIndexTag& tag);
};

// Writes the sorted keys of a tag into nodes from the left, one 512-byte
// buffer per level (level 0 holds leaves). FinishPages (or the destructor)
// writes what is left and sets the tag's root.
class TcvCDXBuilder : public TcvIndexBuilder {
 public:
  TcvCDXBuilder(TcvCDXTag* tag, std::string_view tempDir);
  ~TcvCDXBuilder() override;

  bool Consume(int32_t recNo, const char* key) override;
  void FinishPages() override;
  // The writing phase counts the keys the sorter was given.
  int32_t WritingTotal(int32_t records) const override;

 private:
  struct Level {
    std::vector<uint8_t> node;
    std::unique_ptr<cvcdx::LeafEncoder> leaf;  // level 0
    int32_t count = 0;
    int32_t page = -1;         // reserved for this buffer
    int32_t writtenPage = -1;  // the last node written on this level
    TcvIndexKey lastKey;
    int32_t lastRecNo = 0;
  };
  void AddToLevel(size_t level, int32_t value, int32_t recNo, const TcvIndexKey& key);
  void WriteLevel(Level& l, int32_t page, uint16_t attributes);

  TcvCDXTag* tag_;
  cvcdx::LeafLayout layout_;
  std::array<Level, 32> levels_;
  bool finishing_ = false;
};
