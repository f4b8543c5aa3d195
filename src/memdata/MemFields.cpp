// Field values of record buffers: null marks, the external form, variants,
// date forms, rounding and line-break conversion.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/CRTimeStamp.h"
#include "foundation/CLRMemory.h"
#include "memdata/MemData.h"
#include "memdata/MemFilter.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Numbers.h"

// dtExtended values are the 10 bytes of an x87 80-bit float.
static_assert(std::numeric_limits<long double>::digits == 64, "dtExtended needs the 80-bit long double");

namespace {

uint8_t* Rec(void* recBuf) { return static_cast<uint8_t*>(recBuf); }

[[noreturn]] void CannotConvert() { throw EConvertError("Cannot convert type"); }

// The external form of the date types: a day number, milliseconds of the
// day, milliseconds since 0001-01-01 (plus one day).
TDateFormat ExternalDateFormat(uint16_t dataType) {
  // Any type other than dtDate and dtTime falls to milliseconds. GetFieldData and PutFieldData
  // both pick the format here, so a value read out can be written back in the same form.
  return dataType == dtDate ? dfDate : dataType == dtTime ? dfTime : dfMSecs;
}

// Frees a non-native value copy when it goes out of scope.
struct CopyGuard {
  // Each call that answers a value together with a native flag can hand out a block the caller
  // must free. Filling the guard's two members directly from such a call covers early returns and
  // exceptions too.
  void* p = nullptr;
  // Starts true so that a guard no call has filled frees nothing.
  bool native = true;
  ~CopyGuard() {
    if (!native) Marshal::FreeMemory(p);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Length words

uint16_t TData::SlotLength(const TFieldDesc* field, const void* recBuf) {
  // Answers the stored length word, cut to what the slot can really hold, so that a damaged word
  // cannot send a reader past the slot or its heap block. Types without a length word answer 0 and
  // are read by their fixed size.
  if (!field->HasLengthPrefix()) return 0;
  const uint16_t len = ReadWord(static_cast<const uint8_t*>(recBuf) + field->Offset);
  // Units the inline slot holds after its length word (text keeps a NUL).
  int64_t capacity;
  switch (field->DataType()) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes: {
      // A heap block knows its capacity.
      const void* p = ReadPtr(static_cast<const uint8_t*>(recBuf) + field->DataOffset);
      // A nil heap pointer means no text was ever stored, so the length word is ignored.
      if (!p) return 0;
      const int64_t size = TStringHeap::SizeOf(p);
      // Text blocks include their terminator, one byte for 8-bit text and two for wide text, and
      // wide capacity counts 16-bit units. Byte blocks have no terminator.
      capacity = field->DataType() == dtExtString       ? size - 1
                 : field->DataType() == dtExtWideString ? (size - 2) / 2
                                                        : size;
      break;
    }
    // Two bytes of length word and two of terminator are taken off before halving: a Size of 24
    // leaves (24 - 4) / 2 = 10 units.
    case dtWideString: case dtWideStringAlt: capacity = (static_cast<int64_t>(field->Size) - 4) / 2; break;
    case dtBytes: case dtVarBytes: capacity = static_cast<int64_t>(field->Size) - 2; break;
    // Length word plus a one-byte terminator: a Size of 23 leaves 20 characters.
    default: capacity = static_cast<int64_t>(field->Size) - 3; break;  // 8-bit text and GUIDs
  }
  // A Size smaller than its own overhead would give a negative capacity, which must not reach the
  // cast to an unsigned word.
  if (capacity < 0) capacity = 0;
  return len > capacity ? static_cast<uint16_t>(capacity) : len;
}

// ---------------------------------------------------------------------------
// Null and changed marks

int64_t TData::IndicatorOffset(TFieldDesc* field) const {
  // Each field has one indicator byte, 1 for null. Those of ordinary fields follow the FDataSize
  // bytes of data, those of calculated fields follow the calculated data after the record. With
  // FDataSize 100, FieldNo 3 has its byte at 102, since field numbers start at 1.
  if (field->FieldDescKind == fdkCalculated)
    return static_cast<int64_t>(FRecordSize) + FCalcDataSize + field->ActualFieldNo - 1;
  return static_cast<int64_t>(FDataSize) + field->FieldNo - 1;
}

// A blob can be filled through its object without the record's null mark being touched. When a
// blob is marked null but its object holds data, the data wins: isNull is turned off and the mark
// in the record is corrected. It never turns a non-null field into a null one.
void TData::ResolveBlobNull(TFieldDesc* field, void* recBuf, bool& isNull) {
  if (!isNull || !field->IsBlob()) return;
  TSharedObject* obj = nullptr;
  if (field->HasParent()) {
    void* value = nullptr;
    uint16_t len = 0;
    bool blank = true, native = true;
    GetObjectAttributeValue(field, recBuf, value, len, blank, native);
    // Frees a non-native copy at the end of this block, so the object must be looked up from the
    // value before that.
    CopyGuard g{value, native};
    if (value) obj = GetObjectFromBuf(value);
  } else {
    obj = GetObjectFromBuf(Rec(recBuf) + field->DataOffset);
  }
  auto* blob = dynamic_cast<TBlob*>(obj);
  if (blob && blob->GetDataSize() != 0) {
    isNull = false;
    // Does nothing for a child field, which has no indicator byte here; for those the answer is
    // worked out again on each call.
    SetNull(field, recBuf, false);
  }
}

// Not a pure read: for a blob field it can clear the null mark in the record, through
// ResolveBlobNull. Any indicator value other than 1 counts as not null.
bool TData::GetNull(TFieldDesc* field, void* recBuf) {
  bool isNull;
  if (field->HasParent())
    isNull = GetObjectAttributeIsNull(field, recBuf);
  else
    isNull = Rec(recBuf)[IndicatorOffset(field)] == 1;
  if (isNull) ResolveBlobNull(field, recBuf, isNull);
  return isNull;
}

// A child field is made null by writing a nil value to its attribute. Clearing its null state
// needs no step here, because storing a value in the attribute is a separate call.
void TData::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  if (field->HasParent()) {
    if (value) PutObjectAttributeValue(field, recBuf, nullptr, 0);
    return;
  }
  Rec(recBuf)[IndicatorOffset(field)] = value ? 1 : 0;
  // The blob has to be emptied along with the mark, or the next GetNull would find data in it and
  // take the mark off again.
  if (value && field->IsBlob())
    if (auto* blob = dynamic_cast<TBlob*>(GetObjectFromBuf(Rec(recBuf) + field->DataOffset))) blob->Clear();
}

// ---------------------------------------------------------------------------
// Child fields (object attributes)

void TData::GetObjectAttributeValue(TFieldDesc* field, void* recBuf, void*& value, uint16_t& len, bool& isBlank,
                                    bool& native) {
  // Child values live inside the object of their topmost parent field. GetFieldFullName yields
  // that parent and the attribute path below it; the object is then taken from the parent's slot
  // and asked for the path. When native comes back false, the caller owns the value and has to
  // free it, which CopyGuard does.
  std::string path;
  TFieldDesc* top = nullptr;
  GetFieldFullName(field, path, top);
  auto* obj = dynamic_cast<TDBObject*>(GetObjectFromBuf(Rec(recBuf) + top->DataOffset));
  // No object, or one of another class, reads as a blank value. native is set to true so that the
  // caller's guard has nothing to free.
  if (!obj) {
    value = nullptr;
    len = 0;
    isBlank = true;
    native = true;
    return;
  }
  obj->GetAttributeValue(path, value, len, isBlank, native);
}

bool TData::GetObjectAttributeIsNull(TFieldDesc* field, void* recBuf) {
  std::string path;
  TFieldDesc* top = nullptr;
  GetFieldFullName(field, path, top);
  auto* obj = dynamic_cast<TDBObject*>(GetObjectFromBuf(Rec(recBuf) + top->DataOffset));
  // A child whose parent slot holds no object counts as null.
  return obj ? obj->GetAttributeIsNull(path) : true;
}

void TData::PutObjectAttributeValue(TFieldDesc* field, void* recBuf, const void* value, uint16_t len) {
  std::string path;
  TFieldDesc* top = nullptr;
  GetFieldFullName(field, path, top);
  // Without an object in the parent's slot the call leaves everything as it is.
  if (auto* obj = dynamic_cast<TDBObject*>(GetObjectFromBuf(Rec(recBuf) + top->DataOffset)))
    obj->SetAttributeValue(path, value, len);
}

// ---------------------------------------------------------------------------
// External form

void TData::GetField(TFieldDesc* field, void* recBuf, void* dest, uint16_t& destLen, bool needConvert,
                     bool& isBlank) {
  // Copies a field's value into dest in its external form. destLen and isBlank are set before any
  // early return, so a caller may pass a nil dest just to ask whether the field is null.
  destLen = 0;
  isBlank = GetNull(field, recBuf);
  if (!dest) return;
  const uint16_t dt = field->DataType();
  // A null value leaves dest untouched, except for complex fields that are neither heap-stored nor
  // variants: they go on, so that the caller still receives what the slot holds, such as a blob's
  // object handle.
  if (isBlank && (!field->IsComplex() || IsHeapDataType(dt) || dt == dtVariant)) return;
  CopyGuard g;
  uint16_t len = 0;
  void* value;
  if (field->HasParent()) {
    bool blank = true;
    // The guard keeps a copied attribute value alive until GetFieldData has read it, and frees it
    // on return.
    GetObjectAttributeValue(field, recBuf, g.p, len, blank, g.native);
    value = g.p;
    if (!value) return;
  } else {
    value = Rec(recBuf) + field->DataOffset;
    len = SlotLength(field, recBuf);
  }
  // len goes in as the stored length and comes back as the length written, which can be larger
  // when line breaks are expanded.
  GetFieldData(field, value, len, dest, needConvert);
  destLen = len;
  if (isBlank || len == 0) return;
  switch (field->GetDataType()) {
    case dtString: case dtExtString:
      // Which trim switch applies depends on whether the field is fixed-length. Trailing blanks
      // and NULs both go: "AB" followed by two blanks has length 4, ends with length 2, and gets a
      // new terminator at index 2.
      if (field->Fixed ? FTrimFixedChar : FTrimVarChar) {
        char* s = static_cast<char*>(dest);
        while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\0')) --len;
        s[len] = '\0';
        destLen = len;
      }
      break;
    case dtWideString: case dtExtWideString:
      if (field->Fixed ? FTrimFixedChar : FTrimVarChar) {
        // dest is an untyped caller buffer that may sit at an odd address, so units are read and
        // written through the unaligned helpers.
        auto* s = static_cast<uint8_t*>(dest);
        while (len > 0) {
          char16_t u = ReadUnaligned<char16_t>(s + 2 * (len - 1));
          if (u != u' ' && u != u'\0') break;
          --len;
        }
        WriteUnaligned<char16_t>(s + 2 * len, u'\0');
        destLen = len;
      }
      break;
    case dtBytes:
      // Short values are filled up with zeros to the field's full length, so dest keeps no
      // leftover bytes: 5 stored bytes in a field of length 8 are followed by 3 zeros.
      if (field->GetLength() > len)
        std::memset(static_cast<uint8_t*>(dest) + len, 0, field->GetLength() - len);
      break;
    default:
      break;
  }
}

// Translates one stored value into its external form. For the heap types src holds a pointer to
// the data, for the others the data itself. dest must have room for the field's length plus a
// terminator for text, and 8 bytes for the numeric types that are widened.
void TData::GetFieldData(TFieldDesc* field, const void* src, uint16_t& len, void* dest, bool) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dest);
  switch (field->DataType()) {
    case dtString: case dtExtString: {
      const char* text = field->DataType() == dtExtString ? static_cast<const char*>(ReadPtr(s))
                                                          : reinterpret_cast<const char*>(s);
      // A nil heap pointer reads as empty text, whatever the length word says.
      if (!text) len = 0;
      if (NeedConvertEOL()) {
        // The expanded text is cut at the field's length, so a full field with line feeds loses
        // characters at its end.
        len = static_cast<uint16_t>(ExpandLineBreaksAnsi(text ? text : "", len, reinterpret_cast<char*>(d),
                                                         field->GetLength()));
      } else {
        if (len) std::memcpy(d, text, len);
        d[len] = 0;
      }
      break;
    }
    case dtWideString: case dtExtWideString: {
      const uint8_t* text = field->DataType() == dtExtWideString ? static_cast<const uint8_t*>(ReadPtr(s)) : s;
      if (!text) len = 0;
      if (NeedConvertEOL()) {
        // The conversion runs on two aligned strings, because both the slot and dest may be
        // unaligned. The output has one unit more than the field's length for the terminator, and
        // len + 1 units are copied back to carry it along.
        std::u16string w(len, u'\0');
        if (len) std::memcpy(w.data(), text, 2u * len);
        std::u16string out(static_cast<size_t>(field->GetLength()) + 1, u'\0');
        len = static_cast<uint16_t>(ExpandLineBreaksWide(w.data(), len, out.data(), field->GetLength()));
        std::memcpy(d, out.data(), 2u * (len + 1u));
      } else {
        if (len) std::memcpy(d, text, 2u * len);
        WriteUnaligned<char16_t>(d + 2u * len, u'\0');
      }
      break;
    }
    case dtUInt32:
      // Widened to 64 bits; PutFieldData expects the same width when the value comes back.
      WriteUnaligned<uint64_t>(d, ReadUnaligned<uint32_t>(s));
      break;
    case dtSingle:
      // Handed out as a 64-bit float, the form PutFieldData reads and range-checks.
      WriteUnaligned<double>(d, ReadUnaligned<float>(s));
      break;
    case dtFMTBCD:
      std::memcpy(d, s, 34);
      break;
    case dtDate: case dtTime: case dtDateTime:
      GetDateFromBuf(s, d, field->HasParent(), ExternalDateFormat(field->DataType()));
      break;
    case dtVarBytes: case dtExtVarBytes: {
      const uint8_t* bytes = field->DataType() == dtExtVarBytes ? static_cast<const uint8_t*>(ReadPtr(s)) : s;
      if (!bytes) len = 0;
      // The external form of variable bytes starts with its own 16-bit length word, so dest needs
      // len + 2 bytes.
      WriteWord(d, len);
      if (len) std::memcpy(d + 2, bytes, len);
      break;
    }
    case dtBytes:
      if (len) std::memcpy(d, s, len);
      break;
    case dtGuid:
      if (len) std::memcpy(d, s, len);
      d[len] = 0;
      break;
    case dtVariant: {
      // dest has to be a constructed Variant, since it is assigned to and not filled as raw
      // memory. A slot without an object gives an empty Variant.
      auto* obj = static_cast<TVariantObject*>(GetObjectFromBuf(s));
      *static_cast<Variant*>(dest) = obj ? obj->Value : Variant();
      break;
    }
    default:
      // For a blob just the 8 bytes of the slot are copied, which lead to the object; its contents
      // stay where they are.
      std::memcpy(d, s, field->IsBlob() ? 8u : static_cast<size_t>(field->Size));
      break;
  }
}

