// Value conversion between Python objects and the framework's values.
#include "python/Python_DataTypeMap.h"

#include <datetime.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/CRTimeStamp.h"
#include "memdata/MemBlob.h"
#include "memdata/MemData.h"
#include "memdata/MemLayout.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "python/Python_Binary.h"
#include "python/Python_Consts.h"
#include "python/Python_Error.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"
#include "typemap/CRDataTypeMap.h"
#include "typemap/DataConverters.h"

namespace {

// The accessor macros of datetime.h read the objects' fields and need no
// capsule; values are made through DateTimeApi below.
[[maybe_unused]] const void* const UnusedDateTimeApi = &PyDateTimeAPI;

// Declared noreturn so that a switch whose default case ends here needs no return after it;
// ValueToPython relies on this in its inner switches. `what` is the Python type name put into the
// message.
[[noreturn]] void CannotCreate(const char* what) {
  throw Exception(std::string("cannot create `") + what + "` from the value");
}
[[noreturn]] void Unsupported() { throw Exception("unsupported value type"); }

// The datetime module's C interface, taken once on first use (under the
// GIL): a value made through it skips the argument tuple and the argument
// parse of a call to the type, with the same checks and the same object.
// Null when it cannot be had; the values are then made by calling the types.
const PyDateTime_CAPI* DateTimeApi() {
  // The static is initialised once, and a null result is kept as well, so a failed import is not
  // tried again. The Python error is cleared because callers carry on by calling the type, and a
  // pending error would surface in that unrelated call.
  static const PyDateTime_CAPI* const api = [] {
    auto* capi = static_cast<const PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (!capi) PyErr_Clear();
    return capi;
  }();
  return api;
}

// Compares addresses, not names. The fast constructors are used just when the capsule's type is
// the very object held in PythonKnownTypes(); otherwise that known type is called, so both routes
// give the same class.
template <typename T>
bool IsType(T* type, PyObject* known) {
  return reinterpret_cast<PyObject*>(type) == known;
}

// Python's dates hold the years 1 to 9999: another year is a value that
// does not fit (OverflowError, which a row read reports as a DataError
// naming its column).
void CheckPythonYear(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  if (year >= 1 && year <= 9999) return;
  // The Python error is set first and EPythonErrorSet is then thrown as the signal that it is
  // already there, so whoever catches it at the Python boundary must not replace it.
  PyErr_Format(PyExc_OverflowError, "%04d-%02d-%02d %02d:%02d:%02d is outside the years 1 to 9999 of Python's dates",
               year, month, day, hour, minute, second);
  throw EPythonErrorSet();
}

PyObject* NewDate(int year, int month, int day) {
  // The year is checked before either construction route, so both report a bad year with the same
  // OverflowError text. Month and day are left to the datetime constructors.
  CheckPythonYear(year, month, day);
  const PyDateTime_CAPI* api = DateTimeApi();
  if (api && IsType(api->DateType, PythonKnownTypes().Date))
    return PyCheck(api->Date_FromDate(year, month, day, api->DateType));
  return PyCheck(PyObject_CallFunction(PythonKnownTypes().Date, "iii", year, month, day));
}
// There is no year here, hence no CheckPythonYear. The Py_None passed to the C interface is the
// tzinfo: the times and datetimes made here are naive.
PyObject* NewTime(int hour, int minute, int second, int us) {
  const PyDateTime_CAPI* api = DateTimeApi();
  if (api && IsType(api->TimeType, PythonKnownTypes().Time))
    return PyCheck(api->Time_FromTime(hour, minute, second, us, Py_None, api->TimeType));
  return PyCheck(PyObject_CallFunction(PythonKnownTypes().Time, "iiii", hour, minute, second, us));
}
PyObject* NewDateTime(int year, int month, int day, int hour, int minute, int second, int us) {
  CheckPythonYear(year, month, day, hour, minute, second);
  const PyDateTime_CAPI* api = DateTimeApi();
  if (api && IsType(api->DateTimeType, PythonKnownTypes().DateTime))
    return PyCheck(api->DateTime_FromDateAndTime(year, month, day, hour, minute, second, us, Py_None,
                                                 api->DateTimeType));
  return PyCheck(PyObject_CallFunction(PythonKnownTypes().DateTime, "iiiiiii", year, month, day, hour, minute,
                                       second, us));
}

// Day number with 0001-01-01 as day 1.
void DayToDate(int32_t day, int& year, int& month, int& dayOfMonth) {
  // DateDelta moves the day number from the count that starts at 0001-01-01 to the base
  // DayNumberToDate works from. Leaving it out would shift each date by that many days.
  DayNumberToDate(day - DateDelta, year, month, dayOfMonth);
}

PyObject* DecimalFromText(const std::string& text) {
  // One str argument, without building an argument tuple from a format.
  TPyRef arg(PyCheck(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
  return PyCheck(PyObject_CallOneArg(PythonKnownTypes().Decimal, arg.Get()));
}

// A TDateTime's parts, microseconds from its milliseconds.
PyObject* DateTimeToPython(double value, TPythonType kind) {
  // The value is split into a day number and the milliseconds since midnight, and the parts are
  // worked out in integers, which avoids a second rounding of the double.
  TTimeStamp ts = DateTimeToTimeStamp(value);
  int y, m, d;
  DayToDate(ts.Date, y, m, d);
  int ms = ts.Time;
  // Example: 45296789 ms gives hour 12, minute 754 % 60 = 34, second 45296 % 60 = 56 and 789 *
  // 1000 = 789000 microseconds. The last three microsecond digits are thus zero for values that
  // come this way.
  int hour = ms / 3600000, minute = ms / 60000 % 60, second = ms / 1000 % 60, us = ms % 1000 * 1000;
  if (kind == ptDate) return NewDate(y, m, d);
  if (kind == ptTime) return NewTime(hour, minute, second, us);
  return NewDateTime(y, m, d, hour, minute, second, us);
}

// Fraction is handed on as microseconds without scaling, the same unit PythonToSQLTimeStamp
// stores. For ptDate the time parts are dropped, for ptTime the date parts.
PyObject* SQLTimeStampToPython(const TSQLTimeStamp& ts, TPythonType kind) {
  if (kind == ptDate) return NewDate(ts.Year, ts.Month, ts.Day);
  if (kind == ptTime) return NewTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fraction));
  return NewDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fraction));
}

