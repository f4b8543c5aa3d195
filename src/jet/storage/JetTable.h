// Tables of an Access file: the table definition (counters, columns, real
// and logical indexes, owned-pages maps) and reading rows. Values, columns,
// usage maps, property maps and row states have their own headers, included
// here so that a unit that needs a table sees all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/storage/JetByteBuffer.h"
#include "jet/storage/JetColumn.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetDataType.h"
#include "jet/storage/JetFormat.h"
#include "jet/storage/JetProperties.h"
#include "jet/storage/JetRow.h"
#include "jet/storage/JetUsageMap.h"
#include "jet/storage/JetValue.h"

class TJetDatabase;
class TJetIndexData;
class TJetIndex;
class TJetCursor;
class TJetExpression;
class TJetExpressionCalculator;
class TJetForeignKeyEnforcer;
class TJetJoiner;
class TJetRowUpdates;
class TJetUpdatePlanner;

enum TJetIndexFeature : uint8_t { jfEXACT_MATCH, jfEXACT_UNIQUE_ONLY, jfANY_MATCH };

// A gathered row's stored bytes (their start in its row buffer, their
// length) and, where they are made anew, its new bytes and whether they
// are longer (the row moves).
struct TJetGatheredBytes {
  int32_t OldStart = 0;
  int32_t OldLength = 0;
  std::span<const uint8_t> Bytes;
  bool Moves = false;
};

class TJetTable {
public:
  // Reads the definition that starts in the given buffer (a copy of the
  // first definition page).
  TJetTable(TJetDatabase& database, std::unique_ptr<TJetByteBuffer> definition, std::string name,
            int32_t definitionPage, uint32_t flags, int32_t catalogId);
  virtual ~TJetTable();
  TJetTable(const TJetTable&) = delete;
  TJetTable& operator=(const TJetTable&) = delete;

  TJetDatabase& Database;
  const TJetFormat& Format;
  std::string Name;
  int32_t DefinitionPage;
  uint32_t Flags;
  int32_t CatalogId;
  uint64_t ModCount = 0;
  // Moves when the table takes its counters and maps from the pages again
  // (RefreshFromFile: after a rollback, a rollback to a savepoint, a
  // statement or row undone), not at a write: what was read of the rows
  // may be as it was before writes that are now undone.
  uint64_t RefreshCount = 0;
  // Column values read from rows so far (ReadColumnValue): what a reader
  // decodes, for tests and measurements.
  uint64_t ValuesRead = 0;
  // The rows RowsWithOwnRuleText (jet/index/JetIndexKey.h) found last, by
  // the columns it read, kept while the channel's change count and
  // ModCount stand as they stood then: a lookup's question and a write's
  // on the same rows read them once. Not kept for very many rows.
  struct TOwnRuleTextRows {
    std::vector<const TJetColumn*> Columns;
    uint64_t Changes = 0;
    uint64_t ModCount = 0;
    std::vector<TJetRowId> Rows;
#ifndef NDEBUG
    bool Checked = false;  // compared by the cache check (JetCacheCheck.cpp)
#endif
  };
  std::optional<TOwnRuleTextRows> OwnRuleTextRows;
  // Auto-number columns receive new numbers while this and the database's
  // flag are set.
  bool GenerateAutoNumbers = true;

  int32_t RowCount = 0;
  int32_t LastAutoNumber = 0;
  int32_t LastComplexAutoNumber = 0;
  uint8_t TableType = 0;
  int32_t MaxColumnCount = 0;
  int32_t VarColumnCount = 0;
  int32_t ColumnCount = 0;
  int32_t IndexCount = 0;
  int32_t IndexDataCount = 0;
  int32_t IndexBlockPosition = 0;
  std::unique_ptr<TJetUsageMap> OwnedPages;
  std::unique_ptr<TJetUsageMap> FreeSpacePages;
  int32_t OwnedPagesPointer = 0;
  int32_t FreeSpacePagesPointer = 0;
  std::unique_ptr<TJetPropertyMaps> Properties;
  std::vector<std::unique_ptr<TJetColumn>> OwnedColumns;
  TJetColumns Columns;         // by column number
  TJetColumns VarColumns;      // by variable-length index
  TJetColumns DisplayColumns;  // in descriptor order
  TJetColumns AutoNumberColumns;
  TJetColumns CalculatedColumns;
  std::vector<std::unique_ptr<TJetIndexData>> IndexDatas;
  std::vector<std::unique_ptr<TJetIndex>> Indexes;
  // Evaluates defaults and calculated columns (made on first use).
  std::unique_ptr<TJetExpressionCalculator> Calculator;
  std::unique_ptr<TJetForeignKeyEnforcer> ForeignKeys;

