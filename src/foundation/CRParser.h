// The lexer of the system (TParser), the SQL lexer (TSQLParser), lexem lists
// and the process-wide symbol, keyword and clause tables.
//
// Lexem codes: 0 end of text, -102 symbol not in the symbol list, -103
// identifier (also a quoted name), -105 number, -106 string literal, -107
// blank run, -108 comment; above 0 the code of a symbol or keyword entry.
//
// Lexers are made through their class reference (TParser::Class().Create,
// TSQLParser::Class().Create, or CreateObject<T>), so that the InitParser
// override of the most derived class runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CRTypes.h"
#include "platform/ClassRef.h"

class Encoding;
class TStream;

constexpr int lkEnd = 0;
constexpr int lkSymbol = -102;
constexpr int lkIdentifier = -103;
constexpr int lkNumber = -105;
constexpr int lkString = -106;
constexpr int lkBlank = -107;
constexpr int lkComment = -108;

// Lexem codes of the symbol and keyword tables.
constexpr int lxLeftBracket = 8;
constexpr int lxRightBracket = 9;
constexpr int lxComma = 12;
constexpr int lxPoint = 14;
constexpr int lxSemicolon = 17;
constexpr int lxALL = 100, lxAND = 101, lxAS = 102, lxBEGIN = 103, lxBY = 104, lxCASE = 105, lxCOMMIT = 106,
              lxDELETE = 108, lxDESC = 109, lxDISTINCT = 110, lxELSE = 111, lxEND = 112, lxEXECUTE = 113,
              lxFETCH = 114, lxFOR = 115, lxFROM = 116, lxFULL = 117, lxGROUP = 118, lxHAVING = 119,
              lxINNER = 120, lxINSERT = 121, lxINTO = 123, lxIS = 124, lxJOIN = 125, lxLEFT = 126,
              lxLIMIT = 127, lxLOCK = 128, lxMINUS = 129, lxNOT = 130, lxOFFSET = 131, lxON = 132, lxOR = 134,
              lxORDER = 135, lxOUTER = 137, lxRELEASE = 142, lxRETURNING = 143, lxRIGHT = 144,
              lxROLLBACK = 145, lxSAVEPOINT = 146, lxSELECT = 147, lxSET = 148, lxTHEN = 149, lxTO = 150,
              lxTRANSACTION = 151, lxUNION = 152, lxUPDATE = 153, lxWHEN = 154, lxWHERE = 155, lxWITH = 156,
              lxVALUES = 157, lxCONFLICT = 161;

// A keyed list of lexem texts (upper case) and codes with an index of its
// entries by text length. Sort it before the first lookup.
class TLexemList : public TIntValueStringList {
  ACCESS_CLASS(TLexemList, TIntValueStringList)
public:
  TLexemList() = default;
  ~TLexemList() override;

  // Item indexes of the entries whose key has n characters, in item order;
  // nullptr when there are none.
  const std::vector<int>* LexemsOfLength(int n) const;
  int MaxLength() const;
  void BuildLengthIndex() const;
  void DropLengthIndex();

protected:
  void Changed() override;

private:
  struct LengthIndex {
    std::vector<std::vector<int>> Buckets;
  };
  mutable std::mutex FLock;
  mutable std::atomic<const LengthIndex*> FIndex{nullptr};
  // Every index built stays alive until the list goes, so that a reader on
  // another thread never sees a freed one.
  mutable std::vector<std::unique_ptr<LengthIndex>> FIndexes;
};

class TParser;

// The class reference of lexers: the virtual constructor over a text.
class TParserClass : public TMetaClass<TParser, const std::string&> {
public:
  using TMetaClass::TMetaClass;
};

class TParser {
  ACCESS_CLASS_ROOT(TParser, TParserClass)
public:
  explicit TParser(const std::string& text);
  // Over a stream from its current position; size -1 for the rest of the
  // stream; encoding nullptr for the default (UTF-8) encoding. Make it with
  // CreateObject<T>(stream, size, encoding).
  TParser(TStream* stream, int64_t size, const Encoding* encoding);
  virtual ~TParser();
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Settings.
  bool OmitBlanks = true;
  bool OmitComments = false;
  // The same two switches under the names some callers use.
  bool& OmitBlank = OmitBlanks;
  bool& OmitComment = OmitComments;
  bool NoInlineComments = false;
  bool UppercaseKeywords = true;
  bool KeepStringQuotes = false;
  char DecSeparator = '.';
  std::string BlockCommentBegin = "/*";
  std::string BlockCommentEnd = "*/";

  void SetText(const std::string& text);
  // The next lexem: its code, and its text in `text`.
  int GetNext(std::string& text);
  int GetNextCode();
  // The next scan reads the last lexem again, with the blanks and comments
  // before it.
  void Back();
  // Reads lexems until one has the code (with depthAware, only at
  // parenthesis depth 0); 0 at the end.
  int ToLexem(int code, bool depthAware = false);
  // Reads lexems until one of the codes at depth 0; with
  // stopAtUnbalancedClose a ")" below depth 0 ends the search with 9.
  int ToAnyLexem(const std::vector<int>& codes, bool stopAtUnbalancedClose = false);
  // Scans for a lexem equal to the word (identifiers without regard to
  // case); True when found.
  bool FindWord(const std::string& word);
  static bool IsSymbolCode(int code) { return code >= 1 && code <= 28; }
  std::string SymbolText(int code) const;