PyObject* WideToPython(const char16_t* text, int64_t length) {
  // A null pointer or a length of zero or less gives an empty str, not None; SQL nulls have to be
  // recognised before this call.
  if (!text || length <= 0) return PyCheck(PyUnicode_FromStringAndSize("", 0));
  // Naming the order also keeps a leading U+FEFF as a character of the text; with 0 the decoder
  // would take it as a byte order mark and remove it.
  int byteOrder = -1;  // little-endian, as the record holds it
  // `length` counts UTF-16 units, so it is doubled for the byte count. "surrogatepass" lets an
  // unpaired surrogate through as a code point, where strict decoding would raise
  // UnicodeDecodeError for the whole value.
  return PyCheck(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text), static_cast<Py_ssize_t>(length) * 2,
                                       "surrogatepass", &byteOrder));
}

// The slot holds a reference to an object, not the blob's bytes. The dynamic_cast gives null when
// the object is of another class, and the callers turn null into None.
TBlob* BlobAt(const void* slot) { return dynamic_cast<TBlob*>(TData::GetObjectFromBuf(slot)); }

PyObject* BytesToPython(const void* data, int64_t length) {
  return PyCheck(PyBytes_FromStringAndSize(static_cast<const char*>(data), length < 0 ? 0 : length));
}

// The datetime.h macros read the object's memory without checking its type, so `kind` must match
// the object: a time, a datetime and a date are laid out differently. A tzinfo is not looked at,
// so an aware value loses its offset.
TSQLTimeStamp PythonToSQLTimeStamp(PyObject* object, TPythonType kind) {
  TSQLTimeStamp ts;
  if (kind == ptTime) {
    // A time has no date, so 0001-01-01 stands in for it, the first day Python's dates can hold.
    // The stamp can then still be read back as a datetime.
    ts.Year = ts.Month = ts.Day = 1;
    ts.Hour = static_cast<uint16_t>(PyDateTime_TIME_GET_HOUR(object));
    ts.Minute = static_cast<uint16_t>(PyDateTime_TIME_GET_MINUTE(object));
    ts.Second = static_cast<uint16_t>(PyDateTime_TIME_GET_SECOND(object));
    ts.Fraction = static_cast<uint32_t>(PyDateTime_TIME_GET_MICROSECOND(object));
    return ts;
  }
  ts.Year = static_cast<uint16_t>(PyDateTime_GET_YEAR(object));
  ts.Month = static_cast<uint16_t>(PyDateTime_GET_MONTH(object));
  ts.Day = static_cast<uint16_t>(PyDateTime_GET_DAY(object));
  // A plain date object has no time fields; reading them with these macros would run past its
  // data. For ptDate the time parts therefore stay as the TSQLTimeStamp was constructed.
  if (kind == ptDateTime) {
    ts.Hour = static_cast<uint16_t>(PyDateTime_DATE_GET_HOUR(object));
    ts.Minute = static_cast<uint16_t>(PyDateTime_DATE_GET_MINUTE(object));
    ts.Second = static_cast<uint16_t>(PyDateTime_DATE_GET_SECOND(object));
    ts.Fraction = static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(object));
  }
  return ts;
}

// Copies a fixed-size value into the caller's buffer and returns a pointer into it. The next
// Scratch call on the same buffer overwrites the value, so it must be consumed before then. The
// buffer grows but does not shrink, so the length comes from T, not from scratch.size(). T has to
// be trivially copyable for the memcpy.
template <typename T>
TPythonRawValue Scratch(std::vector<uint8_t>& scratch, const T& value) {
  if (scratch.size() < sizeof(T)) scratch.resize(sizeof(T));
  std::memcpy(scratch.data(), &value, sizeof(T));
  return {scratch.data(), static_cast<int64_t>(sizeof(T))};
}

int64_t PyToInt64(PyObject* object) {
  long long v = PyLong_AsLongLong(object);
  // -1 is both a valid result and the error mark, so PyErr_Occurred decides. An int outside the
  // signed 64-bit range ends here with Python's OverflowError.
  if (v == -1 && PyErr_Occurred()) throw EPythonErrorSet();
  return v;
}

}  // namespace

// The view borrows the object's own storage, so the object must outlive it. PyBytes_AS_STRING does
// no type check: the argument must be a bytes object or an instance of a subclass.
std::string_view ObjectBytes(PyObject* object) {
  return std::string_view(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object)));
}

// --- Kinds and data types ------------------------------------------------------

