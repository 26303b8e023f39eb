// Perl's XBase::Index (Debian's libdbd-xbase-perl) as another program's
// reader of the index files the engine writes: it counts the entries it
// fetches from a file's tag.
#pragma once

#include <string>

#include "tests/support/testing.h"

namespace cvperl {

inline bool ReaderPresent() { return cvtest::CommandOutput("perl -MXBase::Index -e 'print 1' 2>/dev/null") == "1"; }

// The entries XBase::Index fetches from the file (for CDX the tag named
// tag); -1 when it fails.
inline long Count(const std::string& path, const std::string& tag = "") {
  const std::string options = tag.empty() ? "type => q(C)" : "type => q(C), tag => q(" + tag + ")";
  const std::string out =
      cvtest::CommandOutput("perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], " + options +
                            ") or exit 1; $i->prepare_select or exit 1; my $n = 0; $n++ while $i->fetch; print $n' '" +
                            path + "' 2>/dev/null");
  return out.empty() ? -1 : std::stol(out);
}

}  // namespace cvperl
