// Helpers of the storage tests: temporary copies of the shared test files,
// and the fields of a file that structure-aware damage aims at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "../TestData.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"

inline std::string DataFile(const std::string& name) { return TestDataDir() + "/" + name; }

// A folder of this test process, removed when the process ends.
inline std::filesystem::path TempDir() {
  struct Holder {
    std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("jet-test-" + std::to_string(::getpid()));
    ~Holder() {
      std::error_code ignored;
      std::filesystem::remove_all(Dir, ignored);
    }
  };
  static Holder holder;
  std::filesystem::create_directories(holder.Dir);
  return holder.Dir;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

inline std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto path = (TempDir() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A writable copy of a shared test file.
inline std::string CopyOf(const std::string& name) { return WriteTemp(name, ReadAll(DataFile(name))); }

// A row image of table t: the given values by column name; the other
// columns kept as stored (keepOthers, for an update) or left unset.
inline TJetColumnSet RowImage(TJetTable& t, const std::vector<std::pair<std::string, TJetValue>>& values,
                              bool keepOthers) {
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t.Columns.size()));
  for (TJetColumn* c : t.Columns) {
    image.SetName(c->ColumnIndex, c->Name);
    if (keepOthers) image.SetValue(c->ColumnIndex, TJetValue::Keep());
  }
  for (const auto& [name, v] : values) image.SetValueByName(name, v);
  return image;
}

// Every index and table of the database passes the structure check.
inline void ExpectStructureClean(TJetDatabase& db, const std::string& context = std::string()) {
  for (const TJetIndexCheck& r : CheckDatabaseIndexes(db)) EXPECT_TRUE(r.Ok()) << context << " " << r.ToJson();
  for (const TJetTableCheck& r : CheckDatabaseTables(db))
    EXPECT_TRUE(r.Ok() && r.CountAgrees()) << context << " " << r.ToJson();
}

// ---------------------------------------------------------------------------
// Structure-aware damage for the fuzz tests: the places in a file where the
// storage reads a field that must hold a specific value (a descriptor's
// type, length or offset, a row's offset word, a long-value reference), so
// that a mutation reaches them far more often than a random byte flip does.

enum class TJetFieldKind : uint8_t { Number, TypeCode, Flags, RowOffset, LongValueRef };

struct TJetFuzzField {
  size_t At;  // file offset
  int Width;  // bytes: 1, 2, 4, or 12 for a long-value reference
  TJetFieldKind Kind = TJetFieldKind::Number;
};

struct TJetFuzzFields {
  int32_t PageSize = 0;
  int32_t PageCount = 0;
  std::vector<TJetFuzzField> Definitions;  // table counters and column descriptors
  std::vector<TJetFuzzField> Rows;         // row counts and row offset words of data pages
  std::vector<TJetFuzzField> LongValues;   // 12-byte long-value references in rows
};

// Collects the fields of every table of the file (system tables included)
// that reads cleanly; rowsPerTable bounds the rows searched for long values.
inline TJetFuzzFields CollectFuzzFields(const std::string& path, int rowsPerTable = 40) {
  TJetFuzzFields out;
  TJetDatabase db;
  db.Open(path, true, false);
  const TJetFormat& f = db.Format();
  out.PageSize = f.PageSize;
  out.PageCount = db.PageChannel().PageCount();
  auto page = db.PageChannel().NewPageBuffer();
  for (const TJetCatalogEntry& e : db.Catalog()) {
    if (e.Type != JetObjectTable) continue;
    TJetTable* t = nullptr;
    try {
      t = db.ReadTable(e.Name, e.Id & 0x00FFFFFF, e.Flags, 1);
    } catch (const EJetError&) {
    }
    if (!t) continue;
    size_t def = static_cast<size_t>(t->DefinitionPage) * static_cast<size_t>(f.PageSize);
    for (auto [offset, width] : {std::pair{f.MaxColumnsOffset, 2}, {f.VariableColumnCountOffset, 2},
                                 {f.ColumnCountOffset, 2}, {f.IndexSlotCountOffset, 4}, {f.IndexCountOffset, 4}})
      out.Definitions.push_back({def + static_cast<size_t>(offset), width});
    for (const TJetColumn* c : t->DisplayColumns) {
      if (c->DescriptorOffset + f.ColumnDescriptorSize > f.PageSize) continue;  // on a later page
      size_t at = def + static_cast<size_t>(c->DescriptorOffset);
      out.Definitions.push_back({at + static_cast<size_t>(f.ColumnTypeOffset), 1, TJetFieldKind::TypeCode});
      out.Definitions.push_back({at + static_cast<size_t>(f.ColumnFlagsOffset), 1, TJetFieldKind::Flags});
      if (f.ColumnExtFlagsOffset >= 0)
        out.Definitions.push_back({at + static_cast<size_t>(f.ColumnExtFlagsOffset), 1, TJetFieldKind::Flags});
      for (int32_t offset : {f.ColumnNumberOffset, f.ColumnLengthOffset, f.ColumnVariableIndexOffset,
                             f.ColumnFixedOffsetOffset})
        out.Definitions.push_back({at + static_cast<size_t>(offset), 2});
      if (c->TypeCode == jtNumeric) {
        out.Definitions.push_back({at + static_cast<size_t>(f.ColumnPrecisionOffset), 1});
        out.Definitions.push_back({at + static_cast<size_t>(f.ColumnScaleOffset), 1});
      }
    }
    if (!t->OwnedPages) continue;
    for (int32_t p = t->OwnedPages->GetNextPage(-1); p >= 0; p = t->OwnedPages->GetNextPage(p)) {
      db.PageChannel().ReadPage(*page, p);
      if (page->GetByteAt(0) != JetPageData) continue;
      size_t base = static_cast<size_t>(p) * static_cast<size_t>(f.PageSize);
      out.Rows.push_back({base + static_cast<size_t>(f.DataPageRowCountOffset), 2});
      for (int32_t r = 0; r < t->GetRowCountOnPage(*page); ++r)
        out.Rows.push_back({base + static_cast<size_t>(t->RowOffsetPosition(r)), 2, TJetFieldKind::RowOffset});
    }
    std::vector<const TJetColumn*> longColumns;
    for (const TJetColumn* c : t->Columns)
      if (c->TypeCode == jtMemo || c->TypeCode == jtOle) longColumns.push_back(c);
    if (longColumns.empty()) continue;
    try {
      auto state = t->CreateRowState();
      TJetCursor cursor(*t);
      for (int n = 0; n < rowsPerTable && cursor.MoveToNextRow(); ++n) {
        t->PositionAtRowData(*state, cursor.CurrentRowId());
        const TJetByteBuffer& row = *state->RowBuffer;
        for (const TJetColumn* c : longColumns) {
          TBytes ref = t->ReadColumnBytes(*state, *c);
          if (ref.size() < 12) continue;
          const uint8_t* from = row.Data() + row.MarkPosition();
          const uint8_t* to = row.Data() + row.Limit();
          const uint8_t* hit = std::search(from, to, ref.begin(), ref.begin() + 12);
          if (hit == to) continue;
          size_t at = static_cast<size_t>(state->FinalRowId.Page) * static_cast<size_t>(f.PageSize) +
                      static_cast<size_t>(hit - row.Data());
          out.LongValues.push_back({at, 12, TJetFieldKind::LongValueRef});
        }
      }
    } catch (const EJetError&) {
    }
  }
  return out;
}

