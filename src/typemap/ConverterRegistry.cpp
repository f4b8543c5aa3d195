// The on-demand registry every converter manager starts with: the matrix of
// conversions between the internal data types, given as groups of source
// types and their destinations with length and scale functions, expanded
// into 756 entries.
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "typemap/ConvertersInternal.h"

namespace typemap_detail {

bool KernelHasPair(uint16_t s, uint16_t d) {
  if (s == d && s != dtBCD && s != dtFMTBCD && !IsTextType(s) && !IsBytesType(s)) return false;
  const bool number = IsNumberType(d);
  if (IsNumberType(s))
    return number || IsTextType(d) || d == dtMemo || d == dtWideMemo || IsBytesType(d) ||
           d == dtBlob || d == dtVariant;
  if (IsTextType(s))
    return number || IsDateType(d) || IsTextType(d) || IsLongType(d) || IsBytesType(d) ||
           d == dtVariant || d == dtGuid;
  if (IsLongType(s))
    return number || IsDateType(d) || IsTextType(d) || IsBytesType(d) ||
           (s == dtBlob && d == dtVariant);
  if (IsBytesType(s))
    return number || IsDateType(d) || IsTextType(d) || IsBytesType(d) || IsLongType(d) ||
           d == dtVariant || d == dtGuid;
  if (s == dtGuid) return IsTextType(d) || IsBytesType(d);
  if (IsDateType(s))
    return IsDateType(d) || IsTextType(d) || d == dtMemo || d == dtWideMemo || IsBytesType(d) ||
           d == dtBlob || (d == dtVariant && s <= dtDateTime);
  if (s == dtVariant)
    return number || d == dtDate || d == dtTime || d == dtDateTime || IsTextType(d) ||
           IsBytesType(d) || d == dtBlob;
  return false;
}

namespace {

TConvertStatus Dispatch(uint16_t s, uint16_t d, TConvertInfo& info) {
  if (IsNumberType(s)) return ConvertFromNumber(s, d, info);
  if (IsTextType(s)) return ConvertFromText(s, d, info);
  if (IsLongType(s)) return ConvertFromLong(s, d, info);
  if (IsBytesType(s)) return ConvertFromBytes(s, d, info);
  if (s == dtGuid) return ConvertFromGuid(d, info);
  if (IsDateType(s)) return ConvertFromDate(s, d, info);
  if (s == dtVariant) return ConvertFromVariant(d, info);
  return csInvalidDataMapping;
}

constexpr int TypeCount = 40;

}  // namespace

// The conversions that write a value even when they fail and errors are not
// ignored; every other failure leaves the destination as it was.
bool WritesOnFailure(uint16_t s, uint16_t d, TConvertStatus status) {
  const bool text = IsTextType(s) || s == dtMemo || s == dtWideMemo;
  // dtFMTBCD to dtBCD writes the clipped 64-bit value.
  if (s == dtFMTBCD && d == dtBCD && status == csValueOutOfRange) return true;
  // Text to dtDate with a time of day writes the day.
  if (text && d == dtDate && status == csDataTruncated) return true;
  // Text to dtSQLTimeStamp: the parse fills the destination.
  if (text && d == dtSQLTimeStamp && status == csInvalidDateTimeValue) return true;
  // Binary sources to dates: a negative value read stays.
  if ((IsBytesType(s) || s == dtBlob) && (d == dtDate || d == dtTime || d == dtDateTime) &&
      status == csInvalidDateTimeValue)
    return true;
  // GUID text to dtVarBytes: the length word becomes 0.
  if (s == dtGuid && d == dtVarBytes) return true;
  return false;
}

namespace {

// Every converter runs through the guard of RestoreOnFailure.
TConvertStatus Guarded(uint16_t s, uint16_t d, TConvertInfo& info) {
  return RestoreOnFailure(s, d, info, [&] { return Dispatch(s, d, info); });
}

template <uint16_t S, uint16_t D>
TConvertStatus ConvertPair(TConvertInfo& info) {
  return Guarded(S, D, info);
}

template <size_t... I>
constexpr std::array<TConvertProcedure, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
  return {{&ConvertPair<static_cast<uint16_t>(I / TypeCount), static_cast<uint16_t>(I % TypeCount)>...}};
}

constexpr auto PairTable = MakeTable(std::make_index_sequence<TypeCount * TypeCount>{});

}  // namespace
}  // namespace typemap_detail

