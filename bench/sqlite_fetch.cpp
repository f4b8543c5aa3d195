// Fetch speed of the virtual-table road against plain SQLite.
//
// Reads 1,000,000 rows of five columns (integer, double, short text, blob,
// date-time) from a row source over a vector of rows through the virtual
// record set into TMemData, and the same rows of a plain SQLite table
// through the SQLite record set, in one run; prints both times and their
// ratio. Target: the virtual road takes at most twice as long.
//
//   sqlite_fetch [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "sqlite_bridge/CRVirtualQuery.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"

namespace {

struct BenchRow {
  int64_t Id;
  double Value;
  std::string Text;
  TDateTime Moment;
};

// The row source: a vector of rows; every blob holds the same bytes.
class TBenchRowSource : public TVirtualData {
public:
  TBenchRowSource(const std::vector<BenchRow>& rows, const Variant& blob) : Rows(rows), Blob(blob) {}

  void InitFields(const std::vector<const TSpecificTypeDesc*>&) override {
    const struct {
      const char* Name;
      uint16_t DataType;
      uint16_t Length;
    } columns[] = {{"i", dtInt64, 0}, {"d", dtFloat, 0}, {"s", dtString, 20}, {"b", dtBlob, 0}, {"t", dtDateTime, 0}};
    Fields.clear();
    for (const auto& c : columns) {
      TVirtualFieldDesc field;
      field.Name = c.Name;
      field.DataType = c.DataType;
      field.Length = c.Length;
      Fields.push_back(field);
    }
  }
  bool IsIndexableField(int32_t) const override { return false; }
  bool IsActive() override { return true; }
  void FetchNext() override { ++Pos; }
  bool IsEof(TVirtualConstraint*) override { return Pos >= static_cast<int64_t>(Rows.size()); }
  int64_t GetRecordId() override { return Pos + 1; }
  void GotoRecord(int64_t id) override { Pos = id - 1; }
  bool GetFieldIsNull(int32_t) override { return false; }
  void GetFieldAsVariant(Variant& value, int32_t field) override {
    const BenchRow& row = Rows[static_cast<size_t>(Pos)];
    switch (field) {
      case 0: value = Variant(static_cast<long long>(row.Id)); break;
      case 1: value = Variant(row.Value); break;
      case 2: value = Variant(row.Text); break;
      case 3: value = Blob; break;
      default: value = Variant::Date(row.Moment); break;
    }
  }
  bool CompareVariantConstraint(int32_t, TExpressionType, const Variant&, TVirtualCollationType) override {
    return true;
  }

private:
  const std::vector<BenchRow>& Rows;
  Variant Blob;
  int64_t Pos = -1;
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens the statement on the connection and fetches every row; answers
// the number of rows.
int64_t FetchAll(TCRConnection& connection, const std::string& sql) {
  TCRRecordSetPtr recordSet(connection.GetRecordSetClass().Create().release());
  recordSet->SetConnection(&connection);
  recordSet->SetOption(optFetchRows, Variant(int32_t(1000)));
  recordSet->SetSQL(sql);
  recordSet->Open();
  recordSet->FetchAll();
  int64_t count = recordSet->GetRecordCount();
  recordSet->Close();
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 1000000;
  std::vector<BenchRow> rows;
  rows.reserve(static_cast<size_t>(count));
  const TDateTime base = EncodeDateTime(2024, 1, 31, 13, 45, 10, 0);
  for (int64_t i = 0; i < count; ++i)
    rows.push_back({i, i * 0.5, "text " + std::to_string(i % 1000), base + static_cast<double>(i % 86400) / 86400.0});
  const std::vector<uint8_t> bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03};

  // Plain SQLite: the same rows in a table of an in-memory database.
  auto plain = CreateObject<TSQLiteConnection>();
  plain->SetOption(optDatabase, Variant(std::string(":memory:")));
  plain->Connect("");
  {
    TSQLite3API& api = plain->API();
    plain->ExecuteSQL("CREATE TABLE t (i INTEGER, d DOUBLE, s VARCHAR(20), b BLOB, t DATETIME)");
    plain->ExecuteSQL("BEGIN");
    sqlite3_stmt* insert = nullptr;
    plain->Check(api.sqlite3_prepare_v2(plain->Handle(), "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr));
    for (const BenchRow& row : rows) {
      std::string moment = FormatDateTime("yyyy-mm-dd hh:nn:ss", row.Moment);
      api.sqlite3_bind_int64(insert, 1, row.Id);
      api.sqlite3_bind_double(insert, 2, row.Value);
      api.sqlite3_bind_text(insert, 3, row.Text.data(), static_cast<int>(row.Text.size()), SQLITE_TRANSIENT);
      api.sqlite3_bind_blob(insert, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      api.sqlite3_bind_text(insert, 5, moment.data(), static_cast<int>(moment.size()), SQLITE_TRANSIENT);
      api.sqlite3_step(insert);
      api.sqlite3_reset(insert);
    }
    api.sqlite3_finalize(insert);
    plain->ExecuteSQL("COMMIT");
  }

  // The virtual road: the same rows from the row source.
  auto virt = CreateObject<TCRVirtualConnection>();
  virt->Connect("");
  virt->RegisterVirtualData("", "t", std::make_unique<TBenchRowSource>(rows, VarArrayOfBytes(bytes)));

  auto start = std::chrono::steady_clock::now();
  int64_t plainRows = FetchAll(*plain, "SELECT i, d, s, b, t FROM t");
  double plainTime = Seconds(start);
  start = std::chrono::steady_clock::now();
  int64_t virtualRows = FetchAll(*virt, "SELECT i, d, s, b, t FROM t");
  double virtualTime = Seconds(start);

  std::printf("rows: %lld plain, %lld virtual\n", static_cast<long long>(plainRows),
              static_cast<long long>(virtualRows));
  std::printf("plain SQLite table:   %.3f s\n", plainTime);
  std::printf("virtual table:        %.3f s\n", virtualTime);
  std::printf("ratio virtual/plain:  %.2f (target at most 2.00)\n", virtualTime / plainTime);
  return plainRows == count && virtualRows == count ? 0 : 1;
}
