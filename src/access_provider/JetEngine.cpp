#include "access_provider/JetEngine.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "access_provider/AccessParser.h"
#include "access_provider/JetCommand.h"
#include "access_provider/JetFunctionManager.h"
#include "access_provider/JetMetaData.h"
#include "access_provider/JetVirtualData.h"
#include "access_provider/JetVirtualTable.h"
#include "jet/expr/JetQuery.h"
#include "jet/expr/JetQuerySqlFunctions.h"
#include "jet/expr/JetQueryTranslator.h"
#include "platform/Classes.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesSQLInfo.h"
#include "sqlite_bridge/LiteCollationVirtual.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "sqlite_bridge/LiteTypedValue.h"
#include "typemap/CRDataTypeMap.h"
#include "typemap/JetDataTypeMap.h"


// ---------------------------------------------------------------------------
// TJetVirtualConnection

const TCRCommandClass& TJetVirtualConnectionClass::GetCommandClass() const { return TJetVirtualCommand::Class(); }
const TCRRecordSetClass& TJetVirtualConnectionClass::GetRecordSetClass() const {
  return TJetVirtualRecordSet::Class();
}
const TCRMetaDataClass& TJetVirtualConnectionClass::GetMetaDataClass() const {
  return TJetVirtualMetaData::Class();
}
const TCRLoaderClass& TJetVirtualConnectionClass::GetLoaderClass() const { return TJetVirtualLoader::Class(); }
const TCRTransactionClass& TJetVirtualConnectionClass::GetTransactionClass() const {
  return TJetVirtualTransaction::Class();
}
TCRMapRulesClassRef TJetVirtualConnectionClass::GetMapRulesClass() const { return &TJetVirtualMapRules::Create; }
std::unique_ptr<TSQLiteFunctionManager> TJetVirtualConnectionClass::CreateFunctionManager(
    TSQLiteConnection& connection) const {
  return std::make_unique<TJetFunctionManager>(connection);
}

TJetVirtualConnection::TJetVirtualConnection() : AccessDatabase(std::make_unique<TJetDatabase>()) {
  MetaData.reset(static_cast<TJetVirtualMetaData*>(TJetVirtualMetaData::Class().Create().release()));
  MetaData->SetConnection(this);
}

TJetVirtualConnection::~TJetVirtualConnection() {
  try {
    Disconnect();
  } catch (...) {
  }
  // SQLite would not close: its virtual tables may still read the file's
  // tables, which then stay where they are rather than be freed under it.
  if (FConnected) (void)AccessDatabase.release();
  AccessDatabase.reset();
  MetaData.reset();
}

std::string TJetVirtualConnection::SchemaNameOf(const std::string& fileName) {
  size_t slash = fileName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool TJetVirtualConnection::IsSingleSelect(const std::string& sql) {
  std::vector<TLiteStatementText> statements = SplitLiteStatements(sql);
  return statements.size() == 1 && statements[0].FirstWord == "SELECT";
}

bool TJetVirtualConnection::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optDatabase:
      Database = value.AsString();
      SchemaName = SchemaNameOf(Database);
      // SQLite's own schema names cannot be attached again.
      if (AsciiSameText(SchemaName, "main") || AsciiSameText(SchemaName, "temp")) SchemaName += "_db";
      return true;
    case optReadOnly:
      ReadOnly = value.AsBoolean();
      return true;
    case optExclusiveLock:
      ExclusiveLock = value.AsBoolean();
      return true;
    case optCharset:
      Charset = AccessCharSetOf(value);
      AccessDatabase->SetCharset(Charset);
      return true;
    default: {
      // An option of the SQLite connection may set a PRAGMA of its own.
      TJetBusyScope busy(*this);
      return TCRVirtualConnection::SetOption(option, value);
    }
  }
}

