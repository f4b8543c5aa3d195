#include "access_provider/JetCommand.h"

#include "access_provider/AccessClasses.h"
#include "access_provider/JetEngine.h"
#include "access_provider/JetVirtualCacheCheck.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "typemap/JetDataTypeMap.h"

bool IsDataDefinitionWord(const std::string& firstWord) {
  std::string word = AsciiUpperCase(firstWord);
  return word == "CREATE" || word == "ALTER" || word == "DROP";
}

TCRMapRulesClassRef TJetVirtualCommandClass::GetMapRulesClass() const { return &TJetVirtualMapRules::Create; }

TJetVirtualConnection* TJetVirtualCommand::JetConnection() const {
  return dynamic_cast<TJetVirtualConnection*>(FSQLiteConnection);
}

TJetDatabase* TJetVirtualCommand::CheckedDatabase() const {
  TJetVirtualConnection* connection = JetConnection();
  return connection && !connection->Busy ? connection->AccessDatabase.get() : nullptr;
}

void TJetVirtualCommand::CheckFileKept() const {
  if (TJetDatabase* database = CheckedDatabase()) database->CheckFileKept();
}

void TJetVirtualCommand::InternalExecute() {
  // Each execution, a read too, starts from the file as this connection
  // left it (one fstat): a file written or copied over since is given up
  // before a page cached from the old contents meets one read from the new.
  if (TJetDatabase* database = CheckedDatabase()) {
    database->CheckFileBeforeStatement();
#ifndef NDEBUG
    // Debug builds: every cached copy that claims to be current is compared
    // with what it copies (JetVirtualCacheCheck.h).
    TJetVirtualCacheCheck::Check(*JetConnection());
#endif
  }
  TCRVirtualCommand::InternalExecute();
}

void TJetVirtualCommand::CheckStatement(const std::string& firstWord, const std::string& text) {
  TJetVirtualConnection* connection = JetConnection();
  if (connection && connection->Busy) return;
  CheckFileKept();
  // The first word comes from the SQLite dialect's lexer, which splits the
  // text the way SQLite runs it. An EXPLAIN is refused as what it explains
  // is: SQLite prepares that statement, and applies a PRAGMA's setting
  // while it does.
  const TLiteStatementShape shape = ReadLiteStatementShape(text);
  const std::string word = shape.Explained ? shape.FirstWord : AsciiUpperCase(firstWord);
  if (IsDataDefinitionWord(word)) throw Exception(JetDataDefinitionMessage);
  if (word == "ATTACH" || word == "DETACH" || word == "VACUUM") throw Exception(JetAttachVacuumMessage);
  if (shape.PragmaSetsValue && shape.PragmaName != "query_only") throw Exception(JetPragmaValueMessage);
  if (shape.Writes() && shape.Returning) throw Exception(JetReturningMessage);
  TCRVirtualCommand::CheckStatement(firstWord, text);
}

void TJetVirtualCommand::SetConnection(TCRConnection* value) {
  TCRVirtualCommand::SetConnection(TAccessConnection::Unwrap(value));
}

void TJetVirtualCommand::CreateVirtualTables() {
  TJetVirtualConnection* connection = JetConnection();
  if (!connection) return TCRVirtualCommand::CreateVirtualTables();
  TJetBusyScope busy(*connection);
  TCRVirtualCommand::CreateVirtualTables();
}

void TJetVirtualCommand::ReleaseVirtualTables() {
  TJetVirtualConnection* connection = JetConnection();
  if (!connection) return TCRVirtualCommand::ReleaseVirtualTables();
  TJetBusyScope busy(*connection);
  TCRVirtualCommand::ReleaseVirtualTables();
}

void TJetVirtualCommand::TranslatePrepareError(const ESQLiteError& error) {
  // A table that could not be opened (a link to a database that is not
  // there, a damaged definition) is not known to SQLite: say why instead
  // of "no such table" (or "no such column" of the view that lists it).
  TJetVirtualConnection* connection = JetConnection();
  const std::string* why = connection ? connection->UnusableTableOf(error.Message(), GetSQL()) : nullptr;
  if (why) throw EJetError(*why);
}

void TJetVirtualRecordSet::CreateCommand() { SetCommand(CreateObject<TJetVirtualCommand>()); }

void TJetVirtualRecordSet::SetConnection(TCRConnection* connection) {
  TCRVirtualRecordSet::SetConnection(TAccessConnection::Unwrap(connection));
}

bool TJetVirtualRecordSet::SetOption(int32_t option, const Variant& value) {
  if (option == optCommandOption89) return true;
  return TCRVirtualRecordSet::SetOption(option, value);
}

bool TJetVirtualRecordSet::GetOption(int32_t option, Variant& value) {
  if (option == optCommandOption89) {
    value = Variant(false);
    return true;
  }
  return TCRVirtualRecordSet::GetOption(option, value);
}

// ---------------------------------------------------------------------------
// TJetVirtualLoader

std::unique_ptr<TCRCommand> TJetVirtualLoader::CreateCommand() { return TJetVirtualCommand::Class().Create(); }

// ---------------------------------------------------------------------------
// TJetVirtualTransaction

TJetDatabase& TJetVirtualTransaction::Database() {
  TCRConnection* first = FConnections.Count() > 0 ? FConnections.GetItem(0) : nullptr;
  auto* connection = dynamic_cast<TJetVirtualConnection*>(TAccessConnection::Unwrap(first));
  if (!connection || !connection->AccessDatabase) throw Exception("One of the connections in the transaction is not active");
  return connection->GetAccessDatabase();
}

bool TJetVirtualTransaction::GetInTransaction() {
  if (FActive && FNativeTransaction) {
    TCRConnection* first = FConnections.Count() > 0 ? FConnections.GetItem(0) : nullptr;
    auto* connection = dynamic_cast<TJetVirtualConnection*>(TAccessConnection::Unwrap(first));
    // A transaction whose file was given up is not over: the writes it
    // was to keep are gone, and every commit says so (Commit raises the
    // loss) until a rollback ends it.
    if (connection && connection->AccessDatabase && !connection->GetAccessDatabase().InTransaction() &&
        !connection->GetAccessDatabase().FileLost())
      FActive = false;
  }
  return FActive;
}

bool TJetVirtualTransaction::DetectInTransaction(bool) { return GetInTransaction(); }

void TJetVirtualTransaction::StartTransaction() {
  TCRConnection* first = FConnections.Count() > 0 ? FConnections.GetItem(0) : nullptr;
  if (!first) throw Exception("There are no connections in the transaction");
  if (!first->GetConnected()) throw Exception("One of the connections in the transaction is not active");
  TJetDatabase& database = Database();
  if (database.InTransaction()) throw Exception("Can't perform operation on active transaction");
  database.StartTransaction(1);
  FActive = true;
  FNativeTransaction = true;
}

void TJetVirtualTransaction::Commit() {
  CheckActive();
  if (FNativeTransaction) Database().Commit();
  FActive = false;
}

void TJetVirtualTransaction::Rollback() {
  CheckActive();
  // The transaction ends even when the database cannot be reached any more.
  FActive = false;
  if (FNativeTransaction) Database().Rollback();
}
