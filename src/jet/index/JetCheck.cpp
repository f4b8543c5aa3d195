#include "jet/index/JetCheck.h"

#include <map>
#include <memory>
#include <set>

#include "foundation/DataUtils.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

std::string Hex(const TBytes& bytes) {
  std::string s(bytes.size() * 2, '0');
  if (!bytes.empty()) BinToHexText(bytes.data(), s.data(), static_cast<int>(bytes.size()));
  return s;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : AnsiToUtf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += ::Format("\\u%.4x", static_cast<int>(c));
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string RowText(const TJetRowId& id) { return ::Format("{%d:%d}", id.Page, id.Row); }

// The walk of one index: its pages decoded once, outside the index's own
// page cache, so that cursors of the index are not disturbed.
class TIndexWalk {
public:
  TIndexWalk(TJetIndexData& index, TJetIndexCheck& result)
      : FIndex(index), FResult(result), FPageLimit(index.Table.Database.PageChannel().PageCount()) {}

  void Run() {
    std::vector<int32_t> level{FIndex.RootPage};
    TJetDataPage* root = Page(FIndex.RootPage);
    if (!root) return;
    int depth = 0;
    while (!level.empty()) {
      if (++depth > 64) {
        Error("index is deeper than 64 levels");
        return;
      }
      // Each page is walked once: a page reached again (a damaged pointer)
      // is reported and not followed.
      level = CheckLevel(level);
      std::vector<int32_t> next;
      bool leaves = false;
      for (int32_t n : level) {
        TJetDataPage* p = Page(n);
        if (!p) return;
        if (p->IsLeaf) {
          leaves = true;
          continue;
        }
        for (const TJetEntry& e : p->Entries) next.push_back(e.ChildPage);
        if (p->HasChildTail()) next.push_back(p->ChildTailPage);
        CheckChildren(*p);
      }
      if (leaves) {
        if (!next.empty()) Error("leaf and node pages on one level");
        for (int32_t n : level)
          if (TJetDataPage* p = Page(n)) LeafEntries(*p);
        return;
      }
      level = std::move(next);
    }
  }

  // The leaf entries in order.
  std::vector<const TJetEntry*> Leaves;

private:
  void Error(const std::string& message) {
    if (FResult.Errors.size() < 50) FResult.Errors.push_back(message);
  }

  TJetDataPage* Page(int32_t number) {
    auto it = FPages.find(number);
    if (it != FPages.end()) return it->second.get();
    if (number <= 0 || number >= FPageLimit) {
      Error(number <= 0 ? ::Format("page %d: not a page of the file", number)
                        : FIndex.Table.Database.PageChannel().BeyondEndText(number));
      return nullptr;
    }
    auto page = std::make_unique<TJetDataPage>(number);
    try {
      FIndex.ReadIndexPage(*page);
    } catch (const Exception& e) {
      Error(e.Message());
      return nullptr;
    }
    std::string why;
    try {
      if (!RebuildsIndexPage(FIndex, number, why)) Error(::Format("page %d: %s", number, why));
    } catch (const Exception& e) {
      Error(::Format("page %d: %s", number, e.Message()));
    }
    return (FPages[number] = std::move(page)).get();
  }

  // The entry that a parent must hold for the page: its last entry, or for
  // a node with a child tail the last entry below that tail.
  const TJetEntry* LastOf(TJetDataPage& page) {
    std::set<int32_t> seen;
    TJetDataPage* p = &page;
    while (p->HasChildTail()) {
      if (!seen.insert(p->PageNumber).second) return nullptr;
      p = Page(p->ChildTailPage);
      if (!p) return nullptr;
    }
    return p->Entries.empty() ? nullptr : &p->Entries.back();
  }

  void CheckChildren(TJetDataPage& node) {
    if (node.Entries.empty() && !node.HasChildTail()) Error(::Format("page %d: node page without children", node.PageNumber));
    auto check = [&](const TJetEntry* expected, int32_t child, const char* what) {
      TJetDataPage* c = Page(child);
      if (!c) return;
      const TJetEntry* last = LastOf(*c);
      if (!last) {
        Error(::Format("page %d: child page %d has no entries", node.PageNumber, child));
        return;
      }
      if (expected && !SameEntry(*expected, *last))
        Error(::Format("page %d: %s for child page %d differs from the child's last entry", node.PageNumber, what,
                       child));
    };
    for (const TJetEntry& e : node.Entries) check(&e, e.ChildPage, "node entry");
    if (node.HasChildTail()) {
      check(nullptr, node.ChildTailPage, "child tail");
      // The tail's entries sort after the node's own.
      TJetDataPage* tail = Page(node.ChildTailPage);
      if (tail && !node.Entries.empty() && !tail->Entries.empty() &&
          CompareEntries(node.Entries.back(), tail->Entries.front()) >= 0)
        Error(::Format("page %d: child tail page %d sorts before the node's entries", node.PageNumber,
                       node.ChildTailPage));
    }
  }

  // Checks one level's pages and links; answers the pages not seen before.
  std::vector<int32_t> CheckLevel(const std::vector<int32_t>& level) {
    std::vector<int32_t> fresh;
    const TJetEntry* previousLast = nullptr;
    TJetDataPage* first = Page(level[0]);
    for (size_t i = 0; i < level.size(); ++i) {
      if (!FVisited.insert(level[i]).second) {
        Error(::Format("page %d is reached twice", level[i]));
        continue;
      }
      fresh.push_back(level[i]);
      TJetDataPage* p = Page(level[i]);
      if (!p) continue;
      int32_t prev = i == 0 ? 0 : level[i - 1], next = i + 1 == level.size() ? 0 : level[i + 1];
      if (p->PrevPage != prev)
        Error(::Format("page %d: previous page is %d, expected %d", p->PageNumber, p->PrevPage, prev));
      if (p->NextPage != next)
        Error(::Format("page %d: next page is %d, expected %d", p->PageNumber, p->NextPage, next));
      if (first && p->IsLeaf != first->IsLeaf) Error(::Format("page %d: leaf and node pages on one level", p->PageNumber));
      if (!p->Entries.empty()) {
        if (previousLast && CompareEntries(*previousLast, p->Entries.front()) >= 0)
          Error(::Format("page %d: its first entry does not sort after the previous page's last", p->PageNumber));
        previousLast = &p->Entries.back();
      } else if (level.size() > 1 && p->IsLeaf) {
        Error(::Format("page %d: empty leaf page", p->PageNumber));
      }
    }
    return fresh;
  }

  void LeafEntries(TJetDataPage& leaf) {
    for (const TJetEntry& e : leaf.Entries) Leaves.push_back(&e);
  }

  TJetIndexData& FIndex;
  TJetIndexCheck& FResult;
  int32_t FPageLimit;
  std::map<int32_t, std::unique_ptr<TJetDataPage>> FPages;
  std::set<int32_t> FVisited;
};

bool AllNull(const TJetRow& row, const TJetIndexData& index) {
  for (const auto& c : index.Columns) {
    const TJetValue* v = row.FindValue(c.Column->Name);
    if (v && !v->IsNull()) return false;
  }
  return true;
}

// The row's values as JSON text, for messages.
std::string ValuesText(const TJetRow& row) {
  std::string out = "[";
  for (const auto& e : row.Entries) {
    if (out.size() > 1) out += ", ";
    if (e.Value.IsNull()) out += "null";
    else if (e.Value.Kind == TJetValueKind::Bytes || e.Value.Kind == TJetValueKind::Guid) out += Hex(e.Value.Data);
    else out += JsonString(e.Value.GetAsString());
  }
  return out + "]";
}

}  // namespace

