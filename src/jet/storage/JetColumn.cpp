#include "jet/storage/JetColumn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "jet/expr/JetCalculator.h"
#include "jet/storage/JetDatabase.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Strings.h"

TJetColumn::TJetColumn(TJetTable& table, uint8_t typeCode, bool acceptUnknownType)
    : Table(table), Format(table.Format), TypeCode(typeCode) {
  if (acceptUnknownType && !TJetDataType::FindTypeDesc(typeCode))
    DataType = TJetDataType::CreateUnknown(typeCode);
  else
    DataType = std::make_unique<TJetDataType>(typeCode, Format);
}

TJetSortOrder TJetColumn::ReadSortOrder(TJetByteBuffer& buffer, int32_t position,
                                        const TJetFormat& format) {
  TJetSortOrder so;
  so.Value = buffer.GetShortAt(position);
  if (so.Value == 0) so.Value = format.DefaultSortOrder.Value;
  so.Version = format.DefaultSortOrder.Version;
  if (format.SortOrderSize == 4) so.Version = buffer.GetByteAt(position + 3);
  return so;
}

bool TJetColumn::SortOrderFamily(const TJetSortOrder& sortOrder, const TJetFormat& format,
                                 TJetSortOrderType& family) {
  // Jet 3 keys every text by the General 97 table of its 8-bit codes.
  family = joGeneral97;
  if (format.EngineType == jtJet3) return true;
  switch (sortOrder.Version) {
    case 1: family = joGeneral; return true;
    case 0: family = joGeneralLegacy; return true;
    case -1: family = joGeneral97; return true;
    default:
      // Reading rows does not depend on the sort order; text keys of such
      // a column cannot be built ("Unsupported sort order").
      family = joGeneralLegacy;
      return sortOrder.Value == 1033;
  }
}

std::unique_ptr<TJetColumn> TJetColumn::CreateFromDefinition(TJetTable& table, TJetByteBuffer& b,
                                                             int32_t offset, std::string name,
                                                             int32_t displayIndex) {
  const TJetFormat& f = table.Format;
  uint8_t typeCode = b.GetByteAt(offset + f.ColumnTypeOffset);
  uint8_t flags = b.GetByteAt(offset + f.ColumnFlagsOffset);
  uint8_t ext = f.ColumnExtFlagsOffset >= 0 ? b.GetByteAt(offset + f.ColumnExtFlagsOffset) : 0;
  bool calculated = (ext & 0xC0) != 0;
  const TJetPropertyMap* props = table.ColumnProperties(name);
  TJetValue expression;
  if (calculated && props) {
    if (const TJetValue* rt = props->GetValue("ResultType"); rt && !rt->IsNull())
      typeCode = static_cast<uint8_t>(JetStoredInteger(*rt, "the property \"ResultType\" of column \"" + name + "\""));
    if (const TJetValue* ex = props->GetValue("Expression")) expression = *ex;
  }
  auto c = std::make_unique<TJetColumn>(table, typeCode, true);
  c->Name = std::move(name);
  c->DescriptorOffset = offset;
  c->DisplayIndex = displayIndex;
  c->Flags = flags;
  c->ExtendedFlags = ext;
  c->IsCalculated = calculated;
  c->Expression = expression;
  if (typeCode == jtText || typeCode == jtMemo || typeCode == jtUnknown48) {
    c->SortOrder = ReadSortOrder(b, offset + f.ColumnSortOrderOffset, f);
    c->SortOrderSupported = SortOrderFamily(c->SortOrder, f, c->SortOrderType);
    c->CodePage = f.ColumnCodePageOffset >= 0 ? b.GetShortAt(offset + f.ColumnCodePageOffset) : 0;
    c->CompressedUnicode = (ext & 0x01) != 0;
  }
  if (typeCode == jtComplex && f.ColumnComplexIdOffset >= 0) {
    c->ComplexId = b.GetIntAt(offset + f.ColumnComplexIdOffset);
    c->ReadComplexInfo();
  }
  if (c->DataType->Desc.HasPrecision) {
    c->Precision = b.GetByteAt(offset + f.ColumnPrecisionOffset);
    c->Scale = b.GetByteAt(offset + f.ColumnScaleOffset);
  }
  c->ColumnNumber = b.GetShortAt(offset + f.ColumnNumberOffset);
  c->Length = b.GetShortAt(offset + f.ColumnLengthOffset);
  c->IsVariableLength = (flags & 0x01) == 0;
  // Bit 0x04 marks a Long Integer (or complex) auto number; from Jet 4 on
  // bit 0x40 marks a generated Replication ID. Jet 3 sets 0x40 on ordinary
  // columns, so there it means nothing for auto numbers.
  c->IsAutoNumber = (flags & 0x04) != 0 || (f.EngineType != jtJet3 && (flags & 0x40) != 0);
  c->HasFlag02 = (flags & 0x02) != 0;
  if (c->IsVariableLength)
    c->VariableIndex = b.GetShortAt(offset + f.ColumnVariableIndexOffset);
  else
    c->FixedOffset = b.GetShortAt(offset + f.ColumnFixedOffsetOffset);
  if (props) {
    if (const TJetValue* v = props->GetValue("Required")) c->Required = v->GetAsBoolean();
    if (const TJetValue* v = props->GetValue("AllowZeroLength")) c->AllowZeroLength = v->GetAsBoolean();
    if (const TJetValue* v = props->GetValue("DefaultValue")) c->DefaultValue = *v;
  }
  return c;
}

