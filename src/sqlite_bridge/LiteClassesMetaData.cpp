#include "sqlite_bridge/LiteClassesMetaData.h"

#include "platform/Classes.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"
#include "sqlite_bridge/LiteClassesSQLInfo.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "sqlite_bridge/LiteStaticVirtual.h"

namespace {

// The value is trimmed, so a restriction of blanks alone counts as not given.
std::string Restriction(const TStringList& r, const std::string& name) {
  return std::string(TrimText(r.Values(name)));
}

// A table name from a restriction as an identifier for SQL: the name
// normalised by the dialect, then unquoted and quoted safely.
std::string TableIdentifier(const std::string& name) {
  TSQLiteInfo& info = LiteSQLInfo();
  return LiteQuoteIdentifier(info.UnQuote(info.NormalizeNameDefault(name)));
}

}  // namespace

std::unique_ptr<TCRRecordSet> TSQLiteMetaData::CreateRecordSet() { return TSQLiteRecordSet::Class().Create(); }

// The procedure kinds are left out of this list, in step with GetProcedures and
// GetProcedureParameters, which raise.
void TSQLiteMetaData::GetMetaDataKindsList(TStringList& list) {
  for (const char* kind : {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Indexes", "IndexColumns",
                           "Constraints", "ConstraintColumns"})
    list.Add(kind);
}

// The order here fixes the field numbers GetColumns writes to: 3 is TABLE_NAME, 7 to 9 are length,
// precision and scale, 12 is PRIMARY_KEY. Inserting or moving a field means renumbering there.
void TSQLiteMetaData::CreateColumnsFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, 100},
      {"TABLE_SCHEMA", dtString, 100},
      {"TABLE_NAME", dtString, 100},
      {"COLUMN_NAME", dtString, 100},
      {"POSITION", dtInt32, 0},
      {"DATA_TYPE", dtString, 50},
      {"DATA_LENGTH", dtInt32, 0},
      {"DATA_PRECISION", dtInt32, 0},
      {"DATA_SCALE", dtInt32, 0},
      {"NULLABLE", dtInt32, 0},
      {"DEFAULT_VALUE", dtMemo, 0},
      {"PRIMARY_KEY", dtInt32, 0},
  });
}

TData* TSQLiteMetaData::GetProcedures(const TStringList&) { throw Exception("Unsupported metadata kind"); }
TData* TSQLiteMetaData::GetProcedureParameters(const TStringList&) { throw Exception("Unsupported metadata kind"); }

// Runs one query on the shared record set. Whatever was open on it is closed first, so calling
// this while looping over an earlier query ends that query. The caller reads the rows with
// NextRecord and closes the record set afterwards.
bool TSQLiteMetaData::OpenProvider(const std::string& sql) {
  FRecordSet->Close();
  FRecordSet->SetSQL(sql);
  FRecordSet->Open();
  FRecordSetHelper->AllocBuffer();
  return true;
}

std::string TSQLiteMetaData::CreateTableText(const std::string& table) {
  OpenProvider("SELECT sql FROM sqlite_master WHERE Lower(name) = " + LiteQuoteString(AsciiLowerCase(table)) +
               " AND type = 'table'");
  std::string sql;
  if (FRecordSetHelper->NextRecord()) sql = VarToStr(FRecordSetHelper->GetFieldValue(1));
  FRecordSet->Close();
  return sql;
}

// Callers use this before they create any field or open any query, so a request without a table
// name raises with nothing left open.
std::string TSQLiteMetaData::RequiredTable(const TStringList& restrictions) {
  const std::string table = Restriction(restrictions, "TABLE_NAME");
  if (table.empty()) throw Exception("TABLE_NAME restriction must be set");
  return table;
}