uint16_t PythonKindToDataType(TPythonType kind, int64_t size, uint16_t& subType) {
  subType = 0;
  switch (kind) {
    case ptLong: return dtInt64;
    case ptFloat: return dtFloat;
    // The size picks the string type: 65535 still gives dtString, 65536 gives dtMemo.
    case ptUnicode: return size < 65536 ? dtString : dtMemo;
    case ptBytes: return dtBytes;
    case ptBinary: return dtBlob;
    case ptDate: return dtDate;
    // The storage type of times is a setting read at call time, so the same kind can map to
    // different data types. PythonToValue and ValueToPython therefore look at the data type too,
    // not at the kind alone.
    case ptTime: return GetPythonTimeDataType();
    case ptDateTime: return dtSQLTimeStamp;
    case ptBool: return dtBoolean;
    case ptDecimal: return dtFMTBCD;
    // 0 means that the kind has no data type here, as with ptNone or ptSpecific.
    default: return 0;
  }
}

TPythonType DataTypeToPythonKind(uint16_t dataType, uint16_t subDataType) {
  // The subtype is tested before the switch, which sees the main type alone and would turn a
  // dtSQLTimeStamp that carries a dtTime into a datetime.
  if (dataType == dtSQLTimeStamp && subDataType == dtTime) return ptTime;
  if (dataType == dtSQLTimeStamp && subDataType == dtDateTime) return ptDateTime;
  switch (dataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtStringAlt:
    case dtWideStringAlt: case dtMemo: case dtWideMemo: case dtGuid:
      return ptUnicode;
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64:
      return ptLong;
    case dtSingle: case dtFloat: case dtExtended: return ptFloat;
    // Several data types share one kind, so the mapping does not reverse exactly: a dtCurrency
    // column gives ptDecimal, and PythonKindToDataType turns ptDecimal into dtFMTBCD.
    case dtCurrency: case dtBCD: case dtFMTBCD: return ptDecimal;
    case dtDate: return ptDate;
    case dtTime: case dtPythonTime: case dtPythonTimeStamp: return ptTime;
    case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: return ptDateTime;
    case dtBoolean: return ptBool;
    case dtBytes: case dtVarBytes: case dtExtBytes: case dtExtVarBytes: return ptBytes;
    case dtBlob: return ptBinary;
    case dtObject: case 36: case dtArray: case dtObjectRef: case 40: case 41: return ptSpecific;
    default: return ptUnknown;
  }
}

// --- Python to raw values ------------------------------------------------------

TPythonRawValue PythonToValue(PyObject* object, TPythonType kind, uint16_t dataType, std::vector<uint8_t>& scratch) {
  // The result owns nothing. Numbers, dates, times and booleans point into `scratch`; text and
  // bytes point at the storage behind the view, without a copy. Both the object and the scratch
  // buffer must stay alive and unchanged until the value is used.
  switch (kind) {
    case ptLong: return Scratch(scratch, PyToInt64(object));
    case ptFloat: {
      double v = PyFloat_AsDouble(object);
      if (v == -1.0 && PyErr_Occurred()) throw EPythonErrorSet();
      return Scratch(scratch, v);
    }
    case ptUnicode: {
      std::string_view text = StrUtf8(object);
      return {text.data(), static_cast<int64_t>(text.size())};
    }
    case ptBytes: case ptBinary: {
      std::string_view bytes = ObjectBytes(object);
      return {bytes.data(), static_cast<int64_t>(bytes.size())};
    }
    case ptDate: {
      TDateTime v = EncodeDate(PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object));
      return Scratch(scratch, v);
    }
    case ptTime:
      // A dtTime is a TDateTime with whole milliseconds, so 123456 microseconds are cut to 123 ms.
      // For other time types the full stamp is written, microseconds included.
      if (dataType == dtTime) {
        TDateTime v = EncodeTime(PyDateTime_TIME_GET_HOUR(object), PyDateTime_TIME_GET_MINUTE(object),
                                 PyDateTime_TIME_GET_SECOND(object), PyDateTime_TIME_GET_MICROSECOND(object) / 1000);
        return Scratch(scratch, v);
      }
      return Scratch(scratch, PythonToSQLTimeStamp(object, ptTime));
    case ptDateTime: return Scratch(scratch, PythonToSQLTimeStamp(object, ptDateTime));
    case ptBool: {
      int truth = PyObject_IsTrue(object);
      if (truth < 0) throw EPythonErrorSet();
      // Written as a 16-bit 0 or 1, the width ValueToPython reads back for dtBoolean.
      return Scratch(scratch, static_cast<int16_t>(truth));
    }
    case ptDecimal: return Scratch(scratch, PythonToBcd(object));
    default: Unsupported();
  }
}

// --- Raw values to Python ------------------------------------------------------

PyObject* TextToPython(const char* text, int64_t length) {
  if (!text || length <= 0) return PyCheck(PyUnicode_FromStringAndSize("", 0));
  // Strict decoding: bytes that are not valid UTF-8 raise UnicodeDecodeError instead of being
  // replaced without notice.
  return PyCheck(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "strict"));
}

// The storage class of the computed value itself decides the Python type, not a declared column
// type. Blobs become Binary objects rather than bytes, and a class not listed, SQL null among
// them, gives None.
PyObject* ComputedValueToPython(const TComputedValue& value) {
  switch (value.StorageClass) {
    case SQLITE_INTEGER: return PyCheck(PyLong_FromLongLong(value.Integer));
    case SQLITE_FLOAT: return PyCheck(PyFloat_FromDouble(value.Real));
    case SQLITE_TEXT: return TextToPython(static_cast<const char*>(value.Data), static_cast<int64_t>(value.Size));
    case SQLITE_BLOB: return NewBinary(value.Data, static_cast<Py_ssize_t>(value.Size));
    default: return Py_NewRef(Py_None);
  }
}

