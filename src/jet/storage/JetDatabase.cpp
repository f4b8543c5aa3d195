#include "jet/storage/JetDatabase.h"

#include <algorithm>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexPageCache.h"
#include "jet/expr/JetQuery.h"
#include "jet/storage/JetTableFinder.h"
#include "platform/Format.h"
#include "platform/Strings.h"

const std::vector<std::string> JetCatalogColumns = {"Name", "Type", "Id", "Flags", "ParentId",
                                                    "Database", "ForeignName", "Connect"};
const std::vector<std::string> JetPropertyColumns = {"Id", "LvProp"};
const std::vector<std::string> JetQueryColumns = {"ObjectId", "Attribute", "Flag",
                                                  "Expression", "Name1", "Name2"};

int32_t AccessCharSetCodePage(TAccessCharSet charset) {
  static const int32_t codePages[] = {
      0,     1200,  20127, 437,   737,   775,   850,   852,   853,   855,   857,   858,
      860,   861,   862,   863,   864,   865,   866,   869,   874,   932,   936,   1250,
      1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  28591, 28592, 28593, 28594,
      28599, 28600, 28595, 28596, 28598, 28601, 28603, 28604, 28605, 28606, 949,   1361,
      950,   20866, 28597, 20936, 51932, 50220, 50225, 50227, 51936, 51949, 51950, 54936};
  static_assert(sizeof(codePages) / sizeof(codePages[0]) == acGB18030 + 1);
  return charset <= acGB18030 ? codePages[charset] : 0;
}

std::function<void(TJetDatabase::TRecoveryStep)> TJetDatabase::RecoveryHook;

TJetDatabase::TJetDatabase() {}

void TJetDatabase::SetCharset(TAccessCharSet charset) {
  if (charset == FCharset) return;
  CheckCharsetFits(AccessCharSetCodePage(charset));
  FCharset = charset;
  SetCharsetCodePage(AccessCharSetCodePage(charset));
}

TJetDatabase::~TJetDatabase() { Close(); }

void TJetDatabase::Close() noexcept {
  FLinkedDatabases.clear();
  FQueries.clear();
  FQueryErrors.clear();
  SystemCatalog = nullptr;
  QueriesTable = nullptr;
  FTableFinder.reset();
  FTableCache.clear();
  FCatalog.clear();
  FGlobalUsageMap.reset();
  FPageChannel.reset();
  FFormat.reset();
  if (FFile) FFile->Close();
  FFile.reset();
  FSparePageBuffer.reset();
  FLoading.clear();
  FWrite = TWriteState();
  FUnwrittenIndexCaches = 0;
  FWriteStateFault.clear();
  FTablesStale = false;
  FFileLost.clear();
}

std::string TJetDatabase::FileChange() { return FPageChannel ? FPageChannel->FileChange() : std::string(); }

void TJetDatabase::CheckLinkedFiles() {
  for (auto& [path, linked] : FLinkedDatabases) {
    if (!linked || !linked->IsOpen() || linked->FileLost()) continue;
    const std::string change = linked->FileChange();
    if (!change.empty()) linked->LoseFile(change);
    if (!linked->FLinkedDatabases.empty()) linked->CheckLinkedFiles();
  }
}

void TJetDatabase::NewStatement() {
  if (FPageChannel) FPageChannel->NewStatement();
  for (auto& [path, linked] : FLinkedDatabases)
    if (linked) linked->NewStatement();
}

bool TJetDatabase::LinkedFileChanged() {
  for (auto& [path, linked] : FLinkedDatabases) {
    if (!linked || !linked->IsOpen()) continue;
    if (linked->FileLost() || !linked->FileChange().empty() || linked->LinkedFileChanged()) return true;
  }
  return false;
}

bool TJetDatabase::HoldsFile(const TFileIdentity& file) const {
  if (FFile && FFile->Identity() == file) return true;
  for (const auto& [path, linked] : FLinkedDatabases)
    if (linked && linked->HoldsFile(file)) return true;
  return false;
}

std::function<bool(const TFileIdentity&)>& TJetDatabase::OnLinkedFileLocked() {
  static std::function<bool(const TFileIdentity&)> hook;
  return hook;
}

bool TJetDatabase::NameLeadsToFile() const { return FFile && FileIdentityAt(FileName) == FFile->Identity(); }

void TJetDatabase::CheckFileBeforeWrite() {
  CheckFileKept();
  const std::string change = FileChange();
  if (!change.empty()) GiveUpFile(change);
}

void TJetDatabase::GiveUpFile(const std::string& change) {
  LoseFile(change);
  throw EJetError(FFileLost);
}

void TJetDatabase::LoseFile(const std::string& change) {
  FFileLost = ::Format("The database file \"%s\" was %s after this connection opened or last wrote it: "
                       "nothing more is written to it or read from it through this connection; close the "
                       "connection and connect again",
                       FileName, change);
  // Nothing cached stands for the file any more: the write operation's
  // pages go, and so do the pages kept from reads.
  DropWriteState();
  while (FPageChannel->IsWriting()) FPageChannel->FinishWrite();
  FPageChannel->ResetFileSize();
}