TBytes TJetColumn::UnwrapCalculatedValue(std::span<const uint8_t> bytes) {
  if (bytes.size() < 20) return TBytes(bytes.begin(), bytes.end());
  uint32_t n = static_cast<uint32_t>(JetReadOrdered(bytes.data() + 16, 4, joLITTLE_ENDIAN));
  size_t take = std::min<size_t>(n, bytes.size() - 20);
  return TBytes(bytes.begin() + 20, bytes.begin() + 20 + static_cast<ptrdiff_t>(take));
}

TBytes TJetColumn::WrapCalculatedValue(const TBytes& bytes) {
  TBytes out(20 + bytes.size() + 3, 0);
  uint32_t n = static_cast<uint32_t>(bytes.size());
  JetWriteOrdered(out.data() + 16, n, 4, joLITTLE_ENDIAN);
  std::memcpy(out.data() + 20, bytes.data(), bytes.size());
  return out;
}

std::u16string TJetColumn::DecodeText(const uint8_t* data, size_t size) const {
  std::u16string out;
  DecodeTextInto(data, size, out);
  return out;
}

void TJetColumn::DecodeTextInto(const uint8_t* data, size_t size, std::u16string& out) const {
  out.clear();
  // A byte the file's code page leaves undefined (0x81 in 1252) reads as
  // U+FFFD: no character of the code page stands for it. An update that
  // leaves such a text alone keeps its stored bytes (UpdateRow).
  if (Format.TextCodePage() != CP_UTF16LE) {
    out = AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), size), Format.TextCodePage(), u'\uFFFD');
    return;
  }
  size_t i = 0;
  bool compressed = false;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    compressed = true;
    i = 2;
  }
  if (!compressed) {
    out.reserve(size / 2);
    for (; i + 1 < size; i += 2) out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return;
  }
  out.reserve(size - i);
  while (i < size) {
    if (data[i] == 0) {
      compressed = !compressed;
      ++i;
      continue;
    }
    if (compressed) {
      out.push_back(static_cast<char16_t>(data[i]));
      ++i;
    } else {
      if (i + 1 >= size) break;  // an odd last byte carries no character
      out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
      i += 2;
    }
  }
}

namespace {

// The code pages whose every byte stands for one character by itself, so
// that a text converts byte by byte (not 1255 and 1258: their converters
// combine a letter with the accent that follows it).
constexpr int32_t SingleByteCodePages[] = {874, 1250, 1251, 1252, 1253, 1254, 1256, 1257};

// By byte: its character as UTF-8, U+FFFD where the code page has none.
using TByteUtf8Table = std::array<std::string, 256>;

// The table of a single-byte code page, made once from the converter; nil
// for other code pages.
const TByteUtf8Table* ByteUtf8Table(int32_t codePage) {
  constexpr size_t count = std::size(SingleByteCodePages);
  static std::once_flag made[count];
  static TByteUtf8Table tables[count];
  for (size_t k = 0; k < count; ++k) {
    if (SingleByteCodePages[k] != codePage) continue;
    std::call_once(made[k], [&] {
      for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        tables[k][static_cast<size_t>(b)] = WideToUtf8(AnsiToWide(std::string_view(&byte, 1), codePage, u'\uFFFD'));
      }
    });
    return &tables[k];
  }
  return nullptr;
}

}  // namespace

namespace {

// Whether every byte is below 0x80 and, with `noZero`, above 0: eight
// bytes at a time (a text read asks it of every value).
bool AllAsciiBytes(const uint8_t* data, size_t size, bool noZero) {
  constexpr uint64_t High = 0x8080808080808080u, Low = 0x0101010101010101u;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    // (w - Low) & ~w & High is nonzero exactly when a byte of w is 0.
    if ((w & High) != 0 || (noZero && ((w - Low) & ~w & High) != 0)) return false;
  }
  for (; i < size; ++i)
    if (data[i] >= 0x80 || (noZero && data[i] == 0)) return false;
  return true;
}

}  // namespace

