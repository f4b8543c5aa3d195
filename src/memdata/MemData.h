// The record set: field descriptors, record layout, field values, the
// abstract record set TData and the in-memory record set TMemData.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CRTypes.h"
#include "memdata/MemBlob.h"
#include "memdata/MemExpression.h"
#include "memdata/MemHeap.h"
#include "memdata/MemLayout.h"
#include "memdata/MemObjects.h"
#include "platform/Variant.h"

class TData;
class TMemData;
class TFilter;
class TFieldConstraint;
class TCondition;
class TExpressionNode;
class TSortColumn;
class TCacheItem;
class TBoolParser;
class TConstraint;

enum TFieldDescKind : uint8_t { fdkData = 0, fdkCached = 1, fdkCalculated = 2, fdkInternalCalc = 3 };
enum TDateFormat : uint8_t { dfMSecs = 0, dfDateTime = 1, dfTime = 2, dfDate = 3 };
enum TReorderOption : uint8_t { roInsert = 0, roDelete = 1, roFull = 2 };
enum TUpdateRecKind : uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };
enum TSortType : uint8_t { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// Sets of small enumerations as bit masks.
using TItemTypes = uint8_t;  // bit (1 << TItemStatus)
using TUpdateRecKinds = uint8_t;  // bit (1 << TUpdateRecKind)
constexpr TItemTypes ItemTypesAllButDeleted = 7;
constexpr TUpdateRecKinds AllUpdateRecKinds = 7;
inline bool InItemTypes(TItemTypes set, TItemStatus s) { return (set >> s) & 1; }

// Comparison options (Part of value comparison).
using TCompareOptions = uint32_t;
constexpr TCompareOptions coCaseInsensitive = 1u << 0;
constexpr TCompareOptions coPartialKey = 1u << 1;
constexpr TCompareOptions coPartialCompare = 1u << 2;
constexpr TCompareOptions coOrdinalCompare = 1u << 3;
constexpr TCompareOptions coInvertNullOrder = 1u << 4;

constexpr int MaxArrayFieldElements = 100;
extern const char* const ArrayFieldSeparator;  // "_"

struct TRecBookmark {
  int32_t RefreshIteration = 0;
  PItemHeader Item = nullptr;
  int32_t Order = -1;
};

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord = std::function<void(TUpdateRecKind, TUpdateRecAction&, bool lastItem)>;
using TFilterFunc = std::function<bool(void* recBuf)>;
using TNotifyFunc = std::function<void()>;
// Fills the calculated area of `dest` from the record `rec` (dest may be
// rec itself for records that carry their calculated area).
using TCalcFieldsFunc = std::function<void(void* dest, void* rec)>;

// ---------------------------------------------------------------------------
// Field descriptors

class TFieldDesc : public TObject {
public:
  TFieldDesc() = default;
  ~TFieldDesc() override;
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  virtual uint16_t GetLength() const { return Length; }
  virtual uint16_t GetDataType() const { return FDataType; }
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { FSubDataType = value; }
  virtual void Assign(const TFieldDesc& source);

  uint16_t DataType() const { return FDataType; }
  uint16_t SubDataType() const { return FSubDataType; }
  TObjectType* ObjectType() const { return FObjectType; }
  void SetObjectType(TObjectType* value);
  TFieldDesc* ParentField() const { return FParentField; }
  void SetParentField(TFieldDesc* value) {
    FParentField = value;
    FHasParent = value != nullptr;
  }
  bool HasParent() const { return FHasParent; }
  bool IsBlob() const { return FIsBlob; }
  bool IsSpecialComplex() const { return FIsSpecialComplex; }
  bool IsBlobLike() const { return FIsBlobLike; }
  bool IsComplex() const { return FIsComplex; }
  bool HasLengthPrefix() const { return FHasLengthPrefix; }

  bool Updateable = true;
  TFieldConstraint* Constraint = nullptr;  // not owned
  std::string Name;
  std::string ActualName;
  uint16_t Length = 0;
  int16_t Scale = 0;
  uint16_t FieldNo = 0;
  int32_t ActualFieldNo = -1;
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t DataOffset = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool IsKey = false;
  bool Fixed = false;
  bool Hidden = false;
  bool DuplicateName = false;
  TFieldDescKind FieldDescKind = fdkData;
  bool IsAutoIncrement = false;
  // Keeps the field out of generated update statements.
  bool ExcludeFromUpdate = false;

private:
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  TObjectType* FObjectType = nullptr;  // counted
  TFieldDesc* FParentField = nullptr;
  bool FIsBlob = false;
  bool FIsSpecialComplex = false;
  bool FIsBlobLike = false;
  bool FIsComplex = false;
  bool FHasLengthPrefix = false;
  bool FHasParent = false;
};

// The owning list of a record set's descriptors, in field order.
class TFieldDescs : public TCRObjectList {
public:
  TFieldDescs() = default;

