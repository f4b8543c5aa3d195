// What a commit writes: an update that leaves a row's long values (memo,
// OLE) as they are keeps their stored pages, so that its commit writes the
// row's page and its bookkeeping only, not the pages of the long values.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Files.h"

namespace {

struct TLongValueCase {
  const char* File;
  const char* Table;
  const char* Changed;  // a text column the update changes
  const char* Long;     // the long-value column it leaves alone
  bool Add;             // a row with a large memo is added first; else the file's largest value serves
  std::vector<std::pair<std::string, TJetValue>> Fixed;  // what else an added row needs
};

void PrintTo(const TLongValueCase& c, std::ostream* os) { *os << c.File << " " << c.Table << "." << c.Long; }

const TLongValueCase LongValueCases[] = {
    // Employees' photos: OLE values of about 21 KB on 2 KB pages.
    {"jet3-northwind.mdb", "Employees", "Title", "Photo", false, {}},
    {"jet4-datetest.mdb", "DateTest", "ShortTextCol", "LongTextCol", true, {{"IDCol", TJetValue::Integer(jtLong, 900)}}},
    {"ace14-names.accdb", "keyed", "code", "memo", true, {{"id", TJetValue::Integer(jtLong, 900)}}},
};

std::string CaseName(const testing::TestParamInfo<TLongValueCase>& info) {
  std::string name = info.param.File;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// The row whose long value is the largest, and that value (a memo's text,
// an OLE value's bytes).
std::pair<TJetRowId, std::string> LargestLongValue(TJetTable& t, const char* column) {
  std::pair<TJetRowId, std::string> largest;
  TJetColumn& c = t.GetColumn(column);
  TJetCursor cursor(t);
  while (cursor.MoveToNextRow()) {
    TJetValue v = cursor.GetCurrentValue(c);
    if (v.IsNull()) continue;
    std::string value;
    if (c.TypeCode == jtOle) {
      TBytes bytes = v.GetAsBytes();
      value.assign(bytes.begin(), bytes.end());
    } else {
      value = v.GetAsString();
    }
    if (value.size() > largest.second.size()) largest = {cursor.CurrentRowId(), std::move(value)};
  }
  return largest;
}

class JetCommitPages : public testing::TestWithParam<TLongValueCase> {};

TEST_P(JetCommitPages, AnUpdateLeavingALongValueWritesNoneOfItsPages) {
  const TLongValueCase& k = GetParam();
  const std::string path = CopyOf(k.File);
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable(k.Table);
  const int32_t pageSize = db.Format().PageSize;
  if (k.Add) {
    auto values = k.Fixed;
    values.push_back({k.Changed, TJetValue::Text(jtText, "long")});
    std::string memo;
    for (int i = 0; memo.size() < 40000; ++i) memo += "line " + std::to_string(i) + " of a long memo\n";
    values.push_back({k.Long, TJetValue::Text(jtMemo, memo)});
    db.StartTransaction(1);
    auto image = RowImage(t, values, false);
    t.AddRow(image);
    db.Commit();
  }
  const auto [rowId, before] = LargestLongValue(t, k.Long);
  const size_t longPages = before.size() / static_cast<size_t>(pageSize);
  ASSERT_GE(longPages, 8u) << "the long value spans too few pages to tell";

  // The pages of the database file the commit writes.
  std::set<int64_t> written;
  const std::string name = std::filesystem::path(path).filename().string();
  SetFileChangeRecorder([&](const TFileChange& c) {
    if (c.Kind == TFileChange::Written && std::filesystem::path(c.Name).filename().string() == name)
      for (int64_t p = c.Offset / pageSize; p * pageSize < c.Offset + static_cast<int64_t>(c.Bytes.size()); ++p)
        written.insert(p);
  });
  try {
    db.StartTransaction(1);
    auto update = RowImage(t, {{k.Changed, TJetValue::Text(jtText, "changed")}}, true);
    t.UpdateRow(rowId, update);
    db.Commit();
  } catch (...) {
    SetFileChangeRecorder(nullptr);
    throw;
  }
  SetFileChangeRecorder(nullptr);
  // The row's page, and at most the table's definition and a usage map.
  EXPECT_LE(written.size(), 3u) << "a long value of " << longPages << " pages";

  db.Close();
  TJetDatabase reader;
  reader.Open(path, true, false);
  TJetTable& r = reader.GetTable(k.Table);
  const auto [rowAfter, after] = LargestLongValue(r, k.Long);
  EXPECT_TRUE(after == before);
  TJetCursor cursor(r);
  while (cursor.MoveToNextRow()) {
    if (SameRowId(cursor.CurrentRowId(), rowAfter)) {
      EXPECT_EQ(cursor.GetCurrentValue(r.GetColumn(k.Changed)).GetAsString(), "changed");
    }
  }
  ExpectStructureClean(reader);
}

INSTANTIATE_TEST_SUITE_P(Formats, JetCommitPages, testing::ValuesIn(LongValueCases), CaseName);

}  // namespace
