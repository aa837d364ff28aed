#include "countlistmodel.h"

#include <algorithm>
#include <charconv>
#include <climits>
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

}  // namespace

CountListModel::CountListModel(QString caption_header, QString sub_item_header, QObject* parent)
    : QAbstractTableModel(parent),
      headers_{std::move(caption_header), std::move(sub_item_header)} {}

CountListModel::~CountListModel() = default;

void CountListModel::BeginUpdate() { ++batch_depth_; }

void CountListModel::EndUpdate() noexcept {
  if (batch_depth_ == 0) return;
  if (--batch_depth_ == 0 && resetting_) {
    resetting_ = false;
    endResetModel();
  }
}

void CountListModel::BeforeBatchedChange() {
  if (batch_depth_ > 0 && !resetting_) {
    resetting_ = true;
    beginResetModel();
  }
}

void CountListModel::Clear() {
  BeforeBatchedChange();
  const bool signal = batch_depth_ == 0;
  if (signal) beginResetModel();
  // Swapping with empty vectors gives the memory of a large list back at once.
  std::vector<Row>().swap(rows_);
  std::vector<char16_t>().swap(text_);
  if (signal) endResetModel();
}

std::size_t CountListModel::AddRow() {
  if (rows_.size() >= static_cast<std::size_t>(INT_MAX)) throw std::length_error("Too many rows");
  // The one step that can fail comes before any signal.
  if (rows_.size() == rows_.capacity()) rows_.reserve(std::max<std::size_t>(64, 2 * rows_.size()));
  BeforeBatchedChange();
  const int row = static_cast<int>(rows_.size());
  if (batch_depth_ == 0) beginInsertRows(QModelIndex(), row, row);
  rows_.emplace_back();
  if (batch_depth_ == 0) endInsertRows();
  return static_cast<std::size_t>(row);
}

void CountListModel::SetCaption(std::size_t row, std::u16string_view caption) {
  RowAt(row);  // checks the row before anything changes
  const Span span = Store(caption);
  BeforeBatchedChange();
  rows_[row].caption = span;
  if (batch_depth_ == 0) {
    const QModelIndex changed = index(static_cast<int>(row), 0);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

void CountListModel::AddSubItem(std::size_t row, std::uint64_t count) {
  if (RowAt(row).has_count) return;
  BeforeBatchedChange();
  rows_[row].count = count;
  rows_[row].has_count = true;
  if (batch_depth_ == 0) {
    const QModelIndex changed = index(static_cast<int>(row), 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

CountListModel::Span CountListModel::Store(std::u16string_view text) {
  // A caption taken from this model (Caption()) would move while the pool grows.
  if (!text_.empty() && text.data() >= text_.data() && text.data() < text_.data() + text_.size()) {
    const std::u16string copy(text);
    return Store(copy);
  }
  const Span span{text_.size(), text.size()};
  text_.insert(text_.end(), text.begin(), text.end());
  return span;
}

CountListModel::Row& CountListModel::RowAt(std::size_t row) {
  if (row >= rows_.size()) throw std::out_of_range("No such row");
  return rows_[row];
}

std::u16string_view CountListModel::Caption(int row) const {
  return Text(rows_.at(static_cast<std::size_t>(row)).caption);
}

std::optional<std::uint64_t> CountListModel::Count(int row) const {
  const Row& at = rows_.at(static_cast<std::size_t>(row));
  if (!at.has_count) return std::nullopt;
  return at.count;
}

int CountListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CountListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant CountListModel::data(const QModelIndex& index, int role) const {
  if ((role != Qt::DisplayRole && role != Qt::EditRole) ||
      !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return QVariant();
  }
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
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
