/*
 * Keeps a list of the tables of a statement, searchable by name and alias, and supplies the text
 * rules for SQL identifiers: quoting, case folding, splitting and joining. The table list owns its
 * items and holds two sorted indexes with copies of their names and aliases, so each change to the
 * list or to a table's name ends in a rebuild. While an update is open the rebuild is put off and
 * lookups scan the list instead. The identifier methods keep no state and build on each other: a
 * dotted name is cut into parts, and each part is folded, then quoted or unquoted according to the
 * identifier case and quote characters in force.
 */
#include "provider/CRAccessSQLInfo.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// TCRTableInfo / TCRTablesInfo

void TCRTableInfo::SetTableName(const std::string& value) {
  // The indexes hold copies of the names, so without the rebuild a search would still find the
  // table under its old name.
  FTableName = value;
  if (FOwner) FOwner->RebuildIndexes();
}

void TCRTableInfo::SetTableAlias(const std::string& value) {
  FTableAlias = value;
  if (FOwner) FOwner->RebuildIndexes();
}

TCRTablesInfo::TCRTablesInfo(const TCRTableInfoClass* itemClass)
    : FItemClass(itemClass ? itemClass : &TCRTableInfo::Class()) {}

TCRTablesInfo::~TCRTablesInfo() = default;

// With nested updates only the outermost call has an effect: RebuildIndexes returns at once while
// FUpdateCount is still above zero.
void TCRTablesInfo::EndUpdate() {
  --FUpdateCount;
  RebuildIndexes();
}

// The list keeps ownership. The returned pointer survives later growth of FItems, because the
// vector moves the owning pointers and not the tables.
TCRTableInfo* TCRTablesInfo::Add() {
  std::unique_ptr<TCRTableInfo> item = FItemClass->Create(this);
  item->FOwner = this;
  item->FIndex = GetCount();
  FItems.push_back(std::move(item));
  RebuildIndexes();
  return FItems.back().get();
}

TCRTableInfo* TCRTablesInfo::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw Exception(Format("List index (%d) out of bounds", index));
  return FItems[index].get();
}

// An index out of range or a null item leaves the list unchanged. Otherwise the table that was at
// this position is destroyed, and pointers to it become invalid.
void TCRTablesInfo::SetItem(int32_t index, std::unique_ptr<TCRTableInfo> item) {
  if (index < 0 || index >= GetCount() || !item || FItems[index].get() == item.get()) return;
  item->FOwner = this;
  item->FIndex = index;
  FItems[index] = std::move(item);
  RebuildIndexes();
}

int32_t TCRTablesInfo::IndexOf(const TCRTableInfo* item) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FItems[i].get() == item) return i;
  return -1;
}

bool TCRTablesInfo::SameText(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? a == b : AsciiSameText(a, b);
}

void TCRTablesInfo::RebuildIndexes() {
  if (FUpdateCount > 0) return;
  FNameIndex.clear();
  FAliasIndex.clear();
  for (int32_t i = 0; i < GetCount(); ++i) {
    FNameIndex.emplace_back(FItems[i]->FTableName, i);
    FAliasIndex.emplace_back(FItems[i]->FTableAlias, i);
  }
  auto less = [this](const std::pair<std::string, int32_t>& a, const std::pair<std::string, int32_t>& b) {
    int c = FCaseSensitive ? a.first.compare(b.first) : AsciiCompareText(a.first, b.first);
    // Equal keys are ordered by list position, so that a binary search lands on the earliest
    // table, the same one a linear scan would return.
    return c != 0 ? c < 0 : a.second < b.second;
  };
  std::sort(FNameIndex.begin(), FNameIndex.end(), less);
  std::sort(FAliasIndex.begin(), FAliasIndex.end(), less);
}

// Returns the first list position whose key matches, or -1. Ignoring case, the names B, a, A are
// indexed as (a,1), (A,2), (B,0), and a search for A returns 1.
int32_t TCRTablesInfo::Lookup(const std::vector<std::pair<std::string, int32_t>>& index,
                              const std::string& key, bool byAlias) const {
  // During an update the index may hold old names even when its size still agrees, so the open
  // update alone is reason enough to scan.
  if (FUpdateCount > 0 || index.size() != FItems.size()) {
    for (int32_t i = 0; i < GetCount(); ++i)
      if (SameText(byAlias ? FItems[i]->FTableAlias : FItems[i]->FTableName, key)) return i;
    return -1;
  }
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [this](const std::pair<std::string, int32_t>& a, const std::string& k) {
                               // This comparison must order keys exactly as RebuildIndexes does,
                               // or lower_bound would search a range that is not sorted for it.
                               int c = FCaseSensitive ? a.first.compare(k) : AsciiCompareText(a.first, k);
                               return c < 0;
                             });
  if (it != index.end() && SameText(it->first, key)) return it->second;
  return -1;
}

