// Smart fetch of the provider record set.
//
// An open in smart-fetch mode passes three states: sfMetaInfo describes the
// statement's fields from a variant of it that returns no rows; sfKeyOnly
// runs the statement reading only the key (and extra) columns and loads
// every row in that form (fetch status fsNotFetched); sfDataByKey is the
// open state, in which the first read of a field that the key rows do not
// hold reads a batch of complete rows by their key values (optFetchRows
// rows around the row touched, one statement with one OR-joined key
// condition per row) into a separate block, and copies each into its row.
// A row the database no longer returns is dropped from the record set.
//
// Three fields follow the changed bits in every record while smart fetch is
// on: the fetch status (1 byte), the reference slot (32-bit, -1 for none)
// and the key item (the item whose record holds the row). A complete row
// whose values copies of its record share owns a reference slot: a used
// byte and a count byte in which 101 stands for one reference.
#include <cstring>

#include "platform/Format.h"
#include "platform/Strings.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/DASQLGenerator.h"

namespace {

// Switches the command's parameter scan off for a scope: statements set
// meanwhile keep the command's parameters and bind them by position.
class TCreateParamsOff {
public:
  explicit TCreateParamsOff(TCRCommand& command) : FCommand(command) { FCommand.SetCreateParamsQuietly(false); }
  ~TCreateParamsOff() { FCommand.SetCreateParamsQuietly(true); }
  TCreateParamsOff(const TCreateParamsOff&) = delete;
  TCreateParamsOff& operator=(const TCreateParamsOff&) = delete;

private:
  TCRCommand& FCommand;
};

bool SameActualName(const TFieldDesc& a, const TFieldDesc& b, bool caseSensitive) {
  return caseSensitive ? a.ActualName == b.ActualName : AsciiSameText(a.ActualName, b.ActualName);
}

// Database type, length, scale, data type and actual name agree.
bool FieldsCorrespond(TFieldDesc* received, TFieldDesc* source, bool caseSensitive) {
  auto* r = dynamic_cast<TCRFieldDesc*>(received);
  auto* s = dynamic_cast<TCRFieldDesc*>(source);
  if (!r || !s) return false;
  return r->DBType == s->DBType && r->DBLength == s->DBLength && r->DBScale == s->DBScale &&
         r->DataType() == s->DataType() && SameActualName(*r, *s, caseSensitive);
}

[[noreturn]] void RaiseFieldsDiffer() {
  throw ESmartFetchError("Fields of received result set do not correspond to fields of source dataset");
}

}  // namespace

// ---------------------------------------------------------------------------
// Record fields and reference slots

TFetchedStatus TCRRecordSet::GetFetchedStatus(const void* recBuf) const {
  if (!FSmartFetchLayout || !recBuf) return fsFetched;
  return static_cast<TFetchedStatus>(static_cast<const uint8_t*>(recBuf)[FetchStatusOffset]);
}

void TCRRecordSet::SetFetchedStatus(void* recBuf, TFetchedStatus value) const {
  if (FSmartFetchLayout && recBuf) static_cast<uint8_t*>(recBuf)[FetchStatusOffset] = value;
}

int32_t TCRRecordSet::GetRefSlot(const void* recBuf) const {
  if (!FSmartFetchLayout || !recBuf) return -1;
  return ReadUnaligned<int32_t>(static_cast<const uint8_t*>(recBuf) + RefSlotOffset);
}

void TCRRecordSet::SetRefSlot(void* recBuf, int32_t value) const {
  if (FSmartFetchLayout && recBuf) WriteUnaligned<int32_t>(static_cast<uint8_t*>(recBuf) + RefSlotOffset, value);
}

PItemHeader TCRRecordSet::GetKeyItem(const void* recBuf) const {
  if (!FSmartFetchLayout || !recBuf) return nullptr;
  return static_cast<PItemHeader>(ReadPtr(static_cast<const uint8_t*>(recBuf) + KeyItemOffset));
}

void TCRRecordSet::SetKeyItem(void* recBuf, PItemHeader value) const {
  if (FSmartFetchLayout && recBuf) WritePtr(static_cast<uint8_t*>(recBuf) + KeyItemOffset, value);
}

int32_t TCRRecordSet::AllocRefSlot() {
  int32_t i = FNextRefSlot < 0 ? 0 : FNextRefSlot;
  for (;; ++i) {
    if (i >= static_cast<int32_t>(FRefSlots.size())) FRefSlots.resize(FRefSlots.size() + 64, {0, 0});
    if (FRefSlots[static_cast<size_t>(i)][0] == 0) break;
  }
  FRefSlots[static_cast<size_t>(i)][0] = 1;
  FNextRefSlot = i + 1;
  return i;
}