bool TJetVirtualConnection::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optDatabase: value = Variant(Database); return true;
    case optReadOnly: value = Variant(ReadOnly); return true;
    case optExclusiveLock: value = Variant(ExclusiveLock); return true;
    case optCharset: value = Variant(static_cast<int32_t>(Charset)); return true;
    default: return TCRVirtualConnection::GetOption(option, value);
  }
}

std::unique_ptr<TSQLiteVirtualTable> TJetVirtualConnection::CreateVirtualTableObject(
    TSQLiteModule* module, const std::string& schemaName, const std::string& tableName,
    std::unique_ptr<TVirtualData> data) {
  return std::make_unique<TJetVirtualTable>(module, schemaName, tableName, std::move(data));
}

const std::string* TJetVirtualConnection::UnusableTableMessage(const std::string& tableName) const {
  auto it = FUnusableTables.find(AsciiUpperCase(tableName));
  return it == FUnusableTables.end() ? nullptr : &it->second;
}

const std::string* TJetVirtualConnection::UnusableTableIn(const std::string& message) const {
  // SQLite writes the name as written, schema-qualified when it was.
  static const std::string prefix = "no such table: ";
  static const std::string modify = "cannot modify ", view = " because it is a view";
  std::string name;
  if (size_t at = message.find(prefix); at != std::string::npos) {
    name = message.substr(at + prefix.size());
  } else if (size_t from = message.find(modify), to = message.rfind(view);
             from != std::string::npos && to != std::string::npos && to > from) {
    name = message.substr(from + modify.size(), to - from - modify.size());
  } else {
    return nullptr;
  }
  size_t dot = name.find('.');
  if (dot != std::string::npos && AsciiSameText(name.substr(0, dot), "main")) name = name.substr(dot + 1);
  return UnusableTableMessage(name);
}

const std::string* TJetVirtualConnection::UnusableTableOf(const std::string& message, const std::string& sql) const {
  if (const std::string* why = UnusableTableIn(message)) return why;
  // The view that lists an unreadable table has no columns of the table:
  // a statement that names one of them, and the table, meets why.
  if (message.rfind("no such column: ", 0) != 0) return nullptr;
  const std::string text = AsciiUpperCase(sql);
  auto word = [&](size_t at) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  for (const auto& [name, why] : FUnusableTables) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
      if ((at == 0 || !word(at - 1)) && !word(at + name.size())) return &why;
  }
  return nullptr;
}

void TJetVirtualConnection::Connect(const std::string& connectString) {
  if (FConnected) return;
  // The SQLite connection's own settings (PRAGMAs) pass the screening.
  TJetBusyScope busy(*this);
  TCRVirtualConnection::Connect(connectString);
  if (!NativeConnection) return;
  try {
    // The name comes from the file name, not from SQL: quotes or brackets
    // it has are part of it, and it is quoted with them.
    const bool quoted = !SchemaName.empty() && std::string_view("[\"`").find(SchemaName.front()) != std::string::npos;
    std::string schema = SchemaName.empty() ? std::string()
                         : quoted           ? LiteQuoteIdentifier(SchemaName)
                                            : NormalizeTableName(SchemaName);
    AttachSchema(schema);
    AccessDatabase->Open(Database, ReadOnly, ExclusiveLock);
    RegisterTextCollation();
    RegisterVirtualData(std::string(), "MSysObjects", std::make_unique<TJetVirtualData>(this, "MSysObjects"));
    CreateVirtualTable(std::string(), "MSysObjects");
    RegisterTables();
    CreateQueryViews();
    ListUnreadableObjects();
  } catch (...) {
    // Nothing stays open: not SQLite, and then not the file.
    try {
      TCRVirtualConnection::Disconnect();
    } catch (...) {
    }
    if (!FConnected) AccessDatabase->Close();
    FUnusableTables.clear();
    throw;
  }
}