  virtual bool HasDataAccess() const { return true; }
  // Expressions of the table definition: drops one leading "=", parses and
  // normalises; referenced column names go to `names` when given.
  std::unique_ptr<TJetExpression> ParseExpression(const std::string& text, std::vector<std::string>* names);
  // Stores the value of every calculated column into the row image, each
  // after the columns it refers to, so that later columns read earlier
  // results in their column's type. Writes nothing to the file. With
  // `wanted`, only the columns it answers true for (asked in that order)
  // are computed; the others keep the image's value.
  void ComputeCalculatedColumns(TJetColumnSet& image,
                                const std::function<bool(const TJetColumn&)>& wanted = nullptr);
  TJetExpressionCalculator& GetCalculator();
  // After a rollback: counters and usage maps as the file holds them. The
  // table, its columns and indexes stay the same objects, so cursors and
  // other holders of them stay valid. After a row savepoint's rollback
  // (rowUndo) the indexes take back the row's unwritten changes.
  void RefreshFromFile(bool rowUndo = false);
  TJetColumn* FindColumn(const std::string& name) const;
  // Raises when absent: the callers ask for a column the table's own
  // definition gave them or one every such system table has, so a missing
  // one is a damaged definition.
  TJetColumn& GetColumn(const std::string& name) const;
  // "Database file damaged: table "<name>" (its definition at page <n>):
  // <what>" (EJetError), for a definition whose parts disagree.
  [[noreturn, gnu::cold]] void RaiseDamagedDefinition(const std::string& what) const;
  TJetIndex* FindIndex(const std::vector<std::string>& names, TJetIndexFeature feature) const;
  TJetIndex* GetPrimaryKey() const;
  bool IsColumnUnique(const TJetColumn& column, bool primaryKeyOnly) const;
  // The table's own foreign keys: each pairs a referencing index of this
  // table with the referenced index of the related table. The first call
  // reads the related tables; a relationship whose other end is missing
  // raises the error of FindReferencedIndex.
  int32_t GetForeignKeyCount();
  TJetJoiner& GetForeignKey(int32_t index);
  const TJetPropertyMap* ColumnProperties(const std::string& columnName) const;

  // Row reading.
  std::unique_ptr<TJetRowState> CreateRowState();
  // Positions the state at the row's offset word; false when the row does
  // not exist (page not owned or row beyond the page's rows).
  bool PositionAtRowHeader(TJetRowState& state, const TJetRowId& rowId);
  // Follows overflow pointers to the row's data; the state's RowBuffer then
  // holds the row.
  void PositionAtRowData(TJetRowState& state, const TJetRowId& rowId);
  // All columns (names empty) or the named ones, of the row.
  std::unique_ptr<TJetRow> GetRow(TJetRowState& state, const TJetRowId& rowId,
                                  const std::vector<std::string>& names = {});
  TJetValue GetRowValue(TJetRowState& state, const TJetRowId& rowId, const TJetColumn& column);
  TJetValue ReadColumnValue(TJetRowState& state, const TJetColumn& column);
  void ReadColumnValueInto(TJetRowState& state, const TJetColumn& column, TJetValue& into);
  // GetRowValue into `into`, keeping its text's storage where it can
  // (TJetColumn::ReadValueInto).
  void GetRowValueInto(TJetRowState& state, const TJetRowId& rowId, const TJetColumn& column, TJetValue& into);
  // The bytes the row holds for a column that is not null (for a long value
  // its reference); empty for a null column or a Yes/No column.
  TBytes ReadColumnBytes(TJetRowState& state, const TJetColumn& column);
  // The bytes the row holds for the column, where GetRowValueInto reads
  // them (inside the state's row buffer, valid until the state moves);
  // false for a null column, a Yes/No column and a column the row predates.
  bool GetRowBytesView(TJetRowState& state, const TJetRowId& rowId, const TJetColumn& column,
                       std::span<const uint8_t>& bytes);
  // A pass over the table's rows in stored order for a reader of one column
  // of each: visit(rowId, present, bytes) for every row that is not
  // deleted, with what GetRowBytesView answers, each data page read and
  // checked once and its rows read where they stand. While it visits a row
  // `state` holds the row's page: GetRowValueInto(state, rowId, ...) reads
  // more of the row without reading the page again. The visitor must not
  // write.
  template <typename Visit>
  void PassRowBytes(TJetRowState& state, const TJetColumn& column, Visit&& visit);
  bool MatchesConstraint(TJetColumnMatcher matcher, const std::string& columnName,
                         const TJetValue& pattern, const TJetValue& rowValue) const;

