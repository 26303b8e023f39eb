// TcvIndexTag: one order of an index file, with at most one loaded
// root-to-leaf path of page copies.
//
// The framework does everything that does not depend on the byte layout of a
// page: key comparison, seeking, moving, ranges, inserting and deleting
// entries with the upkeep of the parent pages and the bookkeeping of splits,
// and keeping the tag in step with the table's records. Each format derives a
// tag class that supplies the page, header and key-form operations below.
//
// Callers must: release the path (ReleasePath) or let a format's destructor do
// so (Close) before the tag goes; a format's destructor calls Close while its
// own virtual operations still exist.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/chartables.h"
#include "engine/base/object.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/expression.h"
#include "engine/expr/sorter.h"
#include "engine/index/indexkey.h"
#include "engine/index/indexnode.h"
#include "engine/storage/dbffile.h"  // the record request codes, shared with the table

class TcvIndexFile;
class TcvIndexBuilder;

// What sets one format's tags apart for the framework; a format's tag class
// hands its own to the constructor. Each member sets the tag's member of the
// same name.
struct TcvTagTraits {
  const char* FormatName = "UNK";
  int16_t StrWidth = 0;
  bool EntriesKeepRecNo = false;
  bool KeepsPagesKeyed = false;
  bool LeavesEndInParentKey = false;
  bool IndexesEveryRecord = false;
  // Date keys of records without a date sort after every date (dBase).
  bool MarksMissingDates = false;
};

class TcvIndexTag : public TcvObject, public TcvExprContext {
 public:
  TcvIndexTag(TcvIndexFile* file, std::string_view tagName, int32_t headerRef, const TcvTagTraits& traits = {});
  ~TcvIndexTag() override;