namespace {

// The collation "ACCESS": SQLite hands it UTF-8 text, as it holds it.
class TJetCollationDesc : public TCustomLiteCollationDesc {
public:
  TJetCollationDesc(TSQLiteConnection& connection, const TJetDatabase& database)
      : TCustomLiteCollationDesc(connection, VirtualAccessCollation),
        FOrder(database.SortOrder, database.Format()) {
    TextEncoding = SQLITE_UTF8;
  }
  int DoCompare(int length1, const void* key1, int length2, const void* key2) override {
    auto text = [](int length, const void* key) {
      return length > 0 && key ? std::string_view(static_cast<const char*>(key), static_cast<size_t>(length))
                               : std::string_view();
    };
    return FOrder.Compare(text(length1, key1), text(length2, key2));
  }

private:
  TJetTextCollation FOrder;
};

}  // namespace

void TJetVirtualConnection::RegisterTextCollation() {
  FTextCollation = std::make_unique<TJetTextCollation>(AccessDatabase->SortOrder, AccessDatabase->Format());
  GetCollationManager().AddCollation(std::make_unique<TJetCollationDesc>(*this, *AccessDatabase));
}

std::vector<TJetTableListItem> TJetVirtualConnection::CatalogTables() const {
  const TJetDatabase& database = *AccessDatabase;
  std::vector<TJetTableListItem> list;
  for (const TJetCatalogEntry& entry : database.Catalog()) {
    if (entry.ParentId != database.TablesParentId) continue;
    const int32_t kind = TJetVirtualMetaData::KindOf(entry.Type, entry.Flags);
    if (kind == jkTable || kind == jkLinkedTable) list.push_back({entry.Name, kind});
  }
  // In the order of their names' bytes, as SQL over the catalog lists them.
  std::stable_sort(list.begin(), list.end(),
                   [](const TJetTableListItem& a, const TJetTableListItem& b) { return a.Name < b.Name; });
  return list;
}

namespace {

std::string UnusableTableText(const std::string& table, const std::string& why) {
  return Format("Table \"%s\" cannot be used: %s", table, why);
}

}  // namespace

void TJetVirtualConnection::RegisterTables() {
  FUnusableTables.clear();
  for (const TJetTableListItem& item : CatalogTables()) {
    // A table that cannot be opened (links often name a path of another
    // machine; a definition may be damaged) stays unregistered, and a
    // statement naming it says why: the other tables, and the views that
    // do not read it, work.
    std::unique_ptr<TJetVirtualData> data;
    try {
      data = std::make_unique<TJetVirtualData>(this, item.Name);
    } catch (const Exception& e) {
      FUnusableTables[AsciiUpperCase(item.Name)] =
          item.Kind == jkLinkedTable ? e.Message() : UnusableTableText(item.Name, e.Message());
      continue;
    }
    RegisterVirtualData(std::string(), item.Name, std::move(data));
  }
}

void TJetVirtualConnection::ListUnreadableObjects() {
  // (A name a damaged catalog gives twice keeps its first view; a statement
  // naming it meets why all the same.)
  auto list = [this](const std::string& name, const std::string& why) {
    try {
      CreateFailingView(name, {}, why);
    } catch (const Exception&) {
      CallbackErrors().Clear();
    }
  };
  for (const TJetTableListItem& item : CatalogTables()) {
    const std::string* why = item.Kind == jkTable ? UnusableTableMessage(item.Name) : nullptr;
    if (why) list(item.Name, *why);
  }
  // The stored queries of a query table that cannot be read.
  for (const auto& [query, why] : AccessDatabase->QueryErrors())
    list(query, Format("Stored query \"%s\" cannot run: %s", query, why));
}

bool TJetVirtualConnection::SetAsideTable(TSQLiteVirtualTable& table, const Exception& error) {
  const auto* data = dynamic_cast<const TJetVirtualData*>(table.GetData());
  if (!data || AsciiSameText(data->TableName, "MSysObjects")) return false;
  FUnusableTables[AsciiUpperCase(data->TableName)] = UnusableTableText(data->TableName, error.Message());
  return true;
}

