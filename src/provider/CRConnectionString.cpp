/*
 * Translates between connection string text ("Name=Value;Name=Value") and parameter values that
 * live outside the builder, reached by id through its get and set callbacks. Reading goes from
 * Parse, which splits the text into pairs, to ApplyParams, which stores and removes the pairs
 * whose names are in the parameter table; a pair still left after the excluded names are dropped
 * is an error. Writing walks the same table and leaves out values equal to a default, so
 * SetConnectionString resets to defaults before it applies a text. An optional extension builder
 * shares the callbacks and works on the same pair list or text with a table of its own.
 */
#include "provider/CRConnectionString.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/Format.h"
#include "platform/Strings.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessSQLInfo.h"

// ---------------------------------------------------------------------------
// TConnectionStringParam

TConnectionStringParam::TConnectionStringParam(TConnectionStringParamPriotity priority, const std::string& name,
                                               const std::vector<std::string>& synonyms, int32_t id,
                                               uint16_t type, const Variant& defaultValue,
                                               const TEnumTypeInfo* enumTypeInfo, const std::string& enumPrefix)
    : Priority(priority),
      Name(name),
      UpperName(AsciiUpperCase(name)),
      Synonyms(synonyms),
      ParamId(id),
      ParamType(type),
      DefaultValue(defaultValue),
      EnumTypeInfo(enumTypeInfo),
      EnumPrefix(enumPrefix) {
  // HasName compares byte for byte, so the synonyms are folded to upper case once here.
  for (const auto& s : synonyms) UpperSynonyms.push_back(AsciiUpperCase(s));
}

// The caller passes the name already in upper case; a mixed-case argument matches nothing that
// holds letters.
bool TConnectionStringParam::HasName(const std::string& upperName) const {
  if (upperName == UpperName) return true;
  for (const auto& s : UpperSynonyms)
    if (upperName == s) return true;
  return false;
}

namespace {
const char* const SParameterTwice = "Connection parameter can't be added twice: %s";

// The mask drops the flag bits of the type, so an interface held by reference is refused as well.
void CheckWritable(const Variant& value) {
  if (OptIsEmpty(value)) throw Exception("Value can't be Empty");
  if (OptIsNull(value)) throw Exception("Value can't be Null");
  const TVarType kind = value.VarType() & varTypeMask;
  if (kind == varUnknown || kind == varDispatch) throw Exception("Value can't be Unknown");
}

// A decimal integer of 64 bits: optional sign, digits, nothing else.
bool TryParseInt64(const std::string& text, int64_t& value) {
  std::string s = TrimControl(text);
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // A sign alone ("-") leaves no digit to read and is refused.
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  // strtoll reports overflow through errno but never clears it; without this reset an ERANGE left
  // by an earlier call would refuse a good number. 9223372036854775808, one above the maximum,
  // sets ERANGE and gives False.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || end != s.c_str() + s.size()) return false;
  value = v;
  return true;
}
}  // namespace

