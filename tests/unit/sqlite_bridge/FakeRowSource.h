// A row source over a vector of rows, for testing the virtual-table
// module and the virtual connection. It records the plans its filters
// receive and the values of its writes, can ignore every constraint (a
// superset of the rows is allowed), and throws from a chosen entry.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "sqlite_bridge/CRVirtualData.h"

// Kept an aggregate so that tests can list members by position: {"c", dtString, 10} sets name,
// type and length, while {"c", dtBlob} keeps length 0 and is no key.
struct FakeColumn {
  std::string Name;
  uint16_t DataType = dtInt32;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  bool IsKey = false;
  bool Required = false;
};

// Id names the row whatever its position: of rows 1, 2, 3, deleting 2 leaves Id 3 at position 1.
struct FakeRow {
  int64_t Id = 0;
  std::vector<Variant> Values;  // Variant::Null() for NULL
};

// What the row source was asked to do.
struct FakeRowSourceLog {
  std::vector<TVirtualConstraint> Filters;  // the plan of every OpenFilter
  std::vector<TVirtualValues> Inserts, Updates, Deletes;
  int CloseSourceCalls = 0;
  int Resets = 0;
};

class TFakeRowSource : public TVirtualData {
public:
  // The log is shared, so a test that passes its own pointer can still read it after the row
  // source is destroyed.
  TFakeRowSource(std::vector<FakeColumn> columns, std::vector<std::vector<Variant>> rows,
                 std::shared_ptr<FakeRowSourceLog> log = std::make_shared<FakeRowSourceLog>())
      : Columns(std::move(columns)), Log(std::move(log)) {
    CanPlan = true;
    // Ids start at 1, so three rows get 1, 2 and 3 and the first insert gets 4; none collides with
    // the -1 of GetRecordId.
    for (auto& values : rows) Rows.push_back(FakeRow{NextId++, std::move(values)});
  }

  std::vector<FakeColumn> Columns;
  std::vector<FakeRow> Rows;
  std::shared_ptr<FakeRowSourceLog> Log;
  int64_t NextId = 1;
  bool IgnoreConstraints = false;
  bool Indexable = false;
  // Entry name ("OpenFilter", "NextRecord", "GetFieldValue", "InsertRecord",
  // "CloseSource", ...) -> the error it throws.
  std::map<std::string, std::function<void()>> Throws;

  // An entry without a function in Throws passes. A function that returns instead of throwing lets
  // the entry go on normally.
  void MaybeThrow(const std::string& entry) const {
    auto it = Throws.find(entry);
    if (it != Throws.end()) it->second();
  }

  // Clearing first keeps a second call from doubling the fields. FieldNo counts from 1, whereas
  // the field arguments taken by Cell and the getters count from 0.
  void InitFields(const std::vector<const TSpecificTypeDesc*>&) override {
    Fields.clear();
    for (size_t i = 0; i < Columns.size(); ++i) {
      TVirtualFieldDesc f;
      f.Name = Columns[i].Name;
      f.DataType = Columns[i].DataType;
      f.Length = Columns[i].Length;
      f.Scale = Columns[i].Scale;
      f.IsKey = Columns[i].IsKey;
      f.Required = Columns[i].Required;
      f.FieldNo = static_cast<int32_t>(i + 1);
      Fields.push_back(f);
    }
  }

  bool IsIndexableField(int32_t) const override { return Indexable; }
  void EstimateCost(const TVirtualConstraint& plan, double& cost) const override {
    MaybeThrow("EstimateCost");
    TVirtualData::EstimateCost(plan, cost);
  }

  // The scan: Pos is the current row's position; -1 before the first.
  int64_t Pos = -1;
  bool Active = false;