  TFieldDesc* Items(int index) const { return static_cast<TFieldDesc*>(TCRObjectList::Items(index)); }
  TFieldDesc* GetItems(int index) const { return Items(index); }
  TFieldDesc* operator[](int index) const { return Items(index); }
  int Add(std::unique_ptr<TFieldDesc> field) { return TCRObjectList::Add(field.release()); }

  TFieldDesc* FindField(const std::string& name) const;
  TFieldDesc* FieldByName(const std::string& name) const;
  TFieldDesc* FindFieldByActualFieldNo(int32_t no) const;

  // Iteration over the descriptors in field order; an element reads as the
  // descriptor pointer (also through get(), as an owning pointer would).
  class FieldRef {
  public:
    explicit FieldRef(TFieldDesc* field) : FField(field) {}
    TFieldDesc* get() const { return FField; }
    TFieldDesc* operator->() const { return FField; }
    TFieldDesc& operator*() const { return *FField; }
    operator TFieldDesc*() const { return FField; }

  private:
    TFieldDesc* FField;
  };
  class Iterator {
  public:
    Iterator(const TFieldDescs* list, int index) : FList(list), FIndex(index) {}
    FieldRef operator*() const { return FieldRef(FList->Items(FIndex)); }
    Iterator& operator++() {
      ++FIndex;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return FIndex != other.FIndex; }

  private:
    const TFieldDescs* FList;
    int FIndex;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, Count()); }
};

// ---------------------------------------------------------------------------
// Unit-level hooks and helpers.
extern void (*PoolBeforeHook)();
extern void (*PoolAfterHook)();
extern std::string (*StringHook)();
void CallPoolBeforeHook();
void CallPoolAfterHook();
std::string CallStringHook();
[[noreturn]] void RaiseErrorMessage(const std::string& message);

// Record bytes of a value of the type (12 for code 251, 16 for 252).
int32_t GetBufferSize(uint16_t dataType, int32_t length);

// Line-break converters; destinations hold capacity + 1 units.
int ExpandLineBreaksAnsi(const char* source, int sourceLen, char* dest, int capacity);
int CollapseLineBreaksAnsi(const char* source, int sourceLen, char* dest, int capacity);
int ExpandLineBreaksWide(const char16_t* source, int sourceLen, char16_t* dest, int capacity);
int CollapseLineBreaksWide(const char16_t* source, int sourceLen, char16_t* dest, int capacity);
int ExpandLineBreaksWideBE(const char16_t* source, int sourceLen, char16_t* dest, int capacity);
int CollapseLineBreaksWideBE(const char16_t* source, int sourceLen, char16_t* dest, int capacity);

// Rounds X to S decimals, half away from zero; never through an integer.
double RoundToScale(double x, int scale);

// The variant holder a dtVariant slot refers to.
class TVariantObject : public TSharedObject {
public:
  TVariantObject() = default;
  const char* ClassName() const override { return "TVariantObject"; }
  Variant Value;

protected:
  ~TVariantObject() override = default;
};

// Shared objects in variants: kind 0x400D with the object as pointer.
constexpr uint16_t varSharedObject = 0x400D;
Variant SharedObjectToVariant(TSharedObject* obj);
// nil for empty/Null or a nil pointer; "Invalid SharedObject" for a
// variant that holds anything else.
TSharedObject* SharedObjectFromVariant(const Variant& v);

// ---------------------------------------------------------------------------
// TData: the abstract record set.