// Text passes through unchanged for every known type; only values of other kinds are converted. A
// value that does not suit the type raises, and WriteParam adds the parameter name to that error.
std::string TConnectionStringParam::ValueToStr(const Variant& value) const {
  CheckWritable(value);
  switch (ParamType) {
    case cptOrdinal:
      if (OptIsString(value)) return OptToStr(value);
      if (OptIsInteger(value)) return std::to_string(OptToInt64(value));
      // True becomes "-1", which StrToValue reads back as the ordinal -1, not as 1.
      if (OptIsBoolean(value)) return OptToBool(value) ? "-1" : "0";
      throw Exception("Could not convert into ordinal value");
    case cptBoolean:
      if (OptIsString(value)) return OptToStr(value);
      if (OptIsBoolean(value)) return OptToBool(value) ? "True" : "False";
      throw Exception("Could not convert into boolean value");
    case cptString:
      return OptToStr(value);
    case cptEnumeration: {
      if (OptIsString(value)) return OptToStr(value);
      if (!OptIsInteger(value) && !OptIsBoolean(value)) throw Exception("Could not convert into enumeration");
      // A boolean picks the name at ordinal 0 or 1. The range check below has to come before the
      // cast to size_t, which would turn a negative ordinal into a huge index.
      int64_t ordinal = OptIsBoolean(value) ? (OptToBool(value) ? 1 : 0) : OptToInt64(value);
      if (!EnumTypeInfo || ordinal < 0 || ordinal >= static_cast<int64_t>(EnumTypeInfo->Names.size()))
        throw Exception("Could not convert into enumeration");
      std::string name = EnumTypeInfo->Names[static_cast<size_t>(ordinal)];
      // With the prefix "ab" the name "abOne" is written as "One"; StrToValue accepts both
      // spellings.
      if (!EnumPrefix.empty() && name.compare(0, EnumPrefix.size(), EnumPrefix) == 0)
        name.erase(0, EnumPrefix.size());
      return name;
    }
    default:
      throw Exception("Unknown parameter type");
  }
}

// The counterpart of ValueToStr. Text that does not fit the type raises EConvertError, which
// SetParamValueChecked turns into an error naming the pair.
Variant TConnectionStringParam::StrToValue(const std::string& text) const {
  switch (ParamType) {
    case cptOrdinal: {
      int64_t v = 0;
      if (!TryParseInt64(text, v)) throw EConvertError(Format("'%s' is not a valid integer value", text));
      return OptFromInt64(v);
    }
    case cptBoolean: {
      // True, False, 1 and 0 only: a switch given 2 or -1 is a mistake the
      // user must hear of, not a True in silence.
      std::string t = TrimControl(text);
      if (AsciiSameText(t, "True")) return OptFromBool(true);
      if (AsciiSameText(t, "False")) return OptFromBool(false);
      int64_t v = 0;
      // The number is compared, not its spelling, so "+1" and "01" count as True too.
      if (TryParseInt64(t, v) && (v == 0 || v == 1)) return OptFromBool(v != 0);
      throw EConvertError(Format("'%s' is not a valid boolean value: %s accepts True, False, 1 or 0", text, Name));
    }
    case cptString:
      return OptFromStr(text);
    case cptEnumeration: {
      if (EnumTypeInfo) {
        const auto& names = EnumTypeInfo->Names;
        // Full names are tried through the whole table before prefixed ones, so a text that is
        // itself a full name is never taken for the short form of another. The position found is
        // the ordinal, hence Names must be in ordinal order.
        for (size_t i = 0; i < names.size(); ++i)
          if (AsciiSameText(names[i], text)) return OptFromInt64(static_cast<int64_t>(i));
        for (size_t i = 0; i < names.size(); ++i)
          if (AsciiSameText(names[i], EnumPrefix + text)) return OptFromInt64(static_cast<int64_t>(i));
      }
      // An unknown value name is an error, never a silent default.
      throw EConvertError(Format("'%s' is not a valid value of %s", text, Name));
    }
    default:
      throw Exception("Unknown parameter type");
  }
}

// ---------------------------------------------------------------------------
// TConnectionStringBuilder

TConnectionStringBuilder::TConnectionStringBuilder(TGetParamValueFunc getValue, TSetParamValueFunc setValue)
    : FOnGetParamValue(std::move(getValue)), FOnSetParamValue(std::move(setValue)) {
  // Both callbacks are called later without a test; the one for default values is optional.
  CRACCESS_ASSERT(FOnGetParamValue && FOnSetParamValue);
}

TConnectionStringBuilder::~TConnectionStringBuilder() { FreeExtBuilder(); }

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) {
  return FOnGetParamValue(param.ParamId);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param, const Variant& value) {
  FOnSetParamValue(param.ParamId, value);
}

