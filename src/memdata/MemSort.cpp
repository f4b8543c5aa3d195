// Local sorting of the item chain by IndexFieldNames.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "memdata/MemData.h"
#include "memdata/MemFilter.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

// Direction and case rule start as ascending and case-sensitive, so a column named without
// modifiers sorts that way. FieldDesc is left for the caller to set.
std::unique_ptr<TSortColumn> TMemData::InitSortColumn() {
  auto column = std::make_unique<TSortColumn>();
  column->DescendingOrder = false;
  column->SortType = stCaseSensitive;
  return column;
}

// Empties the column list but keeps the container itself, because ParseIndexFieldNames gives up
// when FSortColumns is null. The buffers go as well, and CompareBySortColumns calls
// EnsureSortBuffers again when a calculated column needs them.
void TMemData::FreeSortColumns() {
  FreeSortBuffers();
  if (FSortColumns) FSortColumns->clear();
}

// Setting the same text again does nothing. An active dataset is parsed and re-sorted at once and
// a prepared one is only parsed; in any other state just the text is stored.
void TMemData::SetIndexFieldNames(const std::string& value) {
  if (value == FIndexFieldNames) return;
  FIndexFieldNames = value;
  if (FActive) {
    ParseIndexFieldNames(value);
    SortItems();
  } else if (FPrepared) {
    ParseIndexFieldNames(value);
  }
}

// Columns are separated by ";" or ",", and each is a field name followed by optional ASC or DESC
// and CIS, CS or BIN, in either order. "Name DESC CIS; [Unit Price]" gives two columns, the second
// with the defaults. The old columns are dropped first, so blank text leaves none.
void TMemData::ParseIndexFieldNames(const std::string& text) {
  FreeSortColumns();
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33) --e;
  if (b == e || !FSortColumns) return;
  CheckIndexFieldNames();
  auto invalid = [] { throw Exception("Invalid IndexFieldNames format!"); };
  std::unique_ptr<TBoolParser> lexer = TBoolParser::New(text);
  TBoolParser& parser = *lexer;
  std::string lexem;
  int code = parser.GetNext(lexem);
  while (code != BoolLexem::End) {
    if (lexem == ";" || lexem == ",") {
      code = parser.GetNext(lexem);
      continue;
    }
    std::string name;
    if (code == BoolLexem::Identifier || code == BoolLexem::Number) {
      name = lexem;
    } else if (code == BoolLexem::String) {
      name = lexem;
    } else if (code == BoolLexem::LeftBracket) {
      // Blanks and quotes inside brackets belong to the name, so both flags must change before the
      // next token is read. The name is then glued together from the tokens up to the bracket, and
      // the flags are restored before the modifiers are read.
      parser.OmitBlanks = false;
      parser.NoStringQuotes = true;
      code = parser.GetNext(lexem);
      while (code != BoolLexem::RightBracket && code != BoolLexem::End) {
        name += lexem;
        code = parser.GetNext(lexem);
      }
      parser.OmitBlanks = true;
      parser.NoStringQuotes = false;
    } else {
      invalid();
    }
    TFieldDesc* field = FindField(name);
    // The name is tried as written first, so a field whose name really contains the quotes wins.
    // Only then is one matching pair removed, and the length test makes sure that something is
    // left between them.
    if (!field && name.size() > 2 &&
        ((name.front() == '\'' && name.back() == '\'') || (name.front() == '"' && name.back() == '"'))) {
      name = name.substr(1, name.size() - 2);
      field = FindField(name);
    }
    if (!field) throw Exception(Format("Field %s not found", name));
    auto column = InitSortColumn();
    column->FieldDesc = field;
    // The raw pointer stays valid after the move, since only ownership passes to the list and the
    // column object stays where it is.
    TSortColumn* col = column.get();
    FSortColumns->push_back(std::move(column));
    bool orderGiven = false, typeGiven = false;
    code = parser.GetNext(lexem);
    while (code != BoolLexem::End && lexem != ";" && lexem != ",") {
      if (code != BoolLexem::Identifier) invalid();
      std::string word = AsciiUpperCase(lexem);
      // Each kind of modifier is accepted once: in "Name ASC DESC" the second word finds
      // orderGiven set, falls through to the last branch and throws.
      if ((word == "ASC" || word == "DESC") && !orderGiven) {
        col->DescendingOrder = word == "DESC";
        orderGiven = true;
      } else if ((word == "CIS" || word == "CS" || word == "BIN") && !typeGiven) {
        col->SortType = word == "CIS" ? stCaseInsensitive : (word == "CS" ? stCaseSensitive : stBinary);
        typeGiven = true;
      } else {
        invalid();
      }
      code = parser.GetNext(lexem);
    }
  }
}

// The first column that differs decides, with its sign flipped for descending order; 0 means that
// the records tie on every column.
int TMemData::CompareBySortColumns(void* rec1, void* rec2) {
  bool calcFilled = false;
  for (int i = 0; i < SortColumnCount(); ++i) {
    TSortColumn* col = SortColumn(i);
    TFieldDesc* field = col->FieldDesc;
    const int sign = col->DescendingOrder ? -1 : 1;
    const TCompareOptions options = GetSortOptions(col);
    void* b1 = rec1;
    void* b2 = rec2;
    if (field->FieldDescKind == fdkCalculated) {
      EnsureSortBuffers();
      // Both records are calculated at most once per call, however many calculated columns there
      // are. The two buffers are shared by all calls, so their contents hold only for the current
      // pair.
      if (!calcFilled && FCalcFieldsFunc) {
        FCalcFieldsFunc(FSortBuffer1, rec1);
        FCalcFieldsFunc(FSortBuffer2, rec2);
      }
      calcFilled = true;
      b1 = FSortBuffer1;
      b2 = FSortBuffer2;
    }
    int r = CompareRecords(b1, b2, field, options);
    if (r != 0) return r * sign;
  }
  return 0;
}