  // Row writing. Each operation runs inside the database's running write
  // operation, or opens one itself and commits it when the row is done
  // (rolls it back when the row fails).
  // AddRow: a column the image does not name, or gives the keep marker,
  // takes its default (an auto number its next number); a Null value
  // stays Null. The image entries the row stores then hold what it stores
  // (defaults, auto numbers, calculated results). AddRow and UpdateRow
  // refuse a value for a calculated column, Null included: only the keep
  // marker (or leaving it out) serves there.
  TJetRowId AddRow(TJetColumnSet& image) { return InsertRow(image, false); }
  // AddRow of an image in the form a write works on (NewRowImage): one
  // entry per column, in column order, named after its column. The write
  // works on the image itself, without copies: afterwards it holds what
  // the row stores, after a failure what the write had made of it so far.
  TJetRowId AddRowInPlace(TJetColumnSet& image) { return InsertRow(image, true); }
  // An image in that form whose every entry carries the keep marker.
  TJetColumnSet NewRowImage() const { return WorkingImage(TJetColumnSet(), true); }
  // UpdateRow: a column the image does not name, or gives the keep marker,
  // keeps its stored value. With inPlace the image is in the form
  // AddRowInPlace takes and the write works on it as AddRowInPlace does.
  // The planner (JetRowUpdates.h) of the caller's run of updates serves,
  // or one of the call's own.
  void UpdateRow(const TJetRowId& rowId, TJetColumnSet& image, bool inPlace = false,
                 TJetUpdatePlanner* planner = nullptr);
  void UpdateRowInPlace(const TJetRowId& rowId, TJetColumnSet& image, TJetUpdatePlanner* planner = nullptr) {
    UpdateRow(rowId, image, true, planner);
  }
  // Deletes the row, its long values and the values of its complex columns
  // (DeleteRows of the one row).
  void DeleteRow(const TJetRowId& rowId);
  // DeleteRow of each row, as one row write: a failure leaves every row.
  // Rows are taken page by page (each data page written once) and their
  // index entries removed together, unless a relationship or a complex
  // column makes each delete reach other tables (then row by row, each
  // with its checks and cascades).
  void DeleteRows(std::vector<TJetRowId> rows);
  // Whether a row's delete changes this table alone: no relationship
  // checks or changes related rows, no complex column owns rows elsewhere.
  bool DeleteStaysInTable();
  // The updates of many rows as one row write (JetRowUpdates.h).
  // GatherUpdate takes an image in the form UpdateRowInPlace takes: it
  // plans the row's update as UpdateRow does (PlanUpdate: every check,
  // raising its refusal, nothing gathered then) and gathers the row's new
  // bytes and index entries;
  // false when the update must run on its own (UpdateRowInPlace, with the
  // image filled again: gathering changed it): the image's columns may not
  // be gathered, the row is gathered already, or its new bytes would not
  // fit its place and it moved before (its data would move again). A row
  // that moved before is written where its data stands; a row whose new
  // bytes are longer moves when the rows are carried out. An update that changes nothing gathers
  // nothing. UpdateRows carries the gathered rows out, each data page
  // written once, and empties the batch (also when it fails).
  // sameImage: the image is the one the last call gathered, whose plan
  // kept the planner's memo (planner.KeepsMemo()), untouched since and
  // giving the same values again; its kept entries are set back to the
  // keep marker (gathering may have changed them), its given ones serve as
  // they stand. False, without a plan, when the memo is gone.
  bool GatherUpdate(TJetUpdatePlanner& planner, const TJetRowId& rowId, TJetColumnSet& image,
                    TJetRowUpdates& updates, bool sameImage = false);
  void UpdateRows(TJetRowUpdates& updates);
  // Whether updates giving values to the image's columns (those without
  // the keep marker) may be gathered: they touch no auto number, long
  // value or complex column, no column of a unique or required index nor of
  // a relationship, and the table computes no column. The planner keeps
  // the last answer.
  bool UpdateMayBeGathered(TJetUpdatePlanner& planner, const TJetColumnSet& image);

