// Row sources behind virtual tables (unit CRVirtualData).
//
// A row source (TVirtualData) is what one virtual table of a virtual
// connection reads and writes: it describes its columns, declares them to
// SQLite ("CREATE TABLE VT(...)"), rates the constraints SQLite's planner
// offers, walks the records of a filter and delivers column values, and
// writes inserted, updated and deleted rows. The Access row source and the
// in-memory row source derive from it.
//
// The records exchanged with the virtual-table module live here too:
// TVirtualValue (one value with its kind), TVirtualConstraintItem (one
// planned constraint), TVirtualConstraint (a plan) and TVirtualFieldDesc
// (one column). Records are named by a 64-bit record id; -1 means none.
//
// Every constraint handed to a row source is checked again by SQLite, so a
// row source may return more rows than match, never fewer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memdata/MemData.h"
#include "platform/Variant.h"
#include "provider/CRAccessSQLInfo.h"

class TCRTransaction;

enum TVirtualType : uint8_t { vrNull, vrInteger, vrFloat, vrString, vrAnsiString, vrWideString, vrBlob };
enum TVirtualState : uint8_t { vsNone, vsNew, vsChanged, vsDeleted, vsInvalid };
// vcAccess: the collation of Access text (VirtualAccessCollation), which
// the Access connection registers; vcCustom: any other collation.
enum TVirtualCollationType : uint8_t { vcBinary, vcNocase, vcRTrim, vcCustom, vcAccess };
inline constexpr char VirtualAccessCollation[] = "ACCESS";

// FieldIndex of a constraint on the row id, and of an entry not used.
constexpr int32_t VirtualRowIdField = -1;
constexpr int32_t VirtualUnusedField = -100;

// A blob held by a value: one counted reference, released with the value.
struct TBlobReleaser {
  void operator()(TBlob* blob) const { blob->Free(); }
};

// One value exchanged with SQLite.
struct TVirtualValue {
  TVirtualType ValueType = vrNull;
  Variant Value;  // the value; for vrBlob a reference to Blob
  int64_t IntValue = 0;
  double FloatValue = 0;
  std::string AnsiStrValue;
  std::u16string WideStrValue;
  // vsDeleted on the value handed to DeleteRecord. In the values of an
  // UPDATE, vsChanged marks a column the statement sets and vsNone one it
  // leaves as it is (then the value is vrNull and carries nothing); the
  // values of an INSERT are vsNew.
  TVirtualState State = vsNone;
  Variant Extra;
  std::shared_ptr<TBlob> Blob;  // keeps the blob of a vrBlob value alive

  void Clear();
  void SetInteger(int64_t value);
  void SetFloat(double value);
  void SetAnsiString(std::string value);
  void SetWideString(std::u16string value);
  // Takes over one reference of `blob`.
  void SetBlob(TBlob* blob);
  // The typed member without Value (which stays Null); text keeps its
  // storage from value to value.
  void SetTypedInteger(int64_t value);
  void SetTypedFloat(double value);
  void SetTypedAnsiString(std::string_view value);
  // Whether the value is, member for member, what Clear() leaves, or what
  // SetTypedInteger(value) or SetTypedAnsiString(value) make of it (State
  // and Extra, which none of them sets, aside).
  bool IsCleared() const;
  bool HoldsTypedInteger(int64_t value) const;
  bool HoldsTypedAnsiString(std::string_view value) const;
};
using TVirtualValues = std::vector<TVirtualValue>;

// One constraint of a plan.
struct TVirtualConstraintItem {
  int32_t FieldIndex = VirtualUnusedField;  // column, -1 the row id, -100 not used
  int32_t ArgIndex = 0;                     // 1-based position among the filter arguments
  TExpressionType Operation = ntUnknown;
  TVirtualValue Value;
  bool IsIndexable = false;
  bool IsPrepared = false;
  TVirtualCollationType Collation = vcBinary;
  std::string CollationName;
  // The value is read as SQLite compares it with the column: text that
  // looks like a number as that number (TakesNumericAffinity).
  bool NumericAffinity = false;
  // SQLite checks no row against the constraint (aConstraintUsage[].omit):
  // the row source answers exactly its rows.
  bool Omitted = false;
};

