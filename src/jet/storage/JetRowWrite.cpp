// Row writing: inserts, updates and deletes of table rows, the layout of a
// new row's bytes, room on data pages, auto numbers and the table's
// counters.
//
// Every row operation runs inside one write operation of the database.
// The outermost row operation (cascades run inside the row that caused
// them) opens it when none runs and commits it at its end, or, inside a
// data-layer transaction, takes a row savepoint; a failing row is rolled
// back, or undone to its savepoint, so that it leaves every page, usage map
// and counter as it found them.
//
// Row layout and row-offset words: docs/file-format.md, data page.

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "jet/index/JetForeignKey.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetRowUpdates.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "platform/Variant.h"

namespace {


// The write bracket of one row operation; see the file comment and
// TJetDatabase::StartRowWrite.
class TJetWriteScope {
public:
  explicit TJetWriteScope(TJetDatabase& db) : FDb(db) { db.StartRowWrite(); }
  TJetWriteScope(const TJetWriteScope&) = delete;
  TJetWriteScope& operator=(const TJetWriteScope&) = delete;

  void Commit() {
    FDone = true;
    FDb.CommitRowWrite();
  }

  ~TJetWriteScope() {
    if (!FDone) FDb.UndoRowWrite();
  }

private:
  TJetDatabase& FDb;
  bool FDone = false;
};

void MarkNotNull(TJetNullMask& mask, int32_t columnNumber) {
  mask.Bytes[static_cast<size_t>(columnNumber / 8)] |= static_cast<uint8_t>(1u << (columnNumber % 8));
}

// Whether two texts of a column certainly store different bytes, known
// without encoding them. Text of a UTF-16 format is stored as its UTF-16
// units, compressed (0xFF 0xFE, then one byte a unit) when every unit
// fits a byte, or compressed in runs of one and two bytes a unit when it
// starts with U+FEFF (EncodeTextTo): different units give different bytes. Process text in
// UTF-8 that is well formed gives different units for different strings.
// (Jet 3 text passes through a code page, which may give two strings the
// same bytes.)
bool TextsStoreDifferently(const TJetColumn& c, const TJetValue& a, const TJetValue& b) {
  if ((c.TypeCode != jtText && c.TypeCode != jtMemo) || c.IsCalculated || c.Format.TextCodePage() != CP_UTF16LE)
    return false;
  if (a.Kind != TJetValueKind::Text || b.Kind != TJetValueKind::Text || a.Str == b.Str) return false;
  if (ResolveCodePage(CP_ACP) != CP_UTF8) return false;
  return IsWellFormedUtf8(a.Str) && IsWellFormedUtf8(b.Str);
}

// SQL reads a Date/Time rounded to the millisecond, and a Date/Time
// Extended cut to the microsecond: a given value equal to what SQL read of
// the stored one is that value handed back, which keeps the stored bytes
// (the digits SQL does not see among them).
bool GivenAsRead(const TJetColumn& c, const TJetValue& given, const TJetValue& stored) {
  if (c.TypeCode == jtDateTime) {
    double read = 0;
    return given.Kind == TJetValueKind::DateTime && stored.Kind == TJetValueKind::DateTime &&
           JetDayCountToDate(stored.Float, read) && read == given.Float;
  }
  if (c.TypeCode == jtDateTimeExt) {
    // Both "YYYY-MM-DD HH:MM:SS.fffffff": the same but the 100 ns digit,
    // which the given value has as 0 and does not say (a value given to
    // its 100 ns is stored as given).
    const std::string& g = given.Str;
    const std::string& s = stored.Str;
    return given.Kind == TJetValueKind::DateTimeExt && stored.Kind == TJetValueKind::DateTimeExt &&
           !given.SaysTicks() && g.size() == s.size() && g.size() > 8 && s[s.size() - 8] == '.' && g.back() == '0' &&
           g.compare(0, g.size() - 1, s, 0, s.size() - 1) == 0;
  }
  return false;
}

// The stored form of a value in a column, for the no-change test of an
// update: two values are the same when they store the same bytes, or the
// first is the second as SQL read it (GivenAsRead).
bool SameStoredValue(const TJetColumn& c, const TJetValue& a, const TJetValue& b) {
  if (c.IsNullMaskBoolean()) return TJetColumn::ValueToBoolean(a) == TJetColumn::ValueToBoolean(b);
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (GivenAsRead(c, a, b)) return true;
  // A value held exactly as the other is stored as it is (its encoding
  // depends on what it holds alone): an unchanged column of an update
  // is not encoded twice.
  if (a.Kind == b.Kind && a.TypeCode == b.TypeCode && a.Int == b.Int &&
      std::memcmp(&a.Float, &b.Float, sizeof a.Float) == 0 && a.Str == b.Str && a.Data == b.Data &&
      a.Dec.Negative == b.Dec.Negative && a.Dec.Magnitude == b.Dec.Magnitude && a.Dec.Scale == b.Dec.Scale)
    return true;
  // Nor is a changed text where the change shows without encoding.
  if (TextsStoreDifferently(c, a, b)) return false;
  auto bytes = [](const TJetValue& v) { return v.Kind == TJetValueKind::Bytes || v.Kind == TJetValueKind::Guid; };
  if (c.TypeCode == jtOle && bytes(a) && bytes(b)) return a.Data == b.Data;
  try {
    if (c.TypeCode == jtMemo || c.TypeCode == jtOle) return c.LongValueData(a) == c.LongValueData(b);
    return c.WriteValue(a, joLITTLE_ENDIAN) == c.WriteValue(b, joLITTLE_ENDIAN);
  } catch (const Exception&) {
    // A value that cannot be encoded (a complex column's key) is the same
    // when it holds the same.
    return a.Kind == b.Kind && a.Int == b.Int && a.Str == b.Str && a.Data == b.Data;
  }
}

TBytes NewGuidBytes() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  TBytes g(16);
  uint64_t hi = generator(), lo = generator();
  std::memcpy(g.data(), &hi, 8);
  std::memcpy(g.data() + 8, &lo, 8);
  g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);  // version 4 (little-endian third field)
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // variant 1
  return g;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row images

TJetColumnSet TJetTable::WorkingImage(const TJetColumnSet& given, bool missingKeeps) const {
  TJetColumnSet image;
  WorkingImage(given, missingKeeps, image);
  return image;
}

void TJetTable::WorkingImage(const TJetColumnSet& given, bool missingKeeps, TJetColumnSet& image) const {
  image.Entries.resize(Columns.size());
  for (size_t i = 0; i < Columns.size(); ++i) {
    TJetColumn* c = Columns[i];
    TJetColumnSet::Entry& e = image.Entries[i];
    e.Name = c->Name;
    if (const TJetValue* v = given.FindValueAt(i, c->Name))
      e.Value = *v;
    else
      e.Value = missingKeeps ? TJetValue::Keep() : TJetValue::Null();
  }
}

namespace {

// The caller's image receives the values the write stored (defaults, auto
// numbers, calculated results), entry by entry as WorkingImage took them.
// The working image is spent: an entry at its column's place takes its
// value by a move, after the entries found by name took copies.
void CopyBack(const TJetColumns& columns, TJetColumnSet& image, TJetColumnSet& given) {
  auto positional = [&](size_t i) {
    const auto& e = given.Entries[i];
    return i < columns.size() && (e.Name.empty() || AsciiSameText(e.Name, columns[i]->Name));
  };
  for (size_t i = 0; i < given.Entries.size(); ++i) {
    if (positional(i)) continue;
    auto& e = given.Entries[i];
    if (TJetColumn* c = FindColumnByName(columns, e.Name))
      e.Value = image.Entries[static_cast<size_t>(c->ColumnIndex)].Value;
  }
  for (size_t i = 0; i < given.Entries.size(); ++i)
    if (positional(i))
      given.Entries[i].Value = std::move(image.Entries[static_cast<size_t>(columns[i]->ColumnIndex)].Value);
}

// An exact decimal as ten-thousandths, rounded half away from zero.
int64_t DecimalToCurrency(const TJetDecimal& d) {
  unsigned __int128 m = d.Magnitude;
  int32_t scale = d.Scale;
  bool roundUp = false;
  for (; scale > 4; --scale) {
    roundUp = m % 10 >= 5;
    m /= 10;
  }
  if (roundUp) ++m;
  for (; scale < 4; ++scale) {
    if (m > (static_cast<unsigned __int128>(1) << 100)) throw EConvertError("Currency overflow");
    m *= 10;
  }
  if (m > static_cast<unsigned __int128>(INT64_MAX)) throw EConvertError("Currency overflow");
  int64_t v = static_cast<int64_t>(m);
  return d.Negative ? -v : v;
}

}  // namespace

void TJetTable::RefuseCalculatedValues(const TJetColumnSet& image) const {
  for (const TJetColumn* c : CalculatedColumns)
    if (!image.Entries.at(static_cast<size_t>(c->ColumnIndex)).Value.KeepStored)
      throw EJetError(::Format("Column \"%s\" is calculated and cannot be given a value", c->Name));
}

void TJetTable::ConvertValues(TJetColumnSet& image) const {
  for (TJetColumn* c : Columns) {
    TJetValue& v = image.GetValue(c->ColumnIndex);
    if (v.IsNull() || v.TypeCode == c->TypeCode) continue;
    // Exact kinds reach exact types without a float in between.
    if (c->TypeCode == jtCurrency && (v.Kind == TJetValueKind::Decimal || v.Kind == TJetValueKind::Text)) {
      try {
        v = TJetValue::Currency(v.Kind == TJetValueKind::Decimal ? DecimalToCurrency(v.Dec) : v.GetAsCurrency());
      } catch (const Exception&) {
        throw EJetError(::Format("The value %s does not fit the type of the column \"%s\"", v.GetAsString(),
                                 c->Name));
      }
      continue;
    }
    if (c->TypeCode == jtNumeric && v.Kind == TJetValueKind::Decimal) continue;
    if ((c->TypeCode == jtOle || c->TypeCode == jtBinary) &&
        (v.Kind == TJetValueKind::Bytes || v.Kind == TJetValueKind::Guid))
      continue;
    if (c->TypeCode == jtGuid && (v.Kind == TJetValueKind::Guid || v.Kind == TJetValueKind::Text)) continue;
    if (c->TypeCode == jtDateTimeExt && (v.Kind == TJetValueKind::Text || v.Kind == TJetValueKind::DateTimeExt))
      continue;
    if (c->TypeCode == jtComplex || c->TypeCode == jtUnsupported || c->TypeCode == jtUnsupportedFixed) continue;
    v = c->ValueOfColumnType(v.ToVariant());
  }
}

