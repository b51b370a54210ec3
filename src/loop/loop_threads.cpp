/*
 * Picks the record loop's thread count from CORVANE_THREADS. When the variable is not set, or does
 * not hold a valid count, it falls back to the processors allowed by the process's CPU affinity.
 */
#include "loop/loop_threads.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace corvane {

int usable_processors() {
  cpu_set_t cpus;
  // If the affinity cannot be read, one thread is used. The max keeps a count of zero from
  // reaching the loop.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::max(1, CPU_COUNT(&cpus));
}

int loop_threads(const char* value, std::string& complaint) {
  complaint.clear();
  // Set but empty, as by `CORVANE_THREADS= corvane`: not set.
  if (value == nullptr || *value == '\0') return usable_processors();
  const std::string_view text(value);
  int n = 0;
  // from_chars accepts a leading minus but no plus or spaces, and it fails on overflow. The end
  // check rejects trailing text, so "4x", "+4" and "-2" all fall back and set the complaint.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size() && n >= 1 &&
      n <= kMostThreads) {
    return n;
  }
  const int threads = usable_processors();
  complaint = "corvane: CORVANE_THREADS=\"" + std::string(text) +
              "\" is not a number of threads from 1 to " + std::to_string(kMostThreads) +
              ": it is ignored, and corvane uses " + std::to_string(threads) +
              ", the processors it may run on\n";
  return threads;
}

}  // namespace corvane
