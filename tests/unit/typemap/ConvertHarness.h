// Test harness for the converters: builds a source value of any internal
// data type, runs a converter into a prefilled destination and shows the
// destination as text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "platform/Bcd.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "platform/Variant.h"
#include "typemap/CRDataTypeMap.h"
#include "typemap/DataConverters.h"
#include "typemap/VariantSlot.h"

namespace th {

// Describes a source value without owning any slot; ConvRun::Convert copies it into place, so one
// Src can serve several runs.
struct Src {
  uint16_t Type = 0;
  std::vector<uint8_t> Bytes;  // the value (record form), or the content of a long value
  int32_t Len = 0;             // SourceLen handed to the converter
  bool Unicode = false;        // long values: the blob's flag
  int32_t Offset = 0;
  int32_t Scale = 0;
  Variant Value;  // dtVariant sources
};

// Every registered pair in both directions: the converter of (S, D) and the
// back-converter (D -> S); Proc may be null.
struct Direction {
  uint16_t Source;
  uint16_t Dest;
  TConvertProcedure Proc;
};
// Adds two entries for an item, forward then back, so three non-null items give six. The cast is
// unchecked and relies on the manager storing TOnDemandConverter objects here.
inline std::vector<Direction> RegisteredDirections(TConverterManager& manager) {
  std::vector<Direction> out;
  for (const auto& item : manager.OnDemandConverters().Items()) {
    if (!item.Value) continue;
    auto& c = static_cast<TOnDemandConverter&>(*item.Value);
    out.push_back({c.SourceType, c.DestType, c.Converter});
    out.push_back({c.DestType, c.SourceType, c.BackConverter});
  }
  return out;
}

// The width of a fixed-size value of the type; 0 for the others.
inline int FixedWidth(uint16_t t) {
  // dtExtended counts its 10 stored bytes, as Ext and ShowValue do, not sizeof(long double), which
  // can include padding. Strings, byte types, long values and variants fall through to 0.
  switch (t) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: case dtBoolean: return 2;
    case dtInt32: case dtUInt32: case dtSingle: case dtDate: case dtTime: return 4;
    case dtInt64: case dtUInt64: case dtFloat: case dtCurrency: case dtBCD: case dtDateTime: return 8;
    case dtExtended: return 10;
    case dtSQLTimeStamp: return 16;
    case dtSQLTimeStampOffset: return 20;
    case dtFMTBCD: return 34;
  }
  return 0;
}

// A repeatable pseudo-random sequence (xorshift64).
struct XorShift {
  // Must start nonzero: shifting and XORing 0 gives 0 again, so the sequence would never leave it.
  // The same seed repeats the same sequence.
  uint64_t Seed;
  uint64_t operator()() {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 7;
    Seed ^= Seed << 17;
    return Seed;
  }
};

// Copies memory as it lies, so numbers keep the byte order of the platform.
inline std::vector<uint8_t> Raw(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Holds the pending high digit, or -1 between bytes. Characters that are not hex digits are
  // skipped, so "01 0A" and "010A" both give two bytes; a last unpaired digit is dropped.
  int nib = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nib < 0) nib = v;
    else { out.push_back(static_cast<uint8_t>(nib * 16 + v)); nib = -1; }
  }
  return out;
}

// Writes uppercase pairs with single spaces, a form FromHex reads back; zero bytes give an empty
// string.
inline std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += Format("%.2X", static_cast<unsigned>(p[i]));
  }
  return s;
}

