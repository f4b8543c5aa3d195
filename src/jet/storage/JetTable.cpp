#include "jet/storage/JetTable.h"
#include "jet/expr/JetCalculator.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "jet/index/JetForeignKey.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Interrupt.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// Null masks, page holders, row states

// The last load's slot is looked at first: rows are mostly read page by
// page. With no page changed since it was found current, its page is the
// wanted one without the page's stamp (rows placed one after the other on
// one page find it so); else the stamp is looked up, for the other slots too.
inline bool TJetPageHolder::LastLoadHolds(TWanted& page, uint64_t changes) {
  const TSlot& last = FSlots[FLast];
  if (last.Page == page.Number && last.ModCount == page.ModCount && last.CheckedAt == changes && last.Buffer)
    return true;
  page.Stamp = FDatabase.PageChannel().PageStamp(page.Number);
  return Holds(last, page);
}

// A held page has a slot of its own: whether the page is one, and then its
// slot (which may hold it already).
inline bool TJetPageHolder::HeldPageSlot(const TWanted& page, TChoice& choice) const {
  if (FHeld.empty()) return false;
  const uint32_t bit = static_cast<uint32_t>(page.Number) % HeldFilterBits;
  if (!(FHeldFilter[bit / 64] >> (bit % 64) & 1)) return false;
  const auto at = std::lower_bound(FHeld.begin(), FHeld.end(), page.Number);
  if (at == FHeld.end() || *at != page.Number) return false;
  const size_t own = SlotCount + static_cast<size_t>(at - FHeld.begin());
  choice = {own, Holds(FSlots[own], page)};
  return true;
}

// The other pages share the first slots: the one that holds the page, else
// the one used longest ago makes room.
inline TJetPageHolder::TChoice TJetPageHolder::SharedSlot(const TWanted& page) const {
  size_t oldest = FLast < SlotCount ? FLast : 0;
  for (size_t i = 0; i < SlotCount; ++i) {
    if (Holds(FSlots[i], page)) return {i, true};
    if (FSlots[i].UsedAt < FSlots[oldest].UsedAt) oldest = i;
  }
  return {oldest, false};
}

TJetByteBuffer& TJetPageHolder::LoadPage(int32_t n, uint64_t modCount) {
  TJetPageChannel& channel = FDatabase.PageChannel();
  const uint64_t changes = channel.ChangeCount();
  TWanted page{n, modCount, 0};
  TChoice choice{FLast, LastLoadHolds(page, changes)};
  if (!choice.Holds && !HeldPageSlot(page, choice)) choice = SharedSlot(page);
  FLast = choice.Slot;
  TSlot& slot = FSlots[choice.Slot];
  if (!choice.Holds) {
    if (!slot.Buffer || slot.Buffer->Size() < FDatabase.Format().PageSize) slot.Buffer = channel.NewPageBuffer();
    slot.Page = -1;
    channel.ReadPage(*slot.Buffer, n, Copies);
    slot.Page = n;
    slot.ModCount = modCount;
    slot.Stamp = page.Stamp;
  }
  slot.CheckedAt = changes;
  slot.UsedAt = ++FUses;
  slot.Buffer->Rewind();
  return *slot.Buffer;
}

