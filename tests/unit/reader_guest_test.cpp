// The library's reader as a guest in its caller's process: standard error
// left to the caller, decompression threads from one shared pool, a reader
// that gives up when asked, and reports by kind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "corvane/corvane.hpp"

namespace corvane {
namespace {

const std::filesystem::path kSource(CORVANE_SOURCE_DIR);

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int threads_now() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// The whole BGZF blocks of a stream, each as it stands in it.
std::vector<std::string> bgzf_blocks(const std::string& stream) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at + 18 <= stream.size();) {
    const std::size_t size = (static_cast<unsigned char>(stream[at + 16]) |
                              static_cast<unsigned char>(stream[at + 17]) << 8) +
                             1;
    blocks.push_back(stream.substr(at, size));
    at += size;
  }
  return blocks;
}

// Standard error, descriptor 2, into a file for as long as it lives.
class CapturedStderr {
 public:
  CapturedStderr() : path_(std::filesystem::temp_directory_path() / "corvane-stderr-XXXXXX") {
    std::string name = path_.string();
    const int fd = mkstemp(name.data());
    path_ = name;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedStderr() {
    restore();
    std::filesystem::remove(path_);
  }
  // What reached descriptor 2 so far; standard error is its own again.
  std::string text() {
    restore();
    return slurp(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

#if CORVANE_WITH_HTSLIB

TEST(ReaderGuest, StandardErrorIsTheCallers) {
  const std::string bam = slurp(kSource / "tests/workflow/fixture.bam");
  std::vector<std::string> blocks = bgzf_blocks(bam);
  ASSERT_GT(blocks.size(), 2u);
  // The header's block with a wrong CRC: htslib says so on standard error.
  blocks[0][blocks[0].size() - 8] ^= 0x55;
  const auto damaged = std::filesystem::temp_directory_path() / "corvane-guest-damaged.bam";
  {
    std::ofstream out(damaged, std::ios::binary);
    for (const std::string& b : blocks) out << b;
  }
  CapturedStderr err;
  {
    Reader reader((kSource / "tests/workflow/fixture.bam").string());
    Block block;
    ASSERT_TRUE(reader.next(block));
    // The caller's own lines, while a reader is open, through C stdio and
    // C++ streams.
    std::fprintf(stderr, "the caller's line through stdio\n");
    std::fflush(stderr);
    std::cerr << "the caller's line through std::cerr" << std::endl;
    EXPECT_THROW({ Reader bad(damaged.string()); }, ReadError);
  }
  std::fprintf(stderr, "and after\n");
  const std::string text = err.text();
  std::filesystem::remove(damaged);
  EXPECT_NE(text.find("the caller's line through stdio\n"), std::string::npos) << text;
  EXPECT_NE(text.find("the caller's line through std::cerr\n"), std::string::npos) << text;
  EXPECT_NE(text.find("and after\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CRC32 checksum mismatch"), std::string::npos) << text;
}

TEST(ReaderGuest, ReadersShareOnePool) {
  constexpr int kThreads = 3;
  constexpr int kStreamThreads = 2;  // htslib's I/O thread of each stream on the pool
  const std::string bam = (kSource / "tests/workflow/fixture.bam").string();
  const int before = threads_now();
  int most = before;
  {
    std::vector<Reader> readers;
    Reader::Options options;
    options.threads = kThreads;
    for (int i = 0; i < 100; ++i) {
      readers.emplace_back(bam, options);
      most = std::max(most, threads_now());
    }
    // Read a block at a time from each in turn, to the end of all of them.
    Block block;
    for (bool any = true; any;) {
      any = false;
      for (Reader& r : readers) any = r.next(block) || any;
      most = std::max(most, threads_now());
    }
  }
  EXPECT_LE(most, before + kThreads + kStreamThreads);
  EXPECT_GT(most, before);  // the pool was used
  // The pool goes with its last reader.
  EXPECT_EQ(threads_now(), before);
  {
    Reader::Options none;
    none.threads = 0;
    Reader reader(bam, none);
    Block block;
    while (reader.next(block)) EXPECT_EQ(threads_now(), before);
  }
}

// A pipe whose writer sends `bytes` and then stays silent.
class SilentPipe {
 public:
  explicit SilentPipe(const std::string& bytes) {
    if (pipe(ends_) != 0) throw std::runtime_error("pipe");
    fcntl(ends_[1], F_SETPIPE_SZ, 1 << 20);
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = write(ends_[1], bytes.data() + at, bytes.size() - at);
      if (put <= 0) throw std::runtime_error("write");
      at += static_cast<std::size_t>(put);
    }
  }
  ~SilentPipe() {
    close(ends_[0]);
    close(ends_[1]);
  }
  std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }

 private:
  int ends_[2];
};

// Reads `reader` to its end on another thread; the errno of the ReadError
// that ends it, or 0.
std::future<int> read_apart(Reader& reader) {
  return std::async(std::launch::async, [&reader] {
    try {
      Block block;
      while (reader.next(block)) {
      }
    } catch (const ReadError& e) {
      return e.error();
    }
    return 0;
  });
}

TEST(ReaderGuest, CancelLetsGoOfAWaitingRead) {
  const std::string sam = slurp(kSource / "tests/cli/cases/mixed.sam");
  const std::string text = sam.substr(0, sam.find("f1\t"));  // before the record that ends the run
  const std::string bam = slurp(kSource / "tests/workflow/fixture.bam");
  const std::vector<std::string> blocks = bgzf_blocks(bam);
  std::string most_blocks;
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) most_blocks += blocks[i];
  const struct {
    const char* name;
    std::string bytes;
    int threads;
  } cases[] = {
      {"SAM text", text, Reader::kDefaultThreads},
      {"BAM, decompressed ahead", most_blocks, 2},
      {"BAM, decompressed by the reader", most_blocks, 0},
  };
  for (const auto& c : cases) {
    SilentPipe input(c.bytes);
    Reader::Options options;
    options.threads = c.threads;
    Reader reader(input.path(), options);
    std::future<int> reading = read_apart(reader);
    ASSERT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << c.name << ": the reader did not wait";
    reader.cancel();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.name;
    EXPECT_EQ(reading.get(), ECANCELED) << c.name;
    Block block;
    EXPECT_FALSE(reader.next(block)) << c.name;
  }
}

TEST(ReaderGuest, StopWhileTheHeaderIsAwaited) {
  for (const std::string& bytes : {std::string(), std::string("\x1f\x8b", 2)}) {
    SilentPipe input(bytes);
    std::stop_source stop;
    std::future<int> opening = std::async(std::launch::async, [&] {
      Reader::Options options;
      options.stop = stop.get_token();
      try {
        Reader reader(input.path(), options);
      } catch (const ReadError& e) {
        return e.error();
      }
      return 0;
    });
    ASSERT_EQ(opening.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(opening.get(), ECANCELED);
  }
}

#endif  // CORVANE_WITH_HTSLIB

TEST(ReaderGuest, ReportsByKind) {
  std::vector<std::string> kinds;
  Reader::Options options;
  options.on_report = [&kinds](const Report& r) { kinds.emplace_back(r.kind); };
  Reader reader((kSource / "tests/cli/cases/mixed.sam").string(), options);
  Block block;
  try {
    while (reader.next(block)) {
    }
    FAIL() << "no record ended the run";
  } catch (const LayoutError& e) {
    kinds.emplace_back(e.report().kind);
  }
  const std::vector<std::string> want = {"deletion_without_md", "too_few_fields",
                                         "unsupported_cigar", "cigar_read_failure"};
  EXPECT_EQ(kinds, want);
}

}  // namespace
}  // namespace corvane