  bool IsActive() override { return Active; }
  void InternalOpen() override { Active = true; }
  // A thrown error leaves the scan as it was. Otherwise Pos goes back to -1, so that the first
  // FetchNext lands on row 0. A null plan opens the scan but is not logged.
  int64_t OpenFilter(TVirtualConstraint* plan) override {
    MaybeThrow("OpenFilter");
    Active = true;
    Pos = -1;
    if (plan) Log->Filters.push_back(*plan);
    return TVirtualData::OpenFilter(plan);
  }
  int64_t NextRecord(int64_t recordId, TVirtualConstraint* plan) override {
    MaybeThrow("NextRecord");
    return TVirtualData::NextRecord(recordId, plan);
  }
  // False keeps the row, so IgnoreConstraints lets rows through that do not meet the plan.
  bool OmitRecord(TVirtualConstraint& plan, int32_t skipItem) override {
    return IgnoreConstraints ? false : TVirtualData::OmitRecord(plan, skipItem);
  }
  // Moves without a bound and leaves the end to IsEof: with two rows Pos goes -1, 0, 1, 2, and 2
  // is the end.
  void FetchNext() override { ++Pos; }
  bool IsEof(TVirtualConstraint*) override { return Pos >= static_cast<int64_t>(Rows.size()); }
  int64_t GetRecordId() override {
    return Pos >= 0 && Pos < static_cast<int64_t>(Rows.size()) ? Rows[static_cast<size_t>(Pos)].Id : -1;
  }
  // Searches by Id because deletions shift positions. An unknown id throws and leaves Pos where it
  // was.
  void GotoRecord(int64_t id) override {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id) {
        Pos = static_cast<int64_t>(i);
        return;
      }
    throw Exception("Record " + std::to_string(id) + " not found");
  }
  int32_t GetRecordCount() override { return static_cast<int32_t>(Rows.size()); }

  // Both lookups use at(), so a Pos of -1, huge once cast to size_t, throws std::out_of_range
  // instead of reading outside the rows.
  const Variant& Cell(int32_t field) const { return Rows.at(static_cast<size_t>(Pos)).Values.at(static_cast<size_t>(field)); }
  bool GetFieldIsNull(int32_t field) override { return Cell(field).IsNull(); }
  void GetFieldAsVariant(Variant& value, int32_t field) override {
    MaybeThrow("GetFieldValue");
    value = Cell(field);
  }

  // The two null tests must come first, because after them a NULL on either side makes the
  // comparison false, as in SQL. Values without an order get c = 2 and satisfy ntNoEqual alone.
  // The collation is ignored.
  bool CompareVariantConstraint(int32_t field, TExpressionType op, const Variant& value,
                                TVirtualCollationType) override {
    const Variant& cell = Cell(field);
    if (op == ntIsNull) return cell.IsNull();
    if (op == ntIsNotNull) return !cell.IsNull();
    if (cell.IsNull() || value.IsEmptyOrNull()) return false;
    TVariantRelationship r = VarCompareValue(cell, value);
    int c = r == vrEqual ? 0 : r == vrLessThan ? -1 : r == vrGreaterThan ? 1 : 2;
    if (c == 2) return op == ntNoEqual;
    return CompareResultMatches(op, c);
  }

  // Writes: the values converted to the column types, unchanged columns kept.
  std::vector<Variant> Convert(const TVirtualValues& values, const std::vector<Variant>* old) {
    // Columns beyond the end of values stay NULL, in an update too, since old is consulted just
    // for entries marked vsNone.
    std::vector<Variant> row(Columns.size(), Variant::Null());
    for (size_t i = 0; i < Columns.size() && i < values.size(); ++i) {
      if (old && values[i].State == vsNone) {
        row[i] = (*old)[i];
        continue;
      }
      Variant v;
      // A null value, a failed conversion and an Empty result are all stored as Null.
      if (values[i].ValueType == vrNull || !VirtualValueToVariant(static_cast<int32_t>(i), values[i], v) || v.IsEmpty())
        v = Variant::Null();
      // Copies the bytes out of the blob object, so the row does not depend on it and an empty
      // blob becomes a zero-length array.
      if (values[i].ValueType == vrBlob && values[i].Blob) {
        std::vector<uint8_t> bytes = values[i].Blob->GetAsBytes();
        v = VarArrayOfBytes(std::move(bytes));
      }
      row[i] = v;
    }
    return row;
  }
  // Logs the values as received, before conversion, and makes the new row the current one.
  void InsertRecord(const TVirtualValues& values) override {
    MaybeThrow("InsertRecord");
    Log->Inserts.push_back(values);
    Rows.push_back(FakeRow{NextId++, Convert(values, nullptr)});
    Pos = static_cast<int64_t>(Rows.size()) - 1;
  }
  // Works on the row at Pos. Convert reads the old values while building a separate row, which
  // replaces them afterwards.
  void UpdateRecord(const TVirtualValues& values) override {
    MaybeThrow("UpdateRecord");
    Log->Updates.push_back(values);
    FakeRow& row = Rows.at(static_cast<size_t>(Pos));
    row.Values = Convert(values, &row.Values);
  }
  // Pos must stand on a row, as erase needs a valid position. Afterwards no row is current.
  void DeleteRecord(const TVirtualValues& values) override {
    MaybeThrow("DeleteRecord");
    Log->Deletes.push_back(values);
    Rows.erase(Rows.begin() + Pos);
    Pos = -1;
  }
  void Reset(const TVirtualValues& values) override {
    ++Log->Resets;
    TVirtualData::Reset(values);
  }
  // Counts and deactivates before throwing, so a failing close is still seen in the log.
  void CloseSource() override {
    ++Log->CloseSourceCalls;
    Active = false;
    MaybeThrow("CloseSource");
  }
  bool InTransaction() override { return false; }
  void StartTransaction() override { MaybeThrow("StartTransaction"); }
  void Commit() override { MaybeThrow("Commit"); }
  void Rollback() override { MaybeThrow("Rollback"); }
};