bool TJetColumn::AsciiTextView(const uint8_t* data, size_t size, std::string_view& text) const {
  // Jet 3 text that is plain ASCII reads as it stands when both code pages
  // agree on ASCII: no round trip through UTF-16.
  // So does compressed text of Jet 4 and later whose bytes are all ASCII
  // (no 0 byte switching to two-byte characters).
  // (The process's UTF-8 first: text reads ask it per value.)
  if (ProcessCodePage() != CP_UTF8 && !AsciiStandsForItself(CP_ACP)) return false;
  const int32_t codePage = Format.TextCodePage();
  if (codePage != CP_UTF16LE && AsciiStandsForItself(codePage) && AllAsciiBytes(data, size, false)) {
    text = std::string_view(reinterpret_cast<const char*>(data), size);
    return true;
  }
  if (codePage == CP_UTF16LE && size >= 2 && data[0] == 0xFF && data[1] == 0xFE &&
      AllAsciiBytes(data + 2, size - 2, true)) {
    text = std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2);
    return true;
  }
  return false;
}

std::string TJetColumn::DecodeTextToAnsi(const uint8_t* data, size_t size) const {
  if (std::string_view ascii; AsciiTextView(data, size, ascii)) return std::string(ascii);
  int32_t codePage = Format.TextCodePage();
  if (ResolveCodePage(CP_ACP) == CP_UTF8) {
    // Straight to UTF-8: byte by byte through the code page's table, or
    // the UTF-16 units through a buffer the thread keeps.
    if (const TByteUtf8Table* table = codePage != CP_UTF16LE ? ByteUtf8Table(codePage) : nullptr) {
      std::string out;
      out.reserve(size + size / 2);
      for (size_t i = 0; i < size; ++i) out += (*table)[data[i]];
      return out;
    }
    thread_local std::u16string units;
    DecodeTextInto(data, size, units);
    std::string out = WideToUtf8(units);
    if (units.capacity() > 65536) std::u16string().swap(units);  // a long memo's units are not kept
    return out;
  }
  return WideToAnsi(DecodeText(data, size));
}

// (Flattened: a row's text is read through here value by value.)
[[gnu::flatten]] void TJetColumn::ReadValueInto(std::span<const uint8_t> raw, TJetByteOrder order,
                                                TJetValue& into) const {
  std::string_view ascii;
  if (TypeCode == jtText && !IsCalculated && AsciiTextView(raw.data(), raw.size(), ascii)) {
    // (A text value of the type already holds nothing else.)
    if (into.Kind == TJetValueKind::Text && into.TypeCode == jtText && !into.KeepStored &&
        into.Operator == ntEqual)
      into.Str.assign(ascii);
    else
      into.AssignText(jtText, ascii);
  } else
    into = ReadValue(raw, order);
}