namespace {

// The columns of a table as the translator of stored queries knows them.
std::vector<TJetQueryColumn> QueryColumnsOf(const TJetTable& table) {
  std::vector<TJetQueryColumn> columns;
  for (const auto& column : table.DisplayColumns) {
    TJetSqlKind kind = TJetSqlKind::Any;
    switch (column->TypeCode) {
      case jtBoolean: kind = TJetSqlKind::Logical; break;
      case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtComplex: kind = TJetSqlKind::Integer; break;
      case jtCurrency: kind = TJetSqlKind::Currency; break;
      case jtSingle: kind = TJetSqlKind::Single; break;
      case jtDouble: kind = TJetSqlKind::Number; break;
      case jtNumeric: kind = TJetSqlKind::Decimal; break;
      case jtDateTime: kind = TJetSqlKind::Date; break;
      case jtText: case jtMemo: kind = TJetSqlKind::Text; break;
      case jtBinary: case jtOle: kind = TJetSqlKind::Binary; break;
      default: break;
    }
    columns.push_back({column->Name, kind, true, column->TypeCode == jtByte || column->TypeCode == jtInteger,
                       column->TypeCode == jtBigInt});
  }
  return columns;
}

// The table a computed Currency, Decimal or Date column of a query is read
// through (JET_MONEY, JET_DECIMAL, JET_DATETIME), so that it has the
// declared type of those columns of the Access tables and reaches the
// caller as they do; nil for the other columns, and for a column that has
// its declared type already (a column of a source as it stands).
const char* TypedValueTable(const TJetQueryColumn& c) {
  if (c.Declared) return nullptr;
  return c.Kind == TJetSqlKind::Currency ? LiteMoneyValueTable
         : c.Kind == TJetSqlKind::Decimal ? LiteDecimalValueTable
         : c.Kind == TJetSqlKind::Date    ? LiteDateTimeValueTable
                                          : nullptr;
}

// Whether the view of a query reads columns through TypedValueTable (not
// when two columns share a name: the outer SELECT could not tell them
// apart).
bool TypedView(const TJetQueryTranslation& translation) {
  std::set<std::string> distinct;
  bool typed = false;
  for (const TJetQueryColumn& c : translation.Columns) {
    distinct.insert(AsciiUpperCase(c.Name));
    typed = typed || TypedValueTable(c);
  }
  return typed && distinct.size() == translation.Columns.size();
}

// The columns of a view as a query reading it sees them: a column read
// through a typed value table has its declared type.
std::vector<TJetQueryColumn> ViewColumns(const TJetQueryTranslation& translation) {
  std::vector<TJetQueryColumn> columns = translation.Columns;
  if (TypedView(translation))
    for (TJetQueryColumn& c : columns) c.Declared = c.Declared || TypedValueTable(c);
  return columns;
}

// The SELECT of a view (select: the translation's SQL, or its ValueSQL):
// its computed Currency, Decimal and Date columns read through
// TypedValueTable (which names the query and the column of a value that is
// no Currency or date), the other columns as they are.
std::string TypedViewSelect(const std::string& query, const TJetQueryTranslation& translation,
                            const std::string& select) {
  if (!TypedView(translation)) return select;
  std::string items;
  for (const TJetQueryColumn& c : translation.Columns) {
    const std::string column = "\"jet_query\"." + LiteQuoteIdentifier(c.Name);
    const char* table = TypedValueTable(c);
    items += items.empty() ? "" : ", ";
    items += table ? Format("(SELECT value FROM %s(%s, %s, %s)) AS %s", table, column, LiteQuoteString(query),
                            LiteQuoteString(c.Name), LiteQuoteIdentifier(c.Name))
                   : column;
  }
  return "SELECT " + items + " FROM (" + select + ") AS \"jet_query\"";
}

}  // namespace