TData* TSQLiteMetaData::GetTables(const TStringList& restrictions) {
  CreateTablesFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  const std::string name = Restriction(restrictions, "TABLE_NAME");
  std::string condition;
  if (!name.empty()) {
    // Both sides of the comparison are lower-cased, which makes the match ignore case. The name is
    // unquoted first because sqlite_master stores names without quotes.
    const std::string value = AsciiLowerCase(LiteSQLInfo().UnQuote(LiteSQLInfo().NormalizeNameDefault(name)));
    condition = "lower(name) " + Operator + " " + LiteQuoteString(value) + " AND ";
  }
  std::vector<bool> selected;
  // The flags come back in the order of the list passed in: selected[0] is for tables, selected[1]
  // for views.
  ParseRestrictionValues(selected, AsciiLowerCase(Restriction(restrictions, "TABLE_TYPE")), {"table", "view"});
  std::string list;
  if (selected[0]) list = "'table'";
  if (selected[1]) list += std::string(list.empty() ? "" : ", ") + "'view'";
  // With neither type selected, an empty literal keeps the IN list well-formed and matches no row,
  // since sqlite_master has no entry with an empty type.
  if (list.empty()) list = "''";
  OpenProvider("SELECT name, type FROM sqlite_master WHERE " + condition + " lower(type) IN (" + list +
               ") ORDER BY name");
  while (FRecordSetHelper->NextRecord()) {
    FMemDataHelper->InitRecord();
    // The query's name and type go to result fields 3 and 4; the catalog and schema fields before
    // them are not filled.
    CopyRecord({1, 2}, {3, 4});
    FMemDataHelper->AppendRecord();
  }
  FRecordSet->Close();
  return FinishResult();
}

TData* TSQLiteMetaData::GetColumns(const TStringList& restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateColumnsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  // The rows of table_info hold, from field 1: cid, name, type, notnull, dflt_value and pk.
  OpenProvider("PRAGMA table_info(" + TableIdentifier(table) + ")");
  while (FRecordSetHelper->NextRecord()) {
    const std::string name = VarToStr(FRecordSetHelper->GetFieldValue(2));
    if (!column.empty() && !AsciiSameText(column, name)) continue;
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(3, Variant(table));
    FMemDataHelper->SetFieldValue(4, Variant(name));
    // SQLite counts cid from 0, while POSITION counts from 1.
    FMemDataHelper->SetFieldValue(5, Variant(FRecordSetHelper->GetFieldValue(1).AsInteger() + 1));
    std::string type;
    int32_t length, scale;
    ExtractTypeLengthScale(VarToStr(FRecordSetHelper->GetFieldValue(3)), type, length, scale);
    FMemDataHelper->SetFieldValue(6, Variant(std::string(TrimText(type))));
    // A value of -1 means the declared type had no such part. DECIMAL(10,2) gives length 10 and
    // scale 2, stored as precision 10 and scale 2; VARCHAR(20) gives length 20 and scale -1,
    // stored as DATA_LENGTH 20. A plain TEXT sets none of the three fields.
    if (scale != -1) {
      FMemDataHelper->SetFieldValue(8, Variant(length));
      FMemDataHelper->SetFieldValue(9, Variant(scale));
    } else if (length != -1) {
      FMemDataHelper->SetFieldValue(7, Variant(length));
    }
    FMemDataHelper->SetFieldValue(10, Variant(1 - FRecordSetHelper->GetFieldValue(4).AsInteger()));
    const Variant def = FRecordSetHelper->GetFieldValue(5);
    // A column without a default leaves the field unset, so it can be told from one whose default
    // is given as text.
    if (!def.IsEmptyOrNull()) FMemDataHelper->SetFieldValue(11, Variant(VarToStr(def)));
    // In a composite key, pk is the column's place in the key, so the second key column gives 2.
    // Test it for non-zero rather than for 1.
    FMemDataHelper->SetFieldValue(12, Variant(FRecordSetHelper->GetFieldValue(6).AsInteger()));
    FMemDataHelper->AppendRecord();
  }
  FRecordSet->Close();
  return FinishResult();
}

TData* TSQLiteMetaData::GetIndexes(const TStringList& restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string index = Restriction(restrictions, "INDEX_NAME");
  CreateIndexesFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  OpenProvider("PRAGMA index_list(" + TableIdentifier(table) + ")");
  while (FRecordSetHelper->NextRecord()) {
    const std::string name = VarToStr(FRecordSetHelper->GetFieldValue(2));
    // Index names are compared exactly, case included, unlike the column names in GetColumns.
    if (!index.empty() && index != name) continue;
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(3, Variant(table));
    FMemDataHelper->SetFieldValue(6, Variant(name));
    FMemDataHelper->SetFieldValue(7, Variant(FRecordSetHelper->GetFieldValue(3).AsInteger()));
    FMemDataHelper->AppendRecord();
  }
  FRecordSet->Close();
  return FinishResult();
}