std::string TJetIndexCheck::ToJson() const {
  std::string errors;
  for (const std::string& e : Errors) errors += (errors.empty() ? "" : ", ") + JsonString(e);
  return ::Format("{\"table\": %s, \"index\": %s, \"entries\": %d, \"rows\": %d, \"key_mismatches\": %d, "
                  "\"unknown_text\": %d, \"errors\": [%s]}",
                  JsonString(Table), JsonString(Index), Entries, Rows, KeyMismatches, UnknownText, errors);
}

bool RebuildsIndexPage(TJetIndexData& index, int32_t number, std::string& why) {
  TJetPageChannel& channel = index.Table.Database.PageChannel();
  auto stored = channel.NewPageBuffer();
  channel.ReadPage(*stored, number);
  TJetDataPage page(number);
  ReadIndexPageImage(page, *stored, index.Format);
  // The byte after the prefix length as Access writes it, checked on its
  // own: 1 on node pages and 0 on leaves (byte 21 in Jet 3, byte 26 in
  // later formats). Earlier versions of this module, and other engines,
  // write 0 on the node pages of later formats, which no reader looks at:
  // accepted there.
  const TJetFormat& f = index.Format;
  const int32_t flagAt = f.IndexPrefixLengthOffset + (f.EngineType == jtJet3 ? 1 : 2);
  const uint8_t flag = page.IsLeaf ? 0 : 1;
  const bool hasFlag = flagAt < f.IndexEntryMaskOffset;
  const uint8_t storedFlag = hasFlag ? stored->Data()[flagAt] : 0;
  if (hasFlag && storedFlag != flag && !(f.EngineType != jtJet3 && !page.IsLeaf && storedFlag == 0)) {
    why = ::Format("header byte %d holds %.2X where Access writes %.2X", flagAt, storedFlag, flag);
    return false;
  }
  // Access stores no prefix on node pages (on leaves the prefix is its own
  // choice: the rebuild below keeps the stored one).
  if (!page.IsLeaf && !page.Prefix.empty()) {
    why = ::Format("node page has a shared prefix of %d bytes", static_cast<int32_t>(page.Prefix.size()));
    return false;
  }
  auto built = channel.NewPageBuffer();
  index.BuildPageImage(*built, page);
  if (hasFlag) built->Data()[flagAt] = storedFlag;  // checked above
  int32_t end = built->Position();
  // Free space is written last at byte 2: compare every byte up to the
  // end of the entries.
  for (int32_t i = 0; i < end; ++i)
    if (built->Data()[i] != stored->Data()[i]) {
      int32_t area = IndexEntryAreaStart(index.Format);
      const char* part = i < index.Format.IndexEntryMaskOffset ? "header" : i < area ? "entry mask" : "entry area";
      why = ::Format("rebuilt page differs in the %s at byte %d (stored %.2X, rebuilt %.2X)", part, i,
                     stored->Data()[i], built->Data()[i]);
      return false;
    }
  return true;
}

