// The changelog that the Debian package ships (packaging/debian/changelog).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "file_bytes.h"

namespace {

TEST(DebianChangelog, NewestEntryIsTheVersionBeingBuilt) {
  std::istringstream in(packaging_test::ReadFile(WORDCOUNT_DEBIAN_CHANGELOG));
  std::string first_line;
  ASSERT_TRUE(std::getline(in, first_line));
  // A native package, so the version has no Debian revision after a '-'. lintian does not
  // compare a binary package's version with its changelog.
  EXPECT_EQ(first_line.substr(0, first_line.find(';')),
            std::string("wordcount (") + WORDCOUNT_VERSION + ") unstable");
}

}  // namespace
