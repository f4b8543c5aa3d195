// Provider metadata: answers a metadata kind ("tables", "columns", ...) with
// an in-memory record set whose columns are fixed per kind. Engines answer
// the catalogue kinds; the base answers the list of kinds and the list of
// restrictions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemData.h"
#include "platform/ClassRef.h"
#include "platform/Classes.h"

class TCRConnection;
class TCRTransaction;
class TCRRecordSet;
class TCRMetaData;

// A row cursor over a record set: one record buffer, field numbers from 1.
class TDataHelper {
public:
  explicit TDataHelper(TData* data) : FData(data) {}
  ~TDataHelper();
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  void AllocBuffer();
  void FreeBuffer();
  void InitRecord();
  void AppendRecord();
  // False at the end.
  bool NextRecord();
  Variant GetFieldValue(int32_t fieldNo);
  void SetFieldValue(int32_t fieldNo, const Variant& value);
  void* Buffer() const { return FRecBuf; }

private:
  TFieldDesc* Field(int32_t fieldNo) const;
  TData* FData;
  void* FRecBuf = nullptr;
};

class TCRMetaDataClass : public TMetaClass<TCRMetaData> {
public:
  using TMetaClass::TMetaClass;
};

class TCRMetaData {
  ACCESS_CLASS_ROOT(TCRMetaData, TCRMetaDataClass)
public:
  TCRMetaData();
  virtual ~TCRMetaData();
  TCRMetaData(const TCRMetaData&) = delete;
  TCRMetaData& operator=(const TCRMetaData&) = delete;

  // The entry callers use: closes both record sets, hands the connection
  // on, trims and lower-cases the kind and answers GetMetaData.
  TData* GetMetaDataFor(TCRConnection* connection, TCRTransaction* transaction, const std::string& kind,
                        const TStringList& restrictions);
  // Exact lower-case kind names; "" is "metadatakinds". Every answer is the
  // same result object.
  virtual TData* GetMetaData(const std::string& kind, const TStringList& restrictions);

  virtual std::unique_ptr<TCRRecordSet> CreateRecordSet();
  virtual void CreateMetaDataKindsFields();
  virtual void GetMetaDataKindsList(TStringList& list);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void GetRestrictionsList(TStringList& list, const std::string& kind);
  virtual TData* GetRestrictions(const TStringList& restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStringList& restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStringList& restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStringList& restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStringList& restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStringList& restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStringList& restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStringList& restrictions);
  virtual void CreateConstraintColumnsFields();
  virtual TData* GetConstraintColumns(const TStringList& restrictions);
  virtual TData* GetDatabases(const TStringList& restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStringList& restrictions);
  virtual TData* GetUsers(const TStringList& restrictions);
  virtual TData* GetRoles(const TStringList& restrictions);
  virtual TData* GetUserDefinedTypes(const TStringList& restrictions);
  virtual TData* GetPackages(const TStringList& restrictions);

  void FillMetaDataKinds(TStringList& list);
  void FillRestrictions(TStringList& list, const std::string& kind);
  // Appends a result column; sizes follow the in-memory record layout.
  void AddField(const std::string& name, uint16_t dataType, int32_t length);
  struct TResultField {
    const char* Name;
    uint16_t DataType;
    int32_t Length;
  };
  // The result's columns become these (the Create...Fields slots).
  void SetResultFields(std::initializer_list<TResultField> fields);
  void CopyRecord(const std::vector<int32_t>& sourceFieldNos, const std::vector<int32_t>& targetFieldNos);
  static void ParseRestrictionValues(std::vector<bool>& selected, const std::string& text,
                                     const std::vector<std::string>& names);
  void AddWhere(std::string& condition, const std::string& fieldName, const std::string& value,
                bool addEmpty = false);

  TMemData& Result() const { return *FMemData; }
  TCRRecordSet* RecordSet() const { return FRecordSet.get(); }
  TDataHelper& ResultHelper() const { return *FMemDataHelper; }
  TDataHelper& RecordSetHelper() const { return *FRecordSetHelper; }

  std::string Operator = "=";

protected:
  virtual void AfterConstruction();
  // Positions the result before its first row and answers it.
  TData* FinishResult();

  std::unique_ptr<TMemData> FMemData;
  std::unique_ptr<TDataHelper> FMemDataHelper;
  std::unique_ptr<TCRRecordSet> FRecordSet;
  std::unique_ptr<TDataHelper> FRecordSetHelper;
};

// Splits at commas, trims, upper-cases; adds the pieces to a sorted list
// without duplicates (one empty text when none).
void ParseNameList(const std::string& text, TStringList& list);
