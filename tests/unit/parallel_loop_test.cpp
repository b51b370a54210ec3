// The record loop on several threads must give what it gives on one, byte
// for byte: standard output, standard error, the two merged, and the exit
// status, whatever the batches, the pauses, the threads' order and the
// input's faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/memory_stream.hpp"
#include "loop/loop_threads.hpp"
#include "loop/run_records.hpp"

namespace corvane {
namespace {

struct Result {
  std::string out, err, both;
  int status;
  std::uint64_t offset = 0;  // the input's, when the run ended
  bool operator==(const Result&) const = default;
};

// One end of the two streams, also copied to a merged record, as 2>&1 gives.
class MergedSink : public ByteSink {
 public:
  MergedSink(std::string& own, std::string& both) : own_(own), both_(both) {}
  void write(const char* p, std::size_t n) override {
    own_.append(p, n);
    both_.append(p, n);
  }

 private:
  std::string& own_;
  std::string& both_;
};

// Input that says now and then that a read may wait, so that the loop
// writes everything it holds at random places; and that may fail after
// `fail_at` bytes.
class HesitantSource : public ByteSource {
 public:
  HesitantSource(std::string_view data, unsigned seed, std::size_t fail_at = SIZE_MAX)
      : data_(data), random_(seed), fail_at_(fail_at) {}
  std::size_t read(char* p, std::size_t n) override {
    if (read_ == fail_at_) throw InputError{5, {}};
    std::size_t k = std::min<std::size_t>({n, data_.size(), 1 + random_() % 4000});
    if (fail_at_ != SIZE_MAX) k = std::min(k, fail_at_ - read_);
    std::memcpy(p, data_.data(), k);
    data_.remove_prefix(k);
    read_ += k;
    return k;
  }
  bool ready() override { return random_() % 3 != 0; }

 private:
  std::string_view data_;
  std::minstd_rand random_;
  std::size_t fail_at_;
  std::size_t read_ = 0;
};

// The same input as a regular file gives it: read a little at a time up to
// the first record, then at any offset, from any thread; reads at or past
// `fail_at` fail.
class FileSource : public ByteSource {
 public:
  FileSource(std::string_view data, unsigned seed, std::size_t fail_at)
      : data_(data), random_(seed), fail_at_(fail_at) {}
  std::size_t read(char* p, std::size_t n) override {
    const std::size_t k = read_at(p, std::min<std::size_t>(n, 1 + random_() % 4000), read_);
    read_ += k;
    return k;
  }
  bool ready() override { return true; }
  std::optional<std::uint64_t> file_offset() override { return read_; }
  void move_to(std::uint64_t at) override { read_ = at; }
  std::size_t read_at(char* p, std::size_t n, std::uint64_t at) override {
    if (at >= fail_at_) throw InputError{5, {}};
    if (at >= data_.size()) return 0;
    const std::size_t k = std::min<std::size_t>({n, data_.size() - at, fail_at_ - at});
    std::memcpy(p, data_.data() + at, k);
    return k;
  }

 private:
  std::string_view data_;
  std::minstd_rand random_;
  std::size_t fail_at_;

 public:
  std::uint64_t read_ = 0;  // where the next read() begins
};

Result run(const std::string& input, const Options& options, unsigned seed = 1,
           std::size_t fail_at = SIZE_MAX, bool file = false) {
  HesitantSource hesitant(input, seed, fail_at);
  FileSource regular(input, seed, fail_at);
  ByteSource& in = file ? static_cast<ByteSource&>(regular) : hesitant;
  Result r;
  MergedSink out(r.out, r.both), err(r.err, r.both);
  r.status = run_records(in, out, err, options);
  r.offset = file ? regular.read_ : 0;
  return r;
}

// Each way of running several threads: thread counts, batch sizes (from a
// record or two to the loop's own) and pauses.
std::vector<Options> parallel_ways() {
  std::vector<Options> ways;
  for (const int threads : {2, 7}) {
    for (const std::size_t batch : {std::size_t{0}, std::size_t{64}, std::size_t{700}}) {
      Options o;
      o.threads = threads;
      o.batch_bytes = batch;
      o.jitter = batch != 0;
      ways.push_back(o);
    }
  }
  return ways;
}

// Each way, from a pipe and from a file: threads that lay out what one
// thread reads, and threads that each read their own ranges of the file.
void expect_same_every_way(const std::string& input, const std::string& name,
                           std::size_t fail_at = SIZE_MAX) {
  const Result want = run(input, Options{}, 1, fail_at);
  unsigned seed = 2;
  for (const bool file : {false, true}) {
    for (const Options& o : parallel_ways()) {
      const Result got = run(input, o, seed++, fail_at, file);
      const std::string way = name + (file ? ", file" : ", pipe") + ", threads " +
                              std::to_string(o.threads) + ", batch " +
                              std::to_string(o.batch_bytes);
      EXPECT_EQ(got.status, want.status) << way;
      EXPECT_TRUE(got.both == want.both && got.out == want.out && got.err == want.err) << way;
      // A run that reads a file to its end leaves it read to its end, as
      // one thread does: a command after it on the same input reads nothing.
      if (file && got.status == 0) {
        EXPECT_EQ(got.offset, input.size()) << way;
      }
    }
  }
}

// Records of every kind the loop tells apart: blocks of all widths, the two
// reports that let the run go on, short lines, blank lines, and now and then
// a failure that ends it.
std::string random_records(unsigned seed, int count, bool fatal) {
  std::mt19937 random(seed);
  const auto pick = [&](std::size_t n) { return random() % n; };
  std::ostringstream s;
  if (pick(2) == 0) s << "@HD\tVN:1.6\n@SQ\tSN:c\tLN:9\n";
  const char* kBases = "ACGT";
  for (int i = 0; i < count; ++i) {
    std::string seq;
    const std::size_t length = pick(10) == 0 ? 200 + pick(2000) : 1 + pick(40);
    for (std::size_t k = 0; k < length; ++k) seq += kBases[pick(4)];
    std::string cigar = std::to_string(length) + "M", md;
    switch (pick(12)) {
      case 0:
        cigar = "1M1D" + std::to_string(length - 1) + "M";  // D without MD
        break;
      case 1:
        cigar = std::to_string(length) + "Q";  // unsupported
        break;
      case 2:
        s << "r" << i << "\t0\tc\n";  // too few fields
        continue;
      case 3:
        s << "\n";
        continue;
      case 4:
        cigar = "1M" + std::to_string(1 + pick(900)) + "N" + std::to_string(length - 1) + "M";
        break;
      case 5:
        md = "\tMD:Z:" + std::to_string(length);
        break;
      case 6:
        if (fatal && pick(6) == 0) cigar = "*";  // ends the run
        break;
      default:
        break;
    }
    s << "r" << i << "\t0\tc\t" << 1 + i << "\t60\t" << cigar << "\t=\t0\t0\t" << seq << "\t*" << md
      << "\n";
  }
  return s.str();
}

TEST(ParallelLoop, RandomRecordsAsOnOneThread) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    expect_same_every_way(random_records(seed, 300, seed % 3 == 0), "seed " + std::to_string(seed));
  }
}

