// Field descriptors, record layout, the record set base and its complex
// values, blob fields and parent/child links.
#include "memdata/MemData.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/CLRMemory.h"
#include "memdata/MemFilter.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

// Holds the parts of a record set that do not depend on how rows are stored: field descriptors,
// the byte layout of a record buffer, counted values in its slots, blob access and sharing between
// parent and child. InternalInitFields describes the fields and then places them, and slot access
// relies on the resulting DataOffset. Row operations such as GetRecord raise until a derived class
// supplies them. CreateInternals gives a record set its own fields, lists and string heap; an
// attached child borrows its parent's instead and must not free them.
const char* const ArrayFieldSeparator = "_";

// Optional hooks. While a pointer is null, the matching Call function does nothing, or answers an
// empty string in the case of StringHook.
void (*PoolBeforeHook)() = nullptr;
void (*PoolAfterHook)() = nullptr;
std::string (*StringHook)() = nullptr;

void CallPoolBeforeHook() {
  if (PoolBeforeHook) PoolBeforeHook();
}
void CallPoolAfterHook() {
  if (PoolAfterHook) PoolAfterHook();
}
std::string CallStringHook() { return StringHook ? StringHook() : std::string(); }
void RaiseErrorMessage(const std::string& message) { throw Exception(message); }

int32_t GetBufferSize(uint16_t dataType, int32_t length) {
  const int64_t size = DataTypeBufferSize(dataType, length);
  // A size that a 32-bit record offset cannot take is refused, never wrapped.
  if (size < 0 || size > INT32_MAX)
    throw Exception(Format("Invalid length %d for data type %d", length, dataType));
  return static_cast<int32_t>(size);
}

// ---------------------------------------------------------------------------
// TFieldDesc

TFieldDesc::~TFieldDesc() { TSharedObject::FreeObject(FObjectType); }

// Derives the cached type flags from the data type. Change the type through this method, or the
// layout and reference counting code will act on stale flags.
void TFieldDesc::SetDataType(uint16_t value) {
  FDataType = value;
  FIsBlob = IsBlobDataType(value);
  FIsSpecialComplex = IsSpecialComplexDataType(value);
  FIsBlobLike = IsBlobLikeDataType(value);
  FIsComplex = IsComplexDataType(value);
  FHasLengthPrefix = ::HasLengthPrefix(value);
}

// Copies names, type, sizes and offsets. The parent field and the object type are not taken over,
// so the target keeps its own.
void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  SetDataType(source.FDataType);
  SetSubDataType(source.FSubDataType);
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  FIsBlob = source.FIsBlob;
  FIsSpecialComplex = source.FIsSpecialComplex;
  FIsBlobLike = source.FIsBlobLike;
  FIsComplex = source.FIsComplex;
  FHasLengthPrefix = source.FHasLengthPrefix;
}

// The descriptor holds a counted reference to the object type, which the destructor gives back.
void TFieldDesc::SetObjectType(TObjectType* value) { ReplaceCounted(FObjectType, value); }

// ---------------------------------------------------------------------------
// TFieldDescs

namespace {
// Names compare without regard to case; letters beyond ASCII compare as
// their UTF-16 upper case.
bool SameName(const std::string& a, const std::string& b) {
  if (AsciiSameText(a, b)) return true;
  // The wide comparison counts only if one of the names has a byte of 0x80 or above. For two plain
  // ASCII names the first test is final.
  return WideUpperCase(AnsiToWide(a)) == WideUpperCase(AnsiToWide(b)) &&
         [&] {
           for (unsigned char c : a)
             if (c >= 0x80) return true;
           for (unsigned char c : b)
             if (c >= 0x80) return true;
           return false;
         }();
}
}  // namespace

