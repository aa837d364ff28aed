/*
 * Checks a recorder that takes rows one call at a time (AddRow, then SetCaption and AddSubItem on
 * the returned index) and hands them back as word and count pairs from Rows().
 */
#include "cli/row_recorder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace wordcount::cli {
namespace {

TEST(RowRecorderTest, KeepsRowsInOrderWithTheirFirstSubItemAsCount) {
  RowRecorder recorder;
  {
    // Two batches may be open at once; both end at the closing brace, which brings the depth back
    // to 0 before the rows are read.
    UpdateBatch batch(recorder);
    UpdateBatch nested(recorder);
    EXPECT_EQ(recorder.batch_depth(), 2);
    recorder.Clear();
    // Enough rows that the caption store has to grow under the earlier rows.
    for (int i = 0; i < 1000; ++i) {
      std::size_t row = recorder.AddRow();
      EXPECT_EQ(row, static_cast<std::size_t>(i));
      // Odd rows get a caption of i letters and even rows an empty one, so the captions come to 1
      // + 3 + ... + 999 = 250000 code units.
      recorder.SetCaption(row, i % 2 ? std::u16string(i, u'w') : u"");
      recorder.AddSubItem(row, i == 999 ? u"18446744073709551615" : u"7");
      recorder.AddSubItem(row, u"ignored");
    }
  }
  EXPECT_EQ(recorder.batch_depth(), 0);
  std::vector<CountRow> rows = recorder.Rows();
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows[0], (CountRow{u"", 7}));
  EXPECT_EQ(rows[1], (CountRow{u"w", 7}));
  EXPECT_EQ(rows[998].word, u"");
  EXPECT_EQ(rows[999], (CountRow{std::u16string(999, u'w'), 18446744073709551615u}));
}

TEST(RowRecorderTest, ClearDropsEarlierRows) {
  RowRecorder recorder;
  recorder.SetCaption(recorder.AddRow(), u"old");
  recorder.Clear();
  std::size_t row = recorder.AddRow();
  recorder.SetCaption(row, u"new");
  recorder.AddSubItem(row, u"1");
  EXPECT_EQ(recorder.Rows(), (std::vector<CountRow>{{u"new", 1}}));
}

TEST(RowRecorderTest, RefusesACountThatIsNotDecimal) {
  RowRecorder recorder;
  std::size_t row = recorder.AddRow();
  // The last text is one more than the largest 64-bit count, which the first test accepts. All go
  // to the same row, so a refused text must not pass for its first sub-item: later ones are not
  // parsed.
  for (std::u16string_view bad : {u"", u"-1", u"1 ", u"\uFF11", u"18446744073709551616"}) {
    EXPECT_THROW(recorder.AddSubItem(row, bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace wordcount::cli