class TVirtualLocalIndex;

// A plan: the constraints a filter serves, and the local index it uses.
struct TVirtualConstraint {
  int32_t LocalIndexNo = -1;
  int32_t IndexPosition = -1;
  int32_t IndexedItem = -1;
  std::vector<TVirtualConstraintItem> Items;
  // The plan number SQLite chose (idxNum); 0 for a scan without a plan.
  int32_t PlanNo = 0;
  // The row source's own index the plan walks (ChooseIndex), or -1, and
  // whether the walk goes against the index's order.
  int32_t SourceIndexNo = -1;
  bool SourceReverse = false;
  // The plan gave SQLite the index's order for its ORDER BY (SQLite sorts
  // no more): the filter answers the rows in that order. Otherwise it may
  // answer them in any order.
  bool SourceOrdered = false;
  // The local index a filter walks, taken by PrepareConstraints. The plan
  // holds it, so a write that clears the row source's local indexes never
  // frees the index under an open scan.
  std::shared_ptr<TVirtualLocalIndex> LocalIndex;
};
using TVirtualConstraints = std::vector<TVirtualConstraint>;

// A constraint SQLite's planner offers a row source that plans with
// indexes of its own: the column, the operator and the collation it
// compares by (BINARY, or one the row source honours).
struct TVirtualPlanTerm {
  int32_t FieldIndex = 0;
  TExpressionType Operation = ntUnknown;
  TVirtualCollationType Collation = vcBinary;
  // The value, where SQLite knows it while planning (a literal), read as
  // the filter reads it; else Known is false (a parameter, a column of
  // another table).
  bool Known = false;
  TVirtualValue Value;
};

// A term of the ORDER BY SQLite would like the rows in.
struct TVirtualOrderTerm {
  int32_t FieldIndex = 0;
  bool Descending = false;
};

// What such a row source chose: its index (-1: none, a scan), the offered
// terms the index serves (positions in the offered list), and the
// estimates SQLite plans with.
struct TVirtualIndexChoice {
  int32_t IndexNo = -1;
  // The index's name, shown by EXPLAIN QUERY PLAN.
  std::string IndexName;
  std::vector<size_t> Terms;
  double Cost = 0;
  double Rows = 0;
  // At most one row: equality on every column of a unique index.
  bool Unique = false;
  // The walk gives the rows in the ORDER BY asked for.
  bool OrderConsumed = false;
  // The terms among Terms whose rows the walk gives exactly as SQLite's
  // comparison would, for every value the filter may receive: SQLite
  // need not check them again.
  std::vector<size_t> Exact;
  // The index is walked backwards (the ORDER BY asks for the reverse of its
  // order).
  bool Reverse = false;
};

// A type a row source declares beyond the standard type names.
class TSpecificTypeDesc {
public:
  TSpecificTypeDesc(std::string name, uint16_t dataType, int32_t length, int32_t scale)
      : Name(std::move(name)), DataType(dataType), Length(length), Scale(scale) {}
  std::string Name;
  uint16_t DataType;
  int32_t Length;
  int32_t Scale;
};

// One column of a row source.
struct TVirtualFieldDesc {
  std::string Name;
  std::string ExtraName;
  uint16_t DBType = 0;
  uint16_t DBLength = 0;  // when not 0, the size declared for text and byte columns
  uint16_t DataType = 0;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  bool IsKey = false;
  bool IsAutoIncrement = false;
  bool Required = false;
  bool ExtraFlag = false;
  bool Hidden = false;
  Variant DefaultValue;
  const TSpecificTypeDesc* SpecificType = nullptr;  // not owned
  int32_t FieldNo = 0;
};
using TVirtualFieldDescs = std::vector<TVirtualFieldDesc>;

