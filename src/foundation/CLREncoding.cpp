/*
 * Converts text to and from byte arrays in several encodings and hands out the shared objects that
 * do it. Each range operation checks its indexes before it touches the array, and reads of a whole
 * array end up in the range versions, so the bounds rules sit in one place per class. UTF-16 is
 * the common middle form: Convert decodes with the source object and encodes the result with the
 * target. The shared objects live in gEncodings, are built on first use under gEncodingsLock, and
 * stay valid until FinalizeEncodings frees them.
 */
#include "foundation/CLREncoding.h"

#include <cstring>
#include <mutex>

#include "foundation/CRFunctions.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

namespace {

[[noreturn]] void RangeError() { throw ERangeError("Index out of range in text conversion"); }

// Both values are proved non-negative before the casts, and the sum is taken in size_t because two
// large ints could overflow. For 5 bytes, index 3 with count 2 passes (3 + 2 = 5), index 4 with
// count 2 raises.
void CheckBytes(const TBytes& bytes, int index, int count) {
  if (index < 0 || count < 0 || static_cast<size_t>(index) + static_cast<size_t>(count) > bytes.size())
    RangeError();
}

// The unit is the element of S: bytes for std::string, UTF-16 units for std::u16string. With 5
// elements, charIndex 5 and charCount 2 gives 4 + 2 = 6 and raises, while charIndex 6 with
// charCount 0 still passes.
template <class S>
void CheckChars(const S& text, int charIndex, int charCount) {
  if (charIndex < 1 || charCount < 0 ||
      static_cast<size_t>(charIndex - 1) + static_cast<size_t>(charCount) > text.size())
    RangeError();
}

// The whole of data must fit behind byteIndex, otherwise this raises before a byte is written. The
// array is never grown, so callers size it beforehand.
void PutBytes(const std::string& data, TBytes& bytes, int byteIndex) {
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) + data.size() > bytes.size()) RangeError();
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(bytes.data() + byteIndex, data.data(), data.size());
}

TBytes ToBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

std::u16string WideOfAnsi(const std::string& text) { return AnsiToWide(text, CP_ACP); }
std::string AnsiOfWide(const std::u16string& text) { return WideToAnsi(text, CP_ACP); }

}  // namespace

// ---- code-page converter ----

bool IsSingleByteCodePage(int codePage) {
  // Lists the exceptions only, so a number missing here counts as single-byte, even one that is no
  // code page at all.
  switch (codePage) {
    case 932: case 936: case 949: case 950: case 1200: case 1201: case 1361:
    case 12000: case 12001: case 20932: case 20936: case 50220: case 51932: case 51936:
    case 51949: case 52936: case 54936: case 65000: case 65001:
      return false;
    default:
      return true;
  }
}

// FSingleByte is worked out from FCodePage, not from the argument, so it describes the resolved
// page. This relies on FCodePage being declared first in the class.
TCodePageConverter::TCodePageConverter(int codePage)
    : FCodePage(ResolveCodePage(codePage)), FSingleByte(IsSingleByteCodePage(FCodePage)) {
  CodePageName(FCodePage);  // raises for a code page the platform cannot convert
}

std::u16string TCodePageConverter::Decode(const uint8_t* bytes, size_t count) const {
  // Returns before bytes is looked at, so a null pointer with count 0 is fine.
  if (count == 0) return std::u16string();
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), count), FCodePage);
}

std::string TCodePageConverter::EncodeToString(std::u16string_view text) const {
  return WideToAnsi(text, FCodePage);
}

// ---- Encoding base: the abstract operations ----

namespace {
[[noreturn]] void Abstract() { throw EAbstractError("Abstract Error"); }
}  // namespace

// The base operations are not pure virtual: a subclass that leaves one out still compiles, and the
// call raises EAbstractError at run time.
TBytes Encoding::GetBytes(const std::string&) const { Abstract(); }
int Encoding::GetBytesInto(const std::string&, int, int, TBytes&, int) const { Abstract(); }
TBytes Encoding::GetBytesFromWide(const std::u16string&) const { Abstract(); }
int Encoding::GetBytesFromWideInto(const std::u16string&, int, int, TBytes&, int) const { Abstract(); }
std::string Encoding::GetString(const TBytes&) const { Abstract(); }
std::string Encoding::GetStringRange(const TBytes&, int, int) const { Abstract(); }
std::u16string Encoding::GetWideString(const TBytes&) const { Abstract(); }
std::u16string Encoding::GetWideStringRange(const TBytes&, int, int) const { Abstract(); }