namespace {

// Zero bytes put up to position `end` (none when the buffer is there).
void PadWithZeros(TJetByteBuffer& b, int32_t end) {
  const int32_t from = b.Position();
  if (from >= end) return;
  b.FillZero(from, end);
  b.SetPosition(end);
}

// Whether the value reads as empty text (text without a copy of it).
bool IsEmptyText(const TJetValue& v) {
  return v.Kind == TJetValueKind::Text ? v.Str.empty() : v.GetAsString().empty();
}

// An integer value of its column's integer type that the column stores as
// it is (a value out of range is refused by the encoding).
bool StoresExactly(const TJetValue& v) {
  switch (v.TypeCode) {
    case jtByte: return v.Int >= 0 && v.Int <= 0xFF;
    case jtInteger: return v.Int >= INT16_MIN && v.Int <= INT16_MAX;
    case jtLong: return v.Int >= INT32_MIN && v.Int <= INT32_MAX;
    case jtBigInt: return true;
    default: return false;
  }
}

}  // namespace

void TJetTable::NormalizeStoredValues(TJetColumnSet& image) const {
  // Index keys and relationship checks are built from the image: it must
  // hold what the row stores (Yes/No never Null, a Single rounded, a date
  // text as its date), else the index would disagree with the row.
  for (TJetColumn* c : Columns) {
    TJetValue& v = image.GetValue(c->ColumnIndex);
    if (c->IsNullMaskBoolean()) {
      v = TJetValue::Boolean(TJetColumn::ValueToBoolean(v));
      continue;
    }
    if (v.IsNull() || c->IsVariableLength || !TJetDataType::FindTypeDesc(c->TypeCode)) continue;
    if (!c->IsCalculated && v.Kind == TJetValueKind::Integer && v.TypeCode == c->TypeCode && StoresExactly(v))
      continue;
    switch (c->TypeCode) {
      case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtCurrency: case jtSingle: case jtDouble:
      case jtDateTime: case jtGuid: case jtNumeric: case jtDateTimeExt: case jtBoolean: {
        // (A Date/Time Extended given to its 100 ns stays so: GivenAsRead.)
        const bool ticks = v.SaysTicks();
        v = c->ReadValue(c->WriteValue(v, joLITTLE_ENDIAN), joLITTLE_ENDIAN);
        if (ticks && v.Kind == TJetValueKind::DateTimeExt) v.Int = 1;
        break;
      }
      default: break;
    }
  }
}

TJetRowState& TJetTable::WriteState() {
  if (!FWriteState) FWriteState = CreateRowState();
  return *FWriteState;
}

TJetByteBuffer& TJetTable::WriteBuffer(std::unique_ptr<TJetByteBuffer>& buffer) {
  if (!buffer) buffer = Database.PageChannel().NewPageBuffer();
  return *buffer;
}

TJetTable::THeldPage* TJetTable::HeldPageOf(const TJetByteBuffer& buffer) {
  if (&buffer == FPageBuffer.get()) return &FPageHeld;
  if (&buffer == FDefinitionBuffer.get()) return &FDefinitionHeld;
  if (&buffer == FMovedHeaderBuffer.get()) return &FMovedHeaderHeld;
  return nullptr;
}

void TJetTable::ReadHeldPage(TJetByteBuffer& buffer, int32_t n, THeldPage& held) {
  TJetPageChannel& channel = Database.PageChannel();
  if (held.Page == n && held.Stamp == channel.PageStamp(n)) {
    // As ReadPage leaves it: position 0, limit at the page's end.
    buffer.Clear();
    return;
  }
  held.Page = -1;
  channel.ReadPage(buffer, n);
  held = {n, channel.PageStamp(n)};
}

void TJetTable::ReadPageToChange(TJetByteBuffer& buffer, int32_t n, THeldPage& held) {
  ReadHeldPage(buffer, n, held);
  // Changed from here on: no copy of the page until it is written.
  held.Page = -1;
}

void TJetTable::WriteHeldPage(TJetByteBuffer& buffer, int32_t n, THeldPage& held) {
  TJetPageChannel& channel = Database.PageChannel();
  held.Page = -1;
  channel.WritePage(buffer, n, 0);
  held = {n, channel.PageStamp(n)};
}

TJetColumnSet TJetTable::StoredImage(TJetRowState& state) {
  TJetColumnSet image;
  StoredImage(state, image);
  return image;
}

void TJetTable::StoredImage(TJetRowState& state, TJetColumnSet& image) {
  image.Entries.resize(Columns.size());
  for (TJetColumn* c : Columns) {
    image.SetName(c->ColumnIndex, c->Name);
    // Read over the value the image held (an earlier row's): its storage
    // is reused.
    ReadColumnValueInto(state, *c, image.GetValue(c->ColumnIndex));
  }
}

void TJetTable::RefuseColumnValue(const TJetColumn& column, bool missing) {
  if (missing) throw EJetConstraintError(::Format("Missing value for required column \"%s\"", column.Name));
  throw EJetConstraintError(::Format("Zero length string is not allowed for column \"%s\"", column.Name));
}

void TJetTable::CheckConstraints(const TJetColumnSet& image) const {
  for (TJetColumn* c : Columns) {
    const TJetValue& v = image.Entries.at(static_cast<size_t>(c->ColumnIndex)).Value;
    CheckColumnRules(*c, v.IsNull(), [&] { return IsEmptyText(v); });
  }
}

// ---------------------------------------------------------------------------
// Auto numbers

void TJetTable::NextAutoNumber(const TJetColumn& column, TJetValue& value) {
  switch (column.TypeCode) {
    case jtLong:
      if (LastAutoNumber == INT32_MAX) throw EJetError(::Format("Auto numbers of table \"%s\" are used up", Name));
      value = TJetValue::Integer(jtLong, ++LastAutoNumber);
      return;
    case jtGuid: value = TJetValue::Guid(NewGuidBytes()); return;
    case jtComplex: throw EJetError("Auto number complex type is not supported yet");
    default: throw EJetError("Invalid auto number type");
  }
}

void TJetTable::UseGivenAutoNumber(const TJetColumn& column, TJetValue& value) {
  switch (column.TypeCode) {
    case jtLong: {
      int64_t n = value.IsNull() ? 0 : value.GetAsInt64();
      if (n > INT32_MAX) throw EJetError(::Format("Value %s is out of range for column \"%s\"", value.GetAsString(), column.Name));
      if (n <= 0) throw EJetError(::Format("Invalid auto number value %d", n));
      if (n > LastAutoNumber) LastAutoNumber = static_cast<int32_t>(n);
      value = TJetValue::Integer(jtLong, n);
      return;
    }
    case jtGuid: return;
    case jtComplex: throw EJetError("Auto number complex type is not supported yet");
    default: throw EJetError("Invalid auto number type");
  }
}

// ---------------------------------------------------------------------------
// Row bytes

TJetByteBuffer& TJetTable::CreateRowBuffer(TJetColumnSet& image, int32_t minLength,
                                           const std::vector<TBytes>* keptBytes) {
  const TJetFormat& f = Format;
  minLength = std::max(minLength, 4);
  TJetByteBuffer* b = &WriteBuffer(FRowBuffer);
  // Zero where the last row was written (the whole buffer after a failure).
  b->Clear();
  b->FillZero(0, std::min(FRowBufferUsed, b->Size()));
  FRowBufferUsed = b->Size();
  b->SetPosition(0);
  if (f.RowColumnCountSize == 2)
    b->PutShort(static_cast<int16_t>(MaxColumnCount));
  else
    b->PutByte(static_cast<uint8_t>(MaxColumnCount));
  // Bytes an update keeps as the row stored them: a column it cannot
  // encode, the reference of a long value it leaves unchanged, or Jet 3
  // text it leaves unchanged.
  auto keptOf = [&](const TJetColumn& c) -> const TBytes* {
    const size_t i = static_cast<size_t>(c.ColumnIndex);
    return keptBytes && i < keptBytes->size() && !(*keptBytes)[i].empty() ? &(*keptBytes)[i] : nullptr;
  };
  // The mask, offsets and value bytes live on with the table, so that a
  // row allocates nothing of its own.
  TJetNullMask& mask = FRowMask;
  mask.ColumnCount = MaxColumnCount;
  mask.Bytes.assign(static_cast<size_t>((MaxColumnCount + 7) / 8), 0);
  const int32_t maskBytes = static_cast<int32_t>(mask.Bytes.size());
  const int32_t fixedStart = b->Position();
  int32_t fixedEnd = fixedStart;

  for (TJetColumn* c : Columns) {
    if (c->IsVariableLength) continue;
    const TJetValue& v = image.GetValue(c->ColumnIndex);
    if (c->IsNullMaskBoolean()) {
      if (TJetColumn::ValueToBoolean(v)) MarkNotNull(mask, c->ColumnNumber);
      continue;
    }
    int32_t slot = c->DataType->GetFixedLength(c->Length);
    if (c->IsCalculated) slot = std::max(slot, c->Length);
    // Every fixed column has its place in the row, null or not.
    fixedEnd = std::max(fixedEnd, fixedStart + c->FixedOffset + slot);
    const TBytes* kept = keptOf(*c);
    if (v.IsNull() && !kept) continue;
    if (!kept) c->WriteValueTo(v, joLITTLE_ENDIAN, FValueBytes);
    const TBytes& bytes = kept ? *kept : FValueBytes;
    if (static_cast<int32_t>(bytes.size()) > slot)
      throw EJetError(::Format("Value size %d is too large", bytes.size()));
    MarkNotNull(mask, c->ColumnNumber);
    b->SetPosition(fixedStart + c->FixedOffset);
    b->PutBytes(bytes);
  }
  b->SetPosition(fixedEnd);

  int32_t varCount = VarColumnCount;
  for (TJetColumn* c : VarColumns) varCount = std::max(varCount, c->VariableIndex + 1);
  const bool jet3 = f.EngineType == jtJet3;
  if (jet3 && varCount > 255) throw EJetError(::Format("Table \"%s\" has too many variable columns", Name));
  if (varCount > 0) {
    // The trailer's size: Jet 3 needs at most one jump byte per 256 bytes.
    const int32_t trailer = jet3 ? maskBytes + varCount + 2 + f.MaxRowSize / 256 + 1 : maskBytes + 2 * varCount + 4;
    int32_t reserved = 0;
    for (TJetColumn* c : VarColumns)
      if ((c->TypeCode == jtMemo || c->TypeCode == jtOle) && (!image.GetValue(c->ColumnIndex).IsNull() || keptOf(*c)))
        reserved += f.LongValueSize;
    int32_t room = f.MaxRowSize - fixedEnd - trailer - reserved;
    std::vector<int32_t>& offsets = FVarOffsets;
    offsets.assign(static_cast<size_t>(varCount) + (jet3 ? 1 : 0), 0);
    int32_t next = 0;
    for (TJetColumn* c : VarColumns) {
      const int32_t start = b->Position();
      const TJetValue& v = image.GetValue(c->ColumnIndex);
      const TBytes* kept = keptOf(*c);
      if (!v.IsNull() || kept) {
        if (c->TypeCode == jtMemo || c->TypeCode == jtOle) {
          room += f.LongValueSize;  // its own reference's share
          if (!kept) FValueBytes = c->WriteLongValue(c->LongValueData(v), room);
        } else if (!kept) {
          c->WriteValueTo(v, joLITTLE_ENDIAN, FValueBytes);
        }
        const TBytes& bytes = kept ? *kept : FValueBytes;
        if (static_cast<int32_t>(bytes.size()) > room)
          throw EJetError(::Format("Value size %d is too large", bytes.size()));
        room -= static_cast<int32_t>(bytes.size());
        MarkNotNull(mask, c->ColumnNumber);
        b->PutBytes(bytes);
      }
      // Indexes of deleted variable columns get an empty extent.
      while (next <= c->VariableIndex) offsets[static_cast<size_t>(next++)] = start;
    }
    const int32_t dataEnd = b->Position();
    while (next < static_cast<int32_t>(offsets.size())) offsets[static_cast<size_t>(next++)] = dataEnd;
    if (jet3) {
      WriteJet3VarOffsets(*b, minLength, offsets, mask);
    } else {
      int32_t t = 2 * varCount + 4;
      PadWithZeros(*b, minLength - t - maskBytes);
      // The data's end, the offsets from the last column's down, and their
      // count, put as one run.
      TBytes& words = FValueBytes;
      words.resize(static_cast<size_t>(t));
      uint8_t* w = words.data();
      auto putWord = [&](int32_t value) {
        JetWriteOrdered(w, static_cast<uint16_t>(value), 2, b->ByteOrder);
        w += 2;
      };
      putWord(dataEnd);
      for (int32_t i = varCount - 1; i >= 0; --i) putWord(offsets[static_cast<size_t>(i)]);
      putWord(varCount);
      b->PutBytes(words);
    }
  } else {
    PadWithZeros(*b, minLength - maskBytes);
  }
  b->PutBytes(mask.Bytes);
  const int32_t length = b->Position();
  if (length > f.MaxRowSize) throw EJetError(::Format("Row size %d is too large", length));
  b->SetLimit(length);
  b->SetPosition(0);
  FRowBufferUsed = length;
  return *b;
}

