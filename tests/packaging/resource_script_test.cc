// The configured Windows resource script: version block, manifest and icon group.
// It is not compiled here, so these tests read it the way the resource compiler would.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace {

// A number keeps its literal, without an L suffix, in text and its value in number. For the other
// kinds number stays 0.
struct Token {
  enum Kind { kIdentifier, kNumber, kString, kComma, kOther } kind;
  std::string text;  // string tokens hold their contents, without quotes
  uint32_t number = 0;
};

// Splits resource-script text into tokens, dropping comments. Throws std::runtime_error on an
// unterminated string or comment.
std::vector<Token> Tokenize(const std::string& text) {
  // Each pass of the loop looks at the character at i, consumes one token, comment or space, and
  // leaves i on the first character after it.
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    if (std::isspace(c)) {
      ++i;
    } else if (text.compare(i, 2, "//") == 0) {
      // Stops on the newline, which the next pass skips as white space. A comment on an
      // unterminated last line runs to the end of the text.
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else if (text.compare(i, 2, "/*") == 0) {
      // The search starts after the opening two characters, so that their star cannot also serve
      // as the start of the closing mark.
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) throw std::runtime_error("unterminated comment");
      i = end + 2;
    } else if (c == '"') {
      std::string value;
      // Starts after the opening quote and leaves i after the closing one. A backslash has no
      // special meaning here and is kept as it is.
      for (++i;; ++i) {
        if (i >= text.size()) throw std::runtime_error("unterminated string");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {  // "" is an escaped quote
            value += '"';
            // Moves to the second quote of the pair, and the loop's own step then passes it, so
            // "a""b" yields a"b.
            ++i;
            continue;
          }
          ++i;
          break;
        }
        value += text[i];
      }
      tokens.push_back({Token::kString, value});
    } else if (std::isdigit(c)) {
      // Takes letters as well as digits, so that 0x0409L is one literal and a malformed number
      // such as 12ab is not split into two tokens.
      size_t end = i;
      while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
      std::string literal = text.substr(i, end - i);
      // std::stoul does not know the suffix and would stop before it, which the check on used
      // below would take for an error.
      if (!literal.empty() && (literal.back() == 'L' || literal.back() == 'l')) literal.pop_back();
      size_t used = 0;
      // Base 0 lets the prefix choose: 0x0409 is read as hexadecimal, 1033, and a leading 0 alone
      // means octal.
      const unsigned long value = std::stoul(literal, &used, 0);
      if (used != literal.size()) throw std::runtime_error("bad number " + literal);
      tokens.push_back({Token::kNumber, literal, static_cast<uint32_t>(value)});
      i = end;
    } else if (std::isalpha(c) || c == '_') {
      size_t end = i;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
        ++end;
      }
      tokens.push_back({Token::kIdentifier, text.substr(i, end - i)});
      i = end;
    } else {
      // Any other character becomes a token of its own, so an unquoted file name is split at its
      // dot.
      tokens.push_back({c == ',' ? Token::kComma : Token::kOther, std::string(1, char(c))});
      ++i;
    }
  }
  return tokens;
}

// A BEGIN ... END body of a VERSIONINFO resource: named BLOCKs and VALUE statements.
struct Block {
  // Vectors keep the order of the script and any repeated names, which a map would hide from the
  // tests. The pointer is needed because Block is still incomplete inside its own definition.
  std::vector<std::pair<std::string, std::unique_ptr<Block>>> blocks;
  std::vector<std::pair<std::string, std::vector<Token>>> values;
};

