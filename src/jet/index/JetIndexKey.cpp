#include "jet/index/JetIndexKey.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "jet/index/JetSortOrderTables.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetTable.h"
#include "memdata/MemBlob.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// Character tables

namespace {

// The start of every record of a family's record string, indexed once.
struct TRecordIndex {
  std::string_view Records;
  std::vector<uint32_t> Starts;
  explicit TRecordIndex(std::string_view records) : Records(records) {
    size_t p = 0;
    while (p + 2 <= records.size()) {
      Starts.push_back(static_cast<uint32_t>(p));
      uint8_t type = static_cast<uint8_t>(records[p]);
      uint8_t lens = static_cast<uint8_t>(records[p + 1]);
      p += 2 + (lens >> 4) + (lens & 15) + (type == jhINTERNATIONAL_EXT || type == jhUNPRINTABLE_EXT ? 1 : 0);
    }
  }
  void Decode(size_t i, TJetCharEntry& e) const {
    const auto* p = reinterpret_cast<const uint8_t*>(Records.data()) + Starts[i];
    e.Type = static_cast<TJetCharHandlerType>(p[0]);
    size_t ni = p[1] >> 4, nx = p[1] & 15;
    e.Inline = std::basic_string_view<uint8_t>(p + 2, ni);
    e.Extra = std::basic_string_view<uint8_t>(p + 2 + ni, nx);
    e.ExtendedCode = e.Type == jhINTERNATIONAL_EXT ? p[2 + ni + nx] : 0;
    e.ExtraCode = e.Type == jhUNPRINTABLE_EXT ? p[2 + ni + nx] : 0;
  }
};

const TRecordIndex& Family(TJetSortOrderType family) {
  static const TRecordIndex legacy(JetGeneralLegacyRecords), general(JetGeneralRecords),
      general97(JetGeneral97Records);
  return family == joGeneralLegacy ? legacy : family == joGeneral ? general : general97;
}

}  // namespace

bool JetLookupCharEntry(TJetSortOrderType family, char16_t c, TJetCharEntry& entry) {
  entry = TJetCharEntry();
  // The tables' entries for surrogates do not give the keys Access writes
  // for characters outside the Basic Multilingual Plane.
  if (family != joGeneral97 && c >= 0xD800 && c <= 0xDFFF) return false;
  const TRecordIndex& table = Family(family);
  size_t index = c;
  if (family == joGeneral97 && c > 0xFF) {
    auto it = std::lower_bound(JetGeneral97Map.begin(), JetGeneral97Map.end(), std::make_pair(uint16_t(c), uint8_t(0)));
    if (it == JetGeneral97Map.end() || it->first != c) return true;  // ignored
    index = it->second;
  }
  // General 97 writes code unit 0 as the other control characters.
  if (family == joGeneral97 && c == 0) index = 1;
  if (index >= table.Starts.size()) return false;
  table.Decode(index, entry);
  return true;
}

// ---------------------------------------------------------------------------
// Text keys