void TData::GetFieldValueBuffer(TFieldDesc*, void* value, uint16_t&, uint16_t&, bool&, bool&, void*& outValue,
                                bool& native) {
  // The base answers the address in the record itself. An override may answer a converted copy
  // with native set to false, which the callers then free.
  outValue = value;
  native = true;
}

void TData::PutField(TFieldDesc* field, void* recBuf, const void* value, uint16_t len, bool needConvert,
                     bool noRound) {
  // Checked before the record is touched. A constraint that also refers to other fields is passed
  // over here.
  if (field->Constraint && !field->Constraint->RefersOtherFields) CheckFieldConstraint(field, value, len, recBuf);
  if (!value) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field->HasParent()) {
    PutObjectAttributeValue(field, recBuf, value, len);
    return;
  }
  uint8_t* rec = Rec(recBuf);
  // The data lies at DataOffset and its length word at Offset. The marks are set after the data,
  // so a value that PutFieldData refuses with an exception leaves both marks as they were.
  if (field->HasLengthPrefix()) {
    PutFieldData(field, rec + field->DataOffset, rec + field->Offset, value, len, needConvert, noRound);
    const uint16_t dt = field->DataType();
    // Empty text becomes null when either switch is on. The types are tested as a range of codes,
    // so this relies on the text types being numbered from dtString to dtExtWideString. The length
    // word is read back because PutFieldData may have cut the value.
    bool empty = dt >= dtString && dt <= dtExtWideString && ReadWord(rec + field->Offset) == 0 &&
                 (EmptyStringAsNullA || EmptyStringAsNullB);
    SetNull(field, recBuf, empty);
  } else {
    PutFieldData(field, rec + field->DataOffset, nullptr, value, len, needConvert, noRound);
    SetNull(field, recBuf, false);
  }
  SetChanged(field, recBuf, true);
}