// Reads a field of a record buffer for the comparisons of local indexes.
class TFieldAccessor {
public:
  virtual ~TFieldAccessor() = default;
  virtual int64_t GetAsInteger(TFieldDesc* field, void* recBuf) const;
  virtual double GetAsFloat(TFieldDesc* field, void* recBuf) const;
  virtual std::string GetAsAnsiString(TFieldDesc* field, void* recBuf) const;
  virtual std::u16string GetAsWideString(TFieldDesc* field, void* recBuf) const;
};

// The error of registrations and table look-ups.
ACCESS_DECLARE_ERROR(EVirtualQueryError, Exception);

// Quoting rules of the declaration: names in square brackets by default,
// else in the first quote pair that the name does not contain.
class TVirtualSQLInfo : public TSQLInfo {
  ACCESS_CLASS(TVirtualSQLInfo, TSQLInfo)
public:
  TVirtualSQLInfo();
  explicit TVirtualSQLInfo(TSQLParserClassRef parserClass) : TSQLInfo(parserClass) {}
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  bool IsQuoted(const std::string& name) const override;
  std::string UnQuote(const std::string& name) const override;
  // The name unquoted, then quoted when it is an SQLite keyword or needs quotes.
  std::string QuoteName(const std::string& name) const;
};

// A sorted index over a row source's records, ordered by the column of one
// planned constraint (the served item), nulls first, searched by binary
// search. Row sources that hold their records in memory build them.
//
// Items are record ids, never record addresses: a record deleted after
// the index was built is simply not found (GetRecordData answers nil).
// An index built before a later write of its row source is stale
// (Generation differs from the row source's): a walk over it no longer
// trusts its order and checks every remaining entry instead of stopping at
// the first that does not match, so it still returns every record that
// matches and was there when it was built.
class TVirtualData;
class TVirtualLocalIndex {
public:
  TVirtualLocalIndex(TVirtualData* data, size_t capacity);
  virtual ~TVirtualLocalIndex();
  TVirtualLocalIndex(const TVirtualLocalIndex&) = delete;
  TVirtualLocalIndex& operator=(const TVirtualLocalIndex&) = delete;

  TVirtualState State = vsNone;  // vsInvalid: not to be used again
  TVirtualData* Data;
  std::vector<int64_t> Items;  // record ids, in index order after Build
  int32_t FirstNonNull = 0;    // position of the first record whose column is not null
  bool NullA = false, NullB = false;  // null flags of the last comparison's records
  uint32_t Generation = 0;     // the row source's index generation at creation

  // The source's field descriptor with that number.
  virtual TFieldDesc* GetFieldDesc(int32_t fieldNo) const = 0;
  // The record buffer of a record id; nil when the record is gone.
  virtual void* GetRecordData(int64_t record) const = 0;
  // Orders two records by the column; nulls first.
  virtual int Compare(TFieldDesc* field, void* a, void* b, TVirtualCollationType collation,
                      const std::string& collationName) = 0;
  virtual bool IsIntegerField(TFieldDesc* field) const = 0;
  virtual bool IsDateField(TFieldDesc* field) const = 0;
  virtual bool IsFloatField(TFieldDesc* field) const = 0;
  virtual bool IsAnsiStringField(TFieldDesc* field) const = 0;
  virtual bool IsWideStringField(TFieldDesc* field) const = 0;
  // Sorts Items by the plan's served column.
  virtual void Build(TVirtualConstraint& plan);
  // The first position whose record satisfies the served item, or -1; sets
  // the plan's IndexPosition. -2 when the value does not compare with the
  // column (the index cannot serve the filter).
  virtual int32_t FindFirst(TVirtualConstraint& plan);
  virtual void Clear() { Items.clear(); }

