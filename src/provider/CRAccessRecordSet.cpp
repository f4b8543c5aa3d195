/*
 * Runs a command, pulls its rows block by block into an in-memory chain of items, and works out
 * which table and columns edits go to. An open goes from InternalOpen through OpenCommand to
 * InitFieldsAndFetch; navigation later asks for more rows, which FetchMore, FetchBlock and
 * LinkBlockItems supply. The command's cursor state tells these steps how far the result has been
 * read, and SmartFetchState turns the same path to metadata, key rows or rows by key. Updating
 * information is built after the fields exist and cached until it is reset. The connection's
 * methods at the end of the fetch code keep one internal record set for reuse.
 */
#include "provider/CRAccessRecordSet.h"

#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"
#include "foundation/CRParser.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "provider/CRAccessConnection.h"
#include "provider/DASQLGenerator.h"

// ---------------------------------------------------------------------------
// Construction

TCRRecordSet::TCRRecordSet() = default;

// Separate from the constructor because CreateCommand must reach the derived class: a call made
// during base construction would run this class's version, which only raises. The override has to
// leave a command in FCommand before it returns.
void TCRRecordSet::AfterConstruction() {
  CreateCommand();
  CRACCESS_ASSERT(FCommand != nullptr);
  // The command supplies the class of the table entries, so it has to exist by now.
  FTablesInfo = std::make_unique<TCRTablesInfo>(&FCommand->GetTableInfoClass());
  FSmartFetchFieldDescs = std::make_unique<TFieldDescs>();
  TCRMapRulesClassRef rulesClass = FCommand->GetMapRulesClass();
  if (rulesClass) FOwnMapRules = rulesClass();
}

// Close and FreeData may throw, and an exception leaving a destructor would end the program, so
// each is caught on its own and the later steps still run. Virtual calls made from here stop at
// this class, since the derived part is already gone.
TCRRecordSet::~TCRRecordSet() {
  try {
    Close();
  } catch (...) {
  }
  FreeFetchBuffer();
  // The rows go before the command and the tables info they may refer to.
  try {
    FreeData();
  } catch (...) {
  }
  FCommand.reset();
  FTablesInfo.reset();
}

void TCRRecordSetDeleter::operator()(TCRRecordSet* recordSet) const { delete recordSet; }

void TCRRecordSet::CreateCommand() { RaiseAbstractError(); }

void TCRRecordSet::SetCommand(std::unique_ptr<TCRCommand> command) { FCommand = std::move(command); }

// Null as long as there is no command, so callers test the result before using it.
TCRConnection* TCRRecordSet::GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }

// The statement is finalized while the cursor state still describes it; only then is the state set
// to inactive and the command type forgotten.
void TCRRecordSet::ResetCommand() {
  FCommand->FinalizeStatement();
  FCommand->SetCursorState(csInactive);
  FCommand->SetCommandType(ctUnknown);
}

void TCRRecordSet::SetComponent(void* component) { FCommand->Component = component; }
void* TCRRecordSet::GetComponent() const { return FCommand->Component; }

// For a ctCursor command the fields are described during Prepare instead of after an execution.
bool TCRRecordSet::NeedInitFieldsOnPrepare() { return FCommand->GetCommandType() == ctCursor; }

// May be called repeatedly: free accepts null, and the pointer and size are reset together.
// Whatever allocates FFetchBuffer must use the malloc family.
void TCRRecordSet::FreeFetchBuffer() {
  std::free(FFetchBuffer);
  FFetchBuffer = nullptr;
  FFetchBufferSize = 0;
}

// Reports no rows, which FetchBlock takes as the end of the data. A provider's version fills the
// block's records and returns how many it wrote, from 0 to the block's ItemCount.
void TCRRecordSet::FetchNextRow(PBlockHeader, bool, int32_t& rowsFetched) { rowsFetched = 0; }

// Unlike Unprepare, this leaves FTablesInfo as it is.
void TCRRecordSet::ForceUnprepare() {
  InternalUnprepare();
  FPrepared = false;
}

// An inactive cursor counts as complete just like a fetched one, since neither can deliver another
// row.
bool TCRRecordSet::IsFetchComplete() {
  CRACCESS_ASSERT(FCommand != nullptr);
  TCursorState state = FCommand->GetCursorState();
  return state == csInactive || state == csFetched;
}

bool TCRRecordSet::IsCursorCommand() { return FCommand->GetCommandType() == ctCursor; }

void TCRRecordSet::SetConnection(TCRConnection* connection) { FCommand->SetConnection(connection); }

void TCRRecordSet::SetTransaction(TCRTransaction* transaction) { FCommand->SpareHook(transaction); }

void TCRRecordSet::SetSQL(const std::string& sql) { FCommand->SetSQL(sql); }

// The command may not exist yet when this is called, hence the test.
void TCRRecordSet::SetTrimFixedChar(bool value) {
  TMemData::SetTrimFixedChar(value);
  if (FCommand) FCommand->TrimFixedChar = value;
}

// ---------------------------------------------------------------------------
// Options

bool TCRRecordSet::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optUniDirectional:
      FUniDirectional = OptToBool(value);
      // A unidirectional set refills a single block, so reading everything ahead would overwrite
      // rows nobody has seen.
      if (FUniDirectional) FFetchAll = false;
      return true;
    case optFetchRows: {
      int32_t rows = OptToInt(value);
      // The upper limit is what fits the uint16_t block size passed to AllocBlock. Zero is
      // accepted here and becomes one row per block when the block is allocated.
      if (rows < 0 || rows > 0xFFFF) throw ERangeError(Format("Invalid FetchRows value: %d", rows));
      if (rows != FFetchRows) {
        // The buffer belongs to the old row count. FetchBlock allocates another one together with
        // the next new block; setting the same count again keeps the buffer.
        FreeFetchBuffer();
        FFetchRows = rows;
      }
      return true;
    }
    case optFetchAll:
      // While the lock is on, the request is dropped but still reported as handled. Without it,
      // FUniDirectional still wins: the flag stays false whatever value is asked for.
      if (!FLockFetchAll) FFetchAll = OptToBool(value) && !FUniDirectional;
      return true;
    case optKeepLongStrings: FKeepLongStrings = OptToBool(value); return true;
    case optInlineVarBytes: FInlineVarBytes = OptToBool(value); return true;
    case optIndexFieldNames: SetIndexFieldNames(OptToStr(value)); return true;
    case optReadOnly: FReadOnly = OptToBool(value); return true;
    case optLockFetchAll: FLockFetchAll = OptToBool(value); return true;
    case optFieldsInfoForJoins: FFieldsInfoForJoins = OptToBool(value); return true;
    case optReadFieldDefaults: FReadFieldDefaults = OptToBool(value); return true;
    case optFieldOrigins: FFieldOrigins = OptToByte(value); return true;
    // Accepted without effect, so that it does not end in the unknown option branch.
    case optRecordSetOption41: return true;
    case optEncryptedFields: FEncryptedFields = OptToStr(value); return true;
    case optGeneratorReadOnly: FGeneratorReadOnly = OptToBool(value); return true;
    case optOtherTablesReadOnly: FOtherTablesReadOnly = OptToBool(value); return true;
    case optKeyFields:
      FKeyFields = OptToStr(value);
      // The cached key fields were derived from the old list.
      ClearKeyFieldsCache();
      return true;
    case optUpdatingTable:
      FUpdatingTable = OptToStr(value);
      // The reset drops the table index and the identity field. An open set resolves them again at
      // once, so a wrong table name raises here; a closed one waits for InitUpdatingInfo.
      ResetUpdatingTable();
      if (FActive) {
        ResolveUpdatingTable();
        DetectIdentityField();
      }
      return true;
    case optSmartFetchExtraFields: FSmartFetchExtraFields = OptToStr(value); return true;
    case optSmartFetchReleaseRows: FSmartFetchReleaseRows = OptToBool(value); return true;
    case optChangedBits: FChangedBits = OptToBool(value); return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}

