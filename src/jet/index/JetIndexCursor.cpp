#include "jet/index/JetIndexCursor.h"

#include <algorithm>
#include <cmath>

#include "jet/index/JetIndexKey.h"
#include "jet/index/JetKeyUse.h"
#include "jet/index/JetTextCollation.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Interrupt.h"
#include "platform/Strings.h"

namespace {

bool KeyPart(const TJetIndexData::IndexColumn& c, const TJetValue& value, TBytes& part, size_t& primaryEnd,
             const TBytes* storedText = nullptr) {
  TJetKeyInfo info;
  try {
    WriteColumnKey(*c.Column, c.OrderFlags, value, part, &info, storedText);
  } catch (const Exception&) {
    return false;  // a value the column cannot hold: no bound from it
  }
  primaryEnd = info.TextPrimaryEnd;
  return info.Exact();
}

// Whether the key of `value` under `column` is the key of exactly the
// values the storage's comparison takes as equal to it (a number that the
// column's type holds without rounding), so that a key comparison proves
// what comparing the row's value would find.
bool KeyDecides(const TJetColumn& column, const TJetValue& value) {
  const bool isInt = value.Kind == TJetValueKind::Integer;
  const bool isDouble = value.Kind == TJetValueKind::Double && !std::isnan(value.Float);
  auto intWithin = [&](int64_t lo, int64_t hi) { return isInt && value.Int >= lo && value.Int <= hi; };
  switch (column.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt:
      return isInt && JetIntegerKey(column.TypeCode).Holds(value.Int);
    case jtDouble: return intWithin(-(int64_t(1) << 53), int64_t(1) << 53) || isDouble;
    case jtSingle:
      return intWithin(-(int64_t(1) << 24), int64_t(1) << 24) ||
             (isDouble && std::isfinite(value.Float) &&
              static_cast<double>(static_cast<float>(value.Float)) == value.Float);
    default: return false;
  }
}

// The 8-bit bytes a Jet 3 text column keys a text value by: its process
// code page text converted to the file's code page. ASCII stays as it is
// in the single-byte code pages, without a conversion.
std::string Jet3KeyText(const TJetColumn& column, const TJetValue& value) {
  const int32_t cp = column.Format.TextCodePage();
  if (value.Kind == TJetValueKind::Text && JetSingleByteCodePage(cp) && ResolveCodePage(CP_ACP) == CP_UTF8 &&
      std::all_of(value.Str.begin(), value.Str.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
    return value.Str;
  return WideToAnsi(TJetColumn::ValueToUnicodeText(value), cp);
}

// The key part of a value of a column; for text also where the key of its
// letters ends. False when the key is no sound bound.
bool ValueKeyPart(const TJetIndexData::IndexColumn& c, const TJetValue& value, TBytes& part, size_t& primaryEnd) {
  if (c.Column->TypeCode == jtText && c.Column->Format.EngineType == jtJet3) {
    const std::string text = Jet3KeyText(*c.Column, value);
    if (text.find('?') != std::string::npos) return false;  // "?" may stand for a byte the code page does not define
    const TBytes stored(text.begin(), text.end());
    return KeyPart(c, value, part, primaryEnd, &stored);
  }
  return KeyPart(c, value, part, primaryEnd);
}

// The pattern as bytes that are equal exactly when two patterns search the
// same: names, operators and values as they are held.
void AppendPatternBytes(const TJetColumnSet& pattern, std::string& out) {
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  auto putText = [&](const std::string& text) {
    const size_t n = text.size();
    put(&n, sizeof n);
    out += text;
  };
  for (const auto& e : pattern.Entries) {
    const TJetValue& v = e.Value;
    putText(e.Name);
    const uint8_t head[4] = {static_cast<uint8_t>(v.Operator), v.TypeCode, static_cast<uint8_t>(v.Kind),
                             static_cast<uint8_t>(v.KeepStored)};
    put(head, sizeof head);
    put(&v.Int, sizeof v.Int);
    put(&v.Float, sizeof v.Float);
    putText(v.Str);
    putText(std::string(v.Data.begin(), v.Data.end()));
    put(&v.Dec.Negative, sizeof v.Dec.Negative);
    put(&v.Dec.Magnitude, sizeof v.Dec.Magnitude);
    put(&v.Dec.Scale, sizeof v.Dec.Scale);
  }
}

bool StartsWith(const TBytes& key, const TBytes& prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

TJetIndexCursor::TJetIndexCursor(TJetTable& table, TJetIndex& index)
    : TJetCursor(table), Index(index), FData(*index.Data) {
  if (&index.Table() != &table)
    throw EJetError(::Format("Index \"%s\" does not belong to table \"%s\"", index.Name, table.Name));
  FData.Initialize();
  // Rows in key order come back to pages read before.
  FRowState->HeaderPageHolder.Copies = TJetPageCopies::SecondRead;
}

TJetColumnMatcher TJetIndexCursor::GetDefaultColumnMatcher() const {
  return FData.IsUnique() ? jmCASE_INSENSITIVE : jmSIMPLE;
}

bool TJetIndexCursor::CurrentRowMatches(const TJetColumnSet& pattern, TJetColumnMatcher matcher) {
  return RowMatches(pattern, matcher, nullptr);
}

bool TJetIndexCursor::RowMatches(const TJetColumnSet& pattern, TJetColumnMatcher matcher,
                                 const std::vector<bool>* skip) {
  auto skipped = [&](size_t k) { return skip && k < skip->size() && (*skip)[k]; };
  TJetColumnNames names;
  for (size_t k = 0; k < pattern.Entries.size(); ++k)
    if (!skipped(k)) names.push_back(pattern.Entries[k].Name);
  if (names.empty()) return true;
  auto row = GetCurrentRow(names);
  for (size_t k = 0; k < pattern.Entries.size(); ++k) {
    const auto& e = pattern.Entries[k];
    if (skipped(k) || e.Value.TypeCode == JetKeyMarkerLow || e.Value.TypeCode == JetKeyMarkerHigh) continue;
    TJetColumn& column = Table.GetColumn(e.Name);
    const TJetValue* v = row->FindValue(column.Name);
    TJetValue null;
    if (!JetValueMatches(v ? *v : null, e.Value, *column.DataType, matcher)) return false;
  }
  return true;
}

std::unique_ptr<TJetRow> TJetIndexCursor::GetCurrentRow(const TJetColumnNames& names) {
  return Table.GetRow(*FRowState, FCurrentRowId, names);
}

std::unique_ptr<TJetRow> TJetIndexCursor::ReadRow(const TJetRowId& rowId, const TJetColumnNames& names) {
  return Table.GetRow(*FRowState, rowId, names);
}

void TJetIndexCursor::UpdateCurrentRow(const TJetColumnSet& values) {
  if (FCurrent.State != TPlace::OnEntry) throw EJetError("No current row");
  UpdateRowAt(FCurrent.Entry.RowId, values);
}

void TJetIndexCursor::UpdateRowAt(const TJetRowId& rowId, const TJetColumnSet& values) {
  TJetColumnSet image = values;
  Table.UpdateRow(rowId, image);
}

void TJetIndexCursor::DeleteRowAt(const TJetRowId& rowId) { Table.DeleteRow(rowId); }

void TJetIndexCursor::Reset() {
  TJetCursor::Reset();
  FCurrent.Clear();
  FPlan.Clear();
  FPlanMemo = nullptr;
}

void TJetIndexCursor::SavePosition() {
  TJetCursor::SavePosition();
  FSaved = FCurrent;
  FSavedPlan = FPlan;
}

void TJetIndexCursor::RestorePosition() {
  TJetCursor::RestorePosition();
  FCurrent = FSaved;
  FPlan = FSavedPlan;
  FPlanMemo = nullptr;
  FCurrentRowId = FCurrent.State == TPlace::OnEntry ? FCurrent.Entry.RowId
                  : FCurrent.State == TPlace::AfterLast ? JetLastRowId
                                                        : FCurrentRowId;
}

[[gnu::noinline]] void TJetIndexCursor::PlanSearch(const TJetColumnSet& pattern) {
  // After a long run of searches none of which found its plan here (a
  // join's inner side probing distinct keys) the memo costs more than it
  // saves: only every 64th search looks there, and a hit ends the run.
  if (FMemoMissRun >= PlanMemoSize && (++FMemoSkipped & 63) != 0) {
    MakePlan(pattern);
    FPlanMemo = nullptr;
    return;
  }
  // A plan depends on the pattern and the index only: the inner side of a
  // join searches with the same few values again and again.
  FPatternBytes.clear();
  FPatternBytes.push_back(InKeyOrder ? (ReverseKeyOrder ? 'R' : 'K') : 'N');
  AppendPatternBytes(pattern, FPatternBytes);
  const size_t hash = std::hash<std::string>{}(FPatternBytes);
  if (FPlans.empty()) FPlans.resize(PlanMemoFirstSize);
  TPlanSlot* slot = &FPlans[hash % FPlans.size()];
  if (slot->Used && slot->Pattern == FPatternBytes) {
    FMemoMissRun = 0;
    FPlan = slot->Plan;
    FPlanMemo = &slot->Plan;
    return;
  }
  ++FMemoMissRun;
  MakePlan(pattern);
  // A slot taken by another pattern: a larger table, up to the memo's size,
  // starts empty (a statement's cursor that searches once or twice builds
  // no more than the first).
  if (slot->Used && FPlans.size() < PlanMemoSize) {
    const size_t size = std::min(FPlans.size() * 4, PlanMemoSize);
    FPlans.clear();
    FPlans.resize(size);
    slot = &FPlans[hash % size];
  }
  TPlanSlot& chosen = *slot;
  chosen.Pattern = FPatternBytes;
  chosen.Plan = FPlan;
  chosen.Used = true;
  FPlanMemo = &chosen.Plan;
}

bool TJetIndexCursor::ReplanIntegerEquality(const TJetColumnSet& pattern) {
  const TEqualityShape& shape = FEqualityShape;
  if (!shape.Valid || pattern.Entries.size() != 1) return false;
  const TJetColumnSet::Entry& e = pattern.Entries.front();
  if (e.Value.Operator != ntEqual || e.Value.Kind != TJetValueKind::Integer || e.Value.TypeCode != shape.TypeCode ||
      e.Name != shape.Name || InKeyOrder != shape.InKeyOrder || ReverseKeyOrder != shape.ReverseKeyOrder ||
      TextBoundsByKey != shape.TextBoundsByKey)
    return false;
  // The column's integer key, kept with the shape: the new integer's key
  // part is both bounds, and it decides the equality. An integer the
  // column does not hold is planned the usual way. A plan made here
  // before (for this column, the shape's only one) keeps all but the key.
  uint8_t part[9];
  const size_t partLength = shape.Key.Part(shape.Flags, e.Value.Int, part);
  if (partLength == 0) {
    FPlan.Clear();
    return false;
  }
  if (FPlan.IntegerEquality && FPlanMemo == nullptr && FPlan.Lo.size() == partLength &&
      FPlan.Hi.size() == partLength) {
    FPlan.StartVersion = ~uint64_t(0);  // (a start is the memo's, of another key)
    // The key of the last value, of the same length: overwritten in place
    // (a join's inner side probes a new value per row of the outer side).
    std::copy(part, part + partLength, FPlan.Lo.begin());
    std::copy(part, part + partLength, FPlan.Hi.begin());
    FPlan.Proven.front() = true;
  } else {
    FPlan.Clear();
    FPlan.Lo.assign(part, part + partLength);
    FPlan.Hi.assign(part, part + partLength);
    FPlan.Proven.push_back(true);  // (cleared: no fill)
  }
  FPlan.HasLo = FPlan.HasHi = true;
  FPlan.AllProven = true;
  FPlan.SingleRow = FKeyUse.SingleRow;
  FPlan.Direction = InKeyOrder && ReverseKeyOrder ? jdBACKWARD : jdFORWARD;
  FPlan.IntegerEquality = true;
  return true;
}

// (Flattened: a join's inner side probes once per row of the outer side.)
[[gnu::flatten]] TJetIndexCursor::TAhead TJetIndexCursor::FindAheadOfCurrent(const TJetColumnSet& pattern,
                                                                            bool& found) {
  TJetIndexPageCache& cache = FData.PageCache();
  // After the range of the last search (a probe that found nothing): the
  // leaf its walk started in, as the walk would look there first.
  const bool afterRange = FCurrent.State == TPlace::AfterLast && FLastStartLeaf > 0;
  if (!FPlan.IntegerEquality || FPlanMemo != nullptr || FMemoMissRun < PlanMemoSize ||
      !(afterRange || (FCurrent.State == TPlace::OnEntry && FCurrent.Version == cache.Version())))
    return TAhead::Unplanned;
  if (!ReplanIntegerEquality(pattern)) return TAhead::Unplanned;
  // Walked from its start, the plan passes the memo by, as PlanSearch
  // does, but for every 64th search, which looks there.
  auto walked = [&] {
    if (((FMemoSkipped + 1) & 63) == 0) return TAhead::Unplanned;
    ++FMemoSkipped;
    return TAhead::Planned;
  };
  if (FPlan.Direction != jdFORWARD) return walked();
  TJetIndexPosition at;
  TJetIndexPageRef leaf;
  if (afterRange) {
    // The first entry not below the new key, when that leaf holds it.
    if (!FindStartInLastStartLeaf(at, leaf)) return walked();
  } else {
    // The entry stood on lies below the new key, and the entry after it
    // in the same leaf does not: the walk starts at that entry.
    if (!BelowLo(FCurrent.Entry.Key)) return walked();
    leaf = cache.HeldLeaf(FCurrent.Page);
    at.Page = FCurrent.Page;
    at.EntryIndex = FCurrent.EntryIndex + 1;
    if (!leaf || !leaf.IsLeaf() || FCurrent.Version != cache.Version() || at.EntryIndex >= leaf.EntryCount())
      return walked();
  }
  // (An image's entry is decoded into the current entry's storage, which
  // the usual walk clears when the key lies further ahead.)
  const TJetEntry& entry = leaf.Entry(at.EntryIndex, FCurrent.Entry);
  // (BelowLo and AboveHi of an equality's plan, whose bounds are one key
  // and neither strict, by one comparison.)
  const int order = CompareKeyBytes(entry.Key, FPlan.Lo);
  if (order < 0) return walked();
  TJetCursor::Reset();
  at.Between = false;
  RememberStart(at);
  if (order > 0 && !StartsWith(entry.Key, FPlan.Hi)) {
    FCurrent.State = TPlace::AfterLast;
    FCurrentRowId = JetLastRowId;
    found = false;
  } else {
    StandOn(at, entry);
    found = true;
  }
  return TAhead::Answered;
}

void TJetIndexCursor::MakePlan(const TJetColumnSet& pattern) {
  if (ReplanIntegerEquality(pattern)) return;
  FEqualityShape.Valid = false;
  FPlan.Clear();
  DecideKeyUseFor(pattern);
  // Rows that may match but have no entry in the index: scan the table.
  if (!FKeyUse.Walkable) {
    FPlan.ScanMode = true;
    return;
  }

  // Equalities on the leading columns give a prefix; a range on the next
  // orderable column gives bounds within it. A pattern entry whose column
  // part every key of the range shares (or, for a bound, that every key of
  // the range satisfies) is proven by the key and not checked on the row.
  FPlan.Proven.assign(pattern.Entries.size(), false);
  // (The key buffers are the cursor's, kept from plan to plan; the bounds
  // go straight into the plan.)
  FPrefix.clear();
  TBoundsFound found;
  bool partsBuilt = true;  // every equality's key part
  for (size_t k = 0; k < FData.Columns.size(); ++k) {
    const size_t equalAt = EqualityOnKeyColumn(k, pattern.Entries.size());
    if (equalAt == pattern.Entries.size()) {
      AddRangeBounds(k, pattern, found);
      break;
    }
    const TKeyPartStep step = AddEqualityPart(FData.Columns[k], pattern.Entries[equalAt].Value, equalAt, found);
    if (step == TKeyPartStep::Unbuilt) partsBuilt = false;
    if (step != TKeyPartStep::More) break;
  }
  // One key of a unique index: one entry at most.
  FPlan.SingleRow = FKeyUse.SingleRow && partsBuilt;
  RememberEqualityShape(pattern, partsBuilt);
  FPlan.HasLo = found.Lo || !FPrefix.empty();
  if (!found.Lo) FPlan.Lo = FPrefix;
  FPlan.HasHi = found.Hi || !FPrefix.empty();
  if (!found.Hi) FPlan.Hi = FPrefix;
  FPlan.AllProven = std::all_of(FPlan.Proven.begin(), FPlan.Proven.end(), [](bool b) { return b; });
  ChooseDirection(pattern);
}

void TJetIndexCursor::DecideKeyUseFor(const TJetColumnSet& pattern) {
  // Which entries the key serves (JetKeyUse.h).
  FKeyTerms.clear();
  for (const auto& e : pattern.Entries) {
    const TJetColumn* column = nullptr;
    for (const TJetIndexData::IndexColumn& c : FData.Columns)
      if (!column && AsciiSameText(e.Name, c.Column->Name)) column = c.Column;
    TJetKeyTerm term;
    term.Column = column;
    term.Operator = e.Value.Operator;
    term.Value = &e.Value;
    FKeyTerms.push_back(term);
  }
  DecideKeyUse(FData, FKeyTerms, TextBoundsByKey, FKeyUse);
}

size_t TJetIndexCursor::EqualityOnKeyColumn(size_t k, size_t count) const {
  for (size_t t = 0; t < count; ++t)
    if (FKeyUse.Roles[t] == TJetKeyRole::Equal && FKeyUse.KeyColumns[t] == static_cast<int32_t>(k)) return t;
  return count;
}

TJetIndexCursor::TKeyPartStep TJetIndexCursor::AddEqualityPart(const TJetIndexData::IndexColumn& c,
                                                               const TJetValue& equal, size_t equalAt,
                                                               TBoundsFound& found) {
  TBytes& prefix = FPrefix;
  TBytes& part = FPart;
  part.clear();
  if (equal.Operator == ntIsNull) {
    // A null's key part is its one byte, which no value's part begins with.
    part.push_back(c.Ascending ? 0x00 : 0xFF);
    prefix.insert(prefix.end(), part.begin(), part.end());
    FPlan.Proven[equalAt] = true;
    return TKeyPartStep::More;
  }
  if (HasTwoZeroKeys(*c.Column, equal)) {
    // The keys of both zeros, side by side: the range ends the prefix.
    FPlan.Lo.assign(prefix.begin(), prefix.end());
    FPlan.Hi.assign(prefix.begin(), prefix.end());
    AppendZeroKeyParts(*c.Column, c.OrderFlags, FPlan.Lo, FPlan.Hi);
    found.Lo = found.Hi = true;
    FPlan.Proven[equalAt] = KeyDecides(*c.Column, equal);
    return TKeyPartStep::Ends;
  }
  size_t primaryEnd = 0;
  if (!ValueKeyPart(c, equal, part, primaryEnd)) return TKeyPartStep::Unbuilt;
  if (c.Column->TypeCode == jtText || c.Column->TypeCode == jtUnknown48) {
    // Only the letters: texts that the comparison takes as equal may
    // differ in case, and their keys after the letters.
    part.resize(std::min(part.size(), primaryEnd));
    prefix.insert(prefix.end(), part.begin(), part.end());
    return TKeyPartStep::Ends;
  }
  prefix.insert(prefix.end(), part.begin(), part.end());
  // Numbers have key parts of one length: a key that starts with the
  // prefix holds this very value.
  FPlan.Proven[equalAt] = KeyDecides(*c.Column, equal);
  return TKeyPartStep::More;
}

void TJetIndexCursor::AddRangeBounds(size_t k, const TJetColumnSet& pattern, TBoundsFound& found) {
  const TJetIndexData::IndexColumn& c = FData.Columns[k];
  const TBytes& prefix = FPrefix;
  TBytes& lo = FPlan.Lo;
  TBytes& hi = FPlan.Hi;
  // The bounds on this column; the tightest of each side serves, a strict
  // one (which excludes the keys of its own value) before an inclusive one
  // at the same value. The bounds it implies are proven with it.
  std::vector<size_t>& bounds = FBounds;
  bounds.clear();
  bool allDecided = true;
  for (size_t t = 0; t < pattern.Entries.size(); ++t) {
    const TJetKeyRole role = FKeyUse.Roles[t];
    if ((role != TJetKeyRole::Lower && role != TJetKeyRole::Upper) || FKeyUse.KeyColumns[t] != static_cast<int32_t>(k))
      continue;
    const TJetValue& given = pattern.Entries[t].Value;
    // A date's bound, by the numbers' order.
    const bool date = c.Column->TypeCode == jtDateTime;
    const bool lowerValue = given.Operator == ntMore || given.Operator == ntMoreEqual;
    const TJetValue dateBound = date ? JetDateKeyBound(given, lowerValue) : TJetValue();
    const TJetValue& value = date ? dateBound : given;
    TBytes& part = FPart;
    part.assign(prefix.begin(), prefix.end());
    size_t primaryEnd = 0;
    // A zero bound reaches over both zeros' keys (the rows decide).
    const bool zero = HasTwoZeroKeys(*c.Column, value);
    if (zero) {
      TBytes other(prefix.begin(), prefix.end());
      if (role == TJetKeyRole::Lower) AppendZeroKeyParts(*c.Column, c.OrderFlags, part, other);
      else AppendZeroKeyParts(*c.Column, c.OrderFlags, other, part);
    } else if (!ValueKeyPart(c, value, part, primaryEnd)) {
      continue;
    }
    const bool decided = !zero && KeyDecides(*c.Column, value);
    // Excluding the keys of the value itself is sound only when they are
    // the keys of exactly that value.
    const bool strict = decided && (value.Operator == ntMore || value.Operator == ntLess);
    if (role == TJetKeyRole::Lower) {
      int order = found.Lo ? CompareKeyBytes(part, lo) : 1;
      if (order > 0 || (order == 0 && strict)) {
        lo = part;
        FPlan.LoStrict = strict;
      }
      found.Lo = true;
    } else {
      int order = found.Hi ? CompareKeyBytes(part, hi) : -1;
      if (order < 0 || (order == 0 && strict)) {
        hi = part;
        FPlan.HiStrict = strict;
      }
      found.Hi = true;
    }
    bounds.push_back(t);
    allDecided = allDecided && decided;
  }
  // No null satisfies a bound: the side without one stops at the
  // column's values (flag byte 7F ascending, 80 descending; a null's key
  // part is 00 ascending, FF descending).
  if (!bounds.empty() && !found.Lo && c.Ascending) {
    lo.assign(prefix.begin(), prefix.end());
    lo.push_back(0x7F);
    found.Lo = true;
  }
  if (!bounds.empty() && !found.Hi && !c.Ascending) {
    hi.assign(prefix.begin(), prefix.end());
    hi.push_back(0x80);
    found.Hi = true;
  }
  // Every bound is implied by the chosen ones when each value's key
  // decides its comparison.
  if (allDecided)
    for (size_t t : bounds) FPlan.Proven[t] = true;
}

void TJetIndexCursor::RememberEqualityShape(const TJetColumnSet& pattern, bool partsBuilt) {
  // (An integer's decision does not depend on its value: the next search
  // of this shape plans by its key alone.)
  if (pattern.Entries.size() != 1 || !partsBuilt || FPrefix.empty() || FKeyUse.Roles.front() != TJetKeyRole::Equal ||
      FKeyUse.KeyColumns.front() != 0)
    return;
  const TJetColumnSet::Entry& e = pattern.Entries.front();
  const TJetIndexData::IndexColumn& c = FData.Columns.front();
  const TJetIntegerKey key = JetIntegerKey(c.Column->TypeCode);
  if (e.Value.Operator != ntEqual || e.Value.Kind != TJetValueKind::Integer || !key.Holds(e.Value.Int)) return;
  FEqualityShape.Valid = true;
  FEqualityShape.Key = key;
  FEqualityShape.Flags = c.OrderFlags;
  FEqualityShape.Name = e.Name;
  FEqualityShape.TypeCode = e.Value.TypeCode;
  FEqualityShape.InKeyOrder = InKeyOrder;
  FEqualityShape.ReverseKeyOrder = ReverseKeyOrder;
  FEqualityShape.TextBoundsByKey = TextBoundsByKey;
}

void TJetIndexCursor::ChooseDirection(const TJetColumnSet& pattern) {
  // A search by one ordering operator runs in the direction that meets the
  // nearest keys first.
  if (InKeyOrder && ReverseKeyOrder) FPlan.Direction = jdBACKWARD;
  if (InKeyOrder || pattern.Count() == 0 || FData.Columns.empty()) return;
  TExpressionType op = pattern.Entries.front().Value.Operator;
  bool uniform = true;
  for (const auto& e : pattern.Entries) uniform = uniform && e.Value.Operator == op;
  bool ascending = FData.Columns.front().Ascending;
  if (uniform &&
      (((op == ntLess || op == ntLessEqual) && ascending) || ((op == ntMore || op == ntMoreEqual) && !ascending)))
    FPlan.Direction = jdBACKWARD;
}

bool TJetIndexCursor::FindInLastStartLeaf(const TJetEntry& probe, TJetIndexPosition& at, TJetIndexPageRef& page) {
  TJetIndexPageCache& cache = FData.PageCache();
  if (FLastStartLeaf <= 0 || FLastStartVersion != cache.Version()) return false;
  // The leaf as the read path holds it (decoded or as an image); looking
  // at it may find it changed and move the version.
  page = cache.HeldLeaf(FLastStartLeaf);
  if (!page || !page.IsLeaf() || FLastStartVersion != cache.Version()) return false;
  const int32_t count = page.EntryCount();
  // At the last start or just after it first (the keys a join probes
  // mostly rise one by one): an entry below the probe followed by one not
  // below it places the probe inside this leaf.
  const int32_t from = std::max(FLastStartIndex, 1);
  if (from < count) {
    int32_t j = from;
    int order = page.Compare(j, probe);
    const bool placed = order >= 0 ? page.Compare(j - 1, probe) < 0
                                   : ++j < count && (order = page.Compare(j, probe)) >= 0;
    if (placed) {
      at.Page = FLastStartLeaf;
      at.EntryIndex = j;
      at.Between = order > 0;
      return true;
    }
  }
  // Else after the leaf's first entry and not after its last (the descent
  // would end at this leaf): a binary search.
  if (count == 0 || page.Compare(0, probe) >= 0 || page.Compare(count - 1, probe) < 0) return false;
  const int32_t i = page.FindEntry(probe);
  at.Page = FLastStartLeaf;
  at.EntryIndex = i < 0 ? -i - 1 : i;
  at.Between = i < 0;
  return true;
}

[[gnu::noinline]] bool TJetIndexCursor::FindStartInLastStartLeaf(TJetIndexPosition& at, TJetIndexPageRef& page) {
  return FindInLastStartLeaf(StartProbe(true), at, page);
}

TJetIndexPosition TJetIndexCursor::PositionOfCurrent(TJetIndexPageRef& page) {
  // Looking at the page may find it changed (and move the version) first;
  // a page a rollback took away is not read.
  page = FData.PageCache().HeldLeaf(FCurrent.Page);
  if (page && FCurrent.Version == FData.PageCache().Version()) {
    // The entry itself is not copied: a step needs the place only.
    TJetIndexPosition p;
    p.Page = FCurrent.Page;
    p.EntryIndex = FCurrent.EntryIndex;
    return p;
  }
  // The pages may have changed since: find the entry again by key.
  page = TJetIndexPageRef();
  return FData.FindPosition(FCurrent.Entry);
}

const TJetEntry* TJetIndexCursor::StepFrom(TJetIndexPosition& at, bool forward, TJetIndexPageRef page) {
  TJetIndexPageCache& cache = FData.PageCache();
  if (!page) page = cache.GetForRead(at.Page);
  if (!page) FData.RaiseDamaged(at.Page, "Invalid leaf page");
  int32_t hops = 0;
  int32_t number = at.Page;
  int32_t i = forward ? (at.Between ? at.EntryIndex : at.EntryIndex + 1) : at.EntryIndex - 1;
  while (forward ? i >= page.EntryCount() : i < 0) {
    int32_t next = forward ? page.NextPage() : page.PrevPage();
    if (next == 0) return nullptr;
    if (++hops > Table.Database.PageChannel().PageCount())
      FData.RaiseDamaged(number, "Leaf chain is longer than the file");
    TJetIndexPageRef n = cache.GetForRead(next);
    if (!n || !n.IsLeaf()) FData.RaiseDamaged(number, ::Format("Leaf chain reaches page %d", next));
    page = n;
    number = next;
    i = forward ? 0 : page.EntryCount() - 1;
  }
  at.Page = number;
  at.EntryIndex = i;
  at.Between = false;
  FStepHopped = hops > 0;
  // The entry before stays in the other scratch entry.
  FSteppedAt ^= 1;
  return &page.Entry(i, FStepped[FSteppedAt]);
}

void TJetIndexCursor::StandOn(const TJetIndexPosition& at, const TJetEntry& entry) {
  FCurrent.State = TPlace::OnEntry;
  if (&entry != &FCurrent.Entry) FCurrent.Entry = entry;
  FCurrent.Page = at.Page;
  FCurrent.EntryIndex = at.EntryIndex;
  FCurrent.Version = FData.PageCache().Version();
  FCurrentRowId = entry.RowId;
}

const TJetEntry& TJetIndexCursor::ProbeAt(const TBytes& bound, bool after) {
  if (bound.empty()) FProbe = TJetEntry(bound, after ? JetLastRowId : JetFirstRowId);  // refuses it
  FProbe.IsLeaf = true;
  FProbe.EntryType = jeNORMAL;
  FProbe.ChildPage = 0;
  FProbe.Key.assign(bound.begin(), bound.end());
  if (after) FProbe.Key.insert(FProbe.Key.end(), 4096, 0xFF);
  FProbe.RowId = after ? JetLastRowId : JetFirstRowId;
  return FProbe;
}

bool TJetIndexCursor::StartFromMemo(TJetIndexPosition& at) {
  TJetIndexPageCache& cache = FData.PageCache();
  // (Looking at the leaf may find it changed and move the version.)
  if (!FPlanMemo || FPlanMemo->StartVersion != cache.Version() || !cache.HoldsCurrentLeaf(FPlanMemo->StartPage) ||
      FPlanMemo->StartVersion != cache.Version())
    return false;
  at.Page = FPlanMemo->StartPage;
  at.EntryIndex = FPlanMemo->StartEntryIndex;
  at.Between = FPlanMemo->StartBetween;
  return true;
}

void TJetIndexCursor::RememberStart(const TJetIndexPosition& at) {
  const uint64_t version = FData.PageCache().Version();
  FLastStartLeaf = at.Page;
  FLastStartIndex = at.EntryIndex;
  FLastStartVersion = version;
  if (FPlanMemo) {
    FPlanMemo->StartPage = at.Page;
    FPlanMemo->StartEntryIndex = at.EntryIndex;
    FPlanMemo->StartBetween = at.Between;
    FPlanMemo->StartVersion = version;
  }
}

[[gnu::noinline]] void TJetIndexCursor::StartWalk(bool forward, TJetIndexPosition& at, const TJetEntry*& previous,
                                                  const TJetEntry*& first, TJetIndexPageRef& held) {
  // The place an earlier search of this plan found, while it is current;
  // the first entry after it then needs no order check against the probe
  // (the same pages gave that place).
  if (StartFromMemo(at)) {
    previous = nullptr;
    return;
  }
  const TJetEntry& probe = StartProbe(forward);
  previous = &probe;
  TJetIndexPageRef leaf;
  if (!FindInLastStartLeaf(probe, at, leaf)) {
    leaf = TJetIndexPageRef();
    at = FData.FindPosition(probe);
  } else if (forward && at.Between && at.EntryIndex < leaf.EntryCount()) {
    // A forward walk starts at the entry the probe was placed before,
    // which the comparisons that placed it found above it: taken from
    // the leaf at hand, without the order check.
    // (Decoded into the current entry's storage: StandOn keeps it.)
    first = &leaf.Entry(at.EntryIndex, FCurrent.Entry);
    previous = nullptr;
  } else {
    held = leaf;
  }
  RememberStart(at);
}

inline bool TJetIndexCursor::BelowLo(const TBytes& key) const {
  return FPlan.HasLo && (CompareKeyBytes(key, FPlan.Lo) < 0 || (FPlan.LoStrict && StartsWith(key, FPlan.Lo)));
}

inline bool TJetIndexCursor::AboveHi(const TBytes& key) const {
  return FPlan.HasHi && (FPlan.HiStrict ? CompareKeyBytes(key, FPlan.Hi) >= 0
                                        : CompareKeyBytes(key, FPlan.Hi) > 0 && !StartsWith(key, FPlan.Hi));
}

void TJetIndexCursor::CheckWalkOrder(const TJetEntry& previous, const TJetEntry& entry, int32_t page, bool forward) {
  int order = CompareEntries(previous, entry);
  if (forward ? order >= 0 : order <= 0) FData.RaiseDamaged(page, "Unexpected order of entries along the leaf pages");
}

bool TJetIndexCursor::Step() {
  const bool forward = FPlan.Direction == jdFORWARD;
  TJetIndexPosition at;
  // The entry before the step, for the order check: the probe a walk
  // starts from, or the current entry.
  const TJetEntry* previous = nullptr;
  // The walk's first entry when the start found it already; the page of
  // the current entry when the start found it held.
  const TJetEntry* first = nullptr;
  TJetIndexPageRef held;
  // Standing on an entry of the range.
  const bool inside = FCurrent.State == TPlace::OnEntry;
  // `previous` is an entry of the page the walk stands in.
  bool previousOnPage = false;
  if (inside) {
    at = PositionOfCurrent(held);
    // A forward step to the next entry of the same leaf image, the walk of
    // a range mostly: as the loop below takes it (no order check inside a
    // page), without its general steps.
    if (forward && held.Leaf && at.EntryIndex + 1 < held.Leaf->EntryCount()) {
      PollInterrupt(FPolls);
      FStepHopped = false;
      FSteppedAt ^= 1;
      TJetEntry& entry = FStepped[FSteppedAt];
      held.Leaf->GetEntry(at.EntryIndex + 1, entry);
      if (AboveHi(entry.Key)) {
        FCurrent.State = TPlace::AfterLast;
        FCurrentRowId = JetLastRowId;
        return false;
      }
      // (The scratch entry changes places with the current one, as below;
      // the place stays in the page and the version it was taken at.)
      std::swap(FCurrent.Entry, entry);
      ++FCurrent.EntryIndex;
      FCurrentRowId = FCurrent.Entry.RowId;
      return true;
    }
    previous = &FCurrent.Entry;
    // (Found by key again, the current entry may be gone from its page.)
    previousOnPage = static_cast<bool>(held);
  } else {
    // At the far end of the walk: nothing more.
    if ((FCurrent.State == TPlace::BeforeFirst) != forward) return false;
    StartWalk(forward, at, previous, first, held);
  }
  // The entries stepped over stay in their pages: no page changes during
  // the walk.
  for (const TJetEntry* entry = first;; entry = nullptr) {
    PollInterrupt(FPolls);
    if (entry) at.Between = false;  // (standing on it)
    else if (!(entry = StepFrom(at, forward, held))) break;
    held = TJetIndexPageRef();  // (the first step's only: a step may read pages)
    // Entries must come in strict order: a damaged chain that leads back
    // cannot make the walk go round. The entries of one page were found in
    // order when it was read (and writes keep them so): only the first
    // entry of the walk and of each page it steps into is compared.
    if (previous && (!previousOnPage || FStepHopped)) CheckWalkOrder(*previous, *entry, at.Page, forward);
    const TBytes& key = entry->Key;
    if (forward ? AboveHi(key) : BelowLo(key)) break;
    // The keys before the range (after it, walking backward) are those
    // below one key: past the entry stood on, which was inside, the order
    // check keeps every later entry past them too.
    if (inside || !(forward ? BelowLo(key) : AboveHi(key))) {
      // An entry decoded into the scratch storage changes places with the
      // current one instead of being copied (the scratch keeps the storage).
      if (entry == &FStepped[FSteppedAt]) {
        std::swap(FCurrent.Entry, FStepped[FSteppedAt]);
        entry = &FCurrent.Entry;
      }
      StandOn(at, *entry);
      return true;
    }
    previous = entry;
    previousOnPage = true;
  }
  FCurrent.State = forward ? TPlace::AfterLast : TPlace::BeforeFirst;
  FCurrentRowId = forward ? JetLastRowId : JetFirstRowId;
  return false;
}

double TJetIndexCursor::EstimateKeyRangeShare(const TJetColumnSet& pattern) {
  FData.Initialize();
  PlanSearch(pattern);
  if (FPlan.ScanMode) return -1;
  // (The probes go where a walk's start would look: before every key from
  // Lo on, after every key up to Hi.)
  TJetIndexPageCache& cache = FData.PageCache();
  const double lo = FPlan.HasLo ? cache.EstimateRank(ProbeAt(FPlan.Lo, FPlan.LoStrict)) : 0;
  const double hi = FPlan.HasHi ? cache.EstimateRank(ProbeAt(FPlan.Hi, !FPlan.HiStrict)) : 1;
  return std::max(0.0, hi - lo);
}

const TJetEntry& TJetIndexCursor::StartProbe(bool forward) {
  return forward ? (!FPlan.HasLo ? AlwaysFirstEntry() : ProbeAt(FPlan.Lo, FPlan.LoStrict))
                 : (!FPlan.HasHi ? AlwaysLastEntry() : ProbeAt(FPlan.Hi, !FPlan.HiStrict));
}

bool TJetIndexCursor::KeyRangeInStoredOrder(const TJetColumnSet& pattern, int32_t sample) {
  FData.Initialize();
  PlanSearch(pattern);
  if (FPlan.ScanMode) return false;
  // From where a walk's start would look, as Step walks from it, and from
  // where a walk the other way would (its pages then go down).
  auto inOrder = [&](bool forward) {
    TJetIndexPosition at = FData.FindPosition(StartProbe(forward));
    int32_t entries = 0, back = 0, lastPage = 0;
    for (const TJetEntry* entry; entries < sample && (entry = StepFrom(at, forward));) {
      if (forward ? AboveHi(entry->Key) : BelowLo(entry->Key)) break;
      const int32_t page = entry->RowId.Page;
      if (entries++ > 0 && (forward ? page < lastPage : page > lastPage)) ++back;
      lastPage = page;
    }
    return back * 16 <= entries;
  };
  const bool forward = FPlan.Direction == jdFORWARD;
  return inOrder(forward) && inOrder(!forward);
}

bool TJetIndexCursor::MoveToNextEntry() {
  FData.Initialize();
  return Step();
}

[[gnu::noinline]] bool TJetIndexCursor::Search(const TJetColumnSet& pattern, bool first) {
  if (first) {
    FCurrent.Clear();
    FCurrent.State = FPlan.Direction == jdFORWARD ? TPlace::BeforeFirst : TPlace::AfterLast;
  }
  if (RowsCheckedByCaller || FPlan.AllProven) return Step();
  TJetColumnMatcher matcher = GetColumnMatcher();
  while (Step())
    if (RowMatches(pattern, matcher, &FPlan.Proven)) return true;
  return false;
}

// (Flattened, as FindNextRow: a join's probes and the walk of a range; the
// searches from the tree's root stay calls.)
[[gnu::flatten]] bool TJetIndexCursor::FindFirstRow(const TJetColumnSet& pattern) {
  auto find = [&] {
    FData.Initialize();
    Reset();
    PlanSearch(pattern);
    if (FPlan.ScanMode) return FindNextByPattern(pattern, GetColumnMatcher(), nullptr);
    return Search(pattern, true);
  };
  // A caller that checks rows itself starts every walk with a search of its
  // own (a join's inner side, once per outer row): a search that finds
  // nothing leaves no place to go back to.
  if (RowsCheckedByCaller) {
    FData.Initialize();
    bool found = false;
    switch (FindAheadOfCurrent(pattern, found)) {
      case TAhead::Answered: return found;
      case TAhead::Planned:
        // The plan made for the new key, walked from its start.
        TJetCursor::Reset();
        return Search(pattern, true);
      case TAhead::Unplanned: break;
    }
    return find();
  }
  return Guarded(find);
}

[[gnu::flatten]] bool TJetIndexCursor::FindNextRow(const TJetColumnSet& pattern) {
  // A caller that checks rows itself steps through the range and stops at
  // its end: the cursor then stays after the range, with no place to keep.
  if (RowsCheckedByCaller && !FPlan.ScanMode) {
    FData.Initialize();
    return Step();  // (Search's answer for such a caller past the first row)
  }
  return Guarded([&] {
    FData.Initialize();
    if (FPlan.ScanMode) return FindNextByPattern(pattern, GetColumnMatcher(), nullptr);
    return Search(pattern, false);
  });
}
