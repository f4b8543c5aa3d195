// Value conversion between Python objects and the framework's values.
//
// Parameters: a Python object is classified into a kind (Python_Types.h);
// PythonKindToDataType names the data type it is bound as, and
// PythonToValue writes its raw value (or PythonToVariant makes the Variant
// that a parameter item holds). Fetched fields: DataTypeToPythonKind names
// the kind a data type is fetched as, and ValueToPython builds the object
// from the raw value of a converting field read; VariantToPython does the
// same for a Variant.
//
// Exact numbers stay exact: Currency (to four places) and decimal values
// become decimal.Decimal, and a decimal.Decimal parameter is bound as a BCD
// decimal, never through a double. Text is UTF-8 at this boundary and is
// never cut: embedded NUL characters are kept both ways. Dates before 1900
// and microseconds survive both ways.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "memdata/MemLayout.h"
#include "platform/Variant.h"
#include "python/Python_Types.h"

// The data types that exist only on the Python side (dtPythonTime: a time
// of day as hour, minute, second and microseconds; dtPythonTimeStamp: a
// time of day held in an SQL time stamp whose date part is ignored) are
// numbered with the others in memdata/MemLayout.h.

#pragma pack(push, 2)
struct TPythonTime {
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fraction = 0;  // microseconds
};
#pragma pack(pop)

// The data type of Python time values in this module.
inline uint16_t GetPythonTimeDataType() { return dtPythonTimeStamp; }
// The data type a value of the kind is bound as (0: none); a str of `size`
// UTF-8 bytes is text below 65536 bytes and memo from there on. subType is
// always 0.
uint16_t PythonKindToDataType(TPythonType kind, int64_t size, uint16_t& subType);
// The data type of a `specific` type: none in this module.
inline uint16_t SpecificTypeToDataType(PyObject* /*type*/, uint16_t& subType) {
  subType = 0;
  return 0;
}
// The kind a fetched value of the data type becomes.
TPythonType DataTypeToPythonKind(uint16_t dataType, uint16_t subDataType);

// The raw value of a Python object as dataType: a pointer into the object
// (text, bytes) or into scratch, and its size in bytes. Raises Exception
// "unsupported value type" for kinds that have no raw value.
struct TPythonRawValue {
  const void* Data = nullptr;
  int64_t Size = 0;
};
TPythonRawValue PythonToValue(PyObject* object, TPythonType kind, uint16_t dataType,
                              std::vector<uint8_t>& scratch);

// A new reference to the Python object of a raw value (the forms of a
// converting field read; blob kinds: value addresses the slot that holds the
// blob object). Raises Exception "cannot create `%s` from the value" or
// "unsupported value type"; a Python constructor's refusal passes on as
// EPythonErrorSet.
PyObject* ValueToPython(const void* value, TPythonType kind, uint16_t dataType, uint16_t subType,
                        int64_t length);
// UTF-8 text (length bytes) as str, strictly.
PyObject* TextToPython(const char* text, int64_t length);
// A value of a column without a declared type as SQLite computed it: an
// integer int, a double float, text (UTF-8) str, bytes the module's Binary.
struct TComputedValue;
PyObject* ComputedValueToPython(const TComputedValue& value);

// A Variant as a Python object: Null and Empty None, integers int, floats
// float, currency and decimals decimal.Decimal, dates datetime, SQL time
// stamps datetime with microseconds, text str, byte arrays bytes.
PyObject* VariantToPython(const Variant& value);
// A parameter value as a Variant (None: Null).
Variant PythonToVariant(PyObject* object);
// The bytes of a bytes object, `binary` objects included.
std::string_view ObjectBytes(PyObject* object);

// decimal.Decimal from exact values.
PyObject* CurrencyToPython(int64_t raw);  // ten-thousandths, four places
// With a scale, the text has at least that many decimals.
PyObject* BcdToPython(const TBcd& value, int scale = 0);
// A decimal.Decimal as TBcd, exactly; raises "invalid parameter value" for
// NaN, infinities and values of more than 64 digits.
TBcd PythonToBcd(PyObject* decimal);
// The same, false where the exact form does not hold the value. The
// exponent decides first: a value whose digits lie beyond the exact form's
// places is never written out (1E-999999999 would be a billion
// characters), so any Decimal is judged in time and memory bounded by its
// own digits.
bool TryPythonToBcd(PyObject* decimal, TBcd& result);

// Registers the converters of the Python-side time types (time of day, and
// time stamp read as a time of day) to and from text with the data layer's
// converter manager.
class TConverterManager;
void RegisterPythonConverters(TConverterManager& manager);

// Conversion between kinds (text parsed with the module's format settings);
// null with no error set when the pair does not convert.
PyObject* ConvertPythonValue(PyObject* object, TPythonType from, TPythonType to);
