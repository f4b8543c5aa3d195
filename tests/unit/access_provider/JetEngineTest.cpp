// The Access virtual connection: connecting, registered tables, reading
// every table through SQL, stored queries as views, links, errors.
#include <gtest/gtest.h>

#include <cmath>

#include "JetTestUtil.h"
#include "access_provider/JetMetaData.h"
#include "access_provider/JetVirtualData.h"
#include "jet/index/JetCursor.h"
#include "platform/Bcd.h"
#include "platform/Numbers.h"

namespace {

std::string HexOf(const TBytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string RealCell(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.17g", v);
  return std::string("r:") + buf;
}

// The cell SQLite must give for a value the storage reader read.
std::string ExpectedCell(const TJetColumn& column, const TJetValue& v) {
  if (v.IsNull() || column.TypeCode == jtUnsupportedFixed) return "NULL";
  switch (v.Kind) {
    case TJetValueKind::Boolean: return v.Int ? "i:1" : "i:0";
    case TJetValueKind::Integer: return "i:" + std::to_string(v.Int);
    case TJetValueKind::Double: return RealCell(v.Float);
    case TJetValueKind::Currency: return RealCell(static_cast<double>(v.Int) / 10000.0);
    case TJetValueKind::Decimal: {
      // A number when its double gives the exact digits back at 15
      // significant digits (what the record set reads), else exact text.
      double d = v.Dec.ToDouble();
      TBcd exact = StrToBcd(v.Dec.ToString());
      bool asNumber = std::fabs(d) < 1e15 && (d == 0 || std::fabs(d) >= 1e-4) &&
                      BcdCompare(StrToBcd(FloatToStrG(d, 15)), exact) == 0;
      return asNumber ? RealCell(d) : "t:" + v.Dec.ToString();
    }
    case TJetValueKind::DateTime: return "t:" + JetDateTimeText(v.Float);
    case TJetValueKind::Text: return "t:" + AnsiToUtf8(v.Str);
    case TJetValueKind::Bytes: return "b:" + HexOf(v.Data);
    case TJetValueKind::Guid: return "t:" + v.GuidText();
    case TJetValueKind::DateTimeExt: {
      // Microseconds, without trailing zeros.
      std::string text = v.Str.substr(0, 26);
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
      return "t:" + text;
    }
    default: return "?";
  }
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

TEST(JetEngine, EveryTableReadsThroughSQLAsTheStorageReadsIt) {
  int tablesRead = 0;
  for (const std::string& file : TestFiles()) {
    SCOPED_TRACE(file);
    std::unique_ptr<TJetVirtualConnection> c = OpenData(file);
    TSQLiteVirtualTables* tables = c->GetVirtualTables();
    ASSERT_GE(tables->Count(), 1);
    for (int i = 0; i < tables->Count(); ++i) {
      auto& data = static_cast<TJetVirtualData&>(*tables->Items(i)->GetData());
      SCOPED_TRACE(data.TableName);
      Rows rows = Query(*c, "SELECT * FROM " + Quoted(AnsiToUtf8(data.TableName)));
      TJetTable& table = data.Table();
      TJetCursor cursor(table);
      size_t at = 0;
      while (cursor.MoveToNextRow()) {
        auto row = cursor.GetCurrentRow();
        ASSERT_LT(at, rows.size());
        ASSERT_EQ(rows[at].size(), static_cast<size_t>(row->Count()));
        for (int k = 0; k < row->Count(); ++k)
          ASSERT_EQ(rows[at][static_cast<size_t>(k)], ExpectedCell(*table.DisplayColumns[static_cast<size_t>(k)],
                                                                   row->Entries[static_cast<size_t>(k)].Value))
              << "row " << at << " column " << row->Entries[static_cast<size_t>(k)].Name;
        ++at;
      }
      EXPECT_EQ(at, rows.size());
      ++tablesRead;
    }
  }
  EXPECT_GT(tablesRead, 60);
}
