// corvane._corvane: the library's bindings, with nothing of their own but
// the turning of C++ values into Python ones, and the waiting that Python
// must not do on its own thread (read_ahead.hpp).
//
// Block and Blocks, made by the million, are types of Python's own C API:
// a block is one str and the places of its line feeds, and its attributes
// are slices of it made when asked for, where a pybind11 class would cost
// several times as much to make and to read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <corvane/corvane.hpp>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "read_ahead.hpp"
#include "reports.hpp"

namespace corvane::python {

// The one Module, made at import in PYBIND11_MODULE and never freed. Every function below reads
// its exception classes and types from it, so none of them may run before the module is set up.
Module* module = nullptr;

// Bytes that are not valid UTF-8 become lone surrogates (U+DC80 to U+DCFF) under
// "surrogateescape". A null result means Python's error is already set, and it is passed on as
// error_already_set.
py::str decode(std::string_view text) {
  PyObject* s =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  // reinterpret_steal takes over the new reference, so the str is released when the returned
  // object goes.
  return py::reinterpret_steal<py::str>(s);
}

py::object with_report(const py::object& type, const Report& report) {
  // The exception's text is the head and the message on two lines. The four attributes are set
  // after construction, so `type` must be a class whose instances take new attributes, as those of
  // PyErr_NewExceptionWithDoc do.
  py::object e = type(decode(report.head + "\n" + report.message));
  e.attr("kind") = decode(report.kind);
  e.attr("head") = decode(report.head);
  e.attr("reason") = decode(report.message);
  e.attr("report") = decode(report.text());
  return e;
}

namespace {

// The bytes of a str or bytes argument: a view of the object itself for
// ASCII and bytes, which is nearly all there is, otherwise an encoded copy
// kept in `holder`.
std::string_view bytes_of(py::handle value, py::object& holder, const char* what) {
  PyObject* o = value.ptr();
  if (PyUnicode_Check(o)) {
    // An ASCII str stores one byte per character, so its data already are its UTF-8 bytes and are
    // viewed without a copy. The view lasts only as long as `value` does.
    if (PyUnicode_IS_ASCII(o)) {
      return {static_cast<const char*>(PyUnicode_DATA(o)),
              static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
    }
    // Any other str is encoded with "surrogateescape", the inverse of decode(), so lone surrogates
    // turn back into the bytes they stood for. The bytes object lives in `holder`, which the
    // caller must keep while it uses the view.
    PyObject* encoded = PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    holder = py::reinterpret_steal<py::object>(encoded);
    // From here on `o` is the bytes object, so the one return below serves both a bytes argument
    // and an encoded str.
    o = encoded;
  } else if (!PyBytes_Check(o)) {
    // Anything else, such as bytearray, memoryview or None, is refused with its type's name in the
    // message.
    throw py::type_error(std::string(what) + " must be str or bytes, not " + Py_TYPE(o)->tp_name);
  }
  return {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
}

// Sets the Python error for a C++ one: OSError for a read error, with the
// command line's reason as its strerror; LayoutError for a record that ends
// the run; pybind11's own translation for the rest.
void set_error(const std::exception_ptr& failure) {
  try {
    // Rethrowing sorts the failure by type in one place. The specific handlers stand before the
    // std::exception one, which would otherwise take any class derived from it.
    std::rethrow_exception(failure);
  } catch (const ReadError& e) {
    const auto os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object error;
    // A nonzero errno goes through OSError's (errno, strerror[, filename]) form, so OSError's
    // constructor returns the matching subclass. For example, errno 2 with a path gives a
    // FileNotFoundError with its filename set.
    if (e.error() != 0) {
      // OSError picks the subclass of the errno value (FileNotFoundError...).
      error = e.path().empty() ? os_error(e.error(), decode(e.what()))
                               : os_error(e.error(), decode(e.what()), decode(e.path()));
    } else {
      // With a lone argument, OSError leaves strerror as None, so it is set by hand to carry the
      // reason.
      error = os_error(decode(e.what()));
      error.attr("strerror") = decode(e.what());
    }
    // The type raised is that of the object just made, so a subclass that OSError chose from the
    // errno is raised as itself.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  } catch (const LayoutError& e) {
    // LayoutError is raised as an instance that carries the record's kind, head, reason and
    // report.
    PyErr_SetObject(module->layout_error.ptr(),
                    with_report(module->layout_error, e.report()).ptr());
  } catch (py::error_already_set& e) {
    // A Python error that crossed C++ code is put back as it was.
    e.restore();
  } catch (const py::builtin_exception& e) {
    // pybind11's own exceptions (type_error, value_error, stop_iteration and the like) set their
    // matching Python error.
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error& e) {
    // Both length_error and invalid_argument become ValueError, with the C++ message as its text.
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::exception& e) {
    // Any other std::exception becomes RuntimeError with its what() text.
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

// What a function of Python's C API returns after a C++ exception: null,
// with the Python error set.
template <class Body>
PyObject* guarded(Body body) {
  try {
    // `body` returns a new reference, or null with the error set. Any C++ exception is turned into
    // a set Python error and a null return, so none passes through Python's C API.
    return body();
  } catch (...) {
    set_error(std::current_exception());
    return nullptr;
  }
}

// ---- Block ----------------------------------------------------------------

// ---- Columns as numpy arrays ----------------------------------------------

using SharedColumns = std::shared_ptr<const Columns>;

// A capsule that keeps `owner` alive for the arrays that view it.
template <class T>
py::capsule keeper(std::shared_ptr<const T> owner) {
  using Owner = std::shared_ptr<const T>;
  // The shared_ptr is copied onto the heap, and the capsule's destructor deletes it. The Columns
  // or Batch therefore lives while any array with this capsule as its base lives. The capsule has
  // no name, which block_columns relies on when it calls PyCapsule_GetPointer with nullptr.
  return py::capsule(new Owner(std::move(owner)), [](void* p) { delete static_cast<Owner*>(p); });
}

// A read-only one-dimensional array over n values at `data`, which `base`
// keeps alive: no copy.
template <class T>
py::array view(const T* data, std::size_t n, const py::handle& base) {
  // The shape is n values and the stride is sizeof(T), over memory owned elsewhere. numpy keeps a
  // reference to `base` rather than copying the values.
  py::array_t<T> a({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(T))}, data,
                   base);
  // An array built over foreign memory is writable by default. Clearing the flag keeps Python from
  // writing into vectors and strings that other views of the same columns share.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

// Which of the arrays of a Columns.
enum class Array : std::intptr_t { ops, read_pos, ref_pos, read, match, ref };

// ops, read_pos and ref_pos are typed vectors viewed as they are. The read, match and reference
// lines are std::string, viewed as uint8 bytes.
py::array array_of(const Columns& c, Array which, const py::handle& base) {
  const auto bytes = [&](const std::string& s) {
    return view(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), base);
  };
  switch (which) {
    case Array::ops:
      return view(c.ops.data(), c.ops.size(), base);
    case Array::read_pos:
      return view(c.read_pos.data(), c.read_pos.size(), base);
    case Array::ref_pos:
      return view(c.ref_pos.data(), c.ref_pos.size(), base);
    case Array::read:
      return bytes(c.read);
    case Array::match:
      return bytes(c.match);
    case Array::ref:
      // Array::ref leaves the switch so that the function ends in a return on every path. Any
      // value outside the first five gives the reference line.
      break;
  }
  return bytes(c.ref);
}

struct BlockObject {
  PyObject_HEAD PyObject* text;  // str: the four lines, each ended by "\n"
  // When the text has fewer line feeds, the missing entries hold the text's length, so those lines
  // are empty.
  Py_ssize_t ends[4];            // where each line's "\n" stands in text
  // Passed on to append_columns when the arrays are first asked for.
  bool seq_absent;
  std::vector<std::uint32_t>* ref_missing;  // null when the reference line has every column
  PyObject* columns;                        // a keeper() once the arrays are asked for
};

PyObject* make_block(const Block& block) {
  // The text is decoded before the object is allocated, so a failed allocation only has the str to
  // release.
  PyObject* text = decode(block.text()).release().ptr();
  // For a heap type, tp_alloc takes a reference to the type, and block_dealloc gives it back.
  auto* self = reinterpret_cast<BlockObject*>(module->block->tp_alloc(module->block, 0));
  if (self == nullptr) {
    Py_DECREF(text);
    throw py::error_already_set();
  }
  self->text = text;
  self->seq_absent = block.seq_absent();
  self->ref_missing = nullptr;
  self->columns = nullptr;
  // The missing columns are copied only when there are any, so most blocks carry no vector.
  if (!block.ref_missing().empty()) {
    self->ref_missing =
        new std::vector<std::uint32_t>(block.ref_missing().begin(), block.ref_missing().end());
  }
  // Each line feed is searched for after the last one. Example: "h\nr\nx" has length 5, and the
  // search gives ends {1, 3, 5, 5}. Once no line feed is left, every later line ends at the
  // length.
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
  // The type is read first, since self's memory is gone after tp_free and the type's reference
  // must still be dropped.
  PyTypeObject* type = Py_TYPE(self);
  auto* b = reinterpret_cast<BlockObject*>(self);
  Py_XDECREF(b->text);
  // Dropping the capsule frees the Columns once no array viewing them remains.
  Py_XDECREF(b->columns);
  delete b->ref_missing;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* block_line(PyObject* self, void* closure) {
  const auto* b = reinterpret_cast<BlockObject*>(self);
  const auto i = reinterpret_cast<std::intptr_t>(closure);
  return PyUnicode_Substring(b->text, i == 0 ? 0 : b->ends[i - 1] + 1, b->ends[i]);
}

// How a head field is given, as pysam gives it.
enum class As { text, number, start, name };

// Where head field i stands in the block's text.
bool find_field(const BlockObject* b, std::intptr_t i, Py_ssize_t& start, Py_ssize_t& end) {
  // Only the head line, from 0 to ends[0], is searched for tabs. Example: head "q\t0\tchr1" with i
  // = 2 gives tabs at 1 and 3, then none, so start is 4 and end is 8, which is "chr1". A field
  // past the last tab starts and ends at ends[0], so it is empty.
  start = 0;
  end = b->ends[0];
  for (std::intptr_t k = 0; k <= i; ++k) {
    const Py_ssize_t tab = PyUnicode_FindChar(b->text, '\t', start, b->ends[0], 1);
    // -2 is PyUnicode_FindChar's failure, with Python's error set. false hands that failure to the
    // caller, which returns null.
    if (tab == -2) return false;
    end = tab < 0 ? b->ends[0] : tab;
    if (k < i) start = tab < 0 ? b->ends[0] : tab + 1;
  }
  return true;
}

// Head field i: text; an int (its text if it is no number); that int less
// one, for a 1-based position; or a name, None for "*".
PyObject* block_field(PyObject* self, std::intptr_t i, As as) {
  const auto* b = reinterpret_cast<BlockObject*>(self);
  Py_ssize_t start, end;
  if (!find_field(b, i, start, end)) return nullptr;
  const int kind = PyUnicode_KIND(b->text);
  const void* data = PyUnicode_DATA(b->text);
  // Only a field that is exactly "*" gives None. "**" or an empty field is returned as text.
  if (as == As::name && end - start == 1 && PyUnicode_READ(kind, data, start) == '*') {
    Py_RETURN_NONE;
  }
  if (as == As::number || as == As::start) {
    // An optional minus and digits, as only a number is written.
    Py_ssize_t at = start;
    // Only an optional leading minus and then one or more digits count as a number. Examples:
    // "-12" is a number; "", "-" and "12a" are not, and come back as str.
    if (at < end && PyUnicode_READ(kind, data, at) == '-') ++at;
    bool digits = at < end;
    for (; digits && at < end; ++at) {
      const Py_UCS4 c = PyUnicode_READ(kind, data, at);
      digits = c >= '0' && c <= '9';
    }
    if (digits) {
      PyObject* text = PyUnicode_Substring(b->text, start, end);
      if (text == nullptr) return nullptr;
      // PyLong_FromUnicodeObject reads the digits at any width, so even a long field gives an
      // exact int.
      PyObject* n = PyLong_FromUnicodeObject(text, 10);
      Py_DECREF(text);
      // For As::start, one is taken off the number: POS "100" gives 99 and POS "0" gives -1. On
      // each failing step the error stays set, null is returned, and every reference already taken
      // is released.
      if (n == nullptr || as == As::number) return n;
      PyObject* one = PyLong_FromLong(1);
      PyObject* less = one == nullptr ? nullptr : PyNumber_Subtract(n, one);
      Py_XDECREF(one);
      Py_DECREF(n);
      return less;
    }
  }
  // A name other than "*", plain text, and a number field that is not a number all come back as
  // the field's text.
  return PyUnicode_Substring(b->text, start, end);
}

template <std::intptr_t kField, As kAs>
PyObject* block_field(PyObject* self, void*) {
  return block_field(self, kField, kAs);
}

// RNEXT, with "=" resolved to RNAME as pysam resolves it.
PyObject* block_next_reference_name(PyObject* self, void*) {
  const auto* b = reinterpret_cast<BlockObject*>(self);
  Py_ssize_t start, end;
  if (!find_field(b, 6, start, end)) return nullptr;
  // Only an RNEXT of exactly "=" is resolved. It is then read as RNAME (field 2), so an RNAME of
  // "*" gives None.
  if (end - start == 1 &&
      PyUnicode_READ(PyUnicode_KIND(b->text), PyUnicode_DATA(b->text), start) == '=') {
    return block_field(self, 2, As::name);
  }
  return block_field(self, 6, As::name);
}

PyObject* block_is_reverse(PyObject* self, void*) {
  PyObject* flag = block_field(self, 1, As::number);
  // A FLAG that is no number comes back as a str, and the block reads as not reversed. A null flag
  // with an error set passes that error on.
  if (flag == nullptr || !PyLong_Check(flag)) {
    Py_XDECREF(flag);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_FALSE;
  }
  const long value = PyLong_AsLong(flag);
  Py_DECREF(flag);
  // PyLong_AsLong gives -1 with an error set when the int does not fit a long. Bit 16 is tested on
  // the value otherwise.
  if (value == -1 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong((value & 16) != 0);
}

// The block's columns, made at the first call from its text.
const Columns& block_columns(BlockObject* b) {
  // The columns are built on the first ask and cached in the capsule, so every later array of this
  // block views the same Columns.
  if (b->columns == nullptr) {
    py::object holder;
    // The text is viewed when it is ASCII and encoded into `holder` otherwise. The view is used
    // only within this call.
    const std::string_view text = bytes_of(b->text, holder, "text");
    std::array<std::string_view, 4> lines;
    std::string_view rest = text;
    // The text is split into at most four lines; a line that is missing stays empty.
    for (std::string_view& line : lines) {
      const std::size_t nl = rest.find('\n');
      line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    std::string_view fields[6];
    std::string_view head = lines[0];
    // Only the first six tab-separated fields are split off. In SAM's order fields[3] is POS and
    // fields[5] is CIGAR, and later fields stay in `head`, unused.
    for (std::string_view& field : fields) {
      const std::size_t tab = head.find('\t');
      field = head.substr(0, tab);
      head = tab == std::string_view::npos ? std::string_view() : head.substr(tab + 1);
    }
    auto columns = std::make_shared<Columns>();
    std::span<const std::uint32_t> missing;
    if (b->ref_missing != nullptr) missing = *b->ref_missing;
    // append_columns gets the CIGAR, the reference start that detail::reference_start derives from
    // POS, and whether SEQ is absent. It also gets the three laid-out lines and the columns the
    // reference line lacks.
    detail::append_columns(fields[5], detail::reference_start(fields[3]), b->seq_absent, lines[1],
                           lines[2], lines[3], missing, *columns);
    // release() hands the capsule's reference to b->columns, which block_dealloc drops.
    b->columns = keeper<Columns>(std::move(columns)).release().ptr();
  }
  // A null name matches the nameless capsule made by keeper().
  return **static_cast<SharedColumns*>(PyCapsule_GetPointer(b->columns, nullptr));
}

PyObject* block_array(PyObject* self, void* closure) {
  // The closure holds the Array value. Each array takes the capsule as its base, so it keeps the
  // columns alive even after the Block goes.
  return guarded([self, closure] {
    auto* b = reinterpret_cast<BlockObject*>(self);
    const Columns& c = block_columns(b);
    return array_of(c, static_cast<Array>(reinterpret_cast<std::intptr_t>(closure)), b->columns)
        .release()
        .ptr();
  });
}

PyObject* block_str(PyObject* self) {
  // str(block) is the stored text itself, returned as a new reference without a copy.
  PyObject* text = reinterpret_cast<BlockObject*>(self)->text;
  Py_INCREF(text);
  return text;
}

PyObject* block_repr(PyObject* self) {
  // The fields are read through the attributes, so they show as Python sees them. Example:
  // <corvane.Block 'r1' 'chr1':99 '5M'>, where the position is reference_start, one less than POS.
  return guarded([self] {
    const py::handle h(self);
    const std::string repr = "<corvane.Block " + std::string(py::repr(h.attr("query_name"))) + " " +
                             std::string(py::repr(h.attr("reference_name"))) + ":" +
                             std::string(py::str(h.attr("reference_start"))) + " " +
                             std::string(py::repr(h.attr("cigarstring"))) + ">";
    return decode(repr).release().ptr();
  });
}

PyObject* block_richcompare(PyObject* self, PyObject* other, int op) {
  // Only == and != between two Blocks are answered, by comparing their texts. Anything else gets
  // NotImplemented, so Python falls back on its own rules.
  if (Py_TYPE(other) != module->block || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  return PyObject_RichCompare(reinterpret_cast<BlockObject*>(self)->text,
                              reinterpret_cast<BlockObject*>(other)->text, op);
}

// For block_line the closure is a line index; for block_array it is an Array value.
PyGetSetDef kBlockAttributes[] = {
    {"query_name", block_field<0, As::name>, nullptr, "QNAME; None for '*'", nullptr},
    {"flag", block_field<1, As::number>, nullptr, "FLAG, an int (its text if it is no number)",
     nullptr},
    {"reference_name", block_field<2, As::name>, nullptr, "RNAME; None for '*'", nullptr},
    {"reference_start", block_field<3, As::start>, nullptr,
     "POS - 1: the 0-based leftmost reference coordinate, as pysam's (-1 for POS 0)", nullptr},
    {"mapping_quality", block_field<4, As::number>, nullptr, "MAPQ, an int", nullptr},
    {"cigarstring", block_field<5, As::name>, nullptr, "CIGAR; None for '*'", nullptr},
    {"next_reference_name", block_next_reference_name, nullptr,
     "RNEXT, '=' resolved to RNAME; None for '*'", nullptr},
    {"next_reference_start", block_field<7, As::start>, nullptr,
     "PNEXT - 1, 0-based as pysam's (-1 for PNEXT 0)", nullptr},
    {"template_length", block_field<8, As::number>, nullptr, "TLEN, an int", nullptr},
    {"is_reverse", block_is_reverse, nullptr, "FLAG has 16 set: SEQ is reverse complemented",
     nullptr},
    {"head", block_line, nullptr, "The first line: QNAME to TLEN joined by single tabs",
     reinterpret_cast<void*>(0)},
    {"read", block_line, nullptr, "What the read shows in each column", reinterpret_cast<void*>(1)},
    {"match", block_line, nullptr, "'|' where read and reference agree, a space elsewhere",
     reinterpret_cast<void*>(2)},
    {"ref", block_line, nullptr, "What the reference shows in each column",
     reinterpret_cast<void*>(3)},
    {"ops", block_array, nullptr,
     "The CIGAR operation of each column, BAM's codes (M 0, I 1, D 2, N 3, S 4, P 6, = 7, X 8; "
     "15 for a character that names none): uint8 array",
     reinterpret_cast<void*>(Array::ops)},
    {"read_pos", block_array, nullptr,
     "The 0-based index into SEQ of each column's read base, -1 where it has none: int32 array",
     reinterpret_cast<void*>(Array::read_pos)},
    {"ref_pos", block_array, nullptr,
     "The 0-based reference coordinate of each column, -1 where it has none: int64 array",
     reinterpret_cast<void*>(Array::ref_pos)},
    {"read_bytes", block_array, nullptr,
     "The read line, a byte per column (b' ' where it has none): uint8 array",
     reinterpret_cast<void*>(Array::read)},
    {"match_bytes", block_array, nullptr, "The match line, a byte per column: uint8 array",
     reinterpret_cast<void*>(Array::match)},
    {"ref_bytes", block_array, nullptr,
     "The reference line, a byte per column (b' ' where it has none): uint8 array",
     reinterpret_cast<void*>(Array::ref)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hashing is refused, as Python does for any type whose equality is its own and not identity.
PyType_Slot kBlockSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("The alignment block of a record, as the command line writes it: str(block) "
                       "is its four lines, each ended by a line feed. The nine head fields are "
                       "attributes named and valued as pysam's AlignedSegment has them "
                       "(reference_start 0-based, None for '*'); the SAM text stays in head and "
                       "str(block). The columns are numpy arrays: ops, read_pos, ref_pos, "
                       "read_bytes, match_bytes, ref_bytes.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(block_dealloc)},
    {Py_tp_getset, kBlockAttributes},
    {Py_tp_str, reinterpret_cast<void*>(block_str)},
    {Py_tp_repr, reinterpret_cast<void*>(block_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(block_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

// The type is not a collector type: a Block holds only its str and a capsule of C++ columns,
// neither of which refers back to it. Without Py_TPFLAGS_BASETYPE, it cannot be subclassed.
PyType_Spec kBlockSpec = {"corvane.Block", sizeof(BlockObject), 0, Py_TPFLAGS_DEFAULT, kBlockSlots};

// ---- Blocks ---------------------------------------------------------------

// The state of a Blocks object: the reading, run ahead on a helper, and the
// reports so far, which outlive it.
struct BlocksState {
  std::shared_ptr<ReadAhead> reading;  // null once closed, or at the end
  Reports reports;
  // A call is taking the next block: while it waits without the GIL, or
  // calls on_report, another may not.
  bool busy = false;
};

struct BlocksObject {
  // Owned by the object, and null only once blocks_dealloc has freed it.
  PyObject_HEAD BlocksState* state;
  // The Blocks' own reference, visited and cleared by the garbage collector.
  PyObject* on_report;  // a callable, or null
};

// Lets go of the source: a helper still at work is asked to stop, and
// waited for a moment.
void close_reading(BlocksState& s) {
  // The pointer is taken out first, so a second close, or one made while this one waits, finds
  // null and returns at once.
  std::shared_ptr<ReadAhead> reading = std::exchange(s.reading, nullptr);
  if (reading == nullptr) return;
  reading->stop(true);
  // Closing may wait for htslib's threads.
  py::gil_scoped_release release;
  // When next_block still holds its copy, this only drops a count, and the ReadAhead goes when
  // that call ends.
  reading.reset();
}

void blocks_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Untracked first, so that the collector never visits a Blocks that is half torn down.
  PyObject_GC_UnTrack(self);
  auto* b = reinterpret_cast<BlocksObject*>(self);
  if (b->state != nullptr) {
    close_reading(*b->state);
    delete std::exchange(b->state, nullptr);
  }
  Py_CLEAR(b->on_report);
  type->tp_free(self);
  Py_DECREF(type);
}

int blocks_traverse(PyObject* self, visitproc visit, void* arg) {
  // A heap type's instances hold a reference to their type, and that reference is visited along
  // with on_report.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reinterpret_cast<BlocksObject*>(self)->on_report);
  return 0;
}

int blocks_clear(PyObject* self) {
  // Clearing on_report breaks a cycle through it, such as a callback that refers to the Blocks.
  // The reading itself stays until the object is freed.
  Py_CLEAR(reinterpret_cast<BlocksObject*>(self)->on_report);
  return 0;
}

PyObject* blocks_iter(PyObject* self) {
  // A Blocks is its own iterator, so it can be iterated once only.
  Py_INCREF(self);
  return self;
}

// The next block, a new reference; null at the end, without an error set.
PyObject* next_block(BlocksObject* b) {
  BlocksState& s = *b->state;
  // While a call waits without the GIL, or runs on_report, another thread or on_report itself
  // could call next. A second caller is refused rather than sharing one ReadAhead.
  if (s.busy) throw py::value_error("the blocks are already being read by another call");
  s.busy = true;
  // The guard clears busy on every way out, whether by return or by exception.
  const struct Free {
    bool& busy;
    ~Free() { busy = false; }
  } free{s.busy};
  // Tallies and reports are taken in until a block comes or the reading ends.
  while (s.reading != nullptr) {
    // Kept while the item is used: on_report may close the blocks.
    const std::shared_ptr<ReadAhead> reading = s.reading;
    std::exception_ptr failure;
    const Batch::Item* item = reading->next(failure);
    if (item == nullptr) {
      // An error set means the wait was interrupted, as by KeyboardInterrupt. The reading stays
      // open, so the iteration may go on after it.
      if (PyErr_Occurred()) throw py::error_already_set();
      // At the end, or on a failure, the source is let go before anything is raised.
      close_reading(s);
      // A clean end returns null with no error set, which Python takes as StopIteration.
      if (!failure) return nullptr;
      try {
        std::rethrow_exception(failure);
      } catch (const LayoutError& e) {
        // The record that ended the run is counted before LayoutError rises, so reports includes
        // it. Other failures leave the try as they are, and guarded translates them.
        s.reports.ended(e.report());
        throw;
      }
    }
    // Each item is one of three kinds: a Block, which is returned; a tally, added to the counts;
    // or a Report, counted and handed to on_report.
    if (const auto* block = std::get_if<Block>(item)) return make_block(*block);
    if (const auto* tally = std::get_if<Batch::Tally>(item)) {
      s.reports.tally(tally->kind, tally->count);
    } else {
      s.reports.skipped(std::get<Report>(*item), b->on_report);
    }
  }
  // Reached when the reading was closed during the loop, by on_report say, and on every call after
  // the end.
  return nullptr;
}

PyObject* blocks_next(PyObject* self) {
  auto* b = reinterpret_cast<BlocksObject*>(self);
  // With no state the iteration simply ends, without an error.
  if (b->state == nullptr) return nullptr;
  return guarded([b] { return next_block(b); });
}

PyObject* blocks_enter(PyObject* self, PyObject*) {
  Py_INCREF(self);
  return self;
}

PyObject* blocks_close(PyObject* self, PyObject*) {
  auto* b = reinterpret_cast<BlocksObject*>(self);
  // Calling close more than once does no harm: close_reading returns at once when the reading is
  // already gone. The next call to next then ends the iteration.
  if (b->state != nullptr) close_reading(*b->state);
  Py_RETURN_NONE;
}

PyObject* blocks_exit(PyObject* self, PyObject*) {
  // Returning None, never true, lets an exception raised in the with block go on.
  return blocks_close(self, nullptr);
}

PyObject* blocks_reports(PyObject* self, void*) {
  auto* b = reinterpret_cast<BlocksObject*>(self);
  // counts() makes a new dict at each read, so changing it leaves the Blocks' counts as they are.
  return guarded([b] { return b->state->reports.counts().release().ptr(); });
}

PyMethodDef kBlocksMethods[] = {
    {"close", blocks_close, METH_NOARGS, "Lets go of the file; the iteration ends."},
    {"__enter__", blocks_enter, METH_NOARGS, nullptr},
    {"__exit__", blocks_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kBlocksAttributes[] = {
    {"reports", blocks_reports, nullptr,
     "The records reported so far, by kind: a new dict of kind -> count, e.g. "
     "{'deletion_without_md': 3, 'too_few_fields': 1}, the record that ended the run "
     "(LayoutError) included. Kinds: 'unsupported_cigar', 'deletion_without_md', "
     "'too_few_fields', 'seq_too_long', 'too_many_columns', and those that end the run, "
     "'cigar_read_failure', "
     "'md_read_failure', 'md_deletion_failure'.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kBlocksSlots[] = {
    {Py_tp_doc, const_cast<char*>("The blocks of a file, from corvane.blocks(): an iterator. "
                                  "close(), or the end of a with block, lets go of the file "
                                  "before the end; reports counts the reported records.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(blocks_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(blocks_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(blocks_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(blocks_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(blocks_next)},
    {Py_tp_methods, kBlocksMethods},
    {Py_tp_getset, kBlocksAttributes},
    {0, nullptr},
};

// A collector type, since on_report may lead back to the Blocks.
PyType_Spec kBlocksSpec = {"corvane.Blocks", sizeof(BlocksObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kBlocksSlots};

std::vector<std::string> regions_of(const py::object& region) {
  std::vector<std::string> regions;
  // None gives no regions at all.
  if (region.is_none()) return regions;
  py::object holder;
  // A lone str or bytes is one region. Any other object is iterated, item by item, and one that
  // cannot be iterated raises TypeError from pybind11.
  if (PyUnicode_Check(region.ptr()) || PyBytes_Check(region.ptr())) {
    regions.emplace_back(bytes_of(region, holder, "region"));
    return regions;
  }
  // Each view is copied into its string before `holder` is reused for the next item.
  for (const py::handle r : region) regions.emplace_back(bytes_of(r, holder, "each region"));
  return regions;
}

// threads= as Reader::Options::threads.
int threads_of(const py::object& threads) {
  if (threads.is_none()) return Reader::kDefaultThreads;
  if (!PyLong_Check(threads.ptr())) throw py::type_error("threads must be an int, or None");
  // cast<int> raises when the int is out of int's range.
  const int n = threads.cast<int>();
  if (n < 0) throw py::value_error("threads must be 0 or more, or None for the default");
  return n;
}

// max_columns= as a cap of columns.
std::size_t max_columns_of(const py::object& max_columns) {
  if (max_columns.is_none()) return kDefaultMaxColumns;
  if (!PyLong_Check(max_columns.ptr())) throw py::type_error("max_columns must be an int, or None");
  const long long n = max_columns.cast<long long>();
  // Only 1 to kMostColumns is taken, with the bounds in the message. Example: 0 or kMostColumns +
  // 1 raises ValueError.
  if (n < 1 || static_cast<unsigned long long>(n) > kMostColumns) {
    throw py::value_error("max_columns must be from 1 to " + std::to_string(kMostColumns) +
                          ", or None for the default, " + std::to_string(kDefaultMaxColumns));
  }
  return static_cast<std::size_t>(n);
}

// A source opened on a helper, as blocks() and batches() read it.
std::shared_ptr<ReadAhead> open_reading(const py::object& source, const py::object& region,
                                        const py::object& threads, const py::object& on_report,
                                        const py::object& max_columns, Batching batching) {
  // A path as open() takes it: str, bytes or os.PathLike.
  const py::object path = py::module_::import("os").attr("fsencode")(source);
  // os.fsencode gives bytes for str, bytes or os.PathLike, so the path is passed as the bytes the
  // system takes.
  const std::string p(PyBytes_AS_STRING(path.ptr()),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(path.ptr())));
  // Checked before anything is opened, so a bad argument leaves no reading behind.
  if (!on_report.is_none() && !PyCallable_Check(on_report.ptr())) {
    throw py::type_error("on_report must be callable, or None");
  }
  PyObject* report_to = on_report.is_none() ? nullptr : on_report.ptr();
  Reader::Options options;
  options.regions = regions_of(region);
  options.threads = threads_of(threads);
  options.max_columns = max_columns_of(max_columns);
  // The source is opened on a helper thread, and wait_open waits for that result on this thread.
  std::shared_ptr<ReadAhead> reading =
      ReadAhead::open(p, std::move(options), Reports::every_report(report_to), batching);
  try {
    // false means the wait was interrupted, with the Python error already set.
    if (!reading->wait_open()) {
      // Ctrl-C: the helper gives up by itself.
      reading->stop(false);
      throw py::error_already_set();
    }
  } catch (py::error_already_set&) {
    // A Python error passes as it is. Any other failure of the opening, such as a ReadError, is
    // first translated by set_error, OSError for a ReadError, and then raised.
    throw;
  } catch (...) {
    set_error(std::current_exception());
    throw py::error_already_set();
  }
  return reading;
}

py::object blocks(const py::object& source, const py::object& region, const py::object& threads,
                  const py::object& on_report, const py::object& max_columns) {
  std::shared_ptr<ReadAhead> reading =
      open_reading(source, region, threads, on_report, max_columns, Batching());
  PyObject* report_to = on_report.is_none() ? nullptr : on_report.ptr();
  auto* self = reinterpret_cast<BlocksObject*>(module->blocks->tp_alloc(module->blocks, 0));
  if (self == nullptr) throw py::error_already_set();
  self->state = new BlocksState;
  self->state->reading = std::move(reading);
  // The Blocks takes its own reference to the callable, and blocks_dealloc or blocks_clear drops
  // it.
  Py_XINCREF(report_to);
  self->on_report = report_to;
  // The object takes over the new reference from tp_alloc.
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(self));
}

// ---- Batches ----------------------------------------------------------------

// A batch as Python sees it: read-only, its arrays views of its own memory.
struct BatchView {
  // Shared with every array and keeper made from it, so the batch outlives the BatchView when
  // arrays of it remain.
  std::shared_ptr<const corvane::Batch> batch;
};

// A head field as pysam has it: None for "*".
py::object name_or_none(std::string_view field) {
  // Only exactly "*" gives None.
  if (field == "*") return py::none();
  return decode(field);
}

py::list names(const corvane::Batch& batch, int field) {
  // The list is sized first and each slot filled in place.
  py::list out(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto f = batch.fields(i);
    std::string_view name = f[static_cast<std::size_t>(field)];
    // RNEXT "=" is RNAME, as pysam resolves it.
    if (field == 6 && name == "=") name = f[2];
    // QNAME (field 0) is always decoded as text, even when it is "*".
    out[i] = field == 0 ? py::object(decode(name)) : name_or_none(name);
  }
  return out;
}

template <class T>
py::array head_array(const BatchView& b, std::span<const T> values) {
  // The arrays keep the whole batch alive, not only the values they view.
  return view(values.data(), values.size(), keeper<corvane::Batch>(b.batch));
}

// The state of a Batches object: a Blocks' reading, and a batch that a
// Ctrl-C or an on_report that raised kept from its call, for the next.
struct Batches {
  BlocksState state;
  py::object on_report;
  // A batch held back when the call that made it raised (Ctrl-C or on_report), and given first by
  // the next call.
  std::shared_ptr<const corvane::Batch> pending;
  std::exception_ptr failure;  // after the batch before it
  std::vector<Batch::Item> items;
};

BatchView next_batch(Batches& b) {
  BlocksState& s = b.state;
  if (s.busy) throw py::value_error("the batches are already being read by another call");
  s.busy = true;
  const struct Free {
    bool& busy;
    ~Free() { busy = false; }
  } free{s.busy};
  // Order of a call: a pending batch first, then a pending failure, then new reads.
  if (b.pending != nullptr) return BatchView{std::exchange(b.pending, nullptr)};
  if (b.failure) {
    set_error(std::exchange(b.failure, nullptr));
    throw py::error_already_set();
  }
  PyObject* on_report = b.on_report.is_none() ? nullptr : b.on_report.ptr();
  while (s.reading != nullptr) {
    const std::shared_ptr<ReadAhead> reading = s.reading;
    std::exception_ptr failure;
    bool last = false;
    // take fills `items` with the batch's reports and tallies. `last` says that the reading has
    // ended.
    std::shared_ptr<corvane::Batch> records = reading->take(failure, b.items, last);
    // No batch and not the end: the wait was interrupted, with the error set, and the reading
    // stays open.
    if (records == nullptr && !last) throw py::error_already_set();  // Ctrl-C
    // At the end, or on a failure, the source is let go at once.
    if (last || failure) close_reading(s);
    const bool some = records != nullptr && !records->empty();
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const LayoutError& e) {
        // A LayoutError is counted now. Any failure is kept, and raised only once the batch before
        // it has been given.
        s.reports.ended(e.report());
      } catch (...) {
      }
      b.failure = failure;
    }
    // The batch's reports, in input order, before the batch.
    if (some) b.pending = records;
    for (const Batch::Item& item : b.items) {
      if (const auto* tally = std::get_if<Batch::Tally>(&item)) {
        s.reports.tally(tally->kind, tally->count);
      } else if (const auto* report = std::get_if<Report>(&item)) {
        s.reports.skipped(*report, on_report);
      }
    }
    // The vector is emptied for the next take.
    b.items.clear();
    if (some) return BatchView{std::exchange(b.pending, nullptr)};
    // With no records to give, a failure is raised at once.
    if (b.failure) {
      set_error(std::exchange(b.failure, nullptr));
      throw py::error_already_set();
    }
  }
  // Only when the reading is closed; every later call also ends the iteration.
  throw py::stop_iteration();
}

std::size_t positive(const py::object& value, const char* what, std::size_t otherwise) {
  if (value.is_none()) return otherwise;
  // Only an int is taken, and below one raises ValueError. Example: records=0 raises "records must
  // be 1 or more".
  if (!PyLong_Check(value.ptr())) throw py::type_error(std::string(what) + " must be an int");
  const long long n = value.cast<long long>();
  if (n < 1) throw py::value_error(std::string(what) + " must be 1 or more");
  return static_cast<std::size_t>(n);
}

std::shared_ptr<Batches> batches(const py::object& source, const py::object& region,
                                 const py::object& records, const py::object& columns,
                                 const py::object& threads, const py::object& on_report,
                                 const py::object& max_columns) {
  // Both sizes are checked before the source is opened. None takes the reader's defaults.
  const Batching batching{positive(records, "records", Reader::kBatchRecords),
                          positive(columns, "columns", Reader::kBatchColumns)};
  auto b = std::make_shared<Batches>();
  b->state.reading = open_reading(source, region, threads, on_report, max_columns, batching);
  // The Batches keeps its own reference to the callable, and uses it for the reports of each
  // batch.
  b->on_report = on_report;
  return b;
}

// ---- lay_out ----------------------------------------------------------------

std::string repr_text(std::string_view text, std::size_t most = 40) {
  // At most `most` bytes are shown, and "..." goes inside the closing quote when more were cut.
  // Example: 50 bases show their first 40 and then "...". A cut in a multibyte character shows as
  // surrogate escapes.
  std::string shown(py::repr(decode(text.substr(0, std::min(text.size(), most)))));
  if (text.size() > most) shown.insert(shown.size() - 1, "...");
  return shown;
}

// A segment laid out from its attributes: "*" for a SEQ or CIGAR it has
// not, and an MD tag of type Z.
Layout lay_out_fields(const py::object& segment, LayoutOptions options) {
  // query_sequence and cigarstring are None when the segment has none, and are then passed as "*".
  const py::object seq = segment.attr("query_sequence");
  const py::object cigar = segment.attr("cigarstring");
  py::object md = py::str("");
  if (segment.attr("has_tag")("MD").cast<bool>()) {
    const py::tuple tag = segment.attr("get_tag")("MD", py::arg("with_value_type") = true);
    // Only an MD tag of type Z is used; any other type leaves MD empty, as if the record had no MD
    // tag.
    if (py::str(tag[1]).cast<std::string>() == "Z") md = tag[0];
  }
  py::object hold_seq, hold_cigar, hold_md;
  const py::object start = segment.attr("reference_start");
  // A reference_start of None becomes -1.
  options.reference_start = start.is_none() ? -1 : start.cast<std::int64_t>();
  Layout layout;
  // Each view stays valid while its holder lives, that is until this function returns.
  corvane::lay_out(seq.is_none() ? "*" : bytes_of(seq, hold_seq, "query_sequence"),
                   cigar.is_none() ? "*" : bytes_of(cigar, hold_cigar, "cigarstring"),
                   bytes_of(md, hold_md, "MD"), layout, options);
  return layout;
}

// lay_out(seq, cigar, md="") or lay_out(segment).
Layout lay_out_any(const py::object& seq, const py::object& cigar, const py::object& md,
                   const py::object& max_columns, std::int64_t reference_start) {
  LayoutOptions options;
  options.max_columns = max_columns_of(max_columns);
  // The column arrays are asked for as well as the lines.
  options.columns = true;
  options.reference_start = reference_start;
  if (cigar.is_none()) {
    // Without a CIGAR, SEQ must be a segment; a lone str or bytes is refused.
    if (PyUnicode_Check(seq.ptr()) || PyBytes_Check(seq.ptr())) {
      throw py::type_error(
          "lay_out() takes SEQ with its CIGAR (and MD), or a pysam AlignedSegment");
    }
    // Any object with to_string is taken as a segment.
    if (!py::hasattr(seq, "to_string")) {
      throw py::type_error("lay_out() takes SEQ, CIGAR and MD as str, or a pysam AlignedSegment");
    }
    // The record's SAM text, laid out as the command line lays it out.
    py::object text;
    try {
      text = seq.attr("to_string")();
    } catch (py::error_already_set& e) {
      // Only NotImplementedError falls back on the segment's fields; any other error is raised.
      if (!e.matches(PyExc_NotImplementedError)) throw;
      // pysam writes no text for a segment without a header; its SEQ,
      // CIGAR and MD tag are what the text would give.
      return lay_out_fields(seq, options);
    }
    py::object holder;
    Layout layout;
    // The to_string() text is laid out as one line of input is.
    corvane::lay_out_line(bytes_of(text, holder, "to_string()"), layout, options);
    return layout;
  }
  py::object hold_seq, hold_cigar, hold_md;
  const std::string_view s = bytes_of(seq, hold_seq, "seq");
  const std::string_view c = bytes_of(cigar, hold_cigar, "cigar");
  // md=None is taken as an empty MD, as md="" is.
  const std::string_view m = md.is_none() ? std::string_view() : bytes_of(md, hold_md, "md");
  Layout layout;
  corvane::lay_out(s, c, m, layout, options);
  return layout;
}

// An array of a layout's columns, kept alive by the layout's.
py::array layout_array(const Layout& l, Array which) {
  // A layout without columns gives empty arrays over a static Columns, which lives for the whole
  // process and so needs no keeper.
  static const Columns none;
  if (l.columns == nullptr) return array_of(none, which, py::none());
  return array_of(*l.columns, which, keeper<Columns>(l.columns));
}

// A type whose objects only this module makes: one made from Python would
// have no text.
PyTypeObject* make_type(PyType_Spec& shape) {
  PyObject* type = PyType_FromSpec(&shape);
  if (type == nullptr) throw py::error_already_set();
  // With tp_new null, calling corvane.Block() or corvane.Blocks() from Python raises TypeError.
  reinterpret_cast<PyTypeObject*>(type)->tp_new = nullptr;
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace
}  // namespace corvane::python

PYBIND11_MODULE(_corvane, m) {
  using namespace corvane::python;
  using corvane::Layout;
  m.doc() =
      "Alignment records laid out as read, match and reference lines, the reference rebuilt "
      "from SEQ, CIGAR and the MD tag alone: byte for byte what the corvane command line "
      "writes.";
  m.attr("__version__") = corvane::kVersion;

  // Made before any type or function that reads it, and never deleted.
  module = new Module;
  // LayoutError is a ValueError, and RecordWarning a UserWarning. The new references are stolen
  // into the Module.
  module->layout_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "corvane.LayoutError",
      "A record whose failure ends the command line's run (exit status 1): an unmapped "
      "record's CIGAR '*', a CIGAR shorter than SEQ, an MD tag ending in '^', '+', '-' or an "
      "overlong number. Raised after the blocks before it. Attributes: kind (the outcome's "
      "name, e.g. 'cigar_read_failure'), head (the record's first nine fields joined by "
      "tabs), reason (the command line's message) and report (what the command line writes "
      "to standard error).",
      PyExc_ValueError, nullptr));
  module->record_warning = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "corvane.RecordWarning",
      "A record that is reported and skipped, as the command line reports it on standard "
      "error and goes on: an unsupported CIGAR operation, a deletion without MD tag, a line "
      "of fewer than 11 fields. Without on_report, blocks() warns of the first record of "
      "each kind of a source only, and counts them all in Blocks.reports. Attributes: kind, "
      "head, reason and report, as for LayoutError.",
      PyExc_UserWarning, nullptr));
  // warnings.warn is looked up once here rather than at each warning.
  module->warn = py::module_::import("warnings").attr("warn");
  // The types are made before any function can make a Block or a Blocks.
  module->block = make_type(kBlockSpec);
  module->blocks = make_type(kBlocksSpec);
  m.attr("LayoutError") = module->layout_error;
  m.attr("RecordWarning") = module->record_warning;
  // The module attribute takes its own reference, and module->block keeps the one PyType_FromSpec
  // gave.
  m.attr("Block") = py::handle(reinterpret_cast<PyObject*>(module->block));
  m.attr("Blocks") = py::handle(reinterpret_cast<PyObject*>(module->blocks));

  py::class_<Layout>(m, "Layout",
                     "One record laid out: the read, match and reference lines, and "
                     "how the layout ended.")
      .def_property_readonly(
          "read", [](const Layout& l) { return decode(l.read); },
          "What the read shows in each column.")
      .def_property_readonly(
          "match", [](const Layout& l) { return decode(l.match); },
          "'|' where read and reference agree, a space elsewhere.")
      .def_property_readonly(
          "ref", [](const Layout& l) { return decode(l.ref); },
          "What the reference shows in each column.")
      .def_property_readonly(
          "outcome", [](const Layout& l) { return py::str(std::string(info(l.outcome).name)); },
          "'completed', or why the walk ended early: 'dropped', 'unsupported_cigar', "
          "'deletion_without_md', 'cigar_read_failure', 'md_read_failure', "
          "'md_deletion_failure'. The lines hold what was laid out until then.")
      .def_property_readonly(
          "ops", [](const Layout& l) { return layout_array(l, Array::ops); },
          "The CIGAR operation of each column, BAM's codes: uint8 array (as Block.ops).")
      .def_property_readonly(
          "read_pos", [](const Layout& l) { return layout_array(l, Array::read_pos); },
          "The index into SEQ of each column's read base, -1 where it has none: int32 array.")
      .def_property_readonly(
          "ref_pos", [](const Layout& l) { return layout_array(l, Array::ref_pos); },
          "The reference coordinate of each column (from reference_start, or the segment's), "
          "-1 where it has none: int64 array.")
      .def_property_readonly(
          "read_bytes", [](const Layout& l) { return layout_array(l, Array::read); },
          "The read line, a byte per column (b' ' where it has none): uint8 array.")
      .def_property_readonly(
          "match_bytes", [](const Layout& l) { return layout_array(l, Array::match); },
          "The match line, a byte per column: uint8 array.")
      .def_property_readonly(
          "ref_bytes", [](const Layout& l) { return layout_array(l, Array::ref); },
          "The reference line, a byte per column (b' ' where it has none): uint8 array.")
      .def("__repr__", [](const Layout& l) {
        return "Layout(read=" + repr_text(l.read) + ", match=" + repr_text(l.match) +
               ", ref=" + repr_text(l.ref) + ", outcome='" + std::string(info(l.outcome).name) +
               "')";
      });

  py::class_<ReportView>(m, "Report",
                         "A record that is reported and skipped, as blocks() gives it to "
                         "on_report.")
      .def_readonly("kind", &ReportView::kind,
                    "What became of the record: 'unsupported_cigar', 'deletion_without_md', "
                    "'too_few_fields' (a line of fewer than 11 fields), 'seq_too_long' (a "
                    "SEQ of more than 2147483647 bases) or 'too_many_columns' (a layout wider "
                    "than max_columns).")
      .def_readonly("head", &ReportView::head,
                    "The record dump: its first nine fields (or all of fewer) joined by tabs.")
      .def_readonly("reason", &ReportView::reason,
                    "The command line's message, e.g. 'D encountered in CIGAR without MD tag'.")
      .def_readonly("text", &ReportView::text,
                    "What the command line writes to standard error for it: the dump, the "
                    "message and two empty lines.")
      .def("__repr__", [](const ReportView& r) {
        return "<corvane.Report " + std::string(py::str(r.kind)) + " " +
               std::string(py::repr(r.head)) + ">";
      });

  py::class_<BatchView>(
      m, "Batch",
      "Up to `records` blocks of batches() as one set of arrays: the columns of all its "
      "records one after another (ops, read_pos, ref_pos, read_bytes, match_bytes, "
      "ref_bytes), with offsets saying where each record's start, as Apache Arrow's lists; "
      "the head fields as arrays (numbers) and lists (names). Iterating gives its Blocks.")
      .def("__len__", [](const BatchView& b) { return b.batch->size(); })
      .def(
          "__getitem__",
          [](const BatchView& b, py::ssize_t i) {
            const auto n = static_cast<py::ssize_t>(b.batch->size());
            // A negative index counts from the end. Example: with 5 records, -1 is record 4, and
            // -6 raises IndexError.
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw py::index_error("batch index out of range");
            corvane::Block block;
            // The record is copied into a new Block, so the Block does not keep the batch alive.
            b.batch->block(static_cast<std::size_t>(i), block);
            return py::reinterpret_steal<py::object>(make_block(block));
          },
          "The Block of record i.")
      .def_property_readonly(
          "offsets", [](const BatchView& b) { return head_array(b, b.batch->offsets()); },
          "int64, records + 1: the columns of record i are offsets[i]:offsets[i + 1].")
      .def_property_readonly(
          "ops",
          [](const BatchView& b) {
            // Each array keeps the whole batch alive through its keeper.
            return array_of(b.batch->columns(), Array::ops, keeper<corvane::Batch>(b.batch));
          },
          "uint8: the CIGAR operation of each column, BAM's codes (as Block.ops).")
      .def_property_readonly(
          "read_pos",
          [](const BatchView& b) {
            return array_of(b.batch->columns(), Array::read_pos, keeper<corvane::Batch>(b.batch));
          },
          "int32: the index into SEQ of each column's read base, -1 where it has none.")
      .def_property_readonly(
          "ref_pos",
          [](const BatchView& b) {
            // Made on the first ask (batches() leaves it out), under the GIL,
            // before any view of it exists.
            corvane::detail::fill_ref_pos(const_cast<corvane::Batch&>(*b.batch));
            return array_of(b.batch->columns(), Array::ref_pos, keeper<corvane::Batch>(b.batch));
          },
          "int64: the 0-based reference coordinate of each column, -1 where it has none.")
      .def_property_readonly(
          "read_bytes",
          [](const BatchView& b) {
            return array_of(b.batch->columns(), Array::read, keeper<corvane::Batch>(b.batch));
          },
          "uint8: the read lines, a byte per column (b' ' where a line has none).")
      .def_property_readonly(
          "match_bytes",
          [](const BatchView& b) {
            return array_of(b.batch->columns(), Array::match, keeper<corvane::Batch>(b.batch));
          },
          "uint8: the match lines, a byte per column.")
      .def_property_readonly(
          "ref_bytes",
          [](const BatchView& b) {
            return array_of(b.batch->columns(), Array::ref, keeper<corvane::Batch>(b.batch));
          },
          "uint8: the reference lines, a byte per column (b' ' where a line has none).")
      .def_property_readonly(
          "flag", [](const BatchView& b) { return head_array(b, b.batch->flag()); },
          "int32: FLAG of each record.")
      .def_property_readonly(
          "reference_start",
          [](const BatchView& b) { return head_array(b, b.batch->reference_start()); },
          "int64: POS - 1 of each record, -1 for POS 0.")
      .def_property_readonly(
          "mapping_quality",
          [](const BatchView& b) { return head_array(b, b.batch->mapping_quality()); },
          "int32: MAPQ of each record.")
      .def_property_readonly(
          "next_reference_start",
          [](const BatchView& b) { return head_array(b, b.batch->next_reference_start()); },
          "int64: PNEXT - 1 of each record, -1 for PNEXT 0.")
      .def_property_readonly(
          "template_length",
          [](const BatchView& b) { return head_array(b, b.batch->template_length()); },
          "int64: TLEN of each record.")
      .def_property_readonly(
          "is_reverse",
          [](const BatchView& b) {
            const auto flag = b.batch->flag();
            // A new writable array, computed from FLAG at each ask; it does not view the batch.
            py::array_t<bool> out(static_cast<py::ssize_t>(flag.size()));
            bool* p = out.mutable_data();
            // Bit 16 of FLAG is set when SEQ is reverse complemented.
            for (std::size_t i = 0; i < flag.size(); ++i) p[i] = (flag[i] & 16) != 0;
            return out;
          },
          "bool: FLAG has 16 set (SEQ is reverse complemented).")
      .def_property_readonly(
          "query_name", [](const BatchView& b) { return names(*b.batch, 0); },
          "list of str: QNAME of each record.")
      .def_property_readonly(
          "reference_name", [](const BatchView& b) { return names(*b.batch, 2); },
          "list: RNAME of each record, None for '*'.")
      .def_property_readonly(
          "cigarstring", [](const BatchView& b) { return names(*b.batch, 5); },
          "list: CIGAR of each record, None for '*'.")
      .def_property_readonly(
          "next_reference_name", [](const BatchView& b) { return names(*b.batch, 6); },
          "list: RNEXT of each record, '=' resolved to RNAME, None for '*'.")
      .def("__repr__", [](const BatchView& b) {
        return "<corvane.Batch of " + std::to_string(b.batch->size()) + " records, " +
               std::to_string(b.batch->columns().size()) + " columns>";
      });

  // Held by shared_ptr, the holder that batches() returns it in.
  py::class_<Batches, std::shared_ptr<Batches>>(
      m, "Batches",
      "The batches of a file, from corvane.batches(): an iterator. close(), or the end of a "
      "with block, lets go of the file before the end; reports counts the reported records.")
      .def("__iter__", [](const py::object& self) { return self; })
      .def("__next__", &next_batch)
      .def_property_readonly(
          "reports", [](const Batches& b) { return b.state.reports.counts(); },
          "The records reported so far, by kind, as Blocks.reports.")
      .def(
          "close", [](Batches& b) { close_reading(b.state); }, "Lets go of the file.")
      .def("__enter__", [](const py::object& self) { return self; })
      .def("__exit__", [](Batches& b, const py::args&) { close_reading(b.state); });

  // source, region and records may be given by position; the rest are keyword-only. None takes
  // each default.
  m.def("batches", &batches, py::arg("source"), py::arg("region") = py::none(),
        py::arg("records") = py::none(), py::kw_only(), py::arg("columns") = py::none(),
        py::arg("threads") = py::none(), py::arg("on_report") = py::none(),
        py::arg("max_columns") = py::none(),
        "batches(source, region=None, records=10000, *, columns=1048576, threads=None, "
        "on_report=None, max_columns=None) -> Batches\n\n"
        "The blocks of blocks(source, region) in Batch objects of up to `records` records "
        "each, in input order; a batch closes early once it holds `columns` columns (so its "
        "memory is bounded whatever `records` is). Reports, warnings, LayoutError and OSError "
        "come as from blocks(), an error after the batch of the blocks before it; threads, "
        "on_report and max_columns are blocks()'s.");

  // md defaults to "", a record without MD tag. Without a cigar, seq is taken as a segment.
  m.def("lay_out", &lay_out_any, py::arg("seq"), py::arg("cigar") = py::none(), py::arg("md") = "",
        py::kw_only(), py::arg("max_columns") = py::none(), py::arg("reference_start") = 0,
        "lay_out(seq, cigar, md='', *, max_columns=None, reference_start=0) or "
        "lay_out(segment, *, max_columns=None) -> Layout\n\n"
        "Lays out one record from its SEQ, CIGAR and MD value ('' for a record without MD tag), "
        "or a pysam AlignedSegment as its SAM text would be laid out. Every outcome is "
        "returned, not raised.\n\n"
        "max_columns: a layout of more columns raises ValueError ('the layout has N columns, "
        "more than the cap of M (max_columns)'), judged from the CIGAR before anything is laid "
        "out. None: 16,777,216 (2**24), well above the widest real layouts; at most 2**30. "
        "reference_start: ref_pos of the first reference column (a segment's own is used).");
  // source and region may be given by position; threads, on_report and max_columns are
  // keyword-only.
  m.def("blocks", &blocks, py::arg("source"), py::arg("region") = py::none(), py::kw_only(),
        py::arg("threads") = py::none(), py::arg("on_report") = py::none(),
        py::arg("max_columns") = py::none(),
        "blocks(source, region=None, *, threads=None, on_report=None, max_columns=None) -> "
        "Blocks\n\n"
        "The blocks of the records that `corvane < source` writes, in input order. source is "
        "a path to SAM, BAM, CRAM or gzip'd SAM, told apart by the first bytes, or '-' for "
        "standard input. region is a samtools-style region ('chr1:1000-2000') or a list of "
        "them, of an indexed BAM or CRAM: their records one after another, as samtools view "
        "-u -F 4 source REGION... | corvane has them.\n\n"
        "threads: threads that decompress BAM and bgzip'd SAM ahead of the reading, from one "
        "pool that all blocks() of the process asking for as many share; 0 decompresses on "
        "the thread that reads. None: one more than the processors the process may run on, "
        "at most 4. Reading and layout run on a thread of the module's, a few batches ahead "
        "of the iteration; Ctrl-C raises KeyboardInterrupt within a twentieth of a second "
        "however long the input waits, and the iteration may go on after it.\n\n"
        "on_report: called with a Report (kind, head, reason, text) for every record that is "
        "reported and skipped, in input order. Without it, the first such record of each "
        "kind warns as a RecordWarning, and the rest are counted only; Blocks.reports has "
        "the counts either way. A record that ends the run raises LayoutError, and a read "
        "error OSError, each after the blocks before it.\n\n"
        "max_columns: a record whose layout would have more columns is reported, kind "
        "'too_many_columns', and skipped, judged from its CIGAR before anything is laid out. "
        "None: 16,777,216 (2**24); at most 2**30.");
}