using namespace typemap_detail;

TConvertProcedure GetConvertRoutine(uint16_t s, uint16_t d) {
  if (s >= TypeCount || d >= TypeCount) return nullptr;
  // dtCurrency holds a double: the dtFloat routines serve it, except for the
  // plain copy between the two and its own conversion to dtBCD.
  if ((s == dtFloat && d == dtCurrency) || (s == dtCurrency && d == dtFloat))
    return TDataConverters::Copy8Bytes;
  if (s == dtCurrency && d == dtBCD) return PairTable[s * TypeCount + d];
  if (s == dtCurrency) return GetConvertRoutine(dtFloat, d);
  if (d == dtCurrency) return GetConvertRoutine(s, dtFloat);
  // Long value to long value: the slot takes the source's blob.
  if (IsLongType(s) && IsLongType(d) && s != d) return TDataConverters::CopyBlobReference;
  // One routine per bytes destination for the three long sources; dtBlob to
  // 8-bit text reads like dtMemo; 8-bit text into dtBlob uses the 8-bit writer.
  if (IsLongType(s) && IsBytesType(d)) return PairTable[dtMemo * TypeCount + d];
  if (s == dtBlob && (d == dtString || d == dtExtString)) return PairTable[dtMemo * TypeCount + d];
  if ((s == dtString || s == dtExtString) && d == dtBlob) return PairTable[s * TypeCount + dtMemo];
  if (!KernelHasPair(s, d)) return nullptr;
  return PairTable[s * TypeCount + d];
}

namespace {

using S = TSizeConverters;
struct Dest {
  uint16_t Type;
  TCalcSizeFunc Length = nullptr;
  TCalcSizeFunc Scale = nullptr;
};
using Dests = std::vector<Dest>;

const std::vector<uint16_t> Numbers = {dtBoolean, dtInt8,   dtUInt8, dtInt16,    dtUInt16,
                                       dtInt32,   dtUInt32, dtInt64, dtUInt64,   dtSingle,
                                       dtFloat,   dtCurrency, dtExtended};
const std::vector<uint16_t> Texts = {dtString, dtExtString, dtWideString, dtExtWideString};
const std::vector<uint16_t> Dates = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp,
                                     dtSQLTimeStampOffset};
const std::vector<uint16_t> ShortBytes = {dtBytes, dtVarBytes, dtExtVarBytes};
const std::vector<uint16_t> AllBytes = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};

void Append(Dests& to, const std::vector<uint16_t>& types, TCalcSizeFunc len = nullptr,
            TCalcSizeFunc scale = nullptr, uint16_t except = 0) {
  for (uint16_t t : types)
    if (t != except) to.push_back({t, len, scale});
}
void Append(Dests& to, std::initializer_list<uint16_t> types, TCalcSizeFunc len = nullptr,
            TCalcSizeFunc scale = nullptr) {
  Append(to, std::vector<uint16_t>(types), len, scale);
}