  // Row-writing building blocks.
  // The row's bytes in the table's page-sized row buffer (position 0,
  // limit at the row's end; valid until the next call), at least minLength
  // and never fewer than 4 bytes long, so that a row that later moves can
  // hold its overflow pointer. keptBytes, by column index, holds stored
  // bytes an update keeps as they are (a column with such bytes is written
  // from them whatever its image value: Unsupported Fixed reads as Null).
  TJetByteBuffer& CreateRowBuffer(TJetColumnSet& image, int32_t minLength,
                                  const std::vector<TBytes>* keptBytes = nullptr);
  // Required and zero-length rules; EJetConstraintError naming the column.
  void CheckConstraints(const TJetColumnSet& image) const;
  // The same for one column's value: whether it is Null, and (asked only
  // where the column refuses empty text) whether it is empty text.
  template <typename IsEmpty>
  void CheckColumnRules(const TJetColumn& column, bool isNull, IsEmpty isEmpty) const {
    // A Yes/No column stores No for Null; it is never missing.
    if (column.IsNullMaskBoolean()) return;
    if (column.Required && isNull) RefuseColumnValue(column, true);
    if (!column.AllowZeroLength && !isNull && TJetDataType::IsTextType(column.TypeCode) && isEmpty())
      RefuseColumnValue(column, false);
  }
  // Auto numbers of an insert (a new number) or of a given value.
  void NextAutoNumber(const TJetColumn& column, TJetValue& value);
  void UseGivenAutoNumber(const TJetColumn& column, TJetValue& value);
  // Counters (rows, auto numbers, unique entries) and the changed index
  // pages into the running write operation.
  void UpdateTableDefinition(int32_t rowCountChange);