void TCRRecordSet::FreeRefSlot(int32_t index) {
  CRACCESS_ASSERT(index >= 0 && index < static_cast<int32_t>(FRefSlots.size()));
  FRefSlots[static_cast<size_t>(index)] = {0, 0};
  FNextRefSlot = index;
}

uint8_t& TCRRecordSet::RefSlotCount(int32_t index) {
  CRACCESS_ASSERT(index >= 0 && index < static_cast<int32_t>(FRefSlots.size()));
  return FRefSlots[static_cast<size_t>(index)][1];
}

void TCRRecordSet::AddRefRecord(void* recBuf) {
  if (SmartFetchState != sfDataByKey) {
    AddRefComplexFields(recBuf);
    return;
  }
  const int32_t slot = GetRefSlot(recBuf);
  if (slot < 0) {
    const int32_t made = AllocRefSlot();
    SetRefSlot(recBuf, made);
    AddRefComplexFields(recBuf);
    RefSlotCount(made) = 101;
  } else {
    uint8_t& count = RefSlotCount(slot);
    // One byte counts the references; a copy beyond its range shares the
    // values without being counted, as every copy shares them until the
    // row is given back.
    if (count < 255) ++count;
  }
}

void TCRRecordSet::ReleaseRecord(void* recBuf) {
  if (SmartFetchState != sfDataByKey) {
    FreeComplexFields(recBuf, true);
    return;
  }
  PItemHeader keyItem = GetKeyItem(recBuf);
  const int32_t slot = GetRefSlot(recBuf);
  CRACCESS_ASSERT(keyItem != nullptr && slot >= 0 && RefSlotCount(slot) >= 101);
  uint8_t* itemRec = ItemRecord(keyItem);
  uint8_t& count = RefSlotCount(slot);
  if (slot != GetRefSlot(itemRec)) {
    // A copy with a slot of its own.
    if (count == 101) {
      FreeComplexFields(recBuf, true);
      FreeRefSlot(slot);
      SetRefSlot(recBuf, -1);
    } else {
      --count;
    }
    return;
  }
  if (count == 101 && static_cast<uint8_t*>(recBuf) != itemRec) {
    // The last copy of a row that was given back: the values go with it.
    for (const auto& f : Fields()) {
      auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
      if (!field || !field->IsComplex() || field->HasParent() || field->FieldDescKind == fdkCalculated) continue;
      FreeComplexField(itemRec, field);
      std::memcpy(static_cast<uint8_t*>(recBuf) + field->DataOffset, itemRec + field->DataOffset, sizeof(void*));
      if (field->IsBlob() && !field->ReceivedWithKeys) WritePtr(itemRec + field->DataOffset, nullptr);
    }
    FreeRefSlot(slot);
    SetRefSlot(recBuf, -1);
    SetRefSlot(itemRec, -1);
    if (GetFetchedStatus(itemRec) == fsFree) {
      SetFetchedStatus(itemRec, fsNotFetched);
      SetFetchedStatus(recBuf, fsNotFetched);
    }
    return;
  }
  if (count > 101) --count;
}

bool TCRRecordSet::IsFieldInKeyRows(TFieldDesc* field) {
  if (!field) return false;
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  return field->FieldDescKind != fdkData || (f && f->HeldInKeyRows);
}

// ---------------------------------------------------------------------------
// Statements

