// One open Access database file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/storage/JetPageChannel.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetFormat.h"
#include "jet/storage/JetTable.h"
#include "platform/Files.h"

class TJetQuery;
class TJetTableFinder;
class TJetCursor;

// Catalog (MSysObjects) object types.
constexpr int32_t JetObjectTable = 1, JetObjectContainer = 3, JetObjectLinkedOdbc = 4,
                  JetObjectQuery = 5, JetObjectLinkedTable = 6;
constexpr uint32_t JetSystemObjectFlags = 0x80000002u;
constexpr int32_t JetRootParentId = 0x0F000000;

// One row of the system catalog.
struct TJetCatalogEntry {
  int32_t Id = 0;
  std::string Name;
  int32_t ParentId = 0;
  int32_t Type = 0;
  uint32_t Flags = 0;
  std::string Database;
  std::string ForeignName;
  std::string Connect;
  TJetRowId RowId;
};

// The character sets of the connection option Charset, in their order. The
// storage declares them because SetCharset takes them; the provider uses
// this declaration.
enum TAccessCharSet : uint8_t {
  acDefault, acUNICODE, acASCII, acCP437, acCP737, acCP775, acCP850, acCP852, acCP853, acCP855,
  acCP857, acCP858, acCP860, acCP861, acCP862, acCP863, acCP864, acCP865, acCP866, acCP869,
  acCP874, acCP932, acCP936, acCP1250, acCP1251, acCP1252, acCP1253, acCP1254, acCP1255, acCP1256,
  acCP1257, acCP1258, acLATIN1, acLATIN2, acLATIN3, acLATIN4, acLATIN5, acLATIN6, acLATINCYRILLIC,
  acLATINARABIC, acLATINHEBREW, acISO8859_11, kcISO8859_13, acISO8859_14, acISO8859_15,
  acISO8859_16, acKOREAN, acJOHAB, acBIG5, acKOI8R, acGREEK, acCHINESE, acJAPANESE, acISO2022JP,
  acISO2022KR, acISO2022CN, acEUCCN, acEUCKR, acEUCTW, acGB18030
};
// The code page a character set stands for; 0 for acDefault (the file's
// own code page).
int32_t AccessCharSetCodePage(TAccessCharSet charset);

extern const std::vector<std::string> JetCatalogColumns;
extern const std::vector<std::string> JetPropertyColumns;
extern const std::vector<std::string> JetQueryColumns;

class TJetDatabase {
public:
  TJetDatabase();
  ~TJetDatabase();
  TJetDatabase(const TJetDatabase&) = delete;
  TJetDatabase& operator=(const TJetDatabase&) = delete;