TJetIndexCheck CheckIndexData(TJetIndexData& index) {
  TJetIndexCheck result;
  result.Table = index.Table.Name;
  result.Index = index.DisplayName();
  TJetTable& table = index.Table;
  TJetColumnNames names;
  for (const auto& c : index.Columns) names.push_back(c.Column->Name);

  TIndexWalk walk(index, result);
  try {
    walk.Run();
  } catch (const Exception& e) {
    result.Errors.push_back(e.Message());
  }

  // Leaf entries against the rows they point to.
  auto state = table.CreateRowState();
  std::set<std::pair<int32_t, int32_t>> rows;
  std::map<std::string, TJetRowId> valueKeys;  // a unique index's rows by the key this module gives them
  bool keyable = true;
  for (const auto& c : index.Columns) keyable = keyable && IsKeyableType(c.Column->TypeCode);
  for (const TJetEntry* e : walk.Leaves) {
    ++result.Entries;
    if (!rows.insert({e->RowId.Page, e->RowId.Row}).second) {
      result.Errors.push_back(::Format("row %s has more than one entry", RowText(e->RowId)));
      continue;
    }
    try {
      auto row = table.GetRow(*state, e->RowId, names);
      if (index.IgnoresNulls() && AllNull(*row, index))
        result.Errors.push_back(::Format("row %s has only null values but an entry", RowText(e->RowId)));
      if (!keyable) {
        ++result.UnknownText;
        continue;
      }
      TJetKeyInfo info;
      TBytes key = index.BuildRowKey(*state, e->RowId, &info);
      // Two rows of a unique index whose values this module keys alike,
      // whatever keys their writers stored (a row of all nulls is unique
      // alone).
      if (index.IsUnique() && !AllNull(*row, index)) {
        auto [same, added] = valueKeys.emplace(std::string(key.begin(), key.end()), e->RowId);
        if (!added && result.Errors.size() < 50)
          result.Errors.push_back(::Format("index %s: rows %s, %s equal under a unique index", result.Index,
                                           RowText(same->second), RowText(e->RowId)));
      }
      if (key == e->Key) continue;
      // A zero may be keyed by either sign.
      if (index.BuildRowKey(*state, e->RowId, nullptr, true) == e->Key) continue;
      if (!info.Exact()) {
        ++result.UnknownText;
        continue;
      }
      ++result.KeyMismatches;
      if (result.Mismatches.size() < 20)
        result.Mismatches.push_back(::Format("row %s %s: stored %s, rebuilt %s", RowText(e->RowId),
                                             ValuesText(*row), Hex(e->Key), Hex(key)));
    } catch (const Exception& ex) {
      if (result.Errors.size() < 50) result.Errors.push_back(::Format("row %s: %s", RowText(e->RowId), ex.Message()));
    }
  }

  // Live rows that must have an entry.
  try {
    TJetCursor cursor(table);
    while (cursor.MoveToNextRow()) {
      if (index.IgnoresNulls() && AllNull(*cursor.GetCurrentRow(names), index)) continue;
      ++result.Rows;
    }
  } catch (const Exception& e) {
    result.Errors.push_back(e.Message());
  }
  return result;
}