// Covers fewer options than SetOption: optFetchRows or optUniDirectional, for example, can be set
// but ends in the default branch here.
bool TCRRecordSet::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optFetchAll: value = OptFromBool(FFetchAll); return true;
    case optReadOnly: value = OptFromBool(FReadOnly); return true;
    case optFieldsInfoForJoins: value = OptFromBool(FFieldsInfoForJoins); return true;
    case optReadFieldDefaults: value = OptFromBool(FReadFieldDefaults); return true;
    case optFieldOrigins: value = OptFromInt64(FFieldOrigins); return true;
    case optGeneratorReadOnly: value = OptFromBool(FGeneratorReadOnly); return true;
    case optOtherTablesReadOnly: value = OptFromBool(FOtherTablesReadOnly); return true;
    case optKeyFields: value = OptFromStr(FKeyFields); return true;
    case optChangedBits: value = OptFromBool(FChangedBits); return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}

// ---------------------------------------------------------------------------
// Preparing, opening, executing

void TCRRecordSet::InternalPrepare() { FCommand->Prepare(); }

void TCRRecordSet::InternalUnprepare() { FCommand->Unprepare(); }

void TCRRecordSet::Prepare() {
  if (FPrepared) return;
  TMemData::Prepare();
  // Other commands get their fields in InitFieldsAndFetch, once they have been executed.
  if (NeedInitFieldsOnPrepare()) {
    try {
      InternalInitFields();
      FPrepared = true;
    } catch (...) {
      FPrepared = false;
      try {
        // A second failure during the cleanup is swallowed, so the caller sees the error that
        // stopped the field description.
        InternalUnprepare();
      } catch (...) {
      }
      throw;
    }
  }
}

// The table entries are cleared on both paths, so a failed unprepare does not leave entries of the
// old statement behind.
void TCRRecordSet::Unprepare() {
  try {
    TMemData::Unprepare();
  } catch (...) {
    FTablesInfo->Clear();
    throw;
  }
  FTablesInfo->Clear();
}

// With smart fetch the open has two passes: the first statement only serves to build the fields,
// the second loads the key rows. The state then moves to sfDataByKey, and full rows are read later
// by key. The disableInitFields argument has no effect on that path.
void TCRRecordSet::InternalOpen(bool disableInitFields) {
  if (SmartFetchState == sfNone) {
    OpenCommand(disableInitFields);
    return;
  }
  CRACCESS_ASSERT(!FPrepared);
  // PrepareSmartFetchSQL puts other statements into the command, so the input SQL is kept for
  // RestoreSavedSQL.
  SavedSQL = FCommand->GetInputSQL();
  try {
    SmartFetchState = sfMetaInfo;
    PrepareSmartFetchSQL(nullptr, 0);
    InitFieldsAfterExecute();
    SmartFetchState = sfKeyOnly;
    PrepareSmartFetchSQL(nullptr, 0);
    OpenCommand(false);
    // Set only after OpenCommand has loaded the keys: from here on FetchBlock sends every read to
    // the by-key block and adds nothing to the chain.
    SmartFetchState = sfDataByKey;
  } catch (...) {
    try {
      RestoreSavedSQL();
    } catch (...) {
      // the open's own error is the one reported
    }
    throw;
  }
}

// SavedSQL is cleared and the parameter setting put back to true on success and on failure alike.
// An empty SavedSQL is how InternalClose knows there is nothing to restore. The search parameters
// go before the old text is set.
void TCRRecordSet::RestoreSavedSQL() {
  FCommand->SetCreateParamsQuietly(false);
  try {
    RemoveKeySearchParams();
    FCommand->SetSQL(SavedSQL);
  } catch (...) {
    FCommand->SetCreateParamsQuietly(true);
    SavedSQL.clear();
    throw;
  }
  FCommand->SetCreateParamsQuietly(true);
  SavedSQL.clear();
}

void TCRRecordSet::OpenCommand(bool disableInitFields) {
  FCanceled = false;
  // Flags left from an earlier run would harm the new one: with FEndReached still true,
  // LinkBlockItems would not count the fetched rows.
  FEndReached = false;
  FEof = false;
  try {
    ExecuteAndInitFields(disableInitFields);
  } catch (...) {
    try {
      // Relies on the order of the cursor states: a cursor that got as far as csExecuted goes back
      // to where it stood before the open, csPrepared for a prepared set and csInactive otherwise.
      if (FCommand->GetCursorState() >= csExecuted) FCommand->SetCursorState(FPrepared ? csPrepared : csInactive);
      // Only a preparation made implicitly by this open is undone; one the caller made stays.
      if (!FPrepared) InternalUnprepare();
    } catch (...) {
      // the open's own error is the one reported
    }
    throw;
  }
}

void TCRRecordSet::ExecuteAndInitFields(bool disableInitFields) {
  // ExecuteCommand decides between one execution and a batch.
  ExecuteCommand(FCommand->BatchCount(), FCommand->BatchOffset());
  InitFieldsAndFetch(disableInitFields);
}

// The fields have to be in place before the first fetch, because blocks are allocated and filled
// according to the record layout.
void TCRRecordSet::InitFieldsAndFetch(bool disableInitFields) {
  if (!disableInitFields || AlwaysInitFieldsAfterExecute()) {
    // A set that is already prepared keeps its fields, unless descriptions are still needed or
    // smart fetch has changed the statement.
    if (!FPrepared || NeedInitFieldDescs() || SmartFetchState != sfNone) InitFieldsAfterExecute();
  }
  // Smart fetch loads every key row at open (the command moves on to the
  // by-key statements afterwards), and a by-key read fills its one block.
  if (SmartFetchState == sfDataByKey) Fetch(false);
  else if (FFetchAll || SmartFetchState == sfKeyOnly) FetchAll();
  else Fetch(false);
}