// The counterpart of GetFieldData: takes the external form and stores it in the slot. lenBuf is
// nil for types without a length word, and setLen then does nothing.
void TData::PutFieldData(TFieldDesc* field, void* valueBuf, void* lenBuf, const void* value, uint16_t len,
                         bool, bool noRound) {
  auto* d = static_cast<uint8_t*>(valueBuf);
  const auto* s = static_cast<const uint8_t*>(value);
  auto setLen = [&](uint16_t l) {
    if (lenBuf) WriteWord(lenBuf, l);
  };
  switch (field->DataType()) {
    case dtString: case dtExtString: {
      // Text longer than the field is cut without an error: 12 characters for a Length of 10 store
      // the first 10.
      uint16_t l = std::min<uint16_t>(len, field->Length);
      if (field->DataType() == dtExtString) {
        void* old = ReadPtr(d);
        // The new block is made and filled before the old one is freed. The source may thus lie in
        // the old block, and a failed allocation leaves the slot with its old pointer.
        void* p = StringHeap()->AllocStr(reinterpret_cast<const char*>(s), l);
        StringHeap()->Deallocate(old);
        WritePtr(d, p);
      } else {
        if (l) std::memcpy(d, s, l);
        d[l] = 0;
      }
      setLen(l);
      break;
    }
    case dtWideString: case dtExtWideString: {
      uint16_t l = std::min<uint16_t>(len, field->Length);
      if (field->DataType() == dtExtWideString) {
        // The source may be unaligned: copied bytewise, no aligned copy first.
        void* old = ReadPtr(d);
        // Two bytes per unit plus two for the terminator; SlotLength counts on this size when it
        // works out the capacity.
        auto* p = static_cast<uint8_t*>(StringHeap()->Allocate(2 * l + 2));
        if (l) std::memcpy(p, s, 2u * l);
        WriteUnaligned<char16_t>(p + 2u * l, u'\0');
        StringHeap()->Deallocate(old);
        WritePtr(d, p);
      } else {
        if (l) std::memcpy(d, s, 2u * l);
        WriteUnaligned<char16_t>(d + 2u * l, u'\0');
      }
      setLen(l);
      break;
    }
    case dtSingle: {
      // The external form is a 64-bit float: one beyond the 32-bit range is
      // refused, never turned into another value.
      const double v = ReadUnaligned<double>(s);
      // Infinities and NaN pass the test, as a 32-bit float can hold them.
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
        throw EConvertError(Format("Value %s is out of range for field %s", FloatToStr(v), field->Name));
      WriteUnaligned<float>(d, static_cast<float>(v));
      break;
    }
    case dtUInt32: {
      // The external form is 64 bits wide.
      const uint64_t v = ReadUnaligned<uint64_t>(s);
      // 4294967295 is the largest value stored; 4294967296 would wrap to 0 in the cast and is
      // refused.
      if (v > UINT32_MAX)
        throw EConvertError(Format("Value %s is out of range for field %s", std::to_string(v), field->Name));
      WriteUnaligned<uint32_t>(d, static_cast<uint32_t>(v));
      break;
    }
    case dtFloat: {
      double v = ReadUnaligned<double>(s);
      // noRound stores the caller's value bit for bit; otherwise it is rounded to the field's
      // Scale.
      WriteUnaligned<double>(d, noRound ? v : RoundToScale(v, field->Scale));
      break;
    }
    case dtDate: case dtTime: case dtDateTime:
      PutDateToBuf(d, s, field->HasParent(), ExternalDateFormat(field->DataType()));
      break;
    case dtBytes: {
      uint16_t l = std::min<uint16_t>(len, field->Length);
      if (l) std::memcpy(d, s, l);
      // The length word records the bytes really given. The rest of the slot is not cleared here;
      // GetField fills it up with zeros when reading.
      setLen(l);
      break;
    }
    case dtVarBytes: case dtExtVarBytes: {
      const bool heap = field->DataType() == dtExtVarBytes;
      // A nil source stores an empty value. For the heap form the block is freed and the pointer
      // cleared, so that no stale address stays in the slot.
      if (!s) {
        if (heap) {
          StringHeap()->Deallocate(ReadPtr(d));
          WritePtr(d, nullptr);
        }
        setLen(0);
        break;
      }
      // The length comes from the word at the front of the value, not from the len argument, and
      // the bytes start after that word.
      uint16_t l = std::min<uint16_t>(ReadWord(s), field->Length);
      if (heap) {
        void* p = StringHeap()->Allocate(l);
        if (l) std::memcpy(p, s + 2, l);
        StringHeap()->Deallocate(ReadPtr(d));
        WritePtr(d, p);
      } else if (l) {
        std::memcpy(d, s + 2, l);
      }
      setLen(l);
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetObjectFromBuf(d));
      if (obj) obj->Value = *static_cast<const Variant*>(value);
      break;
    }
    case dtGuid: {
      // A GUID in braces has 38 characters, the most that is stored. A field Length of 0 stands
      // for that full size.
      uint16_t l = std::min<uint16_t>(len, std::min<uint16_t>(field->Length ? field->Length : 38, 38));
      if (l) std::memcpy(d, s, l);
      d[l] = 0;
      setLen(l);
      break;
    }
    default:
      std::memcpy(d, s, field->IsBlob() ? 8u : static_cast<size_t>(field->Size));
      break;
  }
}