// Searches twice, so that a top-level field wins over a nested one of the same name. The second
// pass also accepts a match on ActualName, and null entries are skipped.
TFieldDesc* TFieldDescs::FindField(const std::string& name) const {
  for (TFieldDesc* f : *this)
    if (f && !f->HasParent() && SameName(f->Name, name)) return f;
  for (TFieldDesc* f : *this)
    if (f && ((f->HasParent() && SameName(f->Name, name)) || SameName(f->ActualName, name))) return f;
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(const std::string& name) const {
  TFieldDesc* f = FindField(name);
  if (!f) throw Exception(Format("Field %s not found", name));
  return f;
}

TFieldDesc* TFieldDescs::FindFieldByActualFieldNo(int32_t no) const {
  for (TFieldDesc* f : *this)
    if (f && f->ActualFieldNo == no) return f;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Shared objects in variants

Variant SharedObjectToVariant(TSharedObject* obj) { return TSharedObject::ToVariant(obj); }

TSharedObject* SharedObjectFromVariant(const Variant& v) { return TSharedObject::FromVariant(v); }

// ---------------------------------------------------------------------------
// TData: lifecycle

TData::TData() { CreateInternals(); }

// Exceptions are swallowed, as none may leave a destructor. Children are detached before the
// internals they borrow are freed, and FParent is cleared first because FreeInternals does nothing
// while it is set.
TData::~TData() {
  try {
    Close();
  } catch (...) {
  }
  try {
    // The fields of an attached child are its parent's.
    if (!FParent) ClearFields();
  } catch (...) {
  }
  DetachChildren();
  if (FParent) FParent->RemoveChild(this);
  FParent = nullptr;
  TData::FreeInternals();
}

// Both ends at once is the state of an empty record set.
void TData::InitData() {
  FBof = true;
  FEof = true;
  FRecordCount = 0;
  FRecordNoOffset = 0;
}

// Each internal is a pair: an owning pointer and the plain pointer the code works with. In an
// attached child the owning one is empty and the plain one refers to the parent's object. The
// filter stays null until SetFilterText creates it.
void TData::CreateInternals() {
  FOwnObjectListA = std::make_unique<TCRObjectList>();
  FObjectListA = FOwnObjectListA.get();
  FOwnObjectListB = std::make_unique<TCRObjectList>();
  FObjectListB = FOwnObjectListB.get();
  FOwnFields = std::make_unique<TFieldDescs>();
  FFields = FOwnFields.get();
  FOwnStringHeap = std::make_unique<TStringHeap>();
  FStringHeap = FOwnStringHeap.get();
  FOwnFilter.reset();
  FFilter = nullptr;
}

void TData::FreeInternals() {
  if (FParent) return;
  // Objects kept with the record set may refer to its fields: they go first.
  FObjectListA = nullptr;
  FOwnObjectListA.reset();
  FObjectListB = nullptr;
  FOwnObjectListB.reset();
  FFields = nullptr;
  FOwnFields.reset();
  FStringHeap = nullptr;
  FOwnStringHeap.reset();
  FFilter = nullptr;
  FOwnFilter.reset();
}

// Takes the position flags and the count from the parent, then passes them on to its own children,
// so a change travels down the whole tree.
void TData::SyncWithParent() {
  if (FParent) {
    FBof = FParent->FBof;
    FEof = FParent->FEof;
    FRecordCount = FParent->FRecordCount;
  }
  SyncChildren();
}

void TData::Prepare() {
  InternalPrepare();
  // Set after InternalPrepare returns, so a failed prepare leaves the flag as it was.
  FPrepared = true;
}

void TData::Unprepare() {
  if (!FPrepared) return;
  FPrepared = false;
  if (FAutoDescribeFields) ClearFields();
  InternalUnprepare();
}

void TData::Reopen() {
  Close();
  Open();
}

// FActive is raised as the last step. Whatever fails before that, the data and the parsed filter
// are freed and the record set stays closed.
void TData::Open() {
  if (FActive) return;
  try {
    InitData();
    InternalOpen(false);
    if (FFilter && !FFilter->Text.empty()) {
      try {
        FFilter->Parse();
      } catch (...) {
        // InternalOpen has succeeded by now, so a filter that cannot be parsed needs InternalClose
        // as well as the cleanup below.
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    if (FFilter) FFilter->FreeExpression();
    throw;
  }
  FActive = true;
}

// An error while closing is kept until the end, so that the data, the fields and the filter
// expression are freed in that case too.
void TData::Close() {
  std::exception_ptr error;
  try {
    if (FActive) {
      CloseChildren();
      if (FParent)
        DetachFromParent();
      else
        InternalClose();
    }
  } catch (...) {
    error = std::current_exception();
  }
  FActive = false;
  FreeData();
  // The FParent test protects the shared field list when a child is attached but not active, since
  // such a child was not detached above.
  if (FAutoDescribeFields && !FPrepared && !FParent) ClearFields();
  if (FFilter) FFilter->FreeExpression();
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------
// Fields

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() { return std::make_unique<TFieldDesc>(); }

std::string TData::GetArrayElementName(TObjectType*, int index) { return Format("[%d]", index); }

// The order matters: the layout needs the descriptors, and calculated fields are placed behind the
// FRecordSize that InitRecordLayout works out.
void TData::InternalInitFields() {
  CreateFieldDescs();
  InitRecordLayout();
  InitCalcFieldsLayout();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::ClearFields() {
  if (FFields) FFields->Clear();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::CreateFieldDescs() {
  if (FAutoDescribeFields) {
    // Listeners are silenced while the old fields are cleared, so they don't see an empty list
    // halfway. InternalInitFields notifies them once the layout is ready.
    TNotifyFunc saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(saved);
      throw;
    }
    OnFieldsChanged = std::move(saved);
    InternalInitFieldDescs();
    if (OnFieldsDescribed) OnFieldsDescribed();
    MakeFieldNamesUnique();
  }
  // Runs for fields set up by hand as well, because the complex value methods return at once when
  // these flags are false.
  CheckHasBlobFields();
  CheckHasComplexFields();
}

void TData::MakeFieldNamesUnique() {
  std::vector<TFieldDesc*> list;
  for (TFieldDesc* f : Fields())
    if (f && !f->ParentField()) list.push_back(f);
  // Equal names become neighbours, ordered by FieldNo, so the field with the lowest number keeps
  // the plain name.
  std::stable_sort(list.begin(), list.end(), [](TFieldDesc* a, TFieldDesc* b) {
    int c = AsciiCompareText(a->Name, b->Name);
    if (c != 0) return c < 0;
    return a->FieldNo < b->FieldNo;
  });
  // Mark every name that occurs more than once.
  for (size_t i = 1; i < list.size(); ++i)
    if (AsciiCompareText(list[i - 1]->Name, list[i]->Name) == 0) {
      list[i - 1]->DuplicateName = true;
      list[i]->DuplicateName = true;
    }
  const std::string sep = ArrayFieldSeparator;
  int n = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    TFieldDesc* d = list[i];
    if (!d->DuplicateName && !d->Name.empty()) {
      n = 0;
      continue;
    }
    // The previous field has already been renamed, so its suffix is cut off to see whether this
    // one belongs to the same run. After "A_1", n is 2 and two characters are cut, which leaves
    // "A"; a different stem starts a new run.
    if (n > 1 && i > 0) {
      const std::string& prev = list[i - 1]->Name;
      size_t cut = sep.size() + std::to_string(n - 1).size();
      std::string stem = prev.size() >= cut ? prev.substr(0, prev.size() - cut) : std::string();
      if (!AsciiSameText(stem, d->Name)) n = 0;
    }
    if (n == 0 && !d->Name.empty()) {
      n = 1;
      continue;
    }
    // Three fields named A become A, A_1 and A_2. If another field is already called A_1, the
    // number moves on to the next free one.
    std::string name = d->Name + sep + std::to_string(n);
    while (FindField(name)) name = d->Name + sep + std::to_string(++n);
    d->Name = name;
    ++n;
  }
}

// Adds one field for each attribute and, for array types, each element, then descends into nested
// objects and arrays. An attribute CITY under ADDR gets the ActualName "ADDR.CITY", while the
// first element under TAGS gets "TAGS[0]". References are not descended into.
void TData::CreateObjectFields(TObjectType* type, TFieldDesc* parent) {
  if (!type) return;
  int repeat = 1;
  // Arrays are expanded up to MaxArrayFieldElements, or to a single element when
  // FSingleElementObjects is set.
  if (type->DataType != dtObject && type->DataType != dtObjectRef && !FSingleElementObjects)
    repeat = std::min(type->Size, MaxArrayFieldElements);
  for (int a = 0; a < type->AttributeCount(); ++a) {
    TAttribute* attr = type->Attributes(a);
    for (int j = 0; j < repeat; ++j) {
      auto f = CreateFieldDesc();
      f->SetParentField(parent);
      bool isObject = type->DataType == dtObject || type->DataType == dtObjectRef;
      f->Name = isObject ? attr->Name : GetArrayElementName(type, j);
      if (parent)
        f->ActualName = isObject ? parent->ActualName + "." + f->Name : parent->ActualName + f->Name;
      else
        f->ActualName = f->Name;
      f->SetDataType(attr->DataType);
      f->Size = attr->Size;
      f->Fixed = attr->Fixed;
      f->Length = attr->Length;
      // Numbers start at 1 and follow the order of the list, so a parent comes before its nested
      // fields.
      f->FieldNo = static_cast<uint16_t>(Fields().Count() + 1);
      f->SetObjectType(attr->ObjectType());
      if (parent) f->ReadOnly = parent->ReadOnly;
      TFieldDesc* added = f.get();
      Fields().Add(std::move(f));
      if (added->DataType() == dtObject || added->DataType() == dtArray)
        CreateObjectFields(added->ObjectType(), added);
    }
  }
}

// Builds the path from the field upwards and leaves the top-level field out of it, handing that
// back separately. For a leaf L in an object O under the top field T, the path is "O.L" and
// topField is T. A top-level field yields its own name and itself.
void TData::GetFieldFullName(TFieldDesc* field, std::string& path, TFieldDesc*& topField) {
  path = field->Name;
  TFieldDesc* level = field;
  int guard = 0;
  while (level->ParentField() && level->ParentField()->HasParent()) {
    level = level->ParentField();
    if (level->DataType() == dtArray)
      path = level->Name + path;
    else
      path = level->Name + "." + path;
    MEM_ASSERT(++guard < 100000);
  }
  topField = level->ParentField() ? level->ParentField() : level;
}

bool TData::HasFieldsOfType(const std::vector<uint16_t>& types) const {
  for (TFieldDesc* f : Fields())
    if (f && f->DataType() < 256 && std::find(types.begin(), types.end(), f->DataType()) != types.end())
      return true;
  return false;
}

void TData::CheckHasBlobFields() {
  FHasBlobFields = false;
  for (TFieldDesc* f : Fields())
    if (f && f->IsBlob()) FHasBlobFields = true;
}

void TData::CheckHasComplexFields() {
  FHasComplexFields = false;
  for (TFieldDesc* f : Fields())
    if (f && f->IsComplex()) FHasComplexFields = true;
}

// ---------------------------------------------------------------------------
// Record layout

namespace {
int32_t CheckedSize(int64_t v) {
  // Layout sums run in 64 bits and are narrowed here, so an oversized record raises instead of
  // wrapping to a small or negative offset.
  if (v < 0 || v > 0x7FFFFFF0) throw Exception("Record size is too large");
  return static_cast<int32_t>(v);
}

// Places a field's slot at `offset` (a UTF-16 slot starts at an even
// offset); answers the bytes it takes, its pad byte included.
int64_t PlaceSlot(TFieldDesc* f, int64_t offset) {
  if (f->Size < 0) throw Exception(Format("Invalid size of field %s", f->Name));
  // A wide string of size 10 due at offset 5 gets one pad byte: it is placed at 6, 11 bytes are
  // reported as taken, and the next slot starts at 16.
  const int64_t pad = f->DataType() == dtWideString ? (offset & 1) : 0;
  offset += pad;
  f->Offset = CheckedSize(offset);
  // The length prefix takes the first two bytes of the slot, so the value itself starts behind it.
  f->DataOffset = CheckedSize(offset + (f->HasLengthPrefix() ? 2 : 0));
  return f->Size + pad;
}
}  // namespace

// Places the stored top-level fields one after another, with the indicators behind them, and
// rounds the record up to an even size: 9 bytes of data and 2 of indicators make 12. Nested fields
// get no slot of their own.
void TData::InitRecordLayout() {
  int64_t dataSize = 0;
  for (TFieldDesc* f : Fields()) {
    if (!f || f->FieldDescKind == fdkCalculated || f->HasParent()) continue;
    dataSize += PlaceSlot(f, dataSize);
  }
  FDataSize = CheckedSize(dataSize);
  int64_t rs = dataSize + GetIndicatorSize();
  if (rs & 1) ++rs;
  FRecordSize = CheckedSize(rs);
}

void TData::InitCalcFieldsLayout() {
  int64_t calcSize = 0;
  int n = 0;
  for (TFieldDesc* f : Fields()) {
    if (!f || f->FieldDescKind != fdkCalculated) continue;
    // Offsets count from the start of the whole buffer. With an FRecordSize of 12, the first
    // calculated field is placed at 12.
    calcSize += PlaceSlot(f, static_cast<int64_t>(FRecordSize) + calcSize);
    f->ActualFieldNo = ++n;
  }
  FCalcDataSize = CheckedSize(calcSize);
  int64_t crs = static_cast<int64_t>(n) * GetIndicatorItemSize() + calcSize;
  if (crs > 0 && (crs & 1)) ++crs;
  FCalcRecordSize = CheckedSize(crs);
}

// One block holds the stored record followed by the calculated part. The bytes are not initialised
// here; InitRecord does that for the stored record.
void* TData::AllocRecBuf() const {
  return Marshal::AllocMemory(static_cast<size_t>(FRecordSize) + static_cast<size_t>(FCalcRecordSize));
}

void TData::FreeRecBuf(void* recBuf) { Marshal::FreeMemory(recBuf); }

void TData::InitRecord(void* recBuf) {
  // Slots of complex fields must read as null pointers before anything looks at them, otherwise
  // leftover bytes would be taken for an object or a heap block.
  if (FHasComplexFields) std::memset(recBuf, 0, static_cast<size_t>(FRecordSize));
  for (TFieldDesc* f : Fields())
    if (f && !f->HasParent() && f->FieldDescKind != fdkCalculated) SetNull(f, recBuf, true);
}

void TData::GetFieldDataPtrs(TFieldDesc* field, void* recBuf, void*& value, void*& lenPtr) {
  auto* rec = static_cast<uint8_t*>(recBuf);
  value = rec + field->DataOffset;
  lenPtr = field->HasLengthPrefix() ? rec + field->Offset : nullptr;
}

// ---------------------------------------------------------------------------
// Complex values

void TData::CreateComplexField(void* recBuf, TFieldDesc* field) {
  auto* slot = static_cast<uint8_t*>(recBuf) + field->DataOffset;
  switch (field->DataType()) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes:
      WritePtr(slot, nullptr);
      break;
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = new TCompressedBlob(field->DataType() == dtWideMemo);
      // Lets CancelRecord bring back the content from before an edit.
      blob->EnableRollback();
      try {
        SetBlob(field, recBuf, blob);
      } catch (...) {
        // The slot has not taken the blob over, so the reference from its creation is dropped
        // here.
        blob->Free();
        throw;
      }
      break;
    }
    case dtVariant:
      PutObjectToBuf(slot, new TVariantObject());
      break;
    default:
      break;
  }
}

namespace {
// Nested and calculated fields are left out throughout; withBlobs decides about blobs.
bool SkipComplex(TFieldDesc* f, bool withBlobs) {
  return !f || !f->IsComplex() || f->HasParent() || f->FieldDescKind == fdkCalculated ||
         (!withBlobs && f->IsBlob());
}
}  // namespace

void TData::CreateComplexFields(void* recBuf, bool withBlobs) {
  if (!FHasComplexFields || FParent) return;
  for (TFieldDesc* f : Fields())
    if (!SkipComplex(f, withBlobs)) CreateComplexField(recBuf, f);
}

// Call this after a record's bytes have been duplicated, so that the second record counts as a
// holder of the values too. With createMissing, an empty object slot gets a new object.
void TData::AddRefComplexFields(void* recBuf, bool createMissing) {
  if (!FHasComplexFields || FParent) return;
  for (TFieldDesc* f : Fields()) {
    if (SkipComplex(f, true)) continue;
    auto* slot = static_cast<uint8_t*>(recBuf) + f->DataOffset;
    if (IsHeapDataType(f->DataType())) {
      StringHeap()->AddRef(ReadPtr(slot));
    } else if (TSharedObject* obj = GetObjectFromBuf(slot)) {
      obj->AddRef();
    } else if (createMissing) {
      CreateComplexField(recBuf, f);
    }
  }
}

// Gives back the one reference this slot stands for. The slot is cleared if that was the last one;
// otherwise it still shows the old pointer, so the caller has to overwrite or discard the record.
void TData::FreeComplexField(void* recBuf, TFieldDesc* field) {
  auto* slot = static_cast<uint8_t*>(recBuf) + field->DataOffset;
  if (IsHeapDataType(field->DataType())) {
    if (StringHeap()->Empty()) return;
    void* p = ReadPtr(slot);
    if (!p) return;
    // Read the count first: the last release may free the block.
    bool last = TStringHeap::RefCountOf(p) == 101;
    StringHeap()->Deallocate(p);
    if (last) WritePtr(slot, nullptr);
  } else if (field->DataType() >= dtBlob && field->DataType() <= dtVariant) {
    TSharedObject* obj = GetObjectFromBuf(slot);
    if (!obj) return;
    // The count is read before Free, since the object may be gone afterwards.
    bool last = obj->RefCount() == 1;
    obj->Free();
    if (last) WritePtr(slot, nullptr);
  }
}

void TData::FreeComplexFields(void* recBuf, bool withBlobs) {
  if (!FHasComplexFields || FParent) return;
  for (TFieldDesc* f : Fields())
    if (!SkipComplex(f, withBlobs)) FreeComplexField(recBuf, f);
}

// Heap strings are duplicated into a block of their own, and a variant's value is assigned to the
// object the target already has. Blob slots are left as they are. The target's old string pointer
// is overwritten without a release, so its slot must not hold a reference.
void TData::CopyComplexField(const void* source, void* dest, TFieldDesc* field) {
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(dest);
  switch (field->DataType()) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes: {
      void* p = ReadPtr(src + field->DataOffset);
      if (p) {
        uint16_t len = ReadWord(src + field->Offset);
        // Text needs room for its terminator. A length of 3 takes 4 bytes as an ANSI string, 8 as
        // a wide string and 3 as binary data.
        int32_t bytes = field->DataType() == dtExtString       ? len + 1
                        : field->DataType() == dtExtWideString ? 2 * (len + 1)
                                                               : len;
        void* np = StringHeap()->Allocate(bytes);
        if (np) std::memcpy(np, p, static_cast<size_t>(bytes));
        WritePtr(dst + field->DataOffset, np);
        // If no block was obtained, the length is set to zero to agree with the null pointer.
        WriteWord(dst + field->Offset, np ? len : 0);
      } else {
        WritePtr(dst + field->DataOffset, nullptr);
        WriteWord(dst + field->Offset, 0);
      }
      break;
    }
    case dtVariant: {
      auto* s = static_cast<TVariantObject*>(GetObjectFromBuf(src + field->DataOffset));
      auto* d = static_cast<TVariantObject*>(GetObjectFromBuf(dst + field->DataOffset));
      if (s && d && s != d) d->Value = s->Value;
      break;
    }
    default:
      break;
  }
}

void TData::CopyComplexFields(const void* source, void* dest, bool withBlobs) {
  if (!FHasComplexFields) return;
  for (TFieldDesc* f : Fields())
    if (!SkipComplex(f, withBlobs)) CopyComplexField(source, dest, f);
}

// ---------------------------------------------------------------------------
// Records: the abstract operations and the editing protocol

void TData::GetRecord(void*) { throw EAbstractError("Abstract error"); }
void TData::GetNextRecord(void*) { throw EAbstractError("Abstract error"); }
void TData::GetPriorRecord(void*) { throw EAbstractError("Abstract error"); }
void TData::PutRecord(void*) { throw EAbstractError("Abstract error"); }
void TData::AppendRecord(void*) { throw EAbstractError("Abstract error"); }
void TData::InsertRecord(void*) { throw EAbstractError("Abstract error"); }
void TData::UpdateRecord(void*) { throw EAbstractError("Abstract error"); }
void TData::DeleteRecord() { throw EAbstractError("Abstract error"); }

namespace {
// Frees the raw buffer alone. References held in its slots must be released or handed over
// beforehand.
struct RecBufGuard {
  void* p;
  explicit RecBufGuard(void* buf) : p(buf) {}
  ~RecBufGuard() { TData::FreeRecBuf(p); }
};
}  // namespace

// Starts an edit by giving the stored row its own copies of the strings and variants, while recBuf
// keeps the originals. Changes to recBuf then cannot reach the stored values before PostRecord.
// Blobs stay shared and rely on their own rollback.
void TData::EditRecord(void* recBuf) {
  void* tmp = AllocRecBuf();
  RecBufGuard guard(tmp);
  BeforeRecordChange(recBuf);
  GetRecord(tmp);
  // Replaces the pointers read from the row with empty slots, so that the copy below doesn't write
  // into the values recBuf still uses.
  CreateComplexFields(tmp, false);
  CopyComplexFields(recBuf, tmp, false);
  PutRecord(tmp);
}

void TData::PostRecord(void* recBuf) {
  void* tmp = AllocRecBuf();
  RecBufGuard guard(tmp);
  FPosting = true;
  try {
    // Fetched before UpdateRecord, because the stored strings and variants it is about to replace
    // can be released afterwards only through this copy.
    GetRecord(tmp);
    UpdateRecord(recBuf);
    if (FHasBlobFields)
      for (TFieldDesc* f : Fields())
        if (f && f->IsBlob() && !f->HasParent())
          if (auto* blob = dynamic_cast<TBlob*>(GetFieldObject(f, recBuf))) blob->Commit();
    FreeComplexFields(tmp, false);
  } catch (...) {
    FPosting = false;
    throw;
  }
  FPosting = false;
}

// Blobs are shared with the stored row and therefore return to their old content, whereas the
// buffer's strings and variants are simply released.
void TData::CancelRecord(void* recBuf) {
  if (FHasBlobFields)
    for (TFieldDesc* f : Fields())
      if (f && f->IsBlob() && !f->HasParent())
        if (auto* blob = dynamic_cast<TBlob*>(GetFieldObject(f, recBuf))) blob->Cancel();
  FreeComplexFields(recBuf, false);
}

void TData::AppendBlankRecord() {
  void* buf = AllocRecBuf();
  RecBufGuard guard(buf);
  InitRecord(buf);
  AppendRecord(buf);
}

void TData::SetToBegin() {
  FBof = true;
  FEof = false;
}

void TData::SetToEnd() {
  FEof = true;
  FBof = false;
}

void TData::GetBookmark(TRecBookmark& bookmark) { bookmark.Order = GetRecordNo(); }

// An Order of -1 marks a bookmark without a position. It is refused and the current record stays.
bool TData::SetToBookmark(const TRecBookmark* bookmark) {
  if (bookmark && bookmark->Order != -1) {
    SetRecordNo(bookmark->Order);
    return true;
  }
  return false;
}

bool TData::BookmarkValid(const TRecBookmark* bookmark) { return bookmark && bookmark->Order != -1; }

// A missing bookmark sorts after an existing one, and two missing ones are equal.
int TData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (b1 && b2) return b1->Order < b2->Order ? -1 : (b1->Order > b2->Order ? 1 : 0);
  if (b1) return -1;
  if (b2) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Blob and object fields

TSharedObject* TData::GetFieldObject(TFieldDesc* field, void* recBuf) {
  // Only slots that hold an object handle are read into the 8 bytes below;
  // the value of any other field would not fit.
  const uint16_t dt = field->DataType();
  if (dt == dtVariant && !field->HasParent())
    return GetObjectFromBuf(static_cast<uint8_t*>(recBuf) + field->DataOffset);
  if (!field->IsBlob() && dt != dtObject && dt != dtArray && dt != dtObjectRef)
    throw Exception(Format("Field %s does not hold an object", field->Name));
  uint8_t handle[8] = {};
  uint16_t len = 0;
  bool blank = false;
  GetField(field, recBuf, handle, len, false, blank);
  return GetObjectFromBuf(handle);
}

// Raises for a field of another type, for an empty slot and for an object that is not a blob, so
// callers never get null.
TBlob* TData::GetBlob(TFieldDesc* field, void* recBuf) {
  if (!field->IsBlob()) throw Exception("Field is not BLOB");
  TSharedObject* obj = GetFieldObject(field, recBuf);
  if (!obj)
    MemDataAssertionFailed(Format("Object for field %s (%d) = nil", field->Name, field->FieldNo - 1), __LINE__);
  auto* blob = dynamic_cast<TBlob*>(obj);
  if (!blob) throw Exception("Invalid class typecast");
  return blob;
}

// The slot takes over the caller's reference. Any object it held before must already have been
// dealt with.
void TData::SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob) {
  if (!field->IsBlob()) throw Exception("Field is not BLOB");
  PutObjectToBuf(static_cast<uint8_t*>(recBuf) + field->DataOffset, blob);
}

namespace {
struct UseRollbackGuard {
  TBlob* b;
  UseRollbackGuard(TBlob* blob, bool on) : b(blob) { b->SetUseRollback(on); }
  // Switches rollback reading off rather than back to its earlier state, so two guards on the same
  // blob must not be nested.
  ~UseRollbackGuard() { b->SetUseRollback(false); }
};

std::string BytesOfWide(const std::u16string& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}
}  // namespace

// Position, count and result are bytes in the form asked for, not in the form the blob stores. A
// count of 0 reads to the end, so dest must then have room for all of it.
uint32_t TData::ReadBlob(TBlob* blob, uint32_t position, uint32_t count, void* dest, bool fromRollback,
                         bool asUnicode) {
  UseRollbackGuard g(blob, fromRollback);
  if (asUnicode == blob->IsUnicode()) return blob->Read(position, count, dest);
  // Convert the end of the range as well as its start, so what is
  // delivered never exceeds the count asked for.
  std::string out;
  if (asUnicode) {
    uint32_t wideSize = blob->GetWideTextSize();
    if (position >= wideSize) return 0;
    // Comparing with the remainder avoids an overflow of position + count. With a wide size of 12,
    // position 4 and count 5 the end is 9, which the next line lowers to 8 so that no UTF-16 unit
    // is split.
    uint32_t endWide = (count == 0 || count > wideSize - position) ? wideSize : position + count;
    endWide -= endWide % 2;
    uint32_t from = blob->WidePosToAnsiPos(position - position % 2);
    uint32_t to = endWide == wideSize ? blob->GetDataSize() : blob->WidePosToAnsiPos(endWide, true);
    std::string bytes(to > from ? to - from : 0, '\0');
    if (!bytes.empty()) bytes.resize(blob->Read(from, static_cast<uint32_t>(bytes.size()), bytes.data()));
    out = BytesOfWide(AnsiToWide(bytes));
  } else {
    uint32_t ansiSize = blob->GetAnsiTextSize();
    if (position >= ansiSize) return 0;
    uint32_t endAnsi = (count == 0 || count > ansiSize - position) ? ansiSize : position + count;
    uint32_t from = blob->AnsiPosToWidePos(position);
    uint32_t to = endAnsi == ansiSize ? blob->GetDataSize() : blob->AnsiPosToWidePos(endAnsi, true);
    std::string bytes(to > from ? to - from : 0, '\0');
    if (!bytes.empty()) bytes.resize(blob->Read(from, static_cast<uint32_t>(bytes.size()), bytes.data()));
    std::u16string w(bytes.size() / 2, u'\0');
    if (!w.empty()) std::memcpy(w.data(), bytes.data(), w.size() * 2);
    out = WideToAnsi(w);
  }
  // A last guard for the caller's buffer, in case the conversion yields more bytes than were asked
  // for.
  if (count != 0 && out.size() > count) out.resize(count);
  if (!out.empty()) std::memcpy(dest, out.data(), out.size());
  return static_cast<uint32_t>(out.size());
}

uint32_t TData::ReadBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count, void* dest,
                              bool fromRollback, bool asUnicode) {
  return ReadBlob(GetBlob(field, recBuf), position, count, dest, fromRollback, asUnicode);
}

