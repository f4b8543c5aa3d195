// Helpers of the Access metadata tests: the rows of a metadata kind as
// text, and chosen fields of them.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "JetTestUtil.h"
#include "access_provider/AccessClasses.h"
#include "access_provider/JetMetaData.h"

// Every row of the kind, each field as text ("" for Null).
inline Rows MetaRows(TCRConnection& c, const std::string& kind,
                     const std::vector<std::string>& restrictions = {}) {
  auto meta = CreateObject<TJetVirtualMetaData>();
  TStringList r;
  for (const std::string& line : restrictions) r.Add(line);
  TData* data = meta->GetMetaDataFor(&c, nullptr, kind, r);
  Rows rows;
  TDataHelper h(data);
  h.AllocBuffer();
  while (h.NextRecord()) {
    std::vector<std::string> row;
    for (int i = 1; i <= data->Fields().Count(); ++i) row.push_back(VarToStr(h.GetFieldValue(i)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The chosen fields (numbered from 1) of each row.
inline Rows Pick(const Rows& rows, std::initializer_list<int> fieldNos) {
  Rows out;
  for (const auto& row : rows) {
    std::vector<std::string> picked;
    for (int n : fieldNos) picked.push_back(row.at(static_cast<size_t>(n - 1)));
    out.push_back(std::move(picked));
  }
  return out;
}