void TCRRecordSet::ExecuteCommand(int32_t iters, int32_t offset) {
  TCRCommand* cmd = FCommand.get();
  // One iteration at offset 0 still becomes a batch when the first parameter holds an array of
  // more than one value. Only that first parameter is looked at, so it stands for the others.
  if (iters != 1 || offset != 0 || (cmd->Params().Count() > 0 && cmd->Params()[0]->GetArraySize() > 1)) {
    cmd->ExecuteBatch(iters, offset);
  } else {
    // The batch options are set to one iteration at offset 0, so values left by an earlier batch
    // do not carry over into this execution.
    cmd->SetOption(optBatchCount, OptFromInt(1));
    cmd->SetOption(optBatchOffset, OptFromInt(0));
    cmd->Execute();
  }
  FCanceled = false;
}

void TCRRecordSet::InternalClose() {
  // The next InitUpdatingInfo has to analyze the statement again.
  UpdatingInfoReady = false;
  FEndReached = false;
  FreeFetchBuffer();
  if (SmartFetchState != sfNone && !SavedSQL.empty()) {
    // The state returns to sfMetaInfo and not to sfNone, so the next InternalOpen takes the smart
    // fetch path again.
    SmartFetchState = sfMetaInfo;
    RestoreSavedSQL();
  }
}

void TCRRecordSet::FreeData() {
  ReleaseCursor = nullptr;
  FRefSlots.clear();
  FNextRefSlot = 0;
  // Its rows gave their references away after each by-key read.
  if (ByKeyBlock) {
    // This block lies outside the item chain, so it is freed separately, with the same flag that
    // FetchByKeyBlock passes when allocating it.
    BlockManager().FreeBlock(ByKeyBlock, true);
    ByKeyBlock = nullptr;
  }
  TMemData::FreeData();
}

