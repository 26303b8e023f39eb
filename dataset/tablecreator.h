// TCreateCorvaneDataSet: creates a new, empty table (and its memo file when
// it has memo fields) for a TCorvaneDataSet from field lines, then opens the
// dataset on it.
//
// A field line is name;type;length;decimals ("NAME;C;40;0"). CreateTable
// checks every line before anything is created ("Field list is invalid"),
// asks through the framework's message dialog before it replaces an existing
// file unless AutoOverwrite, and answers whether the table was created.
#pragma once

#include <string>
#include <vector>

#include "dataset/corvanedataset.h"

class TCreateCorvaneDataSet {
 public:
  bool AutoOverwrite = false;
  const std::vector<std::string>& CreateFields() const { return createFields_; }
  void SetCreateFields(const std::vector<std::string>& lines) { createFields_ = lines; }
  TCorvaneDataSet* DBFTable = nullptr;
  TcvDBFTypes DBFType = TcvDBFTypes::DBaseIII;

  bool CreateTable();

 private:
  std::vector<std::string> createFields_;
};
