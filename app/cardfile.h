// The card file: CARDECK.DBF (memo CARDECK.DBT, index CARDECK.MDX with the
// one tag NAME) in a folder, and the start-up that makes sure it exists and
// is sound. No window here: the main window's start-up runs it, and so does
// the start-up benchmark.
#pragma once

#include <string>
#include <vector>

#include "dataset/corvanedataset.h"
#include "dataset/tablecreator.h"

namespace cardfile {

// The card table's field lines, as the creator takes them.
extern const std::vector<std::string> kFields;
inline constexpr const char* kFiles[] = {"CARDECK.DBF", "CARDECK.DBT", "CARDECK.MDX"};
inline constexpr const char* kFirstCardName = "Press the \"Add\" button to add records.";
inline constexpr const char* kFirstCardNotes = "Press the \"Delete\" button to delete this record.";

// The design-time settings of the card table and of its creator.
void SetUpTable(TCorvaneDataSet& table);
void SetUpCreator(TCreateCorvaneDataSet& creator, TCorvaneDataSet& table);

// Opens the card file of the current directory: when its three files exist,
// opened, packed and reindexed (the first card by NAME current); otherwise
// the three made anew with one card of instructions. The table stays closed
// when the creator declines. Errors are the dataset's exceptions; the steps
// after a failure are skipped.
void Start(TCorvaneDataSet& table, TCreateCorvaneDataSet& creator);

}  // namespace cardfile