  // ---- Operations each format supplies ----
  // Turns key text (as the evaluator yields it) in place into the in-memory form.
  virtual void KeyToIndexForm(TcvIndexKey& key) = 0;
  // Sets up a new tag and builds it from the table.
  virtual bool DefineTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                         bool unique) = 0;
  // Adds one entry (key text, Ref = record number); ends in KeyInsert. The
  // framework's gives the entry KeyRecNo Ref or 0 (see EntriesKeepRecNo) and
  // leaves the key's own KeyRecNo as it was. Without placed, the changed
  // path is left for the caller to release (which writes it), the tag
  // standing on the new entry as it would after a search.
  virtual bool KeyAdd(TcvIndexKey& key, bool placed = true);
  // Reads the tag header from the file and answers the root page.
  virtual int32_t ReadRootPage() = 0;
  // Fills the node's entries, NodeType, LeftPage and RightPage from the page.
  virtual bool PageRead(int32_t page, TcvIndexNode& node) = 0;
  // Writes the node to the page, first splitting it when it holds more than
  // a page takes (the first part goes to a new page, then InsertSplitKey).
  virtual bool PageWrite(int32_t page, TcvIndexNode& node) = 0;
  virtual bool ReadHeader() = 0;
  // Writes the tag header when HeaderChanged, then clears it.
  virtual bool WriteTagHeader() = 0;
  // Date text to the 8-character day-number text of a date key; the
  // evaluator calls it for date fields. May change the key type. The
  // framework's gives no date '~' first when the format marks missing dates.
  virtual std::string DateToKeyText(std::string_view source, char& keyType);

  // Whether PageWrite and WriteTagHeader write no page but the node's own,
  // the pages a split hands out and the tag's header: then the other pages
  // this tag keeps stay true across them. The framework's says no.
  virtual bool WritesStayOnOwnPages() const { return false; }

  // The key type and key length this format gives a key whose expression
  // yields text of the evaluated type; key type 0 when it takes no such key.
  // The framework's keeps the type and the text's length.
  virtual void KeyShape(std::string_view text, char type, char& keyType, int32_t& keyLength) const;
  // The entry size the format's pages take for a key length; the framework's
  // answers EntrySize, for formats whose header keeps none.
  virtual int32_t EntrySizeFor(int32_t keyLength) const;

  // ---- Building, with the format's parts ----
  // Builds the tag from the table: the path is released, the walk's keys go
  // through SortKey into the format's builder, which writes the pages; a tag
  // that gets no key, or whose sort failed, gets an empty root instead of a
  // part of its keys. The header is written.
  bool Build();
  // The builder for this tag's sorted keys; null when the tag takes no keys
  // from the table.
  virtual std::unique_ptr<TcvIndexBuilder> MakeBuilder() = 0;
  // Gives the tag an empty leaf as its root page.
  virtual void MakeEmptyRoot() = 0;
  // The text the sorter orders for a key as the evaluator gives it. The
  // framework's: the in-memory form (KeyToIndexForm), as hexadecimal digits
  // for keys other than text. The view lasts until the next call.
  virtual std::string_view SortKey(std::string_view text);

  // A key in readable form, for tools: text keys as their text; the
  // framework shows other forms as hexadecimal digits, formats as values.
  virtual std::string KeyDisplayText(const TcvIndexKey& key) const;

  // Evaluates a key or FOR expression for the table's current record, with
  // this tag as the evaluator's owner. Answers the evaluator's success; text,
  // type and the changed mark as it gives them.
  virtual bool EvaluateExpression(std::string_view expr, std::string& text, char& type, bool& changed);
  // The compiled key or FOR expression when expr is one of them (compiled on
  // first use, again when the text or table changed); otherwise a compiled
  // expr for this call, kept in scratch.
  TcvExpression& Program(std::string_view expr, std::unique_ptr<TcvExpression>& scratch);
  // Whether the key and FOR expressions can be evaluated; reports the first
  // that cannot, once.
  bool ExpressionsUsable();
  // What is wrong with the key or FOR expression; empty when nothing.
  std::string ExpressionProblem();

  // What the evaluator asks of a tag.
  TcvDBFFile* ExprTable() override { return Table(); }
  int16_t ExprStrWidth() override { return StrWidth; }
  void ExprDateToKey(std::string& text, char& typ) override { text = DateToKeyText(text, typ); }

  // ---- Read side ----
  void SetTagInfo(std::string_view keyExpr, std::string_view forText, bool ascending, bool unique);
  // Key comparison with the match position; negated for descending tags.
  // Inline: every step of a search runs it.
  int CompareKeys(std::string_view a, std::string_view b, int32_t& pos) const {
    const int r = CompareKeyBytes(a, b, cvKeyCompareTable, KeyType == 'C' ? ' ' : 0, pos);
    return Descending ? -r : r;
  }
  int CompareKeys(const TcvIndexKey& a, const TcvIndexKey& b, int32_t& pos) const {
    return CompareKeys(a.View(), b.View(), pos);
  }
  int CompareKeys(const TcvIndexKey& a, const TcvIndexKey& b) const {
    int32_t pos = 0;
    return CompareKeys(a, b, pos);
  }
  // key: text form, Ref -1 for any record or a record number. Answers the
  // record found, 0 when none; the tag stays positioned.
  int32_t KeyFind(const TcvIndexKey& key);
  // KeyFind on a fresh path; the tag's own path and position are kept.
  int32_t KeyFindKeep(const TcvIndexKey& key);
  int32_t KeyRead(int32_t request);
  void KeySync(int32_t recNo, bool force);
  // Bounds in text form; null or empty clears. Answers KeyRead(RecFirst).
  int32_t SetRange(const TcvIndexKey* low, bool lowInclusive, const TcvIndexKey* high, bool highCheckLow);
  bool InRange() const;
  // 0: the top; 1: the table's current record when it is in the tag, else the top; 2: no move.
  // While the file's lock is held and nothing was written since the path was
  // read, the loaded path is kept; otherwise it is released and read again
  // from the root page.
  void ResetPath(int mode);
  void ReleasePath();

  // Entry objects of released nodes, reused by the next page read.
  std::unique_ptr<TcvIndexKey> TakeKey();
  void GiveKey(TcvIndexKey* key);
  // Nodes that leave the path while the file's lock is held stay here, as
  // long as the hold lasts and nothing is written, and come back to the path
  // without a read. A node no longer true is disposed of.
  void KeepNode(std::unique_ptr<TcvIndexNode> node);
  std::unique_ptr<TcvIndexNode> TakeKeptNode(int32_t page);
  // The node of page below parent, read now; nodes the tag let go of are
  // used again, so that a walk down the tag allocates nothing.
  std::unique_ptr<TcvIndexNode> NewNode(int32_t page, TcvIndexNode* parent);
  // A node and those below it that nobody keeps.
  void DropNode(std::unique_ptr<TcvIndexNode> node);

  // Whether the header agrees with what the key expression gives for the
  // table's current record (key type and length) and with the page layout its
  // key length implies; what differs goes to why. A key that does not
  // evaluate gives nothing to compare with.
  bool HeaderAgrees(std::string& why);

  // ---- Write side ----
  bool KeyInsert(const TcvIndexKey& key, bool placed = true);
  bool KeyUpdate(int32_t recNo, bool appended);

  // The table this tag's file belongs to, or null.
  TcvDBFFile* Table() const;
  // Reports a damaged page of this tag through the file.
  void ReportBadPage(int32_t page) const;

  std::string FormatName = "UNK";
  std::string TagName;
  std::string KeyExpr;
  int16_t KeyLength = 0;
  int16_t StrWidth = 0;
  int16_t EntrySize = 0;
  int16_t MaxKeys = 0;
  int16_t FormatWord = 0;
  std::string ForExpr;
  TcvIndexKey RangeLow;
  TcvIndexKey RangeHigh;
  bool LowInclusive = false;
  bool HighCheckLow = false;
  TcvIndexFile* IndexFile = nullptr;
  int32_t HeaderRef = 0;
  int32_t RootPage = 0;
  std::unique_ptr<TcvIndexNode> Root;
  // Page -> the page it was reached from since the path was last released. In
  // a sound tree every page has one parent; a damaged file whose pages share
  // children would make a walk exponential, so a second parent is refused.
  // Splits move children to new parents, so they clear it.
  TcvPageParents PathParents;
  bool HeaderChanged = false;
  bool Ascending = true;
  bool Unique = false;
  bool HasFor = false;
  char KeyType = 'C';
  TcvIndexKey CurKey;
  bool AtBOF = false;
  bool AtEOF = false;
  bool Updated = false;
  bool Descending = false;
  bool Reverse = false;
  // Entries carry their record number as KeyRecNo; otherwise (files that are
  // not record-ordered) an added key carries no record of its own.
  bool EntriesKeepRecNo = false;
  // Pages below the root keep a key on file (formats whose interior pages
  // hold one child more than keys): an emptied leaf leaves the tree and a
  // page left without a key merges with a sibling.
  bool KeepsPagesKeyed = false;
  // Leaves off the tree's right edge end in the parent's key that follows
  // them, which the page itself does not hold.
  bool LeavesEndInParentKey = false;
  // A build indexes every record of the table file, deleted or hidden ones
  // too; otherwise only the records the table's movement shows.
  bool IndexesEveryRecord = false;
  bool MarksMissingDates = false;  // see TcvTagTraits
  // Whether the header read by OpenHeader made sense.
  bool HeaderValid = true;
  std::unique_ptr<TcvExpression> KeyProgram;
  std::unique_ptr<TcvExpression> ForProgram;

 protected:
  friend class TcvIndexBuilder;
  // The last step of a format's constructor: a new tag (HeaderRef -1) gets its
  // header page from NewPage and is marked for writing; otherwise the header
  // is read and HeaderValid tells whether it made sense.
  void OpenHeader();
  // The key expression for the table's current record, as DefineTag needs
  // it to learn the key's type and length; false when it does not evaluate.
  bool EvaluateKey(std::string& text, char& type);
  // DefineTag's next step: the key type and length (KeyShape) of what the key
  // expression gives for the current record, text as it gives it. False when
  // it does not evaluate; with a refusal, also (reported, the type left 'C')
  // when the format takes no key of the type.
  bool ShapeNewKey(std::string& text, int32_t& length, const char* refusal);
  // Reports why a new tag cannot be defined; answers false.
  bool RefuseKey(const char* why);
  // Releases the path and writes the header; format destructors call it.
  void Close();
  // Walks the table in file order, reading it in blocks, and hands (record,
  // key text) of every record it indexes (see IndexesEveryRecord) whose FOR
  // condition holds to add, with the progress calls of the reading phase. A
  // read that fails stops the walk and counts as a failure. Answers the
  // number of keys.
  int32_t WalkTable(const std::function<void(int32_t, std::string_view)>& add);
  // ReadRootPage of a header that holds the root as a little-endian word at
  // page: 0 when it cannot be read or lies outside lowest..INT32_MAX.
  int32_t RootPageAt(int32_t page, uint32_t lowest = 0);
  // Progress of a build: the table's status hook.
  void Status(int32_t a, int32_t b, int32_t c) const;
  // SortKey's parts: the in-memory form of key text (KeyToIndexForm), and
  // bytes as hexadecimal digits. Each view lasts until its next call.
  std::string_view SortForm(std::string_view text);
  std::string_view SortHex(std::string_view bytes);

 private:
  friend class TcvIndexNode;
  // While it lives, this tag's page writes count as its own (when the format
  // says they stay on its own pages).
  class OwnWrites {
   public:
    explicit OwnWrites(const TcvIndexTag& tag);
    ~OwnWrites();
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;

   private:
    TcvIndexFile* file_;
  };
  // Kept nodes hold the same hold and write count; anything else empties them.
  bool KeptNodesTrue();
  void ForgetKeptNodes();

  std::vector<std::unique_ptr<TcvIndexKey>> spareKeys_;
  std::vector<std::unique_ptr<TcvIndexNode>> spareNodes_;
  std::unordered_map<int32_t, std::unique_ptr<TcvIndexNode>> keptNodes_;
  // The leaves in the order they were kept, oldest first, with the number of
  // their keeping; an entry whose leaf was taken back or kept again since
  // stands for nothing.
  std::vector<std::pair<int32_t, uint64_t>> keptLeaves_;
  size_t oldestLeaf_ = 0;
  size_t keptLeafCount_ = 0;  // leaves among the kept nodes
  uint64_t keepings_ = 0;
  uint32_t keptGeneration_ = 0;
  uint64_t keptWrites_ = 0;
  TcvIndexKey seekKey_;
  TcvIndexKey sortForm_;  // SortKey's scratch
  std::string sortText_;

  int32_t Move(int32_t request);  // KeyRead on the loaded path
  void ReadTop();
  void ReadBottom();
  void CheckRange();
  bool ForHolds();
  void PlaceOnFlags(int bits);
  // Stands on the entry of recNo for the key form; ranges play no part.
  bool LocateEntry(const TcvIndexKey& form, int32_t recNo);
};

// The key sorter of a tag's build; run-file failures go to the index file,
// and so to the table. A format's builder calls CountKey for every key Consume
// receives and writes the pages in FinishPages; Build feeds the sorter with
// Add and ends with WritePages.
class TcvIndexBuilder : public TcvSorter {
 public:
  TcvIndexBuilder(TcvIndexTag* tag, std::string_view tempDir, bool ascending);

  void Error(int32_t code, int32_t subCode, const char* info) override;
  // Writes the buffers that are still open and sets the tag's root page.
  virtual void FinishPages() = 0;
  // Finish with the progress calls of the writing phase (WritingTotal of the
  // records walked), then FinishPages when the sort and the feeding (fed)
  // both succeeded. Answers that.
  bool WritePages(int32_t records, bool fed);
  // The total the writing phase's progress counts to: the framework's says
  // the table's record count.
  virtual int32_t WritingTotal(int32_t records) const { return records; }

  int32_t Keys() const { return keys_; }

 protected:
  // Counts a key handed to Consume, with its progress call.
  void CountKey();

  int32_t keys_ = 0;
  bool finished_ = false;

 private:
  TcvIndexTag* indexTag_;
};
