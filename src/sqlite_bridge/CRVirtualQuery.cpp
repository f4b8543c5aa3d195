/*
 * Lets SQL statements read and write registered row sources by declaring each to an SQLite
 * connection as a virtual table. Registration only puts a table on the module's list; SQLite
 * learns of it later, when a command prepares or a record set opens. In cmAll mode that step
 * creates all tables still pending, with CreatedCount as the position reached in the list; in
 * cmOnDemand mode it creates those the text names and counts the statements using them, so the
 * last release drops them. The flags Creating and Releasing keep this work from starting itself
 * again. Statements have to be finalized before their tables are dropped, and tables dropped
 * before the database closes.
 */
#include "sqlite_bridge/CRVirtualQuery.h"

#include <algorithm>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteCollationVirtual.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "typemap/VirtualDataTypeMap.h"

namespace {

// A name without the quotes NormalizeTableName may have put around it.
std::string PlainName(const std::string& name) {
  // Only a matching pair of quotes is taken off: a name shorter than two characters, or with a
  // quote at one end only, comes back unchanged. Brackets have no doubling to undo, so their
  // content is copied as it stands.
  if (name.size() < 2) return name;
  char open = name.front(), close = name.back();
  if (open == '[' && close == ']') return name.substr(1, name.size() - 2);
  if ((open == '"' || open == '`') && close == open) {
    std::string result;
    // A doubled quote inside the name becomes one: "a""b" gives a"b, as the step at the first
    // inner quote skips the second. The bound on i + 2 keeps the closing quote from being taken
    // for half of such a pair.
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      result += name[i];
      if (name[i] == close && i + 2 < name.size() && name[i + 1] == close) ++i;
    }
    return result;
  }
  return name;
}

// Sets a flag for the length of a scope.
class TFlagScope {
public:
  // The destructor clears the flag instead of restoring an earlier value, so a nested scope on the
  // same flag ends the outer one's effect early. Functions that must not nest test the flag before
  // they open a scope.
  explicit TFlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& FFlag;
};