// `kind` chooses the Python type and `dataType` tells how the raw bytes are laid out; a pair with
// no rule throws. The result is a new reference owned by the caller. Values are read with
// ReadUnaligned because the pointer need not be aligned for its type.
PyObject* ValueToPython(const void* value, TPythonType kind, uint16_t dataType, uint16_t subType, int64_t length) {
  (void)subType;
  const auto* p = static_cast<const uint8_t*>(value);
  switch (kind) {
    // Answered before `value` is touched, so the pointer may be null for these two kinds.
    case ptUnknown: case ptNone: return Py_NewRef(Py_None);
    case ptLong:
      switch (dataType) {
        case dtInt8: return PyCheck(PyLong_FromLong(ReadUnaligned<int8_t>(p)));
        case dtInt16: return PyCheck(PyLong_FromLong(ReadUnaligned<int16_t>(p)));
        case dtInt32: return PyCheck(PyLong_FromLong(ReadUnaligned<int32_t>(p)));
        case dtInt64: return PyCheck(PyLong_FromLongLong(ReadUnaligned<int64_t>(p)));
        case dtUInt8: return PyCheck(PyLong_FromUnsignedLong(ReadUnaligned<uint8_t>(p)));
        case dtUInt16: return PyCheck(PyLong_FromUnsignedLong(ReadUnaligned<uint16_t>(p)));
        case dtUInt32: return PyCheck(PyLong_FromUnsignedLong(ReadUnaligned<uint32_t>(p)));
        case dtUInt64: return PyCheck(PyLong_FromUnsignedLongLong(ReadUnaligned<uint64_t>(p)));
        default: CannotCreate("int");
      }
    case ptFloat:
      switch (dataType) {
        case dtSingle: return PyCheck(PyFloat_FromDouble(ReadUnaligned<float>(p)));
        case dtFloat: case dtCurrency: return PyCheck(PyFloat_FromDouble(ReadUnaligned<double>(p)));
        // The slot holds 10 bytes, so no more than that is copied, over a zeroed long double whose
        // size is usually larger. Python's float is a double, so the extra precision is lost in
        // the cast.
        case dtExtended: {
          long double v = 0;
          std::memcpy(&v, p, 10);
          return PyCheck(PyFloat_FromDouble(static_cast<double>(v)));
        }
        default: CannotCreate("float");
      }
    case ptDecimal:
      switch (dataType) {
        case dtCurrency: {
          Currency c;
          // A dtCurrency slot holds a double. Asked for as a decimal it goes through the scaled
          // integer first, which brings it to four places; a double too large for that integer
          // throws.
          if (!TryDoubleToCurrency(ReadUnaligned<double>(p), c)) throw Exception("Currency value out of range");
          return CurrencyToPython(c.Value);
        }
        // Here the slot already holds the scaled 64-bit integer, in ten-thousandths, so it goes
        // straight to the formatter.
        case dtBCD: return CurrencyToPython(ReadUnaligned<int64_t>(p));
        case dtFMTBCD: return BcdToPython(ReadUnaligned<TBcd>(p));
        default: CannotCreate("decimal.Decimal");
      }
    case ptUnicode:
      switch (dataType) {
        case dtString: case dtStringAlt: case dtGuid:
          return TextToPython(reinterpret_cast<const char*>(p), length);
        // The Ext types keep a pointer in the slot and the text elsewhere, while dtString above
        // has the characters in the slot itself. Mixing the two up would read the pointer's bytes
        // as text.
        case dtExtString: return TextToPython(static_cast<const char*>(ReadPtr(p)), length);
        case dtWideString: case dtWideStringAlt: return WideToPython(reinterpret_cast<const char16_t*>(p), length);
        case dtExtWideString: return WideToPython(static_cast<const char16_t*>(ReadPtr(p)), length);
        case dtMemo: {
          TBlob* blob = BlobAt(p);
          // A missing or null blob is None, while a blob that is present but empty goes on and
          // becomes an empty str.
          if (!blob || blob->IsNull()) return Py_NewRef(Py_None);
          std::string text = blob->GetAsString();
          return TextToPython(text.data(), static_cast<int64_t>(text.size()));
        }
        case dtWideMemo: {
          TBlob* blob = BlobAt(p);
          if (!blob || blob->IsNull()) return Py_NewRef(Py_None);
          std::u16string text = blob->GetAsWideString();
          return WideToPython(text.data(), static_cast<int64_t>(text.size()));
        }
        default: CannotCreate("Unicode");
      }
    case ptBytes: case ptBinary: {
      // Declared outside the inner switch because `data` may point into it until the Python object
      // is built at the end of this case.
      std::vector<uint8_t> blobBytes;
      const void* data = nullptr;
      switch (dataType) {
        case dtBytes: case dtVarBytes: data = p; break;
        case dtExtVarBytes: data = ReadPtr(p); break;
        case dtBlob: {
          TBlob* blob = BlobAt(p);
          if (!blob || blob->IsNull()) return Py_NewRef(Py_None);
          blobBytes = blob->GetAsBytes();
          data = blobBytes.data();
          // The blob's own size replaces the length passed in, which does not describe the blob's
          // content.
          length = static_cast<int64_t>(blobBytes.size());
          break;
        }
        default: CannotCreate(kind == ptBytes ? "bytes" : "Binary");
      }
      // PyBytes_FromStringAndSize given null data and a positive size returns a bytes object with
      // uninitialised content, so null data always goes with length 0.
      if (!data) length = 0;
      return kind == ptBytes ? BytesToPython(data, length) : NewBinary(data, static_cast<Py_ssize_t>(length));
    }
    case ptDate: case ptTime: case ptDateTime:
      switch (dataType) {
        case dtDate: {
          int y, m, d;
          DayToDate(ReadUnaligned<int32_t>(p), y, m, d);
          if (kind == ptDate) return NewDate(y, m, d);
          if (kind == ptDateTime) return NewDateTime(y, m, d, 0, 0, 0, 0);
          // Leaving the inner switch means that the pair has no conversion, here a date asked for
          // as a time, and ends in Unsupported() below. As that call does not return, control
          // cannot run on into the ptBool case.
          break;
        }
        case dtTime: {
          // A dtTime is read as whole milliseconds since midnight; asked for as a datetime it gets
          // the date 0001-01-01.
          int32_t ms = ReadUnaligned<int32_t>(p);
          int h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60, us = ms % 1000 * 1000;
          if (kind == ptTime) return NewTime(h, mi, s, us);
          if (kind == ptDateTime) return NewDateTime(1, 1, 1, h, mi, s, us);
          break;
        }
        case dtDateTime:
          if (kind == ptDateTime) {
            // A dtDateTime slot counts milliseconds in a double. The part below a millisecond is
            // cut off before the count is split into day and time.
            TTimeStamp ts = MSecsToTimeStamp(std::trunc(ReadUnaligned<double>(p)));
            return DateTimeToPython(TimeStampToDateTime(ts), ptDateTime);
          }
          break;
        case dtSQLTimeStamp: case dtSQLTimeStampOffset:
          return SQLTimeStampToPython(ReadUnaligned<TSQLTimeStamp>(p), kind);
        case dtPythonTimeStamp:
          if (kind != ptDate) {
            TSQLTimeStamp ts = ReadUnaligned<TSQLTimeStamp>(p);
            // The stored date carries no meaning for a time and is overwritten: a stamp parsed
            // from text by ParseTimeText holds the day of the conversion, which must not show up
            // in the result.
            ts.Year = ts.Month = ts.Day = 1;
            return SQLTimeStampToPython(ts, kind);
          }
          break;
        case dtPythonTime:
          if (kind != ptDate) {
            TPythonTime t = ReadUnaligned<TPythonTime>(p);
            if (kind == ptTime) return NewTime(t.Hour, t.Minute, t.Second, static_cast<int>(t.Fraction));
            return NewDateTime(1, 1, 1, t.Hour, t.Minute, t.Second, static_cast<int>(t.Fraction));
          }
          break;
        default: break;
      }
      Unsupported();
    case ptBool:
      // A nonzero 16-bit word counts as true, not just 1.
      if (dataType == dtBoolean) return Py_NewRef(ReadUnaligned<uint16_t>(p) ? Py_True : Py_False);
      CannotCreate("bool");
    default: Unsupported();
  }
}

