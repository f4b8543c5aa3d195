// The provider record set: the in-memory record set joined to a provider
// command. Opening it executes the command and loads the cursor's rows in
// blocks; navigation past the last loaded row fetches the next block.
// Fields keep their fetch type; map rules may present them converted.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemData.h"
#include "platform/ClassRef.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessFieldDesc.h"
#include "provider/CRAccessMapping.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessSQLInfo.h"

class TCRConnection;
class TCRTransaction;
class TCRRecordSet;
class TSQLGenerator;
class TSmartFetchInfo;

// The state of one row while smart fetch is on.
enum TFetchedStatus : uint8_t {
  fsNotFetched = 0,  // only its key (and extra) columns are present
  fsFetched = 1,     // the complete row is present
  fsFree = 2,        // given back while a copy of its record still holds its values
};

class TCRRecordSetClass : public TMetaClass<TCRRecordSet> {
public:
  using TMetaClass::TMetaClass;
};

class TCRRecordSet : public TMemData {
  ACCESS_CLASS_ROOT(TCRRecordSet, TCRRecordSetClass)
public:
  TCRRecordSet();
  // Engines close their statement in their own destructor (Close).
  ~TCRRecordSet() override;

  // --- plain operations ---
  TCRCommand* GetCommand() const { return FCommand.get(); }
  TCRConnection* GetConnection() const;
  // Finalises the command's statement; cursor state csInactive, command
  // type ctUnknown.
  void ResetCommand();
  void SetComponent(void* component);
  void* GetComponent() const;
  TCRTablesInfo& GetTablesInfo() const { return *FTablesInfo; }
  TCRMapRulesIntf* GetOwnMapRules() const { return FOwnMapRules.get(); }
  // Off: no data type mapping for this record set (metadata queries).
  bool MapRulesEnabled = true;
  bool IsCanceled() const { return FCanceled; }
  bool GetEndReached() const { return FEndReached; }
  int32_t GetRowsFetched() const { return FRowsFetched; }
  bool InFetch() const { return FInFetch; }

  // --- engine slots ---
  virtual void CreateCommand();
  virtual void SetCommand(std::unique_ptr<TCRCommand> command);
  // Describes the columns of the statement's tables for updates: called
  // with the tables (name parts each) and the parsed select-list columns.
  // Nothing in the base.
  virtual void DescribeFields(const std::vector<TSQLObjectInfo>& /*tables*/, TCRColumnsInfo& /*columns*/) {}
  // The field of the updating table that the database numbers by itself:
  // the first data field of that table marked auto-increment.
  virtual void DetectIdentityField();
  // An engine's last chance to find the updating table by name; -1.
  virtual int32_t FindUpdatingTableIndex(const std::string& /*name*/) { return -1; }
  // True: the engine gives every field its table and source column itself.
  virtual bool ProvidesFieldOrigins() { return true; }
  // Whether the identity field counts among the updatable data fields.
  virtual bool IsIdentityFieldUpdatable() { return false; }
  virtual bool NeedInitFieldsOnPrepare();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills row slots of the block with the cursor's next rows (at most the
  // block's item count) and reports how many.
  virtual void FetchNextRow(PBlockHeader block, bool fetchBack, int32_t& rowsFetched);
  virtual void AfterFetchBlock(PBlockHeader /*block*/, bool /*fetchBack*/) {}
  virtual void AfterFetchNoRows(bool /*fetchBack*/) {}
  // True swallows an error raised while a block is fetched.
  virtual bool HandleFetchException(const std::exception& /*e*/) { return false; }
  virtual bool CanFetchBlock(bool /*fetchBack*/) { return true; }
  virtual bool FetchBlock(bool fetchBack);
  virtual void InitBlockObjectFields(PBlockHeader block);
  virtual bool ReuseFetchBlock() { return false; }
  virtual void UpdateItemsAfterFetch(PBlockHeader block, int32_t count, bool fetchBack);
  // "Query opening was canceled during data fetching" after CancelOpen.
  virtual void CheckOpenCanceled(bool& cancel);
  virtual void NotifyListeners() { SyncChildren(); }
  virtual bool NeedInitFieldDescs() { return Fields().Count() == 0; }
  virtual bool NeedUnprepareAfterFetch() { return false; }
  virtual bool AlwaysInitFieldsAfterExecute() { return false; }
  virtual void ForceUnprepare();
  virtual void ExecuteCommand(int32_t iters = 1, int32_t offset = 0);
  // ExecuteCommand, then InitFieldsAndFetch: the fields described when
  // they need to be, and the first rows fetched.
  virtual void ExecuteAndInitFields(bool disableInitFields);
  void InitFieldsAndFetch(bool disableInitFields);
  virtual void FetchAll();
  virtual void CancelOpen() { FCanceled = true; }
  virtual bool IsFetchComplete();
  virtual bool IsCursorCommand();
  virtual void SetConnection(TCRConnection* connection);
  virtual void SetTransaction(TCRTransaction* transaction);
  virtual void SetSQL(const std::string& sql);
  virtual bool SetOption(int32_t option, const Variant& value);
  virtual bool GetOption(int32_t option, Variant& value);
  virtual const TOnDemandConverterIntf* FindFieldDescMapRule(TCRFieldDesc* field, const TCRMapRuleIntf*& rule);
  virtual const TOnDemandConverterIntf* FindMapRule(const std::string& name, uint16_t dataType, uint16_t dbType,
                                                    int32_t dbLength, int32_t dbScale,
                                                    const TCRMapRuleIntf*& rule);