// The short way keeps the statement prepared and the fields described: the cursor drops back to
// csPrepared, the rows are discarded and the command runs again with field initialization
// disabled. A child does nothing, since its rows come from its parent.
void TCRRecordSet::Reopen() {
  if (FParent) return;
  if (NeedsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
  FreeData();
  InitData();
  InternalOpen(true);
  // The filter has to be evaluated again because the items are new.
  if (HasItemFilter()) FilterUpdated();
}

bool TCRRecordSet::NeedConvertEOL() {
  TCRConnection* c = GetConnection();
  return c && c->FConvertEOL;
}

// The casts to TCRFieldDesc in the updating code find their fields because this factory makes that
// type.
std::unique_ptr<TFieldDesc> TCRRecordSet::CreateFieldDesc() { return std::make_unique<TCRFieldDesc>(); }

// Sorting needs the whole result in memory, while a unidirectional set holds one block at a time.
void TCRRecordSet::CheckIndexFieldNames() {
  if (FUniDirectional) throw Exception("IndexFieldNames must be empty when UniDirectional is True");
}

// The connection's default sort type replaces the base one; without a connection the base value
// stays.
std::unique_ptr<TSortColumn> TCRRecordSet::InitSortColumn() {
  std::unique_ptr<TSortColumn> column = TMemData::InitSortColumn();
  if (TCRConnection* c = GetConnection()) column->SortType = static_cast<TSortType>(c->FDefaultSortType);
  return column;
}

// ---------------------------------------------------------------------------
// Block fetch

void TCRRecordSet::CheckOpenCanceled(bool& cancel) {
  // A canceled open is reported by the exception; cancel itself comes back false from here.
  if (FCanceled) throw Exception("Query opening was canceled during data fetching");
  cancel = false;
}

void TCRRecordSet::FetchAll() {
  while (Fetch(false)) {
  }
}

// Returns true when rows were added. The locks are held in smart pointers because they are taken
// only if there are children, yet must last until the function returns.
bool TCRRecordSet::FetchMore(bool fetchBack) {
  std::unique_ptr<std::lock_guard<std::recursive_mutex>> ownLock;
  if (!FChildren.empty()) ownLock = std::make_unique<std::lock_guard<std::recursive_mutex>>(LockChildren());
  if (auto* parent = dynamic_cast<TMemData*>(FParent)) {
    // A child's rows are its parent's: the parent fetches.
    std::unique_ptr<std::lock_guard<std::recursive_mutex>> parentLock;
    if (!parent->FChildren.empty())
      parentLock = std::make_unique<std::lock_guard<std::recursive_mutex>>(parent->LockChildren());
    return parent->FetchMore(fetchBack);
  }
  bool result = false;
  TCRCommand* cmd = FCommand.get();
  TCursorState state = cmd->GetCursorState();
  // An inactive or fully fetched cursor is not touched, and the call returns false.
  if (state != csInactive && state != csFetched) {
    bool cancel = false;
    CheckOpenCanceled(cancel);
    if (cancel) return false;
    try {
      result = FetchBlock(fetchBack);
    } catch (...) {
      // The end is marked in the direction of the failed fetch, so navigation stops there and does
      // not repeat it. Listeners are told before the error goes on.
      if (fetchBack) FBof = true;
      else FEof = true;
      NotifyListeners();
      throw;
    }
    NotifyListeners();
  }
  // Once the last row is in memory the statement may be given up early. The command type is saved
  // and set again because it must outlive the unprepare.
  if (cmd->GetCursorState() == csFetched && NeedUnprepareAfterFetch()) {
    TCommandType type = cmd->GetCommandType();
    InternalUnprepare();
    cmd->SetCommandType(type);
    FPrepared = false;
  }
  return result;
}

void TCRRecordSet::InitBlockObjectFields(PBlockHeader block) {
  // The object pointers in a block are not valid until written. They are nulled before the fetch,
  // so that releasing the rows after a failure does not follow stale values. Calculated fields and
  // fields nested in a parent are left out.
  if (!FHasComplexFields) return;
  for (int i = 0; i < block->ItemCount; ++i) {
    uint8_t* rec = ItemRecord(BlockManager().BlockItem(block, i));
    for (const auto& f : Fields())
      if (f && f->IsComplex() && f->FieldDescKind != fdkCalculated && !f->HasParent())
        WritePtr(rec + f->DataOffset, nullptr);
  }
}

void TCRRecordSet::ReleaseBlockRows(PBlockHeader block) {
  // Goes over every slot, filled or not, so InitBlockObjectFields must have run on the block
  // before.
  if (!FHasComplexFields) return;
  for (int i = 0; i < block->ItemCount; ++i)
    FreeComplexFields(ItemRecord(BlockManager().BlockItem(block, i)), true);
}

namespace {
// Takes the slots of a block off the free list (before the block is filled
// again).
void UnlinkFreeSlots(TBlockManager& bm, PBlockHeader block) {
  PItemHeader it = bm.FirstFree;
  while (it) {
    // Read before the unlink, which may change the item's own links.
    PItemHeader next = it->Next;
    if (it->Block == block) bm.UnlinkFreeItem(it);
    it = next;
  }
}
}  // namespace

// Returns true when a block of rows joined the chain. Either a new block is allocated and
// appended, or the first block is emptied and filled again; on an error both cases are undone
// differently, which is what reused is for.
bool TCRRecordSet::FetchBlock(bool fetchBack) {
  TCRCommand* cmd = FCommand.get();
  if (cmd->GetCursorState() < csFetching) cmd->SetCursorState(csFetching);
  if (!CanFetchBlock(fetchBack)) return false;
  if (SmartFetchState == sfDataByKey) return FetchByKeyBlock();

  TBlockManager& bm = BlockManager();
  const bool reused = bm.FirstBlock && (FUniDirectional || ReuseFetchBlock());
  PBlockHeader block = nullptr;
  if (!reused) {
    // A block holds at least one row.
    bm.AllocBlock(block, static_cast<uint16_t>(FFetchRows > 0 ? FFetchRows : 1));
    // The block is not yet known to the chain, so it has to be freed here if the buffer cannot be
    // allocated.
    if (!FFetchBuffer) {
      try {
        AllocFetchBuffer();
      } catch (...) {
        bm.FreeBlock(block);
        throw;
      }
    }
  } else {
    block = bm.FirstBlock;
    // Old objects are released before InitBlockObjectFields nulls their pointers; the other way
    // round they would leak. The slots leave the free list so that none is handed out for an
    // insert while it holds a fetched row.
    ReleaseBlockRows(block);
    UnlinkFreeSlots(bm, block);
    // The chain lived in this block.
    FFirstItem = FLastItem = FCurrentItem = nullptr;
  }
  InitBlockObjectFields(block);
  // Kept to undo a linking that fails half way. For a reused block the chain ends are already null
  // at this point.
  PItemHeader oldFirst = FFirstItem;
  PItemHeader oldLast = FLastItem;
  const int32_t oldRecordCount = FRecordCount;
  const int32_t oldFetchedRows = FFetchedRows;
  bool linked = false;
  try {
    FInFetch = true;
    int32_t rows = 0;
    FetchNextRow(block, fetchBack, rows);
    FInFetch = false;
    CRACCESS_ASSERT(rows >= 0 && rows <= block->ItemCount);
    FRowsFetched = rows;
    if (rows > 0) {
      LinkBlockItems(block, rows, fetchBack);
      // Set only after LinkBlockItems has returned. If AfterFetchBlock throws later, the rows stay
      // in the chain and the undo below is skipped.
      linked = true;
      AfterFetchBlock(block, fetchBack);
      if (IsFetchComplete()) FreeFetchBuffer();
      return true;
    }
    ReleaseBlockRows(block);
    // A reused block is kept even when it received no rows, because it is still the manager's
    // first block.
    if (!reused) bm.FreeBlock(block);
    FreeFetchBuffer();
    AfterFetchNoRows(fetchBack);
    if (!bm.FirstBlock) InitData();
    return false;
  } catch (...) {
    // Whatever the engine raised, the chain is made whole first.
    FInFetch = false;
    if (!linked) {
      // The block's rows never joined the chain (linking may have failed
      // half way, in a filter or a calculated field): drop them, take the
      // block's slots off the free list and its rows out of the counts, and
      // free the block unless it is the reused one that still holds the
      // chain's memory.
      ReleaseBlockRows(block);
      UnlinkFreeSlots(bm, block);
      FRecordCount = oldRecordCount;
      FFetchedRows = oldFetchedRows;
      if (!reused) {
        bm.FreeBlock(block);
        FFirstItem = oldFirst;
        FLastItem = oldLast;
        // The old ends may have been linked to rows of the block just freed, so those links are
        // cut.
        if (FFirstItem) FFirstItem->Prev = nullptr;
        if (FLastItem) FLastItem->Next = nullptr;
      } else {
        FFirstItem = FLastItem = FCurrentItem = nullptr;
      }
    }
    try {
      // Rethrown inside its own try to get at the error as a std::exception. If
      // HandleFetchException accepts it, the fetch just returns false; errors of other types pass
      // through.
      throw;
    } catch (const std::exception& e) {
      if (!HandleFetchException(e)) throw;
    }
    return false;
  }
}

bool TCRRecordSet::FetchByKeyBlock() {
  // Rows read by key go into one block of their own, outside the chain;
  // only a by-key read fills it.
  if (!ByKeyFetching) return false;
  TBlockManager& bm = BlockManager();
  const auto rows = static_cast<uint16_t>(FFetchRows > 0 ? FFetchRows : 1);
  // A block that is too small is replaced, a larger one is kept. With a block of 25 slots, raising
  // FFetchRows to 100 allocates a new one, while lowering it to 10 does not.
  if (ByKeyBlock && ByKeyBlock->ItemCount < rows) {
    ReleaseBlockRows(ByKeyBlock);
    bm.FreeBlock(ByKeyBlock, true);
    ByKeyBlock = nullptr;
  }
  if (!ByKeyBlock) {
    bm.AllocBlock(ByKeyBlock, rows, true);
    for (int i = 0; i < ByKeyBlock->ItemCount; ++i) bm.BlockItem(ByKeyBlock, i)->Block = ByKeyBlock;
  }
  // The pointers are nulled without a release, because the previous by-key read has already handed
  // its references on.
  InitBlockObjectFields(ByKeyBlock);
  int32_t read = 0;
  try {
    FInFetch = true;
    FetchNextRow(ByKeyBlock, false, read);
    FInFetch = false;
    CRACCESS_ASSERT(read >= 0 && read <= ByKeyBlock->ItemCount);
  } catch (...) {
    FInFetch = false;
    // Objects read before the failure are released, and the pointers are nulled again so that a
    // later refill or free does not meet them a second time.
    ReleaseBlockRows(ByKeyBlock);
    InitBlockObjectFields(ByKeyBlock);
    ByKeyBlock->UsedItems = 0;
    throw;
  }
  // Called for zero rows too: that marks every slot free and sets UsedItems to 0.
  LinkBlockItems(ByKeyBlock, read, false);
  return read > 0;
}

// Turns the first count slots of a filled block into items and hooks them onto the chain at the
// end, or at the front when fetching back. Outside the by-key case count must be at least 1,
// because the first and last new items are taken directly; FetchBlock ensures this.
void TCRRecordSet::LinkBlockItems(PBlockHeader block, int32_t count, bool fetchBack) {
  TBlockManager& bm = BlockManager();
  if (block == ByKeyBlock && block) {
    // Chained among themselves only.
    for (int32_t i = 0; i < block->ItemCount; ++i) {
      PItemHeader item = bm.BlockItem(block, i);
      item->Block = block;
      item->ItemMark = i < count ? ItemMarkUsed : ItemMarkFree;
      // With 3 rows in a block of 5, items 0 to 2 are linked to each other, and items 3 and 4 are
      // marked free with both links null. No order numbers or row counts change.
      item->Prev = i > 0 && i < count ? bm.BlockItem(block, i - 1) : nullptr;
      item->Next = i + 1 < count ? bm.BlockItem(block, i + 1) : nullptr;
      item->Rollback = nullptr;
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
    }
    block->UsedItems = static_cast<uint16_t>(count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    PItemHeader item = bm.BlockItem(block, i);
    item->Block = block;
    item->ItemMark = ItemMarkUsed;
    item->Prev = item->Next = nullptr;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    item->Order = 0;
    item->LoadOrder = 0;
    InitItem(item);
    // A key row is held by its own item.
    if (FSmartFetchLayout) SetKeyItem(ItemRecord(item), item);
  }
  // Slots the fetch did not fill go on the free list, and objects already created in their records
  // are released.
  for (int32_t i = count; i < block->ItemCount; ++i) {
    PItemHeader item = bm.BlockItem(block, i);
    item->Block = block;
    item->ItemMark = ItemMarkFree;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    bm.PushFreeItem(item);
    FreeComplexFields(ItemRecord(item), true);
  }
  block->UsedItems = static_cast<uint16_t>(count);

  PItemHeader firstNew = bm.BlockItem(block, 0);
  PItemHeader lastNew = bm.BlockItem(block, count - 1);
  if (!fetchBack) {
    // A unidirectional set always starts again at the new block; otherwise the first item is set
    // only once, for an empty chain.
    if (FUniDirectional || !FFirstItem) FFirstItem = firstNew;
    for (int32_t i = 0; i < count; ++i) {
      PItemHeader item = bm.BlockItem(block, i);
      PItemHeader last = FLastItem;
      item->Prev = last;
      // Numbering continues from the last item: after order 25 the new rows get 26, 27 and so on.
      // An empty chain starts at 1.
      item->Order = last ? last->Order + 1 : 1;
      item->LoadOrder = item->Order;
      if (last && last->ItemMark != ItemMarkFree) last->Next = item;
      FLastItem = item;
    }
  } else {
    const bool wasEmpty = FFirstItem == nullptr;
    if (!FLastItem) FLastItem = lastNew;
    // Runs from the block's last row to its first, so each row goes in front of the one before. If
    // the first item has order 51, a block of 25 rows gets 50 down to 26.
    for (int32_t i = count - 1; i >= 0; --i) {
      PItemHeader item = bm.BlockItem(block, i);
      PItemHeader first = FFirstItem;
      if (first && first != item) {
        item->Next = first;
        first->Prev = item;
        item->Order = first->Order - 1;
      } else {
        // When going back from an empty chain, the block's last row is taken as the last of the
        // result: with FRecordCount 100 and 25 rows, the orders run from 100 down to 76.
        item->Order = wasEmpty ? FRecordCount : 0;
      }
      item->LoadOrder = item->Order;
      FFirstItem = item;
    }
  }
  if (FFirstItem) FFirstItem->Prev = nullptr;
  if (FLastItem) FLastItem->Next = nullptr;
  ForEachItem(firstNew, lastNew);
  // Must come before FEndReached is updated below. A short last block would otherwise set the flag
  // first, and its rows would be missing from FRecordCount.
  UpdateItemsAfterFetch(block, count, fetchBack);
  if (!fetchBack && !FEndReached) {
    FFetchedRows += count;
    // A block that was not filled up means the result has ended: 10 rows in 25 slots set the flag,
    // while exactly 25 leave it open until the next fetch.
    if (count < block->ItemCount) FEndReached = true;
  }
}

void TCRRecordSet::UpdateItemsAfterFetch(PBlockHeader block, int32_t count, bool fetchBack) {
  // With a filter on a partly fetched result the raw count would include hidden rows, so the items
  // are renumbered from the first new one. Otherwise the rows are simply added, unless fetched
  // backwards or after the end was reached.
  if (HasItemFilter() && !FFetchAll) {
    RenumberItems(BlockManager().BlockItem(block, 0), FEndReached, fetchBack);
  } else if (!fetchBack && !FEndReached) {
    FRecordCount += count;
  }
}

// ---------------------------------------------------------------------------
// Navigation over a partly fetched result

void TCRRecordSet::GetNextRecord(void* recBuf) {
  // Moves forward by one visible row and fetches when the loaded rows run out. FEof is set only
  // when the fetch brings nothing more. A null recBuf moves the position without copying a record.
  if (GetEof()) return;
  if (!FFirstItem) {
    if (!Fetch(false)) {
      FEof = true;
      FCurrentItem = nullptr;
      return;
    }
    FCurrentItem = FFirstItem;
  } else if (GetBof() || !FCurrentItem) {
    FCurrentItem = FFirstItem;
  } else {
    FCurrentItem = FCurrentItem->Next;
  }
  for (;;) {
    while (!FCurrentItem) {
      // Taken before the fetch, which moves FLastItem. In a chain that grows, the walk goes on at
      // the item behind it; a unidirectional set has refilled its block and starts at FFirstItem.
      PItemHeader last = FLastItem;
      if (!Fetch(false)) {
        FEof = true;
        return;
      }
      if (FUniDirectional || ReuseFetchBlock()) {
        if (FFirstItem) FFirstItem->Prev = nullptr;
        if (FLastItem) FLastItem->Next = nullptr;
      }
      FCurrentItem = (!FUniDirectional && last && last->Next) ? last->Next : FFirstItem;
    }
    // A block may consist entirely of omitted rows; the walk then runs off its end and the inner
    // loop fetches the next one.
    if (!IsItemOmitted(FCurrentItem)) break;
    FCurrentItem = FCurrentItem->Next;
  }
  FBof = false;
  FEof = false;
  if (recBuf) GetRecord(recBuf);
}

void TCRRecordSet::GetPriorRecord(void* recBuf) {
  // Earlier rows are no longer held, so going back means standing before the first row, with no
  // current item and recBuf untouched.
  if (FUniDirectional) {
    FBof = true;
    FCurrentItem = nullptr;
    return;
  }
  if (!ReuseFetchBlock()) {
    TMemData::GetPriorRecord(recBuf);
    return;
  }
  // A record set that refills one block walks back by fetching backwards.
  if (GetBof()) return;
  if (!FLastItem) {
    // An empty chain is filled from behind, and the walk starts at the last item of the fetched
    // block.
    if (!Fetch(true)) {
      FBof = true;
      return;
    }
    FCurrentItem = FLastItem;
  } else if (GetEof() || !FCurrentItem) {
    FCurrentItem = FLastItem;
  } else {
    FCurrentItem = FCurrentItem->Prev;
  }
  for (;;) {
    while (!FCurrentItem) {
      PItemHeader first = FFirstItem;
      if (!Fetch(true)) {
        FBof = true;
        return;
      }
      if (FFirstItem) FFirstItem->Prev = nullptr;
      if (FLastItem) FLastItem->Next = nullptr;
      FCurrentItem = (first && first->Prev) ? first->Prev : FLastItem;
    }
    if (!IsItemOmitted(FCurrentItem)) break;
    FCurrentItem = FCurrentItem->Prev;
  }
  FBof = false;
  FEof = false;
  if (recBuf) GetRecord(recBuf);
}

void TCRRecordSet::DeleteRecord() {
  if (!FUniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  // Runs before the chain is changed, so if it throws the row is still in place.
  WriteDelete();
  PItemHeader item = FCurrentItem;
  if (!item) return;
  if (item->Next) {
    int32_t order = item->Order;
    PItemHeader next = item->Next;
    RemoveCurrentItem();
    // If the next row is the only one left, it takes over the deleted row's number: after deleting
    // order 5, the row numbered 6 becomes 5.
    if (next && !next->Next && !next->Prev) next->Order = order;
  } else {
    --item->Order;
    Fetch(false);
    FCurrentItem = FFirstItem;
  }
}

void TCRRecordSet::SortItems() {
  // The whole result is loaded first, since rows fetched later would be appended unsorted. A saved
  // load order also calls for this, even with no sort column left.
  if (SortColumnCount() > 0 || FLoadOrderSaved) {
    FetchAll();
    TMemData::SortItems();
  }
}

void TCRRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  // The end of the loaded rows is the real end only when the fetch is complete; otherwise a row
  // still to come may pass the filter.
  FEof = FEof && IsFetchComplete();
}

// ---------------------------------------------------------------------------
// Record layout and changed bits

void TCRRecordSet::InitRecordLayout() {
  TMemData::InitRecordLayout();
  // The block of rows read by key has the size of the old records.
  if (ByKeyBlock) {
    BlockManager().FreeBlock(ByKeyBlock, true);
    ByKeyBlock = nullptr;
  }
  // Changed bits follow the data and the null indicators.
  int64_t end = static_cast<int64_t>(FDataSize) + GetIndicatorSize();
  FChangedBitsOffset = static_cast<int32_t>(end);
  // One bit for each field, rounded up to whole bytes: 8 fields take 1 byte, 9 fields take 2.
  if (FChangedBits && Fields().Count() > 0) end += (Fields().Count() - 1) / 8 + 1;
  // Smart fetch: the fetch status, the reference slot and the key item.
  FSmartFetchLayout = SmartFetchState != sfNone;
  if (FSmartFetchLayout) {
    // The parts are packed without alignment. With end at 100 the status byte is at 100, the slot
    // at 101 and the key item at 105; with 8-byte pointers the record ends at 113 and is rounded
    // up to 114.
    FetchStatusOffset = static_cast<int32_t>(end);
    RefSlotOffset = FetchStatusOffset + 1;
    KeyItemOffset = RefSlotOffset + 4;
    end = KeyItemOffset + static_cast<int64_t>(sizeof(void*));
  }
  if (end & 1) ++end;
  // The sum is kept in 64 bits so that an oversized record is caught here, before the size is
  // narrowed to 32 bits.
  if (end > 0x7FFFFFF0) throw Exception("Record size is too large");
  FRecordSize = static_cast<int32_t>(end);
}

void TCRRecordSet::InitRecord(void* recBuf) {
  TMemData::InitRecord(recBuf);
  if (FSmartFetchLayout) {
    // A new record has no fetched data, no reference slot (-1) and no key item. LinkBlockItems
    // sets the key item for fetched rows.
    SetFetchedStatus(recBuf, fsNotFetched);
    SetRefSlot(recBuf, -1);
    SetKeyItem(recBuf, nullptr);
  }
  if (FChangedBits && Fields().Count() > 0)
    std::memset(static_cast<uint8_t*>(recBuf) + FChangedBitsOffset, 0,
                static_cast<size_t>((Fields().Count() - 1) / 8 + 1));
}

bool TCRRecordSet::GetChanged(TFieldDesc* field, void* recBuf) {
  // Only the fields the bits were laid out for have a bit.
  if (!FChangedBits || !field || field->FieldNo < 1 || field->FieldNo > Fields().Count()) return false;
  // FieldNo counts from 1. Field 10 gives n = 9, which is bit 1 of byte 1.
  int n = field->FieldNo - 1;
  const uint8_t* bits = static_cast<uint8_t*>(recBuf) + FChangedBitsOffset;
  return (bits[n / 8] >> (n % 8)) & 1;
}

void TCRRecordSet::SetChanged(TFieldDesc* field, void* recBuf, bool value) {
  // A field without a bit is silently ignored, in line with GetChanged, which returns false for
  // it. Writing anyway would touch memory outside the bit area.
  if (!FChangedBits || !field || field->FieldNo < 1 || field->FieldNo > Fields().Count()) return;
  int n = field->FieldNo - 1;
  uint8_t* bits = static_cast<uint8_t*>(recBuf) + FChangedBitsOffset;
  if (value) bits[n / 8] = static_cast<uint8_t>(bits[n / 8] | (1u << (n % 8)));
  else bits[n / 8] = static_cast<uint8_t>(bits[n / 8] & ~(1u << (n % 8)));
}

// ---------------------------------------------------------------------------
// The connection's internal record set

void TCRConnection::InitInternalRecordSet(TCRRecordSet* recordSet) {
  recordSet->SetOption(optInlineVarBytes, OptFromBool(false));
  recordSet->SetOption(optKeepLongStrings, OptFromBool(true));
  // With all rows loaded at open, OpenInternalQuery can take GetRecordCount as the size of the
  // whole result.
  recordSet->SetOption(optFetchAll, OptFromBool(true));
}

TCRRecordSetPtr TCRConnection::CreateInternalRecordSet() {
  std::unique_ptr<TCRRecordSet> made = GetRecordSetClass().Create();
  // Ownership moves to the pointer type with the custom deleter before anything else is called, so
  // an error in the setup still frees the record set.
  TCRRecordSetPtr recordSet(made.release());
  recordSet->SetConnection(this);
  InitInternalRecordSet(recordSet.get());
  return recordSet;
}

// Returns an open record set with at least one row, which the caller must hand back through
// ReleaseInternalRecordSet, or null when the query gives no rows. The cached set is taken out of
// the cache while in use, so nested or concurrent queries each get their own.
TCRRecordSet* TCRConnection::OpenInternalQuery(const std::string& sql) {
  TCRRecordSetPtr recordSet;
  TCRRecordSetPtr stale;
  {
    std::lock_guard<std::recursive_mutex> guard(FCacheLock);
    if (FCachedRecordSet) {
      if (CanReuseInternalRecordSet(FCachedRecordSet.get())) recordSet = std::move(FCachedRecordSet);
      else stale = std::move(FCachedRecordSet);
    }
  }
  // Destroyed after the lock is released, because the destructor closes the record set and that
  // should not hold up the cache.
  stale.reset();
  if (!recordSet) recordSet = CreateInternalRecordSet();
  recordSet->SetSQL(sql);
  recordSet->Open();  // on an error the record set is freed with the pointer
  if (recordSet->GetRecordCount() == 0) {
    // Handed over as a named raw pointer because ReleaseInternalRecordSet takes it by reference
    // and sets it to null.
    TCRRecordSet* raw = recordSet.release();
    ReleaseInternalRecordSet(raw);
    return nullptr;
  }
  return recordSet.release();
}

// Takes ownership and nulls the caller's pointer at once, so it cannot be released twice. Null is
// allowed.
void TCRConnection::ReleaseInternalRecordSet(TCRRecordSet*& recordSet) {
  TCRRecordSetPtr owned(recordSet);
  recordSet = nullptr;
  if (!owned) return;
  owned->Close();  // on an error the record set is freed with the pointer
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  // If the cache is already occupied, this record set is freed on return. The guard was declared
  // later than the owner, so the lock is gone before the destructor runs.
  if (!FCachedRecordSet) FCachedRecordSet = std::move(owned);
}

// ---------------------------------------------------------------------------
// The updating table

void TCRRecordSet::ResetUpdatingTable() {
  // Everything derived from the updating table goes together: the caches and IdentityField hold
  // pointers to field descriptions and must not outlast the choice they were made for.
  UpdatingInfoReady = false;
  ClearKeyFieldsCache();
  FDataFieldsCache.Clear();
  UpdatingTableIndex = -1;
  IdentityField = nullptr;
}

void TCRRecordSet::ClearKeyFieldsCache() { FKeyFieldsCache.Clear(); }

std::string TCRRecordSet::NormalizeOptionName(const std::string& name, bool unQuote) {
  // Falls back to the default naming rules when there is no command or it has no SQL info.
  TSQLInfo* info = FCommand ? FCommand->GetSQLInfo() : nullptr;
  return (info ? *info : DefaultSQLInfo()).NormalizeNameDefault(name, false, unQuote);
}

// Without a configured name the first table of the statement is used. A name is looked for among
// the table names, then the aliases, then by FindUpdatingTableIndex; if none knows it, an
// exception is raised.
void TCRRecordSet::ResolveUpdatingTable() {
  const std::string name = FUpdatingTable.empty() ? std::string() : NormalizeOptionName(FUpdatingTable, false);
  UpdatingTableAdded = false;
  TCRTablesInfo& tables = GetTablesInfo();
  if (tables.GetCount() > 0) {
    if (name.empty()) {
      UpdatingTableIndex = 0;
      return;
    }
    int32_t index = tables.IndexByName(name);
    if (index < 0) index = tables.IndexByAlias(name);
    if (index < 0) index = FindUpdatingTableIndex(name);
    if (index < 0) throw Exception(Format("Wrong UpdatingTable value - table %s is unknown", name));
    UpdatingTableIndex = index;
  } else if (!name.empty()) {
    // The statement gave no tables, so the configured one is entered by hand. UpdatingTableAdded
    // tells AnalyzeSelectList not to match column prefixes against it.
    tables.Add()->SetTableName(name);
    UpdatingTableIndex = 0;
    UpdatingTableAdded = true;
  } else {
    UpdatingTableIndex = -1;
  }
}

TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() const {
  // The index can outlive the list, for example after Unprepare has cleared the tables, so it is
  // checked against the present count.
  if (FTablesInfo->GetCount() == 0 || UpdatingTableIndex < 0 || UpdatingTableIndex >= FTablesInfo->GetCount())
    return nullptr;
  return FTablesInfo->GetItem(UpdatingTableIndex);
}

void TCRRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (const auto& f : Fields()) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    // The first auto-increment data field of the updating table wins. It is recognized by its
    // TableInfo, which AnalyzeSelectList may have to fill in first.
    if (field && field->FieldDescKind == fdkData && field->IsAutoIncrement && field->TableInfo == table) {
      IdentityField = field;
      return;
    }
  }
}