void TJetTable::WriteJet3VarOffsets(TJetByteBuffer& b, int32_t minLength, const std::vector<int32_t>& offsets,
                                    const TJetNullMask& mask) {
  // The reader takes the number of jump bytes from the row's length
  // ((length - 1) div 256), so the length and that number are found
  // together; a jump byte that no offset needs holds 0xFF, which matches
  // no column index.
  const int32_t dataEnd = b.Position();
  const int32_t count = static_cast<int32_t>(offsets.size()) - 1;
  const int32_t maskBytes = static_cast<int32_t>(mask.Bytes.size());
  int32_t jumps = 0, length = 0;
  for (;;) {
    length = std::max(minLength, dataEnd + (count + 1) + jumps + 1 + maskBytes);
    int32_t needed = (length - 1) / 256;
    if (needed == jumps) break;
    jumps = needed;
  }
  const int32_t last = length - 1;
  const int32_t countAt = last - maskBytes;
  const int32_t p0 = countAt - 1 - jumps;
  b.FillZero(dataEnd, length);
  for (int32_t i = 0; i <= count; ++i)
    b.PutByteAt(p0 - i, static_cast<uint8_t>(offsets[static_cast<size_t>(i)] & 0xFF));
  for (int32_t j = 0; j < jumps; ++j) {
    uint8_t value = 0xFF;
    for (int32_t i = 0; i <= count; ++i)
      if (offsets[static_cast<size_t>(i)] >= (j + 1) * 256) {
        value = static_cast<uint8_t>(i);
        break;
      }
    b.PutByteAt(countAt - 1 - j, value);
  }
  b.PutByteAt(countAt, static_cast<uint8_t>(count));
  b.SetPosition(countAt + 1);
}

// ---------------------------------------------------------------------------
// Data pages

bool TJetTable::HasRoomForRow(TJetByteBuffer& page, int32_t length) const {
  const TJetFormat& f = Format;
  int32_t free = page.GetWordAt(f.FreeSpaceOffset);
  int32_t rows = page.GetWordAt(f.DataPageRowCountOffset);
  if (rows >= f.MaxRowsPerDataPage || free < length + f.RowOffsetSize) return false;
  // The free-space field is file data: the room must also be there.
  int32_t end = rows == 0 ? f.PageSize : GetRowStart(page, rows - 1);
  return end - length >= f.RowStartOffset + f.RowOffsetSize * (rows + 1);
}

int32_t TJetTable::AddRowToPage(TJetByteBuffer& page, int32_t length, uint16_t flags) {
  const TJetFormat& f = Format;
  if (!HasRoomForRow(page, length)) throw EJetError(::Format("No room for a row of %d bytes on the page", length));
  int32_t free = page.GetWordAt(f.FreeSpaceOffset);
  int32_t rows = page.GetWordAt(f.DataPageRowCountOffset);
  int32_t end = rows == 0 ? f.PageSize : GetRowStart(page, rows - 1);
  int32_t start = end - length;
  page.PutShortAt(f.FreeSpaceOffset, static_cast<int16_t>(free - length - f.RowOffsetSize));
  page.PutShortAt(f.DataPageRowCountOffset, static_cast<int16_t>(rows + 1));
  page.PutShortAt(RowOffsetPosition(rows), static_cast<int16_t>(flags | start));
  page.SetPosition(start);
  return rows;
}

int32_t TJetTable::FindFreeSpacePage(TJetUsageMap* owned, TJetUsageMap* free, TJetByteBuffer& page) {
  if (!owned || !free) return -1;
  for (int32_t p = owned->GetPreviousSharedPage(*free, -2); p > 0; p = owned->GetPreviousSharedPage(*free, p)) {
    if (THeldPage* held = HeldPageOf(page))
      ReadHeldPage(page, p, *held);
    else
      Database.PageChannel().ReadPage(page, p);
    if (page.GetByteAt(0) == JetPageData) return p;
  }
  return -1;
}

int32_t TJetTable::NewDataPage(TJetByteBuffer& page) {
  const TJetFormat& f = Format;
  TJetPageChannel& channel = Database.PageChannel();
  int32_t n = Database.AllocatePage();
  THeldPage* held = HeldPageOf(page);
  if (held) held->Page = -1;
  page.FillZero(0, page.Size());
  page.PutByteAt(0, JetPageData);
  page.PutByteAt(1, 1);
  page.PutShortAt(f.FreeSpaceOffset, static_cast<int16_t>(f.DataPageFreeSpace));
  page.PutIntAt(f.DefinitionLocationOffset, DefinitionPage);
  page.SetLimit(f.PageSize);
  if (held)
    WriteHeldPage(page, n, *held);
  else
    channel.WritePage(page, n, 0);
  OwnedPages->AddPage(n);
  FreeSpacePages->AddPage(n);
  return n;
}

int32_t TJetTable::FindPageWithSpace(int32_t length, TJetByteBuffer& page) {
  int32_t p = FindFreeSpacePage(OwnedPages.get(), FreeSpacePages.get(), page);
  // Rows go only onto this table's own data pages.
  if (p > 0 && page.GetIntAt(Format.DefinitionLocationOffset) == DefinitionPage && HasRoomForRow(page, length))
    return p;
  if (p > 0) FreeSpacePages->RemovePage(p, true);
  return NewDataPage(page);
}

void TJetTable::MarkRowDeleted(const TJetRowId& rowId) {
  TJetByteBuffer& page = WriteBuffer(FPageBuffer);
  ReadPageToChange(page, rowId.Page, FPageHeld);
  FlagRowDeleted(page, rowId.Row);
  WriteDataPage(page, rowId.Page);
}

void TJetTable::WriteDataPage(TJetByteBuffer& page, int32_t number) {
  page.SetLimit(Format.PageSize);
  if (THeldPage* held = HeldPageOf(page))
    WriteHeldPage(page, number, *held);
  else
    Database.PageChannel().WritePage(page, number, 0);
  ++ModCount;
}

void TJetTable::UpdateTableDefinition(int32_t rowCountChange) {
  const TJetFormat& f = Format;
  TJetByteBuffer& def = WriteBuffer(FDefinitionBuffer);
  ReadHeldPage(def, DefinitionPage, FDefinitionHeld);
  RowCount += rowCountChange;
  // Only a definition whose counts changed is written (an update of rows
  // mostly changes none).
  bool changed = false;
  auto put = [&](int32_t at, int32_t value) {
    if (def.GetIntAt(at) == value) return;
    if (!changed) FDefinitionHeld.Page = -1;  // changed from here on, as ReadPageToChange leaves it
    changed = true;
    def.PutIntAt(at, value);
  };
  put(f.RowCountOffset, RowCount);
  put(f.NextAutoNumberOffset, LastAutoNumber);
  if (f.NextComplexAutoNumberOffset >= 0) put(f.NextComplexAutoNumberOffset, LastComplexAutoNumber);
  for (auto& d : IndexDatas) {
    if (d->UniqueEntryCountOffset > 0 && d->UniqueEntryCountOffset + 4 <= f.PageSize)
      put(d->UniqueEntryCountOffset, d->UniqueEntryCount);
  }
  if (!changed) return;
  def.SetLimit(f.PageSize);
  WriteHeldPage(def, DefinitionPage, FDefinitionHeld);
}

// ---------------------------------------------------------------------------
// Index maintenance of one row: a chain of prepared changes, committed
// together or discarded together.