class TData {
public:
  TData();
  virtual ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // --- state (read and written by the providers) ---
  bool FActive = false;
  bool FPrepared = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;   // changes while CachedUpdates is on that are not cached
  bool FInCacheProcessing = false;
  void* FNewCacheRecBuf = nullptr;
  void* FOldCacheRecBuf = nullptr;
  TNotifyFunc OnParentClose;
  TOnModifyRecord OnInsertRecord, OnDeleteRecord, OnUpdateRecord;
  TOnApplyRecord OnApplyRecord;
  TNotifyFunc OnRecordReverted, OnUpdatesApplied, OnCancelUpdates, OnApplyDone;
  bool FAutoDescribeFields = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  TNotifyFunc OnFieldsChanged;
  TFilterFunc FFilterFunc;      // handler A
  TFilterFunc FFilterMDFunc;    // handler B
  TFilterFunc FFilterRangeFunc; // handler C
  bool FFilterCaseInsensitive = false;
  bool FFilterNoPartialCompare = false;
  TItemTypes FFilterItemTypes = ItemTypesAllButDeleted;
  bool FPosting = false;
  bool FNoFilterCache = false;
  std::unique_ptr<TFilter> FOwnFilter;
  TFilter* FFilter = nullptr;  // own or the parent's
  bool FHasBlobFields = false;
  bool FHasComplexFields = false;
  bool FSingleElementObjects = false;
  TNotifyFunc OnFieldsDescribed;
  TCalcFieldsFunc FCalcFieldsFunc;
  int32_t FDataSize = 0, FRecordSize = 0, FCalcDataSize = 0, FCalcRecordSize = 0;
  void* FFilterRecBuf = nullptr;
  bool EmptyStringAsNullA = false, EmptyStringAsNullB = false;
  int32_t FRecordNoOffset = 0;
  int32_t FRecordCount = 0;
  bool FBof = true, FEof = true;
  TData* FParent = nullptr;
  std::vector<TData*> FChildren;
  std::unique_ptr<std::recursive_mutex> FChildrenLock;

  TFieldDescs& Fields() const { return *FFields; }
  // Two owned object lists for objects a provider keeps with the record
  // set: made with the internals and shared with children like the
  // descriptors. The record set itself never reads them.
  TCRObjectList& ObjectListA() const { return *FObjectListA; }
  TCRObjectList& ObjectListB() const { return *FObjectListB; }
  TStringHeap* StringHeap() const { return FStringHeap; }
  bool Active() const { return FActive; }
  bool Prepared() const { return FPrepared; }
  int32_t RecordSize() const { return FRecordSize; }
  int32_t DataSize() const { return FDataSize; }
  int32_t CalcRecordSize() const { return FCalcRecordSize; }
  int32_t CalcDataSize() const { return FCalcDataSize; }
  bool HasBlobFields() const { return FHasBlobFields; }
  bool HasComplexFields() const { return FHasComplexFields; }
  bool CachedUpdates() const { return FCachedUpdates; }
  bool Posting() const { return FPosting; }

  // --- lifecycle ---
  virtual void SetTrimFixedChar(bool v) { FTrimFixedChar = v; }
  virtual void SetTrimVarChar(bool v) { FTrimVarChar = v; }
  virtual void InternalPrepare() {}
  virtual void InternalUnprepare() {}
  virtual void InternalOpen(bool disableInitFields) { (void)disableInitFields; }
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { InitData(); }
  virtual void CreateInternals();
  virtual void FreeInternals();
  virtual void BeforeRecordChange(void* recBuf) { (void)recBuf; }
  virtual void SyncWithParent();
  virtual void ParentDataChanged() { SyncWithParent(); }
  virtual void Prepare();
  virtual void Unprepare();
  virtual bool NeedsFullReopen() { return true; }
  virtual void Reopen();
  void Open();
  void Close();

  // --- class operations on data type codes (fixed for every record set) ---
  static int32_t GetBufferSize(uint16_t dataType, int32_t length) { return ::GetBufferSize(dataType, length); }
  static bool IsBlobDataType(uint16_t dataType) { return ::IsBlobDataType(dataType); }
  static bool IsSpecialComplexDataType(uint16_t dataType) { return ::IsSpecialComplexDataType(dataType); }
  static bool IsBlobLikeDataType(uint16_t dataType) { return ::IsBlobLikeDataType(dataType); }
  static bool IsComplexDataType(uint16_t dataType) { return ::IsComplexDataType(dataType); }
  static bool HasLengthPrefix(uint16_t dataType) { return ::HasLengthPrefix(dataType); }
  static bool SpareTypeQuery(uint16_t dataType) { return ::SpareTypeQuery(dataType); }