void TCRRecordSet::InitUpdatingInfo() {
  if (UpdatingInfoReady) return;
  ResolveUpdatingTable();
  AnalyzeSelectList(true);
  DetectIdentityField();
  // Set last, so that an exception in one of the steps makes the next call start over.
  UpdatingInfoReady = true;
}

// Parses the select list to find out which table each column comes from, then lets
// ResolveColumnsInfo pass the result to the fields. There is nothing to do when the provider
// reports the origins itself or no table is known.
void TCRRecordSet::AnalyzeSelectList(bool describe) {
  TCRTablesInfo& tables = GetTablesInfo();
  if (ProvidesFieldOrigins() || tables.GetCount() == 0) return;
  TSQLInfo& info = *FCommand->GetSQLInfo();
  auto normal = [&info](const std::string& name) { return info.NormalizeNameDefault(name, false, true); };
  std::vector<TSQLObjectInfo> names(static_cast<size_t>(tables.GetCount()));
  for (int32_t t = 0; t < tables.GetCount(); ++t) {
    TSQLObjectInfo& parts = names[static_cast<size_t>(t)];
    info.SplitObjectName(tables.GetItem(t)->GetTableName(), parts);
    for (std::string* part : {&parts.Name, &parts.Schema, &parts.Catalog, &parts.DBLink})
      if (!part->empty()) *part = normal(*part);
  }
  TCRColumnsInfo columns;
  info.ParseColumnsInfo(FCommand->GetSQL(), columns);
  int32_t starCount = 0;
  int32_t firstTableIndex = -1;
  bool severalTables = UpdatingTableAdded;
  auto* parserClass = dynamic_cast<const TSQLParserClass*>(FCommand->GetParserClass());
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    TCRColumnInfo& column = *columns.GetItem(i);
    if (!column.Table.empty() && !UpdatingTableAdded) {
      for (int32_t t = 0; t < tables.GetCount(); ++t) {
        const TCRTableInfo& table = *tables.GetItem(t);
        // An alias hides the table name: for "emp e", e.id matches and emp.id does not. Without an
        // alias the bare name matches too, so emp.id finds "hr.emp".
        const std::string& own = table.GetTableAlias().empty() ? table.GetTableName() : table.GetTableAlias();
        if (normal(own) == column.Table ||
            (table.GetTableAlias().empty() && names[static_cast<size_t>(t)].Name == column.Table)) {
          column.TableIndex = t;
          break;
        }
      }
    }
    column.Expr = AsciiUpperCase(column.Expr);
    // Gives nearly every column a name to compare with the field names: its alias, else its column
    // name, else the text of the expression. A star is left without one.
    if (column.Alias.empty() && column.Name != "*") column.Alias = column.Name.empty() ? column.Expr : column.Name;
    if (column.Name == "*") {
      ++starCount;
      // An unqualified star, or a second star on another table as in "a.*, b.*", means the fields
      // cannot simply be put down to one table.
      if (column.Table.empty() || (starCount > 1 && column.TableIndex != firstTableIndex)) severalTables = true;
      if (starCount == 1) firstTableIndex = column.Table.empty() || UpdatingTableAdded ? 0 : column.TableIndex;
    } else if (parserClass && parserClass->DialectTestB(column.Name)) {
      if (column.Table.empty()) column.TableIndex = 0;
    } else if (column.Table.empty() && !column.Name.empty()) {
      // A column without a prefix does not tell which table it belongs to.
      severalTables = true;
    }
  }
  // The ambiguity matters only if one of these options asks for exact origins; otherwise fields go
  // to a default table.
  severalTables = severalTables && (FFieldsInfoForJoins || FFieldOrigins != 0);
  if ((severalTables || FReadFieldDefaults) && describe) DescribeFields(names, columns);
  ResolveColumnsInfo(columns, severalTables, firstTableIndex, starCount);
}