// ---- ANSI ----

ANSIEncoding::ANSIEncoding() { IsSingleByte = DefaultAnsiEncoding().IsSingleByte(); }

TBytes ANSIEncoding::GetBytes(const std::string& text) const {
  return ToBytes(DefaultAnsiEncoding().EncodeToString(DecodeUtf8(text)));
}

// Positions count UTF-16 units of the decoded text, not its UTF-8 bytes, and the result counts the
// bytes written. For "aé" (3 bytes of UTF-8, 2 units), charIndex 2 with charCount 1 selects the
// "é".
int ANSIEncoding::GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const {
  // A zero or negative count returns before the checks, so the indexes may then be out of range.
  if (charCount <= 0) return 0;
  std::u16string wide = DecodeUtf8(text);
  CheckChars(wide, charIndex, charCount);
  std::string data =
      DefaultAnsiEncoding().EncodeToString(std::u16string_view(wide).substr(charIndex - 1, charCount));
  PutBytes(data, bytes, byteIndex);
  return static_cast<int>(data.size());
}

TBytes ANSIEncoding::GetBytesFromWide(const std::u16string& text) const { return GetBytes(AnsiOfWide(text)); }

int ANSIEncoding::GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                                       int byteIndex) const {
  return GetBytesInto(AnsiOfWide(text), charIndex, charCount, bytes, byteIndex);
}

std::string ANSIEncoding::GetString(const TBytes& bytes) const {
  return GetStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::string ANSIEncoding::GetStringRange(const TBytes& bytes, int index, int count) const {
  // An empty range is answered before the check, whatever the index; a negative count goes on to
  // CheckBytes and raises.
  if (count == 0) return std::string();
  CheckBytes(bytes, index, count);
  return EncodeUtf8(DefaultAnsiEncoding().Decode(bytes.data() + index, count));
}

std::u16string ANSIEncoding::GetWideString(const TBytes& bytes) const { return DecodeUtf8(GetString(bytes)); }

std::u16string ANSIEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  return DecodeUtf8(GetStringRange(bytes, index, count));
}

// ---- UTF-16 little-endian ----

TBytes UnicodeEncoding::GetBytes(const std::string& text) const { return GetBytesFromWide(WideOfAnsi(text)); }

int UnicodeEncoding::GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                                  int byteIndex) const {
  // charIndex and charCount apply to the converted UTF-16 text, not to the bytes of text.
  return GetBytesFromWideInto(WideOfAnsi(text), charIndex, charCount, bytes, byteIndex);
}

TBytes UnicodeEncoding::GetBytesFromWide(const std::u16string& text) const {
  // Two bytes for each UTF-16 unit, so a character stored as a surrogate pair takes four.
  TBytes bytes(2 * text.size());
  // A virtual call: the big-endian subclass gets its own byte order here without overriding this
  // method. Likewise GetWideString reaches the subclass through GetWideStringRange.
  if (!text.empty()) GetBytesFromWideInto(text, 1, static_cast<int>(text.size()), bytes, 0);
  return bytes;
}

int UnicodeEncoding::GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                                          int byteIndex) const {
  if (charCount <= 0) return 0;
  CheckChars(text, charIndex, charCount);
  // The room for all units is checked up front, so the loop can index freely and a short array is
  // left unchanged.
  CheckBytes(bytes, byteIndex, 2 * charCount);
  for (int i = 0; i < charCount; ++i) {
    char16_t c = text[charIndex - 1 + i];
    // Low byte first: U+20AC is stored as AC 20.
    bytes[byteIndex + 2 * i] = static_cast<uint8_t>(c & 0xFF);
    bytes[byteIndex + 2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
  return 2 * charCount;
}

std::string UnicodeEncoding::GetString(const TBytes& bytes) const { return AnsiOfWide(GetWideString(bytes)); }

std::string UnicodeEncoding::GetStringRange(const TBytes& bytes, int index, int count) const {
  return AnsiOfWide(GetWideStringRange(bytes, index, count));
}

std::u16string UnicodeEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::u16string UnicodeEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  if (count == 0) return std::u16string();
  CheckBytes(bytes, index, count);
  // An odd last byte is dropped without an error: count 5 gives 2 units and ignores the fifth
  // byte.
  std::u16string out(count / 2, u'\0');
  for (int i = 0; i < count / 2; ++i)
    out[i] = static_cast<char16_t>(bytes[index + 2 * i] | (bytes[index + 2 * i + 1] << 8));
  return out;
}

// ---- UTF-16 big-endian ----

int BigEndianUnicodeEncoding::GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount,
                                                   TBytes& bytes, int byteIndex) const {
  // The base call does the range checks and writes little-endian bytes, which are then swapped
  // where they stand. U+20AC goes in as AC 20 and ends as 20 AC. The qualified name is needed, as
  // a plain call would come back to this method.
  int n = UnicodeEncoding::GetBytesFromWideInto(text, charIndex, charCount, bytes, byteIndex);
  SwapBytePairs(bytes.data() + byteIndex, n);
  return n;
}

