// Parameter binding of the cursor: Python values into the statement's
// parameters, by position or (for a mapping) by name, one row or a batch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "memdata/MemLayout.h"
#include "platform/Bcd.h"
#include "platform/Strings.h"
#include "provider/CRAccessRecordSet.h"
#include "python/Python_Cursor.h"
#include "python/Python_DataTypeMap.h"
#include "typemap/CRDataTypeMap.h"

namespace {

// The name of a parameter in messages: its name, or its position from 1.
std::string ParameterText(const TParamDesc& param, int32_t index) {
  const std::string& name = param.GetName();
  return "parameter " + (name.empty() || name == "?" ? std::to_string(index + 1) : name);
}

// A value that does not fit the data layer (an int beyond 64 bits, text
// with a lone surrogate, which UTF-8 cannot hold) is a DataError naming the
// parameter; nothing of it is written.
template <class F>
void ForParameter(const TParamDesc& param, int32_t index, F&& convert) {
  auto what = [&] { return ParameterText(param, index); };
  try {
    convert();
  } catch (const EPythonErrorSet&) {
    RaiseUnfitValueAsDataError(what());
    throw;
  } catch (const EPythonError& e) {
    if (e.ClassName != "DataError") throw;
    throw EPythonError("DataError", "invalid value of " + what() + ": " + e.Message());
  }
}

// A value in the form the binding takes it: bytearray and memoryview as
// bytes, the module's infinities as floats, a decimal of more digits than
// the exact form holds as a float. NaN (a float's or a Decimal's) is
// refused: SQLite stores a bound NaN as NULL. Answers the new object, or
// null to keep the given one.
PyObject* BindableValue(PyObject* value, TPythonType& kind) {
  switch (kind) {
    case ptInfinity: case ptNegInfinity: {
      const double v = kind == ptInfinity ? HUGE_VAL : -HUGE_VAL;
      kind = ptFloat;
      return PyCheck(PyFloat_FromDouble(v));
    }
    case ptNaN: case ptFloat:
      if (kind == ptNaN || std::isnan(PyFloat_AS_DOUBLE(value)))
        throw EPythonError("DataError", "NaN cannot be stored (SQLite would store NULL)");
      return nullptr;
    case ptDecimal: {
      // A decimal binds exactly where the exact form holds its digits.
      // Beyond that it binds as the double float() gives (1E-400 as 0.0);
      // NaN, the infinities and numbers beyond a double's range are no
      // finite double and are refused, named as given.
      TBcd exact;
      if (TryPythonToBcd(value, exact)) return nullptr;
      TPyRef nan(PyCheck(PyObject_CallMethod(value, "is_nan", nullptr)));
      const bool isNaN = PyObject_IsTrue(nan.Get()) == 1;
      TPyRef number;
      if (!isNaN) number.Reset(PyCheck(PyNumber_Float(value)));
      if (number && std::isfinite(PyFloat_AS_DOUBLE(number.Get()))) {
        kind = ptFloat;
        return number.Release();
      }
      TPyRef shown(PyCheck(PyObject_Repr(value)));
      throw EPythonError("DataError", PyObjectToText(shown.Get()) + (isNaN ? " cannot be stored (SQLite would store NULL)"
                                                                           : " is no finite double and cannot be stored"));
    }
    case ptUnknown:
      if (!PyByteArray_Check(value) && !PyMemoryView_Check(value)) return nullptr;
      kind = ptBytes;
      return PyCheck(PyBytes_FromObject(value));
    default: return nullptr;
  }
}

// Whether a value stands for a missing one: it does not equal itself, or
// its equality with itself has no truth (pandas' NaT and NA, NumPy's NaT).
bool MissingValue(PyObject* value) {
  TPyRef same(PyObject_RichCompare(value, value, Py_EQ));
  if (!same) {
    PyErr_Clear();
    return false;
  }
  const int truth = PyObject_IsTrue(same.Get());
  if (truth < 0) PyErr_Clear();
  return truth != 1;
}

// "module.name" of a value's type ("set", "numpy.int64", "uuid.UUID").
std::string TypeName(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  TPyRef module(PyObject_GetAttrString(type, "__module__"));
  TPyRef name(PyObject_GetAttrString(type, "__qualname__"));
  if (!module || !name || !PyUnicode_Check(module.Get()) || !PyUnicode_Check(name.Get())) {
    PyErr_Clear();
    return Py_TYPE(value)->tp_name;
  }
  std::string text = PyObjectToText(name.Get());
  const std::string prefix = PyObjectToText(module.Get());
  return prefix == "builtins" ? text : prefix + "." + text;
}

// Refuses a value the binding does not take, naming the parameter: a
// missing value (NaT, NA; NaN is refused as a float) or an int beyond 64
// bits signed as DataError, a value
// of a type that has no data type (a set, a UUID, NumPy's integers) as
// ProgrammingError, as sqlite3 refuses it. Only values whose type is not
// one of the usual ones exactly are compared with themselves.
void CheckBindable(const TPythonParamValue& slot, const std::string& what) {
  PyTypeObject* type = Py_TYPE(slot.Value);
  const TPythonKnownTypes& known = PythonKnownTypes();
  const bool usual = slot.Kind != ptUnknown && slot.Kind != ptCallable &&
                     ((slot.Kind != ptDate && slot.Kind != ptDateTime && slot.Kind != ptTime) ||
                      reinterpret_cast<PyObject*>(type) == known.Date ||
                      reinterpret_cast<PyObject*>(type) == known.DateTime ||
                      reinterpret_cast<PyObject*>(type) == known.Time);
  if (!usual && MissingValue(slot.Value)) {
    TPyRef shown(PyObject_Repr(slot.Value));
    if (!shown) PyErr_Clear();
    throw EPythonError("DataError", (shown ? PyObjectToText(shown.Get()) : TypeName(slot.Value)) +
                                        " stands for a missing value and cannot be stored (pass None for NULL)");
  }
  // SQL and every column hold signed 64-bit integers at most.
  if (slot.Kind == ptLong) {
    int overflow = 0;
    if (PyLong_AsLongLongAndOverflow(slot.Value, &overflow) == -1 && PyErr_Occurred()) throw EPythonErrorSet();
    if (overflow != 0) {
      PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to a 64-bit integer");
      throw EPythonErrorSet();
    }
  }
  uint16_t subType = 0;
  if (slot.Kind != ptNone && PythonKindToDataType(slot.Kind, 0, subType) == 0)
    throw EPythonError("ProgrammingError",
                       "Error binding " + what + ": type '" + TypeName(slot.Value) + "' is not supported");
}

// Records the size of a value in the form it is bound in (and where the
// text or bytes of a str or bytes are).
void TakeParamSize(TPythonParamValue& slot) {
  switch (slot.Kind) {
    case ptUnicode: case ptBytes: case ptBinary: {
      const std::string_view bytes = slot.Kind == ptUnicode ? StrUtf8(slot.Value) : ObjectBytes(slot.Value);
      slot.Data = bytes.data();
      slot.Size = static_cast<int64_t>(bytes.size());
      return;
    }
    default: slot.Size = 0; return;
  }
}

// Takes one value for a parameter in the form it is bound in, refusing
// what the binding does not take, and records its size.
void TakeParamValue(TPythonParamBinding& binding, TPythonParamValue& slot, const TParamDesc& param, int32_t index) {
  ForParameter(param, index, [&] {
    if (PyObject* made = BindableValue(slot.Value, slot.Kind)) {
      binding.Made.emplace_back(made);
      slot.Value = made;
    }
    CheckBindable(slot, ParameterText(param, index));
    TakeParamSize(slot);
  });
}

// Item i of a list of rows, which Python code that ran for an earlier row
// may have shortened.
PyObject* SequenceItem(PyObject* items, Py_ssize_t i) {
  if (i >= PySequence_Fast_GET_SIZE(items)) throw EPythonError(PyExc_IndexError, "index out of range");
  return PySequence_Fast_GET_ITEM(items, i);
}

bool IsDateType(uint16_t dataType) { return dataType == dtDate || dataType == dtTime || dataType == dtDateTime; }

bool IsTextType(uint16_t t) { return t == dtString || t == dtMemo || t == dtWideString || t == dtWideMemo; }
bool IsBytesType(uint16_t t) { return t == dtBytes || t == dtVarBytes || t == dtBlob; }

// A value of the parameter's own type (long text and bytes included) goes
// in as it is.
bool SameFamily(uint16_t a, uint16_t b) {
  return a == b || (IsTextType(a) && IsTextType(b)) || (IsBytesType(a) && IsBytesType(b));
}

// The values the statement binds as they are: None, and an int, float,
// bool, str or bytes of the parameter's own type, whose item would hold
// the same value. Keeps the number of an int, bool or float.
bool BindsDirectly(TPythonParamValue& value, uint16_t paramType) {
  switch (value.Kind) {
    case ptNone: return true;
    case ptBool:
      value.Int = value.Value == Py_True ? 1 : 0;
      return paramType == dtBoolean;
    case ptFloat:
      value.Float = PyFloat_AS_DOUBLE(value.Value);
      return paramType == dtFloat;
    case ptUnicode: return IsTextType(paramType);
    case ptBytes: case ptBinary: return IsBytesType(paramType);
    case ptLong: {
      if (paramType != dtInt64) return false;
      // Beyond 64 bits signed: the item's conversion decides.
      int overflow = 0;
      value.Int = PyLong_AsLongLongAndOverflow(value.Value, &overflow);
      if (value.Int == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      return overflow == 0;
    }
    default: return false;
  }
}

// A raw value of one data type as a parameter value of another, through the
// data layer's converter between the two.
Variant ConvertRawValue(TCRRecordSet& recordSet, const TPythonRawValue& raw, uint16_t from, uint16_t to) {
  TCRMapRulesIntf* rules = recordSet.GetOwnMapRules();
  const TConverterManagerIntf* manager = rules ? rules->GetConverterManager() : nullptr;
  // A raw value holds its bytes themselves, never a blob object: a long
  // text converts as a text does.
  if (from == dtMemo) from = dtString;
  if (from == dtWideMemo) from = dtWideString;
  if (from == dtBlob) from = dtBytes;
  const TOnDemandConverterIntf* converter = manager ? manager->FindOnDemandConverter(from, to) : nullptr;
  if (!converter) throw Exception("invalid param type");
  // Dates reach the converter in its own forms (day number, milliseconds).
  struct FreeGuard {
    void* Buffer;
    const void* Original;
    ~FreeGuard() {
      if (Buffer != Original) std::free(Buffer);
    }
  } source{recordSet.AllocStringBuffer(const_cast<void*>(raw.Data), from, false, true), raw.Data};
  // Room for the longest result: text of the value, a decimal's digits.
  const int64_t units = std::max<int64_t>(raw.Size * 4, 128);
  std::vector<uint8_t> dest(static_cast<size_t>(DataTypeBufferSize(to, units) + 2 * units + 64));
  TFieldConversion info;
  info.StringHeap = recordSet.StringHeap();
  info.Source = source.Buffer;
  info.SourceLen = static_cast<int32_t>(std::min<int64_t>(raw.Size, INT32_MAX));
  info.Dest = dest.data();
  info.DestLen = static_cast<int32_t>(units);
  if (converter->Convert(info) != csSuccessCode) throw Exception("invalid parameter value");
  if (IsDateType(to)) {
    std::vector<uint8_t> record(16);
    recordSet.ConvertStringBuffer(dest.data(), record.data(), to, false);
    return recordSet.GetDataAsVariant(record.data(), 0, to, 0, false, false);
  }
  uint16_t len = static_cast<uint16_t>(std::clamp<int32_t>(info.DestLen, 0, UINT16_MAX));
  return recordSet.GetDataAsVariant(dest.data(), len, to, 0, false, false);
}

}  // namespace

void TPythonCursor::GetInputSize(PyObject* size, TPythonParamInfo& info) {
  TPythonType kind = GetPythonKind(size);
  if (kind == ptNone) return;
  if (kind == ptLong) {
    // A size is a hint: one beyond 64 bits is the largest (or none).
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(size, &overflow);
    if (n == -1 && PyErr_Occurred()) throw EPythonErrorSet();
    info.Kind = ptUnicode;
    info.Size = overflow > 0 ? INT64_MAX : overflow < 0 ? 0 : n;
    return;
  }
  if (kind == ptType) {
    info.Kind = GetTypeKind(size);
    if (info.Kind == ptSpecific) {
      uint16_t subType = 0;
      info.DataType = SpecificTypeToDataType(size, subType);
    }
    return;
  }
  throw Exception("invalid inputsize, must be an `int` or Type Object");
}

void TPythonCursor::BindParameters(TPythonParamBinding& binding, PyObject* parameters, bool many) {
  TParamDescs& params = FRecordSet->GetCommand()->Params();
  const int32_t count = params.Count();
  std::unique_ptr<TPythonSequence> sizes;
  if (FInputSizes) {
    sizes = std::make_unique<TPythonSequence>(FInputSizes.Get());
    if (sizes->Count() != count) throw Exception(Format("incorrect number of inputsizes, expected %d", count));
  }
  auto rows = std::make_unique<TPythonSequence>(parameters);
  binding.RowCount = many ? static_cast<int32_t>(rows->Count()) : 1;
  binding.Params.assign(static_cast<size_t>(count), TPythonParamInfo());
  for (int32_t i = 0; i < count; ++i) {
    TPythonParamInfo& info = binding.Params[static_cast<size_t>(i)];
    if (sizes) GetInputSize(sizes->GetItem(i), info);
    info.Values.assign(static_cast<size_t>(binding.RowCount), TPythonParamValue());
  }
  if (!many) {
    FillParamValues(binding, 0, *rows);
  } else {
    binding.Rows.reserve(static_cast<size_t>(binding.RowCount));
    const bool listed = rows->Kind() == ptTuple || rows->Kind() == ptList || rows->Kind() == ptArray ||
                        rows->Kind() == ptIterator;
    for (int32_t r = 0; r < binding.RowCount; ++r) {
      PyObject* row = listed ? SequenceItem(rows->Container(), r) : rows->GetItem(r);
      if (PyTuple_Check(row) || PyList_Check(row)) {
        FillParamValues(binding, r, binding.KeepRow(row));
        continue;
      }
      auto adapter = std::make_unique<TPythonSequence>(row);
      FillParamValues(binding, r, *adapter);
      binding.Holders.push_back(std::move(adapter));
    }
  }
  binding.Holders.push_back(std::move(rows));
}

// items: a tuple, or a list only this binding holds.
void TPythonCursor::FillParamValues(TPythonParamBinding& binding, int32_t row, PyObject* items) {
  TParamDescs& params = FRecordSet->GetCommand()->Params();
  const int32_t count = params.Count();
  const Py_ssize_t given = PySequence_Fast_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < given && i < count; ++i) {
    const auto target = static_cast<int32_t>(i);
    TPythonParamValue& slot = binding.Params[static_cast<size_t>(target)].Values[static_cast<size_t>(row)];
    slot.Value = PySequence_Fast_GET_ITEM(items, i);
    slot.Kind = GetPythonKind(slot.Value);
    TakeParamValue(binding, slot, *params[target], target);
  }
  if (given != count) RaiseParameterCount(count, static_cast<int32_t>(given));
}