// ---------------------------------------------------------------------------
// Dates

void TData::GetDateFromBuf(const void* buf, void* dest, bool, TDateFormat format) {
  // The slot holds a floating-point day number for each date type; the format decides just the
  // external form. dfDate and dfTime write 4 bytes to dest, the other two write 8.
  double dt = ReadUnaligned<double>(buf);
  switch (format) {
    case dfMSecs: {
      TTimeStamp ts = DateTimeToTimeStamp(dt);
      TimeStampToDateTime(ts);  // refuses dates before 0001-01-01
      WriteUnaligned<double>(dest, TimeStampToMSecs(ts));
      break;
    }
    case dfDateTime:
      WriteUnaligned<double>(dest, dt);
      break;
    case dfTime:
      WriteUnaligned<int32_t>(dest, DateTimeToTimeStamp(dt).Time);
      break;
    case dfDate:
      WriteUnaligned<int32_t>(dest, DateTimeToTimeStamp(dt).Date);
      break;
  }
}

void TData::PutDateToBuf(void* buf, const void* source, bool, TDateFormat format) {
  double result = 0;
  switch (format) {
    case dfMSecs: {
      // Fractions of a millisecond are dropped before the value is split into day and time.
      double ms = std::trunc(ReadUnaligned<double>(source));
      result = TimeStampToDateTime(MSecsToTimeStamp(ms));
      break;
    }
    case dfDateTime:
      result = ReadUnaligned<double>(source);
      break;
    case dfDate: {
      TTimeStamp ts;
      ts.Date = ReadUnaligned<int32_t>(source);
      ts.Time = 0;
      result = TimeStampToDateTime(ts);
      break;
    }
    case dfTime: {
      TTimeStamp ts;
      // A time without a date is put on the day DateDelta, the zero day of the stored form, so the
      // slot holds a plain fraction of a day: 43,200,000 ms becomes 0.5.
      ts.Date = DateDelta;
      ts.Time = ReadUnaligned<int32_t>(source);
      result = TimeStampToDateTime(ts);
      break;
    }
  }
  WriteUnaligned<double>(buf, result);
}

// ---------------------------------------------------------------------------
// Rounding and line breaks

double RoundToScale(double x, int scale) {
  // Rounds to scale decimals, halves away from zero, by scaling up, adding a half and truncating.
  // With scale 2, 0.125 becomes 12.5, then 13, then 0.13, and -0.125 becomes -0.13. Values that
  // rounding cannot sensibly change come back untouched, as they do for a scale of 0 or less.
  if (scale <= 0 || x == 0 || !std::isfinite(x)) return x;
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  // The exponent bits are tested directly: 0 marks a subnormal number, and 50 or more above the
  // bias of 1023 means a magnitude from 2^50, where neighbouring doubles lie at least 0.25 apart.
  if (exponent == 0 || exponent - 1023 >= 50) return x;
  double m = std::pow(10.0, scale);
  // A scale above 308 makes the factor infinite, and the division at the end would be meaningless.
  if (!std::isfinite(m)) return x;
  double y = x * m;
  // Truncation stays in floating point: beyond 2^52 there is no fraction.
  if (!std::isfinite(y) || std::fabs(y) >= 4503599627370496.0) return x;
  // Nothing to round. Returning x instead of y / m keeps multiplication and division from altering
  // its last bits.
  if (y == std::trunc(y)) return x;
  y += std::signbit(x) ? -0.5 : 0.5;
  return std::trunc(y) / m;
}

namespace {

// Turns each lone LF into CR LF, leaves existing pairs and lone CRs alone, and returns the units
// written without the terminator: "a", LF, "b" gives 4. dest must hold capacity + 1 units. The
// load and store functions hide alignment and byte order, so one loop serves every form.
template <typename Ch, typename Load, typename Store>
int ExpandLineBreaks(const Ch* source, int sourceLen, Ch* dest, int capacity, Load load, Store store) {
  int si = 0, di = 0;
  while (si < sourceLen && di < capacity) {
    Ch c = load(source + si);
    // A NUL ends the text even before sourceLen is reached; CollapseLineBreaks has no such stop
    // and copies NULs.
    if (c == 0) break;
    Ch next = si + 1 < sourceLen ? load(source + si + 1) : Ch(0);
    if (c == Ch('\r') && next == Ch('\n')) {
      // With one unit left the pair runs one past capacity, into the place kept for the
      // terminator. With capacity 3, "ab" and LF write four units; di is then pulled back from 4
      // to 3 and the terminator replaces the LF.
      store(dest + di++, Ch('\r'));
      store(dest + di++, Ch('\n'));
      si += 2;
    } else if (c == Ch('\n')) {
      store(dest + di++, Ch('\r'));
      store(dest + di++, Ch('\n'));
      ++si;
    } else {
      store(dest + di++, c);
      ++si;
    }
  }
  if (di > capacity) di = capacity;
  store(dest + di, Ch(0));
  return di;
}

// The reverse of ExpandLineBreaks: a CR is dropped when an LF follows it, and a lone CR is kept.
// "a", CR, LF, "b" shrinks from 4 units to 3. The result is never longer than the source, and dest
// again needs one unit beyond capacity.
template <typename Ch, typename Load, typename Store>
int CollapseLineBreaks(const Ch* source, int sourceLen, Ch* dest, int capacity, Load load, Store store) {
  int si = 0, di = 0;
  while (si < sourceLen && di < capacity) {
    Ch c = load(source + si);
    if (c == Ch('\r') && si + 1 < sourceLen && load(source + si + 1) == Ch('\n')) {
      // Skips just the CR; the next turn of the loop copies the LF, after testing the capacity
      // again.
      ++si;
      continue;
    }
    store(dest + di++, c);
    ++si;
  }
  store(dest + di, Ch(0));
  return di;
}

// Builds the unit from its two bytes, high byte first, so the loops can compare with ordinary
// constants. The bytes 00 0A load as LF; read low byte first they would be 0x0A00 and no line
// break would be found.
char16_t LoadBE(const char16_t* p) {
  uint8_t b[2];
  std::memcpy(b, p, 2);
  return static_cast<char16_t>((b[0] << 8) | b[1]);
}
// Writes the high byte first, so converted text stays in the byte order it came in.
void StoreBE(char16_t* p, char16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
  std::memcpy(p, b, 2);
}
template <typename Ch>
Ch LoadLE(const Ch* p) {
  // Goes through the unaligned helper because text in a record buffer can start at an odd address.
  return ReadUnaligned<Ch>(p);
}
template <typename Ch>
void StoreLE(Ch* p, Ch v) {
  WriteUnaligned<Ch>(p, v);
}

}  // namespace

