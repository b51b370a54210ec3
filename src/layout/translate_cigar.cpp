/*
 * Turns one column of a CIGAR operation into its read-line character, and sets the flags that tell
 * the reference step what that column holds.
 */
#include "layout/translate_cigar.hpp"

#include "layout/operation.hpp"

namespace corvane {

int translate_cigar(Line& read_line, std::string_view sequence, char cigar_op,
                    std::int32_t read_pos, std::int32_t& cigar_done, std::int32_t& no_match,
                    std::int32_t& ref_gap, std::int32_t& ref_skip, std::int32_t& ref_pad) {
  const Operation& op = operation(cigar_op);
  if (!op.supported) throw 1;
  // An operation with no read character of its own (op.read is 0) shows the read's base at
  // read_pos.
  read_line.push_back(op.read != 0 ? op.read : sequence[read_pos]);
  if (!op.aligned) no_match = 1;
  if (op.ref == '-') ref_gap = 1;
  if (op.ref == 'N') ref_skip = 1;
  if (op.ref == '*') ref_pad = 1;
  ++cigar_done;
  return 0;
}

}  // namespace corvane