  // --- fields ---
  virtual void InitRecordLayout();
  void InitCalcFieldsLayout();
  virtual void InternalInitFieldDescs() {}
  virtual std::string GetArrayElementName(TObjectType* type, int index);
  virtual int GetIndicatorItemSize() const { return 1; }
  virtual int GetIndicatorSize() const { return Fields().Count() * GetIndicatorItemSize(); }
  virtual std::unique_ptr<TFieldDesc> CreateFieldDesc();
  virtual void InternalInitFields();
  virtual void InitFields() { InternalInitFields(); }
  virtual void ClearFields();
  virtual void CreateFieldDescs();
  void MakeFieldNamesUnique();
  void CreateObjectFields(TObjectType* type, TFieldDesc* parent);
  // The path of a child field below its top-level field.
  void GetFieldFullName(TFieldDesc* field, std::string& path, TFieldDesc*& topField);
  TFieldDesc* FindField(const std::string& name) const { return Fields().FindField(name); }
  TFieldDesc* FieldByName(const std::string& name) const { return Fields().FieldByName(name); }
  bool HasFieldsOfType(const std::vector<uint16_t>& types) const;
  void CheckHasBlobFields();
  void CheckHasComplexFields();

  // The length word of a length-prefixed field in a record, never more
  // than its inline slot or its heap block holds; 0 for other fields.
  static uint16_t SlotLength(const TFieldDesc* field, const void* recBuf);

  // --- record buffers ---
  // A record buffer of the record size plus the calculated area, from
  // Marshal::AllocMemory; FreeRecBuf (or Marshal::FreeMemory) frees it.
  void* AllocRecBuf() const;
  static void FreeRecBuf(void* recBuf);
  virtual void InitRecord(void* recBuf);
  void GetFieldDataPtrs(TFieldDesc* field, void* recBuf, void*& value, void*& lenPtr);