// Parses the body that starts at tokens[at] (which must be BEGIN) and moves `at` past its END.
std::unique_ptr<Block> ParseBlock(const std::vector<Token>& tokens, size_t& at) {
  // Turns a failed syntax check into an exception, which leaves all nested ParseBlock calls at
  // once. The conditions passed in test the bounds before they index.
  auto expect = [&](bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("expected ") + what);
  };
  expect(at < tokens.size() && tokens[at].text == "BEGIN", "BEGIN");
  ++at;
  auto block = std::make_unique<Block>();
  while (true) {
    expect(at < tokens.size(), "END");
    // Stays valid while `at` moves on, since the tokens themselves are not changed.
    const Token& head = tokens[at];
    if (head.kind == Token::kIdentifier && head.text == "END") {
      ++at;
      return block;
    }
    expect(head.kind == Token::kIdentifier && at + 1 < tokens.size() &&
               tokens[at + 1].kind == Token::kString,
           "BLOCK or VALUE with a name");
    const std::string name = tokens[at + 1].text;
    at += 2;
    if (head.text == "BLOCK") {
      // The nested call leaves `at` past its own END, so the loop goes on with the next statement
      // of this body.
      block->blocks.emplace_back(name, ParseBlock(tokens, at));
    } else {
      expect(head.text == "VALUE", "BLOCK or VALUE");
      std::vector<Token> items;
      // Each value is taken together with the comma before it, so "Translation", 0x0409, 0x04E4
      // gives two items. A value without a comma ends the list and is then rejected as the start
      // of a statement.
      while (at < tokens.size() && tokens[at].kind == Token::kComma) {
        expect(at + 1 < tokens.size(), "a value after the comma");
        items.push_back(tokens[at + 1]);
        at += 2;
      }
      block->values.emplace_back(name, std::move(items));
    }
  }
}

class ResourceScript : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on version_info_
  // being a valid index.
  void SetUp() override {
    tokens_ = Tokenize(packaging_test::ReadFile(WORDCOUNT_RC_FILE));
    for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
      if (tokens_[i].kind == Token::kNumber && tokens_[i].number == 1 &&
          tokens_[i + 1].text == "VERSIONINFO") {
        ASSERT_EQ(version_info_, std::string::npos) << "two version blocks";
        // The index of the identifier 1, not of VERSIONINFO, so the block's statements begin two
        // tokens further on.
        version_info_ = i;
      }
    }
    ASSERT_NE(version_info_, std::string::npos) << "no VERSIONINFO with identifier 1";
  }

  // Finds `a b c` as consecutive token texts; returns npos when absent.
  size_t Find(const std::vector<std::string>& texts) const {
    // The length is added to i, not subtracted from the token count, because the unsigned
    // difference would wrap for a script shorter than the sequence.
    for (size_t i = 0; i + texts.size() <= tokens_.size(); ++i) {
      bool match = true;
      for (size_t k = 0; k < texts.size() && match; ++k) match = tokens_[i + k].text == texts[k];
      if (match) return i;
    }
    return std::string::npos;
  }

  // The script names its files without a directory, so they are looked up in the script's own
  // directory and not in the one the test runs in.
  static bool ExistsBesideScript(const std::string& name) {
    return std::filesystem::exists(std::filesystem::path(WORDCOUNT_RC_FILE).parent_path() / name);
  }

  std::vector<Token> tokens_;
  size_t version_info_ = std::string::npos;
};

TEST_F(ResourceScript, EverythingIsUsEnglish) {
  // LANGUAGE applies to the resources after it, so it has to come first.
  ASSERT_GE(tokens_.size(), 4u);
  // A statement such as LANGUAGE 0x09, 0x01 gives four tokens with a comma at index 2. The numbers
  // are compared by value, so hexadecimal and decimal spellings both match.
  EXPECT_EQ(tokens_[0].text, "LANGUAGE");
  EXPECT_EQ(tokens_[1].number, 9u) << "LANG_ENGLISH";
  EXPECT_EQ(tokens_[2].kind, Token::kComma);
  EXPECT_EQ(tokens_[3].number, 1u) << "SUBLANG_ENGLISH_US";
  EXPECT_EQ(Find({"LANGUAGE"}), 0u) << "only one LANGUAGE statement";
}

TEST_F(ResourceScript, NamesTheIconGroupAndTheManifestFromFilesBesideIt) {
  // The file name has to be quoted in the script: only a string token can hold the dot and so
  // match as a single text.
  EXPECT_NE(Find({"MAINICON", "ICON", "wordcount.ico"}), std::string::npos);
  EXPECT_TRUE(ExistsBesideScript("wordcount.ico"));
  // Type 24 is RT_MANIFEST; an executable's manifest has identifier 1.
  EXPECT_NE(Find({"1", "24", "wordcount.manifest"}), std::string::npos);
  EXPECT_TRUE(ExistsBesideScript("wordcount.manifest"));
}