// An identifier in double quotes, an inner double quote doubled.
std::string QuoteIdent(const std::string& name) {
  // Expects a name without quotes, or the old ones become part of the identifier; callers run
  // PlainName first. The name a"b comes out as "a""b".
  std::string result = "\"";
  for (char c : name) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------
// TCRVirtualConnection

const TCRCommandClass& TCRVirtualConnectionClass::GetCommandClass() const { return TCRVirtualCommand::Class(); }
const TCRRecordSetClass& TCRVirtualConnectionClass::GetRecordSetClass() const { return TCRVirtualRecordSet::Class(); }
const TCRTransactionClass& TCRVirtualConnectionClass::GetTransactionClass() const {
  return TCRVirtualTransaction::Class();
}
const TCRMetaDataClass& TCRVirtualConnectionClass::GetMetaDataClass() const { return TCRVirtualMetaData::Class(); }
TCRMapRulesClassRef TCRVirtualConnectionClass::GetMapRulesClass() const { return &TVirtualMapRules::Create; }

TCRVirtualConnection::TCRVirtualConnection() {
  SetOption(optDirect, Variant(true));
  SetOption(optSharedCache, Variant(false));
  SetOption(optNativeDate, Variant(false));
  SetOption(optDatabase, Variant(std::string(":memory:")));
  TableCreationMode = cmAll;
}

TCRVirtualConnection::~TCRVirtualConnection() {
  // The tables go before the SQLite connection's destructor closes.
  try {
    // An exception leaving a destructor would end the program, so a failure while dropping tables
    // is lost here. A caller that needs to see it has to call Disconnect itself beforehand.
    Disconnect();
  } catch (...) {
  }
  FOwnModule.reset();
  FModule = nullptr;
}

std::string TCRVirtualConnection::NormalizeSchema(const std::string& schemaName) {
  // The main schema in any letter case is stored as the empty schema, so main.t and t are one
  // registration. Find lets an empty schema match any schema.
  if (schemaName.empty() || AsciiLowerCase(schemaName) == "main") return std::string();
  return NormalizeTableName(schemaName);
}

std::string TCRVirtualConnection::DisplayName(const std::string& schema, const std::string& table) {
  return schema.empty() ? table : schema + "." + table;
}

std::string TCRVirtualConnection::QualifiedSQLName(const std::string& schema, const std::string& table) const {
  // The quotes a normalized name may carry are removed before new ones are added, so that it is
  // quoted once: [my table] becomes "my table".
  std::string name = QuoteIdent(PlainName(table));
  return schema.empty() ? name : QuoteIdent(PlainName(schema)) + "." + name;
}

void TCRVirtualConnection::Connect(const std::string& connectString) {
  if (FConnected) return;
  FProcessTextIsUtf8 = ResolveCodePage(CP_ACP) == CP_UTF8;
  try {
    // A module kept from an earlier connect is used again; it is registered anew below because
    // SQLite ties a module to one open database.
    if (NativeConnection && !FModule) {
      FOwnModule = std::make_unique<TSQLiteModule>(this, "LiteModule");
      FModule = FOwnModule.get();
    }
    TSQLiteConnection::Connect(connectString);
    if (NativeConnection) {
      // Asked again after the base call, since RegisterModule below needs a module whatever that
      // call did to NativeConnection or FModule.
      if (!FModule) {
        FOwnModule = std::make_unique<TSQLiteModule>(this, "LiteModule");
        FModule = FOwnModule.get();
      }
      GetCollationManager().RegisterCollation("BCD", &BCDCollationCompare);
      FModule->RegisterModule();
    }
  } catch (...) {
    // A connect that fails halfway is undone, so the connection is not left open without its
    // module or collation. Errors of the undoing are dropped, and the rethrow below passes on the
    // one that stopped the connect.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TCRVirtualConnection::Disconnect() {
  std::exception_ptr firstError;
  // A table SQLite itself refused to drop (query_only, a schema it cannot
  // read) goes when the database closes: that refusal is raised only when
  // the database stays open. A row source's failure is always raised.
  std::exception_ptr refusedDrop;
  // Taken before the base Disconnect so that both halves of this method decide alike. It is false
  // for a module borrowed through AssignConnect when the connection is not native: those tables
  // belong to another connection and are left alone.
  const bool native = NativeConnection && FModule;
  if (native && FConnected) {
    // An open statement would keep its table from being dropped.
    FinalizeStatements();
    if (TableCreationMode == cmAll) {
      // While both flags are set, a statement prepared or released during the drops neither
      // creates tables nor gives any back, so the list changes only through the loop below.
      TFlagScope creating(Creating);
      TFlagScope releasing(Releasing);
      // DropVirtualTable removes the entry from this same list. Going from the end keeps the lower
      // indexes valid; going upwards would skip the table that moves into the freed place.
      for (int i = FModule->Tables.Count() - 1; i >= 0; --i) {
        TSQLiteVirtualTable* table = FModule->Tables.Items(i);
        try {
          DropVirtualTable(table->GetSchemaName(), table->GetTableName());
        } catch (const ESQLiteError&) {
          // The others are dropped all the same.
          if (!refusedDrop) refusedDrop = std::current_exception();
        } catch (...) {
          if (!firstError) firstError = std::current_exception();
        }
      }
    }
  }
  CreatedCount = 0;
  FAttachedSchemas.clear();
  FOnDemandUsers.clear();
  FOnDemandCreated.clear();
  // A statement that outlives the disconnect still holds keys of the old generation. ReleaseTables
  // finds no count for them and passes them over, even if the next connect creates a table of the
  // same name.
  ++FOnDemandGeneration;
  try {
    TSQLiteConnection::Disconnect();
  } catch (...) {
    // The first failure is the one reported; a later one does not replace it, and the clean-up
    // goes on regardless.
    if (!firstError) firstError = std::current_exception();
  }
  if (native) {
    // A table SQLite failed to drop is still known to it until the
    // database is closed: its object lives until then.
    if (!FConnected) FModule->Tables.Clear();
    else if (!firstError) firstError = refusedDrop;
  } else {
    FModule = nullptr;
  }
  if (firstError) std::rethrow_exception(firstError);
}

void TCRVirtualConnection::Assign(TCRConnection* source) {
  TSQLiteConnection::Assign(source);
  AssignVirtualState(dynamic_cast<TCRVirtualConnection*>(source));
}

void TCRVirtualConnection::AssignVirtualState(TCRVirtualConnection* other) {
  if (!other || other == this) return;
  TableCreationMode = other->TableCreationMode;
  CreatedCount = other->CreatedCount;
  // The map owns its descriptions, so each is cloned. A type already here under the same key is
  // replaced, and types the other connection lacks stay.
  for (const auto& [key, type] : other->FSpecificTypes)
    FSpecificTypes[key] = std::make_unique<TSpecificTypeDesc>(*type);
  FAttachedSchemas = other->FAttachedSchemas;
}

void TCRVirtualConnection::AssignConnect(TCRConnection* source) {
  TSQLiteConnection::AssignConnect(source);
  auto* other = dynamic_cast<TCRVirtualConnection*>(source);
  if (!other || other == this) return;
  // The module is shared, not copied: FModule now points at the other connection's module, which
  // has to live as long as this connection uses it. Resetting FOwnModule destroys this
  // connection's own module together with its registered tables.
  FOwnModule.reset();
  FModule = other->FModule;
  // Not Assign: the SQLite connection's Assign would let go of the
  // database handle just taken over.
  AssignVirtualState(other);
}

bool TCRVirtualConnection::SetOption(int32_t option, const Variant& value) {
  if (option == optTableCreationMode) {
    // Any number other than cmOnDemand selects cmAll, so an unknown value is not reported as an
    // error.
    TableCreationMode = value.AsInteger() == cmOnDemand ? cmOnDemand : cmAll;
    return true;
  }
  return TSQLiteConnection::SetOption(option, value);
}

bool TCRVirtualConnection::GetOption(int32_t option, Variant& value) {
  if (option == optTableCreationMode) {
    value = Variant(static_cast<int32_t>(TableCreationMode));
    return true;
  }
  return TSQLiteConnection::GetOption(option, value);
}

std::unique_ptr<TSQLiteVirtualTable> TCRVirtualConnection::CreateVirtualTableObject(
    TSQLiteModule* module, const std::string& schemaName, const std::string& tableName,
    std::unique_ptr<TVirtualData> data) {
  return std::make_unique<TSQLiteVirtualTable>(module, schemaName, tableName, std::move(data));
}

void TCRVirtualConnection::RegisterVirtualData(const std::string& schemaName, const std::string& tableName,
                                               std::unique_ptr<TVirtualData> data) {
  // Takes ownership of the row source; if the registration is refused, the row source is destroyed
  // with the argument. A module has to exist, which a native connection gets in Connect.
  std::string schema = NormalizeSchema(schemaName);
  if (tableName.empty()) throw Exception("Table name cannot be empty");
  if (!FModule) throw Exception("Connection is not defined");
  std::string table = NormalizeTableName(tableName);
  // Because an empty schema matches any other, t without a schema is refused while x.t is
  // registered.
  if (FModule->Tables.Find(schema, table))
    throw EVirtualQueryError("Table " + DisplayName(schema, tableName) + " already registered");
  FModule->Tables.Add(CreateVirtualTableObject(FModule, schema, table, std::move(data)));
}

void TCRVirtualConnection::AttachSchema(const std::string& normalizedSchema) {
  if (normalizedSchema.empty()) return;
  // Each schema other than main is a separate in-memory database attached under that name. The key
  // is in lower case because SQLite ignores case in schema names, and attaching the same name
  // twice would fail.
  std::string key = AsciiLowerCase(normalizedSchema);
  if (FAttachedSchemas.count(key)) return;
  ExecuteOwnSQL("ATTACH DATABASE ':memory:' AS " + QuoteIdent(PlainName(normalizedSchema)));
  // Noted only after the ATTACH went through, so a failed one is tried again by the next table of
  // that schema.
  FAttachedSchemas.insert(key);
}

void TCRVirtualConnection::CreateVirtualTable(const std::string& schemaName, const std::string& tableName) {
  std::string schema = NormalizeSchema(schemaName);
  std::string table = NormalizeTableName(tableName);
  // The table must be registered first: running CREATE VIRTUAL TABLE makes SQLite call the module
  // back, and the module answers by finding the registered table by name.
  if (!FModule || !FModule->Tables.Find(schema, table))
    throw EVirtualQueryError("Table " + DisplayName(schema, table) + " is not found");
  AttachSchema(schema);
  ExecuteOwnSQL("CREATE VIRTUAL TABLE " + QualifiedSQLName(schema, table) + " USING " + FModule->GetName());
  // Counted once SQLite has it, so that a failed create is tried again.
  ++CreatedCount;
}

void TCRVirtualConnection::DropVirtualTable(const std::string& schemaName, const std::string& tableName) {
  std::string schema = NormalizeSchema(schemaName);
  std::string table = NormalizeTableName(tableName);
  TSQLiteVirtualTable* found = FModule ? FModule->Tables.Find(schema, table) : nullptr;
  // A name that is not registered is ignored, so dropping twice does no harm.
  if (!found) return;
  ExecuteOwnSQL("DROP TABLE IF EXISTS " + QualifiedSQLName(found->GetSchemaName(), found->GetTableName()));
  // Removing destroys the table object and its row source, so it comes after SQLite has let go of
  // the table. If the DROP raises an error, the object stays, as SQLite may still call into it.
  FModule->Tables.Remove(found);
  if (CreatedCount > 0) --CreatedCount;
}

void TCRVirtualConnection::CreatePendingTables() {
  if (Creating || !FModule || TableCreationMode == cmOnDemand) return;
  TFlagScope creating(Creating);
  // CreatedCount is also the index of the first table SQLite does not have yet. With three tables
  // registered and a count of 1, the loop creates items 1 and 2. CreateVirtualTable raises the
  // count, which moves the loop on.
  while (CreatedCount < FModule->Tables.Count()) {
    TSQLiteVirtualTable* table = FModule->Tables.Items(CreatedCount);
    try {
      CreateVirtualTable(table->GetSchemaName(), table->GetTableName());
    } catch (const Exception& e) {
      // A table set aside leaves the list and the next one moves into its index, so CreatedCount
      // stays as it is and the loop still ends. The error kept on the connection is cleared first,
      // or a later statement would raise it.
      if (!SetAsideTable(*table, e)) throw;
      CallbackErrors().Clear();
      FModule->Tables.Remove(table);
    }
  }
}

// The answer here is no, so the first table that cannot be created stops CreatePendingTables with
// its error.
bool TCRVirtualConnection::SetAsideTable(TSQLiteVirtualTable&, const Exception&) { return false; }

namespace {

// The key of a table in the on-demand use counts.
std::string TableKey(const TSQLiteVirtualTable& table) {
  // A table orders without a schema has the key ".orders". Lower case makes differently written
  // names share one count.
  return AsciiLowerCase(table.GetSchemaName()) + "." + AsciiLowerCase(table.GetTableName());
}

}  // namespace

std::vector<TSQLiteVirtualTable*> TCRVirtualConnection::FindTablesNamedIn(const std::string& sql) {
  std::vector<TSQLiteVirtualTable*> found;
  if (!FModule) return found;
  // The text is only split into tokens, not understood, so a column or alias named like a
  // registered table counts as naming it. The cost is a table created without need.
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  parser->KeepStringQuotes = true;
  auto isName = [](int code, const std::string& text) {
    if (code == lkIdentifier || code >= 100) return true;
    // Quoted identifiers; a text in single quotes is a string.
    return code == lkString && !text.empty() && text.front() != '\'';
  };
  auto add = [&](const std::string& schema, const std::string& table) {
    const std::string plainTable = LiteSQLInfo().UnQuote(table);
    if (plainTable.empty()) return;
    const std::string plainSchema = schema.empty() ? std::string() : LiteSQLInfo().UnQuote(schema);
    // Names that are not registered yield null and are skipped. A table named several times is
    // listed once, so a statement counts as one user of it.
    TSQLiteVirtualTable* t = FModule->Tables.Find(NormalizeSchema(plainSchema), NormalizeTableName(plainTable));
    if (t && std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
  };
  std::string previous;  // the name before a "."
  bool afterPoint = false;
  std::string text;
  for (int code = parser->GetNext(text); code != lkEnd; code = parser->GetNext(text)) {
    if (code == lxPoint) {
      // A point qualifies the next name only if a name stood directly before it. For x.t, x is
      // looked up alone first and then t within schema x; any token that is neither a name nor a
      // point breaks the link.
      afterPoint = !previous.empty();
      continue;
    }
    if (isName(code, text)) {
      if (afterPoint) add(previous, text);
      else add(std::string(), text);
      previous = text;
    } else {
      previous.clear();
    }
    afterPoint = false;
  }
  return found;
}

void TCRVirtualConnection::AcquireTablesOf(const std::string& sql, std::vector<std::string>& held) {
  // A statement that holds tables already is not counted again, so prepare followed by open adds
  // one use, not two.
  if (!held.empty() || Creating) return;
  TFlagScope creating(Creating);
  // Keys carry the connection's generation: what a statement took before a
  // disconnect is not given back to the tables of the next connect.
  const std::string generation = std::to_string(FOnDemandGeneration) + ":";
  for (TSQLiteVirtualTable* table : FindTablesNamedIn(sql)) {
    const std::string key = generation + TableKey(*table);
    // A table can still be created although nobody uses it, when its last drop was refused. It is
    // then used without another CREATE, which SQLite would reject because the table exists.
    if (!FOnDemandCreated.count(key)) {
      try {
        CreateVirtualTable(table->GetSchemaName(), table->GetTableName());
      } catch (...) {
        // What this statement took so far is given back.
        ReleaseTables(held);
        throw;
      }
      FOnDemandCreated.insert(key);
    }
    // Counted after the create succeeded, so a failed one leaves no use behind. Two statements
    // over orders bring the count to 2; the first release lowers it to 1 and keeps the table, the
    // second reaches 0 and drops it.
    ++FOnDemandUsers[key];
    held.push_back(key);
  }
}

void TCRVirtualConnection::ReleaseTables(std::vector<std::string>& held) {
  std::vector<std::string> keys;
  // The caller's list is emptied before anything else, so a second release by the same statement
  // gives nothing back twice, even when this one returns early during a disconnect.
  keys.swap(held);
  if (Releasing) return;
  TFlagScope releasing(Releasing);
  TFlagScope creating(Creating);
  for (const std::string& key : keys) {
    auto it = FOnDemandUsers.find(key);
    if (it == FOnDemandUsers.end()) continue;
    if (--it->second > 0) continue;
    FOnDemandUsers.erase(it);
    if (!FModule || !FConnected) continue;
    // The table is looked up by name, as it may have been unregistered since the statement took
    // it; in that case there is nothing to drop.
    for (int i = 0; i < FModule->Tables.Count(); ++i) {
      TSQLiteVirtualTable* table = FModule->Tables.Items(i);
      // The key is cut behind its first colon, which ends the generation number: "2:.orders" is
      // compared as ".orders". A colon within the table name does no harm.
      if (key.substr(key.find(':') + 1) != TableKey(*table)) continue;
      // Dropped in SQLite only: the registration stays for the next
      // statement. A drop SQLite refuses now (another statement of the
      // connection is running) leaves the table created, which the next
      // statement uses as it is; the disconnect removes it.
      try {
        ExecuteOwnSQL("DROP TABLE IF EXISTS " + QualifiedSQLName(table->GetSchemaName(), table->GetTableName()));
        FOnDemandCreated.erase(key);
        if (CreatedCount > 0) --CreatedCount;
      } catch (...) {
      }
      break;
    }
  }
}

TSQLiteVirtualTables* TCRVirtualConnection::GetVirtualTables() const { return FModule ? &FModule->Tables : nullptr; }

TVirtualData* TCRVirtualConnection::FindVirtualData(const std::string& schemaName,
                                                    const std::string& tableName) const {
  auto* self = const_cast<TCRVirtualConnection*>(this);
  std::string schema = self->NormalizeSchema(schemaName);
  // The result stays owned by its table and is valid until that table is dropped or the connection
  // closes; it is null for an unregistered name or without a module.
  TSQLiteVirtualTable* table = FModule ? FModule->Tables.Find(schema, self->NormalizeTableName(tableName)) : nullptr;
  return table ? table->GetData() : nullptr;
}

void TCRVirtualConnection::RegisterSpecificType(std::unique_ptr<TSpecificTypeDesc> type) {
  // Names are keyed without regard to ASCII case, and registering a name again replaces the
  // earlier type. The pointers GetSpecificTypeList handed out for that type then become invalid.
  std::string key = AsciiLowerCase(type->Name);
  FSpecificTypes[key] = std::move(type);
}

bool TCRVirtualConnection::GetSpecificType(const std::string& name, uint16_t& dataType, int32_t& length,
                                           int32_t& scale) const {
  auto it = FSpecificTypes.find(AsciiLowerCase(name));
  // For an unknown name the output arguments keep what they held, so they may be read only after a
  // true result.
  if (it == FSpecificTypes.end()) return false;
  dataType = it->second->DataType;
  length = it->second->Length;
  scale = it->second->Scale;
  return true;
}

std::vector<const TSpecificTypeDesc*> TCRVirtualConnection::GetSpecificTypeList() const {
  std::vector<const TSpecificTypeDesc*> list;
  for (const auto& entry : FSpecificTypes) list.push_back(entry.second.get());
  return list;
}

std::string TCRVirtualConnection::DecodeText(std::string_view text) const {
  // Conversion is needed only when the database gives UTF-8 and the process code page is another
  // one. Connect works out the process side once, so the check costs little for each value.
  return UsesUtf8() && !FProcessTextIsUtf8 ? Utf8ToAnsi(text) : std::string(text);
}

std::string TCRVirtualConnection::EncodeText(std::string text) const {
  return TextNeedsEncoding() ? AnsiToUtf8(text) : text;
}

void TCRVirtualConnection::ExecuteOwnSQL(const std::string& sql, bool prepareOnly) {
  // Works on the database handle directly, without a TCRVirtualCommand, so it does not ask for
  // tables to be created. With prepareOnly the text is compiled but not run.
  TSQLite3API& api = API();
  std::string text = EncodeString(sql);
  sqlite3_stmt* statement = nullptr;
  TStatementWrites outer = StartPrepare();
  int rc = api.sqlite3_prepare_v2(Handle(), text.c_str(), static_cast<int>(text.size()), &statement, nullptr);
  NotePrepared(rc == SQLITE_OK ? statement : nullptr, std::move(outer));
  if (rc == SQLITE_OK && statement && !prepareOnly) {
    rc = StepStatement(statement);
    // The statement is stepped once, which is enough for ATTACH, CREATE and DROP. A returned row
    // also counts as success, and the remaining rows are not read.
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  int32_t code = rc;
  std::string message;
  // Fetched before the finalize, because later calls on the same handle can overwrite SQLite's
  // message.
  if (rc != SQLITE_OK) GetErrorMessage(rc, code, message);
  if (statement) api.sqlite3_finalize(statement);
  // An error a callback kept (a row source's) wins over SQLite's report.
  Engine(SQLITE_OK);
  if (rc != SQLITE_OK) ProcessError(code, message, nullptr);
}

int TCRVirtualConnection::BCDCollationCompare(const std::string& a, const std::string& b) {
  // Compares by decimal value, so "10" sorts after "9", where text order would put it first. Only
  // the first 255 characters count: texts that differ only beyond them compare as equal.
  TBcd x = StrToBcd(std::string_view(a).substr(0, 255));
  TBcd y = StrToBcd(std::string_view(b).substr(0, 255));
  return BcdCompare(x, y);
}

// ---------------------------------------------------------------------------
// TCRVirtualSQLInfo

void TCRVirtualSQLInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const {
  CRACCESS_ASSERT(GetParserClass() != nullptr);
  std::unique_ptr<TParser> lexer = GetParserClass()->Create(sql);
  lexer->OmitBlanks = true;
  lexer->OmitComments = true;
  lexer->KeepStringQuotes = false;
  auto* sqlParser = dynamic_cast<TSQLParser*>(lexer.get());
  tablesInfo.BeginUpdate();
  // The destructor ends the update also when the parser raises an error. It runs after
  // SplitTableNames, so that work still falls within the same update.
  struct EndUpdate {
    TCRTablesInfo& t;
    ~EndUpdate() { t.EndUpdate(); }
  } endUpdate{tablesInfo};
  // Every SELECT in turn: the scan of one SELECT's FROM list steps over
  // the subqueries in it, so the next SELECT is looked for from just
  // behind the one read, not from where its FROM list ended.
  // The searches for each FROM share a budget linear in the text, so that
  // deeply nested SELECTs cost no more than that (the scan finds less).
  int64_t budget = 8 * static_cast<int64_t>(sql.size()) + 1024;
  for (int code = lexer->GetNextCode(); code != lkEnd && budget > 0; code = lexer->GetNextCode()) {
    if (code != lxSELECT) continue;
    const int resume = lexer->Position();
    // This SELECT's own FROM: at its depth, before the ")" that closes it
    // as a subquery and before a clause that ends it without one.
    int depth = 0;
    // In SELECT (SELECT max(x) FROM b) FROM a, the inner FROM is met at depth 1 and passed over,
    // so the first round reads a. The second round starts at the inner SELECT, where its FROM is
    // at depth 0, and reads b.
    for (int c = lexer->GetNextCode(); c != lkEnd && --budget > 0; c = lexer->GetNextCode()) {
      if (c == lxLeftBracket) {
        ++depth;
      } else if (c == lxRightBracket) {
        // A depth below zero means the bracket belongs to the enclosing text: this SELECT was a
        // subquery and has ended without a FROM.
        if (--depth < 0) break;
      } else if (depth == 0 && c == lxFROM) {
        ParseFromList(*lexer, lexer->GetNextCode(), false, tablesInfo);
        break;
      } else if (depth == 0 && sqlParser && sqlParser->IsClause(c)) {
        break;
      }
    }
    lexer->SetPosition(resume);
  }
  SplitTableNames(tablesInfo);
}

// ---------------------------------------------------------------------------
// TCRVirtualCommand

const TSQLInfoClass& TCRVirtualCommandClass::GetSQLInfoClass() const { return TCRVirtualSQLInfo::Class(); }
TCRMapRulesClassRef TCRVirtualCommandClass::GetMapRulesClass() const { return &TVirtualMapRules::Create; }

TCRVirtualCommand::TCRVirtualCommand() = default;

TCRVirtualConnection* TCRVirtualCommand::VirtualConnection() const {
  return dynamic_cast<TCRVirtualConnection*>(FSQLiteConnection);
}

std::vector<TSQLiteVirtualTable*> TCRVirtualCommand::ExtractTableNames() {
  TCRVirtualConnection* connection = VirtualConnection();
  return connection ? connection->FindTablesNamedIn(FSQL) : std::vector<TSQLiteVirtualTable*>();
}

void TCRVirtualCommand::CreateVirtualTables() {
  TCRVirtualConnection* connection = VirtualConnection();
  if (!connection) return;
  // FHeldTables is filled in on-demand mode only. In cmAll mode it stays empty, which makes the
  // later release do nothing.
  if (connection->TableCreationMode == cmOnDemand) connection->AcquireTablesOf(FSQL, FHeldTables);
  else connection->CreatePendingTables();
}

void TCRVirtualCommand::ReleaseVirtualTables() {
  if (FHeldTables.empty()) return;
  if (TCRVirtualConnection* connection = VirtualConnection()) connection->ReleaseTables(FHeldTables);
  else FHeldTables.clear();
}

void TCRVirtualCommand::Unprepare() {
  TSQLiteCommand::Unprepare();
  // The statement no longer refers to its tables.
  ReleaseVirtualTables();
}

// SQLite resolves table names while it prepares, so the tables have to exist by then or the
// prepare fails.
void TCRVirtualCommand::BeforePrepare() { CreateVirtualTables(); }

void TCRVirtualCommand::BindParams(int32_t index, uint16_t dataType, uint16_t subDataType, bool isNull,
                                   const Variant& value) {
  // The value 0.5 goes as a double, while 12345678901234567890.12 has more digits than a double
  // holds and goes as text. Nulls and other types take the base class's way.
  if (!isNull && (dataType == dtBCD || dataType == dtFMTBCD) && VarIsFMTBcd(value)) {
    // Every digit reaches SQLite: the decimal as its double where the
    // double gives its digits back (so that it compares as a number), and
    // as its exact text where it does not.
    const TBcd bcd = VarToBcd(value);
    double number = 0;
    if (TryBcdToExactDouble(bcd, number))
      Check(FSQLiteConnection->API().sqlite3_bind_double(FStmt, index, number));
    else
      BindText(index, BcdToStr(bcd));
    return;
  }
  TSQLiteCommand::BindParams(index, dataType, subDataType, isNull, value);
}

// ---------------------------------------------------------------------------
// TCRVirtualRecordSet

TCRVirtualCommand* TCRVirtualRecordSet::VirtualCommand() const {
  return dynamic_cast<TCRVirtualCommand*>(FSQLiteCommand);
}

// Reaches the row sources of all tables registered with the connection, including those this query
// does not read. Without a virtual connection or a module nothing is called.
template <class F>
void TCRVirtualRecordSet::ForEachRowSource(F&& f) const {
  auto* connection = dynamic_cast<TCRVirtualConnection*>(SQLiteConnection());
  TSQLiteVirtualTables* tables = connection ? connection->GetVirtualTables() : nullptr;
  if (!tables) return;
  for (int i = 0; i < tables->Count(); ++i) f(*tables->Items(i)->GetData());
}

void TCRVirtualRecordSet::CreateCommand() { SetCommand(CreateObject<TCRVirtualCommand>()); }

void TCRVirtualRecordSet::InternalPrepare() {
  // The command creates the tables the text names before it prepares it.
  try {
    TSQLiteRecordSet::InternalPrepare();
  } catch (...) {
    auto* connection = dynamic_cast<TCRVirtualConnection*>(SQLiteConnection());
    // A record set that failed to prepare may never be closed, so the tables its command took are
    // given back here. Otherwise their use counts would stay up until the disconnect.
    if (connection && connection->CreatedCount > 0)
      if (TCRVirtualCommand* command = VirtualCommand()) command->ReleaseVirtualTables();
    throw;
  }
}

void TCRVirtualRecordSet::InternalOpen(bool disableInitFields) {
  try {
    // With disableInitFields set, no tables are created here. Otherwise the call adds nothing for
    // a command that holds its tables from the prepare.
    if (!disableInitFields)
      if (TCRVirtualCommand* command = VirtualCommand()) command->CreateVirtualTables();
    TSQLiteRecordSet::InternalOpen(disableInitFields);
  } catch (...) {
    auto* connection = dynamic_cast<TCRVirtualConnection*>(SQLiteConnection());
    if (connection && connection->CreatedCount > 0)
      if (TCRVirtualCommand* command = VirtualCommand()) command->ReleaseVirtualTables();
    throw;
  }
}

void TCRVirtualRecordSet::InternalClose() {
  // The base class closes first, since SQLite refuses to drop a table that a running statement
  // still reads.
  TSQLiteRecordSet::InternalClose();
  if (TCRVirtualCommand* command = VirtualCommand()) command->ReleaseVirtualTables();
}

void TCRVirtualRecordSet::Reopen() {
  // Local indexes are cleared so that the new run builds them from the rows as they are now; an
  // old index could hide rows added since.
  ForEachRowSource([](TVirtualData& data) {
    data.NotifyOpen(true);
    data.ClearLocalIndexes();
  });
  // While the flag is set, CheckOpenCanceled leaves out its own NotifyOpen(false), so the row
  // sources hear of a reopen only through the call above.
  TFlagScope reopening(Reopening);
  TSQLiteRecordSet::Reopen();
}

void TCRVirtualRecordSet::CheckOpenCanceled(bool& cancel) {
  TSQLiteRecordSet::CheckOpenCanceled(cancel);
  if (!Reopening) ForEachRowSource([](TVirtualData& data) { data.NotifyOpen(false); });
}

void TCRVirtualRecordSet::NotifyListeners() {
  TSQLiteRecordSet::NotifyListeners();
  ForEachRowSource([](TVirtualData& data) { data.NotifyChanged(); });
}

void TCRVirtualRecordSet::SetSQL(const std::string& sql) {
  TSQLiteRecordSet::SetSQL(sql);
  // The type worked out for the old text does not hold for the new one, so it is set back to
  // unknown.
  if (FCommand) FCommand->SetCommandType(ctUnknown);
}

uint16_t TCRVirtualRecordSet::GetDBType(const std::string& typeName, int32_t& length, int32_t& scale) {
  uint16_t code = VirtualConverterManager().GetDBType(typeName);
  // A single number after these names is the precision of the fraction.
  if ((code == vtTime || code == vtDateTime || code == vtTimestamp) && scale == -1) {
    scale = length;
    length = -1;
  }
  // Registered types are consulted only for names the converter manager does not know, so they
  // cannot redefine a built-in name. Their own length and scale replace those passed in.
  if (code == vtUnknown) {
    auto* connection = dynamic_cast<TCRVirtualConnection*>(SQLiteConnection());
    uint16_t dataType;
    int32_t l, s;
    if (connection && connection->GetSpecificType(typeName, dataType, l, s)) {
      code = TVirtualConverterManager::GetDBTypeOfDataType(dataType);
      length = l;
      scale = s;
    }
  }
  return code;
}

uint16_t TCRVirtualRecordSet::GetDBTypeBySQLiteType(int storageClass) {
  return VirtualConverterManager().GetDBTypeBySQLiteType(storageClass);
}

uint16_t TCRVirtualRecordSet::GetDataType(uint16_t dbType, uint16_t& subType) {
  subType = 0;
  // Numeric follows the BCD options as the SQLite record set's does.
  if (dbType == vtNumeric) return TSQLiteRecordSet::GetDataType(liteNumeric, subType);
  // Currency is read as its exact count of ten-thousandths (the BCD
  // field's form), never through a double: a column value beyond a
  // double's digits reaches the record as exact text.
  if (dbType == vtCurrency) return dtBCD;
  return TVirtualConverterManager::GetDataType(dbType);
}

// ---------------------------------------------------------------------------
// TCRVirtualMetaData

void TCRVirtualMetaData::SetConnection(TCRConnection* connection) {
  // Closed before the switch, because an open record set still works on a statement of the
  // connection it was opened with. SetTransaction keeps the same order.
  FRecordSet->Close();
  FRecordSet->SetConnection(connection);
}

void TCRVirtualMetaData::SetTransaction(TCRTransaction* transaction) {
  FRecordSet->Close();
  FRecordSet->SetTransaction(transaction);
}

TData* TCRVirtualMetaData::GetMetaDataFor(TCRConnection* connection, TCRTransaction* transaction,
                                          const std::string& kind, const TStringList& restrictions) {
  FMemData->Close();
  SetConnection(connection);
  SetTransaction(transaction);
  // The kind is matched without regard to case or surrounding blanks: " Tables " is looked up as
  // "tables".
  return GetMetaData(AsciiLowerCase(TrimText(kind)), restrictions);
}

bool TCRVirtualMetaData::HasWildcards(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%') return true;
    // An underscore behind a backslash is a plain character, so my\_tab has no wildcard while
    // my_tab has one.
    if (pattern[i] == '_' && (i == 0 || pattern[i - 1] != '\\')) return true;
  }
  return false;
}

bool TCRVirtualMetaData::MatchesPattern(std::string_view value, std::string_view pattern) {
  // The pattern as tokens: any text, one character, or a literal.
  enum Kind : uint8_t { Any, One, Literal };
  struct Token {
    Kind K;
    char C;
  };
  std::vector<Token> tokens;
  // Resolving escapes up front lets the matching loop compare tokens without looking back. The
  // whole value has to match, case counts, and an underscore stands for one byte.
  tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // The character behind a backslash becomes a literal, whatever it is. A lone backslash at
      // the end of the pattern is dropped.
      if (++i < pattern.size()) tokens.push_back({Literal, pattern[i]});
    } else if (c == '%') {
      // Several percent signs in a row mean the same as one, so a single token is kept for them.
      if (tokens.empty() || tokens.back().K != Any) tokens.push_back({Any, 0});
    } else if (c == '_') {
      tokens.push_back({One, 0});
    } else {
      tokens.push_back({Literal, c});
    }
  }
  // Greedy match that returns to the last "%" on a mismatch; linear in
  // the pattern for each position of the value.
  size_t v = 0, p = 0, starP = SIZE_MAX, starV = 0;
  while (v < value.size()) {
    if (p < tokens.size() && (tokens[p].K == One || (tokens[p].K == Literal && tokens[p].C == value[v]))) {
      ++v;
      ++p;
    } else if (p < tokens.size() && tokens[p].K == Any) {
      starP = p++;
      starV = v;
    } else if (starP != SIZE_MAX) {
      // The last percent sign takes one more character and the tokens behind it are tried again.
      // With a%bd against abcbd, the b at index 1 fits but c is not d; the sign then grows until
      // the b at index 3 fits, and d ends the match.
      p = starP + 1;
      v = ++starV;
    } else {
      return false;
    }
  }
  while (p < tokens.size() && tokens[p].K == Any) ++p;
  // Trailing percent signs may stand for no text and were stepped over, so ab matches ab%. A
  // literal or underscore still left means the value was too short.
  return p == tokens.size();
}

std::string TCRVirtualMetaData::RemoveEscapes(std::string_view pattern) {
  std::string result;
  result.reserve(pattern.size());
  for (char c : pattern) {
    if (c == '%') continue;
    // Turns a pattern into a plain name: my\_tab% becomes my_tab. A backslash is dropped unless
    // the result so far ends in a single quote or in a backslash that was itself kept.
    if (c == '\\' && (result.empty() || (result.back() != '\\' && result.back() != '\''))) continue;
    result += c;
  }
  return result;
}