  // Data-page helpers.
  bool HasRoomForRow(TJetByteBuffer& page, int32_t length) const;
  // Adds a row of `length` bytes to the page image (free space, row count,
  // offset word with the flags) and answers its row number; the caller
  // copies the bytes to GetRowStart of it. Raises when the page has no room.
  int32_t AddRowToPage(TJetByteBuffer& page, int32_t length, uint16_t flags);
  // The last page of `owned` that is also in `free` and is a data page,
  // read into `page`; -1 when there is none.
  int32_t FindFreeSpacePage(TJetUsageMap* owned, TJetUsageMap* free, TJetByteBuffer& page);
  // A page of the table with room for a row of `length` bytes, read into
  // `page` (a new page when none has room); answers its number.
  int32_t FindPageWithSpace(int32_t length, TJetByteBuffer& page);
  // Writes the page image into the running write operation.
  void WriteDataPage(TJetByteBuffer& page, int32_t number);
  int32_t GetRowCountOnPage(TJetByteBuffer& page) const;
  int32_t RowOffsetPosition(int32_t row) const { return Format.RowStartOffset + 2 * row; }
  // Flags the row deleted in the page image (its bytes stay; readers pass
  // over it).
  void FlagRowDeleted(TJetByteBuffer& page, int32_t row) const {
    const int32_t at = RowOffsetPosition(row);
    page.PutShortAt(at, static_cast<int16_t>(page.GetWordAt(at) | JetRowDeleted | JetRowOverflow));
  }
  // GetRowCountOnPage, having checked that the buffer holds the whole page
  // (its header and the offset table of that many rows read unchecked).
  int32_t CheckedRowCountOnPage(TJetByteBuffer& page) const;
  // A page's row count, no more than the page's offset table has room for.
  int32_t RowCountInRoom(int32_t n) const;
  int32_t GetRowStart(TJetByteBuffer& page, int32_t row) const;
  int32_t GetRowEnd(TJetByteBuffer& page, int32_t row) const;

private:
  friend class TJetCacheCheck;  // reads the copies (JetCacheCheck.h)
  void ReadDefinition(std::unique_ptr<TJetByteBuffer> definition);
  void ReadDefinitionPages(std::unique_ptr<TJetByteBuffer>& definition);
  void ReadColumns(TJetByteBuffer& buffer);
  // Runs one step of reading the definition; its errors that show the
  // definition's bytes damaged (a read past them, a usage map that is not
  // there) are raised through RaiseDamagedDefinition.
  void AsDamagedDefinition(const std::function<void()>& read) const;
  void ReadIndexes(TJetByteBuffer& buffer);
  bool ReadColumnUsageMap(TJetByteBuffer& buffer);
  std::string ReadName(TJetByteBuffer& buffer);
  const std::vector<int32_t>& ReadJet3VarOffsets(TJetRowState& state);
  // Where the row holds the column's bytes; false when the row has no
  // place for the column (it predates it).
  bool LocateColumnData(TJetRowState& state, const TJetColumn& column, int32_t& start, int32_t& length);
  // "Damaged row ...: <what> of column ..." (EJetError).
  [[noreturn, gnu::cold]] void RaiseDamagedColumnData(const TJetRowState& state, const TJetColumn& column,
                                                      const char* what) const;
  // The same, given the size of the row's null mask (a read of a column
  // finds it with the column's null bit).
  inline bool LocateColumnIn(TJetRowState& state, int32_t maskBytes, const TJetColumn& column, int32_t& start,
                             int32_t& length);
  // PassRowBytes's reading of a row where it stands on the page (a row of
  // Jet 4 or later that holds its data, the column variable in length):
  // false when the row must be read the common way (GetRowBytesView), for
  // a reason or a fault that way tells.
  bool RowBytesInPlace(const uint8_t* page, int32_t row, int32_t start, const TJetColumn& column, bool& present,
                       std::span<const uint8_t>& bytes) const {
    // The checks of PositionAtRowData, the null mask's and LocateColumnIn's:
    // where one fails that way reads the row and raises what it finds.
    const auto word = [page](int32_t at) { return static_cast<int32_t>(page[at] | (page[at + 1] << 8)); };
    const int32_t end = row == 0 ? Format.PageSize : word(RowOffsetPosition(row - 1)) & 0x1FFF;
    if (start >= end || end > Format.PageSize || end - start < 2) return false;
    const int32_t columns = word(start);
    const int32_t maskBytes = (columns + 7) / 8;
    if (maskBytes > end - start - 2) return false;
    const int32_t c = column.ColumnNumber;
    if (c < 0 || c >= columns || (page[end - maskBytes + c / 8] & (1 << (c % 8))) == 0) {
      present = false;
      return true;
    }
    if (end - maskBytes - 2 < start) return false;
    const int32_t v = column.VariableIndex;
    if (v < 0 || v >= word(end - maskBytes - 2)) {
      present = false;
      return true;
    }
    const int32_t p = end - maskBytes - 4 - 2 * v;
    if (p - 2 < start) return false;
    const int32_t dataEnd = word(p - 2), dataStart = word(p);
    if (dataEnd < dataStart || start + dataEnd > end) return false;
    present = true;
    bytes = std::span<const uint8_t>(page + start + dataStart, static_cast<size_t>(dataEnd - dataStart));
    return true;
  }
  // PassRowBytes's steps: whether the column's rows may be read in place;
  // the page's rows, its page held by the state (nullptr: none of this
  // table's).
  bool StartRowPass(TJetRowState& state, const TJetColumn& column) const;
  const TJetByteBuffer* RowPassPage(TJetRowState& state, int32_t page);
  // The row's null mask, read from the row once (LoadNullMask).
  TJetNullMask& GetNullMask(TJetRowState& state) {
    return state.NullMaskLoaded ? *state.NullMask : LoadNullMask(state);
  }
  TJetNullMask& LoadNullMask(TJetRowState& state);
  int32_t NewDataPage(TJetByteBuffer& page);
  void MarkRowDeleted(const TJetRowId& rowId);
  void WriteJet3VarOffsets(TJetByteBuffer& buffer, int32_t minLength, const std::vector<int32_t>& offsets,
                           const TJetNullMask& mask);
  // The row image a write works on: one entry per column in column order,
  // named after the column, values taken from the caller's image by
  // position (or by name where the position's name differs).
  // A column the image does not name is Null, or with missingKeeps carries
  // the keep marker (an update keeps its stored value, an insert gives it
  // its default).
  TJetColumnSet WorkingImage(const TJetColumnSet& image, bool missingKeeps) const;
  // The same into `out`, whose storage serves again.
  void WorkingImage(const TJetColumnSet& image, bool missingKeeps, TJetColumnSet& out) const;
  TJetRowId InsertRow(TJetColumnSet& image, bool inPlace);
  // A value given for a calculated column (anything but the keep marker,
  // Null included) is refused, naming the column: the row stores what the
  // column's expression computes.
  void RefuseCalculatedValues(const TJetColumnSet& image) const;
  // The plan of an update of the row the state stands on (at its data),
  // the one core of UpdateRow and GatherUpdate: the image's values
  // converted (with whole, a changed auto number taken and computed
  // columns computed) and as the row stores them; every column's rules
  // checked, a kept value's on its stored bytes; the columns that change,
  // by the bytes their values encode to against the stored ones, with
  // each column's new bytes; the stored values the changed indexes' keys
  // are built from, and the kept values of those columns in the image.
  // With whole the stored image is read whole and the kept values taken
  // into the image (relationships and computed columns need them), else
  // stored values are read only where they decide. False when nothing
  // changes. A gathered plan (not whole) keeps the planner's memo of its
  // given values where it may (TJetUpdatePlanner::TGivenMemo); a gathered
  // row given the memo's values is planned by PlanRepeatedUpdate instead.
  bool PlanUpdate(TJetUpdatePlanner& planner, TJetRowState& state, TJetColumnSet& image, bool whole);
  // PlanUpdate's parts, in its order. StartPlan: the given columns, no
  // stored column located yet; with whole the stored image read and its
  // values put where the image keeps them. ComputeWholeImage (whole, after
  // the values are converted): a changed auto number taken, the computed
  // columns whose references change computed. CheckPlannedRules: every
  // column's rules. PlanChangedColumns: each given column's new bytes and
  // whether it changes (true for any).
  inline void StartPlan(TJetUpdatePlanner& planner, TJetRowState& state, TJetColumnSet& image, bool whole);
  void ComputeWholeImage(TJetUpdatePlanner& planner, TJetColumnSet& image);
  inline void CheckPlannedRules(TJetUpdatePlanner& planner, TJetRowState& state, const TJetNullMask& mask,
                                const TJetColumnSet& image, bool whole);
  inline bool PlanChangedColumns(TJetUpdatePlanner& planner, TJetRowState& state, const TJetNullMask& mask,
                                 const TJetColumnSet& image);
  // PlanUpdate's last part: the indexes whose keys change, and for each
  // the stored values of its columns (those it keeps into the image too).
  void PlanIndexChanges(TJetUpdatePlanner& planner, TJetRowState& state, TJetColumnSet& image, bool whole);
  // The planner's memo of given values (TJetUpdatePlanner::TGivenMemo):
  // the image's given values copied into it, false when one of them may
  // not be kept there; whether the image gives the memo's columns the
  // memo's values (with the memo valid); whether the converted and
  // normalised image still gives the values copied.
  bool KeepGivenInMemo(const TJetColumnSet& image, TJetUpdatePlanner& planner) const;
  bool GivenAsMemo(const TJetUpdatePlanner& planner, const TJetColumnSet& image) const;
  bool GivenKeptAsInMemo(const TJetUpdatePlanner& planner, const TJetColumnSet& image) const;
  // The memo made valid for the plan's given columns.
  void KeepMemo(TJetUpdatePlanner& planner);
  // PlanUpdate of a gathered row given the memo's values: the plan the
  // general one makes, from what the memo's row found of the values.
  bool PlanRepeatedUpdate(TJetUpdatePlanner& planner, TJetRowState& state, TJetColumnSet& image);
  // Where the row holds the column's bytes (the planner's StoredAt, found
  // once); false for none. The mask is the row's (GetNullMask).
  inline bool LocatePlanned(TJetUpdatePlanner& planner, TJetRowState& state, const TJetNullMask& mask,
                            const TJetColumn& column);
  // Whether the given value stores what the row holds, its new bytes put
  // in the plan (the stored ones when it does; none when the value is not
  // encoded here, and when its encoding failed: the row's bytes raise the
  // refusal, after the checks that come first).
  [[gnu::always_inline]] inline bool PlanColumnKept(TJetUpdatePlanner& planner, TJetRowState& state,
                                                    const TJetNullMask& mask, const TJetColumn& column,
                                                    const TJetValue& value);
  // PlanColumnKept's parts. SameAsStored: the value against the stored
  // one (from the planner's stored image when it is whole).
  // AsciiTextKept: for text given as its stored compressed bytes read, the
  // planner's answer for that length in the column (0: not known yet, or
  // it changes), null for other values. EncodedKeepsStored: the value
  // encoded into the planner's bytes (encoded false, none, when its
  // encoding failed) and whether that keeps what the row stores.
  inline bool SameAsStored(const TJetUpdatePlanner& planner, TJetRowState& state, const TJetColumn& column,
                           const TJetValue& value);
  inline uint8_t* AsciiTextKept(TJetUpdatePlanner& planner, const TJetColumn& column, const TJetValue& value,
                                const uint8_t* bytes, size_t length);
  inline bool EncodedKeepsStored(TJetUpdatePlanner& planner, TJetRowState& state, const TJetColumn& column,
                                 const TJetValue& value, bool stored, const uint8_t* bytes, size_t length,
                                 bool& encoded);
  // The planned row's new bytes, at least minLength long: the stored row
  // with the changed columns' bytes put over their own, the last row made
  // with this row's fixed bytes, or a row made by CreateRowBuffer (the
  // columns the update leaves keeping their stored bytes). Valid until the
  // next plan or row buffer.
  std::span<const uint8_t> PlannedRowBytes(TJetUpdatePlanner& planner, TJetRowState& state, TJetColumnSet& image,
                                           int32_t minLength);
  // GatherUpdate's steps. GatherableImage: whether the image may be
  // gathered (repeat: it gives the memo's values, taken as kept).
  // GatheredRowBytes: the planned row's new bytes, false where the row
  // grows and must move on its own. GatherIndexChanges: the entries the
  // row's changed keys remove and add, refused ones taking back the row's
  // own. AddGatheredRow: the row's place and new bytes into the updates.
  bool GatherableImage(TJetUpdatePlanner& planner, TJetColumnSet& image, bool sameImage, bool& repeat);
  bool GatheredRowBytes(TJetUpdatePlanner& planner, TJetRowState& state, TJetColumnSet& image, const TJetRowId& rowId,
                        const TJetRowUpdates& updates, TJetGatheredBytes& row);
  void GatherIndexChanges(TJetUpdatePlanner& planner, const TJetRowId& rowId, const TJetColumnSet& image,
                          TJetRowUpdates& updates);
  void AddGatheredRow(const TJetUpdatePlanner& planner, TJetRowState& state, const TJetRowId& rowId,
                      TJetRowUpdates& updates, const TJetGatheredBytes& row);
  // The entries of the indexes whose columns change, as one chain.
  // Whether a column of a relationship the table takes part in is among
  // those the update changes (by column index).
  bool RelationshipColumnsChange(const std::vector<uint8_t>& changed);
  void MaintainIndexesOfUpdate(const TJetColumnSet& old, const TJetRowId& rowId, const TJetColumnSet& image,
                               const std::vector<uint8_t>& changed);
  // The row's new bytes over its data (at oldStart of the page of `final`,
  // the row that holds them), or, longer than oldLength, moved to a page
  // with room and pointed at from the row's header.
  // UpdateRows' parts: that a gathered row stands as it was gathered
  // (raising if not), on its page in `page`; and the moves of the rows
  // from `first` on, which all grew.
  void CheckGatheredRow(TJetByteBuffer& page, const TJetRowId& place, int32_t start, int32_t length, uint16_t flags);
  // A row's move, on the pages in hand: its new bytes to a new row of
  // `dest` (page `target`) flagged deleted, so that scans pass over it;
  // its header row (bytes headerStart to headerEnd of `header`) a
  // pointer to them.
  void MoveRowData(TJetByteBuffer& header, int32_t headerRow, int32_t headerStart, int32_t headerEnd,
                   TJetByteBuffer& dest, int32_t target, std::span<const uint8_t> row);
  void MoveGatheredRows(const TJetRowUpdates& updates, size_t first);
  void PlaceUpdatedRow(const TJetRowId& rowId, const TJetRowId& final, int32_t oldStart, int32_t oldLength,
                       std::span<const uint8_t> row);
  // The values of the row's complex columns (rows of their flat tables
  // that the row's keys own) go with the row.
  void DeleteComplexValues(const TJetColumnSet& row);
  // The stored references of the long values (memo, OLE) of the row the
  // state stands on, appended to `out`.
  void CollectLongValues(TJetRowState& state, std::vector<std::pair<TJetColumn*, TBytes>>& out);
  // Each given value converted to its column's type.
  void ConvertValues(TJetColumnSet& image) const;
  // Each value as the row will store it.
  void NormalizeStoredValues(TJetColumnSet& image) const;
  // The stored values of the row the state stands on, as a working image.
  TJetColumnSet StoredImage(TJetRowState& state);
  void StoredImage(TJetRowState& state, TJetColumnSet& out);
  TJetRowState& WriteState();
  TJetByteBuffer& WriteBuffer(std::unique_ptr<TJetByteBuffer>& buffer);

