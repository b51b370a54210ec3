// Writes what `corvane < FILE` writes, through the library: the blocks to
// standard output, the reports to standard error, status 1 after a record
// that ends the run or a read error. With REGION arguments, their records.
#include <corvane/corvane.hpp>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: blocks FILE [REGION...]\n";
    return 2;
  }
  corvane::Reader::Options options;
  options.regions.assign(argv + 2, argv + argc);
  options.on_report = [](const corvane::Report& report) { std::cerr << report.text(); };
  try {
    corvane::Reader reader(argv[1], options);
    corvane::Block block;
    while (reader.next(block)) std::cout << block.text();
  } catch (const corvane::LayoutError& e) {
    std::cout.flush();
    std::cerr << e.report().text();
    return 1;
  } catch (const corvane::ReadError& e) {
    std::cout.flush();
    std::cerr << "corvane: error reading standard input: " << e.what() << "\n";
    return 1;
  }
  // One record on its own, from its three fields.
  const corvane::Layout l = corvane::lay_out("ACGTAC", "3M1I2M", "2T2");
  if (l.read != "ACGTAC" || l.match != "||  ||" || l.ref != "ACT-AC" ||
      l.outcome != corvane::Outcome::completed || corvane::info(l.outcome).name != "completed") {
    std::cerr << "lay_out: " << l.read << " / " << l.match << " / " << l.ref << "\n";
    return 3;
  }
  return 0;
}