  // The fetch converter that decides a column's fetch type, or nil.
  const TFetchConverterIntf* FindFieldMapRule(const std::string& name, uint16_t dbType, int32_t dbLength,
                                              int32_t dbScale);
  const TFetchConverterIntf* FindFieldMapRuleByType(uint16_t dbType, int32_t dbLength, int32_t dbScale) {
    return FindFieldMapRule(std::string(), dbType, dbLength, dbScale);
  }
  const TOnDemandConverterIntf* FindMapRuleByType(uint16_t dataType, uint16_t dbType, int32_t dbLength,
                                                  int32_t dbScale, const TCRMapRuleIntf*& rule) {
    return FindMapRule(std::string(), dataType, dbType, dbLength, dbScale, rule);
  }
  const TCRMapRuleIntf* FindFieldDescRule(TCRFieldDesc* field);
  static bool SameTypeFamily(uint16_t ruleType, uint16_t dataType);
  // Date values for converters: dtDate, dtTime, dtDateTime get a buffer of
  // 4, 4 and 8 bytes in the forms dfDate, dfTime, dfMSecs; other types
  // answer `value`. Free a different answer with std::free.
  void* AllocStringBuffer(void* value, uint16_t dataType, bool hasParent, bool copyValue);
  void ConvertStringBuffer(void* buffer, void* dest, uint16_t dataType, bool hasParent);

  // The fetch protocol.
  bool Fetch(bool fetchBack) { return FetchMore(fetchBack); }
  void LinkBlockItems(PBlockHeader block, int32_t count, bool fetchBack);
  void ReleaseBlockRows(PBlockHeader block);