// The hook sees the text after conversion, and in StrToValue before it, so on both ways it works
// on the form that stands in the connection string.
std::string TConnectionStringBuilder::ValueToStr(const TConnectionStringParam& param, const Variant& value) {
  std::string text = param.ValueToStr(value);
  return FValueToStrHook ? FValueToStrHook(text, param.ParamId) : text;
}

Variant TConnectionStringBuilder::StrToValue(const TConnectionStringParam& param, const std::string& text) {
  return param.StrToValue(FStrToValueHook ? FStrToValueHook(text, param.ParamId) : text);
}

// Sets the hook on this builder and on the extension builders chained to it at the time of the
// call. The result is the last builder of the chain, not necessarily this one.
TConnectionStringBuilder* TConnectionStringBuilder::SetStrToValueHook(TTextHook hook) {
  // Copied, not moved, because the next line still hands the hook on.
  FStrToValueHook = hook;
  return FExtBuilder ? FExtBuilder->SetStrToValueHook(std::move(hook)) : this;
}

TConnectionStringBuilder* TConnectionStringBuilder::SetValueToStrHook(TTextHook hook) {
  FValueToStrHook = hook;
  return FExtBuilder ? FExtBuilder->SetValueToStrHook(std::move(hook)) : this;
}

Variant TConnectionStringBuilder::GetDefaultValue(const TConnectionStringParam& param) {
  // The callback works on a copy, so the default kept in the table stays as it was added.
  Variant value = param.DefaultValue;
  if (FOnGetDefaultValue) FOnGetDefaultValue(param.ParamId, value);
  return value;
}

