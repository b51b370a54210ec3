// corvane._corvane: the library's bindings, with nothing of their own but
// the turning of C++ values into Python ones.
//
// Text crosses as UTF-8; any other byte is kept as a lone surrogate, as
// Python keeps file names, so that str.encode("utf-8", "surrogateescape")
// gives back the bytes corvane wrote.
//
// Block and Blocks, made by the million, are types of Python's own C API:
// a block is one str and the places of its line feeds, and its attributes
// are slices of it made when asked for, where a pybind11 class would cost
// several times as much to make and to read.
#include <pybind11/pybind11.h>

#include <corvane/corvane.hpp>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace {

py::str decode(std::string_view text) {
  PyObject* s =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// The bytes of a str or bytes argument: a view of the object itself for
// ASCII and bytes, which is nearly all there is, otherwise an encoded copy
// kept in `holder`.
std::string_view bytes_of(py::handle value, py::object& holder, const char* what) {
  PyObject* o = value.ptr();
  if (PyUnicode_Check(o)) {
    if (PyUnicode_IS_ASCII(o)) {
      return {static_cast<const char*>(PyUnicode_DATA(o)),
              static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
    }
    PyObject* encoded = PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    holder = py::reinterpret_steal<py::object>(encoded);
    o = encoded;
  } else if (!PyBytes_Check(o)) {
    throw py::type_error(std::string(what) + " must be str or bytes, not " + Py_TYPE(o)->tp_name);
  }
  return {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
}

// The module's own exception and warning classes, and the types below.
struct Module {
  py::object layout_error;
  py::object record_warning;
  py::object warn;  // warnings.warn
  PyTypeObject* block = nullptr;
  PyTypeObject* blocks = nullptr;
};
Module* module = nullptr;

// An exception or warning that carries a report: its text is the record
// dump and the message; `head`, `reason` and `report` (what the command line
// writes to standard error) are attributes.
py::object with_report(const py::object& type, const corvane::Report& report) {
  py::object e = type(decode(report.head + "\n" + report.message));
  e.attr("head") = decode(report.head);
  e.attr("reason") = decode(report.message);
  e.attr("report") = decode(report.text());
  return e;
}

// Sets the Python error for a C++ one: OSError for a read error, with the
// command line's reason as its strerror; LayoutError for a record that ends
// the run; pybind11's own translation for the rest.
void set_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const corvane::ReadError& e) {
    const auto os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object error;
    if (e.error() != 0) {
      // OSError picks the subclass of the errno value (FileNotFoundError...).
      error = e.path().empty() ? os_error(e.error(), decode(e.what()))
                               : os_error(e.error(), decode(e.what()), decode(e.path()));
    } else {
      error = os_error(decode(e.what()));
      error.attr("strerror") = decode(e.what());
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  } catch (const corvane::LayoutError& e) {
    PyErr_SetObject(module->layout_error.ptr(),
                    with_report(module->layout_error, e.report()).ptr());
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

// What a function of Python's C API returns after a C++ exception: null,
// with the Python error set.
template <class Body>
PyObject* guarded(Body body) {
  try {
    return body();
  } catch (...) {
    set_error(std::current_exception());
    return nullptr;
  }
}

// ---- Block ----------------------------------------------------------------

struct BlockObject {
  PyObject_HEAD PyObject* text;  // str: the four lines, each ended by "\n"
  Py_ssize_t ends[4];            // where each line's "\n" stands in text
};

PyObject* make_block(const corvane::Block& block) {
  PyObject* text = decode(block.text()).release().ptr();
  auto* self = reinterpret_cast<BlockObject*>(module->block->tp_alloc(module->block, 0));
  if (self == nullptr) {
    Py_DECREF(text);
    throw py::error_already_set();
  }
  self->text = text;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  Py_ssize_t at = 0;
  for (Py_ssize_t& end : self->ends) {
    const Py_ssize_t nl = at < length ? PyUnicode_FindChar(text, '\n', at, length, 1) : -1;
    end = nl < 0 ? length : nl;
    at = end < length ? end + 1 : length;
  }
  return reinterpret_cast<PyObject*>(self);
}

void block_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<BlockObject*>(self)->text);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* block_line(PyObject* self, void* closure) {
  const auto* b = reinterpret_cast<BlockObject*>(self);
  const auto i = reinterpret_cast<std::intptr_t>(closure);
  return PyUnicode_Substring(b->text, i == 0 ? 0 : b->ends[i - 1] + 1, b->ends[i]);
}

// Head field i, as an int when `number` and it is one.
PyObject* block_field(PyObject* self, std::intptr_t i, bool number) {
  const auto* b = reinterpret_cast<BlockObject*>(self);
  Py_ssize_t start = 0, end = b->ends[0];
  for (std::intptr_t k = 0; k <= i; ++k) {
    const Py_ssize_t tab = PyUnicode_FindChar(b->text, '\t', start, b->ends[0], 1);
    if (tab == -2) return nullptr;
    end = tab < 0 ? b->ends[0] : tab;
    if (k < i) start = tab < 0 ? b->ends[0] : tab + 1;
  }
  if (number) {
    // An optional minus and digits, as only a number is written.
    const int kind = PyUnicode_KIND(b->text);
    const void* data = PyUnicode_DATA(b->text);
    Py_ssize_t at = start;
    if (at < end && PyUnicode_READ(kind, data, at) == '-') ++at;
    bool digits = at < end;
    for (; digits && at < end; ++at) {
      const Py_UCS4 c = PyUnicode_READ(kind, data, at);
      digits = c >= '0' && c <= '9';
    }
    if (digits) {
      PyObject* text = PyUnicode_Substring(b->text, start, end);
      if (text == nullptr) return nullptr;
      PyObject* n = PyLong_FromUnicodeObject(text, 10);
      Py_DECREF(text);
      return n;
    }
  }
  return PyUnicode_Substring(b->text, start, end);
}

template <std::intptr_t kField, bool kNumber>
PyObject* block_field(PyObject* self, void*) {
  return block_field(self, kField, kNumber);
}

PyObject* block_str(PyObject* self) {
  PyObject* text = reinterpret_cast<BlockObject*>(self)->text;
  Py_INCREF(text);
  return text;
}

PyObject* block_repr(PyObject* self) {
  return guarded([self] {
    const py::handle h(self);
    const std::string repr = "<corvane.Block " + std::string(py::repr(h.attr("qname"))) + " " +
                             std::string(py::repr(h.attr("rname"))) + ":" +
                             std::string(py::str(h.attr("pos"))) + " " +
                             std::string(py::repr(h.attr("cigar"))) + ">";
    return decode(repr).release().ptr();
  });
}

PyObject* block_richcompare(PyObject* self, PyObject* other, int op) {
  if (Py_TYPE(other) != module->block || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  return PyObject_RichCompare(reinterpret_cast<BlockObject*>(self)->text,
                              reinterpret_cast<BlockObject*>(other)->text, op);
}

PyGetSetDef kBlockAttributes[] = {
    {"qname", block_field<0, false>, nullptr, "QNAME", nullptr},
    {"flag", block_field<1, true>, nullptr, "FLAG, an int (its text if it is no number)", nullptr},
    {"rname", block_field<2, false>, nullptr, "RNAME", nullptr},
    {"pos", block_field<3, true>, nullptr, "POS, 1-based as in SAM, an int", nullptr},
    {"mapq", block_field<4, true>, nullptr, "MAPQ, an int", nullptr},
    {"cigar", block_field<5, false>, nullptr, "CIGAR", nullptr},
    {"rnext", block_field<6, false>, nullptr, "RNEXT", nullptr},
    {"pnext", block_field<7, true>, nullptr, "PNEXT, an int", nullptr},
    {"tlen", block_field<8, true>, nullptr, "TLEN, an int", nullptr},
    {"head", block_line, nullptr, "The first line: QNAME to TLEN joined by single tabs",
     reinterpret_cast<void*>(0)},
    {"read", block_line, nullptr, "What the read shows in each column", reinterpret_cast<void*>(1)},
    {"match", block_line, nullptr, "'|' where read and reference agree, a space elsewhere",
     reinterpret_cast<void*>(2)},
    {"ref", block_line, nullptr, "What the reference shows in each column",
     reinterpret_cast<void*>(3)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kBlockSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("The alignment block of a record, as the command line writes it: str(block) "
                       "is its four lines, each ended by a line feed. The nine head fields are "
                       "attributes, numbers as int.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(block_dealloc)},
    {Py_tp_getset, kBlockAttributes},
    {Py_tp_str, reinterpret_cast<void*>(block_str)},
    {Py_tp_repr, reinterpret_cast<void*>(block_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(block_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

PyType_Spec kBlockSpec = {"corvane.Block", sizeof(BlockObject), 0, Py_TPFLAGS_DEFAULT, kBlockSlots};

// ---- Blocks ---------------------------------------------------------------

// The reading behind a Blocks object. Blocks and reports are read in batches
// with the GIL released; each is handed on in input order, a report as a
// warning, a failure as the exception it is once the records before it are
// out.
class Reading {
 public:
  Reading(const std::string& path, std::vector<std::string> regions) {
    corvane::Reader::Options options;
    options.regions = std::move(regions);
    reader_ = std::make_unique<corvane::Reader>(path, std::move(options));
  }

  // The next block, a new reference; null at the end, without an error set.
  PyObject* next() {
    for (;;) {
      if (at_ < items_.size()) {
        const Item& item = items_[at_++];
        if (const auto* block = std::get_if<corvane::Block>(&item)) return make_block(*block);
        module->warn(with_report(module->record_warning, std::get<corvane::Report>(item)));
        continue;
      }
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      if (reader_ == nullptr) return nullptr;
      fill();
    }
  }

  void close() {
    items_.clear();
    at_ = 0;
    failure_ = nullptr;
    reader_.reset();
  }

 private:
  using Item = std::variant<corvane::Block, corvane::Report>;
  static constexpr std::size_t kBatch = 256;

  void fill() {
    if (items_.size() < kBatch) items_.resize(kBatch);
    std::size_t n = 0;
    {
      py::gil_scoped_release release;
      try {
        for (; n < kBatch; ++n) {
          // The slots are kept from batch to batch, and so is their storage.
          if (!std::holds_alternative<corvane::Block>(items_[n])) items_[n] = corvane::Block();
          auto& block = std::get<corvane::Block>(items_[n]);
          const auto got = reader_->next(block, report_);
          if (got == corvane::Reader::Item::end) {
            reader_.reset();
            break;
          }
          if (got == corvane::Reader::Item::report) items_[n] = report_;
        }
      } catch (...) {
        failure_ = std::current_exception();
        reader_.reset();
      }
    }
    items_.resize(n);
    at_ = 0;
  }

  std::unique_ptr<corvane::Reader> reader_;
  std::vector<Item> items_;
  std::size_t at_ = 0;
  corvane::Report report_;
  std::exception_ptr failure_;
};

struct BlocksObject {
  PyObject_HEAD Reading* reading;  // null once closed
};

void close_reading(BlocksObject* self) {
  Reading* reading = std::exchange(self->reading, nullptr);
  if (reading == nullptr) return;
  // Closing waits for htslib's threads.
  py::gil_scoped_release release;
  delete reading;
}

void blocks_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  close_reading(reinterpret_cast<BlocksObject*>(self));
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* blocks_iter(PyObject* self) {
  Py_INCREF(self);
  return self;
}

PyObject* blocks_next(PyObject* self) {
  auto* b = reinterpret_cast<BlocksObject*>(self);
  if (b->reading == nullptr) return nullptr;
  return guarded([b] { return b->reading->next(); });
}

PyObject* blocks_enter(PyObject* self, PyObject*) {
  Py_INCREF(self);
  return self;
}

PyObject* blocks_close(PyObject* self, PyObject*) {
  close_reading(reinterpret_cast<BlocksObject*>(self));
  Py_RETURN_NONE;
}

PyObject* blocks_exit(PyObject* self, PyObject*) {
  return blocks_close(self, nullptr);
}

PyMethodDef kBlocksMethods[] = {
    {"close", blocks_close, METH_NOARGS, "Lets go of the file; the iteration ends."},
    {"__enter__", blocks_enter, METH_NOARGS, nullptr},
    {"__exit__", blocks_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kBlocksSlots[] = {
    {Py_tp_doc, const_cast<char*>("The blocks of a file, from corvane.blocks(): an iterator. "
                                  "close(), or the end of a with block, lets go of the file "
                                  "before the end.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(blocks_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(blocks_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(blocks_next)},
    {Py_tp_methods, kBlocksMethods},
    {0, nullptr},
};

PyType_Spec kBlocksSpec = {"corvane.Blocks", sizeof(BlocksObject), 0, Py_TPFLAGS_DEFAULT,
                           kBlocksSlots};

std::vector<std::string> regions_of(const py::object& region) {
  std::vector<std::string> regions;
  if (region.is_none()) return regions;
  py::object holder;
  if (PyUnicode_Check(region.ptr()) || PyBytes_Check(region.ptr())) {
    regions.emplace_back(bytes_of(region, holder, "region"));
    return regions;
  }
  for (const py::handle r : region) regions.emplace_back(bytes_of(r, holder, "each region"));
  return regions;
}

py::object blocks(const py::object& source, const py::object& region) {
  // A path as open() takes it: str, bytes or os.PathLike.
  const py::object path = py::module_::import("os").attr("fsencode")(source);
  const std::string p(PyBytes_AS_STRING(path.ptr()),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(path.ptr())));
  std::vector<std::string> regions = regions_of(region);
  std::unique_ptr<Reading> reading;
  std::exception_ptr failure;
  {
    py::gil_scoped_release release;
    try {
      reading = std::make_unique<Reading>(p, std::move(regions));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    set_error(failure);
    throw py::error_already_set();
  }
  auto* self = reinterpret_cast<BlocksObject*>(module->blocks->tp_alloc(module->blocks, 0));
  if (self == nullptr) throw py::error_already_set();
  self->reading = reading.release();
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(self));
}

// ---- lay_out ----------------------------------------------------------------

std::string repr_text(std::string_view text, std::size_t most = 40) {
  std::string shown(py::repr(decode(text.substr(0, std::min(text.size(), most)))));
  if (text.size() > most) shown.insert(shown.size() - 1, "...");
  return shown;
}

// A segment laid out from its attributes: "*" for a SEQ or CIGAR it has
// not, and an MD tag of type Z.
corvane::Layout lay_out_fields(const py::object& segment) {
  const py::object seq = segment.attr("query_sequence");
  const py::object cigar = segment.attr("cigarstring");
  py::object md = py::str("");
  if (segment.attr("has_tag")("MD").cast<bool>()) {
    const py::tuple tag = segment.attr("get_tag")("MD", py::arg("with_value_type") = true);
    if (py::str(tag[1]).cast<std::string>() == "Z") md = tag[0];
  }
  py::object hold_seq, hold_cigar, hold_md;
  return corvane::lay_out(seq.is_none() ? "*" : bytes_of(seq, hold_seq, "query_sequence"),
                          cigar.is_none() ? "*" : bytes_of(cigar, hold_cigar, "cigarstring"),
                          bytes_of(md, hold_md, "MD"));
}

// lay_out(seq, cigar, md="") or lay_out(segment).
corvane::Layout lay_out(const py::object& seq, const py::object& cigar, const py::object& md) {
  if (cigar.is_none()) {
    if (PyUnicode_Check(seq.ptr()) || PyBytes_Check(seq.ptr())) {
      throw py::type_error(
          "lay_out() takes SEQ with its CIGAR (and MD), or a pysam AlignedSegment");
    }
    if (!py::hasattr(seq, "to_string")) {
      throw py::type_error("lay_out() takes SEQ, CIGAR and MD as str, or a pysam AlignedSegment");
    }
    // The record's SAM text, laid out as the command line lays it out.
    py::object text;
    try {
      text = seq.attr("to_string")();
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_NotImplementedError)) throw;
      // pysam writes no text for a segment without a header; its SEQ,
      // CIGAR and MD tag are what the text would give.
      return lay_out_fields(seq);
    }
    py::object holder;
    return corvane::lay_out_line(bytes_of(text, holder, "to_string()"));
  }
  py::object hold_seq, hold_cigar, hold_md;
  const std::string_view s = bytes_of(seq, hold_seq, "seq");
  const std::string_view c = bytes_of(cigar, hold_cigar, "cigar");
  const std::string_view m = md.is_none() ? std::string_view() : bytes_of(md, hold_md, "md");
  return corvane::lay_out(s, c, m);
}

// A type whose objects only this module makes: one made from Python would
// have no text.
PyTypeObject* make_type(PyType_Spec& shape) {
  PyObject* type = PyType_FromSpec(&shape);
  if (type == nullptr) throw py::error_already_set();
  reinterpret_cast<PyTypeObject*>(type)->tp_new = nullptr;
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PYBIND11_MODULE(_corvane, m) {
  m.doc() =
      "Alignment records laid out as read, match and reference lines, the reference rebuilt "
      "from SEQ, CIGAR and the MD tag alone: byte for byte what the corvane command line "
      "writes.";
  m.attr("__version__") = corvane::kVersion;

  module = new Module;
  module->layout_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "corvane.LayoutError",
      "A record whose failure ends the command line's run (exit status 1): an unmapped "
      "record's CIGAR '*', a CIGAR shorter than SEQ, an MD tag ending in '^', '+', '-' or an "
      "overlong number. Raised after the blocks before it. Attributes: head (the record's "
      "first nine fields joined by tabs), reason (the command line's message) and report "
      "(what the command line writes to standard error).",
      PyExc_ValueError, nullptr));
  module->record_warning = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "corvane.RecordWarning",
      "A record that is reported and skipped, as the command line reports it on standard "
      "error and goes on: an unsupported CIGAR operation, a deletion without MD tag, a line "
      "of fewer than 11 fields. Attributes: head, reason and report, as for LayoutError.",
      PyExc_UserWarning, nullptr));
  module->warn = py::module_::import("warnings").attr("warn");
  module->block = make_type(kBlockSpec);
  module->blocks = make_type(kBlocksSpec);
  m.attr("LayoutError") = module->layout_error;
  m.attr("RecordWarning") = module->record_warning;
  m.attr("Block") = py::handle(reinterpret_cast<PyObject*>(module->block));
  m.attr("Blocks") = py::handle(reinterpret_cast<PyObject*>(module->blocks));

  py::class_<corvane::Layout>(m, "Layout",
                              "One record laid out: the read, match and reference lines, and "
                              "how the layout ended.")
      .def_property_readonly(
          "read", [](const corvane::Layout& l) { return decode(l.read); },
          "What the read shows in each column.")
      .def_property_readonly(
          "match", [](const corvane::Layout& l) { return decode(l.match); },
          "'|' where read and reference agree, a space elsewhere.")
      .def_property_readonly(
          "ref", [](const corvane::Layout& l) { return decode(l.ref); },
          "What the reference shows in each column.")
      .def_property_readonly(
          "outcome",
          [](const corvane::Layout& l) { return py::str(std::string(info(l.outcome).name)); },
          "'completed', or why the walk ended early: 'dropped', 'unsupported_cigar', "
          "'deletion_without_md', 'cigar_read_failure', 'md_read_failure', "
          "'md_deletion_failure'. The lines hold what was laid out until then.")
      .def("__repr__", [](const corvane::Layout& l) {
        return "Layout(read=" + repr_text(l.read) + ", match=" + repr_text(l.match) +
               ", ref=" + repr_text(l.ref) + ", outcome='" + std::string(info(l.outcome).name) +
               "')";
      });

  m.def("lay_out", &lay_out, py::arg("seq"), py::arg("cigar") = py::none(), py::arg("md") = "",
        "lay_out(seq, cigar, md='') or lay_out(segment) -> Layout\n\n"
        "Lays out one record from its SEQ, CIGAR and MD value ('' for a record without MD tag), "
        "or a pysam AlignedSegment as its SAM text would be laid out. Every outcome is "
        "returned, not raised.");
  m.def("blocks", &blocks, py::arg("source"), py::arg("region") = py::none(),
        "blocks(source, region=None) -> Blocks\n\n"
        "The blocks of the records that `corvane < source` writes, in input order. source is "
        "a path to SAM, BAM, CRAM or gzip'd SAM, told apart by the first bytes, or '-' for "
        "standard input. region is a samtools-style region ('chr1:1000-2000') or a list of "
        "them, of an indexed BAM or CRAM: their records one after another, as samtools view "
        "-u -F 4 source REGION... | corvane has them. Reported records come as RecordWarning, "
        "a record that ends the run raises LayoutError and a read error OSError, each after "
        "the blocks before it.");
}