void TCRRecordSet::ResolveColumnsInfo(TCRColumnsInfo& columns, bool severalTables, int32_t firstTableIndex,
                                      int32_t /*starCount*/) {
  TCRTablesInfo& tables = GetTablesInfo();
  const bool caseInsensitive = FCommand->GetSQLInfo()->IdentCase() == icMixed;
  // Each named select column serves one field only. Two columns both called ID are thus paired
  // with two fields of that name in order, not both with the first.
  std::vector<bool> taken(static_cast<size_t>(columns.GetCount()), false);
  auto tableAt = [&tables](int32_t index) {
    return index >= 0 && index < tables.GetCount() ? tables.GetItem(index) : nullptr;
  };
  for (const auto& f : Fields()) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field || field->FieldDescKind != fdkData) continue;
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      TCRColumnInfo& column = *columns.GetItem(i);
      const bool same = caseInsensitive ? AsciiSameText(column.Alias, field->ActualName)
                                        : column.Alias == field->ActualName;
      const bool matches = !taken[static_cast<size_t>(i)] && same && !(severalTables && column.TableIndex == -1);
      if (!matches) {
        // Reached when the last column does not match either, as for fields that come from a star.
        // In "SELECT * FROM emp" the star has no alias to match, so each field gets table 0.
        if (i == columns.GetCount() - 1 && !severalTables && firstTableIndex != -1 && !field->TableInfo)
          field->TableInfo = tableAt(firstTableIndex);
        continue;
      }
      // A matched column without a name is an expression: the search ends and the field gets no
      // table from it.
      if (!column.Name.empty()) {
        taken[static_cast<size_t>(i)] = true;
        if (column.TableIndex != -1) field->TableInfo = tableAt(column.TableIndex);
        else if (!severalTables && column.Table.empty() && !field->TableInfo) field->TableInfo = tableAt(0);
        // The alias has served its purpose for matching and gives way to the real column name: for
        // "id AS n" the field's ActualName changes from n to id.
        if (!column.Alias.empty()) field->ActualName = column.Name;
        field->ExpressionText = column.Expr;
      }
      break;
    }
  }
}