  int64_t GetItem(int32_t position) const { return Items.at(static_cast<size_t>(position)); }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void RemoveItem(int64_t record);
  // The position when its record satisfies the served item, else -1; the
  // plan's IndexPosition becomes the position either way.
  int32_t CheckPosition(int32_t position, TVirtualConstraint& plan);
  // Was the row source written since the index was built.
  bool IsStale() const;

protected:
  // Sign of the record's column against the served item's value: -1, 0, 1;
  // -2 when they do not compare.
  int CompareWithValue(void* record, TVirtualConstraintItem& item);
  // The operator the index applies: a strict comparison on a float column
  // includes values within the comparison tolerance, so the index never
  // drops a record SQLite would keep.
  TExpressionType ServedOperation(const TVirtualConstraintItem& item, TFieldDesc* field) const;

private:
  void QuickSort(int32_t lo, int32_t hi, TFieldDesc* field, const TVirtualConstraintItem& item);
};

class TVirtualData {
public:
  TVirtualData();
  virtual ~TVirtualData();
  TVirtualData(const TVirtualData&) = delete;
  TVirtualData& operator=(const TVirtualData&) = delete;

  // --- description ---
  virtual const TFieldAccessor& GetFieldAccessor() const;
  virtual void CreateSQLInfo();
  // Builds Fields; `specificTypes` are the connection's specific types.
  virtual void InitFields(const std::vector<const TSpecificTypeDesc*>& specificTypes) { (void)specificTypes; }
  virtual bool IsSupportedDataType(uint16_t dataType) const { return dataType >= 1 && dataType <= 33; }
  static std::string GetDataTypeName(const TVirtualFieldDesc& field);
  virtual std::string GetFieldDefinition(const TVirtualFieldDesc& field) const;
  virtual bool GetPrepared() const { return Prepared; }
  virtual void Prepare() { Prepared = true; }
  virtual bool IsIndexableField(int32_t fieldIndex) const;

  // --- value conversion ---
  // The value in the field's type; false when a text does not convert.
  virtual bool VirtualValueToVariant(int32_t fieldIndex, const TVirtualValue& value, Variant& result) const;

  // --- scanning ---
  virtual bool OmitRecord(TVirtualConstraint& plan, int32_t skipItem);
  virtual bool SkipUnmatched(TVirtualConstraint& plan);
  virtual void InternalOpen() {}
  virtual void FetchCurrent() {}
  virtual void FetchNext() = 0;
  virtual bool IsEof(TVirtualConstraint* plan) = 0;
  virtual bool IsActive() = 0;
  virtual void PrepareConstraints(TVirtualConstraint& plan);
  // Opens a filter; answers the first record's id or -1. A plan may be nil.
  virtual int64_t OpenFilter(TVirtualConstraint* plan);
  virtual void CloseSource() {}
  virtual void RestorePosition() {}
  virtual int64_t NextRecord(int64_t recordId, TVirtualConstraint* plan);
  virtual void EnsureOpen();
  virtual int64_t GetRecordId() = 0;
  virtual void GotoRecord(int64_t recordId) = 0;
  virtual int32_t GetRecordCount();

  // --- comparisons of the current record ---
  virtual bool CompareVariantConstraint(int32_t fieldIndex, TExpressionType operation, const Variant& value,
                                        TVirtualCollationType collation) = 0;
  virtual bool CompareIntegerConstraint(int32_t fieldIndex, TExpressionType operation, int64_t value);
  virtual bool CompareFloatConstraint(int32_t fieldIndex, TExpressionType operation, double value);

  // --- values ---
  virtual uint16_t GetFieldType(int32_t fieldIndex) const;
  virtual int32_t GetFieldScale(int32_t fieldIndex) const;
  virtual bool GetFieldIsNull(int32_t fieldIndex) = 0;
  virtual void GetFieldAsVariant(Variant& value, int32_t fieldIndex) = 0;
  virtual void GetFieldValue(Variant& value, int32_t fieldIndex, bool& isNull);
  virtual void FreeColumnValue(Variant& value) { (void)value; }
  virtual void NotifyOpen(bool reopening) { (void)reopening; }
  virtual void NotifyChanged() {}