  // Opens the file: not read-only: read and write, exclusive; read-only and
  // exclusive: read only, exclusive; read-only and not exclusive: read only,
  // denying writers.
  void Open(const std::string& fileName, bool readOnly, bool exclusive);
  // Test support: the steps of an open that meets a commit cut short, each
  // handed to the hook when one is set (it may hold the open there):
  // Locked, another open holds the file; Found, this read-only open found
  // the commit unfinished and let go of the file, before it tries to put
  // the commit back; PutBack, this open put the commit back and holds the
  // file alone, its rollback file still there; Removed, it removed the
  // rollback file and holds the file still.
  enum class TRecoveryStep { Locked, Found, PutBack, Removed };
  static std::function<void(TRecoveryStep)> RecoveryHook;
  void Close() noexcept;
  bool IsOpen() const { return FPageChannel != nullptr; }
  // THE FILE BEHIND THE NAME
  //
  // The connection keeps the state of the file it opened (TFileState: its
  // identity, size and change times) as it left it: the page channel takes
  // it when it is made and again after each of its commits, a failed one
  // too (TJetPageChannel::FileChange). The name is the one resolved at the
  // open (FilePath), whatever folder the program changes to since.
  // Another program that replaces or removes
  // the file, or writes it (a backup copied over it in place), changes that
  // state. It is compared with the file at the name and the open file at
  // the start of every write operation and before a commit writes its first
  // page (CheckFileBeforeWrite), and with the open file alone at the start
  // of every statement, reads included (CheckFileBeforeStatement): a
  // difference ends the connection's use of the file (FileLost), so that
  // no answer mixes pages cached from the old file with pages read from
  // the new one. A read needs no look at the name: while the open file is
  // as it was, every page read from it agrees with those cached.
  //
  // What differs, "" when nothing does: "replaced or removed" (the name
  // leads to another file or to none), "changed by another program" (the
  // same file, not as this connection left it). A change of metadata alone
  // (the change time moved over pages that all read as before) is none:
  // the file's new state is taken (TJetPageChannel::FileChange).
  std::string FileChange();
  // Raises the error of a file given up before; when the open file
  // changed, does what the check before a write does (the name looked at
  // to say what happened): drops what is cached and gives the file up
  // with an error that names it and what changed. The files of linked
  // tables opened so far are checked too (CheckLinkedFiles), without an
  // error: only a statement that reads a table of a changed one is refused.
  // First the page channels (the linked files' too) drop what they kept
  // for the last statement alone (TJetPageChannel::NewStatement).
  void CheckFileBeforeStatement() {
    NewStatement();
    CheckFileKept();
    if (FPageChannel && !FPageChannel->OpenFileAsLeft()) CheckFileBeforeWrite();
    if (!FLinkedDatabases.empty()) CheckLinkedFiles();
  }
  // Each file of a linked table this database opened (and those they
  // opened): one whose name leads to another file now, or that another
  // program changed (one stat of the name: a linked file is only read, so
  // the name tells all), is given up. Raises nothing: each read of a table
  // of a file given up raises the error that names it (the table's
  // cursors check their database; GetLinkedTable checks it for a table
  // first asked for since), until the connection closes. The connection's
  // own file, its other tables and its write operation stay as they are.
  void CheckLinkedFiles();
  void NewStatement();
  // Whether a linked table's file was given up or changed since it was
  // opened (for a pool deciding whether a connection may serve again).
  bool LinkedFileChanged();
  // Raises the error that ended the connection's use of the file, if any:
  // every statement is refused from then on, reads included.
  void CheckFileKept() const {
    if (!FFileLost.empty()) throw EJetError(FFileLost);
  }
  bool FileLost() const { return !FFileLost.empty(); }
  // True while the name as the caller gave it, taken from the folder the
  // program is in now, leads to the open file: a connection kept for reuse
  // under that name serves it only then.
  bool NameLeadsToFile() const;
  // The identity of the open file; none when it is closed.
  std::optional<TFileIdentity> FileIdentity() const { return FFile ? FFile->Identity() : std::nullopt; }
  // The file is the open one, or that of a linked table opened so far
  // (and those they opened).
  bool HoldsFile(const TFileIdentity& file) const;
  // Asked when a linked table's file is locked by another open: holders
  // that may go (idle connections kept for reuse) let go of it, and the
  // answer says whether one did (the open is then tried once more). Set
  // once, before any database opens; none by default.
  static std::function<bool(const TFileIdentity&)>& OnLinkedFileLocked();

  // The connection's character set, before or after Open: acDefault keeps
  // the file's own code page (Jet 3 text), any other value names the code
  // page of 8-bit text. Files from Jet 4 on store UTF-16 whatever is set.
  // acUNICODE is refused for a Jet 3 file (at Open when set before).
  void SetCharset(TAccessCharSet charset);
  TAccessCharSet Charset() const { return FCharset; }
  void SetCharsetCodePage(int32_t codePage);
  int32_t CharsetCodePage() const { return FCharsetCodePage; }

  // The table of that name (catalog lookup without regard to ASCII case);
  // "Table "%s" is not found in the system catalog" when absent. A linked
  // table is read from its own database file, looked for where the link
  // names it and, failing that, under its file name next to this file.
  TJetTable& GetTable(const std::string& name);
  // Before a read: tables whose refresh after a rollback failed are read
  // again (outside a write operation; nothing when none are stale).
  void RefreshIfStale() {
    if (FTablesStale && !InTransaction()) RefreshTables();
  }
  // The file a linked table's data lives in; empty when it cannot be found.
  std::string ResolveLinkedDatabase(const std::string& linkedPath) const;
  // The table whose definition starts at the page; the name empty looks the
  // catalog entry up by Id. nullptr when the page belongs to no catalog
  // entry.
  TJetTable* ReadTable(const std::string& name, int32_t definitionPage, uint32_t flags = 0, int32_t kind = 1);
  TBytes ReadTableProperties(int32_t catalogId);

