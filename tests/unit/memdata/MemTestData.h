// A record set over an in-memory test source: fields are described from a
// list, rows are fetched from a table of variants.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "memdata/MemData.h"
#include "memdata/MemFilter.h"

struct TestField {
  std::string Name;
  uint16_t DataType;
  uint16_t Length = 0;
  TFieldDescKind Kind = fdkData;
  bool Fixed = false;
  int16_t Scale = 0;
};

class TTestData : public TMemData {
public:
  std::vector<TestField> FieldSpecs;
  std::vector<std::vector<Variant>> Source;  // rows fetched on open
  size_t BatchSize = 0;                      // 0: all rows at open; else per FetchMore
  size_t Fetched = 0;
  int FetchMoreCalls = 0;

  explicit TTestData(std::vector<TestField> fields) : FieldSpecs(std::move(fields)) {}

  void InternalInitFieldDescs() override {
    uint16_t no = 0;
    for (const TestField& s : FieldSpecs) {
      auto f = CreateFieldDesc();
      f->Name = s.Name;
      f->ActualName = s.Name;
      f->SetDataType(s.DataType);
      f->Length = s.Length;
      f->Size = GetBufferSize(s.DataType, s.Length);
      f->FieldNo = ++no;
      f->FieldDescKind = s.Kind;
      f->Fixed = s.Fixed;
      f->Scale = s.Scale;
      Fields().Add(std::move(f));
    }
  }

  void InternalOpen(bool) override {
    InitFields();
    Fetched = 0;
    FetchRows(BatchSize ? BatchSize : Source.size());
  }

  bool FetchMore(bool) override {
    ++FetchMoreCalls;
    return FetchRows(BatchSize ? BatchSize : 0) > 0;
  }

  // Fetches rows into items at the end of the chain, as a provider does.
  size_t FetchRows(size_t count) {
    size_t n = 0;
    void* buf = AllocRecBuf();
    while (n < count && Fetched < Source.size()) {
      InitRecord(buf);
      CreateComplexFields(buf, true);
      const auto& row = Source[Fetched++];
      for (int i = 0; i < Fields().Count() && i < static_cast<int>(row.size()); ++i)
        PutFieldAsVariant(Fields()[i], buf, row[static_cast<size_t>(i)]);
      // Fetched values are the stored state: no rollback copy.
      for (TFieldDesc* f : Fields())
        if (f->IsBlob()) GetBlob(f, buf)->Commit();
      PItemHeader item = AppendItem();
      BlockManager().PutRecord(item, buf);
      if (IsItemOmitted(item))
        item->Order = 0;
      else
        ++FRecordCount;
      ++n;
    }
    FreeRecBuf(buf);
    if (n) {
      FEof = false;
      ReorderItems(nullptr, roFull);
    }
    return n;
  }

  // Values of the current row, or of every visible row in order.
  Variant Value(const std::string& field) {
    void* buf = AllocRecBuf();
    GetRecord(buf);
    Variant v = GetFieldAsVariant(FieldByName(field), buf);
    FreeRecBuf(buf);
    return v;
  }
  std::vector<std::string> Column(const std::string& field) {
    std::vector<std::string> out;
    SetToBegin();
    void* buf = AllocRecBuf();
    for (;;) {
      GetNextRecord(buf);
      if (GetEof()) break;
      out.push_back(VarToStr(GetFieldAsVariant(FieldByName(field), buf)));
    }
    FreeRecBuf(buf);
    return out;
  }
  // Edits the current row: field = value, posted.
  void Edit(const std::string& field, const Variant& value) {
    void* buf = AllocRecBuf();
    GetRecord(buf);
    EditRecord(buf);
    PutFieldAsVariant(FieldByName(field), buf, value);
    try {
      PostRecord(buf);
    } catch (...) {
      CancelRecord(buf);
      FreeRecBuf(buf);
      throw;
    }
    FreeRecBuf(buf);
  }
  void Insert(const std::vector<Variant>& row, bool append = true) {
    void* buf = AllocRecBuf();
    InitRecord(buf);
    CreateComplexFields(buf, true);
    for (int i = 0; i < Fields().Count() && i < static_cast<int>(row.size()); ++i)
      PutFieldAsVariant(Fields()[i], buf, row[static_cast<size_t>(i)]);
    try {
      if (append)
        AppendRecord(buf);
      else
        InsertRecord(buf);
    } catch (...) {
      FreeComplexFields(buf, true);
      FreeRecBuf(buf);
      throw;
    }
    FreeRecBuf(buf);
  }
};

// The message of the exception `f` raises, without the unit and line of
// internal errors; "<no error>" when it raises nothing.
inline std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    std::string m = e.Message();
    auto p = m.find(" (MemData, line");
    return p == std::string::npos ? m : m.substr(0, p);
  }
  return "<no error>";
}