  // --- the updating table, key fields and data fields ---
  // Forgets the updating table, the identity field and the cached key and
  // data field lists.
  void ResetUpdatingTable();
  // Finds the updating table (optUpdatingTable, normalised) among the
  // statement's tables: an empty name is the first table; an unknown one
  // raises "Wrong UpdatingTable value - table %s is unknown". With no
  // tables, a named one is added.
  void ResolveUpdatingTable();
  // The table info at UpdatingTableIndex, or nil.
  TCRTableInfo* GetUpdatingTableInfo() const;
  // Resolves the updating table, ties the fields to their tables and finds
  // the identity field; once until the next close or change of the table.
  void InitUpdatingInfo();
  // Select-list column resolution: matches the statement's select-list
  // items to the fields (each field's table and source column); nothing
  // when the engine provides field origins. describe passes the columns
  // to DescribeFields when several tables are involved.
  void AnalyzeSelectList(bool describe);
  virtual void ResolveColumnsInfo(TCRColumnsInfo& columns, bool severalTables, int32_t firstTableIndex,
                                  int32_t starCount);
  // True keeps separate key-field results for the updating table and for
  // all tables.
  virtual bool AllTablesKeyFieldsDiffer() { return false; }
  // The key fields of the updating table as KeyFieldNamesHandler names
  // them; names without a field are skipped.
  virtual void GetUpdatingTableKeyFields(std::vector<TCRFieldDesc*>& fields, bool allTables);
  // The fields an update may write, in field order.
  virtual void GetUpdatableFields(std::vector<TCRFieldDesc*>& fields, bool allTables);
  // FirstKeyField: the field named first in optKeyFields, or nil.
  virtual void ParseKeyFields();
  virtual bool FieldNamesCaseSensitive() { return true; }
  void ClearKeyFieldsCache();
  // optKeyFields, else the updating table's key fields, else the identity
  // field alone; cached.
  void GetKeyFields(std::vector<TCRFieldDesc*>& fields, bool allTables);
  void GetDataFields(std::vector<TCRFieldDesc*>& fields, bool allTables);
  void GetKeyAndDataFields(std::vector<TCRFieldDesc*>& keyFields, std::vector<TCRFieldDesc*>& dataFields,
                           bool allTables);
  // The fields named by a ";"-separated list, in its order; a missing one
  // raises "Field %s not found" or is skipped.
  void FieldsByNames(std::vector<TCRFieldDesc*>& fields, const std::string& names, bool raiseWhenMissing);
  // With optOtherTablesReadOnly the fields of other tables become
  // read-only; without it read-only marks are cleared.
  void MarkReadOnlyFields();
  void SetIdentityField(TCRFieldDesc* field) { IdentityField = field; }
  // A name from an option as statements compare it.
  std::string NormalizeOptionName(const std::string& name, bool unQuote);

  int32_t UpdatingTableIndex = -1;
  bool UpdatingTableAdded = false;
  bool UpdatingInfoReady = false;
  TCRFieldDesc* IdentityField = nullptr;  // not owned
  TCRFieldDesc* FirstKeyField = nullptr;  // not owned

  // Owner callbacks (none are set by this system).
  // The ";"-separated key field names of a table.
  std::function<std::string(const std::string& tableName, bool)> KeyFieldNamesHandler;
  // A key statement of the owner's own; empty lets the generator write it.
  std::function<std::string()> KeySQLHandler;
  // Replaces AnalyzeSelectList while the statement's fields are described.
  std::function<void()> MetaInfoHandler;
  std::function<void(PItemHeader first, int32_t rowCount)> BeforeByKeyFetch;
  std::function<void()> AfterByKeyFetch;
  std::function<void()> ByKeyRowsRemoved;

  // --- smart fetch ---
  // An open with a state other than sfNone reads only the key columns of
  // every row (plus optSmartFetchExtraFields), and the complete rows later
  // by their keys, optFetchRows at a time around the row touched first; a
  // row the database no longer has is dropped. The owner sets the state
  // and the SQL generator (not owned) before Open.
  TSmartFetchState SmartFetchState = sfNone;
  TSQLGenerator* SQLGenerator = nullptr;
  std::unique_ptr<TSmartFetchInfo> SmartFetchInfo;
  std::string SavedSQL;
  bool KeyRowsChecked = false;
  bool ByKeyFetching = false;
  PBlockHeader ByKeyBlock = nullptr;  // standalone, owned
  PItemHeader ReleaseCursor = nullptr;
  int32_t FetchStatusOffset = 0, RefSlotOffset = 0, KeyItemOffset = 0;