void TJetDatabase::Open(const std::string& fileName, bool readOnly, bool exclusive) {
  // A folder or a FIFO of that name exists: opening it says what it is.
  if (!NameExists(fileName)) throw EJetError("Database file does not exist: " + fileName);
  Close();
  FileName = fileName;
  // One name for the file from here on, whatever folder the program
  // changes to and wherever a link at the name comes to lead.
  FilePath = ResolvedFileName(fileName);
  ReadOnly = readOnly;
  auto openFile = [&] {
    return std::make_unique<TFile>(FilePath, readOnly ? TFileAccess::ReadOnly : TFileAccess::ReadWrite,
                                   !readOnly || exclusive ? TFileShare::Exclusive : TFileShare::DenyWrite);
  };
  OpenRecovered(openFile);
  TJetPageChannel::Recover(*FFile);
  FFormat = TJetFormat::Detect(*FFile);
  ScanCatalog = FFormat->EngineType == jtJet3;  // later formats look up through the catalog's indexes
  FPageChannel = std::make_unique<TJetPageChannel>(*FFile, *FFormat);
  FGlobalUsageMap = std::make_unique<TJetUsageMap>(*this, true);
  FPageChannel->OnPageAllocated = [this](int32_t n) { FGlobalUsageMap->RemovePage(n, true); };
  FPageChannel->OnPageReleased = [this](int32_t n) { FGlobalUsageMap->AddPage(n); };

  if (FFormat->CodecType != jcJET && FFormat->CodecType != jcOFFICE) throw EJetError("Unknown codec type");
  auto header = TakePageBuffer();
  FPageChannel->ReadHeaderPage(*header);
  if (header->GetIntAt(FFormat->EncodingKeyOffset) != 0)
    throw EJetError("Encrypted databases are not supported yet");
  SortOrder = TJetColumn::ReadSortOrder(*header, FFormat->SortOrderOffset, *FFormat);
  HeaderCodePage = header->GetWordAt(FFormat->CodePageOffset);  // unsigned: 50220 stays 50220
  ReturnPageBuffer(std::move(header));
  // The connection's character set, when it names one, decodes all 8-bit
  // text of the file, the catalog's names included.
  CheckCharsetFits(FCharsetCodePage);
  ApplyCodePage();

  LoadSystemCatalog();
  FGlobalUsageMap->Read((1 << 8) | 0);
  LoadQueries();
}

// The waiting of one OpenRecovered: a bounded time in all, in short steps
// of varying length so that two opens waiting so do not keep meeting, and
// what it saw of a rollback file's magic meanwhile.
struct TJetDatabase::TRecoveryWait {
  explicit TRecoveryWait(const void* self)
      : Deadline(std::chrono::steady_clock::now() + RecoveryWait),
        Jitter(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self))) {}
  // False once the time is up; else sleeps one step.
  bool MayWait() {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + Jitter() % 15));
    return true;
  }
  static constexpr auto Never = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point Deadline;
  std::minstd_rand Jitter;
  bool LastLook = false, SawMagic = false;
  // When the magic was first seen gone; never while it has not.
  std::chrono::steady_clock::time_point MagicGone = Never;
};

void TJetDatabase::OpenRecovered(const std::function<std::unique_ptr<TFile>()>& openFile) {
  // Another open may be putting a commit cut short back (holding the file
  // alone meanwhile), or trying to, as this one may: it is waited for.
  TRecoveryWait wait(this);
  for (;;) {
    if (!TryOpenFile(openFile, wait)) continue;
    // A commit cut short left its rollback file: the file is not in a
    // committed state until it is applied. A read-only connection applies
    // it when the process may write the file (nothing committed changes),
    // then reads as it asked; else Recover refuses the file.
    if (FFile->CanWrite() || !TJetPageChannel::HasUnfinishedCommit(*FFile)) return;
    FFile.reset();
    wait.SawMagic = true;
    if (RecoveryHook) RecoveryHook(TRecoveryStep::Found);
    if (PutBackOrOpen(openFile, wait)) return;
  }
}

bool TJetDatabase::TryOpenFile(const std::function<std::unique_ptr<TFile>()>& openFile, TRecoveryWait& wait) {
  try {
    FFile = openFile();
    return true;
  } catch (const EFileLockedError&) {
    if (RecoveryHook) RecoveryHook(TRecoveryStep::Locked);
    // Held by another: a writer, or an open putting a commit back. The
    // latter lets readers in (a shared lock) before it removes the
    // rollback file, so while the magic is there this open waits; once it
    // has seen the magic (or the commit it stands for) go, it waits a
    // little longer for the file; one that never saw it looks once more.
    if (TJetPageChannel::HasRollbackMagic(FilePath)) {
      wait.SawMagic = true;
      wait.MagicGone = TRecoveryWait::Never;
      if (wait.MayWait()) return false;
      throw;
    }
    if (wait.SawMagic) {
      const auto now = std::chrono::steady_clock::now();
      if (wait.MagicGone == TRecoveryWait::Never) wait.MagicGone = now;
      if (now < wait.MagicGone + RecoveryRelease && wait.MayWait()) return false;
      throw;
    }
    if (!std::exchange(wait.LastLook, true) && wait.MayWait()) return false;
    throw;
  }
}