void TData::WriteBlob(TBlob* blob, uint32_t position, uint32_t count, const void* source, bool sourceIsUnicode) {
  // Must precede the write, so that the earlier content can still be brought back.
  blob->EnableRollback();
  if (sourceIsUnicode == blob->IsUnicode()) {
    blob->Write(position, count, source);
    return;
  }
  std::string converted;
  uint32_t pos;
  if (sourceIsUnicode) {
    // Two bytes make one unit, so an odd last byte is left out: a count of 5 converts 2 units.
    std::u16string w(count / 2, u'\0');
    if (!w.empty()) std::memcpy(w.data(), source, w.size() * 2);
    converted = WideToAnsi(w);
    // The position arrives in the form of the source and has to be translated to the blob's own
    // form. The start is the same in both.
    pos = position == 0 ? 0 : blob->WidePosToAnsiPos(position);
  } else {
    converted = BytesOfWide(AnsiToWide(std::string_view(static_cast<const char*>(source), count)));
    pos = position == 0 ? 0 : blob->AnsiPosToWidePos(position);
  }
  blob->Write(pos, static_cast<uint32_t>(converted.size()), converted.data());
}

void TData::WriteBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count,
                           const void* source, bool sourceIsUnicode) {
  WriteBlob(GetBlob(field, recBuf), position, count, source, sourceIsUnicode);
  SetNull(field, recBuf, false);
}

