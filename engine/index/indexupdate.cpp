// The write side of a tag: inserting an entry and keeping the tag in step
// with the table's records.
#include <cstring>

#include "engine/index/indexfile.h"
#include "engine/index/indextable.h"
#include "engine/index/indextag.h"

namespace {
bool SameForm(const TcvIndexKey& a, const TcvIndexKey& b) {
  return a.Length == b.Length && (a.Length == 0 || std::memcmp(a.Bytes(), b.Bytes(), a.Length) == 0);
}
}  // namespace

bool TcvIndexTag::KeyAdd(TcvIndexKey& key, bool placed) {
  const int32_t saved = key.KeyRecNo;
  key.KeyRecNo = EntriesKeepRecNo ? key.Ref : 0;
  const bool ok = KeyInsert(key, placed);
  key.KeyRecNo = saved;
  return ok;
}

bool TcvIndexTag::KeyInsert(const TcvIndexKey& key, bool placed) {
  // The searches below place the path; the top need not be read first.
  ResetPath(2);
  if (!Root) return false;
  auto k = key.Clone();
  KeyToIndexForm(*k);
  AtBOF = AtEOF = false;
  // Outside record-ordered files 0 and cvindex::kBehindEqualKeys both place the new
  // entry behind its equals.
  const int32_t recArg = IndexFile->RecNoOrdered ? key.Ref : (Descending ? 0 : cvindex::kBehindEqualKeys);
  if (Unique && Root->Search(*k, -1, true) == 0) return false;
  const int r = Root->Search(*k, recArg, true);
  const bool append = r > 0;
  if (append) {
    Root->GoLast();
    Root->InsertAt(*k, true);
  } else {
    Root->InsertAt(*k, false);
  }
  if (!placed) {
    // The path stands on the new entry; the caller's release writes it.
    const int bits = Root->CurrentKey(CurKey);
    if (!append)
      PlaceOnFlags(bits);
    else if (Reverse)
      AtBOF = true;
    else
      AtEOF = true;
    return true;
  }
  // Releasing the path writes the changed pages now, splitting full ones.
  ResetPath(2);
  if (!Root) return true;
  if (append) {
    Root->GoLast();
    if (Reverse)
      AtBOF = true;
    else
      AtEOF = true;
    return true;
  }
  const int r2 = Root->Search(*k, recArg, true);
  if (r2 > 0)
    Root->GoLast();
  else if (r2 < 0)
    Root->GoPrior();
  PlaceOnFlags(Root->CurrentKey(CurKey));
  return true;
}

bool TcvIndexTag::LocateEntry(const TcvIndexKey& form, int32_t recNo) {
  ResetPath(2);
  if (!Root) return false;
  if (Root->Search(form, recNo, true) != 0) return false;
  Root->CurrentKey(CurKey);
  return CurKey.Ref == recNo;
}

bool TcvIndexTag::KeyUpdate(int32_t recNo, bool appended) {
  Updated = false;
  TcvDBFFile* table = Table();
  if (!table || !cvindextable::HasSavedRecord(*table)) return false;
  TcvIndexKey k;
  k.Ref = k.KeyRecNo = recNo;
  const bool forTrue = ForHolds();
  std::string newText;
  char type = 0;
  bool changed = false;
  EvaluateExpression(KeyExpr, newText, type, changed);
  const bool hadPath = Root != nullptr;

  if (appended) {
    if (forTrue) {
      k.SetKeyText(newText);
      KeyAdd(k, hadPath);
      Updated = true;
      if (!hadPath) ReleasePath();
    }
    return Updated;
  }
  if (!changed && !HasFor) return false;

  TcvIndexKey newForm;
  newForm.SetKeyText(newText);
  KeyToIndexForm(newForm);
  std::string oldText;
  {
    cvindextable::SavedRecordSwap before(*table);
    bool oldChanged = false;
    EvaluateExpression(KeyExpr, oldText, type, oldChanged);
  }
  TcvIndexKey oldForm;
  oldForm.SetKeyText(oldText);
  KeyToIndexForm(oldForm);
  // The old entry is looked for exactly and by its record, whatever the
  // table's exact-match setting and the tag's range say: a partial match
  // would stand on another record's entry.
  const bool found = LocateEntry(oldForm, recNo);
  bool add = false;
  if (!SameForm(newForm, oldForm) || (HasFor && !forTrue)) {
    if (found) Root->DeleteCurrent();
    add = forTrue;
  } else {
    add = !found;
  }
  if (add) {
    k.SetKeyText(newText);
    k.Ref = recNo;
    KeyAdd(k, hadPath);
  }
  Updated = true;
  if (!hadPath) ReleasePath();
  return Updated;
}