  // --- field values ---
  virtual bool GetNull(TFieldDesc* field, void* recBuf);
  virtual void SetNull(TFieldDesc* field, void* recBuf, bool value);
  virtual bool GetChanged(TFieldDesc* field, void* recBuf) {
    (void)field;
    (void)recBuf;
    return false;
  }
  virtual void SetChanged(TFieldDesc* field, void* recBuf, bool value) {
    (void)field;
    (void)recBuf;
    (void)value;
  }
  virtual void GetField(TFieldDesc* field, void* recBuf, void* dest, uint16_t& destLen, bool needConvert,
                        bool& isBlank);
  // With NeedConvertEOL, text expanded from LF to CR LF is cut at the
  // field's Length (the destination holds Length + 1 characters).
  virtual void GetFieldData(TFieldDesc* field, const void* src, uint16_t& len, void* dest, bool needConvert);
  // The address to read a field's value from, given its slot, its length
  // word (or 0), and the type, child flag and fixed flag it is read in. TData
  // answers the slot itself (native) and leaves the rest as given. A record
  // set that converts values on reading answers a copy (not native, freed by
  // the caller with Marshal::FreeMemory) and updates the length, type and
  // flags to those of the copy: the converted length, at most GetLength().
  virtual void GetFieldValueBuffer(TFieldDesc* field, void* value, uint16_t& len, uint16_t& dataType,
                                   bool& hasParent, bool& fixed, void*& outValue, bool& native);
  virtual void PutField(TFieldDesc* field, void* recBuf, const void* value, uint16_t len,
                        bool needConvert = false, bool noRound = false);
  virtual void PutFieldData(TFieldDesc* field, void* valueBuf, void* lenBuf, const void* value,
                            uint16_t len, bool needConvert = false, bool noRound = false);
  // Reads the slot in the field's stored type (DataType()), without
  // GetFieldValueBuffer; GetFieldValueAsVariant reads through it instead.
  virtual Variant GetFieldAsVariant(TFieldDesc* field, void* recBuf, bool useRollback = false);
  virtual Variant GetDataAsVariant(const void* value, uint16_t len, uint16_t dataType, uint16_t subDataType,
                                   bool hasParent, bool fixed, bool useRollback = false);
  virtual Variant GetFieldValueAsVariant(TFieldDesc* field, void* recBuf, bool useRollback = false,
                                         bool asInline = false);
  virtual Variant GetBufferValueAsVariant(TFieldDesc* field, void* value, uint16_t len,
                                          bool useRollback = false, bool asInline = false);
  virtual void PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value, bool noRound = false);
  virtual void PutDataFromVariant(void* valueBuf, void* lenBuf, uint16_t dataType, uint16_t len,
                                  int16_t scale, bool hasParent, const Variant& value, bool noRound = false);
  virtual void GetDateFromBuf(const void* buf, void* dest, bool hasParent, TDateFormat format);
  virtual void PutDateToBuf(void* buf, const void* source, bool hasParent, TDateFormat format);
  virtual void GetObjectAttributeValue(TFieldDesc* field, void* recBuf, void*& value, uint16_t& len,
                                       bool& isBlank, bool& native);
  virtual bool GetObjectAttributeIsNull(TFieldDesc* field, void* recBuf);
  virtual void PutObjectAttributeValue(TFieldDesc* field, void* recBuf, const void* value, uint16_t len);
  // Locates a field's value: address, length, type and flags as
  // GetFieldValueBuffer answers them (starting from the slot, its length word
  // and the descriptor's GetDataType()), and whether the address is native
  // (a copy is freed by the caller with Marshal::FreeMemory).
  void GetFieldBuf(TFieldDesc* field, void* recBuf, void*& value, uint16_t& len, uint16_t& dataType,
                   bool& hasParent, bool& fixed, bool& isBlank, bool& native);
  void GetFieldPtr(TFieldDesc* field, void* recBuf, void*& value, uint16_t& len, bool& isBlank, bool& native);
  bool CanCopyFieldValue(TFieldDesc* a, TFieldDesc* b) const;
  static Variant GetBlobAsVariant(TBlob* blob);
  virtual bool NeedConvertEOL() { return false; }

  // --- complex values ---
  virtual void CreateComplexField(void* recBuf, TFieldDesc* field);
  void CreateComplexFields(void* recBuf, bool withBlobs);
  virtual void AddRefComplexFields(void* recBuf, bool createMissing = false);
  virtual void FreeComplexField(void* recBuf, TFieldDesc* field);
  void FreeComplexFields(void* recBuf, bool withBlobs);
  virtual void CopyComplexField(const void* source, void* dest, TFieldDesc* field);
  void CopyComplexFields(const void* source, void* dest, bool withBlobs);
  virtual void AddRefRecord(void* recBuf) { (void)recBuf; }
  virtual void ReleaseRecord(void* recBuf) { (void)recBuf; }

  // --- blob and object fields ---
  static TSharedObject* GetObjectFromBuf(const void* value) { return static_cast<TSharedObject*>(ReadPtr(value)); }
  static void PutObjectToBuf(void* value, TSharedObject* obj) { WritePtr(value, obj ? obj->GetHandle() : nullptr); }
  TSharedObject* GetFieldObject(TFieldDesc* field, void* recBuf);
  TBlob* GetBlob(TFieldDesc* field, void* recBuf);
  void SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob);
  uint32_t ReadBlob(TBlob* blob, uint32_t position, uint32_t count, void* dest, bool fromRollback,
                    bool asUnicode);
  uint32_t ReadBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count, void* dest,
                         bool fromRollback = false, bool asUnicode = false);
  void WriteBlob(TBlob* blob, uint32_t position, uint32_t count, const void* source, bool sourceIsUnicode);
  void WriteBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count, const void* source,
                      bool sourceIsUnicode = false);
  uint32_t TruncateBlob(TBlob* blob, uint32_t size, bool asUnicode);
  void TruncateBlobField(TFieldDesc* field, void* recBuf, uint32_t size, bool asUnicode = false);
  uint32_t GetBlobSize(TBlob* blob, bool fromRollback, bool asUnicode);
  uint32_t GetFieldBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback = false, bool asUnicode = false);
  void SetBlobSize(TBlob* blob, uint32_t size, bool onRollback, bool asUnicode);
  void SetFieldBlobSize(TFieldDesc* field, void* recBuf, uint32_t size, bool onRollback = false,
                        bool asUnicode = false);
  void SetCachedUpdates(bool value);
  bool HasParentData() const { return FParent != nullptr; }

  // --- navigation and records (TMemData implements them) ---
  virtual bool GetEof() const { return FEof; }
  virtual bool GetBof() const { return FBof; }
  virtual int32_t GetRecordCount() const { return FRecordCount; }
  virtual int32_t GetRecordNo() { return -1; }
  virtual void SetRecordNo(int32_t value) { (void)value; }
  virtual void GetRecord(void* recBuf);
  virtual void GetNextRecord(void* recBuf);
  virtual void GetPriorRecord(void* recBuf);
  virtual void PutRecord(void* recBuf);
  virtual void AppendRecord(void* recBuf);
  virtual void InsertRecord(void* recBuf);
  virtual void UpdateRecord(void* recBuf);
  virtual void DeleteRecord();
  virtual void EditRecord(void* recBuf);
  virtual void PostRecord(void* recBuf);
  virtual void CancelRecord(void* recBuf);
  void AppendBlankRecord();
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark& bookmark);
  virtual bool SetToBookmark(const TRecBookmark* bookmark);
  virtual bool BookmarkValid(const TRecBookmark* bookmark);
  virtual int CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2);
  virtual bool SpareFlagQuery() { return false; }
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasPendingUpdatesOrDeletes() { return false; }
  virtual bool GetUpdatesPending() { return false; }

  // --- modification handlers ---
  virtual void WriteInsert() {
    if (OnInsertRecord) OnInsertRecord();
  }
  virtual void WriteDelete() {
    if (OnDeleteRecord) OnDeleteRecord();
  }
  virtual void WriteUpdate() {
    if (OnUpdateRecord) OnUpdateRecord();
  }
  virtual void NotifyRecordReverted() {
    if (OnRecordReverted) OnRecordReverted();
  }
  virtual void NotifyUpdatesApplied() {
    if (OnUpdatesApplied) OnUpdatesApplied();
  }
  virtual void NotifyCancelUpdates() {
    if (OnCancelUpdates) OnCancelUpdates();
  }
  void NotifyApplyDone() {
    if (OnApplyDone) OnApplyDone();
  }
  virtual void ApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem) {
    if (OnApplyRecord) OnApplyRecord(kind, action, lastItem);
  }

  // --- cached updates (TMemData implements them) ---
  virtual void SetApplyBuffers(void* newBuf, void* oldBuf) {
    (void)newBuf;
    (void)oldBuf;
  }
  virtual void ApplyUpdates(TUpdateRecKinds kinds) { (void)kinds; }
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void GetOldRecord(void* recBuf) { (void)recBuf; }

  // --- filters ---
  virtual void SetFilterText(const std::string& text);
  std::string GetFilterText() const;
  TExpressionNode* GetFilterExpression() const;
  virtual void SetFilterItemTypes(TItemTypes value) { FFilterItemTypes = value; }
  void SetNoFilterCache() { FNoFilterCache = true; }
  void ClearNoFilterCache() { FNoFilterCache = false; }
  void* GetFilterRecBuf() const { return FFilterRecBuf; }
  virtual void SetFilterRecBuf(void* recBuf) { (void)recBuf; }
  virtual void FilterUpdated() {}

  // --- expression evaluation and comparison ---
  Variant EvaluateExpression(TExpressionNode* node);
  bool EvaluateForValue(TExpressionNode* node, TFieldDesc* valueField = nullptr, const void* value = nullptr,
                        uint16_t len = 0);
  void CheckFieldConstraint(TFieldDesc* field, const void* value, uint16_t len, void* recBuf = nullptr);
  void CheckConstraints(void* recBuf, const std::vector<TConstraint*>& constraints);
  virtual int CompareFieldValue(const void* value1, int32_t len1, uint16_t type1, const void* value2,
                                int32_t len2, uint16_t type2, bool hasParent, bool fixed, TCompareOptions options);
  int CompareFieldToValue(const void* value, uint16_t len, uint16_t dataType, TFieldDesc* field, void* recBuf,
                          TCompareOptions options, bool locateThrough = false);
  int CompareRecordToValue(const void* value, uint16_t len, bool valueIsNull, uint16_t dataType, void* recBuf,
                           TFieldDesc* field, TCompareOptions options, bool locateThrough = false);
  int CompareRecords(void* rec1, void* rec2, TFieldDesc* field, TCompareOptions options,
                     bool locateThrough = false);
  virtual TCompareOptions GetSortOptions(TSortColumn* column);
  static bool MatchPattern(const std::string& value, const std::string& pattern);
  static int CompareTexts(const std::string& s1, const std::string& s2, TCompareOptions options);
  static int CompareWideTexts(const std::u16string& s1, const std::u16string& s2, TCompareOptions options);
  static int CompareBytes(const uint8_t* b1, int32_t len1, const uint8_t* b2, int32_t len2,
                          TCompareOptions options);
  static Variant ApplyFunction(TExpressionType kind, const Variant& value);

  // --- parent and child ---
  virtual void AttachToParent(TData* parent);
  virtual void DetachFromParent();
  void AddChild(TData* child);
  void RemoveChild(TData* child);
  void SyncChildren();
  void NotifyChildren();
  void CloseChildren();
  // Closes and detaches every child (when a record set is destroyed).
  void DetachChildren();
  std::recursive_mutex& LockChildren();
  void TransferInternalsTo(TData* other);