bool TJetDatabase::PutBackOrOpen(const std::function<std::unique_ptr<TFile>()>& openFile, TRecoveryWait& wait) {
  // One open at a time puts the commit back: the one that holds the
  // rollback file's own lock. The others wait for that lock holding no
  // lock on the database file, so that the one whose turn it is can take
  // the file alone as soon as the opens that only look at it let go.
  // (Opens that each held the file shared while they tried to take it
  // alone kept each other out, as many as came at once.)
  const std::string rollbackName = TJetPageChannel::RollbackFileName(FilePath);
  std::unique_ptr<TFile> turn = TakeRecoveryTurn(rollbackName, wait);
  if (!turn && !NameExists(rollbackName)) return false;
  // The rollback file at the name may be another by now (put back, and a
  // later commit cut short): looked at again.
  if (turn && turn->Identity() != FileIdentityAt(rollbackName)) return false;
  std::string heldBy;
  try {
    if (PutCommitBack(wait, heldBy)) return false;
  } catch (const EFileLockedError&) {
    // A writer holds the file: it puts the commit back itself.
    if (wait.MayWait()) return false;
    heldBy = ::Format("the database file \"%s\" is open for writing in another connection or process", FilePath);
  } catch (const EFOpenError&) {
    // Not writable here: Recover refuses the file.
  }
  if (!heldBy.empty()) throw RecoveryWaitedOut(rollbackName, heldBy);
  // Not writable here (holding the turn, when it could be taken): Recover
  // refuses the file.
  FFile = openFile();
  return true;
}

std::unique_ptr<TFile> TJetDatabase::TakeRecoveryTurn(const std::string& rollbackName, TRecoveryWait& wait) {
  for (;;) {
    try {
      return std::make_unique<TFile>(rollbackName, TFileAccess::ReadWrite, TFileShare::Exclusive);
    } catch (const EFileLockedError&) {
      if (wait.MayWait()) continue;
      throw RecoveryWaitedOut(rollbackName, "another open that is putting the commit back holds it");
    } catch (const EFOpenError&) {
      // Removed by the open that put the commit back, or not writable
      // here (then the database file is tried as it is).
      return nullptr;
    }
  }
}

bool TJetDatabase::PutCommitBack(TRecoveryWait& wait, std::string& heldBy) {
  // Shared first: while this open holds the file no other can put the
  // commit back, so a commit found unfinished now is still unfinished once
  // the lock turns exclusive. One that another open put back meanwhile is
  // left alone: this open takes the file alone only while the rollback
  // file is there to tell readers why it is locked.
  TFile writer(FilePath, TFileAccess::ReadWrite, TFileShare::DenyWrite);
  if (!TJetPageChannel::HasUnfinishedCommit(writer)) return true;
  // Opens that only look at the file hold it a moment each.
  bool alone = writer.TryExclusiveLock();
  while (!alone && wait.MayWait()) alone = writer.TryExclusiveLock();
  if (!alone) {
    heldBy = ::Format("the database file \"%s\" is open in another connection or process", FilePath);
    return false;
  }
  // The file holds its committed state before the rollback file goes:
  // from then on readers may open it, so that none finds the file locked
  // with no rollback file left to tell why.
  TJetPageChannel::Recover(writer, [&] {
    if (RecoveryHook) RecoveryHook(TRecoveryStep::PutBack);
    writer.ShareLock();
  });
  if (RecoveryHook) RecoveryHook(TRecoveryStep::Removed);
  return true;
}

EFileLockedError TJetDatabase::RecoveryWaitedOut(const std::string& rollbackName, const std::string& holder) {
  return EFileLockedError(::Format("Unfinished commit: the rollback file \"%s\" could not be applied within %d s: %s",
                                   rollbackName, static_cast<int64_t>(RecoveryWait.count() / 1000), holder));
}

void TJetDatabase::ApplyCodePage() {
  // The connection's character set overrides the file's code page; without
  // one the header's code page stays.
  if (FFormat) FFormat->SetCodePage(FCharsetCodePage != 0 ? FCharsetCodePage : HeaderCodePage);
}

void TJetDatabase::CheckCharsetFits(int32_t codePage) const {
  // Jet 3 keeps all text, the catalog's names included, in an 8-bit code
  // page, which UTF-16 cannot decode.
  if (FFormat && FFormat->EngineType == jtJet3 && codePage == CP_UTF16LE)
    throw EJetError("Charset acUNICODE cannot be used with a Jet 3 file: Jet 3 stores text in an 8-bit code page");
}

void TJetDatabase::SetCharsetCodePage(int32_t codePage) {
  if (codePage == FCharsetCodePage) return;
  CheckCharsetFits(codePage);
  FCharsetCodePage = codePage;
  ApplyCodePage();
}

std::unique_ptr<TJetByteBuffer> TJetDatabase::TakePageBuffer() {
  if (FSparePageBuffer) return std::move(FSparePageBuffer);
  return FPageChannel->NewPageBuffer();
}

void TJetDatabase::ReturnPageBuffer(std::unique_ptr<TJetByteBuffer> buffer) {
  if (!FSparePageBuffer && buffer && buffer->Size() == FFormat->PageSize) {
    buffer->Clear();
    FSparePageBuffer = std::move(buffer);
  }
}

namespace {

// An entry the file must have (a query needs MSysQueries) that the catalog
// lacks: it lost rows.
EJetError CatalogEntryMissing(const std::string& name) {
  return EJetError(
      ::Format("Database file damaged: the system catalog (its definition at page 2) has no \"%s\" entry", name));
}

}  // namespace

