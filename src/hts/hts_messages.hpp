// htslib's own messages, heard where the process lets them be.
//
// htslib writes its warnings and errors to stdio's standard error. A program
// that owns its process, as the command line does, takes them from there
// with keep_hts_messages(): they would stand between its own lines and break
// the one-line report that a failed read gets, and a few of them tell why a
// read failed where htslib keeps that nowhere else. A library leaves the
// process's standard error alone: htslib's messages then reach it as in any
// program that uses htslib, and a HtsMessages hears nothing (heard() is
// false), so that the reasons it would have told are found without it.
//
// Several may live at once, as a library's readers do, in any order: each
// hears every line.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// From now on, for the rest of the process, what is written to stdio's
// standard error goes to the HtsMessages that live, or on to standard error
// while none does. For a program's main only: a library must not take the
// process's standard error. Declared for every build in input/open_input.hpp.
void keep_hts_messages();

class HtsMessages {
 public:
  // `watched`: texts whose lines are remembered however many come after.
  explicit HtsMessages(std::vector<std::string> watched = {});
  ~HtsMessages();
  HtsMessages(const HtsMessages&) = delete;
  HtsMessages& operator=(const HtsMessages&) = delete;

  // Whether htslib's messages reach this one: only after keep_hts_messages().
  bool heard() const { return heard_; }
  // The first kept line that contains `text`, or an empty string.
  std::string find(std::string_view text) const;
  // Whether any line so far contained watched text `i`.
  bool saw(std::size_t i) const;

 private:
  friend class StderrCapture;
  void take(std::string_view data);

  static constexpr std::size_t kLines = 16;
  static constexpr std::size_t kLineBytes = 1024;

  bool heard_ = false;
  mutable std::mutex mutex_;  // htslib's worker threads write too
  std::deque<std::string> lines_;
  std::vector<std::string> watched_;
  std::vector<bool> seen_;
  std::string partial_;
};

}  // namespace corvane