// Answers the new size in the blob's own form, which can differ from the size passed in.
uint32_t TData::TruncateBlob(TBlob* blob, uint32_t size, bool asUnicode) {
  blob->EnableRollback();
  if (asUnicode != blob->IsUnicode() && size != 0)
    size = asUnicode ? blob->WidePosToAnsiPos(size) : blob->AnsiPosToWidePos(size);
  blob->Truncate(size);
  return size;
}

void TData::TruncateBlobField(TFieldDesc* field, void* recBuf, uint32_t size, bool asUnicode) {
  // A blob cut down to nothing turns the field null.
  if (TruncateBlob(GetBlob(field, recBuf), size, asUnicode) == 0) SetNull(field, recBuf, true);
}

uint32_t TData::GetBlobSize(TBlob* blob, bool fromRollback, bool asUnicode) {
  UseRollbackGuard g(blob, fromRollback);
  if (asUnicode == blob->IsUnicode()) return blob->GetDataSize();
  return asUnicode ? blob->GetWideTextSize() : blob->GetAnsiTextSize();
}

uint32_t TData::GetFieldBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool asUnicode) {
  // A null field reports 0 without asking for its blob, which GetBlob would refuse if the slot
  // were empty.
  if (GetNull(field, recBuf)) return 0;
  return GetBlobSize(GetBlob(field, recBuf), fromRollback, asUnicode);
}