TData* TSQLiteMetaData::GetIndexColumns(const TStringList& restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string index = Restriction(restrictions, "INDEX_NAME");
  const std::string unique = Restriction(restrictions, "UNIQUE");
  CreateIndexColumnsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  // The names are gathered before any index is looked into, because the index_info queries below
  // reuse the record set that index_list is being read from.
  std::vector<std::string> indexes;
  OpenProvider("PRAGMA index_list(" + TableIdentifier(table) + ")");
  while (FRecordSetHelper->NextRecord()) {
    const std::string name = VarToStr(FRecordSetHelper->GetFieldValue(2));
    const std::string u = VarToStr(FRecordSetHelper->GetFieldValue(3));
    if (!index.empty() && index != name) continue;
    const bool isUnique = u == "1" || AsciiLowerCase(u).find("unique") != std::string::npos;
    if (unique == "1" && !isUnique) continue;
    if ((unique.empty() || unique == "0") && u != "0" && AsciiLowerCase(u).find("unique") != std::string::npos)
      continue;
    // A UNIQUE restriction other than empty, 0 or 1 selects no index at all.
    if (!unique.empty() && unique != "0" && unique != "1") continue;
    indexes.push_back(name);
  }
  FRecordSet->Close();
  for (const std::string& name : indexes) {
    // The name comes straight from SQLite, so it is only quoted; normalising it as TableIdentifier
    // does is meant for names given by the user.
    OpenProvider("PRAGMA index_info(" + LiteQuoteIdentifier(name) + ")");
    while (FRecordSetHelper->NextRecord()) {
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(3, Variant(table));
      FMemDataHelper->SetFieldValue(6, Variant(name));
      FMemDataHelper->SetFieldValue(7, FRecordSetHelper->GetFieldValue(3));
      // The rank within the index starts at 0 in index_info and at 1 in the result.
      FMemDataHelper->SetFieldValue(8, Variant(FRecordSetHelper->GetFieldValue(1).AsInteger() + 1));
      FMemDataHelper->SetFieldValue(9, Variant("ASC"));
      FMemDataHelper->AppendRecord();
    }
    FRecordSet->Close();
  }
  return FinishResult();
}

namespace {

// A foreign key would fall into the default and be called CHECK, so GetConstraints skips that type
// before asking.
const char* ConstraintTypeName(TConstraintType t) {
  switch (t) {
    case ctPrimaryKey: return "PRIMARY KEY";
    case ctUnique: return "UNIQUE";
    default: return "CHECK";
  }
}

}  // namespace

TData* TSQLiteMetaData::GetConstraints(const TStringList& restrictions) {
  const std::string table = RequiredTable(restrictions);
  CreateConstraintsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  const std::string sql = CreateTableText(table);
  if (!sql.empty()) {
    for (const auto& c : ParseTableMembers(sql, table).Constraints) {
      // Foreign keys are taken from foreign_key_list below. That also covers a REFERENCES clause
      // written on a column, which ParseTableMembers does not record.
      if (c.Type == ctForeignKey) continue;
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(3, Variant(table));
      FMemDataHelper->SetFieldValue(4, Variant(c.Name));
      FMemDataHelper->SetFieldValue(5, Variant(ConstraintTypeName(c.Type)));
      FMemDataHelper->AppendRecord();
    }
  }
  OpenProvider("PRAGMA foreign_key_list(" + TableIdentifier(AsciiLowerCase(table)) + ")");
  std::string previous;
  bool first = true;
  while (FRecordSetHelper->NextRecord()) {
    const std::string id = VarToStr(FRecordSetHelper->GetFieldValue(1));
    // foreign_key_list gives one row per column of a key, with the rows of a key sharing its id. A
    // key over two columns with id 0 yields two rows but one constraint.
    if (!first && id == previous) continue;
    first = false;
    previous = id;
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(3, Variant(table));
    // GetConstraintColumns builds the same name from the table and id; the two must stay alike, or
    // a name listed here would find no columns there.
    FMemDataHelper->SetFieldValue(4, Variant("fk_" + table + "_" + id));
    FMemDataHelper->SetFieldValue(5, Variant("FOREIGN KEY"));
    FMemDataHelper->AppendRecord();
  }
  FRecordSet->Close();
  return FinishResult();
}