int32_t TCRTablesInfo::IndexByName(const std::string& name) const { return Lookup(FNameIndex, name, false); }

int32_t TCRTablesInfo::IndexByAlias(const std::string& alias) const { return Lookup(FAliasIndex, alias, true); }

TCRTableInfo* TCRTablesInfo::FindByName(const std::string& name) const {
  int32_t i = IndexByName(name);
  return i >= 0 ? FItems[i].get() : nullptr;
}

TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(const std::string& name, const std::string& alias,
                                                bool exactAlias) const {
  for (const auto& item : FItems) {
    if (!SameText(item->FTableName, name)) continue;
    // One pass decides in list order. Without exactAlias, a table that has no alias matches
    // whatever alias was asked for.
    if (SameText(item->FTableAlias, alias) || (!exactAlias && item->FTableAlias.empty())) return item.get();
  }
  return nullptr;
}

void TCRTablesInfo::Clear() {
  FItems.clear();
  RebuildIndexes();
}

TCRColumnInfo* TCRColumnsInfo::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[index].get();
}

// ---------------------------------------------------------------------------
// TSQLInfo

namespace {
bool InRange(char c, char lo, char hi) { return c >= lo && c <= hi; }

// Locale-aware case conversion of 8-bit text in the process code page.
std::string AnsiUpper(const std::string& s) { return WideToAnsi(WideUpperCase(AnsiToWide(s))); }
std::string AnsiLower(const std::string& s) { return WideToAnsi(WideLowerCase(AnsiToWide(s))); }
}  // namespace

bool TSQLInfo::IsNonCaseChar(char c, TIdentCase identCase) const {
  switch (identCase) {
    case icUpper: return !InRange(c, 'A', 'Z');
    case icLower: return !InRange(c, 'a', 'z');
    default: return !InRange(c, 'A', 'Z') && !InRange(c, 'a', 'z');
  }
}

// Digits, $ and _ are accepted here but not by IsNonCaseChar, which QuotesNeeded applies to the
// first character. With icUpper, T1 needs no quotes, while 1T, _T and t1 do.
bool TSQLInfo::IsNonIdentChar(char c, TIdentCase identCase) const {
  if (c == '$' || c == '_' || InRange(c, '0', '9')) return false;
  return IsNonCaseChar(c, identCase);
}

std::string TSQLInfo::Quote(const std::string& name, char left, char right) const {
  if (IsQuoted(name)) return name;
  return std::string(1, left) + name + std::string(1, right);
}

std::string TSQLInfo::UnQuote(const std::string& name) const {
  if (IsQuoted(name)) return name.substr(1, name.size() - 2);
  return name;
}

bool TSQLInfo::IsQuoted(const std::string& name) const {
  // The length check keeps a lone quote character from matching at both ends, so UnQuote can count
  // on two characters to strip.
  return name.size() > 1 && name.front() == LeftQuote() && name.back() == RightQuote();
}

bool TSQLInfo::QuotesNeeded(const std::string& name) const {
  if (name.empty()) return false;
  TIdentCase ic = IdentCase();
  if (IsNonCaseChar(name[0], ic)) return true;
  for (size_t i = 1; i < name.size(); ++i)
    if (IsNonIdentChar(name[i], ic)) return true;
  return false;
}

std::string TSQLInfo::NormalizeName(const std::string& name, char left, char right, bool quoteNames,
                                    bool unQuote) const {
  if (name.empty()) return std::string();
  // Part by part, left to right: a part that starts with the left quote
  // ends at a right quote followed by "."; any other part at the first ".".
  std::string result;
  size_t pos = 0;
  for (;;) {
    size_t dot = std::string::npos;
    if (pos < name.size() && name[pos] == left) {
      // With double quotes on both sides, "a.b".c has its closing quote at 4 and the separator at
      // 5, so the dot at 2 stays inside the part. A closing quote at the very end finds no
      // separator, and the rest becomes the last part.
      for (size_t i = pos + 1; i + 1 < name.size(); ++i)
        if (name[i] == right && name[i + 1] == '.') {
          dot = i + 1;
          break;
        }
    } else {
      dot = name.find('.', pos);
    }
    if (dot == std::string::npos) {
      result += NormalizeNamePart(name.substr(pos), left, right, quoteNames, unQuote);
      return result;
    }
    result += NormalizeNamePart(name.substr(pos, dot - pos), left, right, quoteNames, unQuote);
    result += '.';
    // After a trailing dot, pos equals the length and the last part is empty, so the dot is kept
    // in the result.
    pos = dot + 1;
  }
}

