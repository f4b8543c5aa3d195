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
#include <utility>
#include <vector>

#include "memdata/MemData.h"
#include "platform/Variant.h"
#include "provider/CRAccessSQLInfo.h"

enum TVirtualType : uint8_t { vrNull, vrInteger, vrFloat, vrString, vrAnsiString, vrWideString, vrBlob };
enum TVirtualState : uint8_t { vsNone, vsNew, vsChanged, vsDeleted, vsInvalid };
enum TVirtualCollationType : uint8_t { vcBinary, vcNocase, vcRTrim, vcCustom };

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
};

// A plan: the constraints a filter serves, and the local index it uses.
struct TVirtualConstraint {
  int32_t LocalIndexNo = -1;
  int32_t IndexPosition = -1;
  int32_t IndexedItem = -1;
  std::vector<TVirtualConstraintItem> Items;
  // The plan number SQLite chose (idxNum); 0 for a scan without a plan.
  int32_t PlanNo = 0;
};
using TVirtualConstraints = std::vector<TVirtualConstraint>;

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

// A sorted index over a row source's records (built by row sources that
// hold their records in memory).
class TVirtualData;
class TVirtualLocalIndex {
public:
  explicit TVirtualLocalIndex(TVirtualData* data) : Data(data) {}
  virtual ~TVirtualLocalIndex() = default;
  TVirtualState State = vsNone;  // vsInvalid: not to be used again
  TVirtualData* Data;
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
  virtual bool InTransaction();
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();

  // --- comparisons with a record buffer (local indexes) ---
  virtual int CompareInteger(TFieldDesc* field, void* recBuf, int64_t value) const;
  virtual int CompareFloat(TFieldDesc* field, void* recBuf, double value) const;
  virtual int CompareAnsiString(TFieldDesc* field, void* recBuf, const std::string& value,
                                TVirtualCollationType collation) const;
  virtual int CompareWideString(TFieldDesc* field, void* recBuf, const std::u16string& value,
                                TVirtualCollationType collation) const;
  virtual int CompareFieldWithValue(TFieldDesc* field, void* recBuf, const Variant& value) const;

  // --- local indexes and plans ---
  virtual int32_t FindLocalIndex(TVirtualConstraint& plan) { (void)plan; return -1; }
  virtual void DropLocalIndex(const std::string& name);
  virtual void ClearLocalIndexes();
  // Called after every write.
  virtual void Reset(const TVirtualValues& values);
  virtual void EstimateCost(const TVirtualConstraint& plan, double& cost) const;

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
  TVirtualFieldDescs Fields;

protected:
  void AutoOpenSource();
  bool MatchConstraint(TVirtualConstraintItem& item);
  // The type a field's values are converted to.
  uint16_t ValueTargetType(int32_t fieldIndex) const;

  TVirtualConstraints Plans;
  std::vector<std::pair<std::string, std::unique_ptr<TVirtualLocalIndex>>> LocalIndexes;
  std::unique_ptr<TVirtualSQLInfo> SQLInfo;

private:
  uint32_t FIndexGeneration = 0;
};

// Parses date and time text of a row source (days since 1899-12-30, whole
// seconds): first as yyyy-mm-dd hh:nn:ss, then with the default format
// settings; 0 when neither parses.
double ParseVirtualDateTime(uint16_t dataType, const std::string& text);

// Three-way result of a comparison operator: does `c` (column against
// value) satisfy it.
bool CompareResultMatches(TExpressionType operation, int c);