  std::unique_ptr<TJetRowState> FWriteState;
  std::unique_ptr<TJetByteBuffer> FPageBuffer, FHeaderBuffer, FDefinitionBuffer, FRowBuffer;
  // The page of a row that moves (its header row becomes a pointer to it):
  // rows updated in key order mostly share one, read once for all of them.
  std::unique_ptr<TJetByteBuffer> FMovedHeaderBuffer;
  // The page FPageBuffer, FDefinitionBuffer and FMovedHeaderBuffer hold as the channel has it,
  // and the page's stamp then; Page -1 when the buffer is not known to be
  // such a copy (it was changed and not written). A buffer whose page still
  // has its stamp is not read again.
  struct THeldPage {
    int32_t Page = -1;
    uint64_t Stamp = 0;
  };
  THeldPage FPageHeld, FDefinitionHeld, FMovedHeaderHeld;
  int32_t FRowBufferUsed = INT32_MAX;  // the bytes of FRowBuffer that may be other than zero
  // CreateRowBuffer's working storage: a value's bytes, the null mask and
  // the variable columns' offsets.
  TBytes FValueBytes;
  TJetNullMask FRowMask;
  std::vector<int32_t> FVarOffsets;
  // WriteValueTo of a value an update gives; true when the bytes are
  // those of the last row's text (the planner's LastText).
  bool EncodeGivenValue(TJetUpdatePlanner& planner, const TJetColumn& column, const TJetValue& value, TBytes& out);
  // The row CreateRowBuffer(image, minLength, &kept) makes, into the
  // planner's RowCopy, when it is the last shape's row but for its fixed
  // columns' bytes; false when it may be another.
  bool RowOfLastShape(TJetUpdatePlanner& planner, const TJetColumnSet& image, const std::vector<TBytes>& kept,
                      int32_t minLength);
  void KeepRowShape(TJetUpdatePlanner& planner, const TJetColumnSet& image, const std::vector<TBytes>& kept,
                    int32_t minLength, const TJetByteBuffer& row);
  // "Missing value for required column" or "Zero length string is not
  // allowed" (EJetConstraintError naming the column).
  [[noreturn]] static void RefuseColumnValue(const TJetColumn& column, bool missing);
  void ReadHeldPage(TJetByteBuffer& buffer, int32_t n, THeldPage& held);
  // ReadHeldPage for a change of the buffer, which then holds no copy.
  void ReadPageToChange(TJetByteBuffer& buffer, int32_t n, THeldPage& held);
  void WriteHeldPage(TJetByteBuffer& buffer, int32_t n, THeldPage& held);
  THeldPage* HeldPageOf(const TJetByteBuffer& buffer);