// Swaps two nodes by relinking them. For neighbours, a must be the one in front, because only
// a->Next == b is treated as adjacent; MoveCurrentItem passes its pairs in that order.
void TMemData::ExchangeItems(PItemHeader a, PItemHeader b) {
  if (a == b) return;
  PItemHeader aPrev = a->Prev, aNext = a->Next, bPrev = b->Prev, bNext = b->Next;
  if (aNext == b) {
    a->Next = bNext;
    a->Prev = b;
    b->Prev = aPrev;
    b->Next = a;
    if (aPrev) aPrev->Next = b;
    if (bNext) bNext->Prev = a;
  } else {
    a->Prev = bPrev;
    a->Next = bNext;
    b->Prev = aPrev;
    b->Next = aNext;
    if (aPrev) aPrev->Next = b;
    if (aNext) aNext->Prev = b;
    if (bPrev) bPrev->Next = a;
    if (bNext) bNext->Prev = a;
  }
  // The head and tail pointers are compared with the nodes themselves, so this works the same for
  // adjacent and distant pairs.
  if (FFirstItem == a)
    FFirstItem = b;
  else if (FFirstItem == b)
    FFirstItem = a;
  if (FLastItem == b)
    FLastItem = a;
  else if (FLastItem == a)
    FLastItem = b;
}

// Positive numbers come first in ascending order, then zero and the negatives in descending order:
// 1, 2, 3, 0, -1, -2.
int TMemData::CompareLoadOrder(PItemHeader a, PItemHeader b) const {
  int32_t x = a->LoadOrder, y = b->LoadOrder;
  if (x == y) return 0;
  if (x > y) return y > 0 ? 1 : -1;
  return x > 0 ? -1 : 1;
}

namespace {
// A stable merge sort of the items; safe with any comparison results.
template <typename Less>
void MergeSortItems(std::vector<PItemHeader>& items, Less less) {
  std::vector<PItemHeader> tmp(items.size());
  for (size_t width = 1; width < items.size(); width *= 2) {
    for (size_t lo = 0; lo < items.size(); lo += 2 * width) {
      // Both bounds are clipped to the end. With five items and width 1, the last run has mid = hi
      // = 5, and its lone item is still copied because tmp replaces the whole list after the pass.
      size_t mid = std::min(lo + width, items.size()), hi = std::min(lo + 2 * width, items.size());
      // The right-hand item is taken only when it is strictly less, so equal items keep their
      // order.
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) tmp[k++] = items[i++];
      while (j < hi) tmp[k++] = items[j++];
    }
    items.swap(tmp);
  }
}
}  // namespace

// Sorts by the columns if there are any, otherwise back to load order, which requires
// FLoadOrderSaved. The chain is copied to a vector, sorted there and linked again.
void TMemData::SortItems() {
  if ((SortColumnCount() == 0 && !FLoadOrderSaved) || !FFirstItem) return;
  std::vector<PItemHeader> items;
  for (PItemHeader it = FFirstItem; it; it = it->Next) items.push_back(it);
  if (SortColumnCount() > 0)
    MergeSortItems(items, [&](PItemHeader a, PItemHeader b) {
      return CompareBySortColumns(ItemRecord(a), ItemRecord(b)) < 0;
    });
  else
    MergeSortItems(items, [&](PItemHeader a, PItemHeader b) { return CompareLoadOrder(a, b) < 0; });
  // Relink the chain in the new order; records are not copied.
  for (size_t i = 0; i < items.size(); ++i) {
    items[i]->Prev = i ? items[i - 1] : nullptr;
    items[i]->Next = i + 1 < items.size() ? items[i + 1] : nullptr;
  }
  FFirstItem = items.front();
  FLastItem = items.back();
  if (SortColumnCount() > 0) {
    ReorderItems(nullptr, roFull);
  } else {
    // The flag is set while ReorderItems runs and cleared afterwards, so another call without
    // columns returns at the first test.
    FLoadOrderSaved = true;
    ReorderItems(nullptr, roFull);
    FLoadOrderSaved = false;
  }
}

// Moves the current item step by step past its neighbours until it is in place, which gives a
// sorted chain only if the other items are already in order. The comparisons are strict, so it
// stops at an equal neighbour. FCurrentItem keeps pointing to the same node throughout.
void TMemData::MoveCurrentItem(int direction) {
  if (!FCurrentItem || direction == 0) return;
  if (direction > 0) {
    while (FCurrentItem->Next &&
           CompareBySortColumns(ItemRecord(FCurrentItem), ItemRecord(FCurrentItem->Next)) > 0)
      ExchangeItems(FCurrentItem, FCurrentItem->Next);
  } else {
    while (FCurrentItem->Prev &&
           CompareBySortColumns(ItemRecord(FCurrentItem), ItemRecord(FCurrentItem->Prev)) < 0)
      ExchangeItems(FCurrentItem->Prev, FCurrentItem);
  }
}