void TCRRecordSet::PrepareSmartFetchSQL(PItemHeader firstItem, int32_t rowCount) {
  CRACCESS_ASSERT(SQLGenerator != nullptr);
  TCreateParamsOff noScan(*FCommand);
  if (!SmartFetchInfo) SmartFetchInfo = std::make_unique<TSmartFetchInfo>(*SQLGenerator);
  TSQLGenerator& generator = *SmartFetchInfo->Generator;
  switch (SmartFetchState) {
    case sfMetaInfo: FCommand->SetSQL(generator.GenerateSelectNoRowsSQL()); break;
    case sfKeyOnly: {
      std::string sql = KeySQLHandler ? KeySQLHandler() : std::string();
      if (sql.empty()) {
        std::vector<TCRFieldDesc*> extra;
        FieldsByNames(extra, FSmartFetchExtraFields, true);
        sql = generator.GenerateSmartFetchMetaInfoSQL(extra);
      }
      FCommand->SetSQL(sql);
      break;
    }
    case sfDataByKey: {
      if (KeyRowsChecked) {
        RemoveKeySearchParams();
      } else {
        SmartFetchInfo->KeyFields.clear();
        GetKeyFields(SmartFetchInfo->KeyFields, false);
        if (SmartFetchInfo->KeyFields.empty()) throw ESmartFetchError("Key fields not found");
        RemoveKeySearchParams();
        FCommand->SetSQL(SavedSQL);
        SmartFetchInfo->ParamsInfo.Clear();
        TDAParamsInfo& own = FCommand->ParamsInfo();
        for (int32_t i = 0; i < own.Count(); ++i) *SmartFetchInfo->ParamsInfo.Add() = *own.GetItem(i);
        generator.GenerateSmartFetchKeyOnlySQL(FCommand->GetSQL(), *SmartFetchInfo);
      }
      if (!firstItem || rowCount <= 0) throw ESmartFetchError("There is no data to fetch");
      const std::string sql =
          generator.GenerateSmartFetchDataByKeySQL(*SmartFetchInfo, FCommand->ParamsInfo(), firstItem, rowCount);
      FCommand->SetFinalSQL(sql);
      SmartFetchInfo->ParamsAdded = true;
      break;
    }
    default: CRACCESS_ASSERT_MSG(false, "Unknown smart fetch mode");
  }
  if (FCommand->GetSQL().empty()) throw ESmartFetchError("Only SELECT statement is allowed");
}

void TCRRecordSet::RemoveKeySearchParams() {
  if (!SmartFetchInfo || !SmartFetchInfo->ParamsAdded) return;
  TDAParamsInfo& positions = FCommand->ParamsInfo();
  TDAParamsInfo& own = SmartFetchInfo->ParamsInfo;
  int32_t i = 0;
  while (i < positions.Count()) {
    TDAParamInfo* p = positions.GetItem(i);
    if (i < own.Count() && own.GetItem(i)->ParamRef == p->ParamRef) {
      ++i;
      continue;
    }
    TParamDesc* param = p->ParamRef;
    positions.Delete(i);
    if (param) FCommand->Params().Remove(param);
    SmartFetchInfo->ParamsAdded = false;
  }
}

// ---------------------------------------------------------------------------
// Fields

void TCRRecordSet::InitFieldsAfterExecute() {
  switch (SmartFetchState) {
    case sfNone: InternalInitFields(); return;
    case sfMetaInfo:
      KeyRowsChecked = false;
      InternalInitFields();
      if (MetaInfoHandler) MetaInfoHandler();
      else AnalyzeSelectList(false);
      return;
    case sfKeyOnly:
    case sfDataByKey: {
      if (SmartFetchState == sfDataByKey && KeyRowsChecked) return;
      // The statement's fields are described into a list of their own and
      // compared with the record set's.
      TFieldDescs* own = FFields;
      FFields = FSmartFetchFieldDescs.get();
      try {
        InternalInitFieldDescs();
        AnalyzeSelectList(false);
        if (SmartFetchState == sfKeyOnly) CheckSmartFetchKeyFields(*FSmartFetchFieldDescs, *own);
        else CheckSmartFetchFields(*FSmartFetchFieldDescs, *own);
      } catch (...) {
        FFields = own;
        FSmartFetchFieldDescs->Clear();
        throw;
      }
      FFields = own;
      FSmartFetchFieldDescs->Clear();
      if (SmartFetchState == sfDataByKey) KeyRowsChecked = true;
      return;
    }
    default: CRACCESS_ASSERT(false);
  }
}

void TCRRecordSet::CheckSmartFetchKeyFields(TFieldDescs& received, TFieldDescs& source) {
  if (received.Count() == 0) throw ESmartFetchError("Key fields not found");
  for (const auto& f : source) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field) continue;
    field->ReceivedWithKeys = false;
    field->HeldInKeyRows = false;
    if (field->FieldDescKind != fdkCalculated) field->ActualFieldNo = -1;
  }
  const bool caseSensitive = FieldNamesCaseSensitive();
  for (const auto& r : received) {
    auto* field = dynamic_cast<TCRFieldDesc*>(source.FindField(r->Name));
    if (!field) throw ESmartFetchError("Key fields not found");
    if (!FieldsCorrespond(r.get(), field, caseSensitive)) RaiseFieldsDiffer();
    field->HeldInKeyRows = !FSmartFetchExtraFields.empty();
    field->ReceivedWithKeys = true;
    field->ActualFieldNo = r->ActualFieldNo;
  }
}