  void PrepareSmartFetchSQL(PItemHeader firstItem, int32_t rowCount);
  // The field set-up step after an execution, by smart-fetch state.
  void InitFieldsAfterExecute();
  void FetchDataByKey(PItemHeader firstItem, int32_t rowCount);
  void FetchByKeyBatch(PItemHeader& item, bool& removed);
  void MergeByKeyRows(PItemHeader firstItem, int32_t rowCount);
  void RemoveKeySearchParams();
  bool IsFieldInKeyRows(TFieldDesc* field);
  virtual void CheckSmartFetchKeyFields(TFieldDescs& received, TFieldDescs& source);
  virtual void CheckSmartFetchFields(TFieldDescs& received, TFieldDescs& source);
  // Makes the row of the record complete (reading it by key) before the
  // field is read; a nil field stands for the whole record.
  void BeforeRecordChange(void* recBuf, TFieldDesc* field);
  void BeforeRecordChange(void* recBuf) override { BeforeRecordChange(recBuf, nullptr); }
  TSharedObject* GetCompleteFieldObject(TFieldDesc* field, void* recBuf);
  bool GetNull(TFieldDesc* field, void* recBuf) override;

  TFetchedStatus GetFetchedStatus(const void* recBuf) const;
  void SetFetchedStatus(void* recBuf, TFetchedStatus value) const;
  int32_t GetRefSlot(const void* recBuf) const;
  void SetRefSlot(void* recBuf, int32_t value) const;
  PItemHeader GetKeyItem(const void* recBuf) const;
  void SetKeyItem(void* recBuf, PItemHeader value) const;
  int32_t AllocRefSlot();
  void FreeRefSlot(int32_t index);
  // The count byte of a reference slot: 101 stands for one reference.
  uint8_t& RefSlotCount(int32_t index);

  // --- overrides of the in-memory record set ---
  void SetTrimFixedChar(bool value) override;
  void InternalPrepare() override;
  void InternalUnprepare() override;
  void Prepare() override;
  void Unprepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  void Reopen() override;
  bool NeedsFullReopen() override { return false; }
  bool FetchMore(bool fetchBack) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void DeleteRecord() override;
  void SortItems() override;
  void FilterUpdated() override;
  bool NeedConvertEOL() override;
  std::unique_ptr<TFieldDesc> CreateFieldDesc() override;
  void AddRefRecord(void* recBuf) override;
  void ReleaseRecord(void* recBuf) override;
  void FreeData() override;
  void CheckIndexFieldNames() override;
  std::unique_ptr<TSortColumn> InitSortColumn() override;
  void InitRecordLayout() override;
  void CreateFieldDescs() override;
  void GetFieldData(TFieldDesc* field, const void* src, uint16_t& len, void* dest, bool needConvert) override;
  void PutFieldData(TFieldDesc* field, void* valueBuf, void* lenBuf, const void* value, uint16_t len,
                    bool needConvert = false, bool noRound = false) override;
  // A converted field answers a copy of its value in the mapped form (not
  // native), with its converted length; heap-held mapped types come back
  // inline (dtString, dtWideString, dtBytes, dtVarBytes).
  void GetFieldValueBuffer(TFieldDesc* field, void* value, uint16_t& len, uint16_t& dataType, bool& hasParent,
                           bool& fixed, void*& outValue, bool& native) override;
  // A converted field reads in its mapped type (the in-memory record set
  // reads the stored fetch type), as GetFieldValueAsVariant reads it.
  Variant GetFieldAsVariant(TFieldDesc* field, void* recBuf, bool useRollback = false) override;
  bool GetChanged(TFieldDesc* field, void* recBuf) override;
  void SetChanged(TFieldDesc* field, void* recBuf, bool value) override;
  void InitRecord(void* recBuf) override;