namespace {

template <typename Prepare>
void MaintainIndexes(TJetTable& table, Prepare prepare) {
  const size_t count = table.IndexDatas.size();
  if (count == 0) return;
  // The chain's head, the last index's change, lives here and the others
  // on the heap: a table with one index allocates nothing for its chain.
  std::unique_ptr<TJetPendingChange> rest;
  std::optional<TJetPendingChange> head;
  try {
    for (size_t i = 0; i < count; ++i) {
      TJetIndexData& d = *table.IndexDatas[i];
      if (i + 1 < count) {
        rest = std::make_unique<TJetPendingChange>(d, std::move(rest));
        prepare(d, *rest);
      } else {
        head.emplace(d, std::move(rest));
        prepare(d, *head);
      }
    }
    TJetIndexData::CommitPendingChanges(&*head);
  } catch (...) {
    TJetPendingChange* chain = head ? &*head : rest.get();
    if (chain) TJetIndexData::RollbackPendingChanges(chain);
    throw;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Row operations

TJetRowId TJetTable::InsertRow(TJetColumnSet& given, bool inPlace) {
  ACCESS_ASSERT_MSG(!inPlace || given.Entries.size() == Columns.size(), "An image in place needs every column");
  TJetWriteScope scope(Database);
  TJetColumnSet copy;
  if (!inPlace) copy = WorkingImage(given, true);
  TJetColumnSet& image = inPlace ? given : copy;
  RefuseCalculatedValues(image);
  ConvertValues(image);
  // Only a column the caller did not give takes its default: a Null given
  // stays Null (and is refused where the column is required).
  for (TJetColumn* c : Columns) {
    TJetValue& v = image.GetValue(c->ColumnIndex);
    if (!v.KeepStored) continue;
    v = TJetValue::Null();
    if (!c->IsAutoNumber && !c->IsCalculated) c->ComputeDefaultValue(v);
  }
  if (GenerateAutoNumbers && Database.GenerateAutoNumbers) {
    for (TJetColumn* c : AutoNumberColumns) {
      TJetValue& v = image.GetValue(c->ColumnIndex);
      if (v.IsNull())
        NextAutoNumber(*c, v);
      else
        UseGivenAutoNumber(*c, v);
    }
  }
  ComputeCalculatedColumns(image);
  NormalizeStoredValues(image);
  CheckConstraints(image);
  ForeignKeys->AddRow(image);

  TJetByteBuffer& row = CreateRowBuffer(image, 0);
  const int32_t length = row.Limit();
  TJetByteBuffer& page = WriteBuffer(FPageBuffer);
  const int32_t pageNumber = FindPageWithSpace(length, page);
  const TJetRowId rowId = MakeRowId(pageNumber, GetRowCountOnPage(page));
  MaintainIndexes(*this, [&](TJetIndexData& d, TJetPendingChange& change) { d.PrepareAddRow(image, rowId, change); });

  // Index maintenance reads pages, never this table's data pages; the page
  // is read again all the same when it changed, so that nothing stale is
  // written back.
  ReadPageToChange(page, pageNumber, FPageHeld);
  int32_t r = AddRowToPage(page, length, 0);
  ACCESS_ASSERT_MSG(r == rowId.Row, "Row number changed while the row was placed");
  std::memcpy(page.Data() + GetRowStart(page, r), row.Data(), static_cast<size_t>(length));
  WriteDataPage(page, pageNumber);
  UpdateTableDefinition(+1);
  if (!inPlace) CopyBack(Columns, image, given);
  scope.Commit();
  return rowId;
}

namespace {

const TJetValue& ValueAt(const TJetColumnSet& set, int32_t i) { return set.Entries.at(static_cast<size_t>(i)).Value; }

// Whether an update that changes these columns (by column index) changes
// the index's key.
bool IndexChanges(const TJetIndexData& d, const std::vector<uint8_t>& changed) {
  for (const TJetIndexData::IndexColumn& ic : d.Columns)
    if (changed[static_cast<size_t>(ic.Column->ColumnIndex)]) return true;
  return false;
}

// A plan's vector sized for the table (a row of the same table finds it so).
template <typename T>
void SizeFor(std::vector<T>& v, size_t count) {
  if (v.size() != count) v.resize(count);
}

}  // namespace

void TJetTable::UpdateRow(const TJetRowId& rowId, TJetColumnSet& given, bool inPlace, TJetUpdatePlanner* planner) {
  ACCESS_ASSERT_MSG(!inPlace || given.Entries.size() == Columns.size(), "An image in place needs every column");
  if (!IsValidRowId(rowId)) throw EJetError(::Format("Given RowId is invalid: {%d:%d}", rowId.Page, rowId.Row));
  TJetWriteScope scope(Database);
  TJetRowState& state = WriteState();
  state.Reset();
  PositionAtRowData(state, rowId);
  TJetPageChannel& channel = Database.PageChannel();
  const uint64_t pageStamp = channel.PageStamp(rowId.Page);
  TJetUpdatePlanner own;
  TJetUpdatePlanner& plan = planner ? *planner : own;
  struct TReleased {
    TJetUpdatePlanner& Plan;
    ~TReleased() { Plan.ReleaseValues(); }
  } released{plan};
  // A column the caller leaves out keeps its value.
  if (!inPlace) WorkingImage(given, true, plan.Image);
  TJetColumnSet& image = inPlace ? given : plan.Image;
  if (!PlanUpdate(plan, state, image, true)) {
    if (!inPlace) CopyBack(Columns, image, given);
    scope.Commit();
    return;
  }
  if (plan.EncodeFailed) {
    // A value its column cannot store is refused before the row's
    // references and index keys are checked, as where rows are gathered:
    // making the row's bytes raises it.
    TJetByteBuffer& rowBytes = *state.RowBuffer;
    PlannedRowBytes(plan, state, image, rowBytes.Limit() - rowBytes.MarkPosition());
  }
  const TJetColumnSet& old = plan.Stored;
  // A relationship or an index none of whose columns change has nothing to
  // check or move (the columns the plan leaves keep their stored values).
  if (RelationshipColumnsChange(plan.Changed)) ForeignKeys->UpdateRow(old, image);
  if (plan.AnyIndexChanged) MaintainIndexesOfUpdate(old, rowId, image, plan.Changed);
  // Cascades may have changed pages: a row that moved on, or whose page or
  // table was written since, is positioned again (the state took a copy of
  // the row's bytes), and where it holds each column found again.
  if (!SameRowId(state.FinalRowId, rowId) || channel.PageStamp(rowId.Page) != pageStamp) {
    state.Reset();
    plan.StoredAt.assign(plan.StoredAt.size(), {0, -2});
    plan.SamePlaces = false;
  }
  PositionAtRowData(state, rowId);
  // A long value the update replaces or clears gives its pages back, before
  // the new values are written, so that these take them again (one it
  // leaves keeps its stored reference: the plan's bytes).
  std::vector<std::pair<TJetColumn*, TBytes>> replaced;
  for (TJetColumn* c : VarColumns) {
    if ((c->TypeCode != jtMemo && c->TypeCode != jtOle) || !plan.Changed[static_cast<size_t>(c->ColumnIndex)]) continue;
    TBytes ref = ReadColumnBytes(state, *c);
    if (!ref.empty() && c->IsStoredOnPages(ref)) replaced.emplace_back(c, std::move(ref));
  }
  const TJetRowId final = state.FinalRowId;
  TJetByteBuffer& rowBytes = *state.RowBuffer;
  const int32_t oldStart = rowBytes.MarkPosition();
  const int32_t oldLength = rowBytes.Limit() - oldStart;
  for (auto& [c, ref] : replaced) c->FreeLongValue(ref);
  PlaceUpdatedRow(rowId, final, oldStart, oldLength, PlannedRowBytes(plan, state, image, oldLength));
  UpdateTableDefinition(0);
  if (!inPlace) CopyBack(Columns, image, given);
  scope.Commit();
}

void TJetTable::MaintainIndexesOfUpdate(const TJetColumnSet& old, const TJetRowId& rowId, const TJetColumnSet& image,
                                        const std::vector<uint8_t>& changed) {
  MaintainIndexes(*this, [&](TJetIndexData& d, TJetPendingChange& change) {
    // An index whose columns the update leaves as they are keeps its entry
    // untouched: no key is built, so a row whose stored key this writer
    // could not build (text another engine keyed) stays updatable.
    if (IndexChanges(d, changed)) d.PrepareUpdateRow(old, rowId, image, change);
  });
}

void TJetTable::PlaceUpdatedRow(const TJetRowId& rowId, const TJetRowId& final, int32_t oldStart, int32_t oldLength,
                                std::span<const uint8_t> row) {
  const int32_t length = static_cast<int32_t>(row.size());
  TJetByteBuffer& page = WriteBuffer(FPageBuffer);
  if (length <= oldLength) {
    ReadPageToChange(page, final.Page, FPageHeld);
    std::memcpy(page.Data() + oldStart, row.data(), static_cast<size_t>(length));
    WriteDataPage(page, final.Page);
    return;
  }
  // The row moves: its data goes to a new row flagged deleted (scans pass
  // over it) and the header row becomes a pointer to it.
  TJetPageChannel& channel = Database.PageChannel();
  TJetByteBuffer& header = WriteBuffer(FMovedHeaderBuffer);
  ReadPageToChange(header, rowId.Page, FMovedHeaderHeld);
  const int32_t headerStart = GetRowStart(header, rowId.Row);
  const int32_t headerEnd = GetRowEnd(header, rowId.Row);
  if (headerEnd - headerStart < 4)
    throw EJetError(::Format("Row {%d:%d} of table \"%s\" is too short to move", rowId.Page, rowId.Row, Name));
  const uint64_t headerStamp = channel.PageStamp(rowId.Page);
  const int32_t target = FindPageWithSpace(length, page);
  // Finding room may have written pages (usage maps): the header page is
  // read again if it was. When it is the target, both changes go into one
  // image.
  if (channel.PageStamp(rowId.Page) != headerStamp) channel.ReadPage(header, rowId.Page);
  FPageHeld.Page = -1;
  MoveRowData(header, rowId.Row, headerStart, headerEnd, target == rowId.Page ? header : page, target, row);
  if (target != rowId.Page) WriteDataPage(page, target);
  WriteDataPage(header, rowId.Page);
  // The data of an earlier move is no row any more.
  if (!SameRowId(final, rowId)) MarkRowDeleted(final);
}

void TJetTable::MoveRowData(TJetByteBuffer& header, int32_t headerRow, int32_t headerStart, int32_t headerEnd,
                            TJetByteBuffer& dest, int32_t target, std::span<const uint8_t> row) {
  const int32_t targetRow = AddRowToPage(dest, static_cast<int32_t>(row.size()), JetRowDeleted);
  std::memcpy(dest.Data() + GetRowStart(dest, targetRow), row.data(), row.size());
  header.PutByteAt(headerStart, static_cast<uint8_t>(targetRow));
  header.PutByteAt(headerStart + 1, static_cast<uint8_t>(target & 0xFF));
  header.PutByteAt(headerStart + 2, static_cast<uint8_t>((target >> 8) & 0xFF));
  header.PutByteAt(headerStart + 3, static_cast<uint8_t>((target >> 16) & 0xFF));
  header.FillZero(headerStart + 4, headerEnd);
  const int32_t at = RowOffsetPosition(headerRow);
  header.PutShortAt(at, static_cast<int16_t>(header.GetWordAt(at) | JetRowOverflow));
}

void TJetTable::CheckGatheredRow(TJetByteBuffer& page, const TJetRowId& place, int32_t start, int32_t length,
                                 uint16_t flags) {
  // The row stands where it stood when its update was gathered.
  const int32_t rowsOnPage = CheckedRowCountOnPage(page);
  // The page is whole and its offset table holds rowsOnPage words.
  const uint8_t* data = page.Data();
  auto word = [&](int32_t at) { return static_cast<int32_t>(data[at] | (data[at + 1] << 8)); };
  const int32_t row = place.Row;
  bool there = row >= 0 && row < rowsOnPage;
  if (there) {
    const int32_t offset = word(RowOffsetPosition(row));
    const int32_t end = row == 0 ? Format.PageSize : word(RowOffsetPosition(row - 1)) & 0x1FFF;
    there = (offset & (JetRowDeleted | JetRowOverflow)) == flags && (offset & 0x1FFF) == start && end - start == length;
  }
  if (!there)
    throw EJetError(::Format("Row {%d:%d} of table \"%s\" changed before its update was written", place.Page, row,
                             Name));
}

void TJetTable::MoveGatheredRows(const TJetRowUpdates& updates, size_t first) {
  // Each row as PlaceUpdatedRow moves it, with the pages it changes kept
  // here until another page is needed: the page of the rows that move
  // (`header`, mostly one for many rows) and the page they move to
  // (`page`, the same until it is full). A page kept changed is never read
  // from the channel, which has it as it was: where room is sought on any
  // page but the one the rows move to already, both go to the channel
  // first, and room is sought as a row's own move seeks it.
  TJetByteBuffer& header = WriteBuffer(FMovedHeaderBuffer);
  TJetByteBuffer& page = WriteBuffer(FPageBuffer);
  int32_t headerPage = -1, targetPage = -1;  // the pages they hold changed (-1: none)
  auto writeTarget = [&] {
    if (targetPage >= 0) WriteDataPage(page, std::exchange(targetPage, -1));
  };
  auto writeHeader = [&] {
    if (headerPage >= 0) WriteDataPage(header, std::exchange(headerPage, -1));
  };
  for (size_t i = first; i < updates.Rows.size(); ++i) {
    const TJetRowUpdates::TRow& r = updates.Rows[i];
    const TJetRowId& rowId = r.Place;
    if (rowId.Page != headerPage) {
      writeHeader();
      if (rowId.Page == targetPage) writeTarget();
      ReadPageToChange(header, rowId.Page, FMovedHeaderHeld);
      headerPage = rowId.Page;
    }
    CheckGatheredRow(header, rowId, r.Start, r.Length, r.Flags);
    const int32_t length = r.Grown;
    // The page a row's own move would find: the last page with room of
    // the table's (FindPageWithSpace).
    int32_t target = -1;
    if (targetPage >= 0 && OwnedPages && FreeSpacePages &&
        OwnedPages->GetPreviousSharedPage(*FreeSpacePages, -2) == targetPage && HasRoomForRow(page, length)) {
      target = targetPage;
    } else {
      writeTarget();
      WriteDataPage(header, headerPage);
      target = FindPageWithSpace(length, page);
      // (Finding room writes no row page but a new one: the header page
      // is as written.)
      ReadPageToChange(header, headerPage, FMovedHeaderHeld);
      FPageHeld.Page = -1;
      if (target != headerPage) targetPage = target;
    }
    MoveRowData(header, rowId.Row, r.Start, r.Start + r.Length, target == headerPage ? header : page, target,
                {updates.Bytes.data() + r.At, static_cast<size_t>(length)});
  }
  writeTarget();
  writeHeader();
}

void TJetTable::DeleteRow(const TJetRowId& rowId) { DeleteRows({rowId}); }

void TJetTable::CollectLongValues(TJetRowState& state, std::vector<std::pair<TJetColumn*, TBytes>>& out) {
  for (TJetColumn* c : VarColumns)
    if (c->TypeCode == jtMemo || c->TypeCode == jtOle) out.emplace_back(c, ReadColumnBytes(state, *c));
}

bool TJetTable::DeleteStaysInTable() {
  for (const TJetColumn* c : Columns)
    if (c->TypeCode == jtComplex) return false;
  ForeignKeys->Initialize();
  return ForeignKeys->RestrictDeleteJoiners.empty() && ForeignKeys->CascadeDeleteJoiners.empty() &&
         ForeignKeys->CascadeNullJoiners.empty();
}

void TJetTable::DeleteRows(std::vector<TJetRowId> rows) {
  // Mostly in order already (a key range walked in a table filled in key
  // order).
  const auto before = [](const TJetRowId& a, const TJetRowId& b) {
    return a.Page != b.Page ? a.Page < b.Page : a.Row < b.Row;
  };
  if (!std::is_sorted(rows.begin(), rows.end(), before)) std::sort(rows.begin(), rows.end(), before);
  rows.erase(std::unique(rows.begin(), rows.end(), [](const TJetRowId& a, const TJetRowId& b) { return SameRowId(a, b); }),
             rows.end());
  if (rows.empty()) return;
  // A delete that reaches other tables runs row by row, each row with its
  // cascades; the others go page by page. The index entries of many rows
  // go out together at the end, written at once: what earlier rows left
  // unwritten in the index caches reaches the journal before this write's
  // savepoint, which its rollback takes back whole. One row's entry goes
  // as a row's write takes it out.
  const bool alone = DeleteStaysInTable();
  const bool together = alone && rows.size() > 1;
  if (together)
    for (auto& d : IndexDatas) d->WritePages();
  TJetWriteScope scope(Database);
  TJetRowState& state = WriteState();
  // The row's values: those the index keys are built from, or every one
  // for the checks and cascades of other tables.
  std::vector<TJetColumn*> keyColumns;
  for (auto& d : IndexDatas)
    for (const TJetIndexData::IndexColumn& ic : d->Columns)
      if (std::find(keyColumns.begin(), keyColumns.end(), ic.Column) == keyColumns.end())
        keyColumns.push_back(ic.Column);
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(Columns.size()));
  for (TJetColumn* c : keyColumns) image.SetName(c->ColumnIndex, c->Name);
  std::vector<std::vector<TJetEntry>> entries(together ? IndexDatas.size() : 0);
  for (auto& e : entries) e.reserve(rows.size());
  std::vector<int32_t> onPage;
  std::vector<TJetRowId> movedData;
  std::vector<std::pair<TJetColumn*, TBytes>> longValues;
  TJetByteBuffer& page = WriteBuffer(FHeaderBuffer);
  int32_t deleted = 0;
  for (size_t i = 0; i < rows.size();) {
    // The rows of one page, or one row that reaches other tables.
    const int32_t pageNumber = rows[i].Page;
    size_t end = i + 1;
    while (alone && end < rows.size() && rows[end].Page == pageNumber) ++end;
    onPage.clear();
    for (; i < end; ++i) {
      const TJetRowId& rowId = rows[i];
      if (!PositionAtRowHeader(state, rowId))
        throw EJetError(::Format("Given RowId is invalid: {%d:%d}", rowId.Page, rowId.Row));
      if (state.IsDeleted()) continue;
      PositionAtRowData(state, rowId);
      if (alone) {
        for (TJetColumn* c : keyColumns) image.SetValue(c->ColumnIndex, ReadColumnValue(state, *c));
      } else {
        StoredImage(state, image);
        ForeignKeys->DeleteRow(image);
        DeleteComplexValues(image);
        // A cascade of this very delete may have removed the row already;
        // its long values are those of the row as it stands now.
        if (!PositionAtRowHeader(state, rowId) || state.IsDeleted()) continue;
        PositionAtRowData(state, rowId);
      }
      if (together)
        for (size_t d = 0; d < IndexDatas.size(); ++d) IndexDatas[d]->GatherEntry(image, rowId, entries[d]);
      CollectLongValues(state, longValues);
      // A moved row's data goes with it, so that no reader takes it for a
      // row.
      if (!SameRowId(state.FinalRowId, rowId)) movedData.push_back(state.FinalRowId);
      onPage.push_back(rowId.Row);
    }
    if (onPage.empty()) continue;
    Database.PageChannel().ReadPage(page, pageNumber);
    for (int32_t row : onPage) FlagRowDeleted(page, row);
    WriteDataPage(page, pageNumber);
    for (const TJetRowId& data : movedData) MarkRowDeleted(data);
    for (auto& [c, ref] : longValues) c->FreeLongValue(ref);
    movedData.clear();
    longValues.clear();
    if (!together)
      for (auto& d : IndexDatas) d->DeleteRow(image, MakeRowId(pageNumber, onPage.front()));
    deleted += static_cast<int32_t>(onPage.size());
  }
  for (size_t d = 0; d < entries.size(); ++d) IndexDatas[d]->DeleteEntries(entries[d]);
  UpdateTableDefinition(-deleted);
  scope.Commit();
}

// ---------------------------------------------------------------------------
// The plan of a row's update, for one row (UpdateRow) or many (GatherUpdate)

inline bool TJetTable::LocatePlanned(TJetUpdatePlanner& plan, TJetRowState& state, const TJetNullMask& mask,
                                     const TJetColumn& column) {
  std::pair<int32_t, int32_t>& at = plan.StoredAt[static_cast<size_t>(column.ColumnIndex)];
  if (at.second == -2) {
    at.second = -1;
    if (!column.IsNullMaskBoolean() && !mask.IsNull(column.ColumnNumber) &&
        !LocateColumnData(state, column, at.first, at.second))
      at.second = -1;
  }
  return at.second >= 0;
}

inline bool TJetTable::SameAsStored(const TJetUpdatePlanner& plan, TJetRowState& state, const TJetColumn& column,
                                    const TJetValue& value) {
  return plan.StoredWhole ? SameStoredValue(column, value, ValueAt(plan.Stored, column.ColumnIndex))
                          : SameStoredValue(column, value, ReadColumnValue(state, column));
}

inline uint8_t* TJetTable::AsciiTextKept(TJetUpdatePlanner& plan, const TJetColumn& column, const TJetValue& value,
                                         const uint8_t* bytes, size_t length) {
  // Text given as it reads from compressed ASCII bytes: whether the
  // encoding gives those bytes back depends on its length alone, so once
  // an encoding of that length in the column did, the text changes
  // nothing without encoding it. (Compressed text is its mark and a byte
  // a character.)
  std::string_view storedText;
  if (column.TypeCode != jtText || column.IsCalculated || value.Kind != TJetValueKind::Text ||
      Format.TextCodePage() != CP_UTF16LE || length != value.Str.size() + 2 ||
      value.Str.size() >= TJetUpdatePlanner::KnownTextLengths ||
      std::memcmp(bytes + 2, value.Str.data(), value.Str.size()) != 0 ||
      !column.AsciiTextView(bytes, length, storedText) || storedText != value.Str)
    return nullptr;
  std::vector<uint8_t>& lengths = plan.AsciiTextKept;
  const size_t count = Columns.size();
  if (lengths.size() != count * TJetUpdatePlanner::KnownTextLengths)
    lengths.assign(count * TJetUpdatePlanner::KnownTextLengths, 0);
  return &lengths[static_cast<size_t>(column.ColumnIndex) * TJetUpdatePlanner::KnownTextLengths + storedText.size()];
}

inline bool TJetTable::EncodedKeepsStored(TJetUpdatePlanner& plan, TJetRowState& state, const TJetColumn& column,
                                          const TJetValue& value, bool stored, const uint8_t* bytes, size_t length,
                                          bool& encoded) {
  TBytes& fresh = plan.Bytes[static_cast<size_t>(column.ColumnIndex)];
  try {
    plan.Repeated = EncodeGivenValue(plan, column, value, fresh) && plan.Repeated;
    encoded = true;
    if (stored && fresh.size() == length && std::equal(fresh.begin(), fresh.end(), bytes)) return true;
    // Text of an 8-bit code page may hold a byte the code page leaves
    // undefined, which reads as a character that writes another byte or
    // none: the same text read back keeps its stored bytes.
    if (stored && column.TypeCode == jtText && Format.TextCodePage() != CP_UTF16LE)
      return SameAsStored(plan, state, column, value);
    // A date SQL read rounded, handed back.
    return stored && (column.TypeCode == jtDateTime || column.TypeCode == jtDateTimeExt) &&
           SameAsStored(plan, state, column, value);
  } catch (const Exception&) {
    // The same value keeps its bytes; another raises the refusal when the
    // row's bytes are made, after the checks that come before that.
    fresh.clear();
    encoded = false;
    plan.EncodeFailed = true;
    return SameAsStored(plan, state, column, value);
  }
}

inline bool TJetTable::PlanColumnKept(TJetUpdatePlanner& plan, TJetRowState& state, const TJetNullMask& mask,
                                      const TJetColumn& column, const TJetValue& value) {
  const size_t i = static_cast<size_t>(column.ColumnIndex);
  const bool stored = LocatePlanned(plan, state, mask, column);
  const uint8_t* bytes = state.RowBuffer->Data() + plan.StoredAt[i].first;
  const size_t length = static_cast<size_t>(std::max(plan.StoredAt[i].second, 0));
  TBytes& fresh = plan.Bytes[i];
  // Whether the value stores what the row holds, and whether its bytes
  // were made (in fresh).
  bool same = false;
  bool encoded = false;
  if (column.TypeCode == jtMemo || column.TypeCode == jtOle || column.TypeCode == jtComplex ||
      column.TypeCode == jtUnsupportedFixed || column.TypeCode == jtUnsupported) {
    // A value this storage does not encode into the row here (a long
    // value, whose pages are written with the row; a complex column's key;
    // Unsupported) is compared as a value.
    same = SameAsStored(plan, state, column, value);
  } else {
    uint8_t* keeps = stored ? AsciiTextKept(plan, column, value, bytes, length) : nullptr;
    if (keeps && *keeps) {
      same = true;
    } else {
      same = EncodedKeepsStored(plan, state, column, value, stored, bytes, length, encoded);
      if (keeps) *keeps = same;
    }
  }
  if (same) {
    fresh.assign(bytes, bytes + length);
    plan.SamePlaces = plan.SamePlaces && stored;
    return true;
  }
  plan.SamePlaces = plan.SamePlaces && encoded && stored && fresh.size() == length;
  return false;
}

inline void TJetTable::StartPlan(TJetUpdatePlanner& plan, TJetRowState& state, TJetColumnSet& image, bool whole) {
  const size_t count = Columns.size();
  SizeFor(plan.Given, count);
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    plan.Given[i] = !image.Entries[i].Value.KeepStored;
  }
  SizeFor(plan.StoredAt, count);
  std::fill(plan.StoredAt.begin(), plan.StoredAt.end(), std::pair<int32_t, int32_t>(0, -2));
  plan.StoredWhole = whole;
  if (!whole) return;
  TJetColumnSet& old = plan.Stored;
  StoredImage(state, old);
  for (TJetColumn* c : Columns) {
    TJetValue& v = image.GetValue(c->ColumnIndex);
    if (v.KeepStored) v = ValueAt(old, c->ColumnIndex);
  }
}

void TJetTable::ComputeWholeImage(TJetUpdatePlanner& plan, TJetColumnSet& image) {
  const TJetColumnSet& old = plan.Stored;
  if (GenerateAutoNumbers && Database.GenerateAutoNumbers) {
    // Only a changed auto number is checked (a kept complex key stays).
    for (TJetColumn* c : AutoNumberColumns) {
      TJetValue& v = image.GetValue(c->ColumnIndex);
      if (!SameStoredValue(*c, v, ValueAt(old, c->ColumnIndex))) UseGivenAutoNumber(*c, v);
    }
  }
  // A calculated column is given what it computes where a column it
  // refers to changes (a calculated one too, computed before it); the
  // others keep their stored bytes, which a computation here need not
  // give back (another engine stored them).
  ComputeCalculatedColumns(image, [&](const TJetColumn& calc) -> bool {
    for (const std::string& name : calc.ReferencedColumns) {
      const TJetColumn* r = FindColumnByName(Columns, name);
      if (!r || r == &calc) continue;
      const size_t k = static_cast<size_t>(r->ColumnIndex);
      if (plan.Given[k] && !SameStoredValue(*r, ValueAt(image, r->ColumnIndex), ValueAt(old, r->ColumnIndex))) {
        plan.Given[static_cast<size_t>(calc.ColumnIndex)] = 1;
        return true;
      }
    }
    return false;
  });
}

inline void TJetTable::CheckPlannedRules(TJetUpdatePlanner& plan, TJetRowState& state, const TJetNullMask& mask,
                                         const TJetColumnSet& image, bool whole) {
  // The rules of every column: those of its value, or of the value it
  // keeps, read from the row only where they decide.
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    const TJetValue& v = image.Entries[i].Value;
    if (whole || plan.Given[i]) {
      CheckColumnRules(*c, v.IsNull(), [&] { return IsEmptyText(v); });
    } else if (c->Required || !c->AllowZeroLength) {
      CheckColumnRules(*c, !LocatePlanned(plan, state, mask, *c), [&] {
        // More than the two bytes of the compressed mark hold characters.
        return (c->TypeCode == jtMemo || plan.StoredAt[i].second <= 2) &&
               ReadColumnValue(state, *c).GetAsString().empty();
      });
    }
  }
}