TEST_F(ResourceScript, FixedVersionInfoHoldsTheProjectVersionAndNoFlags) {
  std::map<std::string, std::vector<uint32_t>> fixed;
  size_t at = version_info_ + 2;
  std::string key;
  // Between VERSIONINFO and BEGIN, each identifier opens a key and the numbers after it belong to
  // that key. FILEVERSION 1,2,3,4 is thus collected as one entry with four values.
  for (; at < tokens_.size() && tokens_[at].text != "BEGIN"; ++at) {
    const Token& t = tokens_[at];
    if (t.kind == Token::kIdentifier) {
      key = t.text;
      ASSERT_EQ(fixed.count(key), 0u) << key << " given twice";
      // Creates the entry even if no number follows, so that a statement without a value still
      // shows up in the comparison.
      fixed[key];
    } else if (t.kind == Token::kNumber) {
      ASSERT_FALSE(key.empty());
      fixed[key].push_back(t.number);
    } else {
      ASSERT_EQ(t.kind, Token::kComma) << "unexpected " << t.text;
    }
  }
  const std::vector<uint32_t> version = {WORDCOUNT_VERSION_MAJOR, WORDCOUNT_VERSION_MINOR,
                                         WORDCOUNT_VERSION_PATCH, WORDCOUNT_VERSION_TWEAK};
  const std::map<std::string, std::vector<uint32_t>> expected = {
      {"FILEVERSION", version}, {"PRODUCTVERSION", version},
      {"FILEFLAGSMASK", {0}},   {"FILEFLAGS", {0}},
      {"FILEOS", {4}},    // VOS__WINDOWS32
      {"FILETYPE", {1}},  // VFT_APP
      {"FILESUBTYPE", {0}},
  };
  // Comparing whole maps also catches a missing statement or one that is not expected.
  EXPECT_EQ(fixed, expected);
}

TEST_F(ResourceScript, StringTableHoldsExactlyTheTwoVersionStrings) {
  // The first BEGIN in the script has to be the one of the version block. If there is none, Find()
  // returns npos, which passes the next check, and ParseBlock() throws.
  size_t at = Find({"BEGIN"});
  ASSERT_GT(at, version_info_);
  const auto root = ParseBlock(tokens_, at);
  EXPECT_TRUE(root->values.empty());
  ASSERT_EQ(root->blocks.size(), 2u);

  ASSERT_EQ(root->blocks[0].first, "StringFileInfo");
  const Block& string_info = *root->blocks[0].second;
  ASSERT_EQ(string_info.blocks.size(), 1u);
  EXPECT_TRUE(string_info.values.empty());
  // The table's name is the language 0409 and the code page 04E4 written together in hexadecimal,
  // the same pair that Translation must list below.
  EXPECT_EQ(string_info.blocks[0].first, "040904E4");
  const Block& table = *string_info.blocks[0].second;
  EXPECT_TRUE(table.blocks.empty());
  std::map<std::string, std::string> strings;
  for (const auto& [name, items] : table.values) {
    ASSERT_EQ(items.size(), 1u) << name;
    ASSERT_EQ(items[0].kind, Token::kString) << name;
    // emplace() leaves the first value in place and returns false for a repeated name, which would
    // otherwise go unnoticed in the map.
    EXPECT_TRUE(strings.emplace(name, items[0].text).second) << name << " given twice";
  }
  const std::map<std::string, std::string> expected = {{"FileVersion", WORDCOUNT_VERSION},
                                                       {"ProductVersion", WORDCOUNT_VERSION}};
  EXPECT_EQ(strings, expected);

  ASSERT_EQ(root->blocks[1].first, "VarFileInfo");
  const Block& var_info = *root->blocks[1].second;
  EXPECT_TRUE(var_info.blocks.empty());
  ASSERT_EQ(var_info.values.size(), 1u);
  EXPECT_EQ(var_info.values[0].first, "Translation");
  std::vector<uint32_t> translation;
  for (const Token& t : var_info.values[0].second) {
    EXPECT_EQ(t.kind, Token::kNumber);
    translation.push_back(t.number);
  }
  EXPECT_EQ(translation, (std::vector<uint32_t>{0x0409, 0x04E4}));
}

}  // namespace