std::u16string BigEndianUnicodeEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  if (count == 0) return std::u16string();
  CheckBytes(bytes, index, count);
  // Reads high byte first, so 20 AC becomes 0x20 << 8 | 0xAC = 0x20AC. As in the base class, an
  // odd last byte is dropped.
  std::u16string out(count / 2, u'\0');
  for (int i = 0; i < count / 2; ++i)
    out[i] = static_cast<char16_t>((bytes[index + 2 * i] << 8) | bytes[index + 2 * i + 1]);
  return out;
}

// ---- UTF-8 ----

TBytes UTF8Encoding::GetBytes(const std::string& text) const { return ToBytes(text); }

// Here a position is a byte of the UTF-8 text, so a range can cut a character in two: "é" is 2
// bytes, and charCount 1 copies just the first.
int UTF8Encoding::GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const {
  if (charCount <= 0) return 0;
  CheckChars(text, charIndex, charCount);
  PutBytes(text.substr(charIndex - 1, charCount), bytes, byteIndex);
  return charCount;
}

TBytes UTF8Encoding::GetBytesFromWide(const std::u16string& text) const { return ToBytes(EncodeUtf8(text)); }

int UTF8Encoding::GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                                       int byteIndex) const {
  if (charCount <= 0) return 0;
  CheckChars(text, charIndex, charCount);
  // Positions are UTF-16 units here, and the encoded length can differ from charCount: one unit
  // U+20AC becomes 3 bytes. Hence the result is data.size().
  std::string data = EncodeUtf8(std::u16string_view(text).substr(charIndex - 1, charCount));
  // Tested ahead of PutBytes so that a bad buffer position raises a plain Exception with this
  // message instead of ERangeError.
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) + data.size() > bytes.size())
    throw Exception("Invalid buffer length");
  PutBytes(data, bytes, byteIndex);
  return static_cast<int>(data.size());
}

std::string UTF8Encoding::GetString(const TBytes& bytes) const {
  return GetStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::string UTF8Encoding::GetStringRange(const TBytes& bytes, int index, int count) const {
  if (count == 0) return std::string();
  CheckBytes(bytes, index, count);
  // The bytes are copied as they are, with no check that they form valid UTF-8.
  return std::string(reinterpret_cast<const char*>(bytes.data()) + index, count);
}

std::u16string UTF8Encoding::GetWideString(const TBytes& bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::u16string UTF8Encoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  if (count == 0) return std::u16string();
  CheckBytes(bytes, index, count);
  return DecodeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + index, count));
}

// ---- any code page ----

CodePageEncoding::CodePageEncoding(int codePage) : FConverter(codePage) { IsSingleByte = FConverter.IsSingleByte(); }

TBytes CodePageEncoding::GetBytes(const std::string& text) const { return GetBytesFromWide(WideOfAnsi(text)); }

int CodePageEncoding::GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                                   int byteIndex) const {
  return GetBytesFromWideInto(WideOfAnsi(text), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytesFromWide(const std::u16string& text) const {
  if (text.empty()) return TBytes();
  return ToBytes(FConverter.EncodeToString(text));
}

int CodePageEncoding::GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount,
                                           TBytes& bytes, int byteIndex) const {
  if (charCount <= 0) return 0;
  CheckChars(text, charIndex, charCount);
  std::string data = FConverter.EncodeToString(std::u16string_view(text).substr(charIndex - 1, charCount));
  PutBytes(data, bytes, byteIndex);
  return static_cast<int>(data.size());
}

std::string CodePageEncoding::GetString(const TBytes& bytes) const { return AnsiOfWide(GetWideString(bytes)); }

std::string CodePageEncoding::GetStringRange(const TBytes& bytes, int index, int count) const {
  return AnsiOfWide(GetWideStringRange(bytes, index, count));
}

std::u16string CodePageEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::u16string CodePageEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  // A negative count gives an empty string here, while the other classes raise ERangeError for it.
  if (count <= 0) return std::u16string();
  CheckBytes(bytes, index, count);
  return FConverter.Decode(bytes.data() + index, count);
}