  // How catalog rows are looked up by name and id (through the catalog's
  // indexes from Jet 4 on, by scanning in Jet 3).
  TJetTableFinder& TableFinder() const { return *FTableFinder; }
  const std::vector<TJetCatalogEntry>& Catalog() const { return FCatalog; }
  const TJetCatalogEntry* FindCatalogEntry(int32_t parentId, const std::string& name) const;
  const TJetCatalogEntry* FindCatalogEntryById(int32_t id) const;
  // The user tables (not the linked ones), in catalog order.
  std::vector<const TJetCatalogEntry*> UserTables() const;

  // WHERE A WRITE STANDS
  //
  // One value, the write state below, says it; this class alone changes it,
  // and every entry that does first checks it against the page channel and
  // the index page caches (CheckWriteState, as a pager checks its state on
  // each call): idle, no cache holds an unwritten page, and none was lost.
  // The row sources above check their own waiting writes the same way.
  //
  //   idle         no write operation; the channel is idle.
  //   row          a row operation (with its cascades) runs outside any
  //                bracket: it opened the write operation and commits it at
  //                its end.
  //   statement    a statement bracket opened the write operation (no
  //                data-layer transaction runs): it commits at the
  //                bracket's end.
  //   transaction  a data-layer transaction (StartTransaction) holds it
  //                until Commit or Rollback; brackets and rows inside take
  //                savepoints.
  //
  // Beside the owner: the statement bracket (how many tables hold it, and
  // whether it holds a savepoint of the channel, which marks where the
  // bracket began), SQLite's savepoints marked inside the bracket (by
  // SQLite's index, ascending, one channel savepoint each), the depth of
  // row operations, and whether the outermost row took a row savepoint. The
  // channel's open savepoints are exactly: the bracket's, then one per SQLite
  // savepoint, then the row's.
  //
  // TRANSITIONS
  //
  //   idle        --StartTransaction-->         transaction (a bracket that
  //                                             outlived the last one marks
  //                                             its start again)
  //   idle        --StartStatement-->           statement (bracket savepoint)
  //   transaction --StartStatement-->           transaction (bracket savepoint)
  //   idle        --StartRowWrite-->            row
  //   statement, transaction --StartRowWrite--> the same, row savepoint
  //   bracket     --StartStatementSavepoint n-->  marks + n
  //   bracket     --ReleaseStatementSavepoint n-->  marks from n on released
  //                                             (kept pending in the ones
  //                                             around them)
  //   bracket     --RollbackToStatementSavepoint n--> the file's pages as at
  //                                             mark n (kept open); with no
  //                                             mark n, as at the bracket's
  //                                             start (n was opened before)
  //   statement   --CommitStatement-->          idle, committed
  //   statement   --RollbackStatement-->        idle, nothing written
  //   transaction --CommitStatement-->          transaction, the statement's
  //                                             rows pending
  //   transaction --RollbackStatement-->        transaction as at the
  //                                             bracket's start (idle when a
  //                                             row failed under OR ROLLBACK)
  //   transaction --Commit-->                   idle (an open bracket loses
  //                                             its savepoints: what it wrote
  //                                             is committed)
  //   transaction, statement, row --Rollback--> idle
  //   any commit that fails to write --------> idle at once: its images
  //                                             are dropped and the tables
  //                                             read again, so that what is
  //                                             read is what the file holds
  //                                             (or its next open will:
  //                                             TJetPageChannel); the channel
  //                                             refuses new write operations
  //
  // InTransaction and TransactionMode are read-only views of the state: a
  // write operation is open (whoever opened it), and its mode (the one
  // StartTransaction was given; 0 for a statement's or a row's).
  bool InTransaction() const {
    return FWrite.Owner != TWriteOwner::Idle;
  }
  uint8_t TransactionMode() const { return InTransaction() ? FWrite.Mode : 0; }
  // The data-layer transaction, which statements and rows then join (the
  // mode is only kept: 1 for the connection's transaction). "A write
  // operation is already in progress" when one runs.
  void StartTransaction(uint8_t mode);
  void Commit();
  void Rollback();
  // The row operations (an operation's cascades run inside it): only the
  // outermost one opens, commits or rolls back. Outside any write
  // operation it opens one and commits it at its end; inside one it takes
  // a row savepoint: a failed row is undone to where it began (journal
  // images, page count, the free-page map and every cached table's counters
  // and maps), the rows before it stay.
  void StartRowWrite();
  void CommitRowWrite();
  // Never raises: the row's own error is the one reported.
  void UndoRowWrite() noexcept;
  // The statement bracket (SQLite's virtual-table begin, commit and
  // rollback): a statement that writes is all or nothing. With no
  // data-layer transaction running it is a write operation of its own,
  // committed at its end (one commit and one flush per statement); inside
  // one it is a savepoint, released at its end and rolled back to when the
  // statement fails, so that what earlier statements wrote stays pending.
  // Its rows take their row savepoints inside it. Every table a statement
  // writes begins it once: the outermost begin and the last end count. A
  // read-only file brackets nothing (its writes are refused before they
  // begin). Under SQL BEGIN the bracket lasts until COMMIT or ROLLBACK.
  void StartStatement();
  void CommitStatement();
  void RollbackStatement();
  // Raises the refusal a commit of the statement bracket's own write
  // operation would meet before writing a byte (CheckCommitName); nothing
  // when the bracket runs inside another's write operation.
  void CheckStatementCommit();
  // Some table holds the bracket.
  bool InStatement() const { return FWrite.StatementTables > 0; }
  // The message of a commit that failed once it began (its transaction is
  // lost, and the file accepts no further writes); empty while none did.
  std::string FailedCommit() const { return FPageChannel ? FPageChannel->FailedCommit() : std::string(); }
  // SQLite's savepoints inside the bracket (SAVEPOINT, and the savepoint
  // SQLite opens for a statement that may abort inside a transaction), by
  // SQLite's index, 0 the outermost: Start marks the pages as they are now
  // (a second table naming the same index shares the mark); Release ends
  // the marks from that index on, keeping what was written; RollbackTo gives
  // the pages back as they were at the mark, which stays open; -1 (or an
  // index opened before the bracket began) means the bracket's start.
  // Outside a bracket they do nothing.
  void StartStatementSavepoint(int32_t index);
  void ReleaseStatementSavepoint(int32_t index);
  void RollbackToStatementSavepoint(int32_t index);
  // A row that fails under OR ROLLBACK: the statement's rollback then rolls
  // back the data-layer transaction it runs in, too.
  void StatementEndsTransaction();
  // Rows under a row savepoint leave their index pages unwritten in the
  // index page caches (TJetIndexData::WritePages): they are written before
  // a commit and before any savepoint begins, so that every rollback to a
  // mark finds them in the journal, and a failed row takes its own changes
  // back in the caches (TJetIndexData::UndoRowChanges). RowSerial numbers
  // the outermost rows.
  bool DefersRowPages() const { return FWrite.RowSavepoint; }
  uint64_t RowSerial() const { return FWrite.RowSerial; }
  // Unwritten index pages were dropped: the write operation can only be
  // rolled back (a commit is refused).
  void LoseUnwrittenPages();
  // Each index page cache of this file's tables tells when it comes to
  // hold unwritten pages (+1) and when it holds none again (-1): idle,
  // none may hold any.
  void CountUnwrittenIndexCache(int32_t change) { FUnwrittenIndexCaches += change; }