void TPythonCursor::FillParamValues(TPythonParamBinding& binding, int32_t row, TPythonSequence& values) {
  switch (values.Kind()) {
    case ptTuple: case ptList:
      FillParamValues(binding, row, binding.KeepRow(values.Container()));
      return;
    case ptArray: case ptIterator:  // a list of the adapter's own
      FillParamValues(binding, row, values.Container());
      return;
    default: break;
  }
  TParamDescs& params = FRecordSet->GetCommand()->Params();
  const int32_t count = params.Count();
  const int32_t given = static_cast<int32_t>(values.Count());
  // A placeholder left without a value would reach SQLite as NULL: every
  // parameter gets one, or the statement is refused before it runs.
  std::vector<bool> filled(static_cast<size_t>(count), false);
  std::string unknown;  // the first key that names no parameter
  bool byName = false;
  for (int32_t i = 0; i < given; ++i) {
    std::string key;
    PyObject* value = values.GetItem(i, key);
    int32_t target = i;
    if (!key.empty()) {
      byName = true;
      target = params.IndexOfName(key);
      if (target < 0) {
        if (unknown.empty()) unknown = key;
        continue;
      }
    }
    if (target >= count) continue;
    TPythonParamValue& slot = binding.Params[static_cast<size_t>(target)].Values[static_cast<size_t>(row)];
    slot.Value = value;
    slot.Kind = GetPythonKind(value);
    TakeParamValue(binding, slot, *params[target], target);
    filled[static_cast<size_t>(target)] = true;
  }
  if (byName) {
    for (int32_t i = 0; i < count; ++i) {
      if (filled[static_cast<size_t>(i)]) continue;
      std::string message = Format("no value for parameter `%s`", params[i]->GetName().c_str());
      if (!unknown.empty()) message += Format(" (`%s` names no parameter)", unknown.c_str());
      throw Exception(message);
    }
  }
  if (given != count) RaiseParameterCount(count, given);
  if (!unknown.empty()) throw Exception(Format("parameter `%s` not found", unknown.c_str()));
}