bool TConnectionStringBuilder::IsQuotedValue(const std::string& text) {
  // The length test keeps a single quote character from counting as both the opening and the
  // closing one.
  return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

// Always replaces the extension builder, even by one of the same class; nil leaves none. Pointers
// to parameters of the old one end here.
void TConnectionStringBuilder::SetExtBuilderClass(const TConnectionStringBuilderClass* cls) {
  FreeExtBuilder();
  FExtBuilderClass = cls;
  if (cls) {
    FExtBuilder = cls->Create(FOnGetParamValue, FOnSetParamValue);
    FExtBuilder->FOnGetDefaultValue = FOnGetDefaultValue;
  }
}

// Unlike SetExtBuilderClass, keeps the present extension builder and its parameters when the class
// is unchanged.
void TConnectionStringBuilder::EnsureExtBuilderClass(const TConnectionStringBuilderClass* cls) {
  if (FExtBuilderClass != cls) SetExtBuilderClass(cls);
}

void TConnectionStringBuilder::FreeExtBuilder() { FExtBuilder.reset(); }

// A Null default means there is none: such a parameter keeps its present value, as a hidden one
// does. The extension builder is not reset from here; ResetAndApply does that.
void TConnectionStringBuilder::ResetToDefaults() {
  for (const auto& param : FParams) {
    if (IsParamHidden(param->ParamId)) continue;
    Variant def = GetDefaultValue(*param);
    if (!OptIsNull(def)) SetParamValue(*param, def);
  }
}

void TConnectionStringBuilder::SetParamValueChecked(const TConnectionStringParam& param, const std::string& text) {
  try {
    Variant value = StrToValue(param, text);
    SetParamValue(param, value);
  } catch (const EConnectionStringError&) {
    // Passed on as it is, so a finished message is not wrapped a second time.
    throw;
  } catch (const Exception& e) {
    // The inner message is appended after Format has run, so a percent sign in it is not read as a
    // format directive.
    throw EConnectionStringError(
        Format("Invalid connection parameter or value:\r\n  %s=%s", param.Name, text) + "\r\n" + e.Message());
  } catch (const std::exception& e) {
    throw EConnectionStringError(
        Format("Invalid connection parameter or value:\r\n  %s=%s", param.Name, text) + "\r\n" + e.what());
  }
}

void TConnectionStringBuilder::RemoveExcludedParams(TConnectionStringPairs& list) {
  // Runs backwards, so that an erase shifts only items already visited.
  for (size_t i = list.size(); i-- > 0;)
    if (IsExcludedParamName(list[i].first, list[i].second)) list.erase(list.begin() + i);
}

// Appends "Name=Value" only when the value differs from the default. Both are compared as the text
// that would be written, so the integer 5 and the string "5" count as equal.
void TConnectionStringBuilder::WriteParam(std::string& text, const TConnectionStringParam& param) {
  try {
    Variant value = GetParamValue(param);
    if (OptIsNull(value)) return;
    // Written out, this would be "Name=", which StrToValue refuses for a number or a switch. For a
    // string parameter the empty text is a real value and goes on to the comparison with the
    // default.
    if (param.ParamType != cptString && OptIsString(value) && OptToStr(value).empty()) return;
    std::string s = ValueToStr(param, value);
    Variant def = GetDefaultValue(param);
    if (!OptIsNull(def) && ValueToStr(param, def) == s) return;
    // Further values are left out of the text just as the default is.
    for (const auto& further : param.FurtherValues)
      if (ValueToStr(param, further) == s) return;
    // The text may already hold pairs of the other builder, so the separator depends on the text
    // and not on the position in the table.
    if (!text.empty()) text += ';';
    text += param.Name;
    text += '=';
    text += QuoteValue(s);
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const Exception& e) {
    throw EConnectionStringError(Format("Internal error\r\nConnection parameter: %s", param.Name) + "\r\n" +
                                 e.Message());
  }
}

// Strips one pair of matching quotes, trims what is inside and turns each doubled quote of that
// kind into one: "a""b" gives a"b. Quotes of the other kind stay untouched. Text not quoted at
// both ends comes back unchanged, with quoted False.
std::string TConnectionStringBuilder::UnquoteValue(const std::string& text, bool& quoted) {
  quoted = false;
  if (text.size() > 1 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    const char q = text.front();
    quoted = true;
    std::string inner = TrimControl(text.substr(1, text.size() - 2));
    std::string result;
    for (size_t i = 0; i < inner.size(); ++i) {
      result += inner[i];
      // The first quote of a doubled pair has been copied; this skips the second.
      if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
    }
    return result;
  }
  return text;
}

// Makes a value survive Parse: a;"b becomes "a;""b". Text that already has double quotes at both
// ends counts as quoted and is not quoted again.
std::string TConnectionStringBuilder::QuoteValue(const std::string& text) {
  if (IsQuotedValue(text)) return text;
  bool needs = false;
  for (char c : text)
    if (IsSeparator(c)) needs = true;
  // Unquoted, an apostrophe in front would open a quoted value and "/*" a
  // comment span that swallows the pairs after it.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (text.find("/*") != std::string::npos || (first != std::string::npos && text[first] == '\'')) needs = true;
  if (!needs) return text;
  std::string r = "\"";
  for (char c : text) {
    if (c == '"') r += '"';
    r += c;
  }
  r += '"';
  return r;
}

// An id already present has its parameter replaced in place, which keeps the table order but ends
// pointers to the old object. The result belongs to the builder; it stays valid while the table
// grows, since the table holds pointers to the objects.
TConnectionStringParam* TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity priority,
                                                           const std::string& name,
                                                           const std::vector<std::string>& synonyms, int32_t id,
                                                           uint16_t type, const Variant& defaultValue,
                                                           const TEnumTypeInfo* enumTypeInfo,
                                                           const std::string& enumPrefix) {
  auto param = std::make_unique<TConnectionStringParam>(priority, name, synonyms, id, type, defaultValue,
                                                        enumTypeInfo, enumPrefix);
  // Taken before the move, which leaves param empty.
  TConnectionStringParam* result = param.get();
  int32_t i = IndexOfParamId(id);
  if (i >= 0) FParams[i] = std::move(param);
  else FParams.push_back(std::move(param));
  return result;
}

