// detect_reads: FASTA and FASTQ told by a text input's first record, and
// refused in one line by the record loop and by the library's Reader; the
// line read ahead to tell FASTQ comes out as it would have without it.
#include "input/detect_reads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"
#include "input/text_reader.hpp"
#include "io/memory_stream.hpp"
#include "loop/run_records.hpp"

namespace corvane {
namespace {

// The single line that run_records writes to standard error when the input's first record looks
// like FASTA; the FASTA cases below expect it alone, with status 1 and empty standard output.
const std::string kFasta = "corvane: standard input " + std::string(kLooksLikeFasta) + "\n";
const std::string kFastq = "corvane: standard input " + std::string(kLooksLikeFastq) + "\n";

// Each line is first taken as a Record by LineRecords, then judged by detect_reads. after_header
// says whether an "@" line came just before, which a FASTQ sequence line needs: "ACGT" gives
// fastq_if_plus after one but none without. A ">" line with eleven fields stays a record.
TEST(DetectReads, FirstRecord) {
  struct Case {
    const char* line;
    bool after_header;
    Reads want;
  };
  const std::vector<Case> cases = {
      {">chr1 description", false, Reads::fasta},
      {">chr1", true, Reads::fasta},
      {">r1\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\tIIII", false, Reads::none},  // a record
      {">r1\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT", false, Reads::fasta},       // ten fields
      {" >chr1", false, Reads::none},                                     // not in column 1
      {"ACGTNacgtn", true, Reads::fastq_if_plus},
      {"AC-GT.N*", true, Reads::fastq_if_plus},
      {"ACGT\r", true, Reads::fastq_if_plus},  // CR LF
      {"ACGT", false, Reads::none},            // no "@" line before it
      {"ACG1", true, Reads::none},
      {"ACGT ACGT", true, Reads::none},
      {"r1\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\tIIII", true, Reads::none},
  };
  for (const Case& c : cases) {
    LineRecords records;
    Record record;
    // take must accept every line here, even those with ten fields, so that detect_reads sees the
    // record the loop would see.
    ASSERT_TRUE(records.take(c.line, record)) << c.line;
    EXPECT_EQ(detect_reads(c.line, record, c.after_header), c.want) << c.line;
  }
}

// What run_records wrote to standard output and to standard error, and the status it returned.
struct Outputs {
  std::string out, err;
  int status;
};

// Runs the record loop over in-memory input handed out at most chunk bytes per read; SIZE_MAX
// gives it all in one read.
Outputs run(std::string_view input, std::size_t chunk) {
  MemorySource in(input, chunk);
  MemorySink out, err;
  const int status = run_records(in, out, err);
  return {out.data, err.data, status};
}

// kRecord is one eleven-field line. kBlock is what the loop writes for it: the first nine fields
// on one line, then the read, match and reference lines.
constexpr std::string_view kRecord = "r1\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n";
constexpr std::string_view kBlock = "r1\t0\tc\t1\t60\t4M\t*\t0\t0\nACGT\n||||\nACGT\n";

// Standard error for a line with fewer than 11 fields, where head is that line;
// short_report("ACGT") is "ACGT", the note, then two blank lines.
std::string short_report(std::string_view head) {
  return std::string(head) + "\nRecord has fewer than 11 fields\n\n\n";
}

// Recognised FASTA or FASTQ ends the run with status 1 and that one message. Otherwise the line
// held after an "@" line is handled as usual: "@HD\nACGT\n" plus a record gives a short report for
// ACGT, then the record's block, and nothing for "@HD".
TEST(DetectReads, RecordLoop) {
  struct Case {
    const char* what;
    std::string input, out, err;
    int status;
  };
  const std::string record(kRecord), block(kBlock);
  const std::vector<Case> cases = {
      {"FASTA", ">chr1\nACGT\n" + record, "", kFasta, 1},
      {"FASTQ", "@r1\nACGT\n+\nIIII\n" + record, "", kFastq, 1},
      {"FASTQ, CR LF", "@r1\r\nACGT\r\n+\r\nIIII\r\n", "", kFastq, 1},
      {"FASTQ after a blank line", "@r1\n\nACGT\n+\n", "", kFastq, 1},
      {"a QNAME that begins with >", ">" + record, ">" + block, "", 0},
      // The line read ahead, when it is no "+", comes next as any line.
      {"a record ahead", "@HD\nACGT\n" + record, block, short_report("ACGT"), 0},
      {"a blank line ahead", "@HD\nACGT\n\n" + record, block, short_report("ACGT"), 0},
      {"an @ line ahead", "@HD\nACGT\n@SQ\tSN:c\n", "",
       short_report("ACGT") + short_report("@SQ\tSN:c"), 0},
      {"the end ahead", "@HD\nACGT\n", "", short_report("ACGT"), 0},
      {"the end ahead, no line feed", "@HD\nACGT", "", short_report("ACGT"), 0},
      {"FASTA after the first record", record + ">chr1\n", block, short_report(">chr1"), 0},
      {"FASTQ after the first record", record + "@r1\nACGT\n+\n", block,
       short_report("@r1") + short_report("ACGT") + short_report("+"), 0},
  };
  // Reads of one byte and of three move the lines within the reader's
  // buffer while the first one is held.
  for (const std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{3}}) {
    // Every case must match byte for byte at every read size.
    for (const Case& c : cases) {
      const Outputs got = run(c.input, chunk);
      EXPECT_EQ(got.out, c.out) << c.what << ", reads of " << chunk;
      EXPECT_EQ(got.err, c.err) << c.what << ", reads of " << chunk;
      EXPECT_EQ(got.status, c.status) << c.what << ", reads of " << chunk;
    }
  }
}

// Its bytes, then a failed read.
class FailingSource : public ByteSource {
 public:
  // Hands out its bytes, then throws InputError with EIO on the first read after they run out.
  explicit FailingSource(std::string_view data) : data_(data) {}
  std::size_t read(char* p, std::size_t n) override {
    if (data_.empty()) throw InputError{EIO, {}};
    n = std::min(n, data_.size());
    std::memcpy(p, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

// The read ahead after "ACGT" fails. The short report for ACGT must still come before the read
// error, and the status is 1.
TEST(DetectReads, ReadErrorAheadComesAfterTheRecord) {
  FailingSource in("@HD\nACGT\n");
  MemorySink out, err;
  EXPECT_EQ(run_records(in, out, err), 1);
  EXPECT_EQ(out.data, "");
  EXPECT_EQ(err.data, short_report("ACGT") +
                          "corvane: error reading standard input: " + std::strerror(EIO) + "\n");
}

// On a path, the Reader refuses FASTA and FASTQ with a ReadError that carries errno 0 and that
// path.
TEST(DetectReads, ReaderSaysItOfTheInput) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  // The process id in the name keeps simultaneous runs from sharing files; the FASTQ path is the
  // same name plus "q".
  const std::string fasta = (dir / ("detect_reads_test_" + std::to_string(getpid()) + ".fa"));
  const std::string fastq = fasta + "q";
  std::ofstream(fasta) << ">chr1\nACGT\n";
  std::ofstream(fastq) << "@r1\nACGT\n+\nIIII\n";
  for (const auto& [path, want] : {std::pair{fasta, kLooksLikeFasta}, {fastq, kLooksLikeFastq}}) {
    Reader reader(path);
    Block block;
    try {
      reader.next(block);
      ADD_FAILURE() << path << ": no ReadError";
    } catch (const ReadError& e) {
      EXPECT_EQ(e.what(), "the input " + std::string(want));
      EXPECT_EQ(e.error(), 0);
      EXPECT_EQ(e.path(), path);
    }
    // After the refusal the reader is finished: a second next returns false instead of throwing
    // again.
    EXPECT_FALSE(reader.next(block));
  }
  std::remove(fasta.c_str());
  std::remove(fastq.c_str());
}

}  // namespace
}  // namespace corvane