TEST(ParallelLoop, EveryGoldenCaseAndCorpusFileAsOnOneThread) {
  const std::filesystem::path root = CORVANE_SOURCE_DIR;
  int files = 0;
  for (const char* dir : {"tests/cli/cases", "fuzz/corpus", "fuzz/regressions"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / dir)) {
      if (dir == std::string("tests/cli/cases") && entry.path().extension() != ".sam") continue;
      std::ifstream f(entry.path(), std::ios::binary);
      const std::string input((std::istreambuf_iterator<char>(f)), {});
      expect_same_every_way(input, entry.path().filename().string());
      ++files;
    }
  }
  EXPECT_GT(files, 30);
}

// A read that fails comes after every record before it, or not at all when
// one of them ended the run.
TEST(ParallelLoop, ReadFaultInItsPlace) {
  const std::string with_fatal = random_records(3, 200, true);
  const std::string without = random_records(4, 200, false);
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{1}, without.size() / 3, without.size()}) {
    expect_same_every_way(without, "fault at " + std::to_string(at), at);
  }
  expect_same_every_way(with_fatal, "fault after a fatal record", with_fatal.size());
  EXPECT_NE(run(with_fatal, Options{}, 1, with_fatal.size()).err.find("Exiting"),
            std::string::npos);
}

// A record wider than a batch holds is laid out in its place, on one line
// at a time when it spills.
TEST(ParallelLoop, WideRecordsInTheirPlace) {
  std::string input = random_records(5, 40, false);
  input += "wide\t0\tc\t1\t60\t2M3000000N2M\t=\t0\t0\tACGT\t*\n";
  input += random_records(6, 40, false);
  input += "wide\t0\tc\t1\t60\t2M3000000D2M\t=\t0\t0\tACGT\t*\n";  // a report, after 3M columns
  input += random_records(7, 40, false);
  expect_same_every_way(input, "wide");
  Options spilling;
  spilling.line_cap = 1000;
  spilling.exact_line_cap = true;
  const Result want = run(input, spilling);
  spilling.threads = 3;
  spilling.batch_bytes = 500;
  EXPECT_TRUE(run(input, spilling, 9) == want);
}

// A write that fails ends the run, with the same status and message, at any
// thread count.
TEST(ParallelLoop, WriteFaultEndsTheRun) {
  class Failing : public ByteSink {
   public:
    void write(const char*, std::size_t) override { throw WriteError{"standard output", 32}; }
  };
  const std::string input = random_records(8, 2000, false);
  for (const int threads : {1, 2, 7}) {
    MemorySource in(input);
    Failing out;
    MemorySink err;
    Options o;
    o.threads = threads;
    EXPECT_EQ(run_records(in, out, err, o), 1);
    EXPECT_EQ(err.data.substr(err.data.rfind("corvane:")),
              "corvane: error writing standard output: Broken pipe\n");
  }
}

TEST(LoopThreads, EnvironmentValue) {
  std::string complaint;
  const int processors = usable_processors();
  EXPECT_GE(processors, 1);
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(loop_threads(unset, complaint), processors);
    EXPECT_EQ(complaint, "");
  }
  for (const auto& [value, want] : {std::pair{"1", 1}, {"7", 7}, {"1024", 1024}}) {
    EXPECT_EQ(loop_threads(value, complaint), want) << value;
    EXPECT_EQ(complaint, "") << value;
  }
  for (const char* value : {"0", "-2", "1025", "4x", " 4", "four", "99999999999"}) {
    EXPECT_EQ(loop_threads(value, complaint), processors) << value;
    EXPECT_EQ(complaint, "corvane: CORVANE_THREADS=\"" + std::string(value) +
                             "\" is not a number of threads from 1 to 1024: it is ignored, and "
                             "corvane uses " +
                             std::to_string(processors) + ", the processors it may run on\n");
  }
}

}  // namespace
}  // namespace corvane
