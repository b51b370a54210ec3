#include "api/missing_ref_columns.hpp"

#include "layout/walk.hpp"

namespace corvane {

void missing_ref_columns(const Record& record, std::vector<std::uint32_t>& missing) {
  missing.clear();
  // Lines that hold next to nothing and count the rest: only their lengths
  // matter here.
  Line read, match, ref;
  for (Line* l : {&read, &match, &ref}) l->reset(1);
  Walk w(record, Lines{read, match, ref});
  while (!w.all_placed()) {
    if (!w.settle_operation() || !w.advance_md()) return;
    const std::size_t before = ref.size();
    if (!w.column()) return;
    if (ref.size() == before) missing.push_back(static_cast<std::uint32_t>(match.size() - 1));
  }
}

}  // namespace corvane