void TJetVirtualConnection::CreateQueryViews() {
  std::vector<const TJetQuery*> queries;
  std::set<std::string> names;  // upper case
  for (const auto& query : AccessDatabase->Queries()) {
    if (!query->IsSupported()) continue;
    queries.push_back(query.get());
    names.insert(AsciiUpperCase(query->Name));
  }
  // The Access functions first: a view's SELECT is prepared to see whether
  // SQLite accepts it, and it calls them.
  RegisterFunctions();
  if (queries.empty()) return;
  RegisterLiteTypedValueTables(*this);
  // A view's tables must be known to SQLite when it is created.
  CreatePendingTables();
  std::map<std::string, const TJetQuery*> byName;  // upper case
  for (const TJetQuery* query : queries) byName[AsciiUpperCase(query->Name)] = query;
  std::map<std::string, std::string> tableNames;
  for (const TJetTableListItem& item : CatalogTables()) tableNames[AsciiUpperCase(item.Name)] = item.Name;
  // Each query translated once; a query's columns are those of its
  // translation, made first when another query reads from it.
  std::map<std::string, TJetQueryTranslation> translations;
  std::set<std::string> translating;
  std::function<const TJetQueryTranslation&(const TJetQuery&)> translate;
  TJetQueryTranslator translator(
      TAccessParser::Class(), [&](const std::string& name) { return names.count(AsciiUpperCase(name)) > 0; },
      [&](const std::string& name) -> std::optional<TJetQuerySource> {
        const std::string key = AsciiUpperCase(name);
        if (auto q = byName.find(key); q != byName.end()) {
          if (translating.count(key)) return std::nullopt;
          const TJetQueryTranslation& t = translate(*q->second);
          if (t.Columns.empty()) return std::nullopt;
          // A query with a value select is read through it, its computed
          // Currency and Date columns as its view gives them.
          return TJetQuerySource{ViewColumns(t),
                                 t.ValueSQL.empty() ? std::string() : TypedViewSelect(q->second->Name, t, t.ValueSQL)};
        }
        auto t = tableNames.find(key);
        if (t == tableNames.end()) return std::nullopt;
        try {
          return TJetQuerySource{QueryColumnsOf(AccessDatabase->GetTable(t->second)), std::string()};
        } catch (const Exception&) {
          return std::nullopt;
        }
      });
  translate = [&](const TJetQuery& query) -> const TJetQueryTranslation& {
    const std::string key = AsciiUpperCase(query.Name);
    auto done = translations.find(key);
    if (done != translations.end()) return done->second;
    translating.insert(key);
    TJetQueryTranslation t = translator.Translate(query);
    translating.erase(key);
    return translations.emplace(key, std::move(t)).first->second;
  };
  std::vector<std::pair<const TJetQuery*, TJetQueryTranslation>> pending;
  for (const TJetQuery* query : queries) pending.emplace_back(query, translate(*query));
  // Each view after the stored queries it reads from, whatever the order of
  // their names.
  std::set<std::string> created;
  std::map<std::string, std::string> failed;
  while (!pending.empty()) {
    bool progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      const std::string self = AsciiUpperCase(it->first->Name);
      bool ready = true;
      for (const std::string& source : it->second.Sources) {
        const std::string key = AsciiUpperCase(source);
        if (key != self && names.count(key) && !created.count(key)) ready = false;
      }
      if (!ready) {
        ++it;
        continue;
      }
      CreateQueryView(*it->first, it->second, failed);
      created.insert(self);
      it = pending.erase(it);
      progress = true;
    }
    if (progress) continue;
    // What is left reads from itself through other stored queries.
    for (auto& [query, translation] : pending) {
      translation.SQL.clear();
      translation.Error = Format("Stored query \"%s\" cannot run: it reads from itself through other stored queries",
                                 query->Name);
      CreateQueryView(*query, translation, failed);
    }
    break;
  }
}

