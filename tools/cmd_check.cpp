// cvdbf check: whether index files agree with their table.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/indexnode.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/handlerfile.h"
#include "tools/indexfiles.h"
#include "tools/reports.h"

namespace {

constexpr std::string_view kUsage =
    "usage: cvdbf check FILE --index F ...\n\n"
    "Checks every tag of the index files named with --index (beside the table\n"
    "when a name has no directory) against the table:\n"
    "  - the key type and length of the tag header are what the key expression\n"
    "    gives (the length it declares, whatever a record's value: TRIM(NAME)\n"
    "    keeps the width of NAME), and its entry size is what the key length\n"
    "    lays out;\n"
    "  - every page of the tag can be read and is well-formed, no page is reached\n"
    "    twice, and the keys of each page lie within the bounds its parent gives;\n"
    "  - the keys come in the tag's order, and moving through the tag meets every\n"
    "    entry its pages hold;\n"
    "  - every record whose FOR condition is true has exactly one entry, with the\n"
    "    key its expression gives now (a record marked deleted may have none);\n"
    "  - no entry points at a record the table does not have, at a record whose\n"
    "    FOR condition is false, or holds a key other than its record's;\n"
    "  - a unique tag holds exactly one entry for each key value of the table.\n"
    "Each fault is printed as TAG: what was found; then a summary line per tag\n"
    "and a last line. Exit status 0 when the indexes are sound, 1 when not.\n";

// The root is at depth 0 and Visit refuses depth > 32, so depth 33 is the first one reported. This
// bounds the recursion on a damaged tree.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxFaultsShown = 100;  // per tag; the count goes on

// A key as the user reads it: the text of a character key, hexadecimal digits otherwise.
std::string ShowKey(const TcvIndexTag& tag, std::string_view bytes) {
  if (tag.KeyType == 'C') {
    std::string text = "\"";
    text += TableToUtf8(bytes);
    text += '"';
    return text;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex = "0x";
  for (const unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0F];
  }
  return hex;
}
std::string ShowKey(const TcvIndexTag& tag, const TcvIndexKey& key) { return ShowKey(tag, key.View()); }

// The key every record gives, in index form, one after the other in one
// buffer: a million keys cost their bytes and an offset each.
class RecordKeys {
 public:
  void Reserve(int32_t count, size_t keyLength) {
    offsets_.reserve(size_t(count) + 2);
    bytes_.reserve(size_t(count) * keyLength);
    offsets_.assign(2, 0);  // record 0 has none
    has_.reserve(size_t(count) + 1);
    has_.assign(1, false);
  }
  // Keys are added for records 1, 2, ... in turn; a record without one adds none.
  void Add(std::string_view key) {
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    offsets_.push_back(bytes_.size());
    has_.push_back(true);
  }
  void AddNone() {
    offsets_.push_back(bytes_.size());
    has_.push_back(false);
  }
  bool Has(int32_t r) const { return r >= 1 && size_t(r) < has_.size() && has_[size_t(r)]; }
  std::string_view Key(int32_t r) const {
    const uint64_t from = offsets_[size_t(r)], to = offsets_[size_t(r) + 1];
    return {reinterpret_cast<const char*>(bytes_.data() + from), size_t(to - from)};
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> offsets_;  // record r's key runs from offsets_[r] to offsets_[r + 1]
  std::vector<bool> has_;
};

class TagCheck {
 public:
  TagCheck(CvdbfHandler& table, TcvIndexTag& tag) : table_(table), tag_(tag) {}