protected:
  // Position of a field's null indicator in a record.
  int64_t IndicatorOffset(TFieldDesc* field) const;
  void ResolveBlobNull(TFieldDesc* field, void* recBuf, bool& isNull);
  Variant EvaluateNode(TExpressionNode* node, TFieldDesc* valueField, const void* value, uint16_t len,
                       bool& usesCalcFields, int depth);
  bool EvaluateForValueNode(TExpressionNode* node, TFieldDesc* valueField, const void* value, uint16_t len,
                            bool& usesCalcFields, int depth);
  Variant GetNodeFieldValue(TFieldDesc* field, TFieldDesc* valueField, const void* value, uint16_t len);
  int CompareAsText(const void* value1, int32_t len1, uint16_t type1, const void* value2, int32_t len2,
                    uint16_t type2, bool hasParent, bool trim, TCompareOptions options);
  int CompareAsWideText(const void* value1, int32_t len1, uint16_t type1, const void* value2, int32_t len2,
                        uint16_t type2, bool hasParent, bool trim, TCompareOptions options);
  std::string SecondAsText(const void* value2, int32_t len2, uint16_t type2, bool hasParent, bool trim);

  std::unique_ptr<TFieldDescs> FOwnFields;
  std::unique_ptr<TStringHeap> FOwnStringHeap;
  std::unique_ptr<TCRObjectList> FOwnObjectListA;
  std::unique_ptr<TCRObjectList> FOwnObjectListB;
  TFieldDescs* FFields = nullptr;  // own or the parent's
  TCRObjectList* FObjectListA = nullptr;       // own or the parent's
  TCRObjectList* FObjectListB = nullptr;  // own or the parent's
  TStringHeap* FStringHeap = nullptr;

  friend class TCondition;
};

