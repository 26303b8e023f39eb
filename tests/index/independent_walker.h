// A reader of NTX, NDX and CDX trees of its own, for checking the files the
// engine writes as another program would read them: it walks every page from
// the header's root, collects the entries in the order the tree gives them
// and names what a reader of the format would not expect (an interior page
// without keys, an unused item that is not zero, keys out of order, a page
// seen twice, an offset outside the file). It shares no code with the
// engine's readers and uses nothing but the file's bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace cvwalker {

struct Entry {
  uint32_t recNo;
  std::string key;  // the stored key, trailing blanks and zero bytes removed
};

struct Walk {
  std::vector<Entry> entries;
  std::vector<std::string> problems;
  int pages = 0;
  bool Sound() const { return problems.empty(); }
};

namespace detail {

inline uint32_t U16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 : 0;
}
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? U16(b, at) | U16(b, at + 2) << 16 : 0;
}
inline uint32_t U32BE(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}
inline std::string Trimmed(std::string k) {
  while (!k.empty() && (k.back() == ' ' || k.back() == '\0')) k.pop_back();
  return k;
}
inline std::string Key(const std::vector<uint8_t>& b, size_t at, size_t length) {
  if (at + length > b.size()) return {};
  return Trimmed(std::string(b.begin() + long(at), b.begin() + long(at + length)));
}
inline bool Zero(const std::vector<uint8_t>& b, size_t at, size_t length) {
  for (size_t i = at; i < at + length && i < b.size(); ++i)
    if (b[i] != 0) return false;
  return true;
}

// Shared by the three walkers: a page is visited once, inside the file, at
// most 64 levels down.
struct Visitor {
  const std::vector<uint8_t>& file;
  size_t pageSize;
  Walk& walk;
  std::set<uint32_t> seen;
  bool Enter(uint32_t offset, int depth, const char* what) {
    if (offset == 0 || offset % 512 != 0 || offset + pageSize > file.size()) {
      walk.problems.push_back(std::string(what) + " offset " + std::to_string(offset) + " outside the file");
      return false;
    }
    if (!seen.insert(offset).second || depth > 64) {
      walk.problems.push_back(std::string(what) + " " + std::to_string(offset) + " reached twice");
      return false;
    }
    ++walk.pages;
    return true;
  }
  void Problem(uint32_t page, const std::string& text) {
    walk.problems.push_back("page " + std::to_string(page) + ": " + text);
  }
};

inline void CheckOrder(Walk& w, bool recNoOrdered) {
  for (size_t i = 1; i < w.entries.size(); ++i) {
    const Entry& a = w.entries[i - 1];
    const Entry& b = w.entries[i];
    if (a.key > b.key || (recNoOrdered && a.key == b.key && a.recNo > b.recNo)) {
      w.problems.push_back("entry " + std::to_string(i) + " out of order");
      return;
    }
  }
}

// ------------------------------------------------------------------ NTX

struct Ntx {
  Visitor v;
  size_t keyLength, entrySize, maxKeys;
  void Page(uint32_t page, int depth) {
    if (!v.Enter(page, depth, "NTX page")) return;
    const std::vector<uint8_t>& b = v.file;
    const size_t count = U16(b, page);
    if (count > maxKeys) return v.Problem(page, "count " + std::to_string(count) + " above " + std::to_string(maxKeys));
    auto item = [&](size_t i) -> size_t {
      const size_t offset = U16(b, page + 2 * i);
      return offset >= 2 * (maxKeys + 2) && offset + entrySize <= 1024 ? page + offset : 0;
    };
    const size_t first = item(1);
    if (first == 0) return v.Problem(page, "item 1 outside the page");
    const bool leaf = U32(b, first) == 0;
    if (!leaf && count == 0) v.Problem(page, "interior page without keys");
    if (leaf && count == 0 && depth > 0) v.Problem(page, "empty leaf below the root");
    for (size_t i = 1; i <= count; ++i) {
      const size_t at = item(i);
      if (at == 0) return v.Problem(page, "item outside the page");
      const uint32_t left = U32(b, at);
      if ((left == 0) != leaf) return v.Problem(page, "leaf and interior items mixed");
      if (left != 0) Page(left, depth + 1);
      v.walk.entries.push_back({U32(b, at + 4), Key(b, at + 8, keyLength)});
    }
    size_t unusedFrom = count + 1;
    if (!leaf) {
      const size_t at = item(count + 1);
      if (at == 0) return v.Problem(page, "last item outside the page");
      if (!Zero(b, at + 4, entrySize - 4)) v.Problem(page, "the item after the keys holds a record or key");
      if (U32(b, at) == 0) return v.Problem(page, "no rightmost child");
      Page(U32(b, at), depth + 1);
      ++unusedFrom;
    }
    for (size_t i = unusedFrom; i <= maxKeys + 1; ++i) {
      const size_t at = item(i);
      if (at != 0 && !Zero(b, at, entrySize)) {
        v.Problem(page, "unused item " + std::to_string(i) + " not zero");
        break;
      }
    }
  }
};

