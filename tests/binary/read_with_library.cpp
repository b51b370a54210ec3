// read_with_library [THREADS]: the command line's work done with the
// library's Reader, for the tests that hold the library to the command
// line's words. Standard input in; each block to standard output, each
// report to standard error, a read error as the command line words it;
// exit status 1 after a record that ends the run or a read error. htslib's
// own messages, which the library leaves to its caller, are turned off, as
// by a program that wants corvane's words alone: its worker threads would
// write them in pieces between those words. THREADS:
// Reader::Options::threads (default: the library's).
#include <htslib/hts_log.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "corvane/corvane.hpp"

int main(int argc, char** argv) {
  hts_set_log_level(HTS_LOG_OFF);
  corvane::Reader::Options options;
  if (argc > 1) options.threads = std::atoi(argv[1]);
  options.on_report = [](const corvane::Report& report) {
    std::cerr << report.text() << std::flush;
  };
  try {
    corvane::Reader reader("-", std::move(options));
    corvane::Block block;
    while (reader.next(block)) std::cout << block.text();
    return 0;
  } catch (const corvane::LayoutError& e) {
    std::cout << std::flush;
    std::cerr << e.report().text();
  } catch (const corvane::ReadError& e) {
    std::cout << std::flush;
    std::cerr << "corvane: error reading standard input: " << e.what() << "\n";
  }
  return 1;
}