// The width stored is sizeof(T), not one derived from type, so the argument must already have the
// right C++ type. A plain int passed for dtFloat would store 4 bytes instead of 8; the typed
// wrappers below prevent that.
template <typename T>
Src Num(uint16_t type, T v) {
  Src s;
  s.Type = type;
  s.Bytes = Raw(&v, sizeof(T));
  return s;
}
// Keeps the low bytes of v on a little-endian platform: I(dtInt16, 258) stores 02 01 and I(dtInt8,
// -1) stores FF. Types not listed take 8 bytes.
inline Src I(uint16_t type, int64_t v) {
  Src s;
  s.Type = type;
  uint64_t u = static_cast<uint64_t>(v);
  int w = (type == dtInt8 || type == dtUInt8) ? 1 : (type == dtInt16 || type == dtUInt16) ? 2
          : (type == dtInt32 || type == dtUInt32) ? 4 : 8;
  s.Bytes = Raw(&u, static_cast<size_t>(w));
  return s;
}
inline Src U64(uint64_t v) { return Num(dtUInt64, v); }
inline Src F(double v) { return Num(dtFloat, v); }
inline Src Cur(double v) { return Num(dtCurrency, v); }
inline Src Sgl(float v) { return Num(dtSingle, v); }
inline Src Ext(long double v) {
  Src s;
  s.Type = dtExtended;
  // The 80-bit format fills 10 bytes; anything beyond them in a long double is padding and is left
  // out.
  s.Bytes = Raw(&v, 10);
  return s;
}
// Takes the 64-bit integer exactly as it is to be stored; no scaling happens here.
inline Src Bcd(int64_t v) { return Num(dtBCD, v); }
inline Src FBcd(const char* text) {
  TBcd b = StrToBcd(text);
  return Num(dtFMTBCD, b);
}
inline Src Bool(int16_t v) { return Num(dtBoolean, v); }
inline Src Date(int32_t day) { return Num(dtDate, day); }
inline Src Time(int32_t ms) { return Num(dtTime, ms); }
inline Src DT(double ms) { return Num(dtDateTime, ms); }
// Fields are cast without a range check, so impossible values such as month 13 can be built on
// purpose.
inline Src TS(int y, int m, int d, int h, int n, int sec, uint32_t frac = 0) {
  TSQLTimeStamp ts;
  ts.Year = static_cast<uint16_t>(y); ts.Month = static_cast<uint16_t>(m); ts.Day = static_cast<uint16_t>(d);
  ts.Hour = static_cast<uint16_t>(h); ts.Minute = static_cast<uint16_t>(n); ts.Second = static_cast<uint16_t>(sec);
  ts.Fraction = frac;
  return Num(dtSQLTimeStamp, ts);
}
inline Src TSO(int y, int m, int d, int h, int n, int sec, uint32_t frac, int zh, int zm) {
  TSQLTimeStampOffset ts;
  ts.Year = static_cast<uint16_t>(y); ts.Month = static_cast<uint16_t>(m); ts.Day = static_cast<uint16_t>(d);
  ts.Hour = static_cast<uint16_t>(h); ts.Minute = static_cast<uint16_t>(n); ts.Second = static_cast<uint16_t>(sec);
  ts.Fraction = frac;
  // Zone parts are signed, so a zone west of UTC can be given with negative numbers.
  ts.TimeZoneHour = static_cast<int16_t>(zh);
  ts.TimeZoneMinute = static_cast<int16_t>(zm);
  return Num(dtSQLTimeStampOffset, ts);
}
// Bytes include the terminator but Len does not, and Len counts units of the chosen form. "abc"
// gives 4 bytes and Len 3 as dtString, 8 bytes and Len 3 as dtWideString.
inline Src Text(uint16_t type, const std::string& text) {
  Src s;
  s.Type = type;
  if (type == dtWideString || type == dtExtWideString) {
    std::u16string w = Utf8ToWide(text);
    s.Bytes = Raw(w.c_str(), (w.size() + 1) * 2);
    s.Len = static_cast<int32_t>(w.size());
  } else {
    s.Bytes = Raw(text.c_str(), text.size() + 1);
    s.Len = static_cast<int32_t>(text.size());
  }
  return s;
}
inline Src S(const std::string& t) { return Text(dtString, t); }
inline Src W(const std::string& t) { return Text(dtWideString, t); }
inline Src G(const std::string& t) { Src s = Text(dtString, t); s.Type = dtGuid; return s; }
// For dtVarBytes and dtExtVarBytes the hex must begin with the 2-byte length word, since nothing
// adds it; Len then counts those 2 bytes as well.
inline Src Bin(uint16_t type, const std::string& hex) {
  Src s;
  s.Type = type;
  s.Bytes = FromHex(hex);
  s.Len = static_cast<int32_t>(s.Bytes.size());
  return s;
}
// Long content has no terminator, and Len stays 0 because the blob that Convert creates carries
// its own size.
inline Src Memo(const std::string& text) {
  Src s;
  s.Type = dtMemo;
  s.Bytes = Raw(text.data(), text.size());
  return s;
}
inline Src WMemo(const std::string& text) {
  Src s;
  s.Type = dtWideMemo;
  std::u16string w = Utf8ToWide(text);
  s.Bytes = Raw(w.data(), w.size() * 2);
  // Convert passes this flag to the TBlob constructor, so it has to agree with the two-byte units
  // in Bytes.
  s.Unicode = true;
  return s;
}
inline Src Blob(const std::string& hex) {
  Src s = Bin(dtBlob, hex);
  // Bin set the byte count; it is cleared so that Blob matches Memo and WMemo.
  s.Len = 0;
  return s;
}
inline Src Var(Variant v) {
  Src s;
  s.Type = dtVariant;
  s.Value = std::move(v);
  return s;
}
// Works on a copy, so the Src passed in keeps its offset and the call can be nested with
// WithScale.
inline Src WithOffset(Src s, int32_t offset) { s.Offset = offset; return s; }
inline Src WithScale(Src s, int32_t scale) { s.Scale = scale; return s; }