  // Answers the number of faults found.
  size_t Run() {
    ReadRecords();
    // The header decides how keys are cut and pages are read: one that says
    // otherwise than the expression makes every key compare wrongly, and the
    // entries would agree with records cut the same way.
    std::string why;
    if (!tag_.HeaderAgrees(why)) Fault(kPages, why);
    const int32_t root = tag_.ReadRootPage();
    pageCount_ = tag_.IndexFile->RefreshPageCount();
    seen_.assign(size_t(table_.RecordCount) + 1, 0);
    if (root <= 0) {
      Fault(kPages, "the tag header names no root page");
    } else {
      Visit(root, 0, nullptr, nullptr, nullptr);
    }
    CheckRecords();
    CheckWalk();
    Print();
    std::printf("%s: %zu entr%s, %d record%s, %zu fault%s\n", Name().c_str(), entryCount_,
                entryCount_ == 1 ? "y" : "ies", table_.RecordCount, table_.RecordCount == 1 ? "" : "s", faults_,
                faults_ == 1 ? "" : "s");
    return faults_;
  }

 private:
  // Faults are found while the pages are walked, but told in this order.
  enum Phase { kPages, kOrder, kEntries, kWalk, kPhases };

  std::string Name() const { return TableToUtf8(tag_.TagName); }

  void Fault(Phase phase, const std::string& text) {
    ++faults_;
    if (shown_[phase].size() < kMaxFaultsShown) shown_[phase].push_back(text);
  }

  void Print() const {
    size_t printed = 0;
    for (const auto& phase : shown_)
      for (const std::string& text : phase)
        if (printed++ < kMaxFaultsShown) std::printf("%s: %s\n", Name().c_str(), text.c_str());
    if (faults_ > kMaxFaultsShown) std::printf("%s: (further faults are counted, not shown)\n", Name().c_str());
  }

  bool Evaluate(const std::string& expr, std::string& text) {
    char type = 0;
    bool changed = false;
    return tag_.EvaluateExpression(expr, text, type, changed);
  }

  // The key and FOR result every record gives now.
  void ReadRecords() {
    const int32_t count = table_.RecordCount;
    keys_.Reserve(count, size_t(std::max<int16_t>(tag_.KeyLength, 0)));
    forTrue_.assign(size_t(count) + 1, false);
    deleted_.assign(size_t(count) + 1, false);
    std::string text, key;
    TcvIndexKey k;
    for (int32_t r = 1; r <= count; ++r) {
      if (!table_.GoTo(r)) {
        keys_.AddNone();
        continue;
      }
      deleted_[size_t(r)] = table_.IsDeleted();
      text.assign(1, 'T');
      if (tag_.HasFor && !tag_.ForExpr.empty()) Evaluate(tag_.ForExpr, text);
      forTrue_[size_t(r)] = !text.empty() && text[0] == 'T';
      Evaluate(tag_.KeyExpr, key);
      k.SetKeyText(key);
      k.Ref = r;
      tag_.KeyToIndexForm(k);
      keys_.Add(k.View());
    }
  }

  // The tag's order between two keys in index form.
  int Compare(std::string_view a, std::string_view b) {
    left_.SetKeyBytes(a.data(), a.size());
    right_.SetKeyBytes(b.data(), b.size());
    return tag_.CompareKeys(left_, right_);
  }
  int Compare(const TcvIndexKey& a, std::string_view b) {
    right_.SetKeyBytes(b.data(), b.size());
    return tag_.CompareKeys(a, right_);
  }

  // A depth-first walk of the pages; low and high bound the keys the page may
  // hold. The parent stands on the page's entry: some formats read a page
  // with the key that follows it.
  void Visit(int32_t page, int depth, const TcvIndexKey* low, const TcvIndexKey* high, TcvIndexNode* parent) {
    const std::string where = "page " + std::to_string(page);
    if (depth > kMaxDepth)
      return Fault(kPages, where + ": the tree is deeper than " + std::to_string(kMaxDepth) + " levels");
    if (page < 1 || (pageCount_ > 0 && page >= pageCount_)) return Fault(kPages, where + ": lies outside the file");
    if (!visited_.insert(page).second) return Fault(kPages, where + ": is reached twice");
    auto node = std::make_unique<TcvIndexNode>(&tag_, page, parent);
    if (node->ObjType != otIndexList) return Fault(kPages, where + ": is not a well-formed page of the tag");
    const int32_t n = node->Count();
    if (!node->IsLeaf() && n == 0) return Fault(kPages, where + ": an interior page without entries");
    for (int32_t i = 0; i < n; ++i) {
      const TcvIndexKey& key = *node->KeyAt(i);
      const bool catchAll = !node->IsLeaf() && i == n - 1 && key.Length == 0;
      if (!catchAll) {
        if (low && tag_.CompareKeys(*low, key) > 0)
          Fault(kPages, where + ": key " + ShowKey(tag_, key) + " lies below the bound " + ShowKey(tag_, *low) +
                            " of its parent");
        if (high && tag_.CompareKeys(key, *high) > 0)
          Fault(kPages, where + ": key " + ShowKey(tag_, key) + " lies above the bound " + ShowKey(tag_, *high) +
                            " of its parent");
      }
      if (node->IsLeaf()) {
        Entry(key);
      } else {
        const TcvIndexKey* previous = i > 0 ? node->KeyAt(i - 1) : low;
        node->Current = i;
        Visit(key.Ref, depth + 1, previous, catchAll ? high : &key, node.get());
      }
    }
  }

