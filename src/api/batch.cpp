// Many blocks as one set of arrays.
#include <charconv>

#include "api/block_text.hpp"
#include "corvane/corvane.hpp"

namespace corvane {
namespace {

// A head field as a number, 0 where it is none.
template <class T>
T number(std::string_view field) {
  // Yields 0 unless the whole field parses as a T: "*" fails outright, "12x" stops before 'x' so
  // the end check fails, and a value too large for T reports result_out_of_range, all giving 0.
  T value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size() ? value : 0;
}

}  // namespace

// The block's ref_missing entries must be appended before take_block, which records
// ref_missing_.size() as this record's end and reads its own entries from the previous end onward.
void Batch::push_back(const Block& block) {
  const std::size_t start = text_.size();
  text_.append(block.text());
  ref_missing_.insert(ref_missing_.end(), block.ref_missing().begin(), block.ref_missing().end());
  take_block(start, block.ends_, block.fields(), block.seq_absent());
}

// `ends` are offsets within this block's text: the head's end, then each line's line feed. One
// entry goes into every per-record array, so all of them stay the same length as text_ends_.
void Batch::take_block(std::size_t start, const std::array<std::size_t, 4>& ends,
                       const std::array<std::string_view, 9>& f, bool seq_absent) {
  const std::int64_t reference = detail::reference_start(f[3]);
  flag_.push_back(number<std::int32_t>(f[1]));
  reference_start_.push_back(reference);
  mapping_quality_.push_back(number<std::int32_t>(f[4]));
  next_reference_start_.push_back(detail::reference_start(f[7]));
  template_length_.push_back(number<std::int64_t>(f[8]));
  text_ends_.push_back(text_.size());
  seq_absent_.push_back(seq_absent);
  // The previous record's end in ref_missing_, or 0 for the first, so the subspan below holds only
  // this record's entries.
  const std::size_t missing = ref_missing_ends_.empty() ? 0 : ref_missing_ends_.back();
  ref_missing_ends_.push_back(ref_missing_.size());
  const std::string_view text = std::string_view(text_).substr(start);
  // Line i for i from 1 to 3, between the line feed that ends line i - 1 and ends[i]; with ends
  // {10, 15, 20, 25}, line(1) is text.substr(11, 4).
  const auto line = [&](std::size_t i) {
    return text.substr(ends[i - 1] + 1, ends[i] - ends[i - 1] - 1);
  };
  // While ref_pos_later_ is set the last argument is false; detail::fill_ref_pos later resizes
  // ref_pos to the full column count and fills each record's slice.
  detail::append_columns(f[5], reference, seq_absent, line(1), line(2), line(3),
                         std::span(ref_missing_).subspan(missing), columns_, !ref_pos_later_);
  // offsets_ starts as {0} after clear(), so record i owns columns offsets_[i] up to offsets_[i +
  // 1].
  offsets_.push_back(static_cast<std::int64_t>(columns_.size()));
}

void Batch::reserve(std::size_t records, std::size_t columns, std::size_t text) {
  text_.reserve(text);
  text_ends_.reserve(records);
  for (auto* v : {&flag_, &mapping_quality_}) v->reserve(records);
  for (auto* v : {&reference_start_, &next_reference_start_, &template_length_}) {
    v->reserve(records);
  }
  seq_absent_.reserve(records);
  ref_missing_ends_.reserve(records);
  // One more than the records, for the leading 0.
  offsets_.reserve(records + 1);
  columns_.ops.reserve(columns);
  columns_.read_pos.reserve(columns);
  columns_.ref_pos.reserve(columns);
  columns_.read.reserve(columns);
  columns_.match.reserve(columns);
  columns_.ref.reserve(columns);
}

void Batch::clear() {
  text_.clear();
  text_ends_.clear();
  flag_.clear();
  mapping_quality_.clear();
  reference_start_.clear();
  next_reference_start_.clear();
  template_length_.clear();
  seq_absent_.clear();
  ref_missing_.clear();
  ref_missing_ends_.clear();
  columns_.clear();
  // Kept at one 0 rather than empty, so offsets_[i + 1] exists for every record taken.
  offsets_.assign(1, 0);
  ref_pos_later_ = false;
}

void detail::fill_ref_pos(Batch& batch) {
  if (!batch.ref_pos_later_) return;
  ColumnArray<std::int64_t>& ref_pos = batch.columns_.ref_pos;
  ref_pos.resize(batch.columns_.size());
  // Each record's ref_pos slice is computed from its CIGAR field and reference start; the flag is
  // cleared only after every record is filled.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto start = static_cast<std::size_t>(batch.offsets_[i]);
    const auto end = static_cast<std::size_t>(batch.offsets_[i + 1]);
    ref_positions(batch.fields(i)[5], batch.reference_start_[i],
                  std::span(ref_pos).subspan(start, end - start));
  }
  batch.ref_pos_later_ = false;
}

std::string_view Batch::text(std::size_t i) const {
  // text_ends_ holds cumulative ends; with ends {30, 55}, text(1) is substr(30, 25).
  const std::size_t start = i == 0 ? 0 : text_ends_[i - 1];
  return std::string_view(text_).substr(start, text_ends_[i] - start);
}

std::array<std::string_view, 9> Batch::fields(std::size_t i) const {
  const std::string_view block = text(i);
  // With no line feed, find gives npos and substr keeps the whole text as the head.
  return head_fields(block.substr(0, block.find('\n')));
}

void Batch::block(std::size_t i, Block& block) const {
  block.text_.assign(text(i));
  block.assign_ends();
  // Dropping the cached columns makes columns() rebuild them from the copied text and
  // ref_missing_.
  block.columns_ = nullptr;
  block.seq_absent_ = seq_absent_[i] != 0;
  const std::size_t start = i == 0 ? 0 : ref_missing_ends_[i - 1];
  block.ref_missing_.assign(
      ref_missing_.begin() + static_cast<std::ptrdiff_t>(start),
      ref_missing_.begin() + static_cast<std::ptrdiff_t>(ref_missing_ends_[i]));
}

}  // namespace corvane