void TCRRecordSet::CheckSmartFetchFields(TFieldDescs& received, TFieldDescs& source) {
  if (received.Count() > source.Count()) RaiseFieldsDiffer();
  const bool caseSensitive = FieldNamesCaseSensitive();
  for (int i = 0; i < received.Count(); ++i) {
    if (!FieldsCorrespond(received[i], source[i], caseSensitive)) RaiseFieldsDiffer();
    source[i]->ActualFieldNo = received[i]->ActualFieldNo;
  }
  for (int i = received.Count(); i < source.Count(); ++i)
    if (source[i]->FieldDescKind == fdkData) RaiseFieldsDiffer();
}

// ---------------------------------------------------------------------------
// Reading complete rows

bool TCRRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
  if (SmartFetchState == sfDataByKey && !FInFetch) BeforeRecordChange(recBuf, field);
  return TMemData::GetNull(field, recBuf);
}

TSharedObject* TCRRecordSet::GetCompleteFieldObject(TFieldDesc* field, void* recBuf) {
  if (!FInFetch) BeforeRecordChange(recBuf, field);
  return GetObjectFromBuf(static_cast<uint8_t*>(recBuf) + field->DataOffset);
}

void TCRRecordSet::BeforeRecordChange(void* recBuf, TFieldDesc* field) {
  if (SmartFetchState != sfDataByKey || ByKeyFetching || IsFieldInKeyRows(field) || !recBuf ||
      GetFetchedStatus(recBuf) != fsNotFetched)
    return;
  PItemHeader keyItem = GetKeyItem(recBuf);
  if (!keyItem) return;
  // A copy may outlive its row: its key item is used only while it is a
  // row of this record set.
  if (!IsLiveItem(keyItem)) throw ESmartFetchError("Record is not found");
  const bool ownRecord = ItemRecord(keyItem) == recBuf;
  PItemHeader item = keyItem;
  bool removed = false;
  FetchByKeyBatch(item, removed);
  if (!item) throw ESmartFetchError("Record is not found");
  uint8_t* itemRec = ItemRecord(item);
  if (itemRec != recBuf) {
    // The row of an item's own record is gone; it is not filled with its
    // neighbour's row (the item's memory went back to the free list).
    if (ownRecord) throw ESmartFetchError("Record is not found");
    const int32_t slot = GetRefSlot(recBuf);
    if (slot >= 0) {
      uint8_t& count = RefSlotCount(slot);
      CRACCESS_ASSERT(count >= 101);
      if (count == 101) {
        FreeComplexFields(recBuf, true);
        FreeRefSlot(slot);
      } else {
        --count;
      }
    }
    AddRefRecord(itemRec);
    BlockManager().GetRecord(item, recBuf);
    SetKeyItem(recBuf, item);
  }
  if (removed && ByKeyRowsRemoved) ByKeyRowsRemoved();
  if (item != keyItem && !FSmartFetchExtraFields.empty()) throw ESmartFetchError("Record is not found");
}

void TCRRecordSet::FetchByKeyBatch(PItemHeader& item, bool& removed) {
  // Each pass removes at least the requested row, so the record count
  // bounds the passes.
  for (;;) {
    if (!item || GetFetchedStatus(ItemRecord(item)) != fsNotFetched) return;
    const int32_t rows = FFetchRows > 0 ? FFetchRows : 1;
    if (FSmartFetchReleaseRows) {
      PItemHeader c = ReleaseCursor;
      for (int32_t n = 0; c && n < rows; ++n, c = c->Next) {
        uint8_t* rec = ItemRecord(c);
        if (GetFetchedStatus(rec) != fsFetched) break;
        const int32_t slot = GetRefSlot(rec);
        bool stillShared = false;
        if (slot >= 0) {
          uint8_t& count = RefSlotCount(slot);
          if (count == 101) {
            if (FHasComplexFields) {
              for (const auto& f : Fields()) {
                auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
                if (field && field->IsComplex() && !field->HasParent() && field->FieldDescKind != fdkCalculated &&
                    !field->ReceivedWithKeys)
                  FreeComplexField(rec, field);
              }
            }
            FreeRefSlot(slot);
            SetRefSlot(rec, -1);
          } else {
            --count;
            stillShared = true;
          }
        }
        SetFetchedStatus(rec, stillShared ? fsFree : fsNotFetched);
        ReleaseCursor = c->Next;
      }
    }
    // The batch: the item, then forward, then backward, over rows that
    // hold only their keys.
    PItemHeader first = item;
    int32_t count = 1;
    for (PItemHeader n = item->Next; n && count < rows && GetFetchedStatus(ItemRecord(n)) == fsNotFetched;
         n = n->Next)
      ++count;
    for (PItemHeader p = item->Prev; p && count < rows && GetFetchedStatus(ItemRecord(p)) == fsNotFetched;
         p = p->Prev) {
      ++count;
      first = p;
    }
    ReleaseCursor = first;
    FetchDataByKey(first, count);
    // Rows the database did not return are dropped.
    bool requestedRemoved = false;
    PItemHeader it = first;
    for (int32_t n = 0; it && n < count; ++n) {
      if (it->Status == isDeleted && it->UpdateResult == urApplied) {
        PItemHeader neighbour = it->Next ? it->Next : it->Prev;
        if (it == item) {
          item = neighbour;
          requestedRemoved = true;
        }
        if (ReleaseCursor == it) ReleaseCursor = neighbour;
        RemoveItem(it);
        --FRecordCount;
        if (neighbour) ReorderItems(neighbour, roDelete);
        removed = true;
        // The walk continues at the neighbour (at the end of the chain the
        // predecessor, already looked at).
        it = neighbour;
        continue;
      }
      it = it->Next;
    }
    if (!requestedRemoved) return;
  }
}