void TJetDatabase::LoadSystemCatalog() {
  SystemCatalog = ReadTable("MSysObjects", 2, JetSystemObjectFlags, 1);
  TJetCursor cursor(*SystemCatalog);
  const TJetColumn& id = SystemCatalog->GetColumn("Id");
  const TJetColumn& name = SystemCatalog->GetColumn("Name");
  const TJetColumn& parent = SystemCatalog->GetColumn("ParentId");
  const TJetColumn& type = SystemCatalog->GetColumn("Type");
  const TJetColumn& flags = SystemCatalog->GetColumn("Flags");
  const TJetColumn* database = SystemCatalog->FindColumn("Database");
  const TJetColumn* foreign = SystemCatalog->FindColumn("ForeignName");
  const TJetColumn* connect = SystemCatalog->FindColumn("Connect");
  while (cursor.MoveToNextRow()) {
    TJetCatalogEntry e;
    e.RowId = cursor.CurrentRowId();
    e.Id = static_cast<int32_t>(JetStoredInteger(cursor.GetCurrentValue(id), "catalog column \"Id\""));
    e.Name = cursor.GetCurrentValue(name).GetAsString();
    e.ParentId = static_cast<int32_t>(JetStoredInteger(cursor.GetCurrentValue(parent), "catalog column \"ParentId\""));
    e.Type = static_cast<int32_t>(JetStoredInteger(cursor.GetCurrentValue(type), "catalog column \"Type\""));
    e.Flags = static_cast<uint32_t>(JetStoredInteger(cursor.GetCurrentValue(flags), "catalog column \"Flags\""));
    if (database) e.Database = cursor.GetCurrentValue(*database).GetAsString();
    if (foreign) e.ForeignName = cursor.GetCurrentValue(*foreign).GetAsString();
    if (connect) e.Connect = cursor.GetCurrentValue(*connect).GetAsString();
    FCatalog.push_back(std::move(e));
  }
  if (!ScanCatalog && SystemCatalog->FindIndex({"ParentId", "Name"}, jfANY_MATCH))
    FTableFinder = std::make_unique<TJetDefaultTableFinder>(*this);
  else
    FTableFinder = std::make_unique<TJetFallbackTableFinder>(*this);
  TablesParentId = FTableFinder->FindObjectId(JetRootParentId, JetCatalogNames[jnTables]);
  // Every file has it: a catalog without it lost rows.
  if (TablesParentId == 0)
    throw CatalogEntryMissing(JetCatalogNames[jnTables]);
}

TJetCatalogEntry TJetDatabase::CatalogEntryOf(TJetCursor& cursor) {
  // Older catalogs lack the link columns.
  TJetColumnNames names;
  for (const std::string& n : JetCatalogColumns)
    if (SystemCatalog->FindColumn(n)) names.push_back(n);
  auto row = cursor.GetCurrentRow(names);
  auto number = [&](const char* name) {
    const TJetValue* v = row->FindValue(name);
    return v ? JetStoredInteger(*v, ::Format("catalog column \"%s\"", name)) : 0;
  };
  TJetCatalogEntry e;
  e.RowId = cursor.CurrentRowId();
  e.Id = static_cast<int32_t>(number("Id"));
  e.Name = row->GetAsString("Name");
  e.ParentId = static_cast<int32_t>(number("ParentId"));
  e.Type = static_cast<int32_t>(number("Type"));
  e.Flags = static_cast<uint32_t>(number("Flags"));
  e.Database = row->GetAsString("Database");
  e.ForeignName = row->GetAsString("ForeignName");
  e.Connect = row->GetAsString("Connect");
  return e;
}

void TJetDatabase::LoadQueries() {
  std::map<int32_t, TJetQuery*> byId;
  for (const TJetCatalogEntry& e : FCatalog) {
    if (e.Type != JetObjectQuery) continue;
    FQueries.push_back(std::make_unique<TJetQuery>(e.Name, e.Id, e.Flags));
    byId[e.Id] = FQueries.back().get();
  }
  if (FQueries.empty()) return;
  // One scan of MSysQueries files every row with its query.
  try {
    // The queries' rows are there: a catalog that lists queries without
    // it lost its entry.
    const TJetCatalogEntry* entry = FindCatalogEntry(TablesParentId, JetCatalogNames[jnMSysQueries]);
    if (!entry || entry->Type != JetObjectTable)
      throw CatalogEntryMissing(JetCatalogNames[jnMSysQueries]);
    QueriesTable = &GetTable(JetCatalogNames[jnMSysQueries]);
    // Every file gives these columns these types: another type reads other
    // bytes (a query's rows then give no part, or fall to no query), so
    // the definition is damaged.
    for (auto [name, expected] : {std::pair{"ObjectId", jtLong}, {"Attribute", jtByte}, {"Flag", jtInteger}}) {
      uint8_t type = QueriesTable->GetColumn(name).DataType->TypeCode;
      if (type != expected)
        QueriesTable->RaiseDamagedDefinition(::Format("column \"%s\" has type code %d, not %d", name,
                                                      static_cast<int32_t>(type), static_cast<int32_t>(expected)));
    }
    TJetCursor cursor(*QueriesTable);
    while (cursor.MoveToNextRow()) {
      auto row = cursor.GetCurrentRow(JetQueryColumns);
      TJetQueryRow q = TJetQuery::RowFrom(*row);
      auto it = byId.find(q.ObjectId);
      if (it == byId.end()) continue;
      it->second->AddRow(q);
    }
  } catch (const Exception& e) {
    // A damaged query table costs the queries, not the database.
    for (auto& q : FQueries) FQueryErrors.emplace_back(q->Name, e.Message());
    FQueries.clear();
  }
}

