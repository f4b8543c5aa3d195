// Calculated columns and default values of real files: every calculated
// column, computed from its row with all calculated columns set to Null,
// gives the value Access stored (compared by value, decimals exactly).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "jet/expr/JetCalculator.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"
#include "JetTestUtil.h"

namespace {

bool SameValue(const TJetValue& a, const TJetValue& b, uint8_t typeCode) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return CompareJetValues(a, b, typeCode, jmDEFAULT) == 0;
}

bool WaitsOnFunctions(const Exception& e) { return e.Message().find("not supported yet") != std::string::npos; }

// Computes the calculated columns of every row and compares them with the
// stored values. Columns whose expression calls a function that the
// function library does not provide yet take their stored value and are
// named in `waiting`. Answers the number of values compared.
int CheckCalculatedColumns(TJetTable& table, std::set<std::string>& waiting) {
  int compared = 0;
  TJetCursor cursor(table);
  while (cursor.MoveToNextRow()) {
    auto stored = cursor.GetCurrentRow();
    TJetColumnSet image = *stored;
    for (const TJetColumn* c : table.CalculatedColumns) image.SetValueByName(c->Name, TJetValue::Null());
    try {
      table.ComputeCalculatedColumns(image);
    } catch (const EJetError& e) {
      if (!WaitsOnFunctions(e)) throw;
      // Column by column in the table's order, in the column's type.
      for (const TJetColumn* c : table.CalculatedColumns) {
        try {
          image.SetValueByName(
              c->Name, c->ValueOfColumnType(table.GetCalculator().Calculate(*c->CalcExpression, &image)->Value));
        } catch (const EJetError& inner) {
          if (!WaitsOnFunctions(inner)) throw;
          waiting.insert(c->Name);
          image.SetValueByName(c->Name, *stored->FindValue(c->Name));
        }
      }
    }
    for (const TJetColumn* c : table.CalculatedColumns) {
      if (waiting.count(c->Name)) continue;
      const TJetValue* computed = image.FindValue(c->Name);
      const TJetValue* was = stored->FindValue(c->Name);
      if (!computed || !was) {
        ADD_FAILURE() << "no value for " << c->Name;
        continue;
      }
      EXPECT_TRUE(SameValue(*computed, *was, c->TypeCode))
          << table.Name << "." << c->Name << ": computed " << computed->GetAsString() << ", stored "
          << was->GetAsString();
      ++compared;
    }
  }
  return compared;
}

}  // namespace

TEST(JetCalculatedColumns, ComputedValuesMatchWhatAccessStored) {
  struct Case {
    const char* File;
    int MinCompared;
  };
  for (const Case& c : {Case{"ace14-calc.accdb", 40}, Case{"ace17-extdate.accdb", 5}}) {
    TJetDatabase db;
    db.Open(DataFile(c.File), true, false);
    int compared = 0;
    std::set<std::string> waiting;
    for (const TJetCatalogEntry* e : db.UserTables()) compared += CheckCalculatedColumns(db.GetTable(e->Name), waiting);
    EXPECT_GE(compared, c.MinCompared) << c.File;
    // Only LastFirstLen (Len) may wait for the function library.
    for (const std::string& name : waiting) EXPECT_EQ(name, "LastFirstLen") << c.File;
  }
}

TEST(JetCalculatedColumns, ResultsTakeTheirColumnsType) {
  TJetDatabase db;
  db.Open(DataFile("ace14-calc.accdb"), true, false);
  TJetTable& table = db.GetTable("Table1");
  // Currency keeps four decimals; a float into a Decimal keeps 15
  // significant digits; a Decimal with a scale is rounded to it.
  EXPECT_EQ(table.GetColumn("MonthlySalary").ValueOfColumnType(Variant(83333.333333333333)).GetAsString(),
            "83333.3333");
  EXPECT_EQ(table.GetColumn("WeeklySalary").ValueOfColumnType(Variant(1000000.0 / 52)).GetAsString(),
            "19230.7692307692");
  TJetValue popularity = table.GetColumn("Popularity").ValueOfColumnType(VarFMTBcdCreate(StrToBcd("1.23456789")));
  EXPECT_EQ(popularity.GetAsString(), "1.234568");
  EXPECT_THROW(table.GetColumn("LastFirstLen").ValueOfColumnType(Variant("many")), EJetError);
}

TEST(JetCalculatedColumns, DefaultValuesOfRealFiles) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  std::set<std::string> seen;
  for (const TJetCatalogEntry* e : db.UserTables()) {
    TJetTable& table = db.GetTable(e->Name);
    for (TJetColumn* column : table.DisplayColumns) {
      if (column->DefaultValue.IsNull()) continue;
      TJetValue value;
      column->ComputeDefaultValue(value);
      std::string text = column->DefaultValue.GetAsString();
      seen.insert(text);
      if (text == "=No") {
        EXPECT_EQ(value.Kind, TJetValueKind::Boolean);
        EXPECT_FALSE(value.GetAsBoolean());
      } else if (text == "0" || text == "1") {
        EXPECT_EQ(value.GetAsDouble(), text == "1" ? 1.0 : 0.0);
      }
    }
  }
  EXPECT_TRUE(seen.count("=No"));
  EXPECT_TRUE(seen.count("0"));

  TJetDatabase codes;
  codes.Open(DataFile("jet3-indexcodes.mdb"), true, false);
  TJetColumn& guid = codes.GetTable("Table13").GetColumn("data");
  TJetValue first, second;
  guid.ComputeDefaultValue(first);
  guid.ComputeDefaultValue(second);
  EXPECT_EQ(first.GetAsString().size(), 38u);
  EXPECT_NE(first.GetAsString(), second.GetAsString());
}