std::vector<TJetIndexCheck> CheckTableIndexes(TJetTable& table) {
  std::vector<TJetIndexCheck> out;
  for (auto& d : table.IndexDatas) out.push_back(CheckIndexData(*d));
  return out;
}

namespace {

// Every local table of the catalog, once, in catalog order: `check` runs on
// each, `unreadable` receives the name and error of one that cannot be read.
template <typename Check, typename Unreadable>
void ForEachCatalogTable(TJetDatabase& database, Check check, Unreadable unreadable) {
  std::set<int32_t> done;
  for (const TJetCatalogEntry& e : database.Catalog()) {
    if (e.Type != JetObjectTable) continue;
    int32_t page = e.Id & 0x00FFFFFF;
    if (!done.insert(page).second) continue;
    TJetTable* table = nullptr;
    try {
      table = database.ReadTable(e.Name, page, e.Flags, 1);
    } catch (const Exception& ex) {
      unreadable(e.Name, ex.Message());
      continue;
    }
    if (table) check(*table);
  }
}

}  // namespace

std::vector<TJetIndexCheck> CheckDatabaseIndexes(TJetDatabase& database) {
  std::vector<TJetIndexCheck> out;
  ForEachCatalogTable(
      database,
      [&](TJetTable& table) {
        for (auto& r : CheckTableIndexes(table)) out.push_back(std::move(r));
      },
      [&](const std::string& name, const std::string& error) {
        TJetIndexCheck r;
        r.Table = name;
        r.Errors.push_back(error);
        out.push_back(std::move(r));
      });
  return out;
}

// ---------------------------------------------------------------------------
// Tables: rows, pages and long values

std::string TJetTableCheck::ToJson() const {
  auto list = [](const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& e : items) out += (out.empty() ? "" : ", ") + JsonString(e);
    return out;
  };
  return ::Format("{\"table\": %s, \"row_count\": %d, \"live_rows\": %d, \"long_values\": %d, \"errors\": [%s], "
                  "\"notes\": [%s]}",
                  JsonString(Table), RowCount, LiveRows, LongValues, list(Errors), list(Notes));
}

namespace {

constexpr size_t JetCheckMaxErrors = 20;

using TRowSet = std::set<std::pair<int32_t, int32_t>>;

// The live rows of a long-value page; false when the page is none.
bool LiveLongValueRows(TJetByteBuffer& page, const TJetFormat& f, std::vector<int32_t>& rows) {
  rows.clear();
  if (page.GetByteAt(0) != JetPageData || page.GetIntAt(4) != JetLongValueOwner) return false;
  const int32_t count = page.GetWordAt(f.DataPageRowCountOffset);
  for (int32_t r = 0; r < count && f.RowStartOffset + 2 * r + 2 <= f.PageSize; ++r)
    if (!(page.GetWordAt(f.RowStartOffset + 2 * r) & JetRowDeleted)) rows.push_back(r);
  return true;
}

// Reports the live rows of a long-value page that `referenced` lacks:
// the page as a whole when none of them is referenced.
template <typename Report>
void CheckLongValuePageReached(TJetByteBuffer& page, int32_t number, const TJetFormat& f, const TRowSet& referenced,
                               const std::string& whose, Report report) {
  std::vector<int32_t> rows, lost;
  if (!LiveLongValueRows(page, f, rows)) return;
  for (int32_t r : rows)
    if (!referenced.count({number, r})) lost.push_back(r);
  if (lost.empty()) return;
  if (lost.size() == rows.size()) {
    report(::Format("%slong-value page %d is referenced by no row (%d live rows unreachable)", whose, number,
                    static_cast<int32_t>(rows.size())));
    return;
  }
  for (int32_t r : lost) report(::Format("%slong-value row {%d:%d} is referenced by no row", whose, number, r));
}

struct TJetStorageChecker {
  TJetTable& Table;
  TJetTableCheck& Result;
  const std::set<int32_t>& Free;
  TRowSet LongValueRows;
  std::unique_ptr<TJetByteBuffer> Page;
  // Every live row of the table was read: the long-value rows it
  // references are all known.
  bool Complete = false;