// (Not inlined: kept out of the flattened ReadValueInto.)
[[gnu::noinline]] TJetValue TJetColumn::ReadValue(std::span<const uint8_t> raw, TJetByteOrder order) const {
  TBytes unwrapped;
  std::span<const uint8_t> b = raw;
  if (IsCalculated && TypeCode != jtMemo) {
    unwrapped = UnwrapCalculatedValue(raw);
    b = unwrapped;
  }
  // A calculated column whose value was never computed stores no bytes.
  if (IsCalculated && b.empty()) return TJetValue::Null();
  const TJetSpanReader r(b, &Name);
  auto number = [&](size_t at, int width) { return r.Ordered(at, width, order); };
  switch (TypeCode) {
    case jtBoolean:
      if (!IsCalculated) throw EJetError("Tried to read a boolean from data instead of null mask");
      return TJetValue::Boolean(r.Byte(0) != 0);
    case jtByte: return TJetValue::Integer(jtByte, r.Byte(0));
    case jtInteger: return TJetValue::Integer(jtInteger, static_cast<int16_t>(number(0, 2)));
    case jtLong: return TJetValue::Integer(jtLong, static_cast<int32_t>(number(0, 4)));
    case jtComplex: return TJetValue::Integer(jtComplex, static_cast<uint32_t>(number(0, 4)));
    case jtBigInt: return TJetValue::Integer(jtBigInt, static_cast<int64_t>(number(0, 8)));
    case jtCurrency: return TJetValue::Currency(static_cast<int64_t>(number(0, 8)));
    case jtSingle: {
      uint32_t u = static_cast<uint32_t>(number(0, 4));
      float f;
      std::memcpy(&f, &u, 4);
      return TJetValue::Double(jtSingle, f);
    }
    case jtDouble:
    case jtDateTime: {
      uint64_t u = number(0, 8);
      double d;
      std::memcpy(&d, &u, 8);
      if (TypeCode == jtDouble) return TJetValue::Double(jtDouble, d);
      // A date number no calendar holds is damage, not a value.
      if (!std::isfinite(d) || std::fabs(d) > JetMaxDateNumber) r.Fail(::Format("invalid date number %g", d));
      return TJetValue::DateTime(d);
    }
    case jtGuid: {
      auto g16 = r.Bytes(0, 16);
      TBytes g(g16.begin(), g16.end());
      if (order == joBIG_ENDIAN) JetSwapGuidFields(g.data());
      return TJetValue::Guid(std::move(g));
    }
    case jtNumeric: {
      if (IsCalculated && b.size() == 16) {
        // A computed decimal carries its own scale: scale byte 2, sign
        // byte 3, then a 32-bit high and a 64-bit low part of the magnitude.
        TJetDecimal d;
        d.Scale = b[2];
        d.Negative = (b[3] & 0x80) != 0;
        unsigned __int128 hi = static_cast<uint32_t>(number(4, 4));
        unsigned __int128 lo = number(8, 8);
        d.Magnitude = (hi << 64) | lo;
        return TJetValue::Decimal(d);
      }
      r.Need(0, 17);
      TJetDecimal d;
      d.Negative = (b[0] & 0x80) != 0;
      d.Scale = Scale;
      unsigned __int128 m = 0;
      for (int w = 0; w < 4; ++w) m = (m << 32) | static_cast<uint32_t>(number(1 + 4 * static_cast<size_t>(w), 4));
      d.Magnitude = m;
      return TJetValue::Decimal(d);
    }
    case jtDateTimeExt: {
      // "DDDDDDDDDDDDDDDDDDD:SSSSSSSSSSSSFFFFFFF:7": days since 0001-01-01,
      // seconds of the day and 100-nanosecond units, each bounded before
      // it is accumulated.
      const char* invalid = "invalid Date/Time Extended value";
      r.Need(0, 42);
      uint64_t days = r.Digits(0, 19, 3652058, invalid);  // up to 9999-12-31
      uint64_t secs = r.Digits(20, 12, 86399, invalid);
      uint64_t frac = r.Digits(32, 7, 9999999, invalid);
      int y, m, d;
      DayNumberToDate(static_cast<int>(days) - (DateDelta - 1), y, m, d);
      return TJetValue::DateTimeExt(::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.7d", y, m, d, secs / 3600,
                                             (secs / 60) % 60, secs % 60, frac));
    }
    case jtText: {
      return TJetValue::Text(jtText, DecodeTextToAnsi(b.data(), b.size()));
    }
    case jtMemo: {
      TBytes data = ReadLongValue(raw);
      if (IsCalculated) data = UnwrapCalculatedValue(data);
      return TJetValue::Text(jtMemo, DecodeTextToAnsi(data.data(), data.size()));
    }
    case jtOle: return TJetValue::Bytes(jtOle, ReadLongValue(raw));
    case jtBinary:
    case jtUnknown0D:
    case jtUnknown11:
    case jtUnsupported: return TJetValue::Bytes(TypeCode, TBytes(b.begin(), b.end()));
    case jtUnsupportedFixed: return TJetValue::Null();
    default:
      // A type this storage does not know keeps its bytes.
      return TJetValue::Bytes(TypeCode, TBytes(b.begin(), b.end()));
  }
}