// For these types the slot holds a pointer to a TStringHeap block, which must go back to the same
// heap.
inline bool IsHeapType(uint16_t t) {
  return t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes;
}
// For these types the slot holds a TBlob pointer, released with Free rather than through the heap.
inline bool IsLong(uint16_t t) { return t == dtMemo || t == dtWideMemo || t == dtBlob; }

// For heap types p is the slot holding the pointer, not the block itself. destLen matters only for
// dtBytes and dtExtBytes; unlisted types give "?".
std::string ShowValue(uint16_t type, const uint8_t* p, int32_t destLen);

// One conversion: a source slot, a prefilled destination slot and a heap.
class ConvRun {
public:
  ConvRun();
  // Calls Clear while Heap still exists, since members are destroyed after the destructor body.
  ~ConvRun();
  // Copying is barred because Info points into this object and the raw pointers below would be
  // released twice.
  ConvRun(const ConvRun&) = delete;
  ConvRun& operator=(const ConvRun&) = delete;

  // Destination prefill: 0xAA bytes; heap slots nil; long values an empty
  // blob; variant slots Empty.
  TConvertStatus Convert(TConvertProcedure proc, const Src& src, uint16_t destType,
                         int32_t destLen, int32_t destScale, bool ignore,
                         const std::string& format = std::string(), int32_t destOffset = 0);
  // The destination as text (see ShowValue), "=" when it is as prefilled.
  std::string Dest() const;
  bool DestUnchanged() const;

  TConvertInfo Info;
  TStringHeap Heap;
  // Tells Clear and Dest how to read DstBuf, so it must match what the slot holds.
  uint16_t DestType = 0;
  std::vector<uint8_t> SrcBuf;
  uint8_t DstBuf[512];
  uint8_t Before[512];
  TBlob* SrcBlob = nullptr;
  TSharedObject* SrcVariant = nullptr;
  TSharedObject* DstVariant = nullptr;
  // The blob first placed in the slot, kept so that DestUnchanged can notice a replaced pointer.
  TBlob* DstBlob = nullptr;
  // Content of DstBlob before the call; the snapshot in Before covers only the pointer.
  std::vector<uint8_t> DstBlobBefore;

private:
  void Clear();
};

}  // namespace th