  void Error(const std::string& message) {
    if (Result.Errors.size() < JetCheckMaxErrors) Result.Errors.push_back(message);
  }

  std::vector<int32_t> Members(const TJetUsageMap& map) {
    std::vector<int32_t> out;
    for (int32_t p = map.GetNextPage(-1); p >= 0; p = map.GetNextPage(p)) out.push_back(p);
    return out;
  }

  void CheckInUse(int32_t page, const char* what) {
    if (Free.count(page)) Error(::Format("%s page %d is in the free-page map", what, page));
  }

  // The owned map lists pages of one owner (the table's definition page,
  // or "LVAL" for long-value pages); the free-space map only owned pages.
  void CheckMaps(const TJetUsageMap* owned, const TJetUsageMap* free, const std::string& whose, int32_t owner) {
    TJetPageChannel& channel = Table.Database.PageChannel();
    std::set<int32_t> members;
    if (owned) {
      for (int32_t p : Members(*owned)) {
        members.insert(p);
        channel.ReadPage(*Page, p);
        if (Page->GetByteAt(0) != JetPageData || Page->GetIntAt(4) != owner)
          Error(::Format("%s owned-pages map lists page %d, which is not one of its data pages", whose, p));
        CheckInUse(p, "owned");
      }
    }
    if (free)
      for (int32_t p : Members(*free))
        if (!members.count(p)) Error(::Format("%s free-space map lists page %d, which it does not own", whose, p));
  }

  // Follows a long-value reference; every row it reads must be new.
  void CheckLongValue(const TJetColumn& column, const TBytes& ref, const TJetRowId& rowId) {
    const TJetFormat& f = Table.Format;
    auto fail = [&](const std::string& why) {
      Error(::Format("long value of column \"%s\" in row {%d:%d}: %s", column.Name, rowId.Page, rowId.Row, why));
    };
    if (static_cast<int32_t>(ref.size()) < f.LongValueSize) return fail("reference shorter than 12 bytes");
    uint32_t word = static_cast<uint32_t>(JetReadOrdered(ref.data(), 4, joLITTLE_ENDIAN));
    uint32_t kind = word & 0xC0000000u;
    int64_t length = word & 0x3FFFFFFF;
    ++Result.LongValues;
    if (kind == 0x80000000u) {
      if (static_cast<int64_t>(ref.size()) - f.LongValueSize != length) fail("inline length differs from its bytes");
      return;
    }
    if (kind == 0xC0000000u) return fail("unknown storage kind");
    if (static_cast<int32_t>(ref.size()) != f.LongValueSize) return fail("page reference longer than 12 bytes");
    TJetPageChannel& channel = Table.Database.PageChannel();
    int32_t row = ref[4];
    int32_t page = static_cast<int32_t>(JetReadOrdered(ref.data() + 5, 3, joLITTLE_ENDIAN));
    int64_t remaining = length;
    for (;;) {
      if (page <= 0 || page >= channel.PageCount()) return fail(::Format("page %d outside the file", page));
      if (!LongValueRows.insert({page, row}).second)
        return fail(::Format("row {%d:%d} is read twice", page, row));
      channel.ReadPage(*Page, page);
      if (Page->GetByteAt(0) != JetPageData) return fail(::Format("page %d is not a data page", page));
      CheckInUse(page, "long-value");
      if (row >= Page->GetWordAt(f.DataPageRowCountOffset)) return fail(::Format("no row %d on page %d", row, page));
      uint16_t w = Page->GetWordAt(f.RowStartOffset + 2 * row);
      int32_t start = w & 0x1FFF, end = JetDataRowEnd(*Page, f, row);
      if ((w & 0x8000) || start >= end || end > f.PageSize)
        return fail(::Format("row {%d:%d} is deleted or has no bytes", page, row));
      if (kind == 0x40000000u) {
        if (end - start < length) fail(::Format("row {%d:%d} holds %d of %d bytes", page, row, end - start, length));
        return;
      }
      if (end - start < 4) return fail(::Format("chain row {%d:%d} shorter than its pointer", page, row));
      remaining -= std::min<int64_t>(remaining, end - start - 4);
      int32_t nextRow = Page->GetByteAt(start);
      int32_t nextPage = Page->Get3ByteIntAt(start + 1);
      if (remaining == 0) return;
      if (nextPage == 0) return fail(::Format("chain ends %d bytes short", remaining));
      row = nextRow;
      page = nextPage;
    }
  }