TBytes TJetColumn::ReadLongValue(std::span<const uint8_t> ref) const {
  if (static_cast<int32_t>(ref.size()) < Format.LongValueSize)
    throw EJetError(::Format("Expected %d bytes in long value definition, but found %d",
                             Format.LongValueSize, ref.size()));
  const TJetSpanReader r(ref, &Name);
  uint32_t word = static_cast<uint32_t>(r.Ordered(0, 4, joLITTLE_ENDIAN));
  uint32_t kind = word & 0xC0000000u;
  int64_t length = word & 0x3FFFFFFF;
  TJetDatabase& db = Table.Database;
  TJetPageChannel& channel = db.PageChannel();
  if (kind == 0x80000000u) {
    if (static_cast<int64_t>(ref.size()) - Format.LongValueSize < length)
      throw EJetError(::Format("Damaged long value in column \"%s\": inline value longer than its row",
                               Name));
    return TBytes(ref.begin() + Format.LongValueSize, ref.begin() + Format.LongValueSize + length);
  }
  if (kind != 0x40000000u && kind != 0)
    throw EJetError(::Format("Unrecognized long value type %d", static_cast<int32_t>(kind >> 24)));
  int32_t pointer = static_cast<int32_t>(r.Ordered(4, 4, joLITTLE_ENDIAN));
  TBytes out;
  out.reserve(static_cast<size_t>(std::min<int64_t>(length, 1 << 24)));
  auto page = db.TakePageBuffer();
  std::set<std::pair<int32_t, int32_t>> visited;
  try {
    while (true) {
      int32_t row = pointer & 0xFF;
      int32_t pageNumber = static_cast<int32_t>(static_cast<uint32_t>(pointer) >> 8);
      // A single-row value ends after its first row; only chains can loop.
      if (kind == 0 && !visited.insert({pageNumber, row}).second)
        throw EJetError(::Format("Damaged long value in column \"%s\": chain returns to page %d",
                                 Name, pageNumber));
      if (pageNumber <= 0)
        throw EJetError(::Format("Damaged long value in column \"%s\": invalid page %d", Name, pageNumber));
      channel.ValidatePageNumber(pageNumber);  // (beyond the file's end: it is damaged)
      channel.ReadPage(*page, pageNumber);
      if (page->GetByteAt(0) != JetPageData)
        throw EJetError(::Format("Damaged long value in column \"%s\": page %d is not a data page",
                                 Name, pageNumber));
      int32_t rows = page->GetWordAt(Format.DataPageRowCountOffset);
      if (row >= rows)
        throw EJetError(::Format("Damaged long value in column \"%s\": no row %d on page %d", Name,
                                 row, pageNumber));
      uint16_t w = page->GetWordAt(Format.RowStartOffset + 2 * row);
      int32_t start = w & 0x1FFF;
      int32_t end = JetDataRowEnd(*page, Format, row);
      if ((w & 0x8000) || start >= end || end > Format.PageSize)
        throw EJetError(::Format("Damaged long value in column \"%s\": invalid row %d on page %d",
                                 Name, row, pageNumber));
      if (kind == 0x40000000u) {
        // The row holds the whole value: a shorter row is damage, not a
        // shorter value.
        if (end - start < length)
          throw EJetError(::Format("Damaged long value in column \"%s\": row %d on page %d holds %d of %d bytes",
                                   Name, row, pageNumber, end - start, length));
        out.insert(out.end(), page->Data() + start, page->Data() + start + length);
        break;
      }
      if (end - start < 4)
        throw EJetError(::Format("Damaged long value in column \"%s\": chain row too short", Name));
      pointer = page->GetIntAt(start);
      int64_t take = std::min<int64_t>(length - static_cast<int64_t>(out.size()), end - start - 4);
      out.insert(out.end(), page->Data() + start + 4, page->Data() + start + 4 + take);
      if (static_cast<int64_t>(out.size()) >= length) break;
      if (pointer == 0)
        throw EJetError(::Format("Damaged long value in column \"%s\": chain ends after %d of %d bytes", Name,
                                 out.size(), length));
    }
  } catch (...) {
    db.ReturnPageBuffer(std::move(page));
    throw;
  }
  db.ReturnPageBuffer(std::move(page));
  return out;
}

TJetColumn* FindColumnByName(const TJetColumns& columns, const std::string& name) {
  for (TJetColumn* c : columns)
    if (AsciiSameText(c->Name, name)) return c;
  return nullptr;
}

TJetColumn* FindColumnByNumber(const TJetColumns& columns, int32_t number) {
  for (TJetColumn* c : columns)
    if (c->ColumnNumber == number) return c;
  return nullptr;
}

void SortCalculatedColumns(TJetColumns& columns) {
  // Stable topological order: repeatedly take the first column whose
  // references within the list are all placed.
  TJetColumns pending = columns, placed;
  while (!pending.empty()) {
    bool progress = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      bool ready = true;
      for (const std::string& ref : (*it)->ReferencedColumns) {
        TJetColumn* target = FindColumnByName(pending, ref);
        if (target && target != *it) {
          ready = false;
          break;
        }
      }
      if (ready) {
        placed.push_back(*it);
        pending.erase(it);
        progress = true;
        break;
      }
    }
    if (!progress) throw EJetError(::Format("Calculated columns refer to each other in a cycle: %s", pending.front()->Name));
  }
  columns = placed;
}
