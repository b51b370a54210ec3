// Many blocks as one set of arrays.
#include <charconv>

#include "corvane/corvane.hpp"

namespace corvane {
namespace {

// A head field as a number, 0 where it is none.
template <class T>
T number(std::string_view field) {
  T value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size() ? value : 0;
}

}  // namespace

void Batch::push_back(const Block& block) {
  const std::array<std::string_view, 9> f = block.fields();
  const std::int64_t start = detail::reference_start(f[3]);
  flag_.push_back(number<std::int32_t>(f[1]));
  reference_start_.push_back(start);
  mapping_quality_.push_back(number<std::int32_t>(f[4]));
  next_reference_start_.push_back(detail::reference_start(f[7]));
  template_length_.push_back(number<std::int64_t>(f[8]));
  text_.append(block.text());
  text_ends_.push_back(text_.size());
  seq_absent_.push_back(block.seq_absent());
  ref_missing_.insert(ref_missing_.end(), block.ref_missing().begin(), block.ref_missing().end());
  ref_missing_ends_.push_back(ref_missing_.size());
  detail::append_columns(f[5], start, block.seq_absent(), block.read(), block.match(), block.ref(),
                         block.ref_missing(), columns_);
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
  offsets_.assign(1, 0);
}

std::string_view Batch::text(std::size_t i) const {
  const std::size_t start = i == 0 ? 0 : text_ends_[i - 1];
  return std::string_view(text_).substr(start, text_ends_[i] - start);
}

std::array<std::string_view, 9> Batch::fields(std::size_t i) const {
  std::string_view rest = text(i);
  rest = rest.substr(0, rest.find('\n'));
  std::array<std::string_view, 9> fields;
  for (std::size_t k = 0; k + 1 < fields.size(); ++k) {
    const std::size_t tab = rest.find('\t');
    fields[k] = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  }
  fields.back() = rest;
  return fields;
}

void Batch::block(std::size_t i, Block& block) const {
  block.text_.assign(text(i));
  block.assign_ends();
  block.columns_ = nullptr;
  block.seq_absent_ = seq_absent_[i] != 0;
  const std::size_t start = i == 0 ? 0 : ref_missing_ends_[i - 1];
  block.ref_missing_.assign(
      ref_missing_.begin() + static_cast<std::ptrdiff_t>(start),
      ref_missing_.begin() + static_cast<std::ptrdiff_t>(ref_missing_ends_[i]));
}

}  // namespace corvane