// Shrinking translates the position through the existing text. Growing has no text to go by, so it
// counts one ANSI byte for two wide bytes: from a wide size of 12 to 20, an ANSI blob gains 4
// bytes.
void TData::SetBlobSize(TBlob* blob, uint32_t size, bool onRollback, bool asUnicode) {
  UseRollbackGuard g(blob, onRollback);
  if (asUnicode == blob->IsUnicode()) {
    blob->SetDataSize(size);
  } else if (asUnicode) {
    uint32_t c = blob->GetWideTextSize();
    if (size > c)
      blob->SetDataSize(blob->GetDataSize() + (size - c) / 2);
    else
      blob->SetDataSize(blob->WidePosToAnsiPos(size));
  } else {
    uint32_t c = blob->GetAnsiTextSize();
    if (size > c)
      blob->SetDataSize(blob->GetDataSize() + (size - c) * 2);
    else
      blob->SetDataSize(blob->AnsiPosToWidePos(size));
  }
}

void TData::SetFieldBlobSize(TFieldDesc* field, void* recBuf, uint32_t size, bool onRollback, bool asUnicode) {
  SetNull(field, recBuf, false);
  SetBlobSize(GetBlob(field, recBuf), size, onRollback, asUnicode);
}

void TData::SetCachedUpdates(bool value) {
  if (value == FCachedUpdates) return;
  // Pending changes are cancelled while the flag is still set. Switching cached updates off
  // therefore loses whatever was not committed.
  if (FCachedUpdates && !value) CancelUpdates();
  FCachedUpdates = value;
  SetFilterItemTypes(ItemTypesAllButDeleted);
}

