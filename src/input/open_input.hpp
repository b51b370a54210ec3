// Standard input as records, whatever form it comes in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "input/record.hpp"
#include "io/byte_stream.hpp"

namespace corvane {

class Halt;

struct InputOptions {
  // Threads that decompress BGZF blocks ahead of the reader, from the pool
  // that the process's readers share (hts/shared_pool.hpp); 0: the reading
  // thread decompresses.
  int threads = 0;
  // Once raised, every wait for input gives up (InputError ECANCELED, or an
  // early end). Null: reads wait as long as the input does.
  Halt* halt = nullptr;
};

// The records of the input on descriptor `fd`: SAM text, BAM, CRAM, or SAM
// text compressed with gzip or BGZF, told apart by the first bytes. Only
// SAM text needs no htslib. `wait`, unless null, is told before every read
// of text. Throws InputError.
std::unique_ptr<RecordSource> open_input(int fd, InputWait* wait, const InputOptions& options);

// The records of `regions` (samtools' form: "chr1", "chr1:1000-2000") of the
// indexed BAM or CRAM file at `path`, one region after another, as
// `samtools view -u -F 4 path REGION...` passes them on. Throws InputError,
// and std::invalid_argument for a file that is no BAM or CRAM, or a region
// that names no sequence of the header.
std::unique_ptr<RecordSource> open_regions(const std::string& path,
                                           const std::vector<std::string>& regions,
                                           const InputOptions& options);

// The command line's decompression threads: one more than the processors
// the process may run on, which measured a little faster than one each, as
// the threads also wait on one another.
int command_line_threads();

// For a program that owns its standard error, before it reads: htslib's
// messages are kept from it, so that they do not stand between the
// program's own lines, and tell why a read failed where only they can (see
// hts/hts_messages.hpp). A library must not call it: it takes stdio's
// standard error from the whole process. Nothing without htslib.
void keep_hts_messages();

}  // namespace corvane