// In this function and the five below, lengths and capacity count characters or 16-bit units, not
// bytes, and exclude the terminator.
int ExpandLineBreaksAnsi(const char* source, int sourceLen, char* dest, int capacity) {
  return ExpandLineBreaks<char>(source, sourceLen, dest, capacity, LoadLE<char>, StoreLE<char>);
}
int CollapseLineBreaksAnsi(const char* source, int sourceLen, char* dest, int capacity) {
  return CollapseLineBreaks<char>(source, sourceLen, dest, capacity, LoadLE<char>, StoreLE<char>);
}
int ExpandLineBreaksWide(const char16_t* source, int sourceLen, char16_t* dest, int capacity) {
  return ExpandLineBreaks<char16_t>(source, sourceLen, dest, capacity, LoadLE<char16_t>, StoreLE<char16_t>);
}
int CollapseLineBreaksWide(const char16_t* source, int sourceLen, char16_t* dest, int capacity) {
  return CollapseLineBreaks<char16_t>(source, sourceLen, dest, capacity, LoadLE<char16_t>, StoreLE<char16_t>);
}
// Source and destination are both big-endian; the added CRs are stored in that order too.
int ExpandLineBreaksWideBE(const char16_t* source, int sourceLen, char16_t* dest, int capacity) {
  return ExpandLineBreaks<char16_t>(source, sourceLen, dest, capacity, LoadBE, StoreBE);
}
int CollapseLineBreaksWideBE(const char16_t* source, int sourceLen, char16_t* dest, int capacity) {
  return CollapseLineBreaks<char16_t>(source, sourceLen, dest, capacity, LoadBE, StoreBE);
}

// ---------------------------------------------------------------------------
// Variants

void TData::GetFieldBuf(TFieldDesc* field, void* recBuf, void*& value, uint16_t& len, uint16_t& dataType,
                        bool& hasParent, bool& fixed, bool& isBlank, bool& native) {
  // The type the value is answered in is the descriptor's own answer: a
  // record set that converts values on reading (a mapped field) answers the
  // converted type, and its GetFieldValueBuffer hands back a copy in that
  // form.
  dataType = field->GetDataType();
  // All outputs but isBlank get a defined value before the branches, so a null field comes back
  // with a nil value, length 0 and nothing to free. If native ends up false, the caller owns
  // value.
  hasParent = field->HasParent();
  fixed = field->Fixed;
  native = true;
  len = 0;
  value = nullptr;
  if (hasParent) {
    GetObjectAttributeValue(field, recBuf, value, len, isBlank, native);
    return;
  }
  isBlank = GetNull(field, recBuf);
  // As in GetField, complex fields that are not heap-stored still get their address when null; the
  // others keep the nil value.
  if (isBlank && !(field->IsComplex() && !IsHeapDataType(field->DataType()))) return;
  len = SlotLength(field, recBuf);
  GetFieldValueBuffer(field, Rec(recBuf) + field->DataOffset, len, dataType, hasParent, fixed, value, native);
  // A copy holds at most the field's length of a converted value: an
  // override that answers more is not believed past it.
  if (!native && ::HasLengthPrefix(dataType) && len > field->GetLength()) len = field->GetLength();
}

void TData::GetFieldPtr(TFieldDesc* field, void* recBuf, void*& value, uint16_t& len, bool& isBlank,
                        bool& native) {
  // Answers the stored value itself, without the conversion step of GetFieldBuf. For a field
  // without a parent the slot address is given even when the field is null, so isBlank has to be
  // looked at first.
  if (field->HasParent()) {
    GetObjectAttributeValue(field, recBuf, value, len, isBlank, native);
    return;
  }
  isBlank = GetNull(field, recBuf);
  value = Rec(recBuf) + field->DataOffset;
  len = SlotLength(field, recBuf);
  native = true;
}

bool TData::CanCopyFieldValue(TFieldDesc* a, TFieldDesc* b) const {
  // Blobs are excluded because their slot leads to an object, so copying the slot would not copy
  // the contents. Byte fields must also agree in Length.
  return a->DataType() == b->DataType() && (a->DataType() != dtBytes || a->Length == b->Length) && !a->IsBlob();
}

Variant TData::GetBlobAsVariant(TBlob* blob) {
  // A null blob gives Null, which differs from the empty byte array of a blob that is merely
  // empty.
  if (blob->IsNull()) return Variant::Null();
  return VarArrayOfBytes(blob->GetAsBytes());
}

// Reads the value as it is stored, by DataType(). GetFieldValueAsVariant goes through GetFieldBuf
// instead and sees the converted type and value. useRollback matters for blob types alone.
Variant TData::GetFieldAsVariant(TFieldDesc* field, void* recBuf, bool useRollback) {
  if (GetNull(field, recBuf)) return Variant::Null();
  CopyGuard g;
  uint16_t len = 0;
  void* value;
  if (field->HasParent()) {
    bool blank = true;
    GetObjectAttributeValue(field, recBuf, g.p, len, blank, g.native);
    value = g.p;
    if (!value) return Variant::Null();  // the object answers no address
  } else {
    value = Rec(recBuf) + field->DataOffset;
    len = SlotLength(field, recBuf);
  }
  return GetDataAsVariant(value, len, field->DataType(), field->SubDataType(), field->HasParent(), field->Fixed,
                          useRollback);
}

namespace {
// Maps a heap type to its inline twin, for values whose characters or bytes lie directly at the
// address. Under the heap code GetDataAsVariant would take the first of them for a pointer.
uint16_t InlineType(uint16_t dt) {
  switch (dt) {
    case dtExtString: return dtString;
    case dtExtWideString: return dtWideString;
    case dtExtVarBytes: return dtVarBytes;
    default: return dt;
  }
}
}  // namespace

