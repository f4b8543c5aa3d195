/*
 * Splits text into names, numbers, quoted strings, symbols, comments and blanks, from a string
 * held whole or from a stream decoded block by block. Scan finds the next lexeme and moves
 * FPosition past it; GetNextCode adds its text and recognises keywords, and the search methods
 * loop over one of these two. In stream mode characters come through CharAt, which loads blocks on
 * demand and may correct FTextLength, so end tests must read that field afresh. InitParser chooses
 * the tables and comment marks before scanning, and TSQLParser replaces them, and the character
 * classes, for SQL. The tables are shared by all parsers.
 */
#include "foundation/CRParser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/CLREncoding.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/Streams.h"
#include "platform/Strings.h"

namespace {

constexpr int kBlockSize = 65536;
// Positions run one past the end of the text and must stay ints.
constexpr int kMaxTextLength = INT_MAX - 1;

// Orders by unsigned bytes, with a shorter text before a longer one that begins with it. The
// binary search in LookupLexem works only if the lists are sorted in this same order.
int CompareBytes(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

// ---- TLexemList ----

TLexemList::~TLexemList() { FIndex.store(nullptr); }

// A change to the list moves its items, so the index by length is dropped and built again on the
// next lookup.
void TLexemList::Changed() {
  TIntValueStringList::Changed();
  DropLengthIndex();
}

// Only the pointer is cleared. The old index stays in FIndexes, so a bucket that another thread
// has already been given remains valid memory.
void TLexemList::DropLengthIndex() {
  std::lock_guard<std::mutex> guard(FLock);
  FIndex.store(nullptr);
}

// Sorts the item numbers into buckets by key length. It is const and may be called by several
// threads at once: the first test avoids the lock once the index exists, and the lock lets one
// thread build it.
void TLexemList::BuildLengthIndex() const {
  if (FIndex.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(FLock);
  // Another thread may have finished the index while this one waited for the lock.
  if (FIndex.load(std::memory_order_acquire)) return;
  auto index = std::make_unique<LengthIndex>();
  // One bucket is there from the start, so MaxLength gives 0 for an empty list.
  index->Buckets.resize(1);
  for (int i = 0; i < Count(); ++i) {
    size_t n = GetKey(i).size();
    if (n == 0) continue;
    if (index->Buckets.size() < n + 1) index->Buckets.resize(n + 1);
    // Items are added in list order, so a bucket of a sorted list is sorted too, as LookupLexem
    // needs.
    index->Buckets[n].push_back(i);
  }
  FIndexes.push_back(std::move(index));
  // The release store pairs with the acquire loads: a thread that sees the pointer also sees the
  // filled buckets.
  FIndex.store(FIndexes.back().get(), std::memory_order_release);
}

// Gives null, not an empty vector, if no key has this length. The vector belongs to the list.
const std::vector<int>* TLexemList::LexemsOfLength(int n) const {
  BuildLengthIndex();
  const LengthIndex* index = FIndex.load(std::memory_order_acquire);
  if (!index || n < 0 || static_cast<size_t>(n) >= index->Buckets.size() || index->Buckets[n].empty())
    return nullptr;
  return &index->Buckets[n];
}

int TLexemList::MaxLength() const {
  BuildLengthIndex();
  const LengthIndex* index = FIndex.load(std::memory_order_acquire);
  return index ? static_cast<int>(index->Buckets.size()) - 1 : 0;
}

// ---- TParser ----

namespace {
// Longer text is refused rather than cut.
int CheckedTextLength(size_t size) {
  if (size > static_cast<size_t>(kMaxTextLength)) throw Exception("Text is too long for the parser");
  return static_cast<int>(size);
}
}  // namespace

TParser::TParser(const std::string& text) : FText(text) {
  FTextLength = CheckedTextLength(text.size());
  FBlockLength = FTextLength;
  FTotalLength = FTextLength;
}

// Reads from the stream's current position on. A negative size means up to the end of the stream,
// and a null encoding means the default one.
TParser::TParser(TStream* stream, int64_t size, const Encoding* encoding)
    : FStream(stream), FEncoding(encoding ? encoding : Encoding::Default()) {
  if (!stream) throw Exception("Invalid input arguments");
  FStreamStart = stream->Position();
  if (size < 0) size = stream->Size() - FStreamStart;
  if (size < 0) size = 0;
  FStreamSize = size;
  // The length in characters is an estimate until the data is decoded, two bytes for each UTF-16
  // unit and one byte otherwise; ReadNextBlock corrects it block by block.
  FTotalLength = FEncoding == Encoding::Unicode() ? size / 2 : size;
  FByteBuffer.resize(kBlockSize);
  // The whole may be longer than an int can count, so the length that scanning tests against is
  // capped and worked out again as text is dropped.
  FTextLength = static_cast<int>(std::min<int64_t>(FTotalLength, kMaxTextLength));
  FText.clear();
}

TParser::~TParser() = default;

// Assigns the defaults of the base grammar. A derived class calls this first and then sets what
// differs, since the fields assigned here are overwritten.
void TParser::InitParser() {
  SymbolLexems = &BaseSymbolLexems();
  KeywordLexems = &BaseKeywordLexems();
  BlockCommentBegin = "/*";
  BlockCommentEnd = "*/";
  DecSeparator = DefaultFormatSettings().DecimalSeparator;
  OmitBlanks = true;
  UppercaseKeywords = true;
  KeepStringQuotes = false;
  ResetPosition();
}

// Positions count from 1 and lines from 0. In stream mode the block length of 0 makes the first
// CharAt load a block.
void TParser::ResetPosition() {
  FPosition = FScanStart = FLineStart = FSavedLineStart = FBlockStart = 1;
  FPrevScanStart = 1;
  FLine = FSavedLine = FDroppedChars = 0;
  if (FStream) FBlockLength = 0;
  FLastCode = lkBlank;
  FLexemValue.clear();
}

void TParser::SetText(const std::string& text) {
  // The length is checked before any field changes, so text that is too long throws and leaves the
  // parser as it was.
  int length = CheckedTextLength(text.size());
  FStream = nullptr;
  FHistory.clear();
  FText = text;
  FTextLength = length;
  FBlockLength = FTextLength;
  FTotalLength = FTextLength;
  ResetPosition();
}

// Covers the printable ASCII characters that are no letter, digit, blank or underscore, and also
// code 127. Both kinds of quote are included, so Scan has to test for quotes inside its symbol
// branch.
bool TParser::IsSymbol(char ch) const {
  auto c = static_cast<unsigned char>(ch);
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
         (c >= 123 && c <= 127);
}

bool TParser::IsAlpha(char ch) const {
  auto c = static_cast<unsigned char>(ch);
  // Bytes from 128 up count as letters, which keeps the bytes of a multi-byte character together
  // in one identifier.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
}

bool TParser::IsNumber(char ch) const { return ch >= '0' && ch <= '9'; }

bool TParser::IsStringQuote(char ch) const { return ch == '\'' || ch == '"'; }

bool TParser::IsIdentQuote(char) const { return false; }

// Not const, because looking at the next character may load a block.
bool TParser::IsInlineComment(char ch, int position) {
  return ch == '/' && position + 1 <= FTextLength && CharAt(position + 1) == '/';
}

// Gives the character at a position that counts from 1, or 0 outside the text. In text mode the
// single block starts at 1 and holds everything. In stream mode blocks are loaded until the
// position is covered, and positions before the current block come from the history.
char TParser::CharAt(int position) {
  if (position < 1 || position > FTextLength) return 0;
  if (FStream) {
    while (position >= FBlockStart + FBlockLength) {
      // The first position after the loaded text. If the next read brings nothing, the text really
      // ends one before it, and the lengths are cut to match.
      int before = FBlockStart + FBlockLength;
      ReadNextBlock();
      if (FBlockStart + FBlockLength <= before && FBlockLength == 0) {
        // The stream ended early: nothing more can be scanned.
        FTotalLength = FDroppedChars + before - 1;
        FTextLength = static_cast<int>(std::min<int64_t>(FTotalLength - FDroppedChars, kMaxTextLength));
        return 0;
      }
      // Decoding may give fewer characters than estimated and pull the end of the text to before
      // this position.
      if (position > FTextLength) return 0;
    }
    if (position < FBlockStart) return HistoryChar(position);
  }
  return FText[position - FBlockStart];
}

// Stops on the quote, or one past the end if there is none. A carriage return with a line feed
// counts as one line break, which keeps FLine and FLineStart right across strings of several
// lines.
void TParser::SkipToQuoteCountingLines(char quote) {
  while (FPosition <= FTextLength) {
    char c = CharAt(FPosition);
    if (c == quote) return;
    if (c == '\r' || c == '\n') {
      ++FPosition;
      if (c == '\r' && FPosition <= FTextLength && CharAt(FPosition) == '\n') ++FPosition;
      ++FLine;
      FLineStart = FPosition;
      continue;
    }
    ++FPosition;
  }
}

void TParser::SkipToQuote(char quote) {
  if (FStream) {
    SkipToQuoteCountingLines(quote);
    return;
  }
  while (FPosition <= FTextLength && FText[FPosition - 1] != quote) ++FPosition;
}

// An empty mark does not match, so clearing BlockCommentBegin turns block comments off.
bool TParser::MarkAt(const std::string& mark, int position) {
  if (mark.empty() || position + static_cast<int>(mark.size()) - 1 > FTextLength) return false;
  for (size_t i = 0; i < mark.size(); ++i)
    if (CharAt(position + static_cast<int>(i)) != mark[i]) return false;
  return true;
}

// In stream mode the span may run across several blocks, so it is gathered character by character.
std::string TParser::Span(int start, int length) {
  if (length <= 0 || start < 1) return std::string();
  if (!FStream) return FText.substr(start - 1, length);
  std::string out;
  out.reserve(length);
  for (int i = 0; i < length; ++i) out.push_back(CharAt(start + i));
  return out;
}

void TParser::PassLineBreak(char ch) {
  ++FPosition;
  if (ch == '\r' && FPosition <= FTextLength && CharAt(FPosition) == '\n') ++FPosition;
  ++FLine;
  FLineStart = FPosition;
}

// Looks up a span of the text in a sorted list and gives the item number, or -1. The span is put
// into upper case first, so "select" finds "SELECT", and the keys in the list must be in upper
// case themselves.
int TParser::LookupLexem(int start, int length, const TLexemList* list) {
  if (!list) return -1;
  // Only keys of the same length can match, so the search is limited to their bucket, and most
  // other names fail here without a copy being made.
  const std::vector<int>* bucket = list->LexemsOfLength(length);
  if (!bucket) return -1;
  std::string copy;
  copy.reserve(length);
  for (int i = 0; i < length; ++i) copy.push_back(AsciiUpperChar(CharAt(start + i)));
  int lo = 0, hi = static_cast<int>(bucket->size()) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int item = (*bucket)[mid];
    int c = CompareBytes(list->GetKey(item), copy);
    if (c < 0) lo = mid + 1;
    else if (c > 0) hi = mid - 1;
    else return item;
  }
  return -1;
}

// Finds the next lexeme, leaves its place in FLexemStart and FLexemLength, and returns its kind,
// or the code from the symbol list. It does not copy text except for listed symbols, and it does
// not look for keywords.
int TParser::Scan() {
  // Counted from the beginning of the whole input, so it stays valid when text is dropped. It must
  // be taken before FScanStart is overwritten.
  FPrevScanStart = FDroppedChars + FScanStart;
  // Dropping text shifts the positions, so it has to happen before the new start is recorded;
  // nothing before FPosition is needed from here on.
  if (FStream) DropHistory();
  FScanStart = FPosition;
  // Saved together with FScanStart so that Back can restore the line as well as the position.
  FSavedLine = FLine;
  FSavedLineStart = FLineStart;
  FLexemStart = -1;
  FLexemLength = 0;

  // Goes round again after an omitted comment, because more blanks and comments may follow it, and
  // is left with FPosition on a character of a real lexeme.
  for (;;) {
    if (FPosition > FTextLength) return lkEnd;
    // Blanks and line breaks.
    int start = FPosition;
    while (FPosition <= FTextLength) {
      char c = CharAt(FPosition);
      if (c == ' ' || c == '\t') ++FPosition;
      else if (c == '\r' || c == '\n') PassLineBreak(c);
      else break;
    }
    if (FPosition > start) {
      FLexemStart = start;
      FLexemLength = FPosition - start;
      // A run of blanks, tabs and line breaks is returned as one lexeme.
      if (!OmitBlanks) return lkBlank;
    }
    FLexemStart = -1;
    FLexemLength = 0;
    if (FPosition > FTextLength) return lkEnd;

    // Comments.
    char ch = CharAt(FPosition);
    int commentStart = FPosition;
    bool comment = false;
    if (!NoInlineComments && IsInlineComment(ch, FPosition)) {
      comment = true;
      while (FPosition <= FTextLength) {
        char c = CharAt(FPosition);
        // Stops in front of the line break, so that the blank loop of the next round counts the
        // line.
        if (c == '\r' || c == '\n') break;
        ++FPosition;
      }
    }
    if (MarkAt(BlockCommentBegin, FPosition)) {
      comment = true;
      FPosition += static_cast<int>(BlockCommentBegin.size());
      for (;;) {
        // A block comment that is not closed reaches to the end of the text and still counts as a
        // comment.
        if (FPosition > FTextLength) break;
        char c = CharAt(FPosition);
        if (c == '\r' || c == '\n') {
          PassLineBreak(c);
          continue;
        }
        if (MarkAt(BlockCommentEnd, FPosition)) {
          FPosition += static_cast<int>(BlockCommentEnd.size());
          break;
        }
        ++FPosition;
      }
    }
    if (comment) {
      if (!OmitComments) {
        FLexemStart = commentStart;
        FLexemLength = FPosition - commentStart;
        return lkComment;
      }
      continue;
    }
    break;
  }

  char ch = CharAt(FPosition);
  if (IsAlpha(ch)) {
    FLexemStart = FPosition++;
    while (FPosition <= FTextLength) {
      char c = CharAt(FPosition);
      // Digits and the dollar sign may continue an identifier but, in the base class, not begin
      // one.
      if (!(IsAlpha(c) || IsNumber(c) || c == '$')) break;
      ++FPosition;
    }
    FLexemLength = FPosition - FLexemStart;
    return lkIdentifier;
  }
  if (IsNumber(ch)) {
    FLexemStart = FPosition++;
    while (FPosition <= FTextLength && IsNumber(CharAt(FPosition))) ++FPosition;
    // The separator belongs to the number only if a digit follows: "1.5" is one number, while in
    // "1.a" the number is "1". Exponents are not read, so "1e5" gives the number 1 and then the
    // identifier e5.
    if (FPosition + 1 <= FTextLength && CharAt(FPosition) == DecSeparator && IsNumber(CharAt(FPosition + 1))) {
      FPosition += 2;
      while (FPosition <= FTextLength && IsNumber(CharAt(FPosition))) ++FPosition;
    }
    FLexemLength = FPosition - FLexemStart;
    return lkNumber;
  }
  if (IsSymbol(ch)) {
    bool stringQuote = IsStringQuote(ch);
    if (stringQuote || IsIdentQuote(ch)) {
      // Quoted identifiers keep their quotes in any case, strings only on request. A doubled quote
      // is not joined: it ends one lexeme and begins the next.
      bool keep = !stringQuote || KeepStringQuotes;
      int open = FPosition++;
      SkipToQuote(ch);
      bool closed = FPosition <= FTextLength;
      if (closed) ++FPosition;
      FLexemStart = keep ? open : open + 1;
      // Without quotes the span ends before the closing one: for 'abc' at positions 5 to 9,
      // FPosition is 10, start is 6 and end is 9, so the length is 3. With no closing quote the
      // span runs to the end of the text.
      int end = closed && !keep ? FPosition - 1 : FPosition;  // exclusive
      FLexemLength = end - FLexemStart;
      return stringQuote ? lkString : lkIdentifier;
    }
    // Symbols, by longest match in the symbol list.
    int code = lkSymbol;
    int start = FPosition;
    int end = start + 1;
    int maxLength = SymbolLexems ? SymbolLexems->MaxLength() : 0;
    int length = 1;
    // Tries longer and longer runs of symbol characters and remembers the last one that is listed.
    // A length without a match does not stop the search, since a longer symbol may still match. If
    // none is listed, a single character is returned as lkSymbol.
    for (;;) {
      int item = LookupLexem(start, length, SymbolLexems);
      if (item >= 0) {
        code = SymbolLexems->GetValueAt(item);
        // The text is set here because GetNextCode copies it from the span only for codes of 0 or
        // less.
        FLexemValue = SymbolLexems->GetKey(item);
        end = start + length;
      }
      if (length >= maxLength || start + length > FTextLength || !IsSymbol(CharAt(start + length))) break;
      ++length;
    }
    FPosition = end;
    FLexemStart = start;
    FLexemLength = end - start;
    return code;
  }
  // Reached by characters that belong to no class, such as the control character $01.
  throw Exception(Format("Parser: The unknown symbol $%.2X  '%s'", static_cast<unsigned char>(ch),
                         std::string(1, ch)));
}

// Runs Scan and completes its result: the text for lexemes that are not listed symbols, and the
// keyword code for identifiers. The end of the text gives an empty value.
int TParser::GetNextCode() {
  int code = Scan();
  FLastCode = code;
  if (code <= 0) FLexemValue = FLexemLength > 0 ? Span(FLexemStart, FLexemLength) : std::string();
  if (code == lkIdentifier) {
    // A quoted identifier still has its quotes in the span, so it does not match a keyword of the
    // same name.
    int item = LookupLexem(FLexemStart, FLexemLength, KeywordLexems);
    if (item >= 0) {
      FLastCode = KeywordLexems->GetValueAt(item);
      if (UppercaseKeywords) FLexemValue = AsciiUpperCase(FLexemValue);
    }
  }
  return FLastCode;
}

int TParser::GetNext(std::string& text) {
  int code = GetNextCode();
  text = FLexemValue;
  return code;
}

// Returns to where the last Scan began, before any blanks or comments it skipped. This is one step
// only: a second call changes nothing. FLastCode and FLexemValue keep the values of the lexeme
// that was undone.
void TParser::Back() {
  FPosition = FScanStart;
  FLine = FSavedLine;
  FLineStart = FSavedLineStart;
}

// Reads on until the wanted code and returns it, or 0 at the end of the text. With depthAware only
// matches outside brackets count. The depth changes before the test, so a search for
// lxRightBracket that starts in front of a bracket stops at its partner.
int TParser::ToLexem(int code, bool depthAware) {
  int depth = 0;
  for (;;) {
    int c = GetNextCode();
    if (c == lkEnd) return 0;
    if (depthAware) {
      if (c == lxLeftBracket) ++depth;
      else if (c == lxRightBracket) --depth;
    }
    if (c == code && (!depthAware || depth == 0)) return c;
  }
}

// Stops at the first listed code outside brackets; in "(a, b), c" a search for the comma passes
// the one inside. Brackets are not compared with codes: a closing one is returned only when the
// flag is set and its opening partner lay before the starting point.
int TParser::ToAnyLexem(const std::vector<int>& codes, bool stopAtUnbalancedClose) {
  int depth = 0;
  for (;;) {
    int c = GetNextCode();
    if (c == lkEnd) return 0;
    if (c == lxLeftBracket) {
      ++depth;
      continue;
    }
    if (c == lxRightBracket) {
      --depth;
      if (stopAtUnbalancedClose && depth < 0) return lxRightBracket;
      continue;
    }
    if (depth == 0)
      for (int code : codes)
        if (c == code) return c;
  }
}

// FSearchWord is in upper case, so identifiers are folded for the comparison while numbers are
// compared as they are. Listed symbols are compared by their key and an unlisted one by its
// character. Strings and comments do not match, even if they contain the word.
bool TParser::MatchesSearchWord(int code, int start, int length, const std::string& symbolKey) {
  const std::string& w = FSearchWord;
  if (code == lkIdentifier || code == lkNumber) {
    if (length != static_cast<int>(w.size())) return false;
    for (int i = 0; i < length; ++i) {
      char c = CharAt(start + i);
      if (code == lkIdentifier) c = AsciiUpperChar(c);
      if (c != w[i]) return false;
    }
    return true;
  }
  if (code > 0) return symbolKey == w;
  if (code == lkSymbol) return w.size() == 1 && length == 1 && CharAt(start) == w[0];
  return false;
}

// Uses Scan directly, so a keyword arrives as a plain identifier and can be found by its spelling.
// On success the position is just past the word; otherwise the text has been read to its end.
bool TParser::FindWord(const std::string& word) {
  FSearchWord = AsciiUpperCase(word);
  FWordFound = false;
  // Clears the search state on each way out, including an exception from Scan.
  struct Clear {
    TParser* p;
    ~Clear() {
      p->FSearchWord.clear();
      p->FWordFound = false;
    }
  } clear{this};
  for (;;) {
    int code = Scan();
    if (code == lkEnd) return false;
    if (MatchesSearchWord(code, FLexemStart, FLexemLength, code > 0 ? FLexemValue : std::string())) return true;
  }
}

// If several symbols share a code, the first in the sorted list is given.
std::string TParser::SymbolText(int code) const {
  if (!SymbolLexems) return std::string();
  for (int i = 0; i < SymbolLexems->Count(); ++i)
    if (SymbolLexems->GetValueAt(i) == code) return SymbolLexems->GetKey(i);
  return std::string();
}

// ---- stream mode ----

void TParser::ReadNextBlock() {
  // The finished block moves to the history, because the current lexeme or Back may still need
  // characters from it.
  if (FBlockLength > 0) {
    FBlockStart += FBlockLength;
    FHistory.push_back(std::move(FText));
  }
  FText.clear();
  FBlockLength = 0;
  int64_t remaining = FStreamSize - FStreamRead;
  // Leaving the block length at 0 is how CharAt learns that there is no more text.
  if (remaining <= 0) return;
  int want = static_cast<int>(std::min<int64_t>(remaining, kBlockSize));
  int64_t got = FStream->Read(FByteBuffer.data(), want);
  if (got <= 0) return;
  FStreamRead += got;
  // Text in the default encoding is taken over byte for byte, with no conversion.
  if (FEncoding == Encoding::Default()) {
    FText.assign(reinterpret_cast<const char*>(FByteBuffer.data()), static_cast<size_t>(got));
  } else {
    TBytes bytes(FByteBuffer.begin(), FByteBuffer.begin() + got);
    FText = FEncoding->BytesRangeToString(bytes, 0, static_cast<int>(got));
  }
  FBlockLength = static_cast<int>(FText.size());
  bool utf16 = FEncoding == Encoding::Unicode();
  int64_t expected = utf16 ? got / 2 : got;
  // Corrects the estimated length by what decoding really gave: 1000 bytes that become 990
  // characters shorten the total by 10.
  if (FBlockLength != expected && !utf16) {
    FTotalLength -= expected - FBlockLength;
    FTextLength = static_cast<int>(std::min<int64_t>(FTotalLength - FDroppedChars, kMaxTextLength));
  } else if (utf16 && FBlockLength != expected) {
    // UTF-16 decoded to 8-bit text: the text grows or shrinks with it.
    FTotalLength += FBlockLength - expected;
    FTextLength = static_cast<int>(std::min<int64_t>(FTotalLength - FDroppedChars, kMaxTextLength));
  }
}

// The first block kept begins at position 1, because DropHistory shifts the positions whenever it
// removes blocks.
char TParser::HistoryChar(int position) const {
  int start = 1;
  for (const auto& block : FHistory) {
    int len = static_cast<int>(block.size());
    if (position < start + len) return block[position - start];
    start += len;
  }
  return 0;
}

// Frees the blocks that lie wholly before FPosition and shifts all positions down, which keeps
// them within an int however long the stream is. With two blocks of 65536 characters and FPosition
// at 70000, the first block goes and FPosition becomes 4464. FDroppedChars keeps the sum, so
// places in the whole input can still be worked out.
void TParser::DropHistory() {
  int dropped = 0;
  size_t blocks = 0;
  int end = 0;  // last position of the block
  for (const auto& block : FHistory) {
    end += static_cast<int>(block.size());
    if (end >= FPosition) break;
    dropped += static_cast<int>(block.size());
    ++blocks;
  }
  if (blocks == 0) return;
  FHistory.erase(FHistory.begin(), FHistory.begin() + static_cast<long>(blocks));
  FSavedLineStart -= dropped;
  // May fall to 0 or below when the line began in a dropped block; the distance to FPosition, and
  // with it the column, stays right.
  FLineStart -= dropped;
  FScanStart -= dropped;
  FPosition -= dropped;
  FBlockStart -= dropped;
  FDroppedChars += dropped;
  FTextLength = static_cast<int>(std::min<int64_t>(FTotalLength - FDroppedChars, kMaxTextLength));
}

// ---- TClauseList ----

int TClauseList::GetClause(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FCodes[index];
}

void TClauseList::PutClause(int index, int code) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  FCodes[index] = code;
}

// The place in the list is also the rank that CompareClauses uses, so clauses must be added in the
// order they have in a statement.
int TClauseList::IndexOfClause(int code) const {
  for (int i = 0; i < Count(); ++i)
    if (FCodes[i] == code) return i;
  return -1;
}

// ---- TSQLParser ----

void TSQLParser::InitParser() {
  // Has to come first, since it would overwrite the tables and the separator set below.
  TParser::InitParser();
  KeywordLexems = &SQLKeywordLexems();
  SymbolLexems = &SQLSymbolLexems();
  ClauseList = &SQLClauseList();
  // Numbers in SQL use a point whatever the locale says.
  DecSeparator = '.';
}

// Scan tests for letters before symbols, so these two characters begin a name here instead of
// being read as symbols.
bool TSQLParser::IsAlpha(char ch) const { return TParser::IsAlpha(ch) || ch == '#' || ch == '$'; }

bool TSQLParser::IsStringQuote(char ch) const { return ch == '\''; }

// Text in double quotes is therefore returned as an identifier with its quotes, not as a string.
bool TSQLParser::IsIdentQuote(char ch) const { return ch == '"'; }

bool TSQLParser::IsInlineComment(char ch, int position) {
  return ch == '-' && position + 1 <= TextLength() && CharAt(position + 1) == '-';
}

bool TSQLParser::IsJoinWord(int code) const {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
         code == lxRIGHT;
}

bool TSQLParser::IsClause(int code) const { return ClauseList && ClauseList->IndexOfClause(code) >= 0; }

// Gives -1, 0 or 1 by the order in the clause list: WHERE against ORDER gives -1. The result -2
// means that one of the codes is no clause, so callers must not simply test for a negative value.
int TSQLParser::CompareClauses(int a, int b) const {
  if (!ClauseList) return -2;
  int ia = ClauseList->IndexOfClause(a), ib = ClauseList->IndexOfClause(b);
  if (ia < 0 || ib < 0) return -2;
  return ia > ib ? 1 : (ia < ib ? -1 : 0);
}

// ---- tables ----

namespace {

// Holds the tables that all parsers share. Each list is filled, then sorted, then indexed; sorting
// after indexing would leave the buckets in the wrong order for the binary search.
struct Tables {
  TLexemList BaseSymbols, BaseKeywords, SQLSymbols, SQLKeywords;
  TClauseList SQLClauses;