namespace {

// Whether unprintable characters put their bytes into the unprintable part
// of the key (with their position) rather than among the inline bytes.
constexpr bool UnprintableBytesApart = true;

// Whether a General 97 inline byte is that of a significant letter.
bool IsSignificantInline(uint8_t b) {
  static const bool* table = [] {
    static bool t[256] = {};
    for (char16_t c = 0; c < 256; ++c) {
      TJetCharEntry e;
      if (JetLookupCharEntry(joGeneral97, c, e) && e.Type == jhSIGNIFICANT && e.Inline.size() == 1)
        t[e.Inline[0]] = true;
    }
    return t;
  }();
  return table[b];
}

// The General families' tables cover neither the surrogates (D800-DFFF)
// nor F800-FFFF. Their keys:
// - Characters outside the Basic Multilingual Plane are stored as a high
//   surrogate and a low one. Access keys each unit by a two-byte weight
//   and the extra byte 3F, not by the tables' entries for these units. The
//   keys stored in real files settle the weights of U+1F600 to U+1F64F
//   under General: the high surrogate D83D writes B0 3F, the low ones DE00
//   to DE4F consecutive weights from B6 FC on, the second byte counting
//   from 02 to FF. The other units continue these runs: the high
//   surrogates from B0 02 (D800) on, the low ones on both sides of DE00.
//   Under General legacy they take weights of their own (below).
// - F800-FFFF: a unit that stands for others (a fullwidth form, a
//   ligature) is keyed as those, a format character is ignored
//   (JetTextFolds).
// - Any other of these units writes a weight after every weight of the
//   tables, in code unit order: FE and two bytes under General, FF F0 and
//   two bytes under General legacy (whose weights reach FF 33).
// Only D83D and DE00 to DE4F under General are keys Access is known to
// write; the key of any other of these units is this writer's own.
constexpr char16_t KnownHighSurrogate = 0xD83D, KnownLowFirst = 0xDE00, KnownLowLast = 0xDE4F;
// The private-use area the tables cover (F800 on they do not).
constexpr char16_t PrivateUseFirst = 0xE000, PrivateUseLast = 0xF7FF;

// A weight of two bytes: n in base 254, the second digit written from 02 to
// FF (as the weights of the tables).
void PutWeight(int32_t n, uint8_t* out) {
  out[0] = static_cast<uint8_t>(n / 254);
  out[1] = static_cast<uint8_t>(n % 254 + 2);
}

// The first digit of the weights after the tables' from 02 on too.
constexpr int32_t WeightBase = 2 * 254;

// The bytes of an uncovered unit's entry.
struct TUncoveredKey {
  uint8_t Bytes[4];
  uint8_t Extra[1] = {0x3F};
};

// The entry of a unit the family's table does not cover, keyed by the rules
// above (its bytes in `storage`); false for a unit that stands for others
// (`fold`, empty when it is ignored). `known`: a key Access writes.
bool UncoveredEntry(TJetSortOrderType family, char16_t c, TUncoveredKey& storage, TJetCharEntry& e,
                    std::u16string_view& fold, bool& known) {
  e = TJetCharEntry();
  known = false;
  if (c >= 0xF800) {
    auto it = std::lower_bound(JetTextFolds.begin(), JetTextFolds.end(), c,
                               [](const TJetTextFold& f, char16_t u) { return f.Unit < u; });
    if (it != JetTextFolds.end() && it->Unit == c) {
      fold = std::u16string_view(JetTextFoldUnits.data() + it->Start, it->Count);
      return false;
    }
  }
  e.Type = jhSIMPLE;
  if (family == joGeneral && c >= 0xD800 && c <= 0xDFFF) {
    const int32_t n = c <= 0xDBFF ? 0xB0 * 254 + (c - 0xD800) : 0xB6 * 254 + (0xFC - 2) + (c - KnownLowFirst);
    PutWeight(n, storage.Bytes);
    e.Type = jhINTERNATIONAL;
    e.Inline = std::basic_string_view<uint8_t>(storage.Bytes, 2);
    e.Extra = std::basic_string_view<uint8_t>(storage.Extra, 1);
    known = c == KnownHighSurrogate || (c >= KnownLowFirst && c <= KnownLowLast);
    return true;
  }
  if (family == joGeneral) {
    storage.Bytes[0] = 0xFE;
    PutWeight(WeightBase + (c - 0xF800), storage.Bytes + 1);
    e.Inline = std::basic_string_view<uint8_t>(storage.Bytes, 3);
  } else {
    storage.Bytes[0] = 0xFF;
    storage.Bytes[1] = 0xF0;
    PutWeight(WeightBase + (c - 0xD800), storage.Bytes + 2);
    e.Inline = std::basic_string_view<uint8_t>(storage.Bytes, 4);
  }
  return true;
}

// Calls add(entry) for each entry code unit c is keyed by (several for a
// unit that stands for others); whether its key is one Access is known to
// write.
template <class Add>
bool ForEachUnitEntry(TJetSortOrderType family, char16_t c, Add&& add) {
  TJetCharEntry e;
  if (JetLookupCharEntry(family, c, e)) {
    add(e);
    // The tables give the private-use characters weights, but no key
    // stored by Access confirms them: other writers key them their own
    // way.
    return c < PrivateUseFirst || c > PrivateUseLast;
  }
  TUncoveredKey storage;
  std::u16string_view fold;
  bool known = false;
  if (UncoveredEntry(family, c, storage, e, fold, known)) {
    add(e);
  } else {
    // The units it stands for, all covered.
    for (char16_t u : fold)
      if (JetLookupCharEntry(family, u, e)) add(e);
  }
  return known;
}

// Whether an entry's inline bytes go to the first part of the key, where
// the entries' bytes follow each other.
bool InlineAmongWeights(const TJetCharEntry& e) {
  return e.Type != jhIGNORED && !e.Inline.empty() && !(e.Type == jhUNPRINTABLE && UnprintableBytesApart);
}

}  // namespace