  // One leaf entry, in the order the pages hold them: after the one before
  // it, and holding its record's key.
  void Entry(const TcvIndexKey& key) {
    const int32_t record = key.Ref;
    if (entryCount_++ > 0) {
      const int c = tag_.CompareKeys(last_, key);
      if (c > 0 || (c == 0 && tag_.IndexFile->RecNoOrdered && last_.Ref > record))
        Fault(kOrder, "record " + std::to_string(record) + " (key " + ShowKey(tag_, key) + ") comes after record " +
                          std::to_string(last_.Ref) + " (key " + ShowKey(tag_, last_) + ")");
    }
    last_.AssignKey(key);
    const std::string rec = "record " + std::to_string(record);
    if (record < 1 || record > table_.RecordCount) {
      Fault(kEntries, "an entry (key " + ShowKey(tag_, key) + ") points at " + rec + ", which the table does not have");
      return;
    }
    if (seen_[size_t(record)] < INT32_MAX) ++seen_[size_t(record)];
    if (!forTrue_[size_t(record)])
      Fault(kEntries, rec + ": has an entry but its FOR condition is not true");
    else if (keys_.Has(record) && Compare(key, keys_.Key(record)) != 0)
      Fault(kEntries, rec + ": the entry holds key " + ShowKey(tag_, key) + ", the record gives " +
                          ShowKey(tag_, keys_.Key(record)));
  }

  void CheckRecords() {
    for (int32_t r = 1; r <= table_.RecordCount; ++r) {
      const std::string rec = "record " + std::to_string(r);
      if (seen_[size_t(r)] > 1) Fault(kEntries, rec + ": has " + std::to_string(seen_[size_t(r)]) + " entries");
      if (!tag_.Unique && forTrue_[size_t(r)] && seen_[size_t(r)] == 0 && !deleted_[size_t(r)])
        Fault(kEntries, rec + ": has no entry");
    }
    if (tag_.Unique) CheckUnique();
  }

  // One entry per key value: among the records that give a value, one must
  // have the entry when any of them is not deleted, and never two.
  void CheckUnique() {
    std::vector<int32_t> records;
    for (int32_t r = 1; r <= table_.RecordCount; ++r)
      if (forTrue_[size_t(r)] && keys_.Has(r)) records.push_back(r);
    std::stable_sort(records.begin(), records.end(),
                     [&](int32_t a, int32_t b) { return Compare(keys_.Key(a), keys_.Key(b)) < 0; });
    for (size_t i = 0; i < records.size();) {
      size_t j = i;
      int32_t held = 0;
      bool live = false;
      while (j < records.size() && Compare(keys_.Key(records[i]), keys_.Key(records[j])) == 0) {
        held += seen_[size_t(records[j])];
        live = live || !deleted_[size_t(records[j])];
        ++j;
      }
      const std::string value = ShowKey(tag_, keys_.Key(records[i]));
      if (held == 0 && live)
        Fault(kEntries, "key " + value + " (record " + std::to_string(records[i]) + " and others) has no entry");
      if (held > 1) Fault(kEntries, "key " + value + " has " + std::to_string(held) + " entries");
      i = j;
    }
  }