  std::unique_ptr<TJetByteBuffer> TakePageBuffer();
  void ReturnPageBuffer(std::unique_ptr<TJetByteBuffer> buffer);

  TJetFormat& Format() const { return *FFormat; }
  TJetPageChannel& PageChannel() const { return *FPageChannel; }
  TJetUsageMap& GlobalUsageMap() const { return *FGlobalUsageMap; }
  // A page for new contents inside the running write operation: the first
  // page of the free-page map that the file has (taken out of the map, its
  // image cleared), else a page appended to the file.
  int32_t AllocatePage();
  const std::vector<std::unique_ptr<TJetQuery>>& Queries() const { return FQueries; }
  // Queries that could not be loaded, with the reason.
  const std::vector<std::pair<std::string, std::string>>& QueryErrors() const { return FQueryErrors; }

  // The file's name as the caller gave it (messages name it so), and as
  // resolved at the open (symbolic links, "." and ".." resolved, from the
  // folder the program was in): the name the connection opens, checks the
  // file at and keeps its rollback file beside.
  std::string FileName;
  std::string FilePath;
  bool ReadOnly = false;
  bool GenerateAutoNumbers = true;
  bool ScanCatalog = false;
  int32_t TablesParentId = 0;
  TJetSortOrder SortOrder;
  int32_t HeaderCodePage = 0;
  int32_t CascadeDepth = 0;
  TJetTable* SystemCatalog = nullptr;
  TJetTable* QueriesTable = nullptr;

private:
  friend class TJetCacheCheck;  // reads the copies (JetCacheCheck.h)
  // "Database is not open" before Open and after Close.
  void CheckOpen() const;
  void LoadSystemCatalog();
  void LoadQueries();
  void ApplyCodePage();
  // Refuses a character set the open file's format cannot use (UTF-16 for
  // the 8-bit text of Jet 3), naming both.
  void CheckCharsetFits(int32_t codePage) const;
  // Opens the file through openFile into FFile; a read-only open first
  // puts back a commit cut short when the process may write the file.
  // While another open holds the file and a commit is being put back (or
  // two read-only opens both try to), it waits, at most RecoveryWait: one
  // open at a time puts it back, the one that holds the rollback file's
  // own lock, and the others wait for that lock holding none on the file.
  void OpenRecovered(const std::function<std::unique_ptr<TFile>()>& openFile);
  // Its steps. TryOpenFile: opens the file into FFile; false when another
  // holds it and it is worth waiting a step; rethrows the lock error once
  // it is not.
  struct TRecoveryWait;
  bool TryOpenFile(const std::function<std::unique_ptr<TFile>()>& openFile, TRecoveryWait& wait);
  // Puts the commit back when this open's turn comes; false when the file
  // is to be opened and looked at again; true once it opened the file as
  // it is (this process cannot write it: Recover refuses it). Raises once
  // the wait is out.
  bool PutBackOrOpen(const std::function<std::unique_ptr<TFile>()>& openFile, TRecoveryWait& wait);
  // The rollback file's own lock (the turn), waited for; nil when the file
  // is gone or cannot be written here.
  std::unique_ptr<TFile> TakeRecoveryTurn(const std::string& rollbackName, TRecoveryWait& wait);
  // With the file held alone, puts the commit back (true, also when
  // another open already did); false with heldBy naming who holds the
  // file when it could not be held alone within the wait.
  bool PutCommitBack(TRecoveryWait& wait, std::string& heldBy);
  static EFileLockedError RecoveryWaitedOut(const std::string& rollbackName, const std::string& holder);
  static constexpr std::chrono::milliseconds RecoveryWait{10000};
  // How long an open that saw a rollback file's magic still waits for the
  // file once the magic is gone: the open that put the commit back clears
  // it before it lets go of the file (a flush may lie between).
  static constexpr std::chrono::milliseconds RecoveryRelease{2000};
  // The free-page map and every cached table but the catalog, as the page
  // images (journal first, then the file) hold them; tables stay the same
  // objects.
  // After a row savepoint's rollback (rowUndo) the index page caches take
  // back the row's changes instead of dropping their pages.
  void RefreshTables(bool rowUndo = false);
  // A refresh that failed (a read error) left the tables as they were: the
  // next use outside a write operation refreshes them.
  bool FTablesStale = false;
  // The unwritten index pages of every cached table into the journal.
  void WriteIndexPages();
  // The same pages dropped (their write operation ends without them).
  void DiscardIndexPages();