  void Run() {
    TJetPageChannel& channel = Table.Database.PageChannel();
    Page = channel.NewPageBuffer();
    Result.RowCount = Table.RowCount;
    CheckInUse(Table.DefinitionPage, "definition");
    CheckMaps(Table.OwnedPages.get(), Table.FreeSpacePages.get(), "table", Table.DefinitionPage);
    for (TJetColumn* c : Table.Columns)
      if (c->OwnedPages || c->FreeSpacePages)
        CheckMaps(c->OwnedPages.get(), c->FreeSpacePages.get(), "column \"" + c->Name + "\"", JetLongValueOwner);
    if (!Table.HasDataAccess() || !Table.OwnedPages) return;
    TJetColumns longColumns;
    for (TJetColumn* c : Table.Columns)
      if (c->TypeCode == jtMemo || c->TypeCode == jtOle) longColumns.push_back(c);
    auto state = Table.CreateRowState();
    const TJetFormat& f = Table.Format;
    for (int32_t p : Members(*Table.OwnedPages)) {
      channel.ReadPage(*Page, p);
      if (Page->GetByteAt(0) != JetPageData || Page->GetIntAt(f.DefinitionLocationOffset) != Table.DefinitionPage)
        continue;
      int32_t rows = Table.GetRowCountOnPage(*Page);
      for (int32_t r = 0; r < rows; ++r) {
        channel.ReadPage(*Page, p);
        if (Page->GetWordAt(f.RowStartOffset + 2 * r) & 0x8000) continue;
        ++Result.LiveRows;
        TJetRowId id = MakeRowId(p, r);
        try {
          Table.PositionAtRowData(*state, id);
          for (TJetColumn* c : longColumns) {
            TBytes ref = Table.ReadColumnBytes(*state, *c);
            if (!ref.empty()) CheckLongValue(*c, ref, id);
          }
        } catch (const Exception& e) {
          Error(::Format("row {%d:%d}: %s", p, r, e.Message()));
        }
      }
    }
    Complete = Result.Errors.empty();
    if (Result.RowCount != Result.LiveRows)
      Result.Notes.push_back(::Format("row count %d differs from the %d live rows", Result.RowCount, Result.LiveRows));
    if (!Complete) return;
    // The long-value pages of the columns' maps: a page that is listed
    // must hold a row this table references, and nothing else live.
    for (TJetColumn* c : Table.Columns) {
      if (!c->OwnedPages) continue;
      for (int32_t p : Members(*c->OwnedPages)) {
        if (Free.count(p)) continue;
        channel.ReadPage(*Page, p);
        CheckLongValuePageReached(*Page, p, f, LongValueRows, "column \"" + c->Name + "\": ",
                                  [&](const std::string& m) { Error(m); });
      }
    }
  }
};

// Checks the table; adds the long-value rows its rows reference to
// `referenced` and the pages of its columns' maps to `mapped`; false when
// not every row could be read.
bool CheckTableStorageInto(TJetTable& table, const std::set<int32_t>& free, TJetTableCheck& result,
                           TRowSet& referenced, std::set<int32_t>& mapped) {
  result.Table = table.Name;
  TJetStorageChecker checker{table, result, free, {}, nullptr};
  try {
    checker.Run();
  } catch (const Exception& e) {
    result.Errors.push_back(e.Message());
    checker.Complete = false;
  }
  referenced.insert(checker.LongValueRows.begin(), checker.LongValueRows.end());
  for (TJetColumn* c : table.Columns)
    if (c->OwnedPages)
      for (int32_t p = c->OwnedPages->GetNextPage(-1); p >= 0; p = c->OwnedPages->GetNextPage(p)) mapped.insert(p);
  return checker.Complete || !table.HasDataAccess();
}

}  // namespace