  // Moving through the tag as the table does must meet what the pages hold.
  void CheckWalk() {
    const size_t limit = entryCount_ + 1;
    size_t met = 0;
    for (int32_t r = tag_.KeyRead(RecFirst); r > 0 && met <= limit; r = tag_.KeyRead(RecNext)) ++met;
    tag_.ReleasePath();
    if (met != entryCount_)
      Fault(kWalk, "moving through the tag meets " + std::to_string(met) + (met > limit ? "+" : "") +
                       " entries, its pages hold " + std::to_string(entryCount_));
  }

  CvdbfHandler& table_;
  TcvIndexTag& tag_;
  RecordKeys keys_;
  std::vector<bool> forTrue_;
  std::vector<bool> deleted_;
  std::vector<int32_t> seen_;  // entries by record number
  size_t entryCount_ = 0;
  TcvIndexKey last_;  // the entry before, in page order
  TcvIndexKey left_, right_;
  std::set<int32_t> visited_;
  int32_t pageCount_ = -1;
  size_t faults_ = 0;
  std::vector<std::string> shown_[kPhases];
};

int Run(const std::vector<std::string>& args) {
  CvdbfOptions options(args, {"index"}, {});
  if (!options.Ok()) return CvdbfUsage("check", options.Error());
  if (options.Positional().size() != 1) return CvdbfUsage("check", "give one table file");
  if (!options.Has("index")) return CvdbfUsage("check", "name the index files with --index");
  if (const std::string why = UnknownIndexFormat(options.Values("index")); !why.empty())
    return CvdbfUsage("check", why);
  const std::string& path = options.Positional()[0];

  int status = 0;
  auto table = OpenTableHandler(path, false, {}, TcvLokProtocol::Default, status);
  if (!table) return status;
  for (const std::string& name : options.Values("index")) {
    const int32_t code = table->OpenIndexFile(name);
    // An index that is no index at all is the worst fault a check can find.
    if (code == ecBadIndexFile) return CvdbfFail(kExitFault, name + ": not a valid index file");
    // A tag whose expressions cannot be evaluated is a fault of its own, below.
    if (code == 0 && OnlyExpressionReports()) ClearEngineReports();
    if (code > 1 || HasEngineErrors()) return EngineFailure(name, "cannot open the index file");
  }
  ClearEngineReports();
  table->UseDeleted = true;
  size_t faults = 0;
  int32_t tags = 0;
  std::vector<TcvIndexTag*> all;
  for (int32_t slot = 1; slot <= cvhandler::kMaxIndexFiles; ++slot)
    if (TcvIndexFile* file = table->IndexFileAt(slot))
      for (int32_t i = 0; i < file->TagCount(); ++i) all.push_back(file->TagAt(i));
  for (TcvIndexTag* tag : all) {
    ++tags;
    if (!tag->ExpressionsUsable()) {
      // One line, not one fault a record: no key of it can be compared.
      std::printf("%s: cannot be read: %s\n", TableToUtf8(tag->TagName).c_str(),
                  TableToUtf8(tag->ExpressionProblem()).c_str());
      ++faults;
      ClearEngineReports();
      continue;
    }
    faults += TagCheck(*table, *tag).Run();
    if (HasEngineErrors()) return EngineFailure(path);
    ClearEngineReports();  // damaged pages were reported as notices: the faults say it
  }
  table->Close();
  if (HasEngineErrors()) return EngineFailure(path);
  if (faults == 0) {
    std::printf("sound: %d tag%s\n", tags, tags == 1 ? "" : "s");
    return kExitOk;
  }
  std::printf("not sound: %zu fault%s in %d tag%s\n", faults, faults == 1 ? "" : "s", tags, tags == 1 ? "" : "s");
  return kExitFault;
}

const CvdbfRegistration registration({"check", "whether index files agree with their table", kUsage, Run});

}  // namespace
