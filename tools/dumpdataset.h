// cvdbf dump --dataset: the records read through a TCorvaneDataSet.
#pragma once

#include <string>
#include <vector>

struct CvdbfDatasetDump {
  std::string Path;
  bool Json = false;
  bool WithDeleted = false;
  std::vector<std::string> Fields;      // UTF-8 names; empty: every field the dataset has
  std::vector<std::string> IndexFiles;  // beside the table when a name has no directory
  std::string Tag;                      // UTF-8; with IndexFiles
  std::string Condition;                // the --for expression in code page 437; empty: none
};

// Writes the dump to standard output; answers the exit status.
int DumpThroughDataset(const CvdbfDatasetDump& request);