void TCRRecordSet::ParseKeyFields() {
  FirstKeyField = nullptr;
  if (FKeyFields.empty()) return;
  int32_t position = 1;
  // Only the first name of the list is used. FirstKeyField stays null when the list is empty or
  // the name is not among the fields.
  const std::string name = NormalizeOptionName(ExtractSemicolonItem(FKeyFields, position), true);
  FirstKeyField = dynamic_cast<TCRFieldDesc*>(FindField(name));
}

void TCRRecordSet::FieldsByNames(std::vector<TCRFieldDesc*>& fields, const std::string& names,
                                 bool raiseWhenMissing) {
  fields.clear();
  int32_t position = 1;
  // ExtractSemicolonItem moves position, which counts from 1, past each item. Empty items are
  // skipped, so "ID;;CODE" gives two fields.
  while (position <= static_cast<int32_t>(names.size())) {
    const std::string name = NormalizeOptionName(ExtractSemicolonItem(names, position), true);
    if (name.empty()) continue;
    auto* field = dynamic_cast<TCRFieldDesc*>(FindField(name));
    if (field) fields.push_back(field);
    else if (raiseWhenMissing) throw Exception(Format("Field %s not found", name));
  }
}

void TCRRecordSet::GetUpdatingTableKeyFields(std::vector<TCRFieldDesc*>& fields, bool /*allTables*/) {
  fields.clear();
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  CRACCESS_ASSERT(static_cast<bool>(KeyFieldNamesHandler));
  // The handler must be set and supplies the names as a semicolon list. Key columns that were not
  // selected are left out without an error.
  FieldsByNames(fields, KeyFieldNamesHandler(table->GetTableName(), false), false);
}