// The group table: every source with its destinations.
std::vector<std::pair<uint16_t, Dests>> RegistryGroups() {
  std::vector<std::pair<uint16_t, Dests>> g;
  for (uint16_t n : Numbers) {
    Dests d;
    Append(d, Numbers, nullptr, nullptr, n);
    Append(d, {dtBCD, dtFMTBCD}, S::ZeroSize, S::ZeroSize);
    Append(d, Texts);
    Append(d, ShortBytes);
    Append(d, {dtVariant});
    g.emplace_back(n, d);
  }
  for (uint16_t n : {dtBCD, dtFMTBCD}) {
    Dests d;
    Append(d, Numbers);
    Append(d, {dtBCD, dtFMTBCD}, S::SameSize, S::SameSize);
    Append(d, Texts);
    Append(d, ShortBytes);
    Append(d, {dtVariant});
    g.emplace_back(n, d);
  }
  for (uint16_t s : Dates) {
    Dests d;
    for (uint16_t t : Dates) {
      if (t == s) continue;
      if ((s == dtDate || s == dtTime) && (t == dtDate || t == dtTime)) continue;
      d.push_back({t});
    }
    Append(d, Texts);
    Append(d, ShortBytes);
    if (s == dtDate || s == dtTime || s == dtDateTime) Append(d, {dtVariant});
    g.emplace_back(s, d);
  }
  for (uint16_t s : Texts) {
    Dests d;
    Append(d, Numbers);
    Append(d, {dtBCD, dtFMTBCD}, S::ZeroSize, S::ZeroSize);
    Append(d, Dates);
    Append(d, Texts, S::SameSize);
    Append(d, {dtMemo, dtWideMemo});
    Append(d, ShortBytes, IsWideText(s) ? S::DoubleSize : S::SameSize);
    Append(d, {dtVariant});
    Append(d, {dtGuid}, S::Size38);
    g.emplace_back(s, d);
  }
  for (uint16_t s : {dtMemo, dtWideMemo}) {
    Dests d;
    Append(d, Numbers);
    Append(d, {dtBCD, dtFMTBCD});
    Append(d, Dates);
    Append(d, Texts);
    Append(d, {s == dtMemo ? dtWideMemo : dtMemo});
    Append(d, AllBytes);
    g.emplace_back(s, d);
  }
  {
    Dests d;
    Append(d, Numbers);
    Append(d, {dtBCD, dtFMTBCD});
    Append(d, Dates);
    Append(d, Texts);
    Append(d, {dtMemo, dtWideMemo});
    Append(d, ShortBytes);
    Append(d, {dtVariant});
    g.emplace_back(dtBlob, d);
  }
  for (uint16_t s : AllBytes) {
    Dests d;
    Append(d, Numbers);
    Append(d, {dtBCD, dtFMTBCD}, S::ZeroSize, S::ZeroSize);
    Append(d, Dates);
    Append(d, {dtString, dtExtString}, S::SameSize);
    Append(d, {dtWideString, dtExtWideString}, S::HalfSize);
    Append(d, AllBytes, S::SameSize);
    Append(d, {dtVariant, dtBlob});
    Append(d, {dtGuid}, S::Size38);
    g.emplace_back(s, d);
  }
  {
    Dests d;
    Append(d, Numbers);
    Append(d, {dtBCD, dtFMTBCD});
    Append(d, {dtDate, dtTime, dtDateTime});
    Append(d, Texts);
    Append(d, ShortBytes);
    g.emplace_back(dtVariant, d);
  }
  {
    Dests d;
    Append(d, Texts, S::Size38);
    Append(d, ShortBytes, S::Size38);
    g.emplace_back(dtGuid, d);
  }
  return g;
}

}  // namespace

void RegisterDefaultOnDemandConverters(TConverterManager& manager) {
  for (const auto& [source, dests] : RegistryGroups()) {
    for (const Dest& d : dests) {
      TConvertProcedure back = GetConvertRoutine(d.Type, source);
      // The back-converter of (dtBCD, dtCurrency) is the dtFloat one.
      if (source == dtBCD && d.Type == dtCurrency) back = GetConvertRoutine(dtFloat, dtBCD);
      manager.RegisterOnDemandConverter(source, d.Type, GetConvertRoutine(source, d.Type), back,
                                        d.Length, d.Scale);
    }
  }
}