// --- Exact numbers ---------------------------------------------------------------

PyObject* CurrencyToPython(int64_t raw) {
  // Four places always ("18.0000"): the digits Access shows for Currency.
  bool negative = raw < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive counterpart
  // does not fit the signed type; a plain -raw would overflow there.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string fraction = std::to_string(magnitude % 10000);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10000);
  text += '.';
  // The remainder loses its leading zeros as a number and gets them back here. Example: raw -50325
  // gives whole part 5 and remainder "325", so one zero is added and the text is "-5.0325".
  text.append(4 - fraction.size(), '0');
  text += fraction;
  return DecimalFromText(text);
}

PyObject* BcdToPython(const TBcd& value, int scale) {
  // Checked before formatting, so malformed digits end in an exception rather than in a wrong
  // number.
  if (!BcdIsValid(value)) throw EBcdException("Invalid BCD value");
  std::string text = BcdToStr(value, DefaultFormatSettings());
  // The column's scale in digits ("50.325000" of a Decimal(18, 6)).
  if (scale > 0) {
    // Places are added but never cut: "50" with scale 2 becomes "50.00", while "1.2345" with scale
    // 2 stays as it is. The count looks for '.', the separator the Decimal constructor needs as
    // well.
    size_t point = text.find('.');
    size_t have = point == std::string::npos ? 0 : text.size() - point - 1;
    if (point == std::string::npos) text += '.';
    if (have < static_cast<size_t>(scale)) text.append(static_cast<size_t>(scale) - have, '0');
  }
  return DecimalFromText(text);
}