// ------------------------------------------------------------------ NDX

struct Ndx {
  Visitor v;
  size_t keyLength, entrySize, maxKeys;
  void Page(uint32_t pageNo, int depth) {
    const uint32_t page = pageNo * 512;
    if (!v.Enter(page, depth, "NDX page")) return;
    const std::vector<uint8_t>& b = v.file;
    const size_t count = U16(b, page);
    if (count > maxKeys) return v.Problem(page, "count " + std::to_string(count) + " above " + std::to_string(maxKeys));
    const bool leaf = U32(b, page + 4) == 0;
    if (!leaf && count == 0) v.Problem(page, "interior page without keys");
    if (leaf && count == 0 && depth > 0) v.Problem(page, "empty leaf below the root");
    const size_t items = leaf ? count : count + 1;
    for (size_t i = 0; i < items; ++i) {
      const size_t at = page + 4 + i * entrySize;
      const uint32_t child = U32(b, at);
      if ((child == 0) != leaf) return v.Problem(page, "leaf and interior entries mixed");
      if (leaf)
        v.walk.entries.push_back({U32(b, at + 4), Key(b, at + 8, keyLength)});
      else
        Page(child, depth + 1);
    }
    // Behind the last entry the page holds nothing; an interior page's
    // last entry may be its last child's pointer alone.
    const size_t used = std::min<size_t>(page + 4 + items * entrySize, page + 512);
    if (!Zero(b, used, page + 512 - used)) v.Problem(page, "bytes behind the entries not zero");
  }
};

// ------------------------------------------------------------------ CDX