// ---- shared objects ----

namespace {

struct SharedEncodings {
  std::unique_ptr<ASCIIEncoding> Ascii;
  std::unique_ptr<UnicodeEncoding> Unicode;
  std::unique_ptr<BigEndianUnicodeEncoding> BigEndian;
  std::unique_ptr<UTF8Encoding> Utf8;
  std::unique_ptr<ANSIEncoding> Ansi;
  // Holds pointers rather than objects, so an encoding already handed out keeps its address when
  // the list grows.
  std::vector<std::unique_ptr<CodePageEncoding>> CodePages;
};

std::recursive_mutex gEncodingsLock;
std::unique_ptr<SharedEncodings> gEncodings;

SharedEncodings& Shared() {
  std::lock_guard<std::recursive_mutex> guard(gEncodingsLock);
  if (!gEncodings) {
    // Built in a local and moved in at the end: if a constructor raises, gEncodings stays empty
    // and the next call starts again.
    auto e = std::make_unique<SharedEncodings>();
    e->Ascii = std::make_unique<ASCIIEncoding>();
    e->Unicode = std::make_unique<UnicodeEncoding>();
    e->BigEndian = std::make_unique<BigEndianUnicodeEncoding>();
    e->Utf8 = std::make_unique<UTF8Encoding>();
    e->Ansi = std::make_unique<ANSIEncoding>();
    gEncodings = std::move(e);
  }
  return *gEncodings;
}

}  // namespace

void InitEncodings() { Shared(); }

// Every pointer obtained from the accessors or GetEncoding dangles after this. A later accessor
// call builds a new set with other addresses.
void FinalizeEncodings() {
  std::lock_guard<std::recursive_mutex> guard(gEncodingsLock);
  gEncodings.reset();
}

Encoding* Encoding::Default() { return Shared().Utf8.get(); }
Encoding* Encoding::UTF8() { return Shared().Utf8.get(); }
Encoding* Encoding::ANSI() { return Shared().Ansi.get(); }
Encoding* Encoding::ASCII() { return Shared().Ascii.get(); }
Encoding* Encoding::Unicode() { return Shared().Unicode.get(); }
Encoding* Encoding::BigEndianUnicode() { return Shared().BigEndian.get(); }

Encoding* Encoding::GetEncoding(int codePage) {
  SharedEncodings& e = Shared();
  switch (codePage) {
    case 0: return e.Utf8.get();  // the default of older files: read as UTF-8
    case 1200: return e.Unicode.get();
    case 1201: return e.BigEndian.get();
    case 20127: return e.Ascii.get();
    case 65001: return e.Utf8.get();
    default: break;
  }
  // Comes after the switch, so a process code page of 65001 yields the UTF-8 object and not the
  // ANSI one.
  if (codePage == ProcessCodePage()) return e.Ansi.get();
  // Search and insertion share one lock, so two threads asking for the same page get the same
  // object.
  std::lock_guard<std::recursive_mutex> guard(gEncodingsLock);
  for (const auto& cp : e.CodePages)
    if (cp->CodePage() == codePage) return cp.get();
  if (codePage < 0 || !IsKnownCodePage(codePage)) return nullptr;
  // Made before it is added, so a constructor that raises leaves the list as it was.
  e.CodePages.push_back(std::make_unique<CodePageEncoding>(codePage));
  return e.CodePages.back().get();
}

TBytes Encoding::Convert(const Encoding* source, const Encoding* target, const TBytes& bytes) {
  return Convert(source, target, bytes, 0, static_cast<int>(bytes.size()));
}

TBytes Encoding::Convert(const Encoding* source, const Encoding* target, const TBytes& bytes, int index,
                         int count) {
  // Compares objects, not code pages. The bytes are copied without decoding, so malformed
  // sequences and an odd last byte survive, which they may not on the way through UTF-16.
  if (source == target) {
    CheckBytes(bytes, index, count);
    return TBytes(bytes.begin() + index, bytes.begin() + index + count);
  }
  return target->GetBytesFromWide(source->GetWideStringRange(bytes, index, count));
}