void TJetVirtualConnection::CreateQueryView(const TJetQuery& query, const TJetQueryTranslation& translation,
                                            std::map<std::string, std::string>& failed) {
  const std::string name = LiteQuoteIdentifier(query.Name);
  std::string error = translation.Error;
  // A table it reads that SQLite does not know is why it cannot run (the
  // translator, not knowing that table's columns, may say otherwise).
  for (const std::string& source : translation.Sources) {
    if (const std::string* unusable = UnusableTableMessage(source)) {
      error = Format("Stored query \"%s\" cannot run: %s", query.Name, *unusable);
      break;
    }
  }
  if (error.empty()) {
    // Its reason goes with it: a damaged file shows through the chain.
    for (const std::string& source : translation.Sources) {
      if (auto other = failed.find(AsciiUpperCase(source)); other != failed.end()) {
        error = Format("Stored query \"%s\" cannot run: it reads from stored query \"%s\", which cannot run: %s",
                       query.Name, source, other->second);
        break;
      }
    }
  }
  if (error.empty()) {
    try {
      // Made from text of the file: it runs only as one SELECT. CREATE
      // VIEW takes missing columns and functions; preparing the SELECT
      // finds them.
      if (!IsSingleSelect(translation.SQL)) throw EJetError("the text is not one SELECT");
      ExecuteOwnSQL(translation.SQL, true);
      ExecuteOwnSQL("CREATE VIEW " + name + " AS " + TypedViewSelect(query.Name, translation, translation.SQL));
      return;
    } catch (const Exception& e) {
      CallbackErrors().Clear();
      const std::string* unusable = UnusableTableIn(e.Message());
      error = Format("Stored query \"%s\" cannot run: %s", query.Name, unusable ? *unusable : e.Message());
    }
  }
  // Kept as the reason alone, which a query that reads this one quotes.
  const std::string prefix = Format("Stored query \"%s\" cannot run: ", query.Name);
  failed[AsciiUpperCase(query.Name)] = error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
  CreateFailingView(query.Name, translation.Columns, error);
}

void TJetVirtualConnection::CreateFailingView(const std::string& viewName, const std::vector<TJetQueryColumn>& known,
                                              const std::string& error) {
  // Raised from the WHERE clause, which SQLite evaluates whatever it makes
  // of the select list (count(*) reads no column). The view keeps the
  // column names where they are known, so that a statement naming one of
  // them meets the error too.
  std::string columns, nulls;
  for (const TJetQueryColumn& c : known) {
    columns += (columns.empty() ? "" : ", ") + LiteQuoteIdentifier(c.Name);
    nulls += nulls.empty() ? "NULL" : ", NULL";
  }
  std::set<std::string> distinct;
  for (const TJetQueryColumn& c : known) distinct.insert(AsciiUpperCase(c.Name));
  if (columns.empty() || distinct.size() != known.size()) {
    columns = "\"Error\"";
    nulls = "NULL";
  }
  ExecuteOwnSQL("CREATE VIEW " + LiteQuoteIdentifier(viewName) + "(" + columns + ") AS SELECT " + nulls + " WHERE " +
                JetQueryErrorFunction + "(" + LiteQuoteString(error) + ")");
}

void TJetVirtualConnection::RegisterFunctions() {
  auto& manager = static_cast<TJetFunctionManager&>(GetFunctionManager());
  manager.RegisterFunctions();
  manager.RegisterTextFunctions(*AccessDatabase);
}

bool TJetVirtualConnection::IsStale() {
  if (TCRVirtualConnection::IsStale()) return true;
  if (!AccessDatabase || !AccessDatabase->IsOpen()) return false;
  return AccessDatabase->PageChannel().IsBroken() || AccessDatabase->FileLost() ||
         !AccessDatabase->FileChange().empty() || !AccessDatabase->NameLeadsToFile() ||
         AccessDatabase->LinkedFileChanged();
}

void TJetVirtualConnection::RollbackSQLTransaction() {
  TJetBusyScope busy(*this);
  TCRVirtualConnection::RollbackSQLTransaction();
}

std::string TJetVirtualConnection::FailedCommit() {
  return AccessDatabase ? AccessDatabase->FailedCommit() : std::string();
}