  // The write state; see WHERE A WRITE STANDS above.
  enum class TWriteOwner : uint8_t { Idle, Row, Statement, Transaction };
  struct TWriteState {
    TWriteOwner Owner = TWriteOwner::Idle;
    uint8_t Mode = 0;                   // StartTransaction's mode
    int32_t StatementTables = 0;        // tables holding the bracket
    bool BracketSavepoint = false;      // the bracket's channel savepoint is open
    std::vector<int32_t> Savepoints;    // SQLite's indexes marked in the bracket
    int32_t RowDepth = 0;
    bool RowSavepoint = false;          // the outermost row took a savepoint
    bool EndsTransaction = false;       // a row failed under OR ROLLBACK
    uint64_t RowSerial = 0;             // outermost rows begun
    bool PagesLost = false;             // unwritten index pages were dropped
  };
  TWriteState FWrite;
  // Index page caches holding unwritten pages (CountUnwrittenIndexCache).
  int32_t FUnwrittenIndexCaches = 0;
  // A disagreement UndoRowWrite found (it raises nothing): the next check
  // raises it.
  std::string FWriteStateFault;
  // Raises an assertion error when the state and the channel disagree, or
  // when no write operation runs and an index page cache still holds
  // unwritten pages (or lost some); the channel's savepoints are counted
  // too unless told not to. Debug builds also count the caches.
  void CheckWriteState(bool savepoints = true);
  // The channel's savepoints from the given one (counted from the
  // outermost) on are released, innermost first.
  void ReleaseChannelSavepoints(size_t keep);
  // The bracket's own savepoint and SQLite's marks are released.
  void EndBracketSavepoints();
  // Commit and Rollback without the entry check, for a transition half
  // done (the bracket's last table gone, its write operation not yet ended).
  void CommitWrite();
  // After a commit: the index pages a large write left decoded go (their
  // many small blocks would slow every later allocation), those used last
  // stay: at once after a load that added many pages to an index, else at
  // the next read of the index, unless a write comes first and keeps them.
  void ReleaseIndexPages();
  // The write operation's state back to idle, its unwritten index pages
  // dropped (the page channel is left to the caller).
  void DropWriteState();
  void RollbackWrite();
  // The channel's write operation begins for that owner; "A write
  // operation is already in progress" when one runs.
  void OpenWrite(TWriteOwner owner, uint8_t mode);

