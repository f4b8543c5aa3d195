// jet-dump: prints what the Access file storage reads from a database file.
//
//   jet-dump --info FILE     {"version": ..., "page_size": N, "code_page": N, "sort_order": N}
//   jet-dump FILE            the user tables, one per line, in catalog order
//   jet-dump FILE TABLE      JSON lines: the column names, then one array per row
//   jet-dump --queries FILE  the stored queries: name, then SQL text or the reason
//   jet-dump --catalog FILE  the rows of the system catalog
//   jet-dump --schema FILE TABLE  [[column name, type code, scale, length, precision], ...]
//   jet-dump --expressions FILE   every default value and calculated-column
//                                 expression with its value; for calculated
//                                 columns, per row, computed and stored; exit
//                                 status 1 when one fails or differs
//
// Errors go to stderr with exit status 1.
#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/DataUtils.h"
#include "jet/expr/JetCalculator.h"
#include "jet/index/JetCursor.h"
#include "jet/expr/JetQuery.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"

namespace {

// Escapes only what JSON requires: the quote, the backslash and the control characters. Bytes from
// 0x80 up are copied unchanged, so text in the ANSI form has to go through AnsiToUtf8 first, as
// the callers do for names and Text values.
std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  // The loop variable has to be unsigned: where plain char is signed, the bytes of a multibyte
  // UTF-8 character would be negative, pass the < 0x20 test and be escaped as controls.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Filling the string with '0' already supplies the first character of the 0x prefix, so only the x
// is set by hand. Three bytes give 2 + 6 = 8 characters; an empty array gives just 0x.
std::string Hex(const TBytes& bytes) {
  std::string s(2 + 2 * bytes.size(), '0');
  s[1] = 'x';
  BinToHexText(bytes.data(), s.data() + 2, static_cast<int>(bytes.size()));
  return s;
}

// Currency, decimal and date values are written as strings, so a reader that parses JSON numbers
// as doubles cannot round them. A kind without a case prints as null and cannot be told from a
// real Null in the output.
std::string JsonValue(const TJetValue& v) {
  if (v.IsNull()) return "null";
  switch (v.Kind) {
    case TJetValueKind::Boolean: return v.Int ? "true" : "false";
    case TJetValueKind::Integer: return std::to_string(v.Int);
    case TJetValueKind::Double: {
      std::string s = v.GetAsString();
      // JSON has no literal for these values, so they are quoted. An exponent form such as 1e+20
      // contains neither letter and stays a number.
      if (s.find_first_of("ni") != std::string::npos) return JsonString(s);  // nan, inf
      return s;
    }
    case TJetValueKind::Currency:
    case TJetValueKind::Decimal:
    case TJetValueKind::DateTime:
    case TJetValueKind::DateTimeExt: return JsonString(v.GetAsString());
    case TJetValueKind::Text: return JsonString(AnsiToUtf8(v.Str));
    case TJetValueKind::Bytes: return JsonString(Hex(v.Data));
    case TJetValueKind::Guid: return JsonString(v.GuidText(true));
    default: return "null";
  }
}

const char* VersionName(TJetEngineType t) {
  switch (t) {
    case jtJet3: return "Jet3";
    case jtJet4: return "Jet4";
    case jtJetMSISAM: return "MSISAM";
    case jtJet12: return "ACE12";
    case jtJet14: return "ACE14";
    case jtJet16: return "ACE16";
    case jtJet17: return "ACE17";
  }
  return "?";
}

// Computes every default value once, and every calculated column of every
// row from the row with all calculated columns set to Null first. Answers
// the exit status.
int DumpExpressions(TJetDatabase& db) {
  // Once set to 1 the status is never reset, so a failure is remembered while the remaining
  // columns, rows and tables are still processed.
  int status = 0;
  for (const TJetCatalogEntry* e : db.UserTables()) {
    TJetTable& table = db.GetTable(e->Name);
    std::string tableName = AnsiToUtf8(table.Name);
    for (TJetColumn* column : table.DisplayColumns) {
      if (column->DefaultValue.IsNull()) continue;
      // Written before the try block, so the value or the error text ends the same line.
      std::cout << tableName << "." << AnsiToUtf8(column->Name) << " default "
                << AnsiToUtf8(column->DefaultValue.GetAsString()) << " -> ";
      try {
        TJetValue value;
        column->ComputeDefaultValue(value);
        std::cout << JsonValue(value) << "\n";
      } catch (const Exception& x) {
        std::cout << "error: " << x.Message() << "\n";
        status = 1;
      }
    }
    // Without calculated columns there is nothing to compare, so the rows are not read at all.
    if (table.CalculatedColumns.empty()) continue;
    for (const TJetColumn* column : table.CalculatedColumns)
      std::cout << tableName << "." << AnsiToUtf8(column->Name) << " calculated "
                << AnsiToUtf8(column->Expression.GetAsString()) << "\n";
    TJetCursor cursor(table);
    int rowNumber = 0;
    while (cursor.MoveToNextRow()) {
      ++rowNumber;
      auto stored = cursor.GetCurrentRow();
      // The computation works on a copy; the stored row must stay untouched because it is the
      // other side of the comparison below.
      TJetColumnSet image = *stored;
      // Clearing the stored results keeps a column that the computation leaves unfilled from
      // matching its own old value.
      for (const TJetColumn* column : table.CalculatedColumns) image.SetValueByName(column->Name, TJetValue::Null());
      try {
        table.ComputeCalculatedColumns(image);
      } catch (const Exception& x) {
        std::cout << tableName << " row " << rowNumber << " error: " << x.Message() << "\n";
        status = 1;
        // A failed row has no complete set of results, so its comparison is skipped and the next
        // row follows.
        continue;
      }
      for (const TJetColumn* column : table.CalculatedColumns) {
        const TJetValue* computed = image.FindValue(column->Name);
        const TJetValue* was = stored->FindValue(column->Name);
        // Equal means both entries exist and are either both Null or both non-Null and compare as
        // 0. Null against 0 therefore differs, and CompareJetValues only ever gets non-Null values
        // here.
        bool same = computed && was &&
                    ((computed->IsNull() && was->IsNull()) ||
                     (!computed->IsNull() && !was->IsNull() &&
                      CompareJetValues(*computed, *was, column->TypeCode, jmDEFAULT) == 0));
        std::cout << tableName << " row " << rowNumber << " " << AnsiToUtf8(column->Name) << ": computed "
                  << (computed ? JsonValue(*computed) : "none") << " stored " << (was ? JsonValue(*was) : "none")
                  << (same ? "" : " DIFFERS") << "\n";
        if (!same) status = 1;
      }
    }
  }
  return status;
}

// Picks the mode and returns the exit status: 2 for wrong usage, otherwise 0 or the result of
// DumpExpressions. Exceptions from opening or reading the database pass through to main.
int Run(int argc, char** argv) {
  std::string mode;
  int first = 1;
  // rfind with position 0 tests for the prefix only. A file whose name starts with two dashes is
  // thus taken for a mode, unless given with a path in front.
  if (argc > 1 && std::string(argv[1]).rfind("--", 0) == 0) {
    mode = argv[1];
    first = 2;
  }
  // Handled ahead of the usage check because this is the one mode with two arguments, which that
  // check rejects. With any other count, --schema falls through to it and ends in the usage
  // message.
  if (mode == "--schema" && argc - first == 2) {
    TJetDatabase db;
    db.Open(argv[first], true, false);
    TJetTable& table = db.GetTable(Utf8ToAnsi(argv[first + 1]));
    std::string line = "[";
    for (size_t i = 0; i < table.DisplayColumns.size(); ++i) {
      const TJetColumn& c = *table.DisplayColumns[i];
      // The first column opens with a bare bracket and later ones with a comma before it, so two
      // columns give [[...], [...]].
      line += (i ? ", [" : "[") + JsonString(AnsiToUtf8(c.Name)) + ", " + std::to_string(c.TypeCode) +
              ", " + std::to_string(c.Scale) + ", " + std::to_string(c.Length) + ", " +
              std::to_string(c.Precision) + "]";
    }
    std::cout << line << "]\n";
    return 0;
  }
  // Without a mode one or two arguments are accepted; with a mode exactly one, the file.
  if (argc - first < 1 || argc - first > 2 || (!mode.empty() && argc - first != 1) ||
      (!mode.empty() && mode != "--info" && mode != "--queries" && mode != "--catalog" &&
       mode != "--expressions")) {
    std::cerr << "usage: jet-dump [--info | --queries | --catalog | --expressions] FILE | "
                 "jet-dump --schema FILE TABLE | "
                 "jet-dump FILE [TABLE]\n";
    return 2;
  }
  TJetDatabase db;
  db.Open(argv[first], true, false);
  if (mode == "--info") {
    std::cout << "{\"version\": \"" << VersionName(db.Format().EngineType)
              << "\", \"page_size\": " << db.Format().PageSize
              << ", \"code_page\": " << db.HeaderCodePage
              << ", \"sort_order\": " << db.SortOrder.Value << "}\n";
    return 0;
  }
  if (mode == "--expressions") return DumpExpressions(db);
  if (mode == "--catalog") {
    for (const TJetCatalogEntry& e : db.Catalog())
      std::cout << "{" << e.RowId.Page << ":" << e.RowId.Row << "} id=" << e.Id << " parent=" << e.ParentId
                << " type=" << e.Type << " flags=" << e.Flags << " " << AnsiToUtf8(e.Name) << " db="
                << AnsiToUtf8(e.Database) << " foreign=" << AnsiToUtf8(e.ForeignName) << "\n";
    return 0;
  }
  if (mode == "--queries") {
    for (const auto& q : db.Queries()) {
      std::cout << "== " << AnsiToUtf8(q->Name) << "\n";
      // Caught per query, so one that cannot be turned into SQL leaves the rest of the list
      // intact. Unlike in --expressions, such a failure does not change the exit status.
      try {
        std::cout << AnsiToUtf8(q->GetSQL()) << "\n";
      } catch (const Exception& e) {
        std::cout << "(not convertible: " << e.Message() << ")\n";
      }
    }
    for (const auto& [name, why] : db.QueryErrors())
      std::cout << "== " << AnsiToUtf8(name) << "\n(not loaded: " << why << ")\n";
    return 0;
  }
  if (argc - first == 1) {
    for (const TJetCatalogEntry* e : db.UserTables()) std::cout << AnsiToUtf8(e->Name) << "\n";
    return 0;
  }
  // Reached only without a mode and with two arguments.
  TJetTable& table = db.GetTable(Utf8ToAnsi(argv[first + 1]));
  std::string line = "[";
  for (size_t i = 0; i < table.DisplayColumns.size(); ++i)
    line += (i ? ", " : "") + JsonString(AnsiToUtf8(table.DisplayColumns[i]->Name));
  std::cout << line << "]\n";
  TJetCursor cursor(table);
  while (cursor.MoveToNextRow()) {
    auto row = cursor.GetCurrentRow();
    line = "[";
    // Values are taken by position, not by name, so they line up with the header only while the
    // cursor's entries follow the order of DisplayColumns.
    for (int i = 0; i < row->Count(); ++i) line += (i ? ", " : "") + JsonValue(row->Entries[i].Value);
    std::cout << line << "]\n";
  }
  return 0;
}

}  // namespace

// Turns both exception types into a message and status 1.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Exception& e) {
    // Rows printed before the failure are kept and go out ahead of the message, so output can be
    // partial when the status is 1.
    std::cout.flush();
    std::cerr << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << e.what() << "\n";
    return 1;
  }
}