void TPythonCursor::RaiseParameterCount(int32_t expected, int32_t given) {
  throw Exception(Format("incorrect number of parameter values, expected %d, given %d", expected, given));
}

void TPythonCursor::BindParamsToCommand(TPythonParamBinding& binding, int32_t row, bool direct) {
  TParamDescs& params = FRecordSet->GetCommand()->Params();
  const bool all = row < 0;
  const int32_t first = all ? 0 : row;
  const int32_t last = all ? binding.RowCount - 1 : row;
  const int32_t arraySize = all ? std::max(binding.RowCount, 1) : 1;
  binding.FirstRow = first;
  for (int32_t i = 0; i < params.Count() && i < static_cast<int32_t>(binding.Params.size()); ++i) {
    TPythonParamInfo& info = binding.Params[static_cast<size_t>(i)];
    TParamDesc& param = *params[i];
    const uint16_t dataType = binding.DataType(i, first, last);
    param.SetDataType(dataType);
    param.SetSubDataType(0);
    if (param.GetArraySize() != arraySize) param.SetArraySize(arraySize);
    param.SetNull(true);
    for (int32_t r = first; r <= last && r < binding.RowCount; ++r) {
      TPythonParamValue& value = info.Values[static_cast<size_t>(r)];
      value.Direct = direct && value.Value && BindsDirectly(value, dataType);
      if (value.Value && !value.Direct) ForParameter(param, i, [&] { WriteParamValue(param, all ? r : 0, value); });
    }
  }
  // Converting the values may have run Python code (a Decimal's own
  // formatting): the statement runs only on a cursor still open.
  CheckOpen();
}