void TCRRecordSet::FetchDataByKey(PItemHeader firstItem, int32_t rowCount) {
  ByKeyFetching = true;
  try {
    if (BeforeByKeyFetch) BeforeByKeyFetch(firstItem, rowCount);
    ResetCommand();
    if (ByKeyBlock) ByKeyBlock->UsedItems = 0;
    PrepareSmartFetchSQL(firstItem, rowCount);
    ExecuteAndInitFields(false);
    MergeByKeyRows(firstItem, rowCount);
  } catch (...) {
    ByKeyFetching = false;
    if (ByKeyBlock && ByKeyBlock->UsedItems > 0) {
      ReleaseBlockRows(ByKeyBlock);
      InitBlockObjectFields(ByKeyBlock);
      ByKeyBlock->UsedItems = 0;
    }
    try {
      if (AfterByKeyFetch) AfterByKeyFetch();
    } catch (...) {
      // the read's own error is the one reported
    }
    throw;
  }
  ByKeyFetching = false;
  if (AfterByKeyFetch) AfterByKeyFetch();
}

void TCRRecordSet::MergeByKeyRows(PItemHeader firstItem, int32_t rowCount) {
  std::vector<bool> matched;
  std::vector<TCRFieldDesc*> keys;
  const int32_t used = ByKeyBlock ? ByKeyBlock->UsedItems : 0;
  if (ByKeyBlock) {
    matched.assign(static_cast<size_t>(used), false);
    GetKeyFields(keys, false);
  }
  auto sameKeys = [this, &keys](void* a, void* b) {
    for (TCRFieldDesc* key : keys) {
      const bool nullA = TMemData::GetNull(key, a);
      const bool nullB = TMemData::GetNull(key, b);
      if (nullA || nullB) {
        if (nullA != nullB) return false;
        continue;
      }
      if (CompareRecords(a, b, key, TCompareOptions()) != 0) return false;
    }
    return true;
  };
  PItemHeader item = firstItem;
  for (int32_t n = 0; n < rowCount && item; ++n, item = item->Next) {
    if (item->ItemMark != ItemMarkUsed) continue;
    uint8_t* rec = ItemRecord(item);
    if (GetFetchedStatus(rec) != fsNotFetched) continue;
    PItemHeader match = nullptr;
    for (int32_t j = 0; j < used && !keys.empty(); ++j) {
      if (matched[static_cast<size_t>(j)]) continue;
      PItemHeader candidate = BlockManager().BlockItem(ByKeyBlock, j);
      if (sameKeys(rec, ItemRecord(candidate))) {
        matched[static_cast<size_t>(j)] = true;
        match = candidate;
        break;
      }
    }
    if (!match) {
      item->Status = isDeleted;
      item->UpdateResult = urApplied;
      item->FilterResult = fsOmitted;
      continue;
    }
    FreeComplexFields(rec, true);
    BlockManager().CopyRecord(match, item);
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    SetFetchedStatus(rec, fsFetched);
    SetRefSlot(rec, -1);
    SetKeyItem(rec, item);
    AddRefRecord(rec);
  }
  if (ByKeyBlock && used > 0) {
    // The rows hand their references to the items they were copied into.
    ReleaseBlockRows(ByKeyBlock);
    InitBlockObjectFields(ByKeyBlock);
    ByKeyBlock->UsedItems = 0;
  }
}