namespace {

// What a default value computes to: its kind and text, or the error. Values
// that change from call to call (the date and time of now, a new GUID) give
// their kind and size only.
std::string DefaultOutcome(TJetColumn& column) {
  const std::string upper = AsciiUpperCase(column.DefaultValue.GetAsString());
  const bool varies = upper.find("NOW") != std::string::npos || upper.find("DATE") != std::string::npos ||
                      upper.find("TIME") != std::string::npos || upper.find("GENGUID") != std::string::npos;
  try {
    TJetValue value;
    column.ComputeDefaultValue(value);
    const std::string text = value.IsNull() ? "Null" : value.GetAsString();
    return std::to_string(static_cast<int>(value.Kind)) + " " +
           (varies ? std::to_string(text.size()) + " characters" : text);
  } catch (const Exception& e) {
    return "error " + e.Message();
  }
}

}  // namespace

// Every default value and calculated column of the given files computes as
// it did before the expression grammar grew: calculated columns give what
// Access stored, default values what data/default-values.tsv records.
TEST(JetCalculatedColumns, EveryExpressionOfTheGivenFilesComputesAsBefore) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(TestDataDir())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".mdb") || name.ends_with(".accdb")) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> got;
  int calculated = 0;
  for (const std::string& file : files) {
    TJetDatabase db;
    try {
      db.Open(DataFile(file), true, false);
    } catch (const Exception&) {
      continue;  // encrypted or damaged on purpose
    }
    std::set<std::string> waiting;
    for (const TJetCatalogEntry* e : db.UserTables()) {
      TJetTable& table = db.GetTable(e->Name);
      calculated += CheckCalculatedColumns(table, waiting);
      for (TJetColumn* column : table.DisplayColumns)
        if (!column->DefaultValue.IsNull())
          got.push_back(file + "\t" + table.Name + "\t" + column->Name + "\t" + column->DefaultValue.GetAsString() +
                        "\t" + DefaultOutcome(*column));
    }
    for (const std::string& name : waiting) EXPECT_EQ(name, "LastFirstLen") << file;
  }
  EXPECT_GE(calculated, 45);
  std::ifstream in(std::string(ACCESS_TEST_SOURCE) + "/data/default-values.tsv");
  ASSERT_TRUE(in) << "default-values.tsv not found";
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
}

// A default value or calculated column may use the whole Access grammar:
// Mod, "\", "^", Like, Between, In, Is Null, Xor, Eqv, Imp.
TEST(JetCalculatedColumns, ExpressionsUseTheWholeGrammar) {
  TJetDatabase db;
  db.Open(DataFile("ace14-calc.accdb"), true, false);
  TJetTable& table = db.GetTable("Table1");
  TJetColumn& popularity = table.GetColumn("Popularity");
  popularity.DefaultValue = TJetValue::Text(jtMemo, "=17 Mod 5 + 2 ^ 2 + 7 \\ 2");
  popularity.DefaultExpression.reset();
  TJetValue value;
  popularity.ComputeDefaultValue(value);
  EXPECT_EQ(value.GetAsString(), "9");

  struct Case {
    const char* Column;
    const char* Expression;
    const char* Value;  // for the first row: Wayne, Bruce, salary 1000000
  } cases[] = {{"IsRich", "[Salary] Mod 7 = 1 And [LastName] Like 'w*'", "True"},
               {"BoolTest", "[FirstName] Not In ('Bruce', 'Bart') Or [Salary] Between 1 And 10", "False"},
               {"LastFirstLen", "Len([LastFirst]) \\ 5 + ([FirstName] Is Null)", "2"},
               {"LastFirst", "[FirstName] & IIf([Salary] > 10 ^ 5 Xor False, ' (rich)', '')", "Bruce (rich)"}};
  for (const Case& c : cases) {
    TJetColumn& column = table.GetColumn(c.Column);
    column.Expression = TJetValue::Text(jtMemo, c.Expression);
    column.CalcExpression.reset();
  }
  TJetCursor cursor(table);
  ASSERT_TRUE(cursor.MoveToNextRow());
  TJetColumnSet image = *cursor.GetCurrentRow();
  ASSERT_EQ(image.FindValue("FirstName")->GetAsString(), "Bruce");
  table.ComputeCalculatedColumns(image);
  for (const Case& c : cases) EXPECT_EQ(image.FindValue(c.Column)->GetAsString(), c.Value) << c.Expression;
}