bool TJetVirtualConnection::HoldsFile(const TFileIdentity& file) {
  if (AccessDatabase && AccessDatabase->IsOpen()) return AccessDatabase->HoldsFile(file);
  return TCRVirtualConnection::HoldsFile(file);
}

std::optional<TFileIdentity> TJetVirtualConnection::FileIdentity() {
  if (AccessDatabase && AccessDatabase->IsOpen()) return AccessDatabase->FileIdentity();
  return FileIdentityAt(Database);
}

void TJetVirtualConnection::Disconnect() {
  TJetBusyScope busy(*this);
  // SQLite's virtual tables point at the file's tables: the statements,
  // the virtual tables and SQLite itself go first, and the file only after
  // them. Whatever state SQLite's schema is in (reset by a failed ATTACH,
  // a schema PRAGMA or VACUUM, or unreadable), dropping a table may connect
  // it again, which reads its definition from the file.
  const bool native = NativeConnection;
  std::exception_ptr failure;
  try {
    TCRVirtualConnection::Disconnect();
  } catch (...) {
    failure = std::current_exception();
  }
  FUnusableTables.clear();
  // A database SQLite refused to close still reaches the tables: the file
  // stays open with it (the destructor makes sure of the order again).
  if (native && AccessDatabase && !FConnected) AccessDatabase->Close();
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Connectors

TCustomJetConnector::~TCustomJetConnector() { FreeOwnedConnection(); }

void TCustomJetConnector::FreeOwnedConnection() {
  if (!Connection) return;
  if (OwnsConnection) {
    try {
      Connection->Disconnect();
    } catch (...) {
    }
    delete Connection;
  }
  Connection = nullptr;
}

void TCustomJetConnector::Disconnect() {
  if (Connection) {
    if (OwnsConnection)
      Connection->Disconnect();
    else
      Connection = nullptr;
  }
  OwnsConnection = true;
}

void TCustomJetConnector::AssignConnection(TCustomJetConnector* other) {
  if (other == this) return;
  FreeOwnedConnection();
  Connection = other ? other->Connection : nullptr;
  OwnsConnection = false;
}

void TJetConnector::CreateConnection() {
  if (Connection) return;
  Connection = TJetVirtualConnection::Class().Create().release();
  OwnsConnection = true;
}

void TJetConnector::Connect() {
  CreateConnection();
  Connection->SetOption(optUseUnicode, Variant(UseUnicode));
  Connection->SetOption(optDatabase, Variant(Database));
  Connection->SetOption(optCharset, Variant(static_cast<int32_t>(Charset)));
  Connection->SetOption(optReadOnly, Variant(ReadOnly));
  Connection->SetOption(optExclusiveLock, Variant(ExclusiveLock));
  Connection->Connect(std::string());
}

void TJetConnector::SetMapRules(TCRMapRulesIntf* rules) {
  CreateConnection();
  auto* target = dynamic_cast<TCRMapRules*>(Connection->GetMapRules());
  if (!target) return;
  target->Clear();
  auto* source = dynamic_cast<TCRMapRules*>(rules);
  if (!source) return;
  for (int32_t i = 0; i < source->Count(); ++i) {
    const TCRMapRule& rule = *source->GetRule(i);
    target->AddRule(rule.FieldName, TJetVirtualMapRules::ConvertAccessDBType(rule.DBType), rule.DBLengthMin,
                    rule.DBLengthMax, rule.DBScaleMin, rule.DBScaleMax, rule.FieldType, rule.FieldLength,
                    rule.FieldScale, rule.IgnoreErrors, rule.Format);
  }
}

void TJetConnector::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optUseUnicode: UseUnicode = value.AsBoolean(); break;
    case optDatabase: Database = value.AsString(); break;
    case optCharset: Charset = AccessCharSetOf(value); break;
    case optReadOnly: ReadOnly = value.AsBoolean(); break;
    case optExclusiveLock: ExclusiveLock = value.AsBoolean(); break;
    default: throw Exception(Format("Unknown prop %d", static_cast<int>(option)));
  }
}