TJetTableCheck CheckTableStorage(TJetTable& table, const std::vector<int32_t>& freePages) {
  TJetTableCheck result;
  std::set<int32_t> free(freePages.begin(), freePages.end());
  TRowSet referenced;
  std::set<int32_t> mapped;
  CheckTableStorageInto(table, free, result, referenced, mapped);
  return result;
}

namespace {

// Whether the file ends where its pages do: a size that is no whole number
// of pages is a file cut short. (A file that lost whole pages shows where
// a map or a pointer names one beyond its end: the checks of the tables
// read them.)
TJetTableCheck CheckFileEnd(TJetDatabase& database) {
  TJetTableCheck r;
  r.Table = "(file)";
  const TJetPageChannel& channel = database.PageChannel();
  if (channel.FileSize() % database.Format().PageSize != 0) r.Errors.push_back(channel.BeyondEndText(channel.PageCount()));
  return r;
}

}  // namespace

std::vector<TJetTableCheck> CheckDatabaseTables(TJetDatabase& database) {
  std::vector<TJetTableCheck> out;
  if (TJetTableCheck end = CheckFileEnd(database); !end.Ok()) out.push_back(std::move(end));
  std::set<int32_t> free;
  const TJetUsageMap& map = database.GlobalUsageMap();
  for (int32_t p = map.GetNextPage(-1); p >= 0; p = map.GetNextPage(p)) free.insert(p);
  TRowSet referenced;
  std::set<int32_t> mapped;
  bool complete = true;
  ForEachCatalogTable(
      database,
      [&](TJetTable& table) {
        TJetTableCheck r;
        complete = CheckTableStorageInto(table, free, r, referenced, mapped) && complete;
        out.push_back(std::move(r));
      },
      [&](const std::string& name, const std::string& error) {
        TJetTableCheck r;
        r.Table = name;
        r.Errors.push_back(error);
        out.push_back(std::move(r));
        complete = false;
      });
  // Long-value pages in no column's map whose live rows no row of any
  // table references. Only known when every row was read. Every page this
  // module writes for a column is in the column's map (where the column
  // has maps, as every column of the tables it writes has), where a row no
  // row references is an error (above); pages in no map that hold such
  // rows are what Access leaves behind (the values of a table it dropped
  // or rebuilt, hundreds of pages in some files it wrote): a note.
  TJetTableCheck pages;
  pages.Table = "(long-value pages)";
  if (!complete) {
    pages.Notes.push_back("not every table could be read: long-value pages outside the column maps not checked");
  } else {
    TJetPageChannel& channel = database.PageChannel();
    auto page = channel.NewPageBuffer();
    std::vector<std::string> unreached;
    int32_t count = 0;
    for (int32_t p = 1; p < channel.PageCount(); ++p) {
      if (free.count(p) || mapped.count(p)) continue;
      channel.ReadPage(*page, p);
      bool reported = false;
      CheckLongValuePageReached(*page, p, database.Format(), referenced, "", [&](const std::string& m) {
        if (unreached.size() < JetCheckMaxErrors) unreached.push_back(m);
        reported = true;
      });
      count += reported ? 1 : 0;
    }
    if (count > 0) {
      pages.Notes.push_back(::Format("%d long-value pages in no column's map hold rows that no row references "
                                     "(as Access leaves the values of a table it dropped or rebuilt)",
                                     count));
      pages.Notes.insert(pages.Notes.end(), unreached.begin(), unreached.end());
    }
  }
  if (!pages.Errors.empty() || !pages.Notes.empty()) out.push_back(std::move(pages));
  return out;
}
