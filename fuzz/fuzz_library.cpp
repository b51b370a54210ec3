// Fuzz target: the library's lay_out_line() on every line of an arbitrary
// byte buffer, with a small column cap and the columns as arrays. The cap
// keeps memory small whatever the CIGAR asks for, so no input is skipped.
// A completed layout's arrays must hold its lines, a column each, and the
// count from the CIGAR must be its width (any layout's, without MD text); a
// refused one must be over the cap. Anything else aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/count_columns.hpp"
#include "corvane/corvane.hpp"
#include "input/isolate_md.hpp"
#include "input/split_fields.hpp"

namespace {

constexpr std::size_t kCap = 4096;

void check(bool holds) {
  if (!holds) std::abort();
}

// The bytes of a column array that are no filler, in order.
std::string without_filler(const std::string& bytes) {
  std::string kept = bytes;
  kept.erase(std::remove(kept.begin(), kept.end(), corvane::Columns::kNoByte), kept.end());
  return kept;
}

void lay_out_one(std::string_view line) {
  const corvane::Fields fields = corvane::split_fields(line);
  if (fields.count < corvane::Fields::kMandatory) return;
  corvane::Layout layout;
  corvane::LayoutOptions options;
  options.max_columns = kCap;
  options.columns = true;
  const std::string_view seq = fields.mandatory[9], cigar = fields.mandatory[5];
  const std::string_view layout_md = corvane::isolate_md(fields);
  try {
    corvane::lay_out_line(line, layout, options);
  } catch (const std::length_error&) {
    check(corvane::count_columns(cigar, seq.size(), !layout_md.empty()).columns > kCap);
    return;
  }
  const corvane::Columns& c = *layout.columns;
  const std::size_t width = layout.match.size();
  check(c.ops.size() == width && c.read_pos.size() == width && c.ref_pos.size() == width &&
        c.read.size() == width && c.ref.size() == width && c.match == layout.match);
  // Exact whatever the end without MD text; with it, for a record that
  // completes.
  const std::uint64_t count = corvane::count_columns(cigar, seq.size(), !layout_md.empty()).columns;
  if (layout_md.empty()) check(count == width);
  if (layout.outcome != corvane::Outcome::completed) return;
  check(count == width);
  check(without_filler(c.read) == layout.read && without_filler(c.ref) == layout.ref);
  for (std::size_t i = 0; i < width; ++i) {
    if (c.read_pos[i] >= 0) check(seq[static_cast<std::size_t>(c.read_pos[i])] == c.read[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t nl = input.find('\n');
    lay_out_one(input.substr(0, nl));
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  }
  return 0;
}
