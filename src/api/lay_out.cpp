// One record laid out, for the library's users.
#include "layout/lay_out.hpp"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "api/count_columns.hpp"
#include "api/missing_ref_columns.hpp"
#include "corvane/corvane.hpp"
#include "input/isolate_md.hpp"
#include "input/record.hpp"
#include "input/split_fields.hpp"
#include "layout/line.hpp"
#include "layout/operation.hpp"

namespace corvane {
namespace {

// Lines of up to 16 MiB at once; a longer layout is counted first, and only
// then held, if it may be.
constexpr std::size_t kFirstCap = std::size_t{16} << 20;

// The three lines of `record`, whose column bound is `columns`.
void lay_out_lines(const Record& record, std::size_t columns, Layout& layout) {
  Line read, match, ref;
  const Lines lines{read, match, ref};
  std::string* const strings[] = {&layout.read, &layout.match, &layout.ref};
  Line* const held[] = {&read, &match, &ref};
  bool in_place = columns <= kFirstCap;
  for (std::size_t cap = kFirstCap;;) {
    for (int i = 0; i < 3; ++i) {
      if (in_place) {
        strings[i]->resize(columns);
        held[i]->reset_into(strings[i]->data(), columns, cap);
      } else {
        held[i]->reset(cap);
      }
    }
    layout.outcome = lay_out(record, lines, columns);
    if (read.in_place() && match.in_place() && ref.in_place()) {
      for (int i = 0; i < 3; ++i) strings[i]->resize(held[i]->size());
      return;
    }
    if (!read.spilled() && !match.spilled() && !ref.spilled()) {
      for (int i = 0; i < 3; ++i) strings[i]->assign(held[i]->held());
      return;
    }
    // No line is longer than the match line, which has a byte a column.
    if (match.size() > kMostColumns) {
      throw std::length_error("the layout has more than " + std::to_string(kMostColumns) +
                              " columns");
    }
    cap = match.size();
    in_place = false;
  }
}

void check_options(const LayoutOptions& options) {
  if (options.max_columns == 0 || options.max_columns > kMostColumns) {
    throw std::invalid_argument("max_columns must be from 1 to " + std::to_string(kMostColumns));
  }
}

// The lines of `layout` as arrays too.
void fill_columns(const Record& record, const LayoutOptions& options, Layout& layout) {
  std::vector<std::uint32_t> missing;
  if (layout.ref.size() < layout.match.size()) missing_ref_columns(record, missing);
  if (layout.columns == nullptr) layout.columns = std::make_shared<Columns>();
  layout.columns->clear();
  detail::append_columns(record.cigar, options.reference_start, record.seq == "*", layout.read,
                         layout.match, layout.ref, missing, *layout.columns);
}

// Lays `record` out into the strings of `layout`, in place where the
// layout's bound allows; its texts are the caller's, with no padding.
void lay_out_into(const Record& record, Layout& layout, const LayoutOptions& options) {
  if (record.seq.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("SEQ longer than 2147483647 bases is not supported");
  }
  const std::size_t columns = column_bound(record.cigar, record.seq.size());
  // The bound is exact for a plain CIGAR text; the count, from the same
  // lengths, for any other.
  if (columns > options.max_columns) {
    if (const std::uint64_t n =
            count_columns(record.cigar, record.seq.size(), !record.md.empty()).columns;
        n > options.max_columns) {
      throw std::length_error(too_many_columns(n, options.max_columns));
    }
  }
  if (options.columns) {
    lay_out_lines(record, columns, layout);
    fill_columns(record, options, layout);
  } else {
    layout.columns = nullptr;
    lay_out_lines(record, columns, layout);
  }
}

}  // namespace

void lay_out(std::string_view seq, std::string_view cigar, std::string_view md, Layout& layout,
             const LayoutOptions& options) {
  Record record;
  record.seq = seq;
  record.cigar = cigar;
  record.md = md;
  check_options(options);
  lay_out_into(record, layout, options);
}

void lay_out(std::string_view seq, std::string_view cigar, std::string_view md, Layout& layout) {
  lay_out(seq, cigar, md, layout, LayoutOptions());
}

void lay_out(std::string_view seq, std::span<const std::uint32_t> cigar, std::string_view md,
             Layout& layout) {
  lay_out(seq, cigar, md, layout, LayoutOptions());
}

void lay_out(std::string_view seq, std::span<const std::uint32_t> cigar, std::string_view md,
             Layout& layout, const LayoutOptions& options) {
  // The same operations as text, as the command line has them from a BAM
  // file: what the walks fall back on, and what an unknown code is laid
  // out as.
  std::string text;
  for (const std::uint32_t op : cigar) {
    char count[16];
    const auto end = std::to_chars(count, count + sizeof count, op >> 4).ptr;
    text.append(count, end);
    text.push_back(kOperations[op & 0xf].name);
  }
  if (cigar.empty()) text.push_back('*');
  Record record;
  record.seq = seq;
  record.cigar = text;
  record.ops = cigar;
  record.md = md;
  check_options(options);
  lay_out_into(record, layout, options);
}

Layout lay_out(std::string_view seq, std::string_view cigar, std::string_view md) {
  Layout layout;
  lay_out(seq, cigar, md, layout);
  return layout;
}

Layout lay_out(std::string_view seq, std::span<const std::uint32_t> cigar, std::string_view md) {
  Layout layout;
  lay_out(seq, cigar, md, layout);
  return layout;
}

void lay_out_line(std::string_view sam_line, Layout& layout, const LayoutOptions& options) {
  const Fields fields = split_fields(sam_line);
  if (fields.count < Fields::kMandatory) {
    throw std::invalid_argument("a SAM record has at least 11 fields; this line has " +
                                std::to_string(fields.count));
  }
  LayoutOptions at = options;
  at.reference_start = detail::reference_start(fields.mandatory[3]);
  lay_out(fields.mandatory[9], fields.mandatory[5], isolate_md(fields), layout, at);
}

void lay_out_line(std::string_view sam_line, Layout& layout) {
  lay_out_line(sam_line, layout, LayoutOptions());
}

Layout lay_out_line(std::string_view sam_line) {
  Layout layout;
  lay_out_line(sam_line, layout);
  return layout;
}

}  // namespace corvane
