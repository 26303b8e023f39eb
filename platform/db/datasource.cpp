/*
 * Passes dataset events through a data source to its links and keeps a cached state at both
 * levels. The source caches the dataset's state, or Inactive while it is disabled or has no
 * dataset, and each link derives its active and editing flags from the source, so the source must
 * be updated first. Other events go down only while the source is not inactive; a link then moves
 * its window of rows or calls its virtual notifications. Both ends hold plain pointers to each
 * other, so attaching and detaching always touch both.
 */
#include "platform/db/datasource.h"

#include <algorithm>
#include <utility>

namespace cvdb {

namespace {

// SetKey counts as editing here, so a link's Editing() is also true in that state.
bool EditMode(TDataSetState s) {
  return s == TDataSetState::Edit || s == TDataSetState::Insert || s == TDataSetState::SetKey;
}

template <typename T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---- TDataSource ----

TDataSource::~TDataSource() {
  // Notifications run in here may throw, and an exception leaving a destructor would end the
  // program.
  try {
    if (dataSet_ != nullptr) std::exchange(dataSet_, nullptr)->RemoveDataSource(this);
    state_ = TDataSetState::Inactive;
    // SourceGone clears the link's source_, so a link destroyed later does not call RemoveLink on
    // this dead object.
    for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SourceGone();
  } catch (...) {
  }
  links_.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool on) {
  enabled_ = on;
  UpdateState();
}

void TDataSource::Edit() {
  if (AutoEdit && dataSet_ != nullptr && state_ == TDataSetState::Browse) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  const TDataSetState state = enabled_ && dataSet_ != nullptr ? dataSet_->State() : TDataSetState::Inactive;
  if (state == state_) return;
  // The new state is stored before anyone is told: links read it back through State(), and a
  // nested call compares against it.
  const TDataSetState prior = std::exchange(state_, state);
  // A notification may attach or detach links, so the loop walks a copy and skips links that have
  // left the list meanwhile.
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (Contains(links_, link)) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
  // Whoever shows the data learns of the records a newly opened dataset has.
  if (prior == TDataSetState::Inactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::UpdateState) return UpdateState();
  // A disabled source stops here, so its links hear only state changes.
  if (state_ == TDataSetState::Inactive) return;
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (Contains(links_, link)) link->DataEvent(event, info);
  switch (event) {
    case TDataEvent::FieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::RecordChange:
    case TDataEvent::DataSetChange:
    case TDataEvent::DataSetScroll:
    case TDataEvent::LayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::UpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::AddLink(TDataLink* link) {
  if (!Contains(links_, link)) links_.push_back(link);
  // The new link may show more rows than the others, so the dataset recomputes its ring size.
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  std::erase(links_, link);
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  try {
    if (source_ != nullptr) std::exchange(source_, nullptr)->RemoveLink(this);
  } catch (...) {
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) source_->RemoveLink(this);
  source_ = source;
  if (source_ != nullptr) source_->AddLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return source_ != nullptr ? source_->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int32_t n) {
  // A link has at least one row, which the arithmetic in UpdateRange and DataEvent relies on.
  n = std::max(n, 1);
  if (n == bufferCount_) return;
  bufferCount_ = n;
  // The dataset goes first, because UpdateRange reads its BufferCount.
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
  if (active_) UpdateRange();
}

int32_t TDataLink::ActiveRecord() const {
  if (!active_ || source_->State() == TDataSetState::SetKey) return 0;
  // Converts a ring position to a row of this link: active record 7 with firstRecord_ 5 is row 2.
  return DataSet()->ActiveRecord() - firstRecord_;
}

int32_t TDataLink::RecordCount() const {
  if (!active_) return 0;
  if (source_->State() == TDataSetState::SetKey) return 1;
  // With 10 records in the ring, firstRecord_ 8 and 5 rows, only 2 rows hold records; a window
  // past the end gives 0.
  return std::max(0, std::min(DataSet()->RecordBufferCount() - firstRecord_, bufferCount_));
}

bool TDataLink::Edit() {
  if (!ReadOnly && source_ != nullptr) source_->Edit();
  // Read after the request, since editing_ changes only when UpdateState runs on this link.
  return editing_;
}

void TDataLink::UpdateRecord() {
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{updating_};
  // While this is set, DataEvent drops field and record changes, so the control's own write does
  // not make it redraw halfway. The guard clears it even if UpdateData throws.
  updating_ = true;
  UpdateData();
}

void TDataLink::UpdateState() {
  const bool active = source_ != nullptr && source_->State() != TDataSetState::Inactive;
  const bool editing = active && !ReadOnly && EditMode(source_->State());
  if (active != active_) {
    // The flag and the row window are set before ActiveChanged, so an override already sees
    // consistent values.
    active_ = active;
    if (active)
      UpdateRange();
    else
      firstRecord_ = 0;
    ActiveChanged();
  }
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

// Keeps the link's rows within the ring and around the active record.
void TDataLink::UpdateRange() {
  const TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  // With 5 rows, a ring of 10 and active record 7, low is 3 and high is 5, so a firstRecord_ of 0
  // becomes 3. The inner max keeps the bounds in order, as std::clamp requires.
  const int32_t low = std::max(0, ds->ActiveRecord() - bufferCount_ + 1);
  const int32_t high = std::min(std::max(0, ds->BufferCount() - bufferCount_), ds->ActiveRecord());
  firstRecord_ = std::clamp(firstRecord_, low, std::max(low, high));
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::UpdateState) return UpdateState();
  if (!active_) return;
  switch (event) {
    case TDataEvent::FieldChange:
    case TDataEvent::RecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::DataSetChange:
    case TDataEvent::DataSetScroll:
    case TDataEvent::LayoutChange: {
      // The ring moved by info places; the link's rows follow their records,
      // then shift just enough to keep the active record in view.
      int32_t rows = 0;
      if (source_->State() != TDataSetState::SetKey) {
        const int32_t active = DataSet()->ActiveRecord();
        // With firstRecord_ 2, 5 rows and info -1, the window becomes 1..5; an active record at 6
        // gives rows 1 and a new firstRecord_ of 2.
        const int32_t first = firstRecord_ + int32_t(info);
        const int32_t last = first + bufferCount_ - 1;
        if (active > last)
          rows = active - last;
        else if (active < first)
          rows = active - first;
        firstRecord_ = first + rows;
      }
      if (event == TDataEvent::DataSetChange)
        DataSetChanged();
      else if (event == TDataEvent::DataSetScroll)
        DataSetScrolled(rows);
      else
        LayoutChanged();
      break;
    }
    case TDataEvent::UpdateRecord: UpdateRecord(); break;
    case TDataEvent::CheckBrowseMode: CheckBrowseMode(); break;
    case TDataEvent::FocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ---- TFieldDataLink ----

void TFieldDataLink::SetFieldName(std::string name) {
  if (name == fieldName_) return;
  fieldName_ = std::move(name);
  UpdateField();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly && field_ != nullptr && field_->CanModify(); }

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return Editing();
}

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::UpdateField() {
  TDataSet* ds = DataSet();
  // The field is looked up by name again each time and is null while the link is inactive, so no
  // pointer is kept from a closed dataset.
  field_ = Active() && ds != nullptr && !fieldName_.empty() ? ds->FindField(fieldName_) : nullptr;
  RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // Null means the whole record and always passes; a change to another field is ignored.
  if (field != nullptr && field != field_) return;
  if (OnDataChange) OnDataChange();
  // After the control has shown the value: showing it is no change.
  modified_ = false;
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData();
  // Not reached if OnUpdateData throws, so the user's change stays marked as pending.
  modified_ = false;
}

}  // namespace cvdb
