// Standard input as records, whatever form it comes in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "input/record.hpp"
#include "io/output.hpp"

namespace corvane {

// The records of the input on descriptor `fd`: SAM text, BAM, CRAM, or SAM
// text compressed with gzip or BGZF, told apart by the first bytes. Only
// SAM text needs no htslib. `output`, unless null, is flushed before a read
// of text that may wait. Throws InputError.
std::unique_ptr<RecordSource> open_input(int fd, Output* output);

// The records of `regions` (samtools' form: "chr1", "chr1:1000-2000") of the
// indexed BAM or CRAM file at `path`, one region after another, as
// `samtools view -u -F 4 path REGION...` passes them on. Throws InputError,
// and std::invalid_argument for a file that is no BAM or CRAM, or a region
// that names no sequence of the header.
std::unique_ptr<RecordSource> open_regions(const std::string& path,
                                           const std::vector<std::string>& regions);

}  // namespace corvane
