// SQL dialect information: quote characters, identifier case, quoting and
// normalising names, splitting object names, reading the tables of a FROM
// list and the items of a select list; and the tables and columns info the
// record set keeps for a statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ClassRef.h"

class TParser;
class TParserClass;
class TStringList;

// The lexer class an SQL info object reads statements with (a TSQLParser
// descendant). May be null; the two parsing operations need it.
using TSQLParserClassRef = const TParserClass*;

enum TIdentCase : uint8_t { icUpper = 0, icLower = 1, icMixed = 2, icMixedCaseSensitive = 3 };

struct TSQLObjectInfo {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string DBLink;
  std::string Synonym;
  uint32_t Flag = 0;
};

class TCRTablesInfo;
class TCRTableInfo;

class TCRTableInfoClass : public TMetaClass<TCRTableInfo, TCRTablesInfo*> {
public:
  using TMetaClass::TMetaClass;
};

// One table a statement reads.
class TCRTableInfo {
  ACCESS_CLASS_ROOT(TCRTableInfo, TCRTableInfoClass)
public:
  explicit TCRTableInfo(TCRTablesInfo* owner) : FOwner(owner) {}
  virtual ~TCRTableInfo() = default;

  virtual std::string GetTableName() const { return FTableName; }
  virtual void SetProviderTableName(const std::string&) {}

  // Store the text and, with an owner, rebuild its name or alias index.
  void SetTableName(const std::string& value);
  void SetTableAlias(const std::string& value);
  const std::string& GetTableAlias() const { return FTableAlias; }
  const std::string& TableNameField() const { return FTableName; }
  TCRTablesInfo* GetOwner() const { return FOwner; }
  int32_t GetIndex() const { return FIndex; }

  // Count of primary-key columns, kept for the engines.
  int32_t KeyColumnCount = 0;

private:
  friend class TCRTablesInfo;
  TCRTablesInfo* FOwner;
  int32_t FIndex = -1;
  std::string FTableName;
  std::string FTableAlias;
};

// The tables of a statement, with look-up by name or alias.
class TCRTablesInfo {
public:
  explicit TCRTablesInfo(const TCRTableInfoClass* itemClass = nullptr);
  virtual ~TCRTablesInfo();
  TCRTablesInfo(const TCRTablesInfo&) = delete;
  TCRTablesInfo& operator=(const TCRTablesInfo&) = delete;

  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();

  TCRTableInfo* Add();
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Raises Exception "List index (%d) out of bounds" outside 0..count-1.
  TCRTableInfo* GetItem(int32_t index) const;
  // Replaces the item (now owned) when the index is in range and it differs.
  void SetItem(int32_t index, std::unique_ptr<TCRTableInfo> item);
  int32_t IndexOf(const TCRTableInfo* item) const;
  void SetCaseSensitive(bool value) { FCaseSensitive = value; }
  bool GetCaseSensitive() const { return FCaseSensitive; }
  int32_t IndexByName(const std::string& name) const;
  int32_t IndexByAlias(const std::string& alias) const;
  TCRTableInfo* FindByName(const std::string& name) const;
  TCRTableInfo* FindByNameAndAlias(const std::string& name, const std::string& alias,
                                   bool exactAlias = false) const;
  void Clear();
  int32_t GetUpdateCount() const { return FUpdateCount; }

private:
  friend class TCRTableInfo;
  bool SameText(const std::string& a, const std::string& b) const;
  void RebuildIndexes();
  int32_t Lookup(const std::vector<std::pair<std::string, int32_t>>& index, const std::string& key,
                 bool byAlias) const;

  bool FCaseSensitive = false;
  std::vector<std::unique_ptr<TCRTableInfo>> FItems;
  int32_t FUpdateCount = 0;
  const TCRTableInfoClass* FItemClass;
  // (key, item index), sorted by key
  std::vector<std::pair<std::string, int32_t>> FNameIndex;
  std::vector<std::pair<std::string, int32_t>> FAliasIndex;
};

// One item of a select list.
class TCRColumnInfo {
public:
  virtual ~TCRColumnInfo() = default;
  std::string Name;
  std::string Table;
  int32_t TableIndex = -1;
  std::string Expr;
  std::string Alias;
  // kept for the engines that describe fields from the select list
  std::string ActualName;
  std::string DefaultValue;
  bool Described = false;
};

