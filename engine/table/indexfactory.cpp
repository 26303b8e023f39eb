#include "engine/table/indexfactory.h"

#include "engine/base/chartables.h"
#include "engine/index/cdxfile.h"
#include "engine/index/mdxfile.h"
#include "engine/index/ndxfile.h"
#include "engine/index/ntxfile.h"

std::string cvIndexFormat(std::string_view fullName) {
  const size_t slash = fullName.rfind('/');
  const size_t dot = fullName.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(fullName.substr(dot, 4));
  AnsiUpperBuff(ext.data(), ext.size());
  return ext;
}

// The index formats by extension; the one place that knows them all.
std::unique_ptr<TcvIndexFile> cvMakeIndexFile(std::string_view format, TcvDBFFile* table,
                                              std::string_view name, uint16_t mode) {
  if (format == ".MDX") return std::make_unique<TcvMDXFile>(table, name, mode);
  if (format == ".NDX") return std::make_unique<TcvNDXFile>(table, name, mode);
  if (format == ".NTX") return std::make_unique<TcvNTXFile>(table, name, mode);
  // Database containers keep their structural index in the same format.
  if (format == ".CDX" || format == ".DCX") return std::make_unique<TcvCDXFile>(table, name, mode);
  return nullptr;
}