uint16_t TPythonParamBinding::DataType(int32_t param, int32_t first, int32_t last) const {
  const TPythonParamInfo& info = Params[static_cast<size_t>(param)];
  if (info.DataType != 0) return info.DataType;
  TPythonType kind = info.Kind;
  int64_t maxSize = kind != ptUnknown && info.Size > 0 ? info.Size : 0;
  for (int32_t r = first; r <= last && r < RowCount; ++r) {
    const TPythonParamValue& value = info.Values[static_cast<size_t>(r)];
    // The first value that is not None decides, unless an input size did.
    if (kind == ptUnknown || (kind == ptNone && value.Kind != ptUnknown)) kind = value.Kind;
    maxSize = std::max(maxSize, value.Size);
  }
  // A date binds as the date-time of its midnight, the form in which the
  // values of Date/Time columns (Extended too) reach SQL: a text of the
  // date alone would equal none of them.
  if (kind == ptDate) return dtDateTime;
  uint16_t subType = 0;
  return PythonKindToDataType(kind, maxSize, subType);
}

bool TPythonParamBinding::BindsAsOneBatch() const {
  for (size_t i = 0; i < Params.size(); ++i) {
    const auto param = static_cast<int32_t>(i);
    const uint16_t batchType = DataType(param, 0, RowCount - 1);
    for (int32_t r = 0; r < RowCount; ++r)
      if (Params[i].Values[static_cast<size_t>(r)].Kind != ptNone && !SameFamily(DataType(param, r, r), batchType))
        return false;
  }
  return true;
}

