// --merge: the tables of several files, added up, print what counting the files together prints;
// a table that no count could have printed fails, naming the table and the line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_process.h"

namespace wordcount::cli::process {
namespace {

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Spellings that differ in case, in both orders, across the files; empty first words (a text
    // that starts with a delimiter); CR LF; a byte-order mark; UTF-16; non-ASCII letters.
    dir_.Write("f1.txt", "The the THE banana\r\ncaf\xC3\xA9 Caf\xC3\xA9 z\n");
    dir_.Write("f2.txt", " the x\xC3\xA9 \xC3\x89\x63ole THE");
    dir_.Write("f3.txt",
               "\xEF\xBB\xBF"
               "CAF\xC3\x89 \xC3\xA9\x63ole tHe 12 21");
    dir_.Write("f4.txt", std::string("\xFF\xFE\t\0Z\0 \0t\0h\0e\0", 14));
  }

  Result Run(std::vector<std::string> args, std::function<void(int)> feed = nullptr) {
    return RunCli(dir_.path(), std::move(args), std::move(feed));
  }

  // Writes `table` to `name` and returns the name.
  std::string Table(const std::string& name, const std::string& table) {
    dir_.Write(name, table);
    return name;
  }

  TempDir dir_;
};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(MergeTest, TablesOfTheFilesMergeIntoTheCountOfTheFiles) {
  const std::vector<std::string> files = {"f1.txt", "f2.txt", "f3.txt", "f4.txt"};
  const std::vector<std::vector<std::string>> formats = {
      {}, {"--totals"}, {"--sort", "count"}, {"--json"}, {"--sort=count", "--json"}};
  for (const std::vector<std::string>& comparer : {std::vector<std::string>{}, {"-i"}}) {
    // Each table made by the comparer it is merged by.
    std::vector<std::string> tables;
    std::string concatenated;
    for (const std::string& file : files) {
      const Result table = Run(Joined(comparer, {file}));
      ASSERT_EQ(table.exit_status, 0) << table.err;
      tables.push_back(Table("table-" + file, table.out));
      concatenated += table.out;
    }
    for (const std::vector<std::string>& format : formats) {
      const std::vector<std::string> flags = Joined(comparer, format);
      SCOPED_TRACE(::testing::PrintToString(flags));
      const Result direct = Run(Joined(flags, files));
      ASSERT_EQ(direct.exit_status, 0) << direct.err;
      const Result merged = Run(Joined(Joined(flags, {"--merge"}), tables));
      EXPECT_EQ(merged.exit_status, 0);
      EXPECT_EQ(merged.err, "");
      EXPECT_EQ(merged.out, direct.out);
      // The tables one after another on one stream, as parallel hands them on.
      const Result streamed = Run(Joined(flags, {"--merge", "-"}), Bytes(concatenated));
      EXPECT_EQ(streamed.exit_status, 0);
      EXPECT_EQ(streamed.out, direct.out);
    }
  }
}

TEST_F(MergeTest, AcceptsEveryRowThatACountPrints) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string table;
    std::string out;
  };
  const Case cases[] = {
      // The empty word, CR LF, a last line without LF, leading zeros.
      {"EdgeRows", {"--merge"}, "\t3\r\nx\t2\r\ny\t007", "\t3\nx\t2\ny\t7\n"},
      {"Empty", {"--merge"}, "", ""},
      // The largest count, alone.
      {"LargestCount",
       {"--merge", "--totals"},
       "x\t18446744073709551615\n",
       "words\t18446744073709551615\ndistinct\t1\n"},
      // With -i, rows equal ignoring case add up, in the spelling met first: in a
      // case-sensitive table, the first in word order, whatever the text had first.
      {"IgnoringCaseOfACaseSensitiveTable",
       {"-i", "--merge"},
       "the\t1\nThe\t2\nTHE\t3\n",
       "the\t6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = Run(c.args, Bytes(c.table));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(MergeTest, ARowThatNoCountPrintsFailsNamingTheTableAndLine) {
  struct Case {
    std::string table;
    std::string message;  // after "<table>:<line>: "
  };
  const Case cases[] = {
      {"x 1\n", "1: no tab between the word and the count"},
      {"x\t1\n\n", "2: no tab between the word and the count"},
      {"x\t\n", "1: no count after the tab"},
      {"x\t1x\n", "1: the count is not a decimal number"},
      {"x\t+1\n", "1: the count is not a decimal number"},
      {"x\t1 \n", "1: the count is not a decimal number"},
      {"x\t1\ty\n", "1: the count is not a decimal number"},
      {"x\t-1\n", "1: the count is negative"},
      {"x\t0\n", "1: the count is 0"},
      {"x\t18446744073709551616\n", "1: the count is more than 2^64 - 1"},
      {"x\t18446744073709551614\ny\t1\n", "2: the counts add up to more than 2^64 - 1"},
      {"x\xC0\x80\t1\n", "1: the word is not well-formed UTF-8"},
      {"\xED\xA0\x80\t1\n", "1: the word is not well-formed UTF-8"},
      {"x\xFF\t1\n", "1: the word is not well-formed UTF-8"},
      {"x y\t1\n", "1: the word holds the delimiter U+0020, so no count printed it"},
      {"y\t1\nbanana\t1\n", "2: the word holds the delimiter U+0061, so no count printed it"},
      {std::string("x\0y\t1\n", 6),
       "1: the word holds the delimiter U+0000, so no count printed it"},
      {"x\r\t1\n", "1: the word holds the delimiter U+000D, so no count printed it"},
  };
  const std::string good = Table("good.txt", "x\t1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.table));
    const std::string bad = Table("bad.txt", c.table);
    const Result result = Run({"--merge", good, bad});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "wordcount-cli: bad.txt:" + c.message + "\n");
  }
  // Standard input is named so; with --merge and no FILE it is what is read.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--merge", "-"}, {"--merge"}}) {
    const Result result = Run(args, Bytes("x\t1\ny\n"));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err,
              "wordcount-cli: standard input:2: no tab between the word and the count\n");
  }
}

TEST_F(MergeTest, ATableThatCannotBeReadFailsAsAnyFile) {
  fs::create_directory(dir_.path() / "folder");
  const std::string base = dir_.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"missing.txt", "Cannot open file \"" + base + "/missing.txt\". No such file or directory"},
      {"folder", "Cannot open file \"" + base + "/folder\". Is a directory"},
  };
  for (const auto& [table, message] : cases) {
    const Result result = Run({"--merge", table});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "wordcount-cli: " + message + "\n");
  }
}

}  // namespace
}  // namespace wordcount::cli::process