TConnectionStringParam* TConnectionStringBuilder::AddParamWithValues(
    TConnectionStringParamPriotity priority, const std::string& name, const std::vector<std::string>& synonyms,
    int32_t id, uint16_t type, const Variant& defaultValue, const std::vector<Variant>& furtherValues,
    const TEnumTypeInfo* enumTypeInfo, const std::string& enumPrefix) {
  TConnectionStringParam* p = AddParam(priority, name, synonyms, id, type, defaultValue, enumTypeInfo, enumPrefix);
  p->FurtherValues = furtherValues;
  return p;
}

void TConnectionStringBuilder::DeleteParam(int32_t id) {
  for (size_t i = 0; i < FParams.size(); ++i)
    if (FParams[i]->ParamId == id) {
      // AddParam replaces an entry of equal id instead of adding a second, so the first match is
      // enough. An unknown id is ignored.
      FParams.erase(FParams.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// The AfterWriteParams calls come last, so each sees the pairs of both builders.
std::string TConnectionStringBuilder::GetConnectionString() {
  std::string text;
  WriteParams(text);
  if (FExtBuilder) FExtBuilder->WriteParams(text);
  AfterWriteParams(text);
  if (FExtBuilder) FExtBuilder->AfterWriteParams(text);
  return text;
}

// The reset gives parameters missing from the text their defaults. The extension builder goes
// first, so where both hold the same id, the default of this builder wins.
void TConnectionStringBuilder::ResetAndApply(const std::string& text) {
  if (FExtBuilder) FExtBuilder->ResetToDefaults();
  ResetToDefaults();
  ApplyConnectionString(text);
}

void TConnectionStringBuilder::SetConnectionString(const std::string& text) {
  // Serves as the backup: defaults are missing from this text, but ResetAndApply restores them.
  // Hidden parameters are neither written, reset nor applied, so they keep their values
  // throughout.
  std::string previous = GetConnectionString();
  if (text == previous) return;
  try {
    ResetAndApply(text);
  } catch (...) {
    // Put the previous settings back; the first error is the one reported.
    try {
      // An error while restoring is swallowed, so that the rethrow below still reports the one
      // that began it.
      ResetAndApply(previous);
    } catch (...) {
    }
    throw;
  }
}

namespace {
// Splits a connection string into pairs. Everything between the separators
// is kept verbatim: ";" ends a pair and the first "=" ends the name, both
// only outside double quotes and /* */ spans. A doubled double quote inside
// quotes stands for one and does not end the quoted part.
struct PairScanner {
  // Only a reference: the string must outlive the scanner, as the local copy in Parse does.
  const std::string& s;
  size_t pos = 0;
  bool AtEnd() const { return pos >= s.size(); }

  // A value that begins (after blanks) with an apostrophe is quoted up to
  // the matching one ('' stands for one); its separators separate nothing.
  void ReadApostropheQuoted(std::string& out) {
    size_t p = pos;
    while (p < s.size() && static_cast<unsigned char>(s[p]) <= 32) ++p;
    // Nothing has been consumed yet, so ReadUntil reads the value from its start, blanks included.
    if (p >= s.size() || s[p] != '\'') return;
    size_t q = ClosingQuote(p);
    // Blanks and quotes are copied too; Parse trims the value and UnquoteValue strips the quotes
    // later.
    out.append(s, pos, q + 1 - pos);
    pos = q + 1;
  }

  // The quote that closes the one at `open` (a doubled quote stands for
  // one and closes nothing).
  size_t ClosingQuote(size_t open) const {
    const char quote = s[open];
    size_t q = open + 1;
    while (q < s.size()) {
      if (s[q] == quote) {
        if (q + 1 < s.size() && s[q + 1] == quote) {
          // Steps over both quotes. For "a""b" opened at 0, the pair at 2 and 3 is skipped and the
          // closing quote is found at 5.
          q += 2;
          continue;
        }
        return q;
      }
      ++q;
    }
    throw EConnectionStringError("Unterminated quoted value in connection string");
  }

  // Reads up to (not including) a separator from `stops` outside quotes and
  // comments; answers the separator found, or 0 at the end.
  char ReadUntil(std::string& out, bool stopAtEquals) {
    // Leaves pos on the separator, which the caller steps over. For values stopAtEquals is False,
    // so "Filter=a=b" gives the value "a=b".
    while (pos < s.size()) {
      char c = s[pos];
      if (c == ';' || (stopAtEquals && c == '=')) return c;
      if (c == '"') {
        size_t end = ClosingQuote(pos) + 1;
        out.append(s, pos, end - pos);
        pos = end;
        continue;
      }
      if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '*') {
        size_t close = s.find("*/", pos + 2);
        // A comment left open runs to the end of the text, whereas an unclosed quote raises. The
        // comment stays part of the name or value.
        size_t end = close == std::string::npos ? s.size() : close + 2;
        out.append(s, pos, end - pos);
        pos = end;
        continue;
      }
      out += c;
      ++pos;
    }
    return 0;
  }
};
}  // namespace

// Returns the pairs in text order, with names as typed: whether a name is known is decided in
// ApplyParams. "Name=x;;Flag" gives Name with "x" and Flag with an empty value.
TConnectionStringPairs TConnectionStringBuilder::Parse(const std::string& text, bool duplicatesAllowed) {
  // A NUL would end a value (a file name) wherever the system reads it.
  if (text.find('\0') != std::string::npos)
    throw EConnectionStringError("Connection string holds a NUL character");
  TConnectionStringPairs list;
  std::string trimmed = TrimControl(text);
  PairScanner scanner{trimmed};
  while (!scanner.AtEnd()) {
    std::string name;
    char stop = scanner.ReadUntil(name, true);
    std::string value;
    if (stop == '=') {
      // "=5" is an error, while an empty stretch between two separators is skipped below.
      if (TrimControl(name).empty()) throw EConnectionStringError("Connection parameter name missing");
      ++scanner.pos;  // past "="
      scanner.ReadApostropheQuoted(value);
      stop = scanner.ReadUntil(value, false);
    }
    if (stop == ';') ++scanner.pos;
    name = TrimControl(name);
    if (name.empty()) continue;
    // A name followed by ";" without "=" gets an empty value.
    value = TrimControl(value);
    bool quoted = false;
    value = UnquoteValue(value, quoted);
    // Gets the value without its quotes, so the flag is the only sign that it had them.
    CheckParam(name, value, quoted);
    if (!duplicatesAllowed) {
      // Finds the same name only, in whatever ASCII case; two synonyms of one parameter are caught
      // in ApplyParams.
      for (const auto& item : list)
        if (AsciiSameText(item.first, name))
          throw EConnectionStringError(Format(SParameterTwice, name));
    }
    list.emplace_back(name, value);
  }
  return list;
}

// Each step takes out the pairs it knows, so what remains is unknown. Values applied before an
// error stay stored; only SetConnectionString puts the old ones back.
void TConnectionStringBuilder::ApplyConnectionString(const std::string& text) {
  TConnectionStringPairs list = Parse(text, false);
  ApplyParams(list);
  // Tested after this builder's own parameters are stored, so an extension builder that a setter
  // installs on the way still gets its turn.
  if (FExtBuilder) FExtBuilder->ApplyParams(list);
  RemoveExcludedParams(list);
  if (FExtBuilder) FExtBuilder->RemoveExcludedParams(list);
  if (!list.empty())
    throw EConnectionStringError(Format("Connection parameter name is unknown: %s", list.front().first));
}

void TConnectionStringBuilder::ApplyParams(TConnectionStringPairs& list) {
  // A key given under two of its names is given twice.
  std::vector<bool> given(FParams.size(), false);
  // Higher priorities are stored first wherever they stand in the text, so setters of lower ones
  // can count on them. The counter is an int because it ends one below ppLowest.
  for (int p = ppHighest; p >= ppLowest; --p) {
    auto priority = static_cast<TConnectionStringParamPriotity>(p);
    for (size_t i = 0; i < list.size();) {
      // On a match the pair is erased further down and i stays, since the next pair moves into its
      // place.
      int32_t k = FindParamByName(priority, list[i].first);
      if (k < 0) {
        ++i;
        continue;
      }
      if (given[static_cast<size_t>(k)])
        throw EConnectionStringError(Format(SParameterTwice, list[i].first));
      given[static_cast<size_t>(k)] = true;
      // This reference and the index k must survive the setter call, so a setter may not add or
      // delete parameters of this builder.
      const TConnectionStringParam& param = *FParams[k];
      // A hidden parameter is recognised and its pair removed, but its value is dropped without
      // being converted or stored.
      if (!IsParamHidden(param.ParamId)) SetParamValueChecked(param, list[i].second);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Looks only among the parameters of one priority; -1 tells ApplyParams to leave the pair for a
// later round or the extension builder.
int32_t TConnectionStringBuilder::FindParamByName(TConnectionStringParamPriotity priority,
                                                  const std::string& name) const {
  std::string upper = AsciiUpperCase(name);
  for (size_t i = 0; i < FParams.size(); ++i)
    if (FParams[i]->Priority == priority && FParams[i]->HasName(upper)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TConnectionStringBuilder::IndexOfParamId(int32_t id) const {
  for (size_t i = FParams.size(); i-- > 0;)
    if (FParams[i]->ParamId == id) return static_cast<int32_t>(i);
  return -1;
}

// Unlike FindParamByName, disregards the priority; the first match in table order wins.
int32_t TConnectionStringBuilder::IndexOfParamName(const std::string& name) const {
  std::string upper = AsciiUpperCase(name);
  for (size_t i = 0; i < FParams.size(); ++i)
    if (FParams[i]->HasName(upper)) return static_cast<int32_t>(i);
  return -1;
}

// This builder's parameter hides one of the same id further down the chain. The result is borrowed
// and ends when its parameter is replaced or deleted, or its builder freed.
TConnectionStringParam* TConnectionStringBuilder::FindParamById(int32_t id) const {
  int32_t i = IndexOfParamId(id);
  if (i >= 0) return FParams[i].get();
  return FExtBuilder ? FExtBuilder->FindParamById(id) : nullptr;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByNameInChain(const std::string& name) const {
  int32_t i = IndexOfParamName(name);
  if (i >= 0) return FParams[i].get();
  return FExtBuilder ? FExtBuilder->FindParamByNameInChain(name) : nullptr;
}

// The pointers are borrowed, as in FindParamById. An id that both builders hold appears twice,
// this builder's entry first.
std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetAllParams() const {
  std::vector<TConnectionStringParam*> result;
  for (const auto& p : FParams) result.push_back(p.get());
  if (FExtBuilder) {
    auto more = FExtBuilder->GetAllParams();
    result.insert(result.end(), more.begin(), more.end());
  }
  return result;
}

// Uses the same priority order as ApplyParams; within one priority the table order decides.
void TConnectionStringBuilder::WriteParams(std::string& text) {
  for (int p = ppHighest; p >= ppLowest; --p)
    for (const auto& param : FParams)
      if (param->Priority == p && !IsParamHidden(param->ParamId)) WriteParam(text, *param);
}

bool TConnectionStringBuilder::TextInList(const std::vector<std::string>& list, const std::string& text) {
  for (const auto& s : list)
    if (AsciiSameText(s, text)) return true;
  return false;
}