PyObject* TPythonParamBinding::KeepRow(PyObject* row) {
  Rows.emplace_back(PyList_Check(row) ? PyCheck(PyList_AsTuple(row)) : Py_NewRef(row));
  return Rows.back().Get();
}

bool TPythonParamBinding::GetParamValue(int32_t param, int32_t row, TParamValueView& view) {
  if (param < 0 || row < 0 || static_cast<size_t>(param) >= Params.size()) return false;
  const std::vector<TPythonParamValue>& values = Params[static_cast<size_t>(param)].Values;
  const size_t r = static_cast<size_t>(FirstRow) + static_cast<size_t>(row);
  if (r >= values.size() || !values[r].Direct) return false;
  const TPythonParamValue& value = values[r];
  switch (value.Kind) {
    case ptNone: view.Kind = TParamValueView::vkNull; return true;
    case ptBool: case ptLong:
      view.Kind = TParamValueView::vkInt64;
      view.Int = value.Int;
      return true;
    case ptFloat:
      view.Kind = TParamValueView::vkDouble;
      view.Double = value.Float;
      return true;
    case ptUnicode: case ptBytes: case ptBinary:
      view.Kind = value.Kind == ptUnicode ? TParamValueView::vkText : TParamValueView::vkBytes;
      view.Data = value.Data;
      view.Size = static_cast<size_t>(value.Size);
      return true;
    default: return false;
  }
}

