// The quoting of the Access function names LEFT, RIGHT and ISNULL before
// a text is prepared, and what SQLite then makes of the quoted calls.
#include <gtest/gtest.h>

#include "LiteTestUtil.h"
#include "sqlite_bridge/LiteFunctionVirtual.h"
#include "sqlite_bridge/LiteParserVirtual.h"

namespace {

TEST(LiteAccessNamesTest, QuotesCallsOnly) {
  const struct {
    const char* Sql;
    const char* Expected;
  } cases[] = {
      {"SELECT Left(a, 2), RIGHT (b, 1), isnull(c) FROM t",
       "SELECT \"Left\"(a, 2), \"RIGHT\" (b, 1), \"isnull\"(c) FROM t"},
      {"SELECT left/* c */(a, 1)", "SELECT \"left\"/* c */(a, 1)"},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.x", "SELECT * FROM a LEFT JOIN b ON a.x = b.x"},
      {"SELECT * FROM a LEFT OUTER JOIN b USING (x)", "SELECT * FROM a LEFT OUTER JOIN b USING (x)"},
      {"SELECT x ISNULL, y NOTNULL FROM t", "SELECT x ISNULL, y NOTNULL FROM t"},
      {"SELECT 'Left(a, 1)', \"Left\"(a, 1), [right](b, 2)", "SELECT 'Left(a, 1)', \"Left\"(a, 1), [right](b, 2)"},
      {"SELECT 1 -- Left(a)\n", "SELECT 1 -- Left(a)\n"},
      {"SELECT leftover(a), Lefty (b)", "SELECT leftover(a), Lefty (b)"},
      {"SELECT Left('日本語', 2)", "SELECT \"Left\"('日本語', 2)"},
      {"SELECT 'ä', Left(a, 1)", "SELECT 'ä', \"Left\"(a, 1)"},
      {"SELECT Left", "SELECT Left"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteAccessFunctionNames(c.Sql), c.Expected) << c.Sql;
}

// Through a command: the quoted names reach functions of those names, and
// join words keep their meaning.
TEST(LiteAccessNamesTest, CommandCallsFunctions) {
  auto c = OpenMemory();
  c->GetFunctionManager().RegisterFunction("LEFT", 2, [](const TLiteFunctionArgs& a) -> Variant {
    return Variant(a[0].AsString().substr(0, static_cast<size_t>(a[1].AsInt64())));
  });
  c->GetFunctionManager().RegisterFunction("ISNULL", 1, [](const TLiteFunctionArgs& a) -> Variant {
    return Variant(a[0].IsNull());
  });
  EXPECT_EQ(QueryValue(*c, "SELECT Left('abc', 2)").AsString(), "ab");
  EXPECT_TRUE(QueryValue(*c, "SELECT IsNull(NULL)").AsBoolean());
  EXPECT_EQ(QueryValue(*c, "SELECT NULL ISNULL").AsInt64(), 1);
  EXPECT_EQ(QueryValue(*c, "SELECT count(*) FROM (SELECT 1 AS x) a LEFT JOIN (SELECT 2 AS x) b ON a.x = b.x")
                .AsInt64(),
            1);
}

}  // namespace
