// TDataSource and the data links: how a dataset reaches the controls that show it.
//
// A data source names one dataset and fans its events out to data links. A
// control holds a data link (usually a TFieldDataLink for one field) pointing
// at a data source and overrides the link's notifications to repaint itself,
// and asks the link before it changes a value (Edit). Neither owns the other:
// a link detaches from its source, and a source from its dataset, when either
// side is destroyed first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace cvdb {

class TDataLink;

class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool AutoEdit = true;  // typing into a control puts the dataset in edit state
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  TDataSetState State() const { return state_; }
  // Puts the dataset in edit state when AutoEdit allows and it is browsing.
  void Edit();

  // OnDataChange: the record or (field non-null) one field changed or the
  // cursor moved. OnStateChange: the dataset's state changed. OnUpdateData:
  // the record is about to be written, after every link has handed its value
  // to its field.
  std::function<void(TDataSource&, TField* field)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&)> OnUpdateData;

  // Used by the dataset and the links.
  void DataEvent(TDataEvent event, intptr_t info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  const std::vector<TDataLink*>& Links() const { return links_; }
  void DataSetGone() {
    dataSet_ = nullptr;
    UpdateState();
  }

 private:
  void UpdateState();
  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = TDataSetState::Inactive;
  std::vector<TDataLink*> links_;
};

// The base of everything that shows a dataset. Override the notifications;
// each default does nothing unless said.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }    // the source's dataset is open
  bool Editing() const { return editing_; }  // it is in edit or insert state
  bool ReadOnly = false;

  // Rows this link shows at once (a grid: many; an edit box: 1). The dataset's
  // ring holds at least the largest of its links' counts.
  int32_t BufferCount() const { return bufferCount_; }
  void SetBufferCount(int32_t n);
  // The link's row of the active record, 0..BufferCount-1.
  int32_t ActiveRecord() const;
  int32_t RecordCount() const;  // rows of the link that hold records

  // Asks for edit state (through the source's AutoEdit); answers Editing().
  bool Edit();
  // Hands the control's value to the dataset now (UpdateData), once.
  void UpdateRecord();

  // Used by TDataSource.
  void DataEvent(TDataEvent event, intptr_t info);
  void SourceGone() {
    source_ = nullptr;
    UpdateState();
  }
  void UpdateState();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  // field: the one field that changed; null: the whole record.
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* /*field*/) {}

 private:
  void UpdateRange();
  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  int32_t bufferCount_ = 1;
  int32_t firstRecord_ = 0;  // the dataset's buffer of this link's row 0
};

// A link to one field, for single-value controls. The control calls Modified()
// when the user changes its value and writes the value to Field() in
// OnUpdateData; OnDataChange tells it to show the field's value again.
class TFieldDataLink : public TDataLink {
 public:
  std::string FieldName() const { return fieldName_; }
  void SetFieldName(std::string name);
  TField* Field() const { return field_; }
  bool CanModify() const;  // not read-only, the field and its dataset allow it
  bool Edit();             // as TDataLink::Edit, false unless CanModify
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  void Reset();  // drop the change: show the field's value again

  std::function<void()> OnDataChange;
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

}  // namespace cvdb