Variant TData::GetFieldValueAsVariant(TFieldDesc* field, void* recBuf, bool useRollback, bool asInline) {
  CopyGuard g;
  uint16_t len = 0, dt = 0;
  bool hasParent = false, fixed = false, blank = false;
  // Fills the guard's own members, so a converted copy is freed once the variant has been made
  // from it.
  GetFieldBuf(field, recBuf, g.p, len, dt, hasParent, fixed, blank, g.native);
  if (blank || !g.p) return Variant::Null();
  if (asInline) dt = InlineType(dt);
  return GetDataAsVariant(g.p, len, dt, field->SubDataType(), hasParent, fixed, useRollback);
}

Variant TData::GetBufferValueAsVariant(TFieldDesc* field, void* value, uint16_t len, bool useRollback,
                                       bool asInline) {
  // Does for a value outside a record what GetFieldValueAsVariant does for one inside. It makes no
  // null test, as there is no record whose mark it could read.
  CopyGuard g;
  uint16_t dt = field->GetDataType();
  bool hasParent = field->HasParent(), fixed = field->Fixed;
  GetFieldValueBuffer(field, value, len, dt, hasParent, fixed, g.p, g.native);
  // The same cap as in GetFieldBuf, needed again because this path calls GetFieldValueBuffer
  // directly.
  if (!g.native && ::HasLengthPrefix(dt) && len > field->GetLength()) len = field->GetLength();
  if (asInline) dt = InlineType(dt);
  return GetDataAsVariant(g.p, len, dt, field->SubDataType(), hasParent, fixed, useRollback);
}

Variant TData::GetDataAsVariant(const void* value, uint16_t len, uint16_t dataType, uint16_t, bool hasParent,
                                bool fixed, bool useRollback) {
  // The one place where stored bytes become a variant; the methods above differ just in how they
  // find the address, length and type. The value is read at its stored width, not in the external
  // form of GetFieldData.
  const auto* p = static_cast<const uint8_t*>(value);
  switch (dataType) {
    case dtString: case dtExtString: {
      const char* s = dataType == dtExtString ? static_cast<const char*>(ReadPtr(p)) : reinterpret_cast<const char*>(p);
      if (!s) len = 0;
      // Trims by the same switches as GetField, but only shortens the length, since s points at
      // the stored text, which must not change.
      if (fixed ? FTrimFixedChar : FTrimVarChar)
        while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\0')) --len;
      return Variant(std::string(s ? s : "", len));
    }
    case dtWideString: case dtExtWideString: {
      const uint8_t* s = dataType == dtExtWideString ? static_cast<const uint8_t*>(ReadPtr(p)) : p;
      if (!s) len = 0;
      std::u16string w(len, u'\0');
      if (len) std::memcpy(w.data(), s, 2u * len);
      if (fixed ? FTrimFixedChar : FTrimVarChar)
        while (!w.empty() && (w.back() == u' ' || w.back() == u'\0')) w.pop_back();
      return Variant(std::move(w));
    }
    case dtInt8: return Variant(ReadUnaligned<int8_t>(p));
    case dtInt16: return Variant(ReadUnaligned<int16_t>(p));
    case dtInt32: return Variant(ReadUnaligned<int32_t>(p));
    case dtInt64: return Variant(static_cast<long long>(ReadUnaligned<int64_t>(p)));
    case dtUInt8: return Variant(ReadUnaligned<uint8_t>(p));
    case dtUInt16: return Variant(ReadUnaligned<uint16_t>(p));
    case dtUInt32: return Variant(ReadUnaligned<uint32_t>(p));
    case dtUInt64: return Variant(static_cast<unsigned long long>(ReadUnaligned<uint64_t>(p)));
    case dtSingle: return Variant(static_cast<double>(ReadUnaligned<float>(p)));
    case dtFloat: case dtCurrency: return Variant(ReadUnaligned<double>(p));
    case dtExtended: {
      // Ten bytes carry the whole value; the rest of the variable is padding. The variant holds a
      // 64-bit float, so digits beyond that precision are lost.
      long double v = 0;
      std::memcpy(&v, p, 10);
      return Variant(static_cast<double>(v));
    }
    case dtBCD: return Variant(Currency::FromRaw(ReadUnaligned<int64_t>(p)));
    case dtFMTBCD: return VarFMTBcdCreate(ReadUnaligned<TBcd>(p));
    case dtDate: {
      int32_t d;
      GetDateFromBuf(p, &d, hasParent, dfDate);
      // The external day number counts from year 1; taking off DateDelta gives the day count that
      // variants use.
      return Variant::Date(static_cast<double>(d) - DateDelta);
    }
    case dtTime: {
      int32_t t;
      GetDateFromBuf(p, &t, hasParent, dfTime);
      // Milliseconds become a fraction of a day: 21,600,000 gives 0.25.
      return Variant::Date(static_cast<double>(t) / MSecsPerDay);
    }
    case dtDateTime: {
      double ms;
      GetDateFromBuf(p, &ms, hasParent, dfMSecs);
      return Variant::Date(TimeStampToDateTime(MSecsToTimeStamp(std::trunc(ms))));
    }
    case dtSQLTimeStamp: case dtSQLTimeStampOffset: {
      // The zone part of code 25 is not read here.
      Variant v;
      MakeSQLTimeStampVariant(v, ReadUnaligned<TSQLTimeStamp>(p));
      return v;
    }
    // Any nonzero word is true, so 1 and 0xFFFF read alike.
    case dtBoolean: return Variant(ReadUnaligned<uint16_t>(p) != 0);
    case dtBytes: case dtVarBytes: case dtExtVarBytes: {
      const uint8_t* b = dataType == dtExtVarBytes ? static_cast<const uint8_t*>(ReadPtr(p)) : p;
      if (!b) len = 0;
      return VarArrayOfBytes(std::span<const uint8_t>(b, len));
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = dynamic_cast<TBlob*>(GetObjectFromBuf(p));
      if (!blob) return Variant::Null();
      // Shows the blob's rollback state for this one read. Nothing is switched when the blob
      // already shows it or has none, so a setting made elsewhere is not undone at the end.
      bool switched = useRollback && !blob->GetUseRollback() && blob->HasRollback();
      if (switched) blob->SetUseRollback(true);
      // Switches back on every way out, including the returns below and an exception while the
      // contents are copied.
      struct Back {
        TBlob* b;
        bool on;
        ~Back() {
          if (on) b->SetUseRollback(false);
        }
      } back{blob, switched};
      // Tested after the switch, because the rollback contents may be null where the current ones
      // are not, and the other way round.
      if (blob->IsNull()) return Variant::Null();
      if (dataType == dtBlob) return VarArrayOfBytes(blob->GetAsBytes());
      if (dataType == dtMemo) return Variant(blob->GetAsString());
      return Variant(blob->GetAsWideString());
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetObjectFromBuf(p));
      return obj ? obj->Value : Variant();
    }
    case dtGuid:
      if (len == 0) return Variant("{00000000-0000-0000-0000-000000000000}");
      return Variant(std::string(reinterpret_cast<const char*>(p), len));
    default:
      throw EConvertError(Format("Cannot convert type %d", dataType));
  }
}