inline bool TJetTable::PlanChangedColumns(TJetUpdatePlanner& plan, TJetRowState& state, const TJetNullMask& mask,
                                          const TJetColumnSet& image) {
  // The given values as the row will store them, against the stored
  // bytes: the same bytes change nothing.
  const size_t count = Columns.size();
  SizeFor(plan.Bytes, count);
  SizeFor(plan.Changed, count);
  plan.SamePlaces = true;
  plan.Repeated = true;
  bool anyChanged = false;
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    plan.Bytes[i].clear();
    if (!plan.Given[i]) {
      plan.Changed[i] = 0;
      continue;
    }
    const TJetValue& v = image.Entries[i].Value;
    bool kept;
    if (c->IsNullMaskBoolean()) {
      kept = TJetColumn::ValueToBoolean(v) != mask.IsNull(c->ColumnNumber);
      plan.SamePlaces = plan.SamePlaces && kept;
    } else if (v.IsNull()) {
      kept = !LocatePlanned(plan, state, mask, *c);
      plan.SamePlaces = plan.SamePlaces && kept;
    } else {
      kept = PlanColumnKept(plan, state, mask, *c, v);
    }
    plan.Changed[i] = !kept;
    anyChanged = anyChanged || !kept;
  }
  return anyChanged;
}