  // See THE FILE BEHIND THE NAME. CheckFileBeforeWrite compares (and gives
  // up the file when it changed); LoseFile drops the running write
  // operation and refuses everything from then on; GiveUpFile does so and
  // raises the error that names the change.
  void CheckFileBeforeWrite();
  [[noreturn]] void GiveUpFile(const std::string& change);
  void LoseFile(const std::string& change);
  // False when the file was given up, or changed since (it is given up
  // then, quietly): a rollback then reads nothing of it again.
  bool KeepsFile();
  std::string FFileLost;

  std::unique_ptr<TFile> FFile;
  std::unique_ptr<TJetFormat> FFormat;
  std::unique_ptr<TJetPageChannel> FPageChannel;
  std::map<int32_t, std::unique_ptr<TJetTable>> FTableCache;  // by definition page
  std::unique_ptr<TJetByteBuffer> FSparePageBuffer;
  std::vector<TJetCatalogEntry> FCatalog;
  std::unique_ptr<TJetTableFinder> FTableFinder;
  std::vector<std::unique_ptr<TJetQuery>> FQueries;
  std::vector<std::pair<std::string, std::string>> FQueryErrors;
  std::unique_ptr<TJetUsageMap> FGlobalUsageMap;
  int32_t FCharsetCodePage = 0;
  TAccessCharSet FCharset = acDefault;
  std::vector<int32_t> FLoading;  // definition pages being read (nested reads)
  std::map<std::string, std::unique_ptr<TJetDatabase>> FLinkedDatabases;
  int32_t FLinkDepth = 0;
  TJetTable& GetLinkedTable(const TJetCatalogEntry& entry);
  // The catalog entry of the row the finder's cursor stands on.
  TJetCatalogEntry CatalogEntryOf(TJetCursor& cursor);
};