void TData::PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value, bool noRound) {
  // An empty variant and Null are treated alike, and neither is converted: they set the null mark.
  if (value.IsEmptyOrNull()) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  try {
    if (!field->HasParent()) {
      uint8_t* rec = Rec(recBuf);
      // Types with a length word pass their Length, the limit in characters, units or bytes. The
      // others pass the slot's Size, which PutDataFromVariant uses to tell one-byte from two-byte
      // slots.
      if (field->HasLengthPrefix())
        PutDataFromVariant(rec + field->DataOffset, rec + field->Offset, field->DataType(), field->Length,
                           field->Scale, false, value, noRound);
      else
        PutDataFromVariant(rec + field->DataOffset, nullptr, field->DataType(), static_cast<uint16_t>(field->Size),
                           field->Scale, false, value, noRound);
    } else {
      CopyGuard g;
      uint16_t len = 0;
      bool blank = true;
      // The value is written straight to the address the object answers. No length word is passed
      // for a child.
      GetObjectAttributeValue(field, recBuf, g.p, len, blank, g.native);
      // Without an object (or an attribute address) there is nowhere to
      // store the value: refused rather than written through nil.
      if (!g.p) throw Exception(Format("Field %s has no object to hold its value", field->Name));
      PutDataFromVariant(g.p, nullptr, field->DataType(), field->Length, field->Scale, true, value, noRound);
    }
  } catch (const ERangeError& e) {
    // Name the field whose type cannot hold the value.
    throw EConvertError(Format("%s for field %s", e.Message(), field->Name));
  }
  // Reached once the value has been stored; a failed conversion leaves the null and changed marks
  // as they were.
  SetNull(field, recBuf, false);
  SetChanged(field, recBuf, true);
}

namespace {

// The second part is a range over the variant type codes from varShortInt to varUInt64. Booleans
// are not among the integers and need their own branch.
bool IsIntKind(TVarType t) { return t == varSmallint || t == varInteger || (t >= varShortInt && t <= varUInt64); }
bool IsFloatKind(TVarType t) { return t == varSingle || t == varDouble || t == varCurrency; }
bool IsTextKind(const Variant& v) { return v.IsText(); }

[[noreturn]] void OutOfRange(const Variant& v) {
  throw ERangeError(Format("Value %s is out of range", VarToStr(v)));
}

// The integer value of a numeric or (when allowed) text variant, checked
// against [lo, hi]; never narrowed silently.
__int128 CheckedInteger(const Variant& v, __int128 lo, __int128 hi, bool anyKind) {
  // 128 bits hold the signed and the unsigned 64-bit range together, so -1 and
  // 18446744073709551615 stay distinct and one comparison with lo and hi settles each slot type.
  const TVarType t = v.VarType();
  __int128 r;
  if (t == varUInt64) {
    r = v.AsUInt64();
  } else if (IsIntKind(t)) {
    r = v.AsInt64();
  } else if (IsFloatKind(t)) {
    // Currency is a scaled 64-bit integer and cannot leave the range, so it skips the
    // floating-point test.
    double d = t == varCurrency ? 0 : v.AsDouble();
    // A coarse filter just outside the 64-bit limits of about -9.22e18 and 1.845e19, which also
    // stops NaN and infinities before they are converted.
    if (t != varCurrency && (!std::isfinite(d) || d < -9.3e18 || d > 1.85e19)) OutOfRange(v);
    try {
      // From 9.2e18 a float may exceed the signed maximum of about 9.223e18, so it is read as
      // unsigned: 1e19 fits there and would overflow AsInt64.
      r = (t != varCurrency && d >= 9.2e18) ? static_cast<__int128>(v.AsUInt64()) : v.AsInt64();
    } catch (const EVariantOverflowError&) {
      // Turned into a range error so that PutFieldAsVariant can catch it and add the field name.
      OutOfRange(v);
    }
  } else if (IsTextKind(v)) {
    std::string s = v.AsString();
    int64_t i;
    uint64_t u;
    // Signed first, for negative numbers; the unsigned attempt then picks up texts in the upper
    // half of the 64-bit range.
    if (TryStrToInt64(s, i))
      r = i;
    else if (TryStrToUInt64(s, u))
      r = u;
    else
      r = StrToInt64(s);  // raises the conversion error
  } else if (anyKind) {
    // Booleans and the remaining kinds are let in by the 8-bit integer types alone, the callers
    // that pass anyKind as true.
    if (t == varBoolean)
      r = v.AsBoolean() ? 1 : 0;
    else
      r = v.AsInt64();
  } else {
    CannotConvert();
  }
  // The real check for the slot: 300 passes everything above but is refused for a dtUInt8 with its
  // limits of 0 and 255.
  if (r < lo || r > hi) OutOfRange(v);
  return r;
}

// Stores a numeric or text variant into an integer slot of type T.
template <typename T>
void PutCheckedInteger(uint8_t* d, const Variant& v) {
  using L = std::numeric_limits<T>;
  WriteUnaligned<T>(d, static_cast<T>(CheckedInteger(v, L::min(), L::max(), false)));
}

// round tells the caller whether rounding to the scale makes sense: integers have no fraction,
// while floats and text may. Kinds outside these three, such as booleans, are refused.
double FloatFromVariant(const Variant& v, bool& round) {
  const TVarType t = v.VarType();
  round = false;
  if (IsIntKind(t)) return v.AsDouble();
  if (IsFloatKind(t)) {
    round = true;
    return v.AsDouble();
  }
  if (IsTextKind(v)) {
    round = true;
    return StrToFloat(v.AsString());
  }
  CannotConvert();
}

}  // namespace

