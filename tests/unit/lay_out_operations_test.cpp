// The operation walk takes the records that aligners write, as the column
// walk lays them out, and leaves every other record to the run walk
// untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "layout/lay_out.hpp"
#include "layout/walks.hpp"

namespace corvane {
namespace {

struct Case {
  const char* seq;
  const char* cigar;
  const char* md;
  bool taken;
};

// The three lines of a layout, and whether the operation walk took it.
struct Laid {
  std::string read, match, ref;
  bool taken;
};

// The CIGAR as BAM stores it, where it can.
std::optional<std::vector<std::uint32_t>> to_ops(std::string_view cigar) {
  std::vector<std::uint32_t> ops;
  const char names[] = "MIDNSHP=X";
  for (std::size_t i = 0; i < cigar.size();) {
    std::uint64_t count = 0;
    const std::size_t digits = i;
    while (i < cigar.size() && cigar[i] >= '0' && cigar[i] <= '9')
      count = count * 10 + (cigar[i++] - '0');
    if (i == digits || i == cigar.size() || count >= 1u << 28) return std::nullopt;
    const char* op = std::strchr(names, cigar[i++]);
    if (op == nullptr || *op == 0) return std::nullopt;
    ops.push_back(static_cast<std::uint32_t>(count << 4 | static_cast<std::uint64_t>(op - names)));
  }
  if (ops.empty()) return std::nullopt;
  return ops;
}

enum class Route { columns, text, ops };

Laid lay(const Case& c, Route route, bool padded) {
  // Padding after the texts, as the readers leave it.
  std::string seq(c.seq), cigar(c.cigar), md(c.md);
  const std::size_t seq_size = seq.size(), cigar_size = cigar.size(), md_size = md.size();
  for (std::string* s : {&seq, &cigar, &md}) s->append(kPadding, '7');
  Record record;
  record.seq = {seq.data(), seq_size};
  record.cigar = {cigar.data(), cigar_size};
  record.md = {md.data(), md_size};
  record.padded = padded;
  const std::vector<std::uint32_t> ops =
      route == Route::ops ? *to_ops(c.cigar) : std::vector<std::uint32_t>{};
  record.ops = ops;
  Line read, match, ref;
  for (Line* l : {&read, &match, &ref}) l->reset(1 << 20);
  const Lines lines{read, match, ref};
  bool taken = false;
  if (route == Route::columns) {
    lay_out_columns(record, lines);
  } else {
    taken = lay_out_operations(record, lines, column_bound(record.cigar, record.seq.size()));
  }
  return {std::string(read.held()), std::string(match.held()), std::string(ref.held()), taken};
}

TEST(LayOutOperations, TakesWhatAlignersWriteAndNothingElse) {
  const std::vector<Case> cases = {
      {"ACGTAC", "6M", "2A3", true},
      {"ACGTAC", "6M", "2A0C2", true},
      {"ACGTAC", "6M", "A5", true},
      {"ACGTAC", "6M", "0A5", true},
      {"ACGTAC", "6M", "5A0", true},
      {"ACGTAC", "6M", "5AC", true},   // adjacent mismatches without a 0
      {"ACGTAC", "6M", "0006", true},  // leading zeros
      {"ACGTAC", "6M", "", true},      // no MD
      {"ACGTAC", "3M2D3M", "3^AC3", true},
      {"ACGTAC", "3M2D3M", "2T0^AC3", true},
      {"ACGTAC", "3M2D3M", "3^ACT2", true},  // a letter after the deleted ones: a mismatch
      {"ACGTAC", "2S3M1I", "3", true},
      {"ACGTAC", "3M2N3M", "3T2", true},  // nothing of the MD text in a skip
      {"ACGTAC", "3M2P3M", "6", true},
      {"ACGTAC", "2=1X3=", "2G3", true},
      {"ACGTA", "2H5M1H", "5", true},  // hard clips at both ends, with MD
      {"ACGTAC", "6M4D", "6", true},   // a deletion after the last base is never read
      {"ACGTAC", "10M", "10", true},   // SEQ shorter than the CIGAR
      {"ACGTAC", "6M", "7", true},     // MD longer than the stretch
      {"ACGTAC", "6M", "4", false},    // MD runs out: its last token again
      {"ACGTAC", "6M", "2A", false},
      {"ACGTAC", "6M", "2A0", false},
      {"ACGTAC", "3M2D3M", "", false},      // a deletion without MD
      {"ACGTAC", "3M2D3M", "4^C2", false},  // a number into the deletion
      {"ACGTAC", "3M2D3M", "3^A3", false},  // a number inside the deletion
      {"ACGTAC", "3M2D3M", "3^", false},
      {"ACGTAC", "6M", "3^A2", false},  // "^" outside a deletion
      {"ACGTAC", "6M", "3+2", false},
      {"ACGTAC", "6M", "99999999", false},
      {"ACGTAC", "6M", "77777777777777777777", false},  // would overflow, read on
      {"ACGTAC", "99999999999999999999M", "6", false},
      {"ACGTAC", "6M", "2*3", false},
      {"ACGTA", "1H5M", "", false},      // dropped without MD
      {"ACGTAC", "3M1H3M", "6", false},  // a hard clip inside
      {"ACG", "0M3M", "", false},        // an operation of length 0
      {"ACGTAC", "3M", "", false},       // the CIGAR runs out
      {"ACGTAC", "*", "", false},
      {"ACGTAC", "3M1Z2M", "", false},
      {"ACGTAC", "3M 3M", "", false},
      {"ACGTAC", "+6M", "", false},
      {"ACGTAC", "12345678M", "", false},
      {"ACGTAC", "9999999M", "9999999", true},
  };
  for (const Case& c : cases) {
    const Laid want = lay(c, Route::columns, false);
    // From the CIGAR text, and from its operations as numbers where BAM can
    // hold them.
    std::vector<Route> routes = {Route::text};
    if (to_ops(c.cigar)) routes.push_back(Route::ops);
    for (const Route route : routes) {
      for (const bool padded : {false, true}) {
        const Laid got = lay(c, route, padded);
        const std::string what = std::string(c.seq) + " " + c.cigar + " " + c.md +
                                 (route == Route::ops ? " (ops)" : "") +
                                 (padded ? " (padded)" : "");
        EXPECT_EQ(got.taken, c.taken) << what;
        if (!got.taken) {
          EXPECT_EQ(got.read + got.match + got.ref, "") << what << ": laid out all the same";
          continue;
        }
        EXPECT_EQ(got.read, want.read) << what;
        EXPECT_EQ(got.match, want.match) << what;
        EXPECT_EQ(got.ref, want.ref) << what;
      }
    }
  }
}

}  // namespace
}  // namespace corvane