struct Cdx {
  Visitor v;
  size_t keyLength;
  // Entries of a node in order: leaves decoded, interior nodes followed.
  void Node(uint32_t node, int depth, std::vector<uint32_t>& leaves) {
    if (!v.Enter(node, depth, "CDX node")) return;
    const std::vector<uint8_t>& b = v.file;
    const uint32_t attributes = U16(b, node);
    const size_t count = U16(b, node + 2);
    if (attributes >= 2) {
      leaves.push_back(node);
      if (count == 0 && depth > 0) v.Problem(node, "empty leaf below the root");
      return Leaf(node, count);
    }
    const size_t entry = keyLength + 8;
    if (count == 0) v.Problem(node, "interior node without keys");
    if (12 + count * entry > 512) return v.Problem(node, "count beyond the node");
    for (size_t i = 0; i < count; ++i) Node(U32BE(b, node + 12 + i * entry + keyLength + 4), depth + 1, leaves);
  }
  void Leaf(uint32_t node, size_t count) {
    const std::vector<uint8_t>& b = v.file;
    const uint32_t recMask = U32(b, node + 14);
    const uint32_t dupMask = b[node + 18], trailMask = b[node + 19];
    const uint32_t dupBits = b[node + 21], trailBits = b[node + 22], infoBytes = b[node + 23];
    if (infoBytes < 2 || infoBytes > 8 || dupBits + trailBits > 16) return v.Problem(node, "leaf layout");
    const size_t area = node + 24;
    size_t keyEnd = 488;
    std::string previous;
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t info = area + infoBytes * i;
      uint64_t field = 0;
      for (size_t k = 0; k < infoBytes; ++k) field |= uint64_t(b[info + k]) << (8 * k);
      const uint32_t word = U16(b, info + infoBytes - 2);
      const size_t trail = (word >> (16 - trailBits)) & trailMask;
      const size_t dup = (word >> (16 - trailBits - dupBits)) & dupMask;
      if (dup + trail > keyLength || dup > previous.size()) return v.Problem(node, "counts beyond the key");
      const size_t stored = keyLength - dup - trail;
      used += infoBytes + stored;
      if (stored > keyEnd || keyEnd - stored < infoBytes * count) return v.Problem(node, "keys beyond the area");
      keyEnd -= stored;
      std::string full = previous.substr(0, std::min(dup, previous.size()));
      full.append(b.begin() + long(area + keyEnd), b.begin() + long(area + keyEnd + stored));
      previous = full + std::string(trail, ' ');
      v.walk.entries.push_back({uint32_t(field & recMask), Trimmed(full)});
    }
    if (U16(b, node + 12) != 488 - used) v.Problem(node, "free byte count");
  }
  // The tree of the header at offset; the leaves must also chain left to right.
  void Tree(uint32_t header) {
    const std::vector<uint8_t>& b = v.file;
    keyLength = U16(b, header + 12);
    if (keyLength == 0 || keyLength > 240) return v.walk.problems.push_back("key length");
    std::vector<uint32_t> leaves;
    Node(U32(b, header), 0, leaves);
    for (size_t i = 0; i < leaves.size(); ++i) {
      const uint32_t left = U32(b, leaves[i] + 4), right = U32(b, leaves[i] + 8);
      if (left != (i == 0 ? 0xFFFFFFFFu : leaves[i - 1]) ||
          right != (i + 1 == leaves.size() ? 0xFFFFFFFFu : leaves[i + 1])) {
        v.Problem(leaves[i], "leaf neighbours");
        break;
      }
    }
  }
};

}  // namespace detail

inline Walk WalkNtx(const std::vector<uint8_t>& file) {
  Walk w;
  if (file.size() < 2048) return w.problems.push_back("shorter than two pages"), w;
  detail::Ntx n{{file, 1024, w, {}}, detail::U16(file, 14), detail::U16(file, 12), detail::U16(file, 18)};
  if (n.entrySize != n.keyLength + 8 || n.maxKeys < 2 || 2 * (n.maxKeys + 2) + (n.maxKeys + 1) * n.entrySize > 1024)
    return w.problems.push_back("header sizes"), w;
  n.Page(detail::U32(file, 4), 0);
  detail::CheckOrder(w, false);
  return w;
}

inline Walk WalkNdx(const std::vector<uint8_t>& file) {
  Walk w;
  if (file.size() < 1024) return w.problems.push_back("shorter than two pages"), w;
  detail::Ndx n{{file, 512, w, {}}, detail::U16(file, 12), detail::U16(file, 18), detail::U16(file, 14)};
  if (n.entrySize < n.keyLength + 8 || n.entrySize % 4 != 0 || n.maxKeys < 1 || 4 + n.maxKeys * n.entrySize > 512)
    return w.problems.push_back("header sizes"), w;
  n.Page(detail::U32(file, 0), 0);
  detail::CheckOrder(w, false);
  return w;
}

// The tag named tag (upper case) through the tag directory at offset 0.
inline Walk WalkCdx(const std::vector<uint8_t>& file, const std::string& tag) {
  Walk directory;
  if (file.size() < 1536) return directory.problems.push_back("shorter than its directory"), directory;
  detail::Cdx d{{file, 512, directory, {}}, 0};
  d.Tree(0);
  Walk w;
  w.problems = directory.problems;
  for (const Entry& e : directory.entries)
    if (e.key == tag) {
      if (e.recNo % 512 != 0 || e.recNo + 1024 > file.size()) return w.problems.push_back("tag header outside"), w;
      detail::Cdx t{{file, 512, w, {}}, 0};
      t.Tree(e.recNo);
      detail::CheckOrder(w, true);
      return w;
    }
  w.problems.push_back("no tag " + tag);
  return w;
}

}  // namespace cvwalker
