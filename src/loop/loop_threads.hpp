// How many threads the command line's record loop lays records out on.
#pragma once

#include <string>

namespace corvane {

// The processors the process may run on: its CPU affinity, which taskset,
// cgroups' cpusets and batch schedulers' binding set. At least 1.
int usable_processors();

// The loop's threads for the value of CORVANE_THREADS (null or empty when
// it is not set): that number, from 1 to kMostThreads, or else usable_processors().
// A value that is set but no such number sets `complaint` to a line that
// says so, for standard error.
int loop_threads(const char* value, std::string& complaint);

inline constexpr int kMostThreads = 1024;

}  // namespace corvane