// ---------------------------------------------------------------------------
// Parent and child

void TData::AttachToParent(TData* parent) {
  Close();
  if (!parent) return;
  try {
    FreeInternals();
    FOwnObjectListA.reset();
    FOwnObjectListB.reset();
    FOwnFields.reset();
    FOwnStringHeap.reset();
    FOwnFilter.reset();
    FObjectListA = parent->FObjectListA;
    FObjectListB = parent->FObjectListB;
    FFields = parent->FFields;
    FStringHeap = parent->FStringHeap;
    FFilter = parent->FFilter;
    FPrepared = parent->FPrepared;
    FHasBlobFields = parent->FHasBlobFields;
    FHasComplexFields = parent->FHasComplexFields;
    FDataSize = parent->FDataSize;
    FRecordSize = parent->FRecordSize;
    FCalcDataSize = parent->FCalcDataSize;
    FCalcRecordSize = parent->FCalcRecordSize;
    FRecordNoOffset = parent->FRecordNoOffset;
    FRecordCount = parent->FRecordCount;
    FBof = parent->FBof;
    FEof = parent->FEof;
    FParent = parent;
    parent->AddChild(this);
  } catch (...) {
    DetachFromParent();
    throw;
  }
}

// Leaves the parent and gets fresh, empty internals, even if the removal raises, so the borrowed
// pointers are never kept.
void TData::DetachFromParent() {
  if (!FParent) return;
  TData* parent = FParent;
  try {
    parent->RemoveChild(this);
  } catch (...) {
    FParent = nullptr;
    CreateInternals();
    throw;
  }
  FParent = nullptr;
  CreateInternals();
}

