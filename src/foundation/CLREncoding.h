// Text encodings: conversion of 8-bit text (normally UTF-8) and UTF-16 text
// to and from byte arrays.
//
// Character indexes into text are 1-based, byte indexes into arrays 0-based.
// Malformed input never raises: what cannot be read or represented becomes
// "?". Ranges outside the text or the array raise ERangeError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using TBytes = std::vector<uint8_t>;

// Converts between UTF-16 and the bytes of one code page (through the
// platform's code-page conversion).
class TCodePageConverter {
public:
  explicit TCodePageConverter(int codePage);
  int CodePage() const { return FCodePage; }
  bool IsSingleByte() const { return FSingleByte; }
  std::u16string Decode(const uint8_t* bytes, size_t count) const;
  std::string EncodeToString(std::u16string_view text) const;

private:
  int FCodePage;
  bool FSingleByte;
};

// True for code pages where every character is one byte.
bool IsSingleByteCodePage(int codePage);

class Encoding {
public:
  virtual ~Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  bool IsSingleByte = false;

  virtual TBytes GetBytes(const std::string& text) const;
  virtual int GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const;
  virtual TBytes GetBytesFromWide(const std::u16string& text) const;
  virtual int GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                                   int byteIndex) const;
  virtual std::string GetString(const TBytes& bytes) const;
  virtual std::string GetStringRange(const TBytes& bytes, int index, int count) const;
  virtual std::u16string GetWideString(const TBytes& bytes) const;
  virtual std::u16string GetWideStringRange(const TBytes& bytes, int index, int count) const;
  virtual int GetMaxByteCount(int charCount) const { return charCount; }
  virtual int GetMaxCharCount(int byteCount) const { return byteCount; }

  // The shared objects (Default and UTF8 are one object).
  static Encoding* Default();
  static Encoding* UTF8();
  static Encoding* ANSI();
  static Encoding* ASCII();
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  // The object for a code page: 1200, 1201, 20127 and 65001 give the shared
  // objects, the process code page the ANSI object, 0 the UTF-8 object; any
  // other known code page a cached CodePageEncoding. nullptr for a code page
  // the platform cannot convert (callers fall back to UTF8()).
  static Encoding* GetEncoding(int codePage);

  static TBytes Convert(const Encoding* source, const Encoding* target, const TBytes& bytes);
  static TBytes Convert(const Encoding* source, const Encoding* target, const TBytes& bytes, int index,
                        int count);

  std::string BytesToString(const TBytes& bytes) const { return GetString(bytes); }
  std::string BytesRangeToString(const TBytes& bytes, int index, int count) const {
    return GetStringRange(bytes, index, count);
  }

protected:
  Encoding() = default;
};

class ANSIEncoding : public Encoding {
public:
  ANSIEncoding();
  TBytes GetBytes(const std::string& text) const override;
  int GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                   int byteIndex) const override;
  TBytes GetBytesFromWide(const std::u16string& text) const override;
  int GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const override;
  std::string GetString(const TBytes& bytes) const override;
  std::string GetStringRange(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideStringRange(const TBytes& bytes, int index, int count) const override;
};

class ASCIIEncoding : public ANSIEncoding {
public:
  ASCIIEncoding() { IsSingleByte = true; }
};

class UnicodeEncoding : public Encoding {
public:
  UnicodeEncoding() = default;
  TBytes GetBytes(const std::string& text) const override;
  int GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                   int byteIndex) const override;
  TBytes GetBytesFromWide(const std::u16string& text) const override;
  int GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const override;
  std::string GetString(const TBytes& bytes) const override;
  std::string GetStringRange(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideStringRange(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return 2 * charCount; }
  int GetMaxCharCount(int byteCount) const override { return byteCount / 2; }
};

class BigEndianUnicodeEncoding : public UnicodeEncoding {
public:
  BigEndianUnicodeEncoding() = default;
  int GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const override;
  std::u16string GetWideStringRange(const TBytes& bytes, int index, int count) const override;
};

class UTF8Encoding : public Encoding {
public:
  UTF8Encoding() = default;
  TBytes GetBytes(const std::string& text) const override;
  int GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                   int byteIndex) const override;
  TBytes GetBytesFromWide(const std::u16string& text) const override;
  int GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const override;
  std::string GetString(const TBytes& bytes) const override;
  std::string GetStringRange(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideStringRange(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return 3 * charCount; }
};

class CodePageEncoding : public Encoding {
public:
  explicit CodePageEncoding(int codePage);
  int CodePage() const { return FConverter.CodePage(); }
  TBytes GetBytes(const std::string& text) const override;
  int GetBytesInto(const std::string& text, int charIndex, int charCount, TBytes& bytes,
                   int byteIndex) const override;
  TBytes GetBytesFromWide(const std::u16string& text) const override;
  int GetBytesFromWideInto(const std::u16string& text, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const override;
  std::string GetString(const TBytes& bytes) const override;
  std::string GetStringRange(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideStringRange(const TBytes& bytes, int index, int count) const override;

private:
  TCodePageConverter FConverter;
};

// Make and free the shared objects (done at load and unload; the accessors
// also make them on first use).
void InitEncodings();
void FinalizeEncodings();