void TCRRecordSet::GetUpdatableFields(std::vector<TCRFieldDesc*>& fields, bool allTables) {
  fields.clear();
  TCRTableInfo* updating = GetUpdatingTableInfo();
  for (const auto& f : Fields()) {
    TFieldDesc* candidate = f.get();
    if (candidate->HasParent()) {
      TFieldDesc* root = candidate;
      // The chain of parents is the record set's own; it ends at a field
      // without a parent.
      for (int depth = 0; root->ParentField() && depth < Fields().Count(); ++depth) root = root->ParentField();
      // Nested fields are represented by their outermost parent, which is added once for a run of
      // neighboring children. A child that cannot be updated does not bring its parent in.
      if ((!fields.empty() && fields.back() == root) || !candidate->Updateable) continue;
      candidate = root;
    } else if (!candidate->Updateable && candidate->DataType() != dtObjectRef) {
      continue;
    }
    auto* field = dynamic_cast<TCRFieldDesc*>(candidate);
    if (!field || field->HasParent() || field->FieldDescKind != fdkData) continue;
    // Fields with no known table are dropped here as well, unless all tables are asked for.
    if (!allTables && (!field->TableInfo || field->TableInfo != updating)) continue;
    if (field == IdentityField && !IsIdentityFieldUpdatable()) continue;
    if (field->ReadOnly) continue;
    fields.push_back(field);
  }
}

// Configured key fields come first, then the identity field, then the names from the handler. A
// configured name that is not found raises, and nothing is cached in that case.
void TCRRecordSet::GetKeyFields(std::vector<TCRFieldDesc*>& fields, bool allTables) {
  // The second cache entry is used only if the key can differ between one table and all tables;
  // otherwise both requests share entry 0.
  const int entry = allTables && AllTablesKeyFieldsDiffer() ? 1 : 0;
  if (FKeyFieldsCache.Valid[entry]) {
    fields = FKeyFieldsCache.Fields[entry];
    return;
  }
  if (!FKeyFields.empty()) FieldsByNames(fields, FKeyFields, true);
  else if (!IdentityField) GetUpdatingTableKeyFields(fields, allTables);
  else fields.assign(1, IdentityField);
  FKeyFieldsCache.Fields[entry] = fields;
  FKeyFieldsCache.Valid[entry] = true;
}

// The result is stored per allTables value and stays until ResetUpdatingTable clears it.
void TCRRecordSet::GetDataFields(std::vector<TCRFieldDesc*>& fields, bool allTables) {
  const int entry = allTables ? 1 : 0;
  if (FDataFieldsCache.Valid[entry]) {
    fields = FDataFieldsCache.Fields[entry];
    return;
  }
  GetUpdatableFields(fields, allTables);
  FDataFieldsCache.Fields[entry] = fields;
  FDataFieldsCache.Valid[entry] = true;
}

void TCRRecordSet::GetKeyAndDataFields(std::vector<TCRFieldDesc*>& keyFields, std::vector<TCRFieldDesc*>& dataFields,
                                       bool allTables) {
  keyFields.clear();
  dataFields.clear();
  GetKeyFields(keyFields, allTables);
  GetDataFields(dataFields, allTables);
}

// Needs the updating table and the fields' TableInfo to be resolved first; without an updating
// table, null is passed on to each field.
void TCRRecordSet::MarkReadOnlyFields() {
  TCRTableInfo* updating = GetUpdatingTableInfo();
  for (const auto& f : Fields())
    if (auto* field = dynamic_cast<TCRFieldDesc*>(f.get())) field->SetReadOnlyForTable(FOtherTablesReadOnly, updating);
}