  int LastCode() const { return FLastCode; }
  const std::string& LexemValue() const { return FLexemValue; }
  // 0-based offsets: the scan position, where the last scan began, where
  // the scan before it began.
  int64_t CurrPos() const { return FDroppedChars + FPosition - 1; }
  int64_t PrevPos() const { return FDroppedChars + FScanStart - 1; }
  int64_t PrevScanPos() const { return FPrevScanStart - 1; }
  // Restores a scan position taken from CurrPos (text mode).
  void SetCurrPos(int64_t pos) { FPosition = static_cast<int>(pos - FDroppedChars + 1); }
  int64_t GetLine() const { return FLine; }
  int64_t GetPrevLine() const { return FSavedLine; }
  int GetColumn() const { return FPosition - FLineStart; }
  int GetPrevColumn() const { return FScanStart - FSavedLineStart; }
  TStream* GetStream() const { return FStream; }
  int Position() const { return FPosition; }
  void SetPosition(int position) { FPosition = position; }
  int TextLength() const { return FTextLength; }
  // The character at a 1-based position; 0 beyond the text.
  char CharAt(int position);

  const TLexemList* SymbolLexems = nullptr;
  const TLexemList* KeywordLexems = nullptr;

  // Character classes.
  virtual bool IsSymbol(char ch) const;
  virtual bool IsAlpha(char ch) const;
  virtual bool IsNumber(char ch) const;
  virtual bool IsStringQuote(char ch) const;
  virtual bool IsIdentQuote(char ch) const;
  virtual bool IsInlineComment(char ch, int position);

protected:
  virtual void AfterConstruction() { InitParser(); }
  // Installs lists and settings; overrides call the inherited one first.
  virtual void InitParser();
  virtual void ResetPosition();
  // Moves Position to the next quote character (or past the end), counting
  // line breaks.
  virtual void SkipToQuoteCountingLines(char quote);
  virtual void SkipToQuote(char quote);
  // Item index of the list entry equal to the text span, or -1.
  int LookupLexem(int start, int length, const TLexemList* list);

private:
  int Scan();
  void PassLineBreak(char ch);
  bool MarkAt(const std::string& mark, int position);
  std::string Span(int start, int length);
  bool MatchesSearchWord(int code, int start, int length, const std::string& symbolKey);
  // Stream mode.
  void ReadNextBlock();
  void DropHistory();
  char HistoryChar(int position) const;

  int FScanStart = 1;
  int64_t FPrevScanStart = 1;
  int64_t FLine = 0;
  int64_t FSavedLine = 0;
  int FLineStart = 1;
  int FSavedLineStart = 1;
  int FLexemStart = -1;
  int FLexemLength = 0;
  int FLastCode = lkBlank;
  std::string FLexemValue;
  std::string FText;
  int FBlockStart = 1;
  int FBlockLength = 0;
  int FTextLength = 0;
  int FPosition = 1;
  int64_t FTotalLength = 0;
  int64_t FDroppedChars = 0;
  std::string FSearchWord;
  bool FWordFound = false;
  bool FSearching = false;
  // Stream mode.
  TStream* FStream = nullptr;
  const Encoding* FEncoding = nullptr;
  int64_t FStreamStart = 0;
  int64_t FStreamSize = 0;
  int64_t FStreamRead = 0;
  std::vector<uint8_t> FByteBuffer;
  std::vector<std::string> FHistory;
};

// The clause codes of a SELECT, in the order in which the clauses follow
// each other.
class TClauseList {
public:
  int Count() const { return static_cast<int>(FCodes.size()); }
  int GetClause(int index) const;
  void PutClause(int index, int code);
  void AddClause(int code) { FCodes.push_back(code); }
  int IndexOfClause(int code) const;

private:
  std::vector<int> FCodes;
};

class TSQLParser;

class TSQLParserClass : public TParserClass {
public:
  using TParserClass::TParserClass;
  // A dialect test asked through the parser class; False here.
  virtual bool DialectTestB(const std::string& /*name*/) const { return false; }
};

class TSQLParser : public TParser {
  ACCESS_CLASS_WITH(TSQLParser, TParser, TSQLParserClass)
public:
  using TParser::TParser;

  const TClauseList* ClauseList = nullptr;

  bool IsAlpha(char ch) const override;
  bool IsStringQuote(char ch) const override;
  bool IsIdentQuote(char ch) const override;
  bool IsInlineComment(char ch, int position) override;

  virtual bool IsJoinWord(int code) const;
  virtual bool IsNotStringLexem(int code) const { return code != lkString; }
  // Whether the lexem of this code, read after SELECT, modifies the select
  // list rather than starting it. A dialect may read on past the words that
  // belong to the modifier (Access: TOP n PERCENT), so this is not const.
  virtual bool IsSelectModifier(int code) { return code == lxALL || code == lxDISTINCT; }
  virtual bool DialectTestA() const { return false; }
  virtual bool IsNullName(const std::string& name) const { return name == "NULL"; }

  bool IsClause(int code) const;
  // -2 when either code is not a clause; else -1, 0, 1 by clause order.
  int CompareClauses(int a, int b) const;

protected:
  void InitParser() override;
};

// The process-wide tables (built on first use, or by InitializeCRParser at
// load; read-only afterwards).
const TLexemList& BaseSymbolLexems();
const TLexemList& BaseKeywordLexems();
const TLexemList& SQLSymbolLexems();
const TLexemList& SQLKeywordLexems();
const TClauseList& SQLClauseList();
void InitializeCRParser();
