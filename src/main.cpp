// corvane: lays out alignment records as read, match and reference lines,
// rebuilding the reference from SEQ, CIGAR and the MD tag alone.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/version.hpp"
#include "input/open_input.hpp"
#include "io/byte_stream.hpp"
#include "io/output.hpp"
#include "loop/loop_threads.hpp"
#include "loop/run_records.hpp"

namespace {

// One line on how to give corvane its input, for a standard input that is a
// terminal: most often a file name was given as an argument.
void say_how_to_use(corvane::ByteSink& err) {
  constexpr std::string_view kHint =
      "corvane: reading SAM, BAM or CRAM from standard input, here the terminal (Ctrl-D ends "
      "it); file names given as arguments are ignored: corvane < in.bam > out.txt\n";
  try {
    err.write(kHint.data(), kHint.size());
  } catch (const corvane::WriteError&) {
    // Only a hint: the run goes on.
  }
}

}  // namespace

int main(int argc, char** argv) {
  corvane::FdSink out(STDOUT_FILENO, "standard output");
  corvane::FdSink err(STDERR_FILENO, "standard error");
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    const std::string text = std::string(corvane::kVersion) + "\n";
    try {
      err.write(text.data(), text.size());
    } catch (const corvane::WriteError&) {
      return 1;
    }
    return 0;
  }
  // Arguments are ignored: someone who gave a file name, or asked for help,
  // would otherwise face a program that seems to hang.
  if (isatty(STDIN_FILENO)) say_how_to_use(err);
  out.widen_pipe(corvane::Output::kBufferSize);
  // corvane owns its process: htslib's messages are its to keep.
  corvane::keep_hts_messages();
  std::string complaint;
  const corvane::Options options{
      .threads = corvane::loop_threads(std::getenv("CORVANE_THREADS"), complaint)};
  if (!complaint.empty()) {
    try {
      err.write(complaint.data(), complaint.size());
    } catch (const corvane::WriteError&) {
      // Only a warning: the run goes on.
    }
  }
  const corvane::InputOptions input{.threads = corvane::command_line_threads()};
  return corvane::run_records(
      [&input](corvane::InputWait& wait) {
        return corvane::open_input(STDIN_FILENO, &wait, input);
      },
      out, err, options);
}
