#include "input/detect_reads.hpp"

namespace corvane {
namespace {

// A letter of a sequence: any ASCII letter (IUPAC codes, either case), or a
// gap or padding character.
bool sequence_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '*';
}

}  // namespace

Reads detect_reads(std::string_view line, const Record& record, bool after_header) {
  if (record.complete) return Reads::none;
  if (line[0] == '>') return Reads::fasta;
  if (!after_header) return Reads::none;
  // The head of a short line is its fields joined by tabs: one field when
  // it has no tab, which is no sequence letter.
  for (const char c : record.head) {
    if (!sequence_letter(c)) return Reads::none;
  }
  return Reads::fastq_if_plus;
}

}  // namespace corvane