std::string TSQLInfo::NormalizeNamePart(const std::string& name, char left, char right, bool quoteNames,
                                        bool unQuote) const {
  if (name.empty()) return std::string();
  std::string part = name;
  // Folding comes before the quoting test: with icUpper, emp becomes EMP and then needs no quotes.
  // Text already in quotes keeps its case, since there the case is significant.
  if (!quoteNames && !IsQuoted(part)) {
    if (IdentCase() == icUpper) part = AnsiUpper(part);
    else if (IdentCase() == icLower) part = AnsiLower(part);
  }
  if (!unQuote) {
    if (quoteNames || QuotesNeeded(part)) return Quote(part, left, right);
    return UnQuote(part);
  }
  part = UnQuote(part);
  // Quotes come back only where the bare text needs them: with icUpper, a quoted EMP loses its
  // quotes and a quoted emp keeps them.
  if (quoteNames && QuotesNeeded(part)) part = Quote(part, left, right);
  return part;
}

// Scans from the right, because the last part is the object name whether or not schema and catalog
// are given. The name db.dbo."a.b" gives Name "a.b" with its quotes, Schema dbo and Catalog db.
// Parts further left than the catalog are dropped.
void TSQLInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  info = TSQLObjectInfo();
  std::string* parts[3] = {&info.Name, &info.Schema, &info.Catalog};
  int partNo = 0;
  bool inQuotes = false;
  size_t end = name.size();  // end (exclusive) of the part being collected
  char lq = LeftQuote(), rq = RightQuote();
  for (size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    // Going backwards, a quoted part is entered at its right quote and left at its left quote;
    // dots between them do not separate.
    if (!inQuotes && c == rq) {
      inQuotes = true;
      continue;
    }
    if (inQuotes && c == lq) {
      inQuotes = false;
      continue;
    }
    if (!inQuotes && c == '.') {
      if (partNo < 3) *parts[partNo] = name.substr(i + 1, end - i - 1);
      ++partNo;
      end = i;
    }
  }
  if (partNo < 3) *parts[partNo] = name.substr(0, end);
}

std::string TSQLInfo::ListToNames(const std::vector<std::string>& list, bool normalize,
                                  const std::string& separator) const {
  std::string result;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) result += separator;
    result += normalize ? NormalizeNameDefault(list[i], false, false) : list[i];
  }
  return result;
}

void TSQLInfo::NamesFromList(const std::string& text, std::vector<std::string>& list, bool normalize) const {
  list.clear();
  std::string s = TrimControl(text);
  std::string current;
  auto flush = [&]() {
    std::string item = TrimControl(current);
    current.clear();
    if (normalize) item = NormalizeNameDefault(item, false, true);
    // Emptiness is tested after trimming and normalizing, so a,,b; yields just two items.
    if (!item.empty()) list.push_back(item);
  };
  for (char c : s) {
    if (c == ',' || c == ';') flush();
    else current += c;
  }
  // The last item has no separator after it and would be lost without this call.
  flush();
}

std::string TSQLInfo::QuoteString(const std::string& text) {
  std::string r = "'";
  for (char c : text) {
    // An apostrophe is doubled, so O'Brien becomes 'O''Brien'.
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

TSQLInfo& DefaultSQLInfo() {
  // Built on the first call and shared by all callers.
  static TSQLInfo info(nullptr);
  return info;
}

std::string TrimControl(const std::string& text) { return std::string(TrimText(text)); }

// Reads one item from the 1-based position and moves the position past its semicolon. For "a; b",
// position 1 gives a and moves to 3, then b and moves to 5, one past the length. A caller can stop
// once the position exceeds the length; a closing semicolon then adds no empty item.
std::string ExtractSemicolonItem(const std::string& text, int32_t& position) {
  if (position < 1) position = 1;
  size_t start = static_cast<size_t>(position - 1);
  if (start > text.size()) start = text.size();
  size_t semi = text.find(';', start);
  size_t end = semi == std::string::npos ? text.size() : semi;
  std::string item = TrimControl(text.substr(start, end - start));
  position = static_cast<int32_t>(end) + (semi == std::string::npos ? 1 : 2);
  return item;
}