  // --- writing ---
  virtual void UpdateRecord(const TVirtualValues& values);
  virtual void InsertRecord(const TVirtualValues& values);
  virtual void DeleteRecord(const TVirtualValues& values);
  // A delete of the current record (GotoRecord) that the row source may
  // carry out later: true when it took the delete over, which FlushWrites
  // then carries out (HasDeferredWrites tells whether any waits) and
  // DropWrites forgets. The virtual table decides when each is due.
  virtual bool DeferDelete() { return false; }
  // The same for an update of the current record to those values. With
  // sameValues they are, value for value, those of the last call, which
  // took them over (answered true), and nothing was written since.
  virtual bool DeferUpdate(const TVirtualValues&, bool sameValues) {
    (void)sameValues;
    return false;
  }
  virtual void FlushWrites() {}
  virtual void DropWrites() {}
  // Read from the row source's own lists of waiting writes.
  virtual bool HasDeferredWrites() const { return false; }
  virtual bool InTransaction();
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  // Raises the error a Commit would raise before it changed anything (the
  // transaction then stays as it is); nothing when it would go ahead.
  virtual void CheckCommit() {}
  // A row failed under OR ROLLBACK: the Rollback that follows ends the row
  // source's whole transaction, not only the statement.
  virtual void RollBackTransactionWithStatement() {}
  // SQLite's savepoints inside the transaction StartTransaction began, by
  // SQLite's index (TSQLiteVirtualTable::Savepoint): a row source that
  // keeps no transaction of its own ignores them.
  virtual void StartSavepoint(int32_t index) { (void)index; }
  virtual void ReleaseSavepoint(int32_t index) { (void)index; }
  virtual void RollbackToSavepoint(int32_t index) { (void)index; }

  // --- comparisons with a record buffer (local indexes) ---
  virtual int CompareInteger(TFieldDesc* field, void* recBuf, int64_t value) const;
  virtual int CompareFloat(TFieldDesc* field, void* recBuf, double value) const;
  virtual int CompareAnsiString(TFieldDesc* field, void* recBuf, const std::string& value,
                                TVirtualCollationType collation) const;
  virtual int CompareWideString(TFieldDesc* field, void* recBuf, const std::u16string& value,
                                TVirtualCollationType collation) const;
  virtual int CompareFieldWithValue(TFieldDesc* field, void* recBuf, const Variant& value) const;

  // --- local indexes and plans ---
  // FindLocalIndex and EstimateCost serve the general planning
  // (TSQLiteVirtualTable::PlanWithLocalIndexes) of row sources whose
  // ChooseIndex answers false: the in-memory row source and those of the
  // unit tests. An Access table plans with its own indexes and never
  // reaches them.
  // Position of the local index that serves the plan in LocalIndexes, or
  // -1 (the base builds none).
  virtual int32_t FindLocalIndex(TVirtualConstraint& plan) { (void)plan; return -1; }
  virtual void DropLocalIndex(const std::string& name);
  // Removes the record from every local index.
  virtual void RemoveFromLocalIndexes(int64_t record);
  virtual void ClearLocalIndexes();
  // The name a plan's local index is kept under: "Name_op;" per used item.
  std::string LocalIndexKey(const TVirtualConstraint& plan) const;
  // The position of the usable local index kept under the plan's key, or -1.
  int32_t FindLocalIndexByPlan(const TVirtualConstraint& plan) const;
  int32_t GetLocalIndexCount() const { return static_cast<int32_t>(LocalIndexes.size()); }
  TVirtualLocalIndex* GetLocalIndex(int32_t position) const {
    return LocalIndexes.at(static_cast<size_t>(position)).second.get();
  }
  // Called after every write.
  virtual void Reset(const TVirtualValues& values);
  virtual void EstimateCost(const TVirtualConstraint& plan, double& cost) const;
  // Plans with the row source's own indexes: false when it has none (the
  // general planning above applies). Only the chosen terms reach the
  // filter; SQLite checks again every one but the choice's Exact terms. `orderBy` is the order
  // SQLite would like the rows in (empty: any order).
  virtual bool ChooseIndex(const std::vector<TVirtualPlanTerm>& terms, const std::vector<TVirtualOrderTerm>& orderBy,
                           TVirtualIndexChoice& choice) const {
    (void)terms;
    (void)orderBy;
    (void)choice;
    return false;
  }
  // Whether a filter value compared with the field is read as SQLite
  // compares it with a column of numeric affinity (text that looks like a
  // number as the number); the row source's filter then answers every
  // value as that comparison does.
  virtual bool TakesNumericAffinity(int32_t fieldIndex) const {
    (void)fieldIndex;
    return false;
  }
  // Whether a constraint on the field compared by that collation (other
  // than BINARY) may reach ChooseIndex: its rows are then served as the
  // collation compares.
  virtual bool HonoursCollation(int32_t fieldIndex, TVirtualCollationType collation) const {
    (void)fieldIndex;
    (void)collation;
    return false;
  }

