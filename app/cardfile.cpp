/*
 * Sets up the card table and its creator, then opens the card files at start-up or builds them
 * anew. Both set-up functions must run before Start, since Start adds just the folder and the
 * index list to their settings. Start tests for the three files and passes the same table down one
 * of two paths.
 */
#include "app/cardfile.h"

#include <filesystem>

#include "engine/storage/fileservices.h"

namespace cardfile {

// Each line gives name, type, width and decimals: "NAME;C;40;0" is a text column of 40 characters.
// NOTES is the one memo column (M).
const std::vector<std::string> kFields = {
    "NAME;C;40;0",      "FIRST;C;20;0",     "ADDRESS1;C;25;0", "ADDRESS2;C;25;0", "CITY;C;25;0",
    "STATE;C;25;0",     "ZIP;C;10;0",       "COUNTRY;C;25;0",  "PHONE;C;16;0",    "NOTES;M;240;0",
    "WORKPHONE;C;16;0", "CELLPHONE;C;16;0", "BEEPER;C;16;0",   "FAX;C;16;0",      "EMAIL;C;30;0",
};

void SetUpTable(TCorvaneDataSet& table) {
  table.SetTableName("Cardeck.DBF");
  table.SetIndexName("NAME");
  table.Exclusive = false;
  table.SetLockProtocol(TcvLokProtocol::DB4Lock);
  table.SetUseDeleted(false);
  table.SetUserID(0);
  table.SetReadOnly(false);
}

void SetUpCreator(TCreateCorvaneDataSet& creator, TCorvaneDataSet& table) {
  creator.AutoOverwrite = true;
  creator.DBFTable = &table;
  creator.DBFType = TcvDBFTypes::DBaseIV;
  creator.SetCreateFields(kFields);
}

namespace {

void OpenCardFile(TCorvaneDataSet& table, const std::vector<std::string>& indexList) {
  // Every start purges the cards deleted last time and rebuilds the index.
  table.SetIndexFiles(indexList);
  table.SetActive(true);
  // Packing drops the rows marked as deleted and so renumbers the rest; the index has to be
  // rebuilt after it, not before.
  table.PackTable();
  table.RebuildIndexes();
}

void MakeCardFile(TCorvaneDataSet& table, TCreateCorvaneDataSet& creator, const std::vector<std::string>& indexList) {
  // A partial set goes too: with just the MDX missing, the DBF and DBT are removed before new ones
  // are made.
  for (const char* file : kFiles)
    if (cvfs::Exists(file)) cvfs::Remove(file);
  cvfs::LastError();
  table.SetTableName("CARDECK.DBF");
  if (!creator.CreateTable()) return;
  table.SetActive(true);
  table.CreateIndexTag("CARDECK.MDX", "NAME", "NAME", "", 1, 0);
  // The index file exists only once its tag is created, so the table is closed here and opened
  // again with the index list set. The first card is then entered with the index in use.
  table.SetActive(false);
  table.SetIndexFiles(indexList);
  table.SetActive(true);
  table.Insert();
  table.FieldByName("NAME").SetAsString(kFirstCardName);
  table.FieldByName("NOTES").SetAsString(kFirstCardNotes);
  table.Post();
}

}  // namespace

void Start(TCorvaneDataSet& table, TCreateCorvaneDataSet& creator) {
  const std::vector<std::string> indexList = {"CARDECK.MDX"};
  table.SetDatabaseName(std::filesystem::current_path().string());
  // The engine's names: "CARDECK.DBF" is Cardeck.DBF or cardeck.dbf as well
  // when only that one exists.
  bool all = true;
  // Exists stands before && so that it runs for each file, even after one was found missing.
  for (const char* file : kFiles) all = cvfs::Exists(file) && all;
  cvfs::LastError();
  if (all)
    OpenCardFile(table, indexList);
  else
    MakeCardFile(table, creator, indexList);
}

}  // namespace cardfile
