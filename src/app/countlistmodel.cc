#include "countlistmodel.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace wordcount::app {
namespace {

// As many code units as the native report list view shows of an item's text. Laying out more
// would gain nothing on screen, and for a word of millions of characters Qt's text layout takes
// seconds or overflows its fixed-point metrics and crashes.
constexpr std::size_t kShownLength = 259;

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString Shown(std::u16string_view text) {
  if (text.size() <= kShownLength) return ToQString(text);
  std::size_t kept = kShownLength;
  // Half a surrogate pair would show as a replacement character.
  if (QChar::isHighSurrogate(text[kept - 1]) && QChar::isLowSurrogate(text[kept])) --kept;
  QString shown = ToQString(text.substr(0, kept));
  shown += QChar(u'\u2026');
  return shown;
}

// The decimal digits of `count`.
QString Digits(std::uint64_t count) {
  char digits[20];  // 2^64 - 1 has 20
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, count);
  return QString::fromLatin1(digits, end.ptr - digits);
}

// What a QTreeView allocates per row to lay its rows out: one item each (40 bytes in Qt 6), all in
// one block, with room to spare.
constexpr std::size_t kViewBytesPerRow = 64;

// Qt does not survive failing to get that block: it writes through the null pointer. So before a
// model takes `rows` rows it makes sure that a block of that size can be had now, and fails
// with std::bad_alloc while the views still show the old rows if not. That promises nothing for
// later, but what a count has made besides (its table and sorted rows, the model's old rows) is
// freed before the views lay the new rows out, which leaves them more room than this.
void CheckRoomForViews(std::size_t rows) {
  void* const block = ::operator new(rows* kViewBytesPerRow);
  asm volatile("" : : "r"(block) : "memory");  // the compiler must not drop the pair
  ::operator delete(block);
}

}  // namespace

CountListModel::CountListModel(QString caption_header, QString sub_item_header, QObject* parent)
    : QAbstractTableModel(parent),
      headers_{std::move(caption_header), std::move(sub_item_header)} {}

CountListModel::~CountListModel() = default;

void CountListModel::BeginUpdate() { ++batch_depth_; }

void CountListModel::EndUpdate() noexcept { EndBatch(true); }

void CountListModel::CancelUpdate() noexcept { EndBatch(false); }

void CountListModel::EndBatch(bool keep) noexcept {
  if (batch_depth_ == 0) return;
  if (!keep) cancelled_ = true;
  if (--batch_depth_ > 0) return;
  if (batch_rows_ && !cancelled_) {
    beginResetModel();
    std::swap(shown_, *batch_rows_);
    // The old rows go before the views hear of the new ones and lay them out.
    batch_rows_.reset();
    endResetModel();
  }
  batch_rows_.reset();
  cancelled_ = false;
}

CountListModel::Rows& CountListModel::Target() {
  if (batch_depth_ == 0) return shown_;
  if (!batch_rows_) batch_rows_.emplace(shown_);
  return *batch_rows_;
}

void CountListModel::Clear() {
  if (batch_depth_ > 0) {
    batch_rows_.emplace();
    return;
  }
  beginResetModel();
  shown_ = Rows();  // gives the memory of a large list back at once
  endResetModel();
}

void CountListModel::Reserve(std::size_t rows, std::size_t caption_units) {
  Rows& into = Target();
  into.rows.reserve(into.rows.size() + rows);
  into.text.reserve(into.text.size() + caption_units);
  CheckRoomForViews(into.rows.capacity());
}

std::size_t CountListModel::AddRow() {
  Rows& into = Target();
  if (into.rows.size() >= static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("Too many rows");
  }
  // The one step that can fail comes before any signal.
  if (into.rows.size() == into.rows.capacity()) {
    into.rows.reserve(std::max<std::size_t>(64, 2 * into.rows.size()));
  }
  const int row = static_cast<int>(into.rows.size());
  if (batch_depth_ == 0) beginInsertRows(QModelIndex(), row, row);
  into.rows.emplace_back();
  if (batch_depth_ == 0) endInsertRows();
  return static_cast<std::size_t>(row);
}

void CountListModel::SetCaption(std::size_t row, std::u16string_view caption) {
  Rows& into = Target();
  RowAt(into, row);  // checks the row before anything changes
  into.rows[row].caption = Store(into, caption);
  if (batch_depth_ == 0) {
    const QModelIndex changed = index(static_cast<int>(row), 0);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

void CountListModel::AddSubItem(std::size_t row, std::uint64_t count) {
  Rows& into = Target();
  Row& at = RowAt(into, row);
  if (at.has_count) return;
  at.count = count;
  at.has_count = true;
  if (batch_depth_ == 0) {
    const QModelIndex changed = index(static_cast<int>(row), 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

CountListModel::Span CountListModel::Store(Rows& into, std::u16string_view text) {
  // A caption taken from this model (Caption()) would move while the pool grows.
  const std::vector<char16_t>& pool = into.text;
  if (!pool.empty() && text.data() >= pool.data() && text.data() < pool.data() + pool.size()) {
    const std::u16string copy(text);
    return Store(into, copy);
  }
  const Span span{into.text.size(), text.size()};
  into.text.insert(into.text.end(), text.begin(), text.end());
  return span;
}

CountListModel::Row& CountListModel::RowAt(Rows& rows, std::size_t row) {
  if (row >= rows.rows.size()) throw std::out_of_range("No such row");
  return rows.rows[row];
}

std::u16string_view CountListModel::Caption(int row) const {
  return Text(shown_.rows.at(static_cast<std::size_t>(row)).caption);
}

std::optional<std::uint64_t> CountListModel::Count(int row) const {
  const Row& at = shown_.rows.at(static_cast<std::size_t>(row));
  if (!at.has_count) return std::nullopt;
  return at.count;
}

int CountListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.rows.size());
}

int CountListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant CountListModel::data(const QModelIndex& index, int role) const {
  if ((role != Qt::DisplayRole && role != Qt::EditRole) ||
      !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return QVariant();
  }
  const Row& row = shown_.rows[static_cast<std::size_t>(index.row())];
  if (index.column() == 1) return row.has_count ? Digits(row.count) : QString();
  const std::u16string_view text = Text(row.caption);
  return role == Qt::DisplayRole ? Shown(text) : ToQString(text);
}

QVariant CountListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) {
    return QVariant();
  }
  return headers_[section];
}

Qt::ItemFlags CountListModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return Qt::NoItemFlags;
  }
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace wordcount::app
