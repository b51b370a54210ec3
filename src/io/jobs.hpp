// Work handed to threads that another part of the program runs, so that a
// process has one set of worker threads rather than two that fight for the
// same processors.
#pragma once

namespace corvane {

class Jobs {
 public:
  using Function = void* (*)(void* arg);

  virtual ~Jobs() = default;
  // Runs function(arg) on one of the threads, soon; false when it cannot
  // take the job now, which is then the caller's to do. Every job taken has
  // run, or been dropped unrun, by the time the Jobs is destroyed.
  virtual bool run(Function function, void* arg) = 0;
};

}  // namespace corvane