void TJetPageHolder::HoldPages(const std::vector<int32_t>& pages) {
  // The slots of the pages held before serve the new ones.
  FSlots.resize(SlotCount + pages.size());
  for (size_t i = SlotCount; i < FSlots.size(); ++i) FSlots[i].Page = -1;
  if (FLast >= FSlots.size()) FLast = 0;
  FHeld = pages;
  FHeldFilter.assign(pages.empty() ? 0 : HeldFilterBits / 64, 0);
  for (const int32_t n : pages) {
    const uint32_t bit = static_cast<uint32_t>(n) % HeldFilterBits;
    FHeldFilter[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

TJetRowState::TJetRowState(TJetTable& table)
    : Table(table), HeaderPageHolder(table.Database), OverflowPageHolder(table.Database) {}

void TJetRowState::Reset() {
  Status = jsINIT;
  RowStatus = jrINIT;
  FinalRowId = JetFirstRowId;
  CurrentPage = nullptr;
  RowsOnPage = 0;
  // The row buffer and null mask keep their storage for the next row.
  NullMaskLoaded = false;
  VarOffsets.clear();
  RowColumnCount = 0;
}

// ---------------------------------------------------------------------------
// Table definition

namespace {

// The numbers a column descriptor gives must fit the rows they describe:
// the row reader takes fixed data at the offset and length given, so a
// damaged descriptor is refused here, once, rather than read past the row.
void CheckColumnDefinition(const TJetColumn& c) {
  const TJetTable& t = c.Table;
  const TJetFormat& f = c.Format;
  auto damaged = [&](const std::string& what) {
    return EJetError(::Format("Damaged definition of table \"%s\": column \"%s\" has %s", t.Name, c.Name, what));
  };
  // A row holds one null-mask bit per column number up to the table's
  // column maximum, and at most that many variable columns.
  if (c.ColumnNumber < 0 || c.ColumnNumber >= t.MaxColumnCount)
    throw damaged(::Format("column number %d of %d", c.ColumnNumber, t.MaxColumnCount));
  if (c.Length < 0 || c.Length > f.MaxRowSize) throw damaged(::Format("length %d", c.Length));
  if (c.IsVariableLength) {
    if (c.VariableIndex < 0 || c.VariableIndex >= t.MaxColumnCount)
      throw damaged(::Format("variable column number %d of %d", c.VariableIndex, t.MaxColumnCount));
  } else {
    int32_t length = c.DataType->GetFixedLength(c.Length);
    if (c.IsCalculated) length = std::max(length, c.Length);
    if (c.FixedOffset < 0 || c.FixedOffset + length > f.MaxRowSize)
      throw damaged(::Format("fixed data at %d of length %d beyond the row size %d", c.FixedOffset, length,
                             f.MaxRowSize));
  }
  const TJetTypeDesc& type = c.DataType->Desc;
  if (type.HasPrecision && (c.Precision > type.MaxPrecision || c.Scale > type.MaxScale))
    throw damaged(::Format("precision %d and scale %d", c.Precision, c.Scale));
}

}  // namespace

TJetTable::TJetTable(TJetDatabase& database, std::unique_ptr<TJetByteBuffer> definition,
                     std::string name, int32_t definitionPage, uint32_t flags, int32_t catalogId)
    : Database(database), Format(database.Format()), Name(std::move(name)),
      DefinitionPage(definitionPage), Flags(flags), CatalogId(catalogId) {
  ReadDefinition(std::move(definition));
  ForeignKeys = std::make_unique<TJetForeignKeyEnforcer>(*this);
}

TJetTable::~TJetTable() = default;

void TJetTable::ReadDefinitionPages(std::unique_ptr<TJetByteBuffer>& def) {
  TJetPageChannel& channel = Database.PageChannel();
  int32_t next = def->GetIntAt(Format.NextDefinitionPageOffset);
  def->SetLimit(def->Size());
  def->SetPosition(def->Size());
  std::set<int32_t> seen{DefinitionPage};
  auto page = Database.TakePageBuffer();
  try {
    while (next != 0) {
      if (!seen.insert(next).second)
        throw EJetError(::Format("Damaged definition of table \"%s\": page chain returns to page %d",
                               Name, next));
      // 255 columns and 32 indexes fit in far fewer pages.
      if (seen.size() > 256)
        throw EJetError(::Format("Damaged definition of table \"%s\": more than 256 definition pages", Name));
      channel.ReadPage(*page, next);
      if (page->GetByteAt(0) != JetPageTableDefinition)
        throw EJetError(::Format("Damaged definition of table \"%s\": page %d has type %d", Name, next,
                               page->GetByteAt(0)));
      int32_t following = page->GetIntAt(Format.NextDefinitionPageOffset);
      channel.ExtendPageBuffer(def);
      def->PutBytesRange(page->Data() + 8, Format.PageSize - 8);
      next = following;
    }
  } catch (...) {
    Database.ReturnPageBuffer(std::move(page));
    throw;
  }
  Database.ReturnPageBuffer(std::move(page));
  def->Flip();
}

std::string TJetTable::ReadName(TJetByteBuffer& b) {
  int32_t n = b.GetSizedInt(Format.NameLengthSize);
  if (Format.NameLengthSize == 2) n &= 0xFFFF;
  b.CheckRange(b.Position(), n);
  TJetColumn decoder(*this, jtText);
  std::string s = decoder.DecodeTextToAnsi(b.Data() + b.Position(), static_cast<size_t>(n));
  b.SetPosition(b.Position() + n);
  return s;
}

void TJetTable::ReadDefinition(std::unique_ptr<TJetByteBuffer> def) {
  ReadDefinitionPages(def);
  TJetByteBuffer& b = *def;
  const TJetFormat& f = Format;
  RowCount = b.GetIntAt(f.RowCountOffset);
  LastAutoNumber = b.GetIntAt(f.NextAutoNumberOffset);
  if (f.NextComplexAutoNumberOffset >= 0) LastComplexAutoNumber = b.GetIntAt(f.NextComplexAutoNumberOffset);
  TableType = b.GetByteAt(f.TableTypeOffset);
  MaxColumnCount = b.GetWordAt(f.MaxColumnsOffset);
  VarColumnCount = b.GetWordAt(f.VariableColumnCountOffset);
  ColumnCount = b.GetWordAt(f.ColumnCountOffset);
  IndexCount = b.GetIntAt(f.IndexSlotCountOffset);
  IndexDataCount = b.GetIntAt(f.IndexCountOffset);
  // Counts must fit the definition: a damaged count must not make the
  // reader allocate or loop beyond the bytes there are.
  int64_t room = b.Limit();
  if (IndexDataCount < 0 || IndexCount < 0 ||
      static_cast<int64_t>(IndexDataCount) * f.IndexDefinitionSize > room ||
      static_cast<int64_t>(IndexCount) * f.IndexInfoBlockSize > room ||
      static_cast<int64_t>(ColumnCount) * f.ColumnDescriptorSize > room)
    throw EJetError(::Format("Damaged definition of table \"%s\": counts beyond its size", Name));

  OwnedPagesPointer = b.GetIntAt(f.OwnedPagesOffset);
  FreeSpacePagesPointer = b.GetIntAt(f.FreeSpacePagesOffset);
  AsDamagedDefinition([&] {
    OwnedPages = std::make_unique<TJetUsageMap>(Database);
    OwnedPages->Read(OwnedPagesPointer);
    FreeSpacePages = std::make_unique<TJetUsageMap>(Database);
    FreeSpacePages->Read(FreeSpacePagesPointer);
    for (int32_t i = 0; i < IndexDataCount; ++i)
      IndexDatas.push_back(std::make_unique<TJetIndexData>(*this, b, i));
  });

  // (Outside: the properties are rows of the catalog, not of this table's definition.)
  Properties = std::make_unique<TJetPropertyMaps>(*this);
  if (Name != "MSysObjects") Properties->Load(Database.ReadTableProperties(CatalogId));

  AsDamagedDefinition([&] {
    ReadColumns(b);
    ReadIndexes(b);
    while (b.GetRemaining() >= 2 && ReadColumnUsageMap(b)) {
    }
  });
  FDefinition = std::move(def);
}

void TJetTable::AsDamagedDefinition(const std::function<void()>& read) const {
  try {
    read();
  } catch (const EJetError& e) {
    // A count or offset that leads past the definition's bytes, or a usage
    // map pointer to no usage map: the definition's own bytes are damaged.
    const std::string& m = e.Message();
    for (const char* kind : {"Invalid page data: ", "Invalid usage map ", "Looking for usage map ",
                             "Unrecognized map type "})
      if (m.rfind(kind, 0) == 0) RaiseDamagedDefinition(AsciiLowerCase(m.substr(0, 1)) + m.substr(1));
    throw;
  }
}

void TJetTable::RefreshFromFile(bool rowUndo) {
  // Moved first: a refresh that fails leaves nothing read before it current.
  ++RefreshCount;
  auto page = Database.TakePageBuffer();
  try {
    Database.PageChannel().ReadPage(*page, DefinitionPage);
    const TJetFormat& f = Format;
    RowCount = page->GetIntAt(f.RowCountOffset);
    LastAutoNumber = page->GetIntAt(f.NextAutoNumberOffset);
    if (f.NextComplexAutoNumberOffset >= 0) LastComplexAutoNumber = page->GetIntAt(f.NextComplexAutoNumberOffset);
    for (auto& d : IndexDatas) {
      if (d->UniqueEntryCountOffset + 4 <= f.PageSize) d->UniqueEntryCount = page->GetIntAt(d->UniqueEntryCountOffset);
      // Index pages changed by a row that failed are not written later;
      // after a row savepoint's rollback the rows before it keep theirs.
      if (rowUndo)
        d->UndoRowChanges();
      else
        d->DiscardPages();
    }
    OwnedPages->Read(page->GetIntAt(f.OwnedPagesOffset));
    FreeSpacePages->Read(page->GetIntAt(f.FreeSpacePagesOffset));
  } catch (...) {
    Database.ReturnPageBuffer(std::move(page));
    throw;
  }
  Database.ReturnPageBuffer(std::move(page));
  for (const auto& c : OwnedColumns) {
    c->LastLongValuePage = -1;
    if (c->OwnedPages) c->OwnedPages->Read(c->OwnedPagesPointer);
    if (c->FreeSpacePages) c->FreeSpacePages->Read(c->FreeSpacePagesPointer);
  }
  ++ModCount;
}

const TJetPropertyMap* TJetTable::ColumnProperties(const std::string& columnName) const {
  return Properties ? Properties->Find(columnName) : nullptr;
}

void TJetTable::ReadColumns(TJetByteBuffer& b) {
  const TJetFormat& f = Format;
  int32_t start = f.IndexDefinitionsOffset + IndexDataCount * f.IndexDefinitionSize;
  b.CheckRange(start, static_cast<int64_t>(ColumnCount) * f.ColumnDescriptorSize);
  b.SetPosition(start + ColumnCount * f.ColumnDescriptorSize);
  std::vector<std::string> names;
  for (int32_t i = 0; i < ColumnCount; ++i) {
    names.push_back(ReadName(b));
    // Column names become SQL identifiers, where a NUL would end the text.
    if (size_t nul = names.back().find('\0'); nul != std::string::npos)
      RaiseDamagedDefinition(::Format("the name of column %d holds a NUL character after \"%s\"", i + 1,
                                      names.back().substr(0, nul)));
  }
  IndexBlockPosition = b.Position();
  std::set<int32_t> numbers;
  for (int32_t i = 0; i < ColumnCount; ++i) {
    auto c = TJetColumn::CreateFromDefinition(*this, b, start + i * f.ColumnDescriptorSize,
                                              names[static_cast<size_t>(i)], i);
    CheckColumnDefinition(*c);
    if (!numbers.insert(c->ColumnNumber).second)
      throw EJetError(::Format("Damaged definition of table \"%s\": column \"%s\" has column number %d twice",
                               Name, c->Name, c->ColumnNumber));
    Columns.push_back(c.get());
    DisplayColumns.push_back(c.get());
    if (c->IsVariableLength) VarColumns.push_back(c.get());
    OwnedColumns.push_back(std::move(c));
  }
  std::stable_sort(Columns.begin(), Columns.end(),
                   [](auto* a, auto* c) { return a->ColumnNumber < c->ColumnNumber; });
  std::stable_sort(VarColumns.begin(), VarColumns.end(),
                   [](auto* a, auto* c) { return a->VariableIndex < c->VariableIndex; });
  for (size_t i = 0; i < Columns.size(); ++i) {
    Columns[i]->ColumnIndex = static_cast<int32_t>(i);
    if (Columns[i]->IsAutoNumber) AutoNumberColumns.push_back(Columns[i]);
  }
  for (TJetColumn* c : Columns)
    if (c->IsCalculated) CalculatedColumns.push_back(c);
  b.SetPosition(IndexBlockPosition);
}

void TJetTable::ReadIndexes(TJetByteBuffer& b) {
  b.SetPosition(IndexBlockPosition);
  for (auto& d : IndexDatas) d->ReadDefinition(b, Columns);
  for (int32_t i = 0; i < IndexCount; ++i)
    Indexes.push_back(std::make_unique<TJetIndex>(*this, b, IndexDatas));
  for (auto& index : Indexes) index->Name = ReadName(b);
  std::stable_sort(Indexes.begin(), Indexes.end(),
                   [](const auto& a, const auto& c) { return a->IndexNumber < c->IndexNumber; });
}

bool TJetTable::ReadColumnUsageMap(TJetByteBuffer& b) {
  int16_t number = b.GetShort();
  if (number == -1) return false;
  int32_t position = b.Position();
  TJetColumn* column = FindColumnByNumber(Columns, number);
  if (b.GetRemaining() < 8) return false;
  auto owned = std::make_unique<TJetUsageMap>(Database);
  auto free = std::make_unique<TJetUsageMap>(Database);
  try {
    owned->Read(b.GetInt());
    free->Read(b.GetInt());
  } catch (const EJetError&) {
    owned.reset();
    free.reset();
  }
  b.SetPosition(position + 8);
  if (!column)
    RaiseDamagedDefinition(
        ::Format("a column usage map names column number %d, which the table does not have", number));
  column->OwnedPages = std::move(owned);
  column->FreeSpacePages = std::move(free);
  column->OwnedPagesPointer = b.GetIntAt(position);
  column->FreeSpacePagesPointer = b.GetIntAt(position + 4);
  b.SetPosition(position + 8);
  return true;
}

TJetColumn* TJetTable::FindColumn(const std::string& name) const {
  return FindColumnByName(Columns, name);
}

TJetColumn& TJetTable::GetColumn(const std::string& name) const {
  TJetColumn* c = FindColumn(name);
  if (!c) RaiseDamagedDefinition(::Format("it has no column \"%s\"", name));
  return *c;
}

void TJetTable::RaiseDamagedDefinition(const std::string& what) const {
  throw EJetError(::Format("Database file damaged: table \"%s\" (its definition at page %d): %s", Name,
                           DefinitionPage, what));
}

TJetIndex* TJetTable::FindIndex(const std::vector<std::string>& names, TJetIndexFeature feature) const {
  TJetIndex* best = nullptr;
  for (const auto& index : Indexes) {
    int32_t n = index->GetColumnCount();
    if (n < static_cast<int32_t>(names.size())) continue;
    bool covers = std::all_of(names.begin(), names.end(),
                              [&](const std::string& s) { return index->FindColumn(s) != nullptr; });
    if (!covers) continue;
    if (n == static_cast<int32_t>(names.size())) {
      if (feature != jfEXACT_UNIQUE_ONLY || index->Data->IsUnique()) return index.get();
      continue;
    }
    if (feature == jfANY_MATCH && (!best || n < best->GetColumnCount())) best = index.get();
  }
  return best;
}

TJetIndex* TJetTable::GetPrimaryKey() const {
  for (const auto& index : Indexes)
    if (index->IsPrimaryKey()) return index.get();
  return nullptr;
}

bool TJetTable::IsColumnUnique(const TJetColumn& column, bool primaryKeyOnly) const {
  for (const auto& index : Indexes) {
    if (!index->FindColumn(column.Name)) continue;
    if (index->IsPrimaryKey()) return true;
    if (!primaryKeyOnly && index->Data->IsUnique()) return true;
  }
  return false;
}

int32_t TJetTable::GetForeignKeyCount() {
  ForeignKeys->Initialize();
  return static_cast<int32_t>(ForeignKeys->ReferenceJoiners.size());
}

TJetJoiner& TJetTable::GetForeignKey(int32_t index) {
  ForeignKeys->Initialize();
  auto& list = ForeignKeys->ReferenceJoiners;
  if (index < 0 || index >= static_cast<int32_t>(list.size()))
    throw EJetError(::Format("Foreign key index %d out of bounds", index));
  return *list[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Rows

std::unique_ptr<TJetRowState> TJetTable::CreateRowState() {
  if (!HasDataAccess()) throw EJetError("TableDefinition has no data access");
  return std::make_unique<TJetRowState>(*this);
}

int32_t TJetTable::GetRowCountOnPage(TJetByteBuffer& page) const {
  return RowCountInRoom(page.GetWordAt(Format.DataPageRowCountOffset));
}

int32_t TJetTable::RowCountInRoom(int32_t n) const {
  // Mostly the count fits the page: no division to find how many would.
  const int32_t room = Format.PageSize - Format.RowStartOffset;
  if (n <= Format.MaxRowsPerDataPage && n * Format.RowOffsetSize <= room) return n;
  return std::min(n, std::min(room / Format.RowOffsetSize, Format.MaxRowsPerDataPage));
}

int32_t TJetTable::GetRowStart(TJetByteBuffer& page, int32_t row) const {
  return JetDataRowStart(page, Format, row);
}

int32_t TJetTable::GetRowEnd(TJetByteBuffer& page, int32_t row) const {
  return JetDataRowEnd(page, Format, row);
}

namespace {

// Little-endian words of a page whose bounds the caller has checked.
inline uint16_t PageWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t PageLongWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The null mask of the row the state holds, where it stands in the row's
// bytes (at the row's end): the reads of a row's columns look at it there,
// without the copy GetNullMask keeps for writes.
struct TRowNullMask {
  const uint8_t* Bytes = nullptr;
  int32_t Size = 0;
  int32_t ColumnCount = 0;
  bool IsNull(int32_t c) const { return c < 0 || c >= ColumnCount || (Bytes[c / 8] & (1 << (c % 8))) == 0; }
};

[[noreturn]] void NullMaskTooLarge(const TJetRowState& state, const std::string& table) {
  throw EJetError(::Format("Damaged row {%d:%d} in table \"%s\": null mask larger than the row", state.FinalRowId.Page,
                           state.FinalRowId.Row, table));
}

// (Inline: every column read of a row looks at it.)
[[gnu::always_inline]] inline TRowNullMask RowNullMask(const TJetRowState& state, const TJetFormat& format,
                                                       const std::string& table) {
  TJetByteBuffer& b = *state.RowBuffer;
  const int32_t start = b.MarkPosition(), end = b.Limit();
  TRowNullMask mask;
  mask.ColumnCount =
      format.RowColumnCountSize == 2 ? b.GetWordAt(start) : b.GetSizedIntAt(start, format.RowColumnCountSize);
  mask.Size = (mask.ColumnCount + 7) / 8;
  if (mask.Size > end - start - format.RowColumnCountSize) NullMaskTooLarge(state, table);
  mask.Bytes = b.Data() + end - mask.Size;
  return mask;
}

}  // namespace

int32_t TJetTable::CheckedRowCountOnPage(TJetByteBuffer& page) const {
  // One check for every read of the page's header and offset table: the
  // buffer holds the whole page (the row count is kept inside it below).
  page.CheckRange(0, Format.PageSize);
  return RowCountInRoom(PageWord(page.Data() + Format.DataPageRowCountOffset));
}

bool TJetTable::PositionAtRowHeader(TJetRowState& state, const TJetRowId& rowId) {
  state.Reset();
  state.HeaderRowId = rowId;
  state.FinalRowId = rowId;
  state.TableModCount = ModCount;
  if (!IsValidRowId(rowId)) {
    state.RowStatus = jrINVALID_PAGE;
    return false;
  }
  TJetRowState::TCheckedPage& checked = state.CheckedPage;
  const uint64_t changes = Database.PageChannel().ChangeCount();
  TJetByteBuffer* held = checked.Number == rowId.Page && checked.Changes == changes && checked.TableModCount == ModCount
                             ? state.HeaderPageHolder.SlotHolding(checked.Slot, rowId.Page)
                             : nullptr;
  if (!held) {
    // (A page checked at the counts of now was among the table's pages
    // then: a change of the map writes a page, which moves the channel's
    // count.)
    if (!OwnedPages || !OwnedPages->ContainsPage(rowId.Page)) {
      state.RowStatus = jrINVALID_PAGE;
      return false;
    }
    checked.Number = -1;
    TJetByteBuffer& page = state.HeaderPageHolder.LoadPage(rowId.Page, ModCount);
    const int32_t rows = CheckedRowCountOnPage(page);
    // A page of the owned-pages map that is not a data page of this table
    // holds no rows of it.
    if (page.Data()[0] != JetPageData ||
        static_cast<int32_t>(PageLongWord(page.Data() + Format.DefinitionLocationOffset)) != DefinitionPage) {
      state.RowStatus = jrINVALID_PAGE;
      return false;
    }
    checked = {rowId.Page, state.HeaderPageHolder.LastSlot(), rows, changes, ModCount};
    held = &page;
  }
  state.CurrentPage = held;
  state.RowsOnPage = checked.Rows;
  if (rowId.Row >= state.RowsOnPage) {
    state.RowStatus = jrINVALID_ROW;
    return false;
  }
  uint16_t w = PageWord(held->Data() + RowOffsetPosition(rowId.Row));
  state.RowStatus = (w & 0x8000) ? jrDELETED : (w & 0x4000) ? jrOVERFLOW : jrNORMAL;
  state.Status = jsAT_HEADER;
  return true;
}

void TJetTable::PositionAtRowData(TJetRowState& state, const TJetRowId& rowId) {
  if (!state.IsAtHeader() || !SameRowId(state.HeaderRowId, rowId) || state.TableModCount != ModCount)
    PositionAtRowHeader(state, rowId);
  if (!state.IsValid())
    throw EJetError(::Format("Given RowId is invalid: {%d:%d}", rowId.Page, rowId.Row));
  if (state.IsDeleted()) throw EJetError(::Format("Row is deleted: {%d:%d}", rowId.Page, rowId.Row));
  if (state.IsAtFinal()) return;
  TJetByteBuffer* page = state.CurrentPage;
  int32_t row = rowId.Row;
  int32_t pageNumber = rowId.Page;
  // One hop is normal; a few more are tolerated, a loop is not. The row
  // and the one before it are rows of the page whose offset table was
  // checked (the header's, or the overflow target's below).
  for (int hops = 0;; ++hops) {
    const int32_t at = RowOffsetPosition(row);
    uint16_t w = PageWord(page->Data() + at);
    int32_t start = w & 0x1FFF;
    int32_t end = row == 0 ? Format.PageSize : PageWord(page->Data() + RowOffsetPosition(row - 1)) & 0x1FFF;
    if (start >= end || end > Format.PageSize)
      throw EJetError(::Format("Damaged row {%d:%d} in table \"%s\": invalid row bounds", pageNumber,
                             row, Name));
    // The target of an overflow pointer carries the deleted flag so that
    // scans pass over it; it is read through the pointer only.
    if (hops > 0) w &= 0x7FFF;
    if (!(w & 0x4000)) {
      state.FinalRowId = MakeRowId(pageNumber, row);
      state.CurrentPage = page;
      TJetPageChannel::NarrowBufferInto(*page, start, end, state.RowBuffer);
      state.Status = jsAT_FINAL;
      return;
    }
    if (end - start < 4 || hops >= 8) throw EJetError("Invalid overflow row info");
    int32_t targetRow = page->GetByteAt(start);
    int32_t targetPage = page->Get3ByteIntAt(start + 1);
    if (targetPage <= 0) throw EJetError("Invalid overflow row info");
    Database.PageChannel().ValidatePageNumber(targetPage);  // (beyond the file's end: it is damaged)
    page = &state.OverflowPageHolder.LoadPage(targetPage, ModCount);
    if (page->GetByteAt(0) != JetPageData || targetRow >= CheckedRowCountOnPage(*page))
      throw EJetError("Invalid overflow row info");
    row = targetRow;
    pageNumber = targetPage;
  }
}

TJetNullMask& TJetTable::LoadNullMask(TJetRowState& state) {
  const TRowNullMask view = RowNullMask(state, Format, Name);
  if (!state.NullMask) state.NullMask = std::make_unique<TJetNullMask>();
  TJetNullMask& mask = *state.NullMask;
  mask.ColumnCount = view.ColumnCount;
  // (The mask's storage serves row after row; a table of up to 8 columns
  // has one byte.)
  const auto size = static_cast<size_t>(view.Size);
  if (mask.Bytes.size() != size) mask.Bytes.resize(size);
  if (size == 1)
    mask.Bytes[0] = view.Bytes[0];
  else if (size > 0)
    std::memcpy(mask.Bytes.data(), view.Bytes, size);
  state.RowColumnCount = view.ColumnCount;
  state.NullMaskLoaded = true;
  return mask;
}

const std::vector<int32_t>& TJetTable::ReadJet3VarOffsets(TJetRowState& state) {
  if (!state.VarOffsets.empty()) return state.VarOffsets;
  TJetByteBuffer& b = *state.RowBuffer;
  int32_t rowStart = b.MarkPosition();
  int32_t last = b.Limit() - 1;
  int32_t length = last - rowStart + 1;
  const int32_t maskBytes = RowNullMask(state, Format, Name).Size;
  int32_t count = b.GetByteAt(last - maskBytes);
  int32_t jumps = (length - 1) / 256;
  int32_t p0 = last - jumps - 1 - maskBytes;
  if ((p0 - rowStart - count) / 256 < jumps) --jumps;
  // The offsets lie between the row's start and its jump table.
  if (p0 - count < rowStart)
    throw EJetError(::Format("Damaged row {%d:%d} in table \"%s\": variable offsets beyond the row",
                             state.FinalRowId.Page, state.FinalRowId.Row, Name));
  std::vector<int32_t>& offsets = state.VarOffsets;
  offsets.resize(static_cast<size_t>(count) + 1);
  try {
    int32_t used = 0;
    for (int32_t i = 0; i <= count; ++i) {
      while (used < jumps && b.GetByteAt(last - maskBytes - 1 - used) == i) ++used;
      offsets[static_cast<size_t>(i)] = used * 256 + b.GetByteAt(p0 - i);
    }
  } catch (...) {
    offsets.clear();  // never half-read offsets for the next column
    throw;
  }
  return offsets;
}

TJetValue TJetTable::ReadColumnValue(TJetRowState& state, const TJetColumn& column) {
  TJetValue value;
  ReadColumnValueInto(state, column, value);
  return value;
}

void TJetTable::ReadColumnValueInto(TJetRowState& state, const TJetColumn& column, TJetValue& into) {
  ++ValuesRead;
  const TRowNullMask mask = RowNullMask(state, Format, Name);
  const bool isNull = mask.IsNull(column.ColumnNumber);
  if (column.IsNullMaskBoolean()) {
    into = TJetValue::Boolean(!isNull);
    return;
  }
  int32_t start, length;
  // A variable column the row has no offset for predates the row: null.
  if (isNull || !LocateColumnIn(state, mask.Size, column, start, length)) {
    into = TJetValue::Null();
    return;
  }
  // LocateColumnData keeps [start, start + length) inside the row.
  try {
    column.ReadValueInto(std::span<const uint8_t>(state.RowBuffer->Data() + start, static_cast<size_t>(length)),
                         state.RowBuffer->ByteOrder, into);
  } catch (const EJetDamagedValue& e) {
    throw EJetError(::Format("Damaged row {%d:%d} in table \"%s\": %s of column \"%s\"", state.FinalRowId.Page,
                             state.FinalRowId.Row, Name, e.Reason, column.Name));
  }
}

TBytes TJetTable::ReadColumnBytes(TJetRowState& state, const TJetColumn& column) {
  if (column.IsNullMaskBoolean() || RowNullMask(state, Format, Name).IsNull(column.ColumnNumber)) return TBytes();
  int32_t start, length;
  if (!LocateColumnData(state, column, start, length)) return TBytes();
  return state.RowBuffer->GetBytesAt(start, length);
}

bool TJetTable::GetRowBytesView(TJetRowState& state, const TJetRowId& rowId, const TJetColumn& column,
                                std::span<const uint8_t>& bytes) {
  PositionAtRowData(state, rowId);
  const TRowNullMask mask = RowNullMask(state, Format, Name);
  int32_t start, length;
  if (column.IsNullMaskBoolean() || mask.IsNull(column.ColumnNumber) ||
      !LocateColumnIn(state, mask.Size, column, start, length))
    return false;
  // (LocateColumnIn keeps [start, start + length) inside the row.)
  bytes = std::span<const uint8_t>(state.RowBuffer->Data() + start, static_cast<size_t>(length));
  return true;
}

bool TJetTable::StartRowPass(TJetRowState& state, const TJetColumn& column) const {
  state.HeaderPageHolder.Copies = TJetPageCopies::None;
  return Format.EngineType != jtJet3 && Format.RowColumnCountSize == 2 && column.IsVariableLength &&
         !column.IsNullMaskBoolean();
}

const TJetByteBuffer* TJetTable::RowPassPage(TJetRowState& state, int32_t page) {
  PollInterrupt();
  // (False for a page that holds no rows of this table.)
  if (!PositionAtRowHeader(state, MakeRowId(page, 0))) return nullptr;
  return state.CurrentPage;
}

void TJetTable::RaiseDamagedColumnData(const TJetRowState& state, const TJetColumn& column, const char* what) const {
  throw EJetError(::Format("Damaged row {%d:%d} in table \"%s\": %s of column \"%s\"", state.FinalRowId.Page,
                           state.FinalRowId.Row, Name, what, column.Name));
}

bool TJetTable::LocateColumnData(TJetRowState& state, const TJetColumn& column, int32_t& dataStart,
                                 int32_t& dataLength) {
  return LocateColumnIn(state, RowNullMask(state, Format, Name).Size, column, dataStart, dataLength);
}

// (Inline: every read of a column's value locates it.)
[[gnu::always_inline]] inline bool TJetTable::LocateColumnIn(TJetRowState& state, int32_t maskBytes,
                                                             const TJetColumn& column, int32_t& dataStart,
                                                             int32_t& dataLength) {
  TJetByteBuffer& b = *state.RowBuffer;
  int32_t base = b.MarkPosition();
  int32_t rowEnd = b.Limit();
  if (column.IsVariableLength) {
    int32_t v = column.VariableIndex;
    int32_t start, end;
    if (Format.EngineType == jtJet3) {
      const std::vector<int32_t>& offsets = ReadJet3VarOffsets(state);
      if (v < 0 || v + 1 >= static_cast<int32_t>(offsets.size())) return false;
      start = offsets[static_cast<size_t>(v)];
      end = offsets[static_cast<size_t>(v) + 1];
    } else {
      int32_t varCount = b.GetWordAt(rowEnd - maskBytes - 2);
      if (v < 0 || v >= varCount) return false;
      int32_t p = rowEnd - maskBytes - 4 - 2 * v;
      // The offset table grows down from the row's end; it may not reach
      // below the row's start.
      if (p - 2 < base) RaiseDamagedColumnData(state, column, "variable offsets beyond the row");
      // (Both words lie inside the row, below the count read above.)
      const uint8_t* words = b.Data() + p - 2;
      end = words[0] | (words[1] << 8);
      start = words[2] | (words[3] << 8);
    }
    if (start < 0 || end < start || base + end > rowEnd)
      RaiseDamagedColumnData(state, column, "invalid variable offsets");
    dataStart = base + start;
    dataLength = end - start;
  } else {
    dataLength = column.DataType->GetFixedLength(column.Length);
    if (column.IsCalculated) dataLength = std::max(dataLength, column.Length);
    dataStart = base + Format.ColumnFixedRowOffset + column.FixedOffset;
    // The definition reader has bounded offset and length; the row may
    // still be shorter than the column's place in it.
    if (column.FixedOffset < 0 || dataLength < 0 || dataStart + dataLength > rowEnd)
      RaiseDamagedColumnData(state, column, "fixed data beyond the row");
  }
  return true;
}

TJetValue TJetTable::GetRowValue(TJetRowState& state, const TJetRowId& rowId, const TJetColumn& column) {
  PositionAtRowData(state, rowId);
  return ReadColumnValue(state, column);
}

// (Flattened: a cursor reads a row's values one at a time through here.)
[[gnu::flatten]] void TJetTable::GetRowValueInto(TJetRowState& state, const TJetRowId& rowId, const TJetColumn& column,
                                                 TJetValue& into) {
  PositionAtRowData(state, rowId);
  ReadColumnValueInto(state, column, into);
}

std::unique_ptr<TJetRow> TJetTable::GetRow(TJetRowState& state, const TJetRowId& rowId,
                                           const std::vector<std::string>& names) {
  PositionAtRowData(state, rowId);
  auto row = std::make_unique<TJetRow>();
  row->RowId = rowId;
  row->Entries.reserve(names.empty() ? DisplayColumns.size() : names.size());
  if (names.empty()) {
    for (TJetColumn* c : DisplayColumns) row->Add(c->Name, ReadColumnValue(state, *c));
  } else {
    for (const std::string& n : names) row->Add(n, ReadColumnValue(state, GetColumn(n)));
  }
  return row;
}

bool TJetTable::MatchesConstraint(TJetColumnMatcher matcher, const std::string& columnName,
                                  const TJetValue& pattern, const TJetValue& rowValue) const {
  TJetColumn& column = GetColumn(columnName);
  return JetValueMatches(rowValue, pattern, *column.DataType, matcher);
}