void AppendTextKeyWeights(TJetSortOrderType family, char16_t c, TBytes& out) {
  ForEachUnitEntry(family, c, [&](const TJetCharEntry& e) {
    if (InlineAmongWeights(e)) out.insert(out.end(), e.Inline.begin(), e.Inline.end());
  });
}

void TJetTextKeyWriter::Add(const TJetCharEntry& e, TBytes& key) {
  if (e.Type == jhIGNORED) return;
  int32_t savedInline = FInlineCount;
  bool unprintable = e.Type == jhUNPRINTABLE && UnprintableBytesApart;
  if (InlineAmongWeights(e)) {
    key.insert(key.end(), e.Inline.begin(), e.Inline.end());
    ++FInlineCount;
  }
  if (e.Type == jhSIMPLE) {
    // A character that sorts as several letters (sharp s as "ss", the
    // ligatures) counts each significant letter it stands for.
    if (FFamily == joGeneral97 && e.Inline.size() > 1)
      for (uint8_t b : e.Inline)
        if (IsSignificantInline(b)) ++FSignificantCount;
    return;
  }
  if (e.Type == jhSIGNIFICANT) {
    ++FSignificantCount;
    return;
  }
  if (FFamily == joGeneral97) {
    if (!e.Extra.empty()) {
      if (!FHasExtra) {
        FHasExtra = true;
        WriteNibble(0);
      }
      for (int32_t i = 0; i < FSignificantCount; ++i) WriteNibble(2);
      WriteNibble(e.Extra[0]);
    }
    FSignificantCount = 0;
    return;
  }
  if (!e.Extra.empty() || e.ExtraCode != 0) {
    FHasExtra = true;
    WriteExtra(savedInline, e.Extra, e.ExtraCode);
  }
  if (unprintable && !e.Inline.empty()) {
    FHasUnprintable = true;
    WriteUnprintable(savedInline, e.Inline);
  }
  if (e.ExtendedCode > 0) {
    FHasCodes = true;
    FCodes.push_back(e.ExtendedCode);
  }
}

void TJetTextKeyWriter::Finish(TBytes& key, size_t start, bool ascending, TJetKeyInfo* info) {
  auto invert = [&] {
    for (size_t i = start; i < key.size(); ++i) key[i] = static_cast<uint8_t>(~key[i]);
  };
  if (FFamily == joGeneral97) {
    if (info) info->TextPrimaryEnd = key.size();
    if (FHasExtra) {
      // The nibbles written, without padding to the text's length.
      WriteNibble(0);
      key.insert(key.end(), FExtra.begin(), FExtra.end());
    } else {
      key.push_back(0);
    }
    if (!ascending) invert();
    return;
  }
  key.push_back(1);
  if (info) info->TextPrimaryEnd = key.size();
  // The extra bytes without the trailing ones of 2 or less.
  size_t extraEnd = FExtra.size();
  while (extraEnd > 0 && FExtra[extraEnd - 1] <= 2) --extraEnd;
  if (FHasExtra) key.insert(key.end(), FExtra.begin(), FExtra.begin() + static_cast<ptrdiff_t>(extraEnd));
  if (FHasCodes || FHasUnprintable) {
    key.push_back(1);
    key.push_back(1);
    if (FHasCodes) {
      WritePackedCodes(key);
      if (FHasUnprintable) key.push_back(0xFF);
    }
  }
  if (FHasUnprintable) {
    key.push_back(1);
    key.insert(key.end(), FUnprintable.begin(), FUnprintable.end());
  }
  if (!ascending) {
    key.push_back(0);
    invert();
  }
  key.push_back(0);
}

void TJetTextKeyWriter::WriteExtra(int32_t savedInline, std::basic_string_view<uint8_t> bytes, uint8_t code) {
  if (FExtraCovered < savedInline) {
    FExtra.insert(FExtra.end(), static_cast<size_t>(savedInline - FExtraCovered), 2);
    FExtraCovered = savedInline;
  }
  if (bytes.empty()) {
    if (FExtra.empty()) {
      FExtra.push_back(code);
      FExtraStarted = 1;
    } else {
      FExtra.back() = static_cast<uint8_t>(FExtra.back() + code);
    }
  } else {
    FExtra.insert(FExtra.end(), bytes.begin(), bytes.end());
    ++FExtraCovered;
  }
}

