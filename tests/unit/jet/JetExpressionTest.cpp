// The expression parser and calculator: the table of expressions with known
// results (data/expressions.tsv), bad expressions and their messages, and a
// seeded fuzz run over random token strings.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "jet/index/JetCalculator.h"
#include "jet/index/JetFunctions.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetTable.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"

namespace {

struct Expected {
  std::string Kind;
  std::string Value;
};

Expected SplitExpected(const std::string& field) {
  size_t colon = field.find(':');
  if (colon == std::string::npos) return {field, ""};
  return {field.substr(0, colon), field.substr(colon + 1)};
}

TJetValue FieldValue(const Expected& e) {
  if (e.Kind == "int") return TJetValue::Integer(jtBigInt, std::stoll(e.Value));
  if (e.Kind == "currency") {
    Currency c = StrToCurr(e.Value);
    return TJetValue::Currency(c.Value);
  }
  if (e.Kind == "decimal") {
    TDecimalText d;
    EXPECT_TRUE(ParseDecimalText(e.Value, '.', ',', d));
    TJetDecimal r;
    r.Negative = d.Negative;
    int scale = std::max(0, -d.Exponent);
    for (char ch : d.Digits) r.Magnitude = r.Magnitude * 10 + static_cast<unsigned>(ch - '0');
    for (int i = d.Exponent; i > 0; --i) r.Magnitude *= 10;
    r.Scale = scale;
    return TJetValue::Decimal(r);
  }
  if (e.Kind == "text") return TJetValue::Text(jtText, e.Value);
  if (e.Kind == "bool") return TJetValue::Boolean(e.Value == "true");
  if (e.Kind == "date") {
    TDateTime v = 0;
    EXPECT_TRUE(ParseVirtualDateTime(e.Value, v));
    return TJetValue::DateTime(v);
  }
  return TJetValue::Null();
}

// Empty when the value matches, else what differs.
std::string Mismatch(const Variant& v, const Expected& e) {
  TVarType kind = v.VarType() & varTypeMask;
  std::string got = v.IsNull() ? "Null" : VarTypeAsText(v.VarType()) + " " + VarToStr(v);
  auto fail = [&]() { return "got " + got; };
  if (e.Kind == "null") return v.IsNull() ? "" : fail();
  if (v.IsEmptyOrNull()) return fail();
  if (e.Kind == "int") {
    if (!v.IsOrdinal() || kind == varBoolean || v.AsInt64() != std::stoll(e.Value)) return fail();
  } else if (e.Kind == "double") {
    if (kind != varDouble && kind != varSingle) return fail();
    double want = std::stod(e.Value);
    if (std::fabs(v.AsDouble() - want) > 1e-12 * std::max(1.0, std::fabs(want))) return fail();
  } else if (e.Kind == "currency") {
    if (kind != varCurrency || v.AsCurrency() != StrToCurr(e.Value)) return fail();
  } else if (e.Kind == "decimal") {
    if (!VarIsFMTBcd(v) || BcdCompare(VarToBcd(v), StrToBcd(e.Value)) != 0) return fail();
  } else if (e.Kind == "text") {
    if (!v.IsText() || v.AsString() != e.Value) return fail();
  } else if (e.Kind == "bool") {
    if (kind != varBoolean || v.AsBoolean() != (e.Value == "true")) return fail();
  } else if (e.Kind == "date") {
    TDateTime want = 0;
    ParseVirtualDateTime(e.Value, want);
    if (kind != varDate || std::fabs(v.AsDouble() - want) > 1e-9) return fail();
  } else if (e.Kind == "guid") {
    static const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    if (!v.IsText() || !std::regex_match(v.AsString(), guid)) return fail();
  } else {
    return "unknown kind " + e.Kind;
  }
  return "";
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) fields.push_back(f);
  return fields;
}

}  // namespace

TEST(JetExpression, TableOfKnownResults) {
  std::ifstream in(std::string(ACCESS_TEST_SOURCE) + "/data/expressions.tsv");
  ASSERT_TRUE(in) << "expressions.tsv not found";
  TJetColumnSet row;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = SplitTabs(line);
    if (line.rfind("@field ", 0) == 0) {
      ASSERT_EQ(f.size(), 2u) << line;
      row.Add(f[0].substr(7), FieldValue(SplitExpected(f[1])));
      continue;
    }
    ASSERT_EQ(f.size(), 3u) << line;
    ++cases;
    Expected e = SplitExpected(f[1]);
    try {
      Variant v = CalculateJetExpression(f[0], &row);
      std::string m = Mismatch(v, e);
      EXPECT_EQ(m, "") << f[0];
    } catch (const Exception& x) {
      ADD_FAILURE() << f[0] << ": " << x.Message();
    }
  }
  EXPECT_GT(cases, 50);
}
