// Fuzz target: the whole record loop over an arbitrary byte buffer as
// standard input, on one thread and on several, output hashed in memory.
// Any crash, sanitizer report or leak is a fault, and so is any difference
// between the loop on one thread and on several: in either stream, in their
// merge (2>&1), or in the exit status.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_input.hpp"
#include "io/memory_stream.hpp"
#include "loop/run_records.hpp"

namespace {

// Keeps only a hash and a count of the bytes: a few-byte CIGAR may ask for
// gigabytes of output, which must stream through without being held. The
// merged hash takes each write whole, with the stream it went to.
class HashingSink : public corvane::ByteSink {
 public:
  HashingSink(std::uint64_t& merged, std::uint64_t mark) : merged_(merged), mark_(mark) {}
  void write(const char* p, std::size_t n) override {
    bytes += n;
    for (std::size_t i = 0; i < n; ++i) {
      hash = (hash ^ static_cast<unsigned char>(p[i])) * 0x100000001b3;
      merged_ = (merged_ ^ static_cast<unsigned char>(p[i]) ^ mark_) * 0x100000001b3;
    }
  }
  std::uint64_t hash = 0xcbf29ce484222325;
  std::size_t bytes = 0;

 private:
  std::uint64_t& merged_;
  std::uint64_t mark_;
};

struct Run {
  std::uint64_t out, err, merged;
  int status;
};

Run run(std::string_view input, std::size_t chunk, const corvane::Options& options) {
  corvane::MemorySource in(input, chunk);
  std::uint64_t merged = 0xcbf29ce484222325;
  HashingSink out(merged, 0), err(merged, 0x100);
  const int status = corvane::run_records(in, out, err, options);
  return {out.hash, err.hash, merged, status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (corvane::fuzz::too_much_output(input)) return -1;  // not added to the corpus
  // Reads of every size, so lines also cross block boundaries.
  const std::size_t chunk = size % 7 == 0 ? 1 + size % 13 : SIZE_MAX;
  const Run one = run(input, chunk, {});
  // Batches from a record or two to many, so that records wider than a
  // batch go both ways through the loop.
  corvane::Options several;
  several.threads = 2 + static_cast<int>(size % 3);
  several.batch_bytes = std::size_t{64} << (size % 11);
  const Run many = run(input, chunk, several);
  if (one.out != many.out || one.err != many.err || one.merged != many.merged ||
      one.status != many.status) {
    std::fprintf(stderr, "the loop on %d threads differs from the loop on one\n", several.threads);
    std::abort();
  }
  return 0;
}
