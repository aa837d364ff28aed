// The desktop entry that launchers use to start the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace {

// Returns the keys of the [Desktop Entry] group. A key given twice fails the test.
std::map<std::string, std::string> ReadDesktopEntry(const std::string& path) {
  std::istringstream in(packaging_test::ReadFile(path));
  std::map<std::string, std::string> keys;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_group || equals == std::string::npos) continue;
    const bool added = keys.emplace(line.substr(0, equals), line.substr(equals + 1)).second;
    EXPECT_TRUE(added) << "duplicate key in " << line;
  }
  return keys;
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  std::istringstream in(value);
  for (std::string item; std::getline(in, item, ';');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

TEST(DesktopEntry, StartsTheWindowWithTheInstalledIcon) {
  // Desktops look the entry up by the application id, so the file name must be that id.
  EXPECT_EQ(std::filesystem::path(WORDCOUNT_DESKTOP_FILE).filename(),
            std::string(WORDCOUNT_APP_ID) + ".desktop");
  auto keys = ReadDesktopEntry(WORDCOUNT_DESKTOP_FILE);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Exec"], WORDCOUNT_APP_EXE);
  EXPECT_EQ(keys["Icon"], WORDCOUNT_APP_ID);
  EXPECT_FALSE(keys["Name"].empty());
  EXPECT_EQ(keys["Terminal"], "false");
  const auto categories = SplitList(keys["Categories"]);
  EXPECT_EQ(categories, (std::vector<std::string>{"Utility", "TextTools"}));
}

}  // namespace