void TData::AddChild(TData* child) { FChildren.push_back(child); }

void TData::DetachChildren() {
  // Children must not share internals with a record set that is going away.
  while (!FChildren.empty()) {
    TData* child = FChildren.back();
    try {
      child->Close();
    } catch (...) {
    }
    // An active child has detached itself in Close. One that is still listed is detached here, and
    // removing it regardless of errors makes sure that the loop ends.
    if (!FChildren.empty() && FChildren.back() == child) {
      try {
        child->DetachFromParent();
      } catch (...) {
      }
      RemoveChild(child);
      child->FParent = nullptr;
    }
  }
}

void TData::RemoveChild(TData* child) {
  auto it = std::find(FChildren.begin(), FChildren.end(), child);
  if (it != FChildren.end()) FChildren.erase(it);
}

void TData::SyncChildren() {
  // Works on a copy, as a child may leave the list during the call.
  std::vector<TData*> children = FChildren;
  for (TData* c : children) c->SyncWithParent();
}

void TData::NotifyChildren() {
  std::vector<TData*> children = FChildren;
  for (TData* c : children) c->ParentDataChanged();
}

// Created on first use. The mutex is recursive, so a handler called under it in CloseChildren can
// lock it again on the same thread.
std::recursive_mutex& TData::LockChildren() {
  if (!FChildrenLock) FChildrenLock = std::make_unique<std::recursive_mutex>();
  return *FChildrenLock;
}