  void PrepareFields(const std::vector<const TSpecificTypeDesc*>& specificTypes);
  std::string GetCreateTableSQL() const;
  void PrepareForPlanning();
  int32_t GetPlanCount() const { return static_cast<int32_t>(Plans.size()); }
  const TVirtualConstraint& GetPlan(int32_t index) const { return Plans.at(static_cast<size_t>(index)); }
  // 0-based position of a stored plan equal to `plan`, or -1.
  int32_t FindPlan(const TVirtualConstraint& plan) const;
  int32_t AddPlan(const TVirtualConstraint& plan);
  static bool SamePlan(const TVirtualConstraint& a, const TVirtualConstraint& b);
  // Counts ClearLocalIndexes: a local index number taken under another
  // generation no longer names the same index.
  uint32_t GetIndexGeneration() const { return FIndexGeneration; }
  // Does the current record satisfy the constraint; true when the value
  // cannot be compared with the column (SQLite then decides).
  bool CheckConstraint(TVirtualConstraintItem& item);
  static bool IsAtEnd(int64_t recordId) { return recordId == -1; }

  TVirtualSQLInfo& GetSQLInfo() const { return *SQLInfo; }
  const TVirtualFieldDescs& GetFields() const { return Fields; }
  int32_t FieldCount() const { return static_cast<int32_t>(Fields.size()); }

  bool CanPlan = false;
  bool Prepared = false;
  bool FieldsReady = false;
  bool AutoOpen = false;
  bool CloseAfterWrite = false;
  // Set once the row source has taken over a write (DeferDelete,
  // DeferUpdate): until then no read asks HasDeferredWrites.
  bool EverDeferred = false;
  // The row source reads the values of an insert or update, and those of
  // its filter's constraints, by their typed members only
  // (TVirtualValue::SetTyped...): Value stays Null.
  bool ReadsTypedValues = false;
  TVirtualFieldDescs Fields;

protected:
  void AutoOpenSource();
  bool MatchConstraint(TVirtualConstraintItem& item);
  // The type a field's values are converted to.
  uint16_t ValueTargetType(int32_t fieldIndex) const;

  TVirtualConstraints Plans;
  // Shared with the plans of open filters (TVirtualConstraint::LocalIndex).
  std::vector<std::pair<std::string, std::shared_ptr<TVirtualLocalIndex>>> LocalIndexes;
  std::unique_ptr<TVirtualSQLInfo> SQLInfo;

private:
  uint32_t FIndexGeneration = 0;
};

// A plain in-memory record set for callers that fill one to present it.
class TMemDataHelper : public TMemData {};

// Parses date and time text of a row source (days since 1899-12-30, with
// the fraction of a second it gives): first as yyyy-mm-dd hh:nn:ss[.f],
// then with the default format settings; 0 when neither parses.
double ParseVirtualDateTime(uint16_t dataType, const std::string& text);

// Two texts compared by a collation as the planner names it: NOCASE folds
// ASCII letters, RTRIM ignores characters below 33 at both ends, the rest
// compare bytes. -1, 0 or 1.
int CompareTextByCollation(const std::string& a, const std::string& b, TVirtualCollationType collation);

// Three-way result of a comparison operator: does `c` (column against
// value) satisfy it.
bool CompareResultMatches(TExpressionType operation, int c);
