// What the files of the module share: text turned into str, and the
// module's own exception and warning classes.
#pragma once

#include <pybind11/pybind11.h>

#include <corvane/corvane.hpp>
#include <string_view>

namespace corvane::python {

namespace py = pybind11;

// Text as str: UTF-8, any other byte kept as a lone surrogate, as Python
// keeps file names, so that str.encode("utf-8", "surrogateescape") gives
// back the bytes corvane wrote.
py::str decode(std::string_view text);

// An exception or warning of class `type` that carries `report`: its text
// is the record dump and the message, and `kind`, `head`, `reason` and
// `report` (what the command line writes to standard error) are
// attributes.
py::object with_report(const py::object& type, const Report& report);

// The module's exception and warning classes, and the types of its own.
struct Module {
  py::object layout_error;
  py::object record_warning;
  py::object warn;  // warnings.warn
  PyTypeObject* block = nullptr;
  PyTypeObject* blocks = nullptr;
};
extern Module* module;

}  // namespace corvane::python