class TCRColumnsInfo {
public:
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TCRColumnInfo* GetItem(int32_t index) const;
  void Add(std::unique_ptr<TCRColumnInfo> item) { FItems.push_back(std::move(item)); }
  // Inserts at index (clamped to 0..count).
  void Insert(int32_t index, std::unique_ptr<TCRColumnInfo> item) {
    if (index < 0) index = 0;
    if (index > GetCount()) index = GetCount();
    FItems.insert(FItems.begin() + index, std::move(item));
  }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TCRColumnInfo>> FItems;
};

class TSQLInfo;

class TSQLInfoClass : public TMetaClass<TSQLInfo, TSQLParserClassRef> {
public:
  using TMetaClass::TMetaClass;
};

// The SQL dialect of an engine. Each engine derives its own.
class TSQLInfo {
  ACCESS_CLASS_ROOT(TSQLInfo, TSQLInfoClass)
public:
  explicit TSQLInfo(TSQLParserClassRef parserClass) : FParserClass(parserClass) {}
  virtual ~TSQLInfo() = default;

  TSQLParserClassRef GetParserClass() const { return FParserClass; }

  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool CanQuoteParamNames() const { return true; }
  virtual char ParamMarker() const { return ':'; }
  virtual bool IsCursorKeyword(int32_t /*code*/) const { return false; }
  virtual bool SupportsReturning() const { return false; }

  virtual bool IsNonCaseChar(char c, TIdentCase identCase) const;
  virtual bool IsNonIdentChar(char c, TIdentCase identCase) const;
  virtual bool SkipAsBeforeTableAlias() const { return true; }
  virtual bool SkipKeywordBeforeTableName() const { return false; }
  virtual void ColumnNameHook(TParser& /*parser*/, int32_t& /*code*/, std::string& /*text*/) const {}
  virtual void TableNameHook(TParser& /*parser*/, int32_t& /*code*/, std::string& /*text*/,
                             std::string& /*name*/) const {}

  virtual std::string Quote(const std::string& name, char left, char right) const;
  virtual std::string UnQuote(const std::string& name) const;
  virtual bool IsQuoted(const std::string& name) const;
  virtual bool QuotesNeeded(const std::string& name) const;
  virtual std::string NormalizeName(const std::string& name, char left, char right, bool quoteNames,
                                    bool unQuote) const;
  // One dot-free part of a name (NormalizeName runs it on each part).
  virtual std::string NormalizeNamePart(const std::string& part, char left, char right, bool quoteNames,
                                        bool unQuote) const;
  std::string NormalizeNameDefault(const std::string& name, bool quoteNames = false,
                                   bool unQuote = false) const {
    return NormalizeName(name, LeftQuote(), RightQuote(), quoteNames, unQuote);
  }
  virtual void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const;
  // The tables of the FROM list of the statement's first SELECT.
  virtual void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const;
  // Reads a FROM list whose first lexem, `code`, the lexer has just read:
  // every table reference (name and alias, normalised) not yet in
  // tablesInfo is added; a parenthesised list is read nested, a subquery
  // stepped over. Answers the lexem it stopped at: ")", a clause keyword
  // (when not nested) or the end.
  int ParseFromList(TParser& lexer, int code, bool nested, TCRTablesInfo& tablesInfo) const;
  // Skips to the ")" that closes the `depth` "(" already read; answers the
  // lexem after it (the end when the text ends first).
  static int SkipParenthesis(TParser& lexer, int depth = 1);
  virtual void ParseColumnsInfo(const std::string& sql, TCRColumnsInfo& columnsInfo) const;
  virtual std::string ListToNames(const std::vector<std::string>& list, bool normalize,
                                  const std::string& separator) const;
  virtual void NamesFromList(const std::string& text, std::vector<std::string>& list,
                             bool normalize = true) const;

  std::string QuoteDefault(const std::string& name) const { return Quote(name, LeftQuote(), RightQuote()); }
  std::string QuoteIfNeeded(const std::string& name) const {
    return QuotesNeeded(name) ? QuoteDefault(name) : name;
  }
  static std::string QuoteString(const std::string& text);

private:
  TSQLParserClassRef FParserClass;
};

// The process-wide SQL info without a parser class, for code that needs
// dialect rules without a command.
TSQLInfo& DefaultSQLInfo();

// From the 1-based Position, the text up to the next ";" (or the end),
// trimmed of characters below 33; Position moves past the ";".
std::string ExtractSemicolonItem(const std::string& text, int32_t& position);

// Characters of code 0..32 removed at both ends.
std::string TrimControl(const std::string& text);
