// The record loop: records in, alignment blocks and reports out, to the end
// of the input or to a record that ends the run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "input/record.hpp"
#include "io/byte_stream.hpp"
#include "io/output.hpp"
#include "loop/block_writer.hpp"

namespace corvane {

// Opens the run's records, which are to tell `wait` before every read that
// may wait for input; called once, at the start of the run, so that an
// input that cannot be read is reported like any other read error.
using OpenRecords = std::function<std::unique_ptr<RecordSource>(InputWait& wait)>;

// Runs the record loop: records from `open`, alignment blocks to `out`,
// reports to `err`, on options.threads threads. Returns the exit status.
int run_records(const OpenRecords& open, ByteSink& out, ByteSink& err, const Options& options = {});
// The same over SAM text from `in`.
int run_records(ByteSource& in, ByteSink& out, ByteSink& err, const Options& options = {});

}  // namespace corvane
