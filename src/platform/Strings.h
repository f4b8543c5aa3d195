// Text types and code-page conversion.
//
// 8-bit text (std::string) is in the process code page unless a code page is
// given; UTF-16 text is std::u16string. Every conversion between code pages
// goes through this unit. A character that cannot be read or represented
// becomes "?"; conversions never raise for bad text. An unknown code page
// number raises EConvertError.
#pragma once

#include <string>
#include <string_view>

using AnsiString = std::string;
using WideString = std::u16string;

// Code page numbers.
constexpr int CP_ACP = 0;        // the process code page
constexpr int CP_UTF8 = 65001;
constexpr int CP_UTF16LE = 1200;

// The process code page: the codeset of LC_ALL, else LC_CTYPE, else LANG.
// UTF-8 when none names a codeset, or it is C, POSIX or plain ASCII.
int ProcessCodePage();
// Reads the environment again (tests change it).
void ResetProcessCodePage();
// The code page a locale codeset name ("UTF-8", "ISO-8859-1", "GBK", ...)
// stands for; 0 when the name is unknown.
int CodePageFromCodeset(std::string_view codeset);
// The codeset part of a locale name ("de_DE.ISO-8859-1@euro" -> "ISO-8859-1").
std::string LocaleCodeset(std::string_view locale);
// The locale identifier without codeset and modifier ("de_DE"), taken from
// LC_ALL, LC_CTYPE, LANG in that order; empty when none is set.
std::string LocaleIdentifier();

// The iconv name of a code page number; raises EConvertError for an
// unknown code page. CP_ACP resolves to the process code page.
std::string CodePageName(int codePage);
// True when the code page number is known.
bool IsKnownCodePage(int codePage);
// True when every ASCII character is the one byte of its own code in the
// code page, both ways, so that ASCII text converts by copying. Found once
// per code page from its converter (false for an unknown code page).
bool AsciiStandsForItself(int codePage);
// Resolves CP_ACP to the process code page number.
int ResolveCodePage(int codePage);

// A byte the code page leaves undefined becomes `replacement`.
std::u16string AnsiToWide(std::string_view text, int codePage = CP_ACP, char16_t replacement = u'?');
std::string WideToAnsi(std::u16string_view text, int codePage = CP_ACP);
std::u16string Utf8ToWide(std::string_view text);
// Whether the text is well-formed UTF-8 (no overlong form, surrogate,
// code point beyond U+10FFFF or cut-short sequence), which converts to
// UTF-16 one to one.
bool IsWellFormedUtf8(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// Where UTF-8 readers differ. By default a lead byte C0, C1 or F5 and above
// is one unreadable byte, and every code point of a three-byte sequence is
// taken. Whatever the rules, a malformed or cut-short sequence gives one "?"
// and reading goes on with the byte that interrupted it.
struct TUtf8DecodeRules {
  // Every lead byte starts a sequence as long as its leading one bits say
  // (C0 two bytes, F8 five, ...); one that cannot be read gives one "?".
  bool SequenceByLeadingBits = false;
  // The highest code point taken from a three-byte sequence.
  char32_t MaxThreeByte = 0xFFFF;
};
std::u16string Utf8ToWide(std::string_view text, const TUtf8DecodeRules& rules);
// A surrogate without its partner becomes loneSurrogate ("?" by default).
std::string WideToUtf8(std::u16string_view text, std::string_view loneSurrogate);
std::string ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage);
// Process code page <-> UTF-8 (the SQLite and Python boundary).
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

// The text without the spaces and control characters (bytes up to 32) at
// either end.
std::string_view TrimText(std::string_view text);

// ASCII-only case mapping and comparison (bytes 128 and above unchanged).
inline char AsciiUpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
int AsciiCompareText(std::string_view a, std::string_view b);  // <0, 0, >0
bool AsciiSameText(std::string_view a, std::string_view b);
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);