bool TJetTable::PlanUpdate(TJetUpdatePlanner& plan, TJetRowState& state, TJetColumnSet& image, bool whole) {
  // This plan keeps the memo anew, or none (a gathered row given the
  // memo's values takes PlanRepeatedUpdate instead).
  plan.Memo.Valid = false;
  const bool memo = !whole && KeepGivenInMemo(image, plan);
  plan.EncodeFailed = false;
  RefuseCalculatedValues(image);
  StartPlan(plan, state, image, whole);
  ConvertValues(image);
  if (whole) ComputeWholeImage(plan, image);
  NormalizeStoredValues(image);
  const TJetNullMask& mask = GetNullMask(state);
  CheckPlannedRules(plan, state, mask, image, whole);
  const bool anyChanged = PlanChangedColumns(plan, state, mask, image);
  if (memo && !plan.EncodeFailed && GivenKeptAsInMemo(plan, image)) KeepMemo(plan);
  if (!anyChanged) return false;
  PlanIndexChanges(plan, state, image, whole);
  return true;
}

void TJetTable::PlanIndexChanges(TJetUpdatePlanner& plan, TJetRowState& state, TJetColumnSet& image, bool whole) {
  const size_t count = Columns.size();
  TJetColumnSet& old = plan.Stored;
  // The indexes whose keys change: the stored values of their columns, and
  // the kept ones in the image.
  SizeFor(plan.IndexChanged, IndexDatas.size());
  plan.AnyIndexChanged = false;
  for (size_t n = 0; n < IndexDatas.size(); ++n) {
    plan.IndexChanged[n] = IndexChanges(*IndexDatas[n], plan.Changed);
    plan.AnyIndexChanged = plan.AnyIndexChanged || plan.IndexChanged[n];
  }
  if (!whole && plan.AnyIndexChanged) {
    for (size_t n = 0; n < IndexDatas.size(); ++n) {
      if (!plan.IndexChanged[n]) continue;
      const TJetIndexData* d = IndexDatas[n].get();
      if (old.Entries.size() != count) old = NewRowImage();
      for (const TJetIndexData::IndexColumn& ic : d->Columns) {
        const size_t k = static_cast<size_t>(ic.Column->ColumnIndex);
        old.Entries[k].Value = ReadColumnValue(state, *ic.Column);
        if (!plan.Given[k]) image.Entries[k].Value = old.Entries[k].Value;
      }
    }
  }
}

namespace {

// Whether a column's given value changes nothing exactly when its bytes
// are the stored ones (PlanColumnKept), whatever the row, so that a plan
// may keep its encoding for the next row given the same (the planner's
// memo).
bool ComparedByBytes(const TJetColumn& c, const TJetFormat& format) {
  if (c.IsNullMaskBoolean() || c.IsCalculated) return false;
  switch (c.TypeCode) {
    case jtMemo: case jtOle: case jtComplex: case jtUnsupportedFixed: case jtUnsupported: return false;
    case jtText: return format.TextCodePage() == CP_UTF16LE;
    // A date given back as SQL read it keeps the stored bytes (GivenAsRead).
    case jtDateTime: case jtDateTimeExt: return false;
    default: return true;
  }
}

// The same value in every member.
bool SameGivenValue(const TJetValue& a, const TJetValue& b) {
  auto same = [](const auto& x, const auto& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
  };
  return a.Kind == b.Kind && a.TypeCode == b.TypeCode && a.KeepStored == b.KeepStored && a.Operator == b.Operator &&
         a.Int == b.Int && std::memcmp(&a.Float, &b.Float, sizeof a.Float) == 0 && same(a.Str, b.Str) &&
         same(a.Data, b.Data) && a.Dec.Negative == b.Dec.Negative && a.Dec.Magnitude == b.Dec.Magnitude &&
         a.Dec.Scale == b.Dec.Scale;
}

}  // namespace