const TJetCatalogEntry* TJetDatabase::FindCatalogEntry(int32_t parentId, const std::string& name) const {
  for (const TJetCatalogEntry& e : FCatalog)
    if (e.ParentId == parentId && AsciiSameText(e.Name, name)) return &e;
  return nullptr;
}

const TJetCatalogEntry* TJetDatabase::FindCatalogEntryById(int32_t id) const {
  for (const TJetCatalogEntry& e : FCatalog)
    if (e.Id == id) return &e;
  return nullptr;
}

std::vector<const TJetCatalogEntry*> TJetDatabase::UserTables() const {
  std::vector<const TJetCatalogEntry*> out;
  for (const TJetCatalogEntry& e : FCatalog) {
    if (e.ParentId != TablesParentId) continue;
    if (e.Type != JetObjectTable) continue;
    if (e.Flags & JetSystemObjectFlags) continue;
    out.push_back(&e);
  }
  return out;
}

TJetTable& TJetDatabase::GetTable(const std::string& name) {
  CheckOpen();
  RefreshIfStale();
  // A column of the catalog itself that names another table (a damaged
  // catalog definition declaring a complex column) asks before the finder
  // exists.
  if (!FTableFinder)
    throw EJetError(::Format("Table \"%s\" is asked for before the system catalog is read", name));
  // Queries share the tables' folder of the catalog; only tables (local or
  // linked) have a definition to read.
  TJetCursor* found = FTableFinder->FindRowByName(TablesParentId, name);
  TJetCatalogEntry entry;
  if (found) entry = CatalogEntryOf(*found);
  const TJetCatalogEntry* e = &entry;
  if (!found ||
      (entry.Type != JetObjectTable && entry.Type != JetObjectLinkedTable && entry.Type != JetObjectLinkedOdbc))
    throw EJetError(::Format("Table \"%s\" is not found in the system catalog", name));
  if (e->Type == JetObjectLinkedOdbc)
    throw EJetError(::Format("Table \"%s\" is linked through ODBC and cannot be read", e->Name));
  if (e->Type == JetObjectLinkedTable) return GetLinkedTable(*e);
  TJetTable* t = ReadTable(e->Name, e->Id & 0x00FFFFFF, e->Flags, 1);
  if (!t) throw EJetError(::Format("Table \"%s\" is not found in the system catalog", name));
  return *t;
}

std::string TJetDatabase::ResolveLinkedDatabase(const std::string& linkedPath) const {
  if (linkedPath.empty()) return std::string();
  std::string path = linkedPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string dir = FileName.substr(0, FileName.find_last_of('/') + 1);
  if (path[0] == '/') {
    if (FileExists(path)) return path;
  } else if (FileExists(dir + path)) {
    return dir + path;  // relative to this file
  }
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (!base.empty() && FileExists(dir + base)) return dir + base;
  return std::string();
}

TJetTable& TJetDatabase::GetLinkedTable(const TJetCatalogEntry& e) {
  std::string path = ResolveLinkedDatabase(e.Database);
  if (path.empty())
    throw EJetError(::Format("Linked table \"%s\": its database \"%s\" cannot be found", e.Name, e.Database));
  if (FLinkDepth >= 8)
    throw EJetError(::Format("Linked table \"%s\": too many levels of linked tables", e.Name));
  auto& linked = FLinkedDatabases[path];
  if (!linked) {
    auto db = std::make_unique<TJetDatabase>();
    db->FLinkDepth = FLinkDepth + 1;
    db->SetCharsetCodePage(FCharsetCodePage);
    try {
      db->Open(path, true, false);
    } catch (const EFileLockedError&) {
      const std::optional<TFileIdentity> file = FileIdentityAt(path);
      const auto& hook = OnLinkedFileLocked();
      if (!file || !hook || !hook(*file)) throw;
      db->Open(path, true, false);
    }
    linked = std::move(db);
  }
  // A file given up serves no table of it any more, one first asked for
  // since included.
  linked->CheckFileKept();
  return linked->GetTable(e.ForeignName);
}

TJetTable* TJetDatabase::ReadTable(const std::string& name, int32_t page, uint32_t flags, int32_t kind) {
  CheckOpen();
  auto it = FTableCache.find(page);
  if (it != FTableCache.end()) return it->second.get();
  std::string tableName = name;
  int32_t catalogId = page;
  if (tableName.empty()) {
    TJetCursor* found = FTableFinder ? FTableFinder->FindRowById(page) : nullptr;
    if (!found) return nullptr;
    TJetCatalogEntry e = CatalogEntryOf(*found);
    tableName = e.Name;
    flags = e.Flags;
  }
  if (std::find(FLoading.begin(), FLoading.end(), page) != FLoading.end())
    throw EJetError(::Format("Table definition of \"%s\" refers to itself", tableName));
  auto buffer = FPageChannel->NewPageBuffer();
  FPageChannel->ReadPage(*buffer, page);
  if (buffer->GetByteAt(0) != JetPageTableDefinition)
    throw EJetError(::Format("Looking for \"%s\" at page %d, but page type is %d", tableName, page,
                           buffer->GetByteAt(0)));
  FLoading.push_back(page);
  std::unique_ptr<TJetTable> table;
  try {
    if (kind == 1)
      table = std::make_unique<TJetTable>(*this, std::move(buffer), tableName, page, flags, catalogId);
    else
      table = std::make_unique<TJetTableDefinition>(*this, std::move(buffer), tableName, page, flags,
                                                    catalogId);
  } catch (...) {
    FLoading.pop_back();
    throw;
  }
  FLoading.pop_back();
  TJetTable* result = table.get();
  FTableCache[page] = std::move(table);
  return result;
}