// ---------------------------------------------------------------------------
// TMemData: rows held in memory.

class TCacheItem {
public:
  PItemHeader Item = nullptr;
  TCacheItem* Next = nullptr;
  bool Restore = false;
  PItemHeader SavedCopy = nullptr;  // copy of the rollback record made by the first apply
};

class TSortColumn {
public:
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
  virtual ~TSortColumn() = default;
};

class TMemData : public TData {
public:
  TMemData();
  ~TMemData() override;

  // --- state (read and written by the providers) ---
  TCacheItem* FFirstCacheItem = nullptr;
  TCacheItem* FLastCacheItem = nullptr;
  int32_t FRefreshIteration = 0;
  std::vector<std::unique_ptr<TSortColumn>>* FSortColumns = nullptr;  // own or the parent's
  void* FSortBuffer1 = nullptr;
  void* FSortBuffer2 = nullptr;
  std::shared_ptr<std::vector<PItemHeader>> FRecordNoCache;
  std::string FIndexFieldNames;
  int32_t FFetchedRows = 0;
  bool FLoadOrderSaved = false;
  PItemHeader FFirstItem = nullptr;
  PItemHeader FLastItem = nullptr;
  PItemHeader FCurrentItem = nullptr;
  TBlockManager* FBlockManager = nullptr;  // own or the parent's

  TBlockManager& BlockManager() const { return *FBlockManager; }