  Tables() {
    const char* baseSymbols = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
    // The code is the place in the string, counted from 1, so inserting a character shifts the
    // codes of all that follow.
    for (int i = 0; baseSymbols[i]; ++i) BaseSymbols.Add(std::string(1, baseSymbols[i]), i + 1);
    BaseSymbols.Sort();
    // The same word has different codes in the two keyword tables, 29 here and 101 in the SQL
    // table for AND, so a code has meaning only together with its table.
    BaseKeywords.Add("AND", 29);
    BaseKeywords.Add("NOT", 30);
    BaseKeywords.Add("OR", 31);
    BaseKeywords.Sort();
    // These codes agree with the places in the base symbol string, such as 10 for the asterisk.
    // Symbols left out here, such as "<", are returned as lkSymbol.
    const std::pair<const char*, int> sqlSymbols[] = {{"*", 10}, {",", 12}, {".", 14}, {"/", 15},
                                                      {":", 16}, {";", 17}, {"=", 19}, {"(", 8},
                                                      {")", 9},  {"@", 22}, {"?", 21}};
    for (const auto& s : sqlSymbols) SQLSymbols.Add(s.first, s.second);
    SQLSymbols.Sort();
    const std::pair<const char*, int> sqlKeywords[] = {
        {"ALL", 100},      {"AND", 101},      {"AS", 102},          {"BEGIN", 103},      {"BY", 104},
        {"CASE", 105},     {"COMMIT", 106},   {"DELETE", 108},      {"DESC", 109},       {"DISTINCT", 110},
        {"ELSE", 111},     {"END", 112},      {"EXECUTE", 113},     {"FETCH", 114},      {"FOR", 115},
        {"FROM", 116},     {"FULL", 117},     {"GROUP", 118},       {"HAVING", 119},     {"INNER", 120},
        {"INSERT", 121},   {"INTO", 123},     {"IS", 124},          {"JOIN", 125},       {"LEFT", 126},
        {"LIMIT", 127},    {"LOCK", 128},     {"MINUS", 129},       {"NOT", 130},        {"OFFSET", 131},
        {"ON", 132},       {"OR", 134},       {"ORDER", 135},       {"OUTER", 137},      {"RELEASE", 142},
        {"RETURNING", 143}, {"RIGHT", 144},   {"ROLLBACK", 145},    {"SAVEPOINT", 146},  {"SELECT", 147},
        {"SET", 148},      {"THEN", 149},     {"TO", 150},          {"TRANSACTION", 151}, {"UNION", 152},
        {"UPDATE", 153},   {"WHEN", 154},     {"WHERE", 155},       {"WITH", 156},       {"VALUES", 157},
        {"CONFLICT", 161}};
    for (const auto& k : sqlKeywords) SQLKeywords.Add(k.first, k.second);
    SQLKeywords.Sort();
    // The order of this list is what CompareClauses compares.
    for (int code : {lxWHERE, lxGROUP, lxHAVING, lxUNION, 122, lxMINUS, lxORDER}) SQLClauses.AddClause(code);
    // Build the length indexes now, while only one thread runs.
    for (const TLexemList* l : {&BaseSymbols, &BaseKeywords, &SQLSymbols, &SQLKeywords}) l->BuildLengthIndex();
  }
};

// The tables are built on the first call, and the language makes other threads wait until they are
// complete. They are const afterwards.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

const TLexemList& BaseSymbolLexems() { return GetTables().BaseSymbols; }
const TLexemList& BaseKeywordLexems() { return GetTables().BaseKeywords; }
const TLexemList& SQLSymbolLexems() { return GetTables().SQLSymbols; }
const TLexemList& SQLKeywordLexems() { return GetTables().SQLKeywords; }
const TClauseList& SQLClauseList() { return GetTables().SQLClauses; }
// Builds the tables ahead of time, so that the first parser does not have to.
void InitializeCRParser() { GetTables(); }