// Writes a value chosen to be at or across a limit of the field: zero, all
// ones, the largest and smallest signed values, a neighbour of the old
// value, a page number near the file's end, or random bits.
inline void MutateFuzzField(std::vector<uint8_t>& bytes, const TJetFuzzField& field, const TJetFuzzFields& fields,
                            std::mt19937& rng) {
  if (field.At + static_cast<size_t>(field.Width) > bytes.size()) return;
  uint8_t* p = bytes.data() + field.At;
  auto get = [&](int at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[at + i];
    return v;
  };
  auto put = [&](int at, int width, uint64_t v) {
    for (int i = 0; i < width; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto number = [&](int width, uint64_t old) -> uint64_t {
    uint64_t top = width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
    switch (pick(9)) {
      case 0: return 0;
      case 1: return top;
      case 2: return top >> 1;         // largest signed
      case 3: return (top >> 1) + 1;   // smallest signed
      case 4: return old + 1;
      case 5: return old - 1;
      case 6: return old ^ (1ULL << pick(8 * width));
      case 7: return static_cast<uint64_t>(pick(fields.PageSize + 64));  // near a page's size
      default: return rng();
    }
  };
  switch (field.Kind) {
    case TJetFieldKind::TypeCode: {
      static const uint8_t codes[] = {0x00, 0x01, 0x02, 0x04, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                      0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x46, 0xFE, 0xFF};
      p[0] = codes[pick(static_cast<int>(sizeof codes))];
      break;
    }
    case TJetFieldKind::Flags: p[0] = static_cast<uint8_t>(p[0] ^ (1u << pick(8))); break;
    case TJetFieldKind::RowOffset: {
      uint16_t w = static_cast<uint16_t>(get(0, 2));
      switch (pick(4)) {
        case 0: w ^= 0x8000; break;  // deleted
        case 1: w ^= 0x4000; break;  // overflow pointer
        case 2: w = static_cast<uint16_t>((w & 0xE000) | pick(fields.PageSize)); break;
        default: w = static_cast<uint16_t>(number(2, w)); break;
      }
      put(0, 2, w);
      break;
    }
    case TJetFieldKind::LongValueRef:
      switch (pick(4)) {
        case 0: {  // the length, kind kept
          uint32_t word = static_cast<uint32_t>(get(0, 4));
          put(0, 4, (word & 0xC0000000u) | (number(4, word & 0x3FFFFFFF) & 0x3FFFFFFF));
          break;
        }
        case 1: p[3] = static_cast<uint8_t>((p[3] & 0x3F) | (pick(4) << 6)); break;  // the kind
        case 2: p[4] = static_cast<uint8_t>(number(1, p[4])); break;                 // the row
        default: {                                                                    // the page
          uint32_t page = static_cast<uint32_t>(pick(fields.PageCount + 2));
          put(5, 3, pick(3) == 0 ? number(3, get(5, 3)) : page);
          break;
        }
      }
      break;
    case TJetFieldKind::Number: put(0, field.Width, number(field.Width, get(0, field.Width))); break;
  }
}