void TData::CloseChildren() {
  if (FChildren.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(LockChildren());
  // Goes backwards because closing a child removes it from the list. The index is checked again in
  // case more than one has left.
  for (size_t i = FChildren.size(); i-- > 0;) {
    if (i >= FChildren.size()) continue;
    TData* child = FChildren[i];
    // A child with a handler decides for itself what the closing of its parent means, and Close is
    // not called for it here.
    if (child->OnParentClose)
      child->OnParentClose();
    else
      child->Close();
  }
}

// Attaching fills in the other's plain pointers and layout. The link is then undone by hand, since
// DetachFromParent would replace those pointers with empty internals. Ownership follows, and this
// record set starts again with new ones.
void TData::TransferInternalsTo(TData* other) {
  other->AttachToParent(this);
  other->FParent = nullptr;
  RemoveChild(other);
  // The other keeps the former internals as its own.
  other->FOwnObjectListA.reset(FOwnObjectListA.release());
  other->FOwnObjectListB.reset(FOwnObjectListB.release());
  other->FOwnFields.reset(FOwnFields.release());
  other->FOwnStringHeap.reset(FOwnStringHeap.release());
  other->FOwnFilter.reset(FOwnFilter.release());
  CreateInternals();
}

// ---------------------------------------------------------------------------
// Filter text

void TData::SetFilterText(const std::string& text) {
  // The filter of an attached child is its parent's, so the call is ignored.
  if (HasParentData()) return;
  if (!FFilter) {
    FOwnFilter = std::make_unique<TFilter>(this, std::string());
    FFilter = FOwnFilter.get();
  }
  FFilter->FreeExpression();
  FFilter->Text = text;
  // On a closed record set the text is merely stored, and Open parses it later.
  if (FActive) FFilter->Parse();
}

std::string TData::GetFilterText() const { return FFilter ? FFilter->Text : std::string(); }

// Null when there is no filter, and also when its text has not been parsed.
TExpressionNode* TData::GetFilterExpression() const { return FFilter ? FFilter->Expression : nullptr; }
