// One record laid out, for the library's users.
#include "layout/lay_out.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "corvane/corvane.hpp"
#include "input/isolate_md.hpp"
#include "input/split_fields.hpp"
#include "layout/line.hpp"

namespace corvane {

Layout lay_out(std::string_view seq, std::string_view cigar, std::string_view md) {
  if (seq.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("SEQ longer than 2147483647 bases is not supported");
  }
  // Kept from call to call: a caller lays out records by the million.
  thread_local Line read, match, ref;
  // Lines of up to 16 MiB at once; a longer layout is counted first, and
  // only then held, if it may be.
  constexpr std::size_t kFirstCap = std::size_t{16} << 20;
  const std::size_t columns = column_bound(cigar, seq.size());
  Outcome outcome = Outcome::completed;
  for (std::size_t cap = kFirstCap;;) {
    for (Line* line : {&read, &match, &ref}) line->reset(cap);
    // Without room to spare: nothing is read past the ends of the texts.
    const Lines lines{read, match, ref};
    outcome = plain_pays(seq, cigar, {}) ? lay_out_record(seq, cigar, {}, md, lines, columns, false)
                                         : lay_out_runs(seq, cigar, md, lines, columns);
    if (!read.spilled() && !match.spilled() && !ref.spilled()) break;
    // No line is longer than the match line, which has a byte a column.
    if (match.size() > kMostColumns) {
      throw std::length_error("the layout has more than " + std::to_string(kMostColumns) +
                              " columns");
    }
    cap = match.size();
  }
  return {std::string(read.held()), std::string(match.held()), std::string(ref.held()), outcome};
}

Layout lay_out_line(std::string_view sam_line) {
  const Fields fields = split_fields(sam_line);
  if (fields.count < Fields::kMandatory) {
    throw std::invalid_argument("a SAM record has at least 11 fields; this line has " +
                                std::to_string(fields.count));
  }
  return lay_out(fields.mandatory[9], fields.mandatory[5], isolate_md(fields));
}

}  // namespace corvane
