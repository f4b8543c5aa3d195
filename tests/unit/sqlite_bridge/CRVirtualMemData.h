// The in-memory row source (TVirtualMemData): a TMemData (or a provider
// record set built on one) presented as a virtual table. Its columns are the record set's
// fields, its rows the visible records, and writes go to the record set.
//
// Record ids are numbers this row source hands out, one per record the
// first time it is seen and never given again; a record deleted through the
// row source loses its id, and a reopened record set starts over. A scan
// positioned on a record that was deleted meanwhile goes on with the record
// that followed it.
//
// Filters exclude a record only by comparisons made the way SQLite makes
// them: integer and float columns against numbers, text columns against
// text (BINARY, by UTF-8 bytes), and IS [NOT] NULL. Any other constraint
// keeps every record and is left to SQLite, which checks every row again.
//
// It lives beside the unit tests that alone use it (VirtualMemDataTest),
// with its local index and its field reader: an Access connection
// registers TJetVirtualData row sources alone, so the module holds none of
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sqlite_bridge/CRVirtualData.h"

// Reads fields of the record set's record buffers for local indexes.
class TMemDataFieldAccessor : public TFieldAccessor {
public:
  explicit TMemDataFieldAccessor(TMemData* source) : FSource(source) {}
  int64_t GetAsInteger(TFieldDesc* field, void* recBuf) const override;
  double GetAsFloat(TFieldDesc* field, void* recBuf) const override;
  std::string GetAsAnsiString(TFieldDesc* field, void* recBuf) const override;
  std::u16string GetAsWideString(TFieldDesc* field, void* recBuf) const override;

private:
  TMemData* FSource;
};

class TVirtualMemData;

class TVirtualMemDataIndex : public TVirtualLocalIndex {
public:
  TVirtualMemDataIndex(TVirtualMemData* data, size_t capacity);
  TFieldDesc* GetFieldDesc(int32_t fieldNo) const override;
  void* GetRecordData(int64_t record) const override;
  int Compare(TFieldDesc* field, void* a, void* b, TVirtualCollationType collation,
              const std::string& collationName) override;
  bool IsIntegerField(TFieldDesc* field) const override;
  bool IsDateField(TFieldDesc* field) const override;
  bool IsFloatField(TFieldDesc* field) const override;
  bool IsAnsiStringField(TFieldDesc* field) const override;
  bool IsWideStringField(TFieldDesc* field) const override;
  void Build(TVirtualConstraint& plan) override;

private:
  TVirtualMemData* FOwner;
};

// A record set in memory as a virtual table: the row source the general
// planning (cost estimate, local indexes built on demand) serves. Used by
// the unit tests only; an Access connection never creates one.
class TVirtualMemData : public TVirtualData {
public:
  // The record set is not owned.
  explicit TVirtualMemData(TMemData* source);
  ~TVirtualMemData() override;

  const TFieldAccessor& GetFieldAccessor() const override { return FAccessor; }
  bool OmitRecord(TVirtualConstraint& plan, int32_t skipItem) override;
  bool SkipUnmatched(TVirtualConstraint& plan) override;
  void InternalOpen() override;
  void InitFields(const std::vector<const TSpecificTypeDesc*>& specificTypes) override;
  void FetchCurrent() override;
  void FetchNext() override;
  bool IsEof(TVirtualConstraint* plan) override;
  bool IsSupportedDataType(uint16_t dataType) const override;
  bool CompareVariantConstraint(int32_t fieldIndex, TExpressionType operation, const Variant& value,
                                TVirtualCollationType collation) override;
  bool CompareIntegerConstraint(int32_t fieldIndex, TExpressionType operation, int64_t value) override;
  bool CompareFloatConstraint(int32_t fieldIndex, TExpressionType operation, double value) override;
  std::string GetFieldDefinition(const TVirtualFieldDesc& field) const override;
  bool IsActive() override;
  void Prepare() override;
  int64_t OpenFilter(TVirtualConstraint* plan) override;
  int64_t NextRecord(int64_t recordId, TVirtualConstraint* plan) override;
  void CloseSource() override;
  void RestorePosition() override;
  int64_t GetRecordId() override;
  void GotoRecord(int64_t recordId) override;
  int32_t GetRecordCount() override;
  uint16_t GetFieldType(int32_t fieldIndex) const override;
  bool GetFieldIsNull(int32_t fieldIndex) override;
  void GetFieldAsVariant(Variant& value, int32_t fieldIndex) override;
  void UpdateRecord(const TVirtualValues& values) override;
  void InsertRecord(const TVirtualValues& values) override;
  void DeleteRecord(const TVirtualValues& values) override;
  bool InTransaction() override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool IsIndexableField(int32_t fieldIndex) const override;
  int CompareAnsiString(TFieldDesc* field, void* recBuf, const std::string& value,
                        TVirtualCollationType collation) const override;
  int CompareWideString(TFieldDesc* field, void* recBuf, const std::u16string& value,
                        TVirtualCollationType collation) const override;
  int CompareFieldWithValue(TFieldDesc* field, void* recBuf, const Variant& value) const override;
  int32_t FindLocalIndex(TVirtualConstraint& plan) override;

  // Moves the record set to its start and opens the inherited filter.
  int64_t RefreshFilter(TVirtualConstraint* plan);
  void AllocRecBuf();
  void FreeRecBuf();
  // The filter text of a plan in filter-text mode ("Name = 'O''Brien' AND Id IS NULL").
  std::string FilterTextOf(const TVirtualConstraint& plan) const;
  // Can the row source decide the item the way SQLite does.
  bool CanDecide(const TVirtualConstraintItem& item) const;
  // The record of an id (nil when it is gone or not visible) and the id of
  // a record (given on first sight).
  PItemHeader ItemOfId(int64_t recordId);
  int64_t IdOfItem(PItemHeader item);
  TMemData* GetSource() const { return FSource; }
  TFieldDesc* SourceField(int32_t fieldIndex) const;

  // Constraints are handed to the record set as filter text instead of
  // being tested record by record.
  bool UseFilterText = false;

private:
  void CheckIdIteration();
  void WriteValues(const TVirtualValues& values, void* recBuf);
  bool PositionForNext(int64_t recordId);
  TCRTransaction* SourceTransaction() const;

  TMemData* FSource;
  TMemDataFieldAccessor FAccessor;
  int64_t FRecordId = -1;
  TRecBookmark FSavedPosition;
  bool FHasSavedPosition = false;
  void* FRecordBuffer = nullptr;
  bool FStartedTransaction = false;
  std::unordered_map<PItemHeader, int64_t> FIds;
  std::unordered_map<int64_t, PItemHeader> FItems;
  // A record deleted through the row source: the id of the record that
  // followed it (-1 at the end), so that a scan standing on it goes on.
  std::unordered_map<int64_t, int64_t> FFollowers;
  int64_t FNextId = 1;
  int32_t FIdIteration = 0;
  std::vector<std::unique_ptr<TSpecificTypeDesc>> FOwnSpecificTypes;
};