  // --- overrides ---
  void InitData() override;
  void FreeData() override;
  void CreateInternals() override;
  void FreeInternals() override;
  void SyncWithParent() override;
  bool GetEof() const override { return !FCurrentItem && FEof; }
  bool GetBof() const override { return !FCurrentItem && FBof; }
  int32_t GetRecordNo() override;
  void SetRecordNo(int32_t value) override;
  bool GetUpdatesPending() override;
  void SetFilterItemTypes(TItemTypes value) override;
  void Reopen() override;
  void AttachToParent(TData* parent) override;
  void DetachFromParent() override;
  void InternalInitFields() override;
  void ClearFields() override;
  void GetRecord(void* recBuf) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void PutRecord(void* recBuf) override;
  void AppendRecord(void* recBuf) override;
  void InsertRecord(void* recBuf) override;
  void UpdateRecord(void* recBuf) override;
  void DeleteRecord() override;
  void PostRecord(void* recBuf) override;
  void SetToBegin() override;
  void SetToEnd() override;
  void GetBookmark(TRecBookmark& bookmark) override;
  bool SetToBookmark(const TRecBookmark* bookmark) override;
  bool BookmarkValid(const TRecBookmark* bookmark) override;
  int CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool HasPendingUpdatesOrDeletes() override;
  void SetApplyBuffers(void* newBuf, void* oldBuf) override;
  void ApplyUpdates(TUpdateRecKinds kinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  void GetOldRecord(void* recBuf) override;
  void FilterUpdated() override;
  void SetFilterRecBuf(void* recBuf) override;

  // --- introduced ---
  virtual void InitItem(PItemHeader item);
  virtual void RemoveItem(PItemHeader item);
  virtual void CheckIndexFieldNames() {}
  virtual std::unique_ptr<TSortColumn> InitSortColumn();
  virtual bool SupportsDataType(uint16_t dataType) {
    (void)dataType;
    return false;
  }
  virtual bool GetSpecificTypeInfo(TFieldDesc* field, uint16_t& typeCode, std::string& name, int& length,
                                   int& scale);
  // Asks the provider for more rows at the end of the chain.
  virtual bool FetchMore(bool fetchBack) {
    (void)fetchBack;
    return false;
  }
  virtual void SetIndexFieldNames(const std::string& value);
  virtual void SortItems();

  PItemHeader GetCurrentItem() const { return FCurrentItem; }
  PItemHeader GetFirstItem() const { return FFirstItem; }
  PItemHeader GetLastItem() const { return FLastItem; }
  // Makes `item` current when it is a live item of this record set.
  bool SetCurrentItem(PItemHeader item);
  bool IsLiveItem(PItemHeader item) const { return FBlockManager && FBlockManager->IsLiveItem(item); }
  // A live item linked into the row chain.
  bool IsChainItem(PItemHeader item) const;
  int32_t GetRefreshIteration() const { return FRefreshIteration; }
  std::string GetFilterText() const { return TData::GetFilterText(); }
  bool HasItemFilter() const;
  bool IsItemOmitted(PItemHeader item);
  void ResetFilterResults();
  PItemHeader InsertItemBeforeCurrent();
  PItemHeader AppendItem();
  void InsertItemAtCurrent(void* recBuf);
  void RemoveCurrentItem();
  void ReplaceCurrentRecord(void* recBuf);
  void ForEachItem(PItemHeader first, PItemHeader last);
  void RenumberItems(PItemHeader item, bool noCount, bool backward);
  void ReorderItems(PItemHeader item, TReorderOption option);
  void BuildRecordNoCache(int32_t& count);
  bool NeedFreeEachRecord() const;

  // --- local sorting ---
  void ParseIndexFieldNames(const std::string& text);
  void FreeSortColumns();
  int CompareBySortColumns(void* rec1, void* rec2);
  void MoveCurrentItem(int direction);
  int SortColumnCount() const { return FSortColumns ? static_cast<int>(FSortColumns->size()) : 0; }
  TSortColumn* SortColumn(int i) const { return (*FSortColumns)[static_cast<size_t>(i)].get(); }
  int GetSortColumnCount() const { return SortColumnCount(); }
  TSortColumn* GetSortColumn(int i) const { return SortColumn(i); }
  int CompareItems(PItemHeader a, PItemHeader b) { return CompareBySortColumns(ItemRecord(a), ItemRecord(b)); }

  // --- cached updates ---
  void AddCacheItem(PItemHeader item);
  void RemoveCacheItemOf(PItemHeader item);
  void RevertItem(PItemHeader item);
  void RevertItemToRollback(PItemHeader item);
  void FreeCacheItems();
  // Takes the item's entry off the list; nullptr when it has none.
  TCacheItem* UnlinkCacheItem(PItemHeader item);

protected:
  PItemHeader SkipOmittedForward(PItemHeader item);
  PItemHeader SkipOmittedBackward(PItemHeader item);
  void ReleaseItemRecord(PItemHeader item);
  void EnsureSortBuffers();
  void FreeSortBuffers();
  void ExchangeItems(PItemHeader a, PItemHeader b);
  int CompareLoadOrder(PItemHeader a, PItemHeader b) const;
  void CreateRollback(PItemHeader item);

  std::unique_ptr<std::vector<std::unique_ptr<TSortColumn>>> FOwnSortColumns;
  std::unique_ptr<TBlockManager> FOwnBlockManager;
};

// The process-wide refresh counter (1 at start-up).
extern std::atomic<int32_t> RefreshIterationCounter;