  int32_t GetFetchRows() const { return FFetchRows; }
  bool GetFetchAll() const { return FFetchAll; }
  bool GetUniDirectional() const { return FUniDirectional; }
  bool GetKeepLongStrings() const { return FKeepLongStrings; }
  bool GetInlineVarBytes() const { return FInlineVarBytes; }
  bool GetReadFieldDefaults() const { return FReadFieldDefaults; }
  uint8_t GetFieldOrigins() const { return FFieldOrigins; }
  bool GetFieldsInfoForJoins() const { return FFieldsInfoForJoins; }
  int32_t GetChangedBitsOffset() const { return FChangedBitsOffset; }

protected:
  // Second phase: the engine's command, the tables info and the own rules.
  virtual void AfterConstruction();
  // Executes the command and loads the first rows (the open without smart
  // fetch, and the key-row step of a smart-fetch open).
  void OpenCommand(bool disableInitFields);
  // The command gets back the text it was given before smart fetch.
  void RestoreSavedSQL();
  bool FetchByKeyBlock();
  // The room a conversion of the value at src gets, in the mapped type's
  // units: the field's length, or for a long value read as text or bytes
  // the value's own length (at most the field's length).
  int32_t ConvertedCapacity(TCRFieldDesc* field, const void* src);
  // Runs the converter of a mapped field from the record's value into dest
  // (which holds ConvertedCapacity units); len becomes the converted length
  // for length-prefixed mapped types, else 0.
  void ConvertFieldValue(TCRFieldDesc* field, const void* src, uint16_t& len, void* dest);
  // The same with the room given; answers the destination length the
  // converter left.
  int32_t ConvertFieldValue(TCRFieldDesc* field, const void* src, uint16_t& len, void* dest, int32_t destLen);

  // The cached field lists, one entry per value of the all-tables flag.
  struct TFieldsCache {
    std::vector<TCRFieldDesc*> Fields[2];
    bool Valid[2] = {false, false};
    void Clear() {
      for (int i = 0; i < 2; ++i) {
        Fields[i].clear();
        Valid[i] = false;
      }
    }
  };
  TFieldsCache FKeyFieldsCache;
  TFieldsCache FDataFieldsCache;
  // Receives the fields of the key and by-key statements while they are
  // compared with the record set's own.
  std::unique_ptr<TFieldDescs> FSmartFetchFieldDescs;
  // Reference slots of complete rows: a used byte and a count byte.
  std::vector<std::array<uint8_t, 2>> FRefSlots;
  int32_t FNextRefSlot = 0;
  // The record layout holds the three smart-fetch fields.
  bool FSmartFetchLayout = false;

  std::unique_ptr<TCRCommand> FCommand;
  std::unique_ptr<TCRTablesInfo> FTablesInfo;
  std::unique_ptr<TCRMapRulesIntf> FOwnMapRules;
  bool FCanceled = false;
  // options
  bool FUniDirectional = false;
  int32_t FFetchRows = 0;
  bool FFetchAll = false;
  bool FKeepLongStrings = true;
  bool FInlineVarBytes = true;
  bool FReadOnly = false;
  bool FLockFetchAll = false;
  bool FFieldsInfoForJoins = false;
  bool FReadFieldDefaults = false;
  uint8_t FFieldOrigins = 0;
  std::string FEncryptedFields;
  bool FGeneratorReadOnly = false;
  bool FOtherTablesReadOnly = false;
  std::string FKeyFields;
  std::string FUpdatingTable;
  std::string FSmartFetchExtraFields;
  bool FSmartFetchReleaseRows = true;
  bool FChangedBits = false;
  // fetch state
  void* FFetchBuffer = nullptr;
  int32_t FFetchBufferSize = 0;
  int32_t FRowsFetched = 0;
  bool FInFetch = false;
  bool FEndReached = false;
  int32_t FChangedBitsOffset = 0;
};