  std::unique_ptr<TJetByteBuffer> FDefinition;
};

// A table known only by its definition: it has no rows to read.
template <typename Visit>
void TJetTable::PassRowBytes(TJetRowState& state, const TJetColumn& column, Visit&& visit) {
  const bool inPlace = StartRowPass(state, column);
  if (!OwnedPages) return;
  for (int32_t page = OwnedPages->GetNextPage(-1); page >= 0; page = OwnedPages->GetNextPage(page)) {
    // The holder's slot keeps the page while its rows are visited: the
    // visitor's reads of them find it there (an overflow row's target goes
    // to another holder).
    const TJetByteBuffer* held = RowPassPage(state, page);
    if (!held) continue;
    const uint8_t* data = held->Data();
    for (int32_t r = 0, rows = state.RowsOnPage; r < rows; ++r) {
      const int32_t at = RowOffsetPosition(r);
      const uint16_t w = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
      if (w & JetRowDeleted) continue;
      const TJetRowId rowId = MakeRowId(page, r);
      bool present = false;
      std::span<const uint8_t> bytes;
      if (!inPlace || (w & JetRowOverflow) || !RowBytesInPlace(data, r, w & 0x1FFF, column, present, bytes))
        present = GetRowBytesView(state, rowId, column, bytes);
      visit(rowId, present, bytes);
    }
  }
}

class TJetTableDefinition : public TJetTable {
public:
  using TJetTable::TJetTable;
  bool HasDataAccess() const override { return false; }
};