bool TJetTable::KeepGivenInMemo(const TJetColumnSet& image, TJetUpdatePlanner& plan) const {
  TJetUpdatePlanner::TGivenMemo& memo = plan.Memo;
  const size_t count = Columns.size();
  if (image.Entries.size() != count) return false;
  memo.Values.resize(count);
  memo.Booleans = false;
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    memo.Booleans = memo.Booleans || c->IsNullMaskBoolean();
    const TJetValue& v = image.Entries[i].Value;
    if (v.KeepStored) continue;
    if (v.IsNull() || !ComparedByBytes(*c, Format)) return false;
    memo.Values[i] = v;
  }
  return true;
}

bool TJetTable::GivenAsMemo(const TJetUpdatePlanner& plan, const TJetColumnSet& image) const {
  const TJetUpdatePlanner::TGivenMemo& memo = plan.Memo;
  if (!memo.Valid || image.Entries.size() != memo.Values.size()) return false;
  for (const size_t i : memo.KeptColumns)
    if (!image.Entries[i].Value.KeepStored) return false;
  for (const size_t i : memo.GivenColumns)
    if (!SameGivenValue(image.Entries[i].Value, memo.Values[i])) return false;
  return true;
}

void TJetTable::KeepMemo(TJetUpdatePlanner& plan) {
  TJetUpdatePlanner::TGivenMemo& memo = plan.Memo;
  memo.GivenColumns.clear();
  memo.KeptColumns.clear();
  memo.KeptRuleColumns.clear();
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    if (plan.Given[i]) {
      memo.GivenColumns.push_back(i);
      continue;
    }
    memo.KeptColumns.push_back(i);
    if (c->Required || !c->AllowZeroLength) memo.KeptRuleColumns.push_back(i);
  }
  memo.NoIndex = true;
  for (const auto& d : IndexDatas)
    for (const TJetIndexData::IndexColumn& ic : d->Columns)
      memo.NoIndex = memo.NoIndex && !plan.Given[static_cast<size_t>(ic.Column->ColumnIndex)];
  if (memo.NoIndex) {
    plan.IndexChanged.assign(IndexDatas.size(), 0);
    plan.AnyIndexChanged = false;
  }
  memo.Valid = true;
}

bool TJetTable::GivenKeptAsInMemo(const TJetUpdatePlanner& plan, const TJetColumnSet& image) const {
  // (The image's kept entries of Yes/No columns are values now.)
  for (size_t i = 0; i < plan.Given.size(); ++i)
    if (plan.Given[i] && !SameGivenValue(image.Entries[i].Value, plan.Memo.Values[i])) return false;
  return true;
}

bool TJetTable::PlanRepeatedUpdate(TJetUpdatePlanner& plan, TJetRowState& state, TJetColumnSet& image) {
  // As PlanUpdate plans it: the given values convert and normalise to
  // themselves, pass their rules and encode to their entries of Bytes;
  // Given, and Changed of the other columns (0), are the memo row's.
  const TJetUpdatePlanner::TGivenMemo& memo = plan.Memo;
  std::fill(plan.StoredAt.begin(), plan.StoredAt.end(), std::pair<int32_t, int32_t>(0, -2));
  plan.StoredWhole = false;
  // (Normalising leaves every given value; it sets the kept entries of
  // Yes/No columns.)
  if (memo.Booleans) NormalizeStoredValues(image);
  const TJetNullMask& mask = GetNullMask(state);
  for (const size_t i : memo.KeptRuleColumns) {
    const TJetColumn* c = Columns[i];
    CheckColumnRules(*c, !LocatePlanned(plan, state, mask, *c), [&] {
      return (c->TypeCode == jtMemo || plan.StoredAt[i].second <= 2) &&
             ReadColumnValue(state, *c).GetAsString().empty();
    });
  }
  for (const size_t i : memo.KeptColumns) plan.Bytes[i].clear();
  plan.SamePlaces = true;
  plan.Repeated = true;
  bool anyChanged = false;
  const uint8_t* row = state.RowBuffer->Data();
  for (const size_t i : memo.GivenColumns) {
    const bool stored = LocatePlanned(plan, state, mask, *Columns[i]);
    const TBytes& bytes = plan.Bytes[i];
    const std::pair<int32_t, int32_t>& at = plan.StoredAt[i];
    const bool sameLength = stored && bytes.size() == static_cast<size_t>(at.second);
    const bool same = sameLength && (bytes.empty() || std::memcmp(bytes.data(), row + at.first, bytes.size()) == 0);
    plan.Changed[i] = !same;
    plan.SamePlaces = plan.SamePlaces && sameLength;
    anyChanged = anyChanged || !same;
  }
  if (!anyChanged) return false;
  // (With no index on a given column, no key changes: the memo's row left
  // IndexChanged so.)
  if (!memo.NoIndex) PlanIndexChanges(plan, state, image, false);
  return true;
}

std::span<const uint8_t> TJetTable::PlannedRowBytes(TJetUpdatePlanner& plan, TJetRowState& state,
                                                    TJetColumnSet& image, int32_t minLength) {
  TJetByteBuffer& rowBytes = *state.RowBuffer;
  if (plan.SamePlaces) {
    const int32_t oldStart = rowBytes.MarkPosition();
    TBytes& copy = plan.RowCopy;
    copy.assign(rowBytes.Data() + oldStart, rowBytes.Data() + rowBytes.Limit());
    for (TJetColumn* c : Columns) {
      const size_t i = static_cast<size_t>(c->ColumnIndex);
      if (plan.Changed[i])
        std::copy(plan.Bytes[i].begin(), plan.Bytes[i].end(), copy.begin() + (plan.StoredAt[i].first - oldStart));
    }
    return copy;
  }
  // The columns the update leaves keep their bytes (a Yes/No column, a
  // Null or an empty value its value).
  const TJetNullMask& mask = GetNullMask(state);
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    if (plan.Given[i]) continue;
    const std::pair<int32_t, int32_t>& at = plan.StoredAt[i];
    if (LocatePlanned(plan, state, mask, *c) && at.second > 0)
      plan.Bytes[i].assign(rowBytes.Data() + at.first, rowBytes.Data() + at.first + at.second);
    else
      image.Entries[i].Value = ReadColumnValue(state, *c);
  }
  if (plan.Repeated && RowOfLastShape(plan, image, plan.Bytes, minLength)) return plan.RowCopy;
  TJetByteBuffer& row = CreateRowBuffer(image, minLength, &plan.Bytes);
  if (plan.Repeated) KeepRowShape(plan, image, plan.Bytes, minLength, row);
  return {row.Data(), static_cast<size_t>(row.Limit())};
}

// ---------------------------------------------------------------------------
// Updates of many rows

bool TJetTable::UpdateMayBeGathered(TJetUpdatePlanner& plan, const TJetColumnSet& image) {
  const size_t count = Columns.size();
  if (image.Entries.size() != count) return false;
  std::vector<uint8_t>& columns = plan.GatherColumns;
  bool same = columns.size() == count;
  for (size_t i = 0; same && i < count; ++i) same = columns[i] == !image.Entries[i].Value.KeepStored;
  if (same) return plan.GatherAnswer;
  // Known for these columns only once answered (the relationships are
  // read on first use, which may fail).
  columns.clear();
  auto given = [&](const TJetColumn* c) { return !image.Entries[static_cast<size_t>(c->ColumnIndex)].Value.KeepStored; };
  plan.GatherAnswer = [&] {
    if (!CalculatedColumns.empty()) return false;
    for (const TJetColumn* c : Columns)
      if (given(c) && (c->IsAutoNumber || c->TypeCode == jtMemo || c->TypeCode == jtOle ||
                       c->TypeCode == jtComplex || c->TypeCode == jtUnsupportedFixed))
        return false;
    for (const auto& d : IndexDatas)
      for (const TJetIndexData::IndexColumn& ic : d->Columns)
        if (given(ic.Column) && (d->IsUnique() || d->IsRequired())) return false;
    ForeignKeys->Initialize();
    auto touched = [&](const auto& joiners) {
      for (const auto& j : joiners)
        for (const TJetIndexData::IndexColumn& ic : j->Index.Data->Columns)
          if (given(ic.Column)) return true;
      return false;
    };
    return !touched(ForeignKeys->ReferenceJoiners) && !touched(ForeignKeys->RestrictUpdateJoiners) &&
           !touched(ForeignKeys->CascadeUpdateJoiners);
  }();
  columns.resize(count);
  for (size_t i = 0; i < count; ++i) columns[i] = !image.Entries[i].Value.KeepStored;
  return plan.GatherAnswer;
}

bool TJetTable::RelationshipColumnsChange(const std::vector<uint8_t>& changed) {
  ForeignKeys->Initialize();
  auto touched = [&](const auto& joiners) {
    for (const auto& j : joiners)
      for (const TJetIndexData::IndexColumn& ic : j->Index.Data->Columns)
        if (changed[static_cast<size_t>(ic.Column->ColumnIndex)]) return true;
    return false;
  };
  return touched(ForeignKeys->ReferenceJoiners) || touched(ForeignKeys->RestrictUpdateJoiners) ||
         touched(ForeignKeys->CascadeUpdateJoiners);
}

bool TJetTable::GatherUpdate(TJetUpdatePlanner& plan, const TJetRowId& rowId, TJetColumnSet& image,
                             TJetRowUpdates& updates, bool sameImage) {
  // A row that grows and moved before runs on its own (its data leaves a
  // row of its own behind), and would be planned twice: here, and again
  // on its own. After such a row the next ones go on their own at once,
  // more of them while rows keep doing so; either way a row is written
  // alike.
  if (plan.GrownSkip > 0) {
    --plan.GrownSkip;
    return false;
  }
  bool repeat = false;
  if (!GatherableImage(plan, image, sameImage, repeat) || updates.Holds(rowId)) return false;
  TJetRowState& state = WriteState();
  if (!PositionAtRowHeader(state, rowId))
    throw EJetError(::Format("Given RowId is invalid: {%d:%d}", rowId.Page, rowId.Row));
  PositionAtRowData(state, rowId);
  if (!(repeat ? PlanRepeatedUpdate(plan, state, image) : PlanUpdate(plan, state, image, false))) return true;
  TJetGatheredBytes row;
  row.OldStart = state.RowBuffer->MarkPosition();
  row.OldLength = state.RowBuffer->Limit() - row.OldStart;
  if (!plan.SamePlaces && !GatheredRowBytes(plan, state, image, rowId, updates, row)) return false;
  plan.GrownNext = 1;
  // (Nor does a row that changes a key follow rows gathered to move.)
  if (plan.AnyIndexChanged && updates.Moves() > 0) return false;
  if (plan.AnyIndexChanged) GatherIndexChanges(plan, rowId, image, updates);
  AddGatheredRow(plan, state, rowId, updates, row);
  return true;
}