void TJetTextKeyWriter::WriteUnprintable(int32_t savedInline, std::basic_string_view<uint8_t> bytes) {
  int32_t p = savedInline;
  if (FHasExtra) p = static_cast<int32_t>(FExtra.size()) + savedInline - FExtraCovered - FExtraStarted;
  uint16_t v = static_cast<uint16_t>((p * 4 + 7) | 0x8000);
  FUnprintable.push_back(static_cast<uint8_t>(v >> 8));
  FUnprintable.push_back(static_cast<uint8_t>(v));
  FUnprintable.push_back(6);
  FUnprintable.insert(FUnprintable.end(), bytes.begin(), bytes.end());
}

void TJetTextKeyWriter::WriteNibble(uint8_t v) {
  if (FNibbleCount % 2 == 1)
    FExtra[FNibbleCount / 2] = static_cast<uint8_t>((FExtra[FNibbleCount / 2] & 0xF0) | (v & 0x0F));
  else
    FExtra.push_back(static_cast<uint8_t>(v << 4));
  ++FNibbleCount;
}

void TJetTextKeyWriter::WritePackedCodes(TBytes& key) {
  while (!FCodes.empty() && FCodes.back() == 3) FCodes.pop_back();
  for (size_t i = 0; i < FCodes.size(); i += 3) {
    uint8_t b = 0x80;
    b |= static_cast<uint8_t>(FCodes[i] << 4);
    if (i + 1 < FCodes.size()) b |= static_cast<uint8_t>(FCodes[i + 1] << 2);
    if (i + 2 < FCodes.size()) b |= FCodes[i + 2];
    key.push_back(b);
  }
  static const uint8_t terminator[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
  key.insert(key.end(), std::begin(terminator), std::end(terminator));
}

void TJetTextKeyWriter::Write(std::u16string_view text, bool ascending, TBytes& key, TJetKeyInfo* info) {
  FExtra.clear();
  FUnprintable.clear();
  FCodes.clear();
  FHasExtra = FHasUnprintable = FHasCodes = false;
  FInlineCount = FSignificantCount = FNibbleCount = FExtraCovered = FExtraStarted = 0;
  std::u16string_view s = text.substr(0, std::min<size_t>(text.size(), 255));
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  const size_t start = key.size();
  for (char16_t c : s) {
    const bool known = ForEachUnitEntry(FFamily, c, [&](const TJetCharEntry& e) { Add(e, key); });
    if (!known && info) info->UnknownText = true;
  }
  Finish(key, start, ascending, info);
}

void WriteTextKey(TJetSortOrderType family, std::u16string_view text, bool ascending, TBytes& key,
                  TJetKeyInfo* info) {
  TJetTextKeyWriter(family).Write(text, ascending, key, info);
}

// ---------------------------------------------------------------------------
// Column keys

namespace {

void Invert(TBytes& bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

// The value's bytes from the column's writer, big-endian.
TBytes FixedBytes(const TJetColumn& column, const TJetValue& value) {
  switch (column.TypeCode) {
    case jtInteger: case jtLong: case jtCurrency: case jtSingle: case jtDouble: case jtDateTime:
    case jtGuid: case jtNumeric: case jtBigInt: case jtDateTimeExt:
      return column.WriteValue(value, joBIG_ENDIAN);
    default:
      throw EJetError(::Format("Unknown index column type $%s", ::Format("%.2X", column.TypeCode)));
  }
}

void WriteChunked(const TBytes& bytes, bool ascending, TBytes& key) {
  size_t n = bytes.size(), i = 0;
  while (n - i > 8) {
    size_t at = key.size();
    key.insert(key.end(), bytes.begin() + static_cast<ptrdiff_t>(i), bytes.begin() + static_cast<ptrdiff_t>(i + 8));
    if (!ascending) Invert(key, at);
    key.push_back(9);
    i += 8;
  }
  if (i == n) return;
  size_t at = key.size();
  key.insert(key.end(), bytes.begin() + static_cast<ptrdiff_t>(i), bytes.end());
  key.resize(at + 8, 0);
  key.push_back(static_cast<uint8_t>(n - i));
  if (!ascending) Invert(key, at);
}

TBytes BinaryBytes(const TJetValue& value) {
  if (value.Kind == TJetValueKind::Bytes || value.Kind == TJetValueKind::Guid) return value.Data;
  throw EJetError("Invalid value type");
}

void ColumnTextKey(const TJetColumn& column, const std::u16string& text, bool ascending, TBytes& key,
                   TJetKeyInfo* info) {
  TJetKeyInfo local;
  TJetKeyInfo& i = info ? *info : local;
  if (!column.SortOrderSupported) i.UnsupportedSortOrder = true;
  WriteTextKey(column.SortOrderType, text, ascending, key, &i);
}

}  // namespace

bool IsKeyableType(uint8_t t) {
  switch (t) {
    case jtBoolean: case jtByte: case jtInteger: case jtLong: case jtCurrency: case jtBigInt: case jtComplex:
    case jtSingle: case jtDouble: case jtDateTime: case jtNumeric: case jtBinary: case jtGuid:
    case jtDateTimeExt: case jtText: case jtUnknown48:
      return true;
    default: return false;
  }
}

bool AppendIntegerKeyPart(const TJetColumn& column, uint8_t flags, int64_t x, TBytes& key) {
  // (Made aside and appended as it is, without zeroing the room first: a
  // join's inner side keys a new value per probe.)
  uint8_t part[9];
  const size_t n = JetIntegerKey(column.TypeCode).Part(flags, x, part);
  key.insert(key.end(), part, part + n);
  return n != 0;
}

bool ReadIntegerKeyPart(const TJetColumn& column, uint8_t flags, const TBytes& key, TJetValue& value) {
  const size_t width = column.TypeCode == jtByte      ? 1
                       : column.TypeCode == jtInteger ? 2
                       : column.TypeCode == jtLong    ? 4
                       : column.TypeCode == jtBigInt  ? 8
                                                      : 0;
  if (width == 0 || key.empty()) return false;
  const bool ascending = (flags & 1) != 0;
  if (key[0] == (ascending ? 0x00 : 0xFF)) {
    value = TJetValue::Null();
    return true;
  }
  if (key[0] != (ascending ? 0x7F : 0x80) || key.size() < 1 + width) return false;
  uint64_t bits = 0;
  if (width == 4) {
    // (The common key of a Long Integer: one word.)
    uint32_t w;
    std::memcpy(&w, key.data() + 1, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    bits = ascending ? w : ~w;
  } else {
    for (size_t i = 1; i <= width; ++i) bits = bits << 8 | static_cast<uint8_t>(ascending ? key[i] : ~key[i]);
  }
  int64_t x = static_cast<int64_t>(bits);
  if (width > 1) {
    // The sign bit was flipped: back to two's complement of that width.
    bits ^= uint64_t{1} << (8 * width - 1);
    x = width == 2 ? static_cast<int16_t>(bits) : width == 4 ? static_cast<int32_t>(bits) : static_cast<int64_t>(bits);
  }
  const uint8_t typeCode = width == 1 ? jtByte : column.TypeCode;
  // A value read the same way before (a walk reads the key of row after
  // row into one value) takes the number in place.
  if (value.Kind == TJetValueKind::Integer && value.TypeCode == typeCode && !value.KeepStored &&
      value.Operator == ntEqual && value.Str.empty() && value.Data.empty())
    value.Int = x;
  else
    value = TJetValue::Integer(typeCode, x);
  return true;
}

bool HasTwoZeroKeys(const TJetColumn& column) {
  return column.TypeCode == jtSingle || column.TypeCode == jtDouble || column.TypeCode == jtDateTime;
}

bool HasTwoZeroKeys(const TJetColumn& column, const TJetValue& value) {
  if (!HasTwoZeroKeys(column)) return false;
  switch (value.Kind) {
    case TJetValueKind::Integer: case TJetValueKind::Double: case TJetValueKind::Currency:
    case TJetValueKind::DateTime:
      return value.GetAsDouble() == 0;
    default: return false;
  }
}

void AppendZeroKeyParts(const TJetColumn& column, uint8_t flags, TBytes& lower, TBytes& upper) {
  const bool ascending = (flags & 1) != 0;
  const auto zero = [&](double v) {
    return column.TypeCode == jtDateTime ? TJetValue::DateTime(v) : TJetValue::Double(column.TypeCode, v);
  };
  // Descending, the order of the two keys turns round.
  WriteColumnKey(column, flags, zero(ascending ? -0.0 : 0.0), lower);
  WriteColumnKey(column, flags, zero(ascending ? 0.0 : -0.0), upper);
}

TJetPlainText::TJetPlainText(const TJetColumn& column) {
  if (column.Format.EngineType == jtJet3 && !AsciiStandsForItself(column.Format.TextCodePage())) return;
  // (As TJetColumn::AsciiTextView reads such text as it stands.)
  FUnits = column.Format.TextCodePage() == CP_UTF16LE;
  FByBytes = column.TypeCode == jtText && !column.IsCalculated &&
             (ProcessCodePage() == CP_UTF8 || AsciiStandsForItself(CP_ACP)) &&
             (FUnits || AsciiStandsForItself(column.Format.TextCodePage()));
  TBytes key;
  for (int c = 0; c < 0x80; ++c) {
    TJetKeyInfo info;
    key.clear();
    try {
      WriteColumnKey(column, 1, TJetValue::Text(jtText, std::string(1, static_cast<char>(c))), key, &info);
      FConfirmed[static_cast<size_t>(c)] = c != 0 && !info.UnknownText;
    } catch (const Exception&) {
    }
  }
}

bool TJetPlainText::HoldsStored(std::span<const uint8_t> bytes) const {
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  if (!FUnits) return AllConfirmed(p, end);
  // Compressed: a byte a character while no 0 byte switches to two-byte
  // characters.
  if (bytes.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) return AllConfirmed(p + 2, end);
  if (bytes.size() % 2 != 0) return false;
  for (; p < end; p += 2)
    if (p[1] != 0 || !FConfirmed[p[0]]) return false;
  return true;
}

namespace {

// Kept on the table for no more rows than this.
constexpr size_t OwnRuleRowsKept = 65536;

std::vector<TJetRowId> ReadRowsWithOwnRuleText(TJetTable& table, const std::vector<const TJetColumn*>& columns) {
  std::vector<TJetRowId> rows;
  std::vector<TJetPlainText> plain;
  for (const TJetColumn* c : columns) plain.emplace_back(*c);
  auto state = table.CreateRowState();
  TJetValue value;
  TBytes key;
  // Whether the row's text in column n is keyed by a rule of our own.
  const auto ownRule = [&](size_t n, const TJetRowId& rowId, bool present, std::span<const uint8_t> bytes) {
    if (plain[n].HoldsBytes(present, bytes)) return false;
    table.GetRowValueInto(*state, rowId, *columns[n], value);
    if (value.IsNull() || plain[n].Holds(value)) return false;
    TJetKeyInfo info;
    key.clear();
    try {
      WriteColumnKey(*columns[n], 1, value, key, &info);
    } catch (const Exception&) {
      return true;  // no key of ours
    }
    return info.UnknownText;
  };
  table.PassRowBytes(*state, *columns[0], [&](const TJetRowId& rowId, bool present, std::span<const uint8_t> bytes) {
    bool flagged = ownRule(0, rowId, present, bytes);
    for (size_t n = 1; n < columns.size() && !flagged; ++n) {
      std::span<const uint8_t> more;
      const bool has = table.GetRowBytesView(*state, rowId, *columns[n], more);
      flagged = ownRule(n, rowId, has, more);
    }
    if (flagged) rows.push_back(rowId);
  });
  return rows;
}

}  // namespace

std::vector<TJetRowId> RowsWithOwnRuleText(TJetTable& table, const std::vector<const TJetColumn*>& columns,
                                           bool fresh) {
  if (columns.empty()) return {};
  if (fresh) return ReadRowsWithOwnRuleText(table, columns);
  const uint64_t changes = table.Database.PageChannel().ChangeCount();
  std::optional<TJetTable::TOwnRuleTextRows>& kept = table.OwnRuleTextRows;
  if (kept && kept->Columns == columns && kept->Changes == changes && kept->ModCount == table.ModCount)
    return kept->Rows;
  std::vector<TJetRowId> rows = ReadRowsWithOwnRuleText(table, columns);
  // (The pass writes nothing: the counts stand as they stood before it.)
  if (rows.size() <= OwnRuleRowsKept)
    kept = TJetTable::TOwnRuleTextRows{columns, changes, table.ModCount, rows};
  else
    kept.reset();
  return rows;
}

void WriteColumnKey(const TJetColumn& column, uint8_t flags, const TJetValue& value, TBytes& key,
                    TJetKeyInfo* info, const TBytes* storedText) {
  const bool ascending = (flags & 1) != 0;
  if (value.IsNull()) {
    key.push_back(ascending ? 0x00 : 0xFF);
    return;
  }
  key.push_back(ascending ? 0x7F : 0x80);
  const size_t at = key.size();
  switch (column.TypeCode) {
    case jtBoolean: {
      bool v = TJetColumn::ValueToBoolean(value);
      key.push_back(ascending == v ? 0x00 : 0xFF);
      break;
    }
    case jtByte: {
      TBytes b = column.WriteValue(value, joBIG_ENDIAN);
      key.insert(key.end(), b.begin(), b.end());
      if (!ascending) Invert(key, at);
      break;
    }
    case jtInteger: case jtLong: case jtCurrency: case jtBigInt: case jtComplex: {
      // Integers in their column's range straight into the key; anything
      // else through the column's writer, which refuses it.
      if (column.TypeCode == jtInteger || column.TypeCode == jtLong || column.TypeCode == jtBigInt) {
        key.pop_back();  // (the flag byte comes again with the value)
        if (AppendIntegerKeyPart(column, flags, value.GetAsInt64(), key)) break;
        key.push_back(ascending ? 0x7F : 0x80);
      }
      TBytes b;
      if (column.TypeCode == jtComplex) {
        // A complex column holds the 32-bit id of its values.
        b.resize(4);
        JetWriteOrdered(b.data(), static_cast<uint32_t>(value.GetAsInt64()), 4, joBIG_ENDIAN);
      } else {
        b = FixedBytes(column, value);
      }
      b[0] ^= 0x80;
      key.insert(key.end(), b.begin(), b.end());
      if (!ascending) Invert(key, at);
      break;
    }
    case jtSingle: case jtDouble: case jtDateTime: {
      // Each zero keeps its own sign (see HasTwoZeroKeys).
      TBytes b = FixedBytes(column, value);
      bool negative = (b[0] & 0x80) != 0;
      b[0] |= 0x80;
      key.insert(key.end(), b.begin(), b.end());
      if (negative == ascending) Invert(key, at);
      break;
    }
    case jtNumeric: {
      TBytes b = FixedBytes(column, value);
      bool negative = (b[0] & 0x80) != 0;
      key.insert(key.end(), b.begin(), b.end());
      if (column.Format.LegacyNumericIndexes) {
        if (negative == ascending) Invert(key, at);
        key[at] = negative ? 0x00 : 0xFF;
      } else {
        key[at] = 0xFF;
        if (negative == ascending) Invert(key, at);
      }
      break;
    }
    case jtBinary: WriteChunked(BinaryBytes(value), ascending, key); break;
    case jtGuid: WriteChunked(FixedBytes(column, value), ascending, key); break;
    case jtDateTimeExt: {
      TBytes b = FixedBytes(column, value);
      if (b.size() < 42) throw EJetError("Invalid value type");
      for (int g = 0; g < 5; ++g) {
        size_t from = key.size();
        key.insert(key.end(), b.begin() + g * 8, b.begin() + g * 8 + 8);
        if (!ascending) Invert(key, from);
        key.push_back(9);
      }
      size_t from = key.size();
      key.insert(key.end(), b.begin() + 40, b.begin() + 42);
      static const uint8_t trailer[] = {0, 0, 0, 0, 0, 0, 2};
      key.insert(key.end(), std::begin(trailer), std::end(trailer));
      if (!ascending) Invert(key, from);
      break;
    }
    case jtText: {
      std::u16string text;
      if (column.Format.EngineType == jtJet3) {
        // Jet 3 keys index the table by the text's 8-bit codes.
        std::string bytes;
        if (storedText) bytes.assign(storedText->begin(), storedText->end());
        else bytes = WideToAnsi(TJetColumn::ValueToUnicodeText(value), column.Format.TextCodePage());
        for (unsigned char b : bytes) text.push_back(b);
      } else {
        text = TJetColumn::ValueToUnicodeText(value);
      }
      ColumnTextKey(column, text, ascending, key, info);
      break;
    }
    case jtUnknown48: {
      // Read as the stored bytes, which are the column's text.
      TBytes b = BinaryBytes(value);
      ColumnTextKey(column, column.DecodeText(b.data(), b.size()), ascending, key, info);
      break;
    }
    default: throw EJetError(::Format("Unrecognized data type %d", column.TypeCode));
  }
}