TBytes TJetDatabase::ReadTableProperties(int32_t catalogId) {
  if (!SystemCatalog) return TBytes();
  // A table's Id is its definition page; the high byte may carry flags.
  const TJetCatalogEntry* e = FindCatalogEntryById(catalogId);
  if (!e)
    for (const TJetCatalogEntry& entry : FCatalog)
      if ((entry.Id & 0x00FFFFFF) == (catalogId & 0x00FFFFFF) && entry.Type == JetObjectTable) {
        e = &entry;
        break;
      }
  if (!e) throw EJetError("Error reading table properties");
  const TJetColumn* lvProp = SystemCatalog->FindColumn("LvProp");
  if (!lvProp) return TBytes();
  auto state = SystemCatalog->CreateRowState();
  TJetValue v = SystemCatalog->GetRowValue(*state, e->RowId, *lvProp);
  return v.Kind == TJetValueKind::Bytes ? v.Data : TBytes();
}

void TJetDatabase::CheckOpen() const {
  if (!FPageChannel) throw EJetError("Database is not open");
}

void TJetDatabase::CheckWriteState(bool savepoints) {
  if (!FWriteStateFault.empty()) throw EAssertionFailed(std::exchange(FWriteStateFault, std::string()));
  const TJetPageChannel& channel = *FPageChannel;
  const TWriteState& w = FWrite;
  // Idle means nothing of a write waits anywhere: no unwritten index page
  // (nor one dropped) in any cache.
  ACCESS_ASSERT_MSG(w.Owner != TWriteOwner::Idle || (FUnwrittenIndexCaches == 0 && !w.PagesLost),
                    "Write state: unwritten index pages outside a write operation");
#ifndef NDEBUG
  int32_t unwritten = 0;
  for (const auto& [page, table] : FTableCache)
    for (const auto& d : table->IndexDatas) unwritten += d->PageCache().HasModifiedPages() ? 1 : 0;
  ACCESS_ASSERT_MSG(unwritten == FUnwrittenIndexCaches, "Write state: the count of unwritten index caches is wrong");
#endif
  ACCESS_ASSERT_MSG((w.Owner == TWriteOwner::Idle) == !channel.IsWriting(),
                    "Write state: the page channel's write operation does not match");
  ACCESS_ASSERT_MSG(!w.BracketSavepoint || (w.StatementTables > 0 && InTransaction()),
                    "Write state: a bracket savepoint outside a bracket");
  ACCESS_ASSERT_MSG(w.Savepoints.empty() || w.BracketSavepoint, "Write state: SQLite savepoints outside a bracket");
  ACCESS_ASSERT_MSG(std::is_sorted(w.Savepoints.begin(), w.Savepoints.end()) &&
                        std::adjacent_find(w.Savepoints.begin(), w.Savepoints.end()) == w.Savepoints.end(),
                    "Write state: SQLite savepoints out of order");
  ACCESS_ASSERT_MSG(!w.RowSavepoint || (w.RowDepth > 0 && w.Owner != TWriteOwner::Row),
                    "Write state: a row savepoint outside a row");
  ACCESS_ASSERT_MSG(w.Owner != TWriteOwner::Row || w.RowDepth > 0, "Write state: a row's write operation without a row");
  ACCESS_ASSERT_MSG(w.Owner != TWriteOwner::Statement || w.StatementTables > 0,
                    "Write state: a statement's write operation without a statement");
  const size_t expected = (w.BracketSavepoint ? 1 : 0) + w.Savepoints.size() + (w.RowSavepoint ? 1 : 0);
  ACCESS_ASSERT_MSG(!savepoints || channel.SavepointDepth() == expected,
                    "Write state: the page channel's savepoints do not match");
}

void TJetDatabase::OpenWrite(TWriteOwner owner, uint8_t mode) {
  if (InTransaction())
    throw EJetError(FPageChannel->Journal().Count() > 0 ? "Page cache is not empty"
                                                         : "A write operation is already in progress");
  CheckFileBeforeWrite();
  FPageChannel->StartWrite();
  FWrite.Owner = owner;
  FWrite.Mode = mode;
}

void TJetDatabase::StartTransaction(uint8_t mode) {
  CheckOpen();
  CheckWriteState();
  OpenWrite(TWriteOwner::Transaction, mode);
  // A bracket still held (an SQL transaction that a commit or rollback of
  // the data-layer transaction outlived) begins again here: what it wrote
  // before is committed or gone, so its savepoints stand for this start.
  if (FWrite.StatementTables > 0 && !ReadOnly) {
    FPageChannel->StartSavepoint();
    FWrite.BracketSavepoint = true;
  }
}

void TJetDatabase::Commit() {
  CheckOpen();
  CheckFileKept();
  CheckWriteState();
  CommitWrite();
}

