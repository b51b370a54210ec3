// The library's front end: lay_out() of one record, and the reader against
// the command line's own golden files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "corvane/corvane.hpp"
#include "corvane/version.hpp"

namespace corvane {
namespace {

struct LayOutCase {
  const char* seq;
  const char* cigar;
  const char* md;
  const char* read;
  const char* match;
  const char* ref;
  Outcome outcome;
};

TEST(LayOut, LinesAndOutcome) {
  // Failures keep what was laid out before the column that failed.
  const std::vector<LayOutCase> cases = {
      {"ACGTAC", "3M1I2M", "", "ACGTAC", "||| ||", "ACG-AC", Outcome::completed},
      {"ACGTAC", "3M1I2M", "2T2", "ACGTAC", "||  ||", "ACT-AC", Outcome::completed},
      {"ACGTAC", "3M2D3M", "3^AC3", "ACG--TAC", "|||  |||", "ACGACTAC", Outcome::completed},
      {"ACGT", "2M1N2M", "", "AC.GT", "|| ||", "ACNGT", Outcome::completed},
      {"ACGTAC", "6M", "2A0", "ACGTAC", "|| |||", "ACA", Outcome::completed},
      {"ACG", "0M3M", "", "CG", "|||", "ACG", Outcome::completed},
      {"ACGTAC", "2M1D4M", "", "AC-", "||", "AC", Outcome::deletion_without_md},
      {"ACGTAC", "3M1Z2M", "", "ACG", "|||", "ACG", Outcome::unsupported_cigar},
      {"ACGTA", "1H5M", "", "", "", "", Outcome::dropped},
      {"ACGT", "3M", "", "ACG", "|||", "ACG", Outcome::cigar_read_failure},
      {"ACGTAC", "*", "", "", "", "", Outcome::cigar_read_failure},
      {"ACGTAC", "6M", "3+", "ACG", "|||", "ACG", Outcome::md_read_failure},
      {"ACGTAC", "2M1D4M", "2^", "AC-", "||", "AC", Outcome::md_deletion_failure},
      {"", "", "", "", "", "", Outcome::completed},
  };
  for (const LayOutCase& c : cases) {
    const Layout l = lay_out(c.seq, c.cigar, c.md);
    const std::string what = std::string(c.seq) + " " + c.cigar + " " + c.md;
    EXPECT_EQ(l.read, c.read) << what;
    EXPECT_EQ(l.match, c.match) << what;
    EXPECT_EQ(l.ref, c.ref) << what;
    EXPECT_EQ(info(l.outcome).name, info(c.outcome).name) << what;
  }
}

TEST(LayOut, IntoTheCallersLayoutKeepingItsStrings) {
  Layout l;
  lay_out("ACGTACGTAC", "3M2D3M1I3M", "3^AC0G5", l);
  EXPECT_EQ(l.read, "ACG--TACGTAC");
  EXPECT_EQ(l.match, "|||   || |||");
  EXPECT_EQ(l.ref, "ACGACGAC-TAC");
  const char* const kept[] = {l.read.data(), l.match.data(), l.ref.data()};
  // A shorter layout, and one that fails, in the same strings.
  lay_out("ACGT", "4M", "", l);
  EXPECT_EQ(l.read + "/" + l.match + "/" + l.ref, "ACGT/||||/ACGT");
  EXPECT_EQ(info(l.outcome).name, "completed");
  EXPECT_EQ(l.read.data(), kept[0]);
  EXPECT_EQ(l.match.data(), kept[1]);
  EXPECT_EQ(l.ref.data(), kept[2]);
  lay_out_line("r\t0\tc\t1\t60\t2M1D4M\t*\t0\t0\tACGTAC\t*", l);
  EXPECT_EQ(l.read + "/" + l.match + "/" + l.ref, "AC-/||/AC");
  EXPECT_EQ(info(l.outcome).name, "deletion_without_md");
  EXPECT_EQ(l.read.data(), kept[0]);
  // One that outgrows the bound its CIGAR gives (white space before a
  // count, which the column steps skip), whole all the same.
  lay_out("ACGTAC", "3M 2D3M", "3^AC3", l);
  EXPECT_EQ(l.read + "/" + l.match + "/" + l.ref, "ACG--TAC/|||  |||/ACGACTAC");
}

// A CIGAR as BAM holds it: count << 4 | the operation's place in "MIDNSHP=X".
std::uint32_t op(std::uint32_t count, std::uint32_t code) {
  return count << 4 | code;
}

TEST(LayOut, OperationsAsNumbersAsTheirText) {
  enum : std::uint32_t { M, I, D, N, S, H, P, Eq, X };
  struct Case {
    const char* seq;
    std::vector<std::uint32_t> ops;
    const char* text;  // the same CIGAR written out
    const char* md;
  };
  const std::vector<Case> cases = {
      {"ACGTAC", {op(3, M), op(1, I), op(2, M)}, "3M1I2M", "2T2"},
      {"ACGTAC", {op(3, M), op(2, D), op(3, M)}, "3M2D3M", "3^AC3"},
      {"ACGTAC", {op(3, M), op(2, D), op(3, M)}, "3M2D3M", ""},
      {"ACGTAC", {op(2, S), op(2, Eq), op(1, X), op(1, M)}, "2S2=1X1M", "2A1"},
      {"ACGT", {op(2, M), op(3, N), op(1, P), op(2, M)}, "2M3N1P2M", "4"},
      {"ACGTA", {op(2, H), op(5, M), op(1, H)}, "2H5M1H", "5"},
      {"ACGTA", {op(2, H), op(5, M)}, "2H5M", ""},
      {"ACGTAC", {op(3, M), op(1, H), op(3, M)}, "3M1H3M", "2A3"},
      // Operations of length 0: a column without a read character.
      {"ACG", {op(0, M), op(3, M)}, "0M3M", ""},
      {"ACG", {op(2, M), op(0, N), op(1, M)}, "2M0N1M", ""},
      {"ACGTA", {op(1, M), op(0, S), op(1, I), op(3, M)}, "1M0S1I3M", "2"},
      {"ACG", {op(0, I), op(3, M)}, "0I3M", "3"},
      // Codes of no SAM operation, written as htslib writes them: refused
      // where a column reaches them, passed over at length 0.
      {"ACGTAC", {op(3, M), op(1, 9), op(2, M)}, "3M1B2M", ""},
      {"ACGTAC", {op(3, M), op(1, 12), op(2, M)}, "3M1?2M", "6"},
      {"ACG", {op(0, 15), op(3, M)}, "0?3M", ""},
      // Counts of many digits, and no operations at all.
      {"ACGTAC", {op(100000000, M)}, "100000000M", "6"},
      {"AC", {op(1, M), op(268435455, D), op(1, M)}, "1M268435455D1M", ""},
      {"ACGTAC", {}, "*", "6"},
      // Fewer operations than bases.
      {"ACGTAC", {op(3, M)}, "3M", ""},
  };
  for (const Case& c : cases) {
    const Layout want = lay_out(c.seq, c.text, c.md);
    const Layout got = lay_out(c.seq, std::span<const std::uint32_t>(c.ops), c.md);
    const std::string what = std::string(c.seq) + " " + c.text + " " + c.md;
    EXPECT_EQ(got.read, want.read) << what;
    EXPECT_EQ(got.match, want.match) << what;
    EXPECT_EQ(got.ref, want.ref) << what;
    EXPECT_EQ(info(got.outcome).name, info(want.outcome).name) << what;
  }
  // The unknown codes end as the text does.
  EXPECT_EQ(lay_out("ACGTAC", std::vector<std::uint32_t>{op(3, 0), op(1, 9), op(2, 0)}).outcome,
            Outcome::unsupported_cigar);
}

TEST(LayOut, TooManyColumnsIsRefused) {
  EXPECT_THROW(lay_out("AC", "1M2000000000N1M", ""), std::length_error);
  // Beyond it, nothing is held back: the same record with a short skip.
  EXPECT_EQ(lay_out("AC", "1M3N1M", "").read, "A...C");
}

TEST(LayOut, ColumnCapFromTheCigar) {
  Layout l;
  LayoutOptions options;
  options.max_columns = 5;
  try {
    lay_out("AC", "1M4N1M", "", l, options);
    FAIL() << "laid out";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "the layout has 6 columns, more than the cap of 5 (max_columns)");
  }
  // Counted as the walk counts: what follows the last base makes no column,
  // nor does a hard clip; an operation of length 0 makes one.
  lay_out("AC", "1H1M2N1M0N9D", "2", l, options);
  EXPECT_EQ(l.match, "|  |");
  options.max_columns = 6;
  lay_out("AC", "1M4N1M", "", l, options);
  EXPECT_EQ(l.read, "A....C");
  for (const std::size_t cap : {std::size_t{0}, kMostColumns + 1}) {
    options.max_columns = cap;
    EXPECT_THROW(lay_out("AC", "2M", "", l, options), std::invalid_argument);
  }
}

TEST(LayOut, ColumnsAsArrays) {
  Layout l;
  LayoutOptions options;
  options.columns = true;
  options.reference_start = 100;
  lay_out("ACGTAC", "2S2M2D1I1M", "2^TT1", l, options);
  ASSERT_NE(l.columns, nullptr);
  const Columns& c = *l.columns;
  EXPECT_EQ(c.ops, (ColumnArray<std::uint8_t>{4, 4, 0, 0, 2, 2, 1, 0}));
  EXPECT_EQ(c.read_pos, (ColumnArray<std::int32_t>{0, 1, 2, 3, -1, -1, 4, 5}));
  EXPECT_EQ(c.ref_pos, (ColumnArray<std::int64_t>{-1, -1, 100, 101, 102, 103, -1, 104}));
  EXPECT_EQ(c.read, "ACGT--AC");
  EXPECT_EQ(c.ref, "NNGTTT-C");
  // A column of an operation of length 0 has no read byte, and an MD
  // number token of 0 leaves reference columns without one.
  lay_out("ACG", "0M3M", "", l, options);
  EXPECT_EQ(l.columns->read, " CG");
  EXPECT_EQ(l.columns->read_pos, (ColumnArray<std::int32_t>{-1, 1, 2}));
  lay_out("ACGTAC", "6M", "2A0", l, options);
  EXPECT_EQ(l.columns->ref, "ACA   ");
}

TEST(LayOut, SamLine) {
  const Layout l =
      lay_out_line("r\t0\tc\t1\t60\t3M1I2M\t*\t0\t0\tACGTAC\tIIIIII\tMD:Z:9\tMD:Z:2T2");
  EXPECT_EQ(l.ref, "ACT-AC");
  // Any white space parts the fields, and a name may begin with "@".
  EXPECT_EQ(lay_out_line("@r 0 c 1 60 6M * 0 0 ACGTAC IIIIII\r").ref, "ACGTAC");
  EXPECT_THROW(lay_out_line("r\t0\tc\t1\t60\t6M\t*\t0\t0\tACGTAC"), std::invalid_argument);
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the reader gives for a file, in the command line's three outputs.
struct Outputs {
  std::string out, err;
  int status = 0;
};

// Records read `apart` at a time and laid out each on a thread of its own,
// all at once, when not 0.
struct LaidOutApart {
  Records records;
  Batch batch;
  std::vector<Report> reports;
  std::exception_ptr error;
};

void read_apart(Reader& reader, std::size_t apart, Outputs& run) {
  std::vector<LaidOutApart> parts;
  std::exception_ptr read_error;
  try {
    for (;;) {
      parts.emplace_back();
      if (!reader.read(parts.back().records, apart)) break;
    }
  } catch (...) {
    read_error = std::current_exception();
  }
  std::vector<std::thread> threads;
  for (LaidOutApart& part : parts) {
    threads.emplace_back([&part] {
      try {
        lay_out(part.records, part.batch, part.reports);
      } catch (...) {
        part.error = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (LaidOutApart& part : parts) {
    for (std::size_t i = 0; i < part.batch.size(); ++i) run.out += part.batch.text(i);
    for (const Report& r : part.reports) run.err += r.text();
    if (part.error) std::rethrow_exception(part.error);
  }
  if (read_error) std::rethrow_exception(read_error);
}

Outputs read_all(const std::string& path, std::vector<std::string> regions = {},
                 std::size_t apart = 0) {
  Outputs run;
  Reader::Options options;
  options.regions = std::move(regions);
  options.on_report = [&run](const Report& r) { run.err += r.text(); };
  try {
    Reader reader(path, options);
    Block block;
    if (apart != 0) read_apart(reader, apart, run);
    while (reader.next(block)) run.out += block.text();
    EXPECT_FALSE(reader.next(block));
  } catch (const LayoutError& e) {
    run.err += e.report().text();
    run.status = 1;
  } catch (const ReadError& e) {
    // What the input looks like, which the command line says of standard
    // input; other read errors have no golden case.
    const std::string what = e.what();
    EXPECT_TRUE(what.starts_with("the input looks like ")) << what;
    run.err +=
        "corvane: standard input " + what.substr(std::string_view("the input ").size()) + "\n";
    run.status = 1;
  }
  return run;
}

TEST(Reader, EveryGoldenCaseAsTheCommandLine) {
  const std::filesystem::path cases = std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/cli/cases";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cases)) {
    std::filesystem::path p = entry.path();
    if (p.extension() != ".sam") continue;
    // Cases with arguments are about the command line itself.
    if (std::filesystem::exists(std::filesystem::path(p).replace_extension(".args"))) continue;
    // A record at a time; records read and laid out apart, on threads, a
    // few or one at a time.
    for (const std::size_t apart : {0, 1, 3}) {
      const Outputs run = read_all(p.string(), {}, apart);
      const std::string what = p.string() + " apart " + std::to_string(apart);
      EXPECT_EQ(run.out, slurp(std::filesystem::path(p).replace_extension(".out"))) << what;
      EXPECT_EQ(run.err, slurp(std::filesystem::path(p).replace_extension(".err"))) << what;
      EXPECT_EQ(std::to_string(run.status) + "\n",
                slurp(std::filesystem::path(p).replace_extension(".rc")))
          << what;
    }
    ++seen;
  }
  EXPECT_GT(seen, 15);
}

TEST(Reader, BlockFields) {
  const std::filesystem::path plain =
      std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/cli/cases/plain.sam";
  Reader reader(plain.string());
  Block block;
  ASSERT_TRUE(reader.next(block));
  const auto f = block.fields();
  EXPECT_EQ(block.head(), std::string(f[0]) + "\t" + std::string(f[1]) + "\t" + std::string(f[2]) +
                              "\t" + std::string(f[3]) + "\t" + std::string(f[4]) + "\t" +
                              std::string(f[5]) + "\t" + std::string(f[6]) + "\t" +
                              std::string(f[7]) + "\t" + std::string(f[8]));
  EXPECT_EQ(block.text(), std::string(block.head()) + "\n" + std::string(block.read()) + "\n" +
                              std::string(block.match()) + "\n" + std::string(block.ref()) + "\n");
}

TEST(Reader, ColumnsBatchesCapAndRangeFor) {
  const std::filesystem::path sam = std::filesystem::path(testing::TempDir()) / "columns.sam";
  std::ofstream(sam) << "a\t0\tc\t11\t60\t2M1D2M\t*\t0\t0\tACGT\t*\tMD:Z:2^A2\n"
                        "b\t16\tc\t1\t60\t100N4M\t=\t5\t-9\tACGT\t*\n"
                        "c\t0\tc\t0\t60\t1S3M\t*\t0\t0\tACGT\t*\n"
                        "d\t0\tc\t1\t60\t3M\t*\t0\t0\tACGT\t*\n";
  Reader::Options options;
  options.max_columns = 50;
  std::vector<Report> reports;
  options.on_report = [&](const Report& r) { reports.push_back(r); };
  Reader reader(sam.string(), options);
  std::vector<std::string> heads;
  try {
    for (const Block& block : reader) {
      heads.emplace_back(block.fields()[0]);
      EXPECT_EQ(block.ops().size(), block.match().size());
      if (heads.size() == 1) {
        EXPECT_EQ(std::vector<std::int64_t>(block.ref_pos().begin(), block.ref_pos().end()),
                  (std::vector<std::int64_t>{10, 11, 12, 13, 14}));
      } else {
        // POS 0: no reference coordinates
        EXPECT_EQ(block.ref_pos()[1], -1);
        EXPECT_EQ(block.read_pos()[1], 1);
      }
    }
    FAIL() << "no error";
  } catch (const LayoutError& e) {
    EXPECT_EQ(e.report().kind, "cigar_read_failure");
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "too_many_columns");
  EXPECT_EQ(reports[0].message,
            "the layout has 104 columns, more than the cap of 50 (max_columns)");
  EXPECT_EQ(reports[0].head, "b\t16\tc\t1\t60\t100N4M\t=\t5\t-9");

  // In batches: the blocks before the error, then the error.
  Reader batches(sam.string());
  Batch batch;
  ASSERT_TRUE(batches.next(batch, 2));
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_EQ(std::vector<std::int64_t>(batch.offsets().begin(), batch.offsets().end()),
            (std::vector<std::int64_t>{0, 5, 109}));
  EXPECT_EQ(batch.flag()[1], 16);
  EXPECT_EQ(batch.next_reference_start()[1], 4);
  EXPECT_EQ(batch.template_length()[1], -9);
  Block block;
  batch.block(1, block);
  EXPECT_EQ(std::vector<char>(block.read_bytes().begin(), block.read_bytes().end()),
            std::vector<char>(batch.columns().read.begin() + 5, batch.columns().read.end()));
  ASSERT_TRUE(batches.next(batch, 2));
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_THROW(batches.next(batch, 2), LayoutError);
  EXPECT_FALSE(batches.next(batch, 2));

  // Read, then laid out: the same blocks and reports, and the error after
  // them; the cap is the reader's.
  Reader apart(sam.string(), options);
  Records records;
  ASSERT_TRUE(apart.read(records));
  EXPECT_EQ(records.size(), 4u);
  EXPECT_EQ(records.columns(), 5u + 4u + 4u);  // b, over the cap, counts none
  std::vector<Report> laid_out;
  EXPECT_THROW(lay_out(records, batch, laid_out), LayoutError);
  EXPECT_EQ(batch.size(), 2u);
  ASSERT_EQ(laid_out.size(), 1u);
  EXPECT_EQ(laid_out[0].message, reports[0].message);
  EXPECT_FALSE(apart.read(records));
  // A CIGAR that asks for billions of columns counts none: it is reported,
  // not laid out, and claims no memory.
  const std::filesystem::path huge = std::filesystem::path(testing::TempDir()) / "huge.sam";
  std::ofstream(huge) << "h\t0\tc\t1\t60\t2000000000N2000000000N4M\t*\t0\t0\tACGT\t*\n"
                      << "a\t0\tc\t11\t60\t4M\t*\t0\t0\tACGT\t*\tMD:Z:4\n";
  Reader huge_reader(huge.string());
  ASSERT_TRUE(huge_reader.read(records));
  EXPECT_EQ(records.columns(), 4u);
  lay_out(records, batch, laid_out);
  EXPECT_EQ(batch.size(), 1u);
  ASSERT_EQ(laid_out.size(), 1u);
  EXPECT_EQ(laid_out[0].kind, "too_many_columns");
  // A batch closes once its records would hold the columns asked for.
  Reader capped(sam.string());
  ASSERT_TRUE(capped.read(records, 10, 6));
  EXPECT_EQ(records.size(), 2u);
}

TEST(Reader, Errors) {
  try {
    Reader reader("/nonexistent/file.bam");
    FAIL() << "opened";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_EQ(e.path(), "/nonexistent/file.bam");
  }
  // A std::system_error where the system said why, with the errno as its
  // code.
  try {
    Reader reader("/nonexistent/file.bam");
    FAIL() << "opened";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  // A directory opens, and fails at its first read, with the command
  // line's reason.
  try {
    Reader dir(CORVANE_SOURCE_DIR);
    FAIL() << "read a directory";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.error(), EISDIR);
    EXPECT_STREQ(e.what(), "Is a directory");
  }
#if CORVANE_WITH_HTSLIB
  // Where the data is at fault, no code, and the command line's reason.
  const std::filesystem::path bad = std::filesystem::temp_directory_path() /
                                    ("corvane-api-test-" + std::to_string(getpid()) + ".bam");
  std::ofstream(bad, std::ios::binary) << "BAM\1 cut short";
  try {
    Reader reader(bad.string());
    Block block;
    reader.next(block);
    FAIL() << "read a damaged header";
  } catch (const ReadError& e) {
    EXPECT_FALSE(e.code());
    EXPECT_EQ(e.error(), 0);
    EXPECT_STREQ(e.what(), "the BAM header is damaged or cut short");
    EXPECT_EQ(e.path(), bad.string());
  }
  // Records read before a fault come first; the fault with the next call.
  {
    const std::string whole =
        slurp(std::string(CORVANE_SOURCE_DIR) + "/tests/pipeline/fixture.bam");
    std::ofstream(bad, std::ios::binary) << whole.substr(0, 30000);
    Reader reader(bad.string());
    Records records;
    ASSERT_TRUE(reader.read(records, 1000000));
    EXPECT_GT(records.size(), 100u);
    EXPECT_THROW(reader.read(records), ReadError);
    EXPECT_FALSE(reader.read(records));
    EXPECT_TRUE(records.empty());
  }
  std::filesystem::remove(bad);
  const std::string sam = std::string(CORVANE_SOURCE_DIR) + "/tests/cli/cases/plain.sam";
  Reader::Options regions;
  regions.regions = {"chr1"};
  EXPECT_THROW({ Reader r(sam, regions); }, std::invalid_argument);
  EXPECT_THROW({ Reader r("-", regions); }, std::invalid_argument);
#endif
}

// The version as numbers, as in the text.
static_assert(CORVANE_VERSION ==
              CORVANE_VERSION_MAJOR * 10000 + CORVANE_VERSION_MINOR * 100 + CORVANE_VERSION_PATCH);
#if CORVANE_VERSION < 10000
#error "CORVANE_VERSION is no number the preprocessor can compare"
#endif

TEST(Version, NumbersAsTheText) {
  EXPECT_EQ(std::to_string(CORVANE_VERSION_MAJOR) + "." + std::to_string(CORVANE_VERSION_MINOR) +
                "." + std::to_string(CORVANE_VERSION_PATCH),
            kVersion);
}

}  // namespace
}  // namespace corvane