TData* TSQLiteMetaData::GetConstraintColumns(const TStringList& restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string constraint = Restriction(restrictions, "CONSTRAINT_NAME");
  CreateConstraintColumnsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  const std::string sql = CreateTableText(table);
  if (!sql.empty()) {
    const TTableMembers members = ParseTableMembers(sql, table);
    for (const auto& c : members.Constraints) {
      // The names compared are those built by ParseTableMembers, such as pk_orders, and not names
      // written in the CREATE TABLE text.
      if (c.Type == ctForeignKey || (!constraint.empty() && !AsciiSameText(constraint, c.Name))) continue;
      int32_t position = 1;
      for (const auto& col : c.Columns) {
        FMemDataHelper->InitRecord();
        FMemDataHelper->SetFieldValue(3, Variant(table));
        FMemDataHelper->SetFieldValue(4, Variant(c.Name));
        // The parser stores a column only when it was found in members.Columns, so the index is
        // within range.
        FMemDataHelper->SetFieldValue(5, Variant(members.Columns[static_cast<size_t>(col.Column)]));
        FMemDataHelper->SetFieldValue(6, Variant(position++));
        FMemDataHelper->AppendRecord();
      }
    }
  }
  OpenProvider("PRAGMA foreign_key_list(" + TableIdentifier(AsciiLowerCase(table)) + ")");
  while (FRecordSetHelper->NextRecord()) {
    const std::string name = "fk_" + table + "_" + VarToStr(FRecordSetHelper->GetFieldValue(1));
    if (!constraint.empty() && !AsciiSameText(constraint, name)) continue;
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(3, Variant(table));
    FMemDataHelper->SetFieldValue(4, Variant(name));
    // Field 4 is the referencing column of this table, and field 2 is its place in the key,
    // counted from 0.
    FMemDataHelper->SetFieldValue(5, FRecordSetHelper->GetFieldValue(4));
    FMemDataHelper->SetFieldValue(6, Variant(FRecordSetHelper->GetFieldValue(2).AsInteger() + 1));
    FMemDataHelper->AppendRecord();
  }
  FRecordSet->Close();
  return FinishResult();
}

namespace {

// A name of CREATE TABLE text without its quotes. A name in double quotes
// or backquotes that holds its own quote character (doubled) reaches us
// from the lexer in adjacent pieces: they are joined and the doubled
// quotes collapsed.
std::string ReadName(TParser& parser, const std::string& first) {
  if (first.size() < 2 || (first.front() != '"' && first.front() != '`') || first.back() != first.front())
    return LiteSQLInfo().UnQuote(first);
  const char quote = first.front();
  std::string name = first.substr(1, first.size() - 2);
  for (;;) {
    // Remembered before looking ahead, so that a token which is not part of the name can be given
    // back to the caller.
    const int64_t end = parser.CurrPos();
    std::string next;
    const int code = parser.GetNext(next);
    // Only a piece that starts exactly where the last one ended belongs to the name. For "a""b"
    // the pieces "a" and "b" give a"b; with a blank between them, the second is left unread.
    if (code != lkEnd && parser.PrevPos() == end && next.size() >= 2 && next.front() == quote &&
        next.back() == quote) {
      name += quote;
      name += next.substr(1, next.size() - 2);
      continue;
    }
    parser.SetCurrPos(end);
    return name;
  }
}

}  // namespace

