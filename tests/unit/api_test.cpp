// The library's front end: lay_out() of one record, and the reader against
// the command line's own golden files.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"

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

TEST(LayOut, TooManyColumnsIsRefused) {
  EXPECT_THROW(lay_out("AC", "1M2000000000N1M", ""), std::length_error);
  // Beyond it, nothing is held back: the same record with a short skip.
  EXPECT_EQ(lay_out("AC", "1M3N1M", "").read, "A...C");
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

Outputs read_all(const std::string& path, std::vector<std::string> regions = {}) {
  Outputs run;
  Reader::Options options;
  options.regions = std::move(regions);
  options.on_report = [&run](const Report& r) { run.err += r.text(); };
  try {
    Reader reader(path, options);
    Block block;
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
    const Outputs run = read_all(p.string());
    EXPECT_EQ(run.out, slurp(std::filesystem::path(p).replace_extension(".out"))) << p;
    EXPECT_EQ(run.err, slurp(std::filesystem::path(p).replace_extension(".err"))) << p;
    EXPECT_EQ(std::to_string(run.status) + "\n",
              slurp(std::filesystem::path(p).replace_extension(".rc")))
        << p;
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

TEST(Reader, Errors) {
  try {
    Reader reader("/nonexistent/file.bam");
    FAIL() << "opened";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_EQ(e.path(), "/nonexistent/file.bam");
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
  const std::string sam = std::string(CORVANE_SOURCE_DIR) + "/tests/cli/cases/plain.sam";
  Reader::Options regions;
  regions.regions = {"chr1"};
  EXPECT_THROW({ Reader r(sam, regions); }, std::invalid_argument);
  EXPECT_THROW({ Reader r("-", regions); }, std::invalid_argument);
#endif
}

}  // namespace
}  // namespace corvane
