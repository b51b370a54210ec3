#include "loop/run_records.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "input/text_reader.hpp"
#include "loop/block_writer.hpp"
#include "loop/parallel_loop.hpp"
#include "loop/report.hpp"

namespace corvane {
namespace {

// Runs `writer` over the records of `records` and writes the reports; the
// exit status.
template <class Source>
int run(Source& records, BlockWriter& writer, Output& out) {
  Record record;
  while (records.next(record)) {
    const Verdict verdict = writer.write(record);
    if (verdict.message.empty()) continue;
    out.to_err(report_text(record.head, verdict.message, verdict.ends_run));
    if (verdict.ends_run) return 1;
  }
  return 0;
}

}  // namespace

int run_records(const OpenRecords& open, ByteSink& out_sink, ByteSink& err_sink,
                const Options& options) {
  Output out(out_sink, err_sink);
  try {
    try {
      // SAM text, the common case, takes its records without a virtual call
      // each: at two million records a second, that call shows.
      if (options.threads > 1) {
        ParallelLoop loop(out, out_sink, err_sink, options);
        const std::unique_ptr<RecordSource> records = open(loop);
        // Input that is decompressed on threads shares them.
        loop.start(records->jobs(static_cast<int>(2 * options.threads + 2)));
        TextReader* text = records->text_reader();
        const int status = text != nullptr ? loop.run(*text) : loop.run(*records);
        out.flush();
        return status;
      }
      const std::unique_ptr<RecordSource> records = open(out);
      BlockWriter writer(out, options);
      TextReader* text = records->text_reader();
      const int status = text != nullptr ? run(*text, writer, out) : run(*records, writer, out);
      out.flush();
      return status;
    } catch (const InputError& e) {
      out.to_err(e.of_input ? "corvane: standard input "
                            : "corvane: error reading standard input: ");
      out.to_err(e.reason.empty() ? std::string_view(std::strerror(e.error)) : e.reason);
      out.to_err("\n");
      out.flush();
      return 1;
    }
  } catch (const WriteError& e) {
    const std::string message =
        std::string("corvane: error writing ") + e.stream + ": " + std::strerror(e.error) + "\n";
    try {
      err_sink.write(message.data(), message.size());
    } catch (const WriteError&) {
      // Standard error is gone too; the status still tells.
    }
    return 1;
  }
}

int run_records(ByteSource& in, ByteSink& out, ByteSink& err, const Options& options) {
  return run_records([&in](InputWait& wait) { return std::make_unique<TextReader>(in, &wait); },
                     out, err, options);
}

}  // namespace corvane
