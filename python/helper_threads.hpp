// Threads that do the module's waiting, so that Python's does not.
//
// Python runs its signal handlers, Ctrl-C's KeyboardInterrupt among them,
// only on its main thread, between its own steps: a main thread inside a
// read that waits on a silent pipe would never see Ctrl-C. Reading and
// layout therefore run on these helpers, and the main thread waits for
// their results in short spells, looking for signals in between.
//
// A helper is taken from those that are idle, or started when none is, so
// that a job that waits long (a pipe) does not hold up another; one that
// stays idle for a while ends. The threads are as many as the jobs that run
// at once, which the callers keep few, and never more than kMostHelpers: a
// job beyond waits for a helper to be free, which only sources that all
// wait for their input at once would keep it from.
#pragma once

#include <cstddef>
#include <functional>

namespace corvane::python {

inline constexpr std::size_t kMostHelpers = 8;

// Runs `work` on a helper thread, at once, then `done` once the helper is
// free for another job. Neither may touch Python.
void run_apart(std::function<void()> work, std::function<void()> done = {});

}  // namespace corvane::python