// Gives false for a value that cannot be held as a TBcd, such as NaN, an infinity or an exponent
// out of range. PythonToBcd is the variant that throws instead.
bool TryPythonToBcd(PyObject* decimal, TBcd& result) {
  // (sign, digits, exponent); the exponent of NaN and the infinities is a
  // letter.
  TPyRef parts(PyCheck(PyObject_CallMethod(decimal, "as_tuple", nullptr)));
  if (!PyTuple_Check(parts.Get()) || PyTuple_GET_SIZE(parts.Get()) != 3) return false;
  PyObject* digits = PyTuple_GET_ITEM(parts.Get(), 1);
  PyObject* exponent = PyTuple_GET_ITEM(parts.Get(), 2);
  if (!PyTuple_Check(digits) || !PyLong_Check(exponent)) return false;
  int overflow = 0;
  const long long e = PyLong_AsLongLongAndOverflow(exponent, &overflow);
  // An exponent too large for a long long is refused like any other that does not fit. The Python
  // error is cleared because false is an ordinary answer here, and a pending error would disturb
  // the caller's next Python call.
  if (overflow || (e == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  const long long count = PyTuple_GET_SIZE(digits);
  // A zero is recognised by its single digit 0 and handled before the exponent test, which would
  // refuse one written with a far exponent. Decimal("0.000") has exponent -3 and gives "0.000";
  // Decimal("0E+5") gives "0". The sign of a negative zero is dropped.
  PyObject* first = count == 1 ? PyTuple_GET_ITEM(digits, 0) : nullptr;
  if (first && PyLong_Check(first) && PyLong_AsLong(first) == 0) {
    // Zero, with as many places as it is written with while they fit.
    const long long places = std::min<long long>(std::max<long long>(-e, 0), MaxBcdScale);
    const std::string text = places ? "0." + std::string(static_cast<size_t>(places), '0') : "0";
    return TryStrToBcd(text, result, DefaultFormatSettings());
  }
  // Above 10^64 every digit lies past the integer places; below the digit
  // count plus the places every digit lies past the places. Either way the
  // positional text would be as long as the exponent.
  if (e > MaxBcdPrecision || e < -(MaxBcdScale + count)) return false;
  // Positional notation, never an exponent: "1E+3" is written "1000".
  TPyRef text(PyCheck(PyObject_CallMethod(decimal, "__format__", "s", "f")));
  return TryStrToBcd(StrUtf8(text.Get()), result, DefaultFormatSettings());
}

TBcd PythonToBcd(PyObject* decimal) {
  TBcd result;
  if (!TryPythonToBcd(decimal, result)) throw Exception("invalid parameter value");
  return result;
}

// --- Variants ------------------------------------------------------------------

PyObject* VariantToPython(const Variant& value) {
  TVarType type = value.VarType();
  if (value.IsEmptyOrNull()) return Py_NewRef(Py_None);
  // The decimal, time stamp and byte array tests come before the switch. The mask below strips the
  // array flag, so a byte array that got that far would look like a single byte.
  if (VarIsFMTBcd(value)) return BcdToPython(VarToBcd(value));
  // The variant does not tell which parts were meant, so a date or a time stored by
  // PythonToVariant comes back as a full datetime.
  if (IsSQLTimeStampVariant(value)) return SQLTimeStampToPython(VariantToSQLTimeStamp(value), ptDateTime);
  if (VarIsByteArray(value)) {
    std::span<const uint8_t> bytes = VarArrayBytes(value);
    return BytesToPython(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  switch (type & varTypeMask) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      return PyCheck(PyLong_FromLongLong(value.AsInt64()));
    // Kept apart from the other integers because values above 2^63 - 1 do not fit the signed call.
    case varUInt64: return PyCheck(PyLong_FromUnsignedLongLong(value.AsUInt64()));
    case varSingle: case varDouble: return PyCheck(PyFloat_FromDouble(value.AsDouble()));
    case varCurrency: return CurrencyToPython(value.AsCurrency().Value);
    case varDate: return DateTimeToPython(value.AsDateTime(), ptDateTime);
    case varBoolean: return Py_NewRef(value.AsBoolean() ? Py_True : Py_False);
    case varOleStr: case varUString: {
      std::u16string text = value.AsWideString();
      return WideToPython(text.data(), static_cast<int64_t>(text.size()));
    }
    case varString: {
      // A varString holds ANSI text, and TextToPython decodes strict UTF-8, so it must be
      // converted first or characters outside ASCII could raise an error.
      std::string text = AnsiToUtf8(value.AsString());
      return TextToPython(text.data(), static_cast<int64_t>(text.size()));
    }
    default: Unsupported();
  }
}

Variant PythonToVariant(PyObject* object) {
  TPythonType kind = GetPythonKind(object);
  switch (kind) {
    case ptNone: return Variant::Null();
    case ptBool: return Variant(PyObject_IsTrue(object) == 1);
    case ptLong: {
      int overflow = 0;
      // On overflow this call returns -1 with no Python error set and reports the direction in
      // `overflow`, so the error test below catches just genuine failures.
      long long v = PyLong_AsLongLongAndOverflow(object, &overflow);
      if (v == -1 && PyErr_Occurred()) throw EPythonErrorSet();
      if (overflow > 0) {
        // Too large for signed 64 bits, so the unsigned range is tried: 2^63 to 2^64 - 1 become an
        // unsigned variant, and 2^64 or more raises OverflowError.
        unsigned long long u = PyLong_AsUnsignedLongLong(object);
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw EPythonErrorSet();
        return Variant(u);
      }
      if (overflow < 0) {
        // Below -2^63 there is no wider type to try. No Python error is pending at this point, so
        // one is set before EPythonErrorSet is thrown.
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to a 64-bit integer");
        throw EPythonErrorSet();
      }
      return Variant(v);
    }
    case ptFloat: return Variant(PyFloat_AsDouble(object));
    case ptUnicode: return Variant(Utf8ToWide(StrUtf8(object)));
    case ptBytes: case ptBinary: {
      std::string_view bytes = ObjectBytes(object);
      return VarArrayOfBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    case ptDate: case ptTime: case ptDateTime: {
      Variant v;
      // A SQL time stamp variant is used for all three kinds because it keeps the microseconds,
      // which a TDateTime variant would lose when DateTimeToPython reads it in milliseconds.
      MakeSQLTimeStampVariant(v, PythonToSQLTimeStamp(object, kind));
      return v;
    }
    case ptDecimal: return VarFMTBcdCreate(PythonToBcd(object));
    default: Unsupported();
  }
}

// --- Conversion between kinds ----------------------------------------------------

namespace {

// Splits a trailing fraction of seconds off date-time text: the digits after
// the last decimal separator, as long as no blank or time separator follows
// it, right-padded to six digits.
std::string SplitFraction(std::string text, int& microseconds) {
  const TFormatSettings& fs = PythonFormatSettings();
  microseconds = 0;
  for (size_t i = text.size(); i-- > 0;) {
    char c = text[i];
    // The scan runs from the end, so it meets the last time separator before it can reach the
    // date. In "31.12.2020 10:00" it stops at the colon, and the points of the date are not taken
    // for a fraction.
    if (c == ' ' || c == fs.TimeSeparator) break;
    if (c == fs.DecimalSeparator) {
      std::string digits = text.substr(i + 1);
      // More than six digits, or anything but digits, leaves the text whole with zero
      // microseconds, and the parser then decides about it.
      if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) break;
      // The digits are a fraction, so they are padded on the right: "12:34:56.5" becomes
      // "12:34:56" with "500000", half a second.
      digits.append(6 - digits.size(), '0');
      microseconds = std::stoi(digits);
      text.erase(i);
      break;
    }
  }
  return text;
}

PyObject* ParseDateTimeText(PyObject* str, TPythonType to) {
  std::string text(TrimText(StrUtf8(str)));
  int us = 0;
  // The fraction is taken off before parsing because the parsed value is split into milliseconds,
  // which would lose the last three digits. A date has no fraction, and its separator could be
  // mistaken for one.
  if (to != ptDate) text = SplitFraction(text, us);
  TDateTime v;
  const TFormatSettings& fs = PythonFormatSettings();
  bool ok = to == ptDate ? TryStrToDate(text, v, fs) : to == ptTime ? TryStrToTime(text, v, fs)
                                                                    : TryStrToDateTime(text, v, fs);
  // Unreadable text gives null with no Python error set, so the caller has to supply the message.
  if (!ok) return nullptr;
  TTimeStamp ts = DateTimeToTimeStamp(v);
  int y, m, d;
  DayToDate(ts.Date, y, m, d);
  int ms = ts.Time;
  if (to == ptDate) return NewDate(y, m, d);
  // The millisecond remainder of `ms` is left out on purpose, as the fraction is already in `us`.
  if (to == ptTime) return NewTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, us);
  return NewDateTime(y, m, d, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, us);
}

}  // namespace

// Returns a new reference, or null in two different situations: no conversion exists or date text
// cannot be parsed, with no Python error set, or a Python call failed and left its error. The
// caller tells them apart with PyErr_Occurred. A year out of range leaves as an exception instead.
PyObject* ConvertPythonValue(PyObject* object, TPythonType from, TPythonType to) {
  if (from == to) return Py_NewRef(object);
  switch (to) {
    case ptLong:
      // Base 0 reads the text by the rules of Python's integer literals: "0x1F" gives 31, while
      // "010" raises ValueError.
      if (from == ptUnicode) return PyLong_FromUnicodeObject(object, 0);
      return nullptr;
    case ptFloat:
      if (from == ptUnicode) return PyFloat_FromString(object);
      return nullptr;
    case ptUnicode: return PyObject_Str(object);
    // Takes objects with the buffer protocol and iterables of small ints. A str raises TypeError,
    // since no encoding is assumed.
    case ptBytes: return PyBytes_FromObject(object);
    case ptBinary: {
      TPyRef bytes(PyBytes_FromObject(object));
      if (!bytes) return nullptr;
      return PyObject_CallOneArg(reinterpret_cast<PyObject*>(PythonKnownTypes().Binary), bytes.Get());
    }
    case ptDate: case ptTime: case ptDateTime:
      if (from == ptUnicode) return ParseDateTimeText(object, to);
      return nullptr;
    default: return nullptr;
  }
}

// --- Time converters of the data layer -------------------------------------------

namespace {

// The converter's own settings win, and the Python settings are used when it has none. Formatting
// and parsing both go through here, so they agree on separators for the same info.
const TFormatSettings& SettingsOf(const TConvertInfo& info) {
  return info.FormatSettings ? *info.FormatSettings : PythonFormatSettings();
}

// ".digits" of a fraction in microseconds, cut to `scale` digits.
std::string FractionDigits(uint32_t fraction, int32_t scale) {
  if (scale <= 0) return std::string();
  // The modulo keeps the number within six digits, without which the unsigned 6 - size() below
  // could wrap round. Example: 5000 microseconds at scale 3 become "005000", cut to "005", and the
  // result is ".005". Digits are cut, not rounded, and a scale above 6 still gives six.
  std::string digits = std::to_string(fraction % 1000000);
  digits.insert(0, 6 - digits.size(), '0');
  digits.resize(static_cast<size_t>(std::min(scale, 6)));
  std::string text = ".";
  text += digits;
  return text;
}

TConvertStatus CopyTimeText(TConvertInfo& info, const std::string& text, bool wide) {
  TConvertStatus status;
  if (wide) {
    std::u16string w = Utf8ToWide(text);
    int32_t len = static_cast<int32_t>(w.size());
    status = TDataConverters::CopyWideChars(w.data(), 0, len, static_cast<char16_t*>(info.Dest), info.DestOffset,
                                            info.DestLen, info.IgnoreConvertErrors);
  } else {
    int32_t len = static_cast<int32_t>(text.size());
    status = TDataConverters::CopyAnsiChars(text.data(), 0, len, static_cast<char*>(info.Dest), info.DestOffset,
                                            info.DestLen, info.IgnoreConvertErrors);
  }
  // A time cut short can still read as a valid but different time, so truncation is reported as an
  // overflow.
  return status == csStringTruncated ? csValueOverflow : status;
}

TConvertStatus TimeStampToText(TConvertInfo& info, bool wide) {
  const TFormatSettings& fs = SettingsOf(info);
  TSQLTimeStamp ts = ReadUnaligned<TSQLTimeStamp>(info.Source);
  std::string format = info.Format.empty() ? std::string()
                                           : TDataConverters::ShortenDateTimeFormat(info.Format, info.DestLen);
  std::string text = FormatSQLTimeStamp(ts, format, fs);
  if (ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 && ts.Fraction == 0)
  {
    // The text is later cut at its first blank to keep the time. At midnight the time is added
    // here, so that the cut has a time to keep even where the formatted text is a date alone.
    text += ' ';
    text += FormatDateTime(fs.LongTimeFormat, 0, fs);
  }
  text += FractionDigits(ts.Fraction, info.SourceScale);
  size_t blank = text.find(' ');
  // Drops the date, which is just a filler for a time: "2024-03-05 12:34:56.5" leaves
  // "12:34:56.5". Text without a blank is kept whole.
  if (blank != std::string::npos) text = std::string(TrimText(text.substr(blank + 1)));
  return CopyTimeText(info, text, wide);
}

TConvertStatus TimeToText(TConvertInfo& info) {
  const TFormatSettings& fs = SettingsOf(info);
  TPythonTime t = ReadUnaligned<TPythonTime>(info.Source);
  TDateTime value = 0;
  // Encoded with zero milliseconds, as the fraction is appended as digits below and so keeps its
  // microseconds.
  if (!TryEncodeTime(t.Hour, t.Minute, t.Second, 0, value)) {
    // An empty text is written so that the destination does not keep old content; its own status
    // is ignored in favour of the invalid time.
    CopyTimeText(info, std::string(), false);
    return csInvalidDateTimeValue;
  }
  return CopyTimeText(info, FormatDateTime(fs.LongTimeFormat, value, fs) + FractionDigits(t.Fraction, info.SourceScale),
                      false);
}

// The source text as 8-bit text.
std::string SourceText(const TConvertInfo& info, bool wide) {
  // A negative length counts as empty. The offset added below counts characters, so it moves by
  // two bytes each for wide text.
  int32_t len = std::max(info.SourceLen, 0);
  if (wide) {
    const char16_t* s = static_cast<const char16_t*>(info.Source) + info.SourceOffset;
    return WideToUtf8(std::u16string_view(s, static_cast<size_t>(len)));
  }
  return std::string(static_cast<const char*>(info.Source) + info.SourceOffset, static_cast<size_t>(len));
}

bool ParseTimeText(const TConvertInfo& info, bool wide, TSQLTimeStamp& ts) {
  const TFormatSettings& fs = SettingsOf(info);
  std::string text(TrimText(SourceText(info, wide)));
  // Text without a blank is taken to be a time alone and gets today's date in front, since the
  // parser below expects date and time together. Trimming comes first, or a stray blank at either
  // end would pass for the separator between the two.
  if (text.find(' ') == std::string::npos) {
    std::string today = FormatDateTime(fs.ShortDateFormat, Now(), fs);
    today += ' ';
    today += text;
    text = std::move(today);
  }
  return TDataConverters::TryTextToSQLTimeStamp(text, fs.ShortDateFormat + " " + fs.LongTimeFormat, ts);
}

TConvertStatus TextToTimeStamp(TConvertInfo& info, bool wide) {
  TSQLTimeStamp ts;
  if (!ParseTimeText(info, wide, ts)) {
    // On bad text the destination gets a defined stamp just when errors are to be ignored, and is
    // otherwise left untouched. The failure status is returned in both cases.
    if (info.IgnoreConvertErrors) WriteUnaligned(info.Dest, DateTimeToSQLTimeStamp(0));
    return csInvalidDateTimeValue;
  }
  WriteUnaligned(info.Dest, ts);
  return csSuccess;
}

TConvertStatus TextToTime(TConvertInfo& info) {
  TSQLTimeStamp ts;
  // The parsed date, today's or one given in the text, is dropped here, as a TPythonTime has no
  // place for it. On failure the destination is not written.
  if (!ParseTimeText(info, false, ts)) return csInvalidDateTimeValue;
  TPythonTime t;
  t.Hour = ts.Hour;
  t.Minute = ts.Minute;
  t.Second = ts.Second;
  t.Fraction = ts.Fraction;
  WriteUnaligned(info.Dest, t);
  return csSuccess;
}

// These four fix the text width, because a registered converter receives nothing but the
// TConvertInfo.
TConvertStatus StampToString(TConvertInfo& info) { return TimeStampToText(info, false); }
TConvertStatus StampToWide(TConvertInfo& info) { return TimeStampToText(info, true); }
TConvertStatus StringToStamp(TConvertInfo& info) { return TextToTimeStamp(info, false); }
TConvertStatus WideToStamp(TConvertInfo& info) { return TextToTimeStamp(info, true); }

}  // namespace

void RegisterPythonConverters(TConverterManager& manager) {
  // The first function converts from the first type to the second and the other one back, so each
  // pair is registered twice with types and functions swapped. A mismatch would read text as a
  // time record or the reverse. dtPythonTime is paired with 8-bit text alone, dtPythonTimeStamp
  // with wide text as well.
  manager.RegisterOnDemandConverter(dtPythonTime, dtString, TimeToText, TextToTime);
  manager.RegisterOnDemandConverter(dtString, dtPythonTime, TextToTime, TimeToText);
  manager.RegisterOnDemandConverter(dtPythonTimeStamp, dtString, StampToString, StringToStamp);
  manager.RegisterOnDemandConverter(dtString, dtPythonTimeStamp, StringToStamp, StampToString);
  manager.RegisterOnDemandConverter(dtPythonTimeStamp, dtWideString, StampToWide, WideToStamp);
  manager.RegisterOnDemandConverter(dtWideString, dtPythonTimeStamp, WideToStamp, StampToWide);
}
