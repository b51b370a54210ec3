// Reads where alignments were expected: FASTA or FASTQ given to corvane as
// if it were SAM, told by the input's first record line.
#pragma once

#include <string_view>

#include "input/record.hpp"

namespace corvane {

enum class Reads {
  none,   // a record, or at least nothing that tells otherwise
  fasta,  // a FASTA header line: ">" and fewer than eleven fields
  // A FASTQ read's sequence after its "@" line; FASTQ when the next line
  // begins with "+".
  fastq_if_plus,
};

// What the first record of a text input, made from `line`, says of the
// input; `after_header` when header lines were skipped before it. A SAM
// record has eleven fields, so neither form is a SAM record: nothing that is
// SAM is refused.
Reads detect_reads(std::string_view line, const Record& record, bool after_header);

// Whether the line after one of the fastq_if_plus kind, which begins with
// `first` (a byte, or -1 when there is no line), is a FASTQ read's separator.
inline bool fastq_separator(int first) {
  return first == '+';
}

// What input of reads is, said of the input, to follow its name: "standard
// input looks like FASTA, ...".
inline constexpr std::string_view kLooksLikeFasta =
    "looks like FASTA, not SAM, BAM or CRAM: align the reads first "
    "(minimap2 -a --MD REF.fa READS.fa | corvane)";
inline constexpr std::string_view kLooksLikeFastq =
    "looks like FASTQ, not SAM, BAM or CRAM: align the reads first "
    "(minimap2 -a --MD REF.fa READS.fq | corvane)";

}  // namespace corvane