// Walks the items between the outer brackets of a CREATE TABLE statement: columns first, then
// table constraints. Constraints refer to columns by index into Columns, and their names are
// filled in at the end. Text without an opening bracket gives an empty result.
TTableMembers ParseTableMembers(const std::string& sql, const std::string& tableName) {
  TTableMembers result;
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  std::string text;
  int code;
  do {
    code = parser->GetNext(text);
  } while (code != lkEnd && code != lxLeftBracket);
  if (code == lkEnd) return result;
  const std::string lowerTable = AsciiLowerCase(tableName);
  auto isConstraintWord = [](const std::string& w) {
    return w == "constraint" || w == "primary" || w == "foreign" || w == "check" || w == "unique";
  };
  auto columnIndex = [&](const std::string& name) -> int32_t {
    for (size_t i = 0; i < result.Columns.size(); ++i)
      if (AsciiSameText(result.Columns[i], name)) return static_cast<int32_t>(i);
    return -1;
  };
  bool tableConstraints = false;
  bool done = false;
  while (!done) {
    code = parser->GetNext(text);
    if (code == lkEnd) break;
    const std::string word = AsciiLowerCase(text);
    // Once a table constraint has been met, the remaining items are all read as constraints, since
    // SQLite allows no column after them. A column named with a quoted keyword, such as "check",
    // still counts as a column because the token keeps its quotes.
    if (!tableConstraints && !isConstraintWord(word)) {
      // A column: its name, then its definition up to "," or ")".
      result.Columns.push_back(ReadName(*parser, text));
      const auto column = static_cast<int32_t>(result.Columns.size() - 1);
      int depth = 0;
      for (;;) {
        code = parser->GetNext(text);
        if (code == lkEnd) { done = true; break; }
        if (code == lxLeftBracket) ++depth;
        else if (code == lxRightBracket) {
          if (depth == 0) { done = true; break; }
          --depth;
        } else if (code == lxComma && depth == 0) {
          break;
        } else if (depth == 0) {
          const std::string w = AsciiLowerCase(text);
          // Looked for outside brackets only, so words within a default or check expression are
          // not taken for constraints. Each hit becomes a constraint over this one column.
          if (w == "primary" || w == "unique")
            result.Constraints.push_back({w == "primary" ? ctPrimaryKey : ctUnique, "", {{column, false}}});
        }
      }
      continue;
    }
    tableConstraints = true;
    std::string w = word;
    if (w == "constraint") {
      // Read only to step past it; every constraint gets a built name below.
      parser->GetNext(text);  // the constraint's own name
      code = parser->GetNext(text);
      w = AsciiLowerCase(text);
    }
    TTableMembers::TConstraint c{ctCheck, "", {}};
    if (w == "primary") c.Type = ctPrimaryKey;
    else if (w == "unique") c.Type = ctUnique;
    else if (w == "foreign") c.Type = ctForeignKey;
    // The bracketed column list.
    do {
      code = parser->GetNext(text);
    } while (code != lkEnd && code != lxLeftBracket);
    int depth = 0;
    while (code != lkEnd) {
      code = parser->GetNext(text);
      if (code == lxLeftBracket) ++depth;
      else if (code == lxRightBracket) {
        if (depth == 0) break;
        --depth;
      } else {
        // Tokens that are not column names give -1 and are passed over, which lets the same loop
        // read a CHECK expression: in CHECK(length(a) > b) it collects a and b, and the inner
        // brackets only change the depth.
        const int32_t index = columnIndex(ReadName(*parser, text));
        if (index >= 0) {
          const int64_t save = parser->CurrPos();
          std::string nextText;
          parser->GetNext(nextText);
          const bool desc = AsciiSameText(nextText, "desc");
          // The token looked at may be the comma or the closing bracket, so it is put back;
          // otherwise the loop could run past the end of the list.
          if (!desc) parser->SetCurrPos(save);
          c.Columns.push_back({index, desc});
        }
      }
    }
    result.Constraints.push_back(c);
    // The rest of the item.
    depth = 0;
    // Skips clauses such as REFERENCES other(x, y), whose inner comma does not end the item.
    for (;;) {
      code = parser->GetNext(text);
      if (code == lkEnd) { done = true; break; }
      if (code == lxLeftBracket) ++depth;
      else if (code == lxRightBracket) {
        if (depth == 0) { done = true; break; }
        --depth;
      } else if (code == lxComma && depth == 0) {
        break;
      }
    }
  }
  // Names are built in lower case from the type, the table and the columns. In Orders(id INTEGER
  // PRIMARY KEY, a, b, UNIQUE(a, B)) they are pk_orders and u_orders_a_b; the primary key's name
  // leaves out its columns, as a table has only one.
  for (auto& c : result.Constraints) {
    if (c.Type == ctPrimaryKey) {
      c.Name = "pk_" + lowerTable;
      continue;
    }
    c.Name = std::string(c.Type == ctUnique ? "u_" : c.Type == ctCheck ? "c_" : "fk_") + lowerTable;
    for (const auto& col : c.Columns) {
      c.Name += '_';
      c.Name += AsciiLowerCase(result.Columns[static_cast<size_t>(col.Column)]);
    }
  }
  return result;
}