void TJetDatabase::CommitWrite() {
  if (FWrite.PagesLost)
    throw EJetError("Index changes of a failed row could not be taken back: the transaction must be rolled back");
  WriteIndexPages();
  // An open bracket's savepoints end: what it wrote is committed with the rest.
  EndBracketSavepoints();
  // No page reaches a file that another program wrote since (the channel
  // takes the file's state again after the commit, a failed one too).
  const bool writes = FPageChannel->Journal().Count() > 0;
  if (writes) CheckFileBeforeWrite();
  try {
    FPageChannel->WriteJournalToFile();
  } catch (...) {
    // A commit that failed to write the file left it as it was before (or
    // its rollback file to put it so at the next open): the write
    // operation ends, and what is read from now on is that. Any other
    // failure leaves the write operation as it was.
    if (!FPageChannel->IsWriting()) {
      FWrite.Owner = TWriteOwner::Idle;
    } else if (FPageChannel->IsBroken()) {
      try {
        RollbackWrite();
      } catch (...) {
        // the commit's error is the one reported; the tables stay stale
      }
    }
    throw;
  }
  FWrite.Owner = TWriteOwner::Idle;
  FPageChannel->FinishWrite();
  ReleaseIndexPages();
}

void TJetDatabase::ReleaseIndexPages() {
  for (auto& [page, table] : FTableCache)
    for (auto& d : table->IndexDatas) d->PageCache().AfterCommit();
}

void TJetDatabase::Rollback() {
  CheckOpen();
  // It ends every savepoint of the channel, whoever opened it.
  CheckWriteState(false);
  RollbackWrite();
}

void TJetDatabase::DropWriteState() {
  DiscardIndexPages();
  FWrite.PagesLost = false;
  FWrite.BracketSavepoint = false;
  FWrite.Savepoints.clear();
  FWrite.RowSavepoint = false;
  FWrite.Owner = TWriteOwner::Idle;
}

void TJetDatabase::RollbackWrite() {
  // Gone with the write operation, even when the tables cannot be read
  // again below.
  DropWriteState();
  FPageChannel->FinishWrite();
  FPageChannel->ResetFileSize();
  // A file given up is read no more; nor is one another program changed
  // meanwhile (cut short, its pages may be gone): it is given up here, and
  // what the rollback discards is gone either way. The next statement
  // names the change.
  if (KeepsFile()) RefreshTables();
}

bool TJetDatabase::KeepsFile() {
  if (FileLost()) return false;
  const std::string change = FileChange();
  if (change.empty()) return true;
  LoseFile(change);
  return false;
}

void TJetDatabase::ReleaseChannelSavepoints(size_t keep) {
  while (FPageChannel->SavepointDepth() > keep) FPageChannel->ReleaseSavepoint();
}

void TJetDatabase::EndBracketSavepoints() {
  if (!FWrite.BracketSavepoint) return;
  ReleaseChannelSavepoints(0);
  FWrite.Savepoints.clear();
  FWrite.BracketSavepoint = false;
}

void TJetDatabase::RefreshTables(bool rowUndo) {
  FTablesStale = true;
  FGlobalUsageMap->Read((1 << 8) | 0);
  // Cached tables take their counters and maps from the pages again, in
  // place; the catalog keeps its in-memory state.
  for (auto& [page, table] : FTableCache)
    if (table->Name != "MSysObjects") table->RefreshFromFile(rowUndo);
  FTablesStale = false;
}

void TJetDatabase::DiscardIndexPages() {
  if (FUnwrittenIndexCaches == 0) return;
  for (auto& [page, table] : FTableCache)
    for (auto& d : table->IndexDatas)
      if (d->PageCache().HasModifiedPages()) d->DiscardPages();
}

void TJetDatabase::WriteIndexPages() {
  for (auto& [page, table] : FTableCache)
    for (auto& d : table->IndexDatas)
      if (d->PageCache().HasModifiedPages()) d->WritePages();
}

int32_t TJetDatabase::AllocatePage() {
  CheckOpen();
  TJetPageChannel& channel = *FPageChannel;
  channel.CheckWriteInProgress();
  // Page 1 holds the free-page map itself: a map that lists it is damaged.
  int32_t n = FGlobalUsageMap->GetNextPage(-1);
  while (n >= 0 && n < 2) n = FGlobalUsageMap->GetNextPage(n);
  if (n < 0) return channel.AllocateNewPage();
  FGlobalUsageMap->RemovePage(n, true);
  TJetByteBuffer zero(FFormat->PageSize);
  channel.WritePage(zero, n, 0);
  return n;
}

void TJetDatabase::StartRowWrite() {
  CheckOpen();
  CheckWriteState();
  // A file opened for reading (a linked table's file among them) would
  // fail at commit and then refuse every later write.
  if (ReadOnly) throw EJetError(::Format("Database \"%s\" is open read-only", FileName));
  if (FWrite.RowDepth == 0) {
    ++FWrite.RowSerial;
    if (!InTransaction()) {
      OpenWrite(TWriteOwner::Row, 0);
    } else {
      FPageChannel->StartSavepoint();
      FWrite.RowSavepoint = true;
    }
  }
  ++FWrite.RowDepth;
}