void TPythonCursor::WriteParamValue(TParamDesc& param, int32_t item, const TPythonParamValue& given) {
  if (given.Kind == ptNone) {
    param.SetItemNull(item, true);
    return;
  }
  // The file keeps local times without a zone: an aware datetime is
  // written as the local time of the same moment; an aware time names no
  // moment and is refused.
  TPythonParamValue value = given;
  TPyRef local;
  if (value.Kind == ptDateTime || value.Kind == ptTime) {
    TPyRef zone(PyCheck(PyObject_GetAttrString(value.Value, "tzinfo")));
    if (zone.Get() != Py_None) {
      if (value.Kind == ptTime)
        throw EPythonError("DataError", "a time with tzinfo names no moment to take the local time of");
      TPyRef aware(PyCheck(PyObject_CallMethod(value.Value, "astimezone", nullptr)));
      TPyRef args(PyCheck(PyTuple_New(0)));
      TPyRef kwargs(PyCheck(Py_BuildValue("{s:O}", "tzinfo", Py_None)));
      TPyRef replace(PyCheck(PyObject_GetAttrString(aware.Get(), "replace")));
      local.Reset(PyCheck(PyObject_Call(replace.Get(), args.Get(), kwargs.Get())));
      value.Value = local.Get();
    }
  }
  uint16_t subType = 0;
  uint16_t valueType = value.Kind == ptBinary ? dtBytes : PythonKindToDataType(value.Kind, value.Size, subType);
  if (valueType == 0) throw Exception("unsupported value type");
  const uint16_t paramType = param.GetDataType();
  // A date goes in as a date-time value, as dates are bound.
  if (value.Kind == ptDate && (paramType == dtDate || paramType == dtDateTime)) {
    TPythonRawValue raw = PythonToValue(value.Value, value.Kind, valueType, FScratch);
    param.SetItemValue(item, Variant::Date(ReadUnaligned<double>(raw.Data)));
    return;
  }
  if (SameFamily(valueType, paramType)) {
    param.SetItemValue(item, PythonToVariant(value.Value));
    return;
  }
  // Otherwise the raw value converts into the parameter's type.
  TPythonRawValue raw = PythonToValue(value.Value, value.Kind, valueType, FScratch);
  param.SetItemValue(item, ConvertRawValue(*FRecordSet, raw, valueType, paramType));
}