bool TJetTable::GatherableImage(TJetUpdatePlanner& plan, TJetColumnSet& image, bool sameImage, bool& repeat) {
  // The memo's values for its columns: an update of those columns was
  // gathered already (the memo is a gathered plan's), and may be again.
  if (sameImage) {
    if (!plan.Memo.Valid || image.Entries.size() != plan.Memo.Values.size()) return false;
    for (const size_t i : plan.Memo.KeptColumns) {
      TJetValue& v = image.Entries[i].Value;
      if (!v.IsKeepMarker()) v = TJetValue::Keep();
    }
    repeat = true;
    return true;
  }
  repeat = GivenAsMemo(plan, image);
  return repeat || UpdateMayBeGathered(plan, image);
}

bool TJetTable::GatheredRowBytes(TJetUpdatePlanner& plan, TJetRowState& state, TJetColumnSet& image,
                                 const TJetRowId& rowId, const TJetRowUpdates& updates, TJetGatheredBytes& row) {
  // The row's new bytes: made here, or, where every change keeps its
  // column's place, the stored row with the changed columns' bytes put
  // over their own once it is gathered (PlannedRowBytes' first way,
  // without a copy of the row in between: the plan's SamePlaces).
  row.Bytes = PlannedRowBytes(plan, state, image, row.OldLength);
  // A longer row moves (PlaceUpdatedRow): gathered where it holds its
  // data itself and has room for the pointer to its new place, and
  // neither it nor a row gathered before it changes an index key (the
  // pages its move and those entries take, where either adds pages, are
  // then taken in the order of the rows' own writes).
  row.Moves = static_cast<int32_t>(row.Bytes.size()) > row.OldLength;
  if (row.Moves && (!SameRowId(state.FinalRowId, rowId) || row.OldLength < 4 || plan.AnyIndexChanged ||
                    !updates.IndexChanges.empty())) {
    plan.GrownSkip = plan.GrownNext;
    plan.GrownNext = std::min(plan.GrownNext * 2, TJetUpdatePlanner::MaxGrownSkip);
    return false;
  }
  return true;
}

void TJetTable::GatherIndexChanges(TJetUpdatePlanner& plan, const TJetRowId& rowId, const TJetColumnSet& image,
                                   TJetRowUpdates& updates) {
  // A refused entry takes back the row's changes gathered before it: a
  // statement that goes on past a refused row (OR IGNORE) keeps none.
  // The order is a row's own (MaintainIndexes: the last index first).
  const size_t before = updates.IndexChanges.size();
  try {
    for (size_t n = IndexDatas.size(); n-- > 0;) {
      if (!plan.IndexChanged[n]) continue;
      TJetRowUpdates::TIndexChange change;
      change.Index = n;
      IndexDatas[n]->DecideUpdate(plan.Stored, rowId, image, TJetIndexData::TUpdateCheck::Proven, change.Removed,
                                  change.Added);
      if (change.Removed || change.Added) updates.IndexChanges.push_back(std::move(change));
    }
  } catch (...) {
    updates.IndexChanges.resize(before);
    throw;
  }
}

void TJetTable::AddGatheredRow(const TJetUpdatePlanner& plan, TJetRowState& state, const TJetRowId& rowId,
                               TJetRowUpdates& updates, const TJetGatheredBytes& row) {
  // A row that moved before is written where its data stands.
  TJetRowUpdates::TRow place;
  place.Place = state.FinalRowId;
  place.Start = row.OldStart;
  place.Length = row.OldLength;
  place.Flags = static_cast<uint16_t>(state.CurrentPage->GetWordAt(RowOffsetPosition(place.Place.Row)) &
                                      (JetRowDeleted | JetRowOverflow));
  if (row.Moves) place.Grown = static_cast<int32_t>(row.Bytes.size());
  if (!plan.SamePlaces) {
    updates.Add(rowId, place, row.Bytes.data());
    return;
  }
  uint8_t* bytes = updates.Add(rowId, place, state.RowBuffer->Data() + row.OldStart);
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    if (plan.Changed[i])
      std::copy(plan.Bytes[i].begin(), plan.Bytes[i].end(), bytes + (plan.StoredAt[i].first - row.OldStart));
  }
}

namespace {

// What CreateRowBuffer makes of a column of a gathered row, for
// TJetUpdatePlanner::TRowShape: 0 when it encodes the value itself (the shape
// then serves no row).
enum : uint8_t { ShapeNone, ShapeNull, ShapeNo, ShapeYes, ShapeBytes };

uint8_t ShapeOf(const TJetColumn& c, const TJetValue& v, const TBytes& kept) {
  if (c.IsNullMaskBoolean()) return TJetColumn::ValueToBoolean(v) ? ShapeYes : ShapeNo;
  if (!kept.empty()) return ShapeBytes;
  return v.IsNull() ? ShapeNull : ShapeNone;
}

}  // namespace

void TJetTable::KeepRowShape(TJetUpdatePlanner& plan, const TJetColumnSet& image, const std::vector<TBytes>& kept,
                             int32_t minLength, const TJetByteBuffer& row) {
  TJetUpdatePlanner::TRowShape& shape = plan.Shape;
  shape.MinLength = -1;
  const size_t count = Columns.size();
  shape.Columns.resize(count);
  shape.VarBytes.resize(count);
  shape.FixedSizes.resize(count);
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    const uint8_t state = ShapeOf(*c, image.Entries[i].Value, kept[i]);
    if (state == ShapeNone) return;
    shape.Columns[i] = state;
    if (state != ShapeBytes) continue;
    if (c->IsVariableLength)
      shape.VarBytes[i] = kept[i];
    else
      shape.FixedSizes[i] = kept[i].size();
  }
  shape.Row.assign(row.Data(), row.Data() + row.Limit());
  shape.MinLength = minLength;
}

bool TJetTable::RowOfLastShape(TJetUpdatePlanner& plan, const TJetColumnSet& image, const std::vector<TBytes>& kept,
                               int32_t minLength) {
  const TJetUpdatePlanner::TRowShape& shape = plan.Shape;
  if (shape.MinLength != minLength || shape.Columns.size() != Columns.size()) return false;
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    const uint8_t state = ShapeOf(*c, image.Entries[i].Value, kept[i]);
    if (state == ShapeNone || state != shape.Columns[i]) return false;
    if (state == ShapeBytes && (c->IsVariableLength ? kept[i] != shape.VarBytes[i]
                                                    : kept[i].size() != shape.FixedSizes[i]))
      return false;
  }
  // The same row but for the fixed columns' bytes, which CreateRowBuffer
  // puts at their places after the column count, in column order.
  TBytes& row = plan.RowCopy;
  row = shape.Row;
  const size_t fixedStart = Format.RowColumnCountSize == 2 ? 2 : 1;
  for (TJetColumn* c : Columns) {
    const size_t i = static_cast<size_t>(c->ColumnIndex);
    if (c->IsVariableLength || shape.Columns[i] != ShapeBytes) continue;
    std::copy(kept[i].begin(), kept[i].end(), row.begin() + static_cast<std::ptrdiff_t>(fixedStart + c->FixedOffset));
  }
  return true;
}

bool TJetTable::EncodeGivenValue(TJetUpdatePlanner& plan, const TJetColumn& column, const TJetValue& value,
                                 TBytes& out) {
  // Text that comes again (the value an UPDATE sets every row to) takes
  // the bytes its last encoding gave: they depend on the text and the
  // column alone. They are kept once the text came twice running, so that
  // rows of other texts copy nothing.
  if (column.TypeCode != jtText || value.Kind != TJetValueKind::Text) {
    column.WriteValueTo(value, joLITTLE_ENDIAN, out);
    return false;
  }
  const size_t i = static_cast<size_t>(column.ColumnIndex);
  if (plan.LastText.size() != Columns.size()) {
    plan.LastText.assign(Columns.size(), std::string());
    plan.LastTextBytes.assign(Columns.size(), TBytes());
  }
  std::string& last = plan.LastText[i];
  TBytes& encoded = plan.LastTextBytes[i];  // last's bytes, or none
  const bool again = last == value.Str;
  if (again && !encoded.empty()) {
    out = encoded;
    return true;
  }
  column.WriteValueTo(value, joLITTLE_ENDIAN, out);
  if (again) {
    encoded = out;
  } else {
    last = value.Str;
    encoded.clear();
  }
  return false;
}

void TJetTable::UpdateRows(TJetRowUpdates& updates) {
  struct TEmptied {
    TJetRowUpdates& Updates;
    ~TEmptied() { Updates.Clear(); }
  } emptied{updates};
  if (updates.Empty()) return;
  // As DeleteRows: earlier rows' unwritten index pages first.
  for (auto& d : IndexDatas) d->WritePages();
  TJetWriteScope scope(Database);
  // The rows that move go after the others, in the order they came (the
  // order their own writes would take the room they move to).
  std::vector<TJetRowUpdates::TRow>& rows = updates.Rows;
  const auto firstMove = std::stable_partition(rows.begin(), rows.end(),
                                               [](const TJetRowUpdates::TRow& r) { return !r.Moves(); });
  const size_t stay = static_cast<size_t>(firstMove - rows.begin());
  const auto before = [](const TJetRowUpdates::TRow& a, const TJetRowUpdates::TRow& b) {
    return a.Place.Page != b.Place.Page ? a.Place.Page < b.Place.Page : a.Place.Row < b.Place.Row;
  };
  if (!std::is_sorted(rows.begin(), firstMove, before)) std::sort(rows.begin(), firstMove, before);
  TJetByteBuffer& page = WriteBuffer(FHeaderBuffer);
  for (size_t i = 0; i < stay;) {
    const int32_t pageNumber = rows[i].Place.Page;
    Database.PageChannel().ReadPage(page, pageNumber);
    // (The rows' bytes go over their old ones: the page keeps its rows.)
    for (; i < stay && rows[i].Place.Page == pageNumber; ++i) {
      const TJetRowUpdates::TRow& r = rows[i];
      CheckGatheredRow(page, r.Place, r.Start, r.Length, r.Flags);
      std::memcpy(page.Data() + r.Start, updates.Bytes.data() + r.At, static_cast<size_t>(r.Length));
    }
    WriteDataPage(page, pageNumber);
  }
  if (stay < rows.size()) MoveGatheredRows(updates, stay);
  // The index changes row after row, as the rows' own writes would make
  // them: the pages end the same.
  std::vector<uint8_t> gathered(IndexDatas.size());
  for (const TJetRowUpdates::TIndexChange& c : updates.IndexChanges) gathered.at(c.Index) = 1;
  for (size_t n = 0; n < IndexDatas.size(); ++n)
    if (gathered[n]) IndexDatas[n]->StartGathered();
  for (const TJetRowUpdates::TIndexChange& c : updates.IndexChanges) IndexDatas[c.Index]->PlaceGathered(c.Removed, c.Added);
  for (size_t n = 0; n < IndexDatas.size(); ++n)
    if (gathered[n]) IndexDatas[n]->WritePages();
  UpdateTableDefinition(0);
  scope.Commit();
}