void TJetDatabase::CommitRowWrite() {
  CheckWriteState();
  ACCESS_ASSERT_MSG(FWrite.RowDepth > 0, "No row operation to commit");
  if (FWrite.RowDepth == 1) {
    if (std::exchange(FWrite.RowSavepoint, false)) {
      FPageChannel->ReleaseSavepoint();
    } else if (FWrite.Owner == TWriteOwner::Row) {
      try {
        Commit();
      } catch (...) {
        UndoRowWrite();
        throw;
      }
    }
  }
  --FWrite.RowDepth;
}

void TJetDatabase::UndoRowWrite() noexcept {
  try {
    CheckWriteState(false);
  } catch (const Exception& e) {
    // The row's error is the one reported now; the next entry raises this.
    FWriteStateFault = e.Message();
  }
  if (FWrite.RowDepth == 0) return;
  if (FWrite.RowDepth == 1) {
    try {
      if (std::exchange(FWrite.RowSavepoint, false)) {
        FPageChannel->RollbackToSavepoint();
        RefreshTables(true);
      } else if (FWrite.Owner == TWriteOwner::Row) {
        Rollback();
      }
    } catch (...) {
      // The error of the row is the one reported; a refresh that fails here
      // leaves the tables to be read again on their next use.
    }
  }
  --FWrite.RowDepth;
}

void TJetDatabase::StatementEndsTransaction() {
  CheckWriteState();
  FWrite.EndsTransaction = true;
}

void TJetDatabase::LoseUnwrittenPages() {
  CheckWriteState();
  FWrite.PagesLost = true;
}

void TJetDatabase::StartStatement() {
  CheckOpen();
  CheckWriteState();
  if (FWrite.StatementTables++ > 0) return;
  FWrite.EndsTransaction = false;
  if (ReadOnly) return;
  try {
    if (!InTransaction()) OpenWrite(TWriteOwner::Statement, 0);
    // The bracket's own savepoint marks where it began.
    WriteIndexPages();
    FPageChannel->StartSavepoint();
    FWrite.BracketSavepoint = true;
  } catch (...) {
    --FWrite.StatementTables;
    if (FWrite.Owner == TWriteOwner::Statement) RollbackWrite();
    throw;
  }
}

void TJetDatabase::CommitStatement() {
  if (!FPageChannel) return;
  CheckWriteState();
  if (FWrite.StatementTables == 0 || --FWrite.StatementTables > 0) return;
  EndBracketSavepoints();
  if (FWrite.Owner != TWriteOwner::Statement) return;
  try {
    CommitWrite();
  } catch (...) {
    try {
      RollbackWrite();
    } catch (...) {
      // the commit's error is the one reported
    }
    throw;
  }
}

void TJetDatabase::CheckStatementCommit() {
  if (FPageChannel && FWrite.Owner == TWriteOwner::Statement) FPageChannel->CheckCommitName();
}

void TJetDatabase::RollbackStatement() {
  if (!FPageChannel) return;
  CheckWriteState();
  if (FWrite.StatementTables == 0 || --FWrite.StatementTables > 0) return;
  const bool wholeTransaction = std::exchange(FWrite.EndsTransaction, false);
  if (!FWrite.BracketSavepoint) return;
  if (FWrite.Owner == TWriteOwner::Statement || wholeTransaction) {
    RollbackWrite();
    return;
  }
  ReleaseChannelSavepoints(1);
  FWrite.Savepoints.clear();
  FWrite.BracketSavepoint = false;
  FPageChannel->RollbackToSavepoint();
  RefreshTables();
}

void TJetDatabase::StartStatementSavepoint(int32_t index) {
  CheckWriteState();
  if (!FWrite.BracketSavepoint || index < 0) return;
  // Another table of the statement names the same savepoint.
  if (!FWrite.Savepoints.empty() && FWrite.Savepoints.back() >= index) return;
  WriteIndexPages();
  FPageChannel->StartSavepoint();
  FWrite.Savepoints.push_back(index);
}

void TJetDatabase::ReleaseStatementSavepoint(int32_t index) {
  CheckWriteState();
  if (!FWrite.BracketSavepoint) return;
  auto from = std::lower_bound(FWrite.Savepoints.begin(), FWrite.Savepoints.end(), index);
  const size_t keep = 1 + static_cast<size_t>(from - FWrite.Savepoints.begin());
  ReleaseChannelSavepoints(keep);
  FWrite.Savepoints.erase(from, FWrite.Savepoints.end());
}

void TJetDatabase::RollbackToStatementSavepoint(int32_t index) {
  CheckWriteState();
  if (!FWrite.BracketSavepoint) return;
  // The mark of that index; one opened before the bracket began has none,
  // and the bracket's start stands for it (nothing was written between).
  auto at = std::lower_bound(FWrite.Savepoints.begin(), FWrite.Savepoints.end(), index);
  if (at == FWrite.Savepoints.end() || *at != index) {
    FWrite.Savepoints.erase(at, FWrite.Savepoints.end());
    at = FWrite.Savepoints.end();
  } else {
    FWrite.Savepoints.erase(at + 1, FWrite.Savepoints.end());
  }
  // Channel savepoints: the bracket's, then one per remaining mark; the one
  // rolled back to is the innermost that stays, and it stays open.
  const size_t depth = 1 + FWrite.Savepoints.size();
  ReleaseChannelSavepoints(depth);
  FPageChannel->RollbackToSavepoint();
  FPageChannel->StartSavepoint();
  RefreshTables();
}