void TData::PutDataFromVariant(void* valueBuf, void* lenBuf, uint16_t dataType, uint16_t len, int16_t scale,
                               bool, const Variant& value, bool noRound) {
  // The counterpart of GetDataAsVariant: writes at the stored width, not in the external form
  // PutFieldData takes. The meaning of len depends on the type: a text or byte limit, or the
  // slot's size in bytes for fixed types.
  auto* d = static_cast<uint8_t*>(valueBuf);
  auto setLen = [&](uint16_t l) {
    if (lenBuf) WriteWord(lenBuf, l);
  };
  switch (dataType) {
    case dtString: case dtExtString: {
      std::string s = value.AsString();
      // The minimum is taken before narrowing to 16 bits; a text of 70,000 characters would
      // otherwise wrap to 4,464.
      uint16_t l = static_cast<uint16_t>(std::min<size_t>(s.size(), len));
      if (dataType == dtExtString) {
        void* p = StringHeap()->AllocStr(s.data(), l);
        // Freed after the new block exists, so a failed conversion or allocation leaves the old
        // text in place.
        StringHeap()->Deallocate(ReadPtr(d));
        WritePtr(d, p);
      } else {
        if (l) std::memcpy(d, s.data(), l);
        d[l] = 0;
      }
      setLen(l);
      break;
    }
    case dtWideString: case dtExtWideString: {
      std::u16string s = value.AsWideString();
      uint16_t l = static_cast<uint16_t>(std::min<size_t>(s.size(), len));
      if (dataType == dtExtWideString) {
        void* p = StringHeap()->AllocWideStr(s.data(), l);
        StringHeap()->Deallocate(ReadPtr(d));
        WritePtr(d, p);
      } else {
        if (l) std::memcpy(d, s.data(), 2u * l);
        WriteUnaligned<char16_t>(d + 2u * l, u'\0');
      }
      setLen(l);
      break;
    }
    case dtGuid: {
      std::string s = VarToStr(value);
      uint16_t l = static_cast<uint16_t>(std::min<size_t>(s.size(), std::min<uint16_t>(len, 38)));
      if (l) std::memcpy(d, s.data(), l);
      d[l] = 0;
      setLen(l);
      break;
    }
    case dtInt8: case dtUInt8: {
      // len is the slot size here. In a two-byte slot the byte is extended with zeros: -1 is
      // stored as 0x00FF, and reading its low byte as dtInt8 gives -1 again.
      MEM_ASSERT(len == 1 || len == 2);
      __int128 v = dataType == dtInt8 ? CheckedInteger(value, INT8_MIN, INT8_MAX, true)
                                      : CheckedInteger(value, 0, UINT8_MAX, true);
      if (len == 1)
        d[0] = static_cast<uint8_t>(v);
      else
        WriteUnaligned<uint16_t>(d, static_cast<uint16_t>(static_cast<uint8_t>(v)));
      break;
    }
    case dtInt16: PutCheckedInteger<int16_t>(d, value); break;
    case dtUInt16: PutCheckedInteger<uint16_t>(d, value); break;
    case dtInt32: PutCheckedInteger<int32_t>(d, value); break;
    case dtUInt32: PutCheckedInteger<uint32_t>(d, value); break;
    case dtInt64: PutCheckedInteger<int64_t>(d, value); break;
    case dtUInt64:
      // The shared integer path would accept currency, so it has to be refused beforehand for this
      // type.
      if (value.VarType() == varCurrency) CannotConvert();
      PutCheckedInteger<uint64_t>(d, value);
      break;
    case dtBoolean: {
      const TVarType t = value.VarType();
      uint16_t v;
      if (t == varBoolean)
        v = value.AsBoolean() ? 1 : 0;
      else if (IsIntKind(t) || IsFloatKind(t))
        v = static_cast<uint16_t>(CheckedInteger(value, INT16_MIN, UINT16_MAX, false));
      else if (IsTextKind(value))
        v = StrToBool(value.AsString()) ? 1 : 0;
      else
        CannotConvert();
      WriteUnaligned<uint16_t>(d, v);
      break;
    }
    case dtFloat: case dtCurrency: {
      bool round;
      double v = FloatFromVariant(value, round);
      // RoundToScale is applied to floats and text, unless the caller asked for the value as it
      // is.
      WriteUnaligned<double>(d, round && !noRound ? RoundToScale(v, scale) : v);
      break;
    }
    case dtSingle: {
      bool round;
      double v = FloatFromVariant(value, round);
      if (round && !noRound) v = RoundToScale(v, scale);
      // Tested after rounding, on the value that is really going to be stored.
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX) OutOfRange(value);
      WriteUnaligned<float>(d, static_cast<float>(v));
      break;
    }
    case dtExtended: {
      bool round;
      double v = FloatFromVariant(value, round);
      // Rounding happens in 64-bit precision; the result is then widened to the 80-bit form.
      long double x = round && !noRound ? RoundToScale(v, scale) : v;
      std::memcpy(d, &x, 10);
      break;
    }
    case dtBCD:
      // The raw scaled integer is stored, the form GetDataAsVariant reads back through
      // Currency::FromRaw.
      WriteUnaligned<int64_t>(d, value.AsCurrency().Value);
      break;
    case dtFMTBCD: {
      TBcd b = value.AsBcd();
      std::memcpy(d, &b, sizeof(TBcd));
      break;
    }
    case dtDate: case dtTime: case dtDateTime: {
      double v = value.AsDouble();
      // dfDateTime stores the day number unchanged for all three types. A dtDate slot given 1.25
      // keeps the fraction, and reading it with dfDate answers just the day.
      PutDateToBuf(d, &v, false, dfDateTime);
      break;
    }
    case dtSQLTimeStamp: case dtSQLTimeStampOffset:
      WriteUnaligned<TSQLTimeStamp>(d, VariantToSQLTimeStamp(value));
      break;
    case dtBytes: case dtVarBytes: {
      MEM_ASSERT_MSG(value.VarType() == (varArray | varByte), "Invalid VType");
      auto bytes = VarArrayBytes(value);
      // Bytes that do not fit are refused here, whereas text is cut.
      MEM_ASSERT_MSG(bytes.size() <= len, "Invalid data size");
      if (!bytes.empty()) std::memcpy(d, bytes.data(), bytes.size());
      setLen(static_cast<uint16_t>(bytes.size()));
      break;
    }
    case dtExtVarBytes: {
      MEM_ASSERT_MSG(value.VarType() == (varArray | varByte), "Invalid VType");
      auto bytes = VarArrayBytes(value);
      // The length word is 16-bit: longer values cannot be held.
      if (bytes.size() > 65535) throw EConvertError("Invalid data size");
      void* p = StringHeap()->Allocate(static_cast<int32_t>(bytes.size()));
      if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
      StringHeap()->Deallocate(ReadPtr(d));
      WritePtr(d, p);
      setLen(static_cast<uint16_t>(bytes.size()));
      break;
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      // The slot must already lead to a blob object: its contents are replaced, while the slot
      // itself stays as it is.
      auto* blob = dynamic_cast<TBlob*>(GetObjectFromBuf(d));
      MEM_ASSERT(blob != nullptr);
      // A byte array goes in unchanged for each of the three blob types, with no text conversion
      // even for the memo types.
      if (VarIsByteArray(value)) {
        auto bytes = VarArrayBytes(value);
        blob->SetAsBytes(bytes.data(), bytes.size());
      } else if (dataType == dtWideMemo)
        blob->SetAsWideString(value.AsWideString());
      else
        blob->SetAsString(value.AsString());
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetObjectFromBuf(d));
      MEM_ASSERT(obj != nullptr);
      obj->Value = value;
      break;
    }
    default:
      // Types without a case above are refused rather than stored as raw bytes.
      CannotConvert();
  }
}
