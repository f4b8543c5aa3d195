// Shared (reference-counted) objects and long values.
//
// TSharedObject is the counted base of everything a record slot refers to
// (blobs, variant holders, object types). A TBlob shows one TCRBlobData,
// the content: a list of pieces, each a TPieceHeader followed by a data area
// that may be only partly used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memdata/MemLayout.h"
#include "platform/Streams.h"
#include "platform/Variant.h"
#include "platform/Strings.h"

// Internal consistency checks of this unit report the unit name MemData.
[[noreturn]] void MemDataAssertionFailed(const std::string& message, int line);
#define MEM_ASSERT(cond) \
  do { if (!(cond)) ::MemDataAssertionFailed(std::string(), __LINE__); } while (0)
#define MEM_ASSERT_MSG(cond, msg) \
  do { if (!(cond)) ::MemDataAssertionFailed((msg), __LINE__); } while (0)

class TSharedObject {
public:
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  // Class name used in messages ("TBlob.Free RefCount = 0").
  virtual const char* ClassName() const { return "TSharedObject"; }

  int32_t RefCount() const { return FRefCount; }
  void AddRef();
  // Drops one reference; the last one destroys the object. A count of 0 or
  // less is an internal error naming the class and the count.
  void Free();
  void Release() { Free(); }
  // What a record slot stores for the object: the object itself.
  void* GetHandle() { return this; }
  static TSharedObject* FromHandle(void* handle) { return static_cast<TSharedObject*>(handle); }
  // "Invalid SharedObject" when the object holds no reference.
  void CheckValid() const;

  // In variants a shared object travels as kind 0x400D (by reference,
  // interface pointer) whose pointer is the object; no reference is added.
  static Variant ToVariant(TSharedObject* obj) { return Variant::ByRef(varByRef | varUnknown, obj); }
  // nil for Empty, Null or a nil pointer; "Invalid SharedObject" for a
  // variant of any other kind.
  static TSharedObject* FromVariant(const Variant& v);

  // Releases `obj` when not nil (Free() on a nil pointer does nothing).
  static void FreeObject(TSharedObject* obj) {
    if (obj) obj->Free();
  }

protected:
  virtual ~TSharedObject();
  int32_t FRefCount = 1;
};

class TCRBlobData : public TSharedObject {
public:
  static constexpr int32_t DefaultPieceSize = 65536 - PieceHeaderSize;        // 65502
  static constexpr int32_t DefaultLargePieceSize = 17 * 65536 - PieceHeaderSize;  // 1114078

  TCRBlobData() = default;
  const char* ClassName() const override { return "TCRBlobData"; }

  virtual uint32_t GetSize() const;
  virtual void SetSize(uint32_t newSize);
  virtual void Clear();
  virtual void Truncate(uint32_t newSize);
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest) const;
  virtual void Write(uint32_t position, uint32_t count, const void* source);

  bool IsEmpty() const { return !FFirstPiece || FFirstPiece->Used == 0; }
  bool GetIsNull() const { return FIsNull && IsEmpty(); }
  bool IsNullMark() const { return FIsNull; }
  void SetIsNullMark(bool v) { FIsNull = v; }

  int32_t PieceSize() const { return FPieceSize; }
  void SetPieceSize(int32_t v) { FPieceSize = v; }
  int32_t LargePieceSize() const { return FLargePieceSize; }
  void SetLargePieceSize(int32_t v) { FLargePieceSize = v; }
  int32_t GetMaxPieceSize() const { return FPieceSize > FLargePieceSize ? FPieceSize : FLargePieceSize; }

  PPieceHeader FirstPiece() const { return FFirstPiece; }
  int PieceCount() const;

  // Piece operations for readers that fill pieces directly.
  static PPieceHeader AllocPiece(int32_t size);
  void AppendPiece(PPieceHeader piece);
  void RemovePiece(PPieceHeader piece);
  void DeletePiece(PPieceHeader piece);
  void ReallocPiece(PPieceHeader& piece, int32_t newSize);
  void TrimPiece(PPieceHeader& piece);
  void TrimPieces();
  void CompactPieces(uint32_t size);
  // Moves the present pieces into `dest` (the rollback copy) and keeps the
  // value in one new compact piece.
  void CopyTo(TCRBlobData* dest);

  static uint8_t* GetPieceData(PPieceHeader piece) { return PieceData(piece); }
  static PPieceHeader GetNextPiece(PPieceHeader piece) { return piece ? piece->Next : nullptr; }
  static int32_t* GetPieceUsedPtr(PPieceHeader piece) { return piece ? &piece->Used : nullptr; }

  // Line-break conversion of the whole value.
  void AddCRAnsi();
  void AddCRWide();
  void RemoveCRAnsi();
  void RemoveCRWide();

  // Text sizes and positions between the process code page and UTF-16.
  uint32_t GetAnsiSizeOfWide() const;
  uint32_t GetWideSizeOfAnsi() const;
  // A position inside a character raises "Invalid BLOB position", unless
  // roundUp is set: then the position after that character is answered.
  uint32_t AnsiPosToWidePos(uint32_t position, bool roundUp = false) const;
  uint32_t WidePosToAnsiPos(uint32_t position, bool roundUp = false) const;

  // The whole value as bytes.
  std::string AsBytes() const;

protected:
  ~TCRBlobData() override;

private:
  uint64_t Identity() const { return reinterpret_cast<uint64_t>(this); }
  void FreeAllPieces();
  void ReplaceContent(const std::string& bytes, int32_t pieceSize);

  PPieceHeader FFirstPiece = nullptr;
  int32_t FPieceSize = DefaultPieceSize;
  int32_t FLargePieceSize = DefaultLargePieceSize;
  bool FIsNull = true;
};

class TBlob : public TSharedObject {
public:
  explicit TBlob(bool isUnicode = false);
  const char* ClassName() const override { return "TBlob"; }

  bool IsUnicode() const { return FIsUnicode; }
  virtual void SetIsUnicode(bool value);
  bool RollbackEnabled() const { return FRollbackEnabled; }
  void EnableRollback() { FRollbackEnabled = true; }
  bool HasRollback() const { return FRollback != nullptr; }
  TCRBlobData* RollbackData() const { return FRollback; }

  virtual TBlob* NewBlob() const;
  virtual TCRBlobData* CreateData() const;
  virtual void BeforeRead() {}
  virtual void SaveRollback();
  void CheckCached() const;
  void CheckValid() const;

  virtual uint32_t GetDataSize();
  virtual void SetDataSize(uint32_t size);
  virtual uint32_t GetAnsiTextSize();
  virtual uint32_t GetWideTextSize();
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest);
  virtual void Write(uint32_t position, uint32_t count, const void* source);
  virtual void Clear();
  virtual void Truncate(uint32_t size);
  virtual void CompactPieces(uint32_t size);
  virtual void Commit();
  virtual void Cancel();

  bool GetUseRollback() const { return FSavedData != nullptr; }
  void SetUseRollback(bool value);

  TBlob* Clone(bool fromRollback = false, bool withData = true);
  // The content object shown; blobs that share one show and change one value.
  TCRBlobData* GetData() const { return FData; }
  void SetData(TCRBlobData* content);
  void AssignData(TBlob* source) { SetData(source->GetData()); }
  // Copies the content of `source` (nothing when both show one content).
  void CopyFrom(TBlob* source);
  void Assign(TBlob* source) { CopyFrom(source); }

  bool IsEmpty();
  bool IsNull();

  PPieceHeader GetFirstPiece() const { return FData->FirstPiece(); }
  // Data and used size of the first piece (nil and 0 without pieces).
  const uint8_t* FirstPieceData() const { return PieceData(FData->FirstPiece()); }
  int32_t FirstPieceUsed() const { return FData->FirstPiece() ? FData->FirstPiece()->Used : 0; }
  static PPieceHeader AllocPiece(int32_t size) { return TCRBlobData::AllocPiece(size); }
  void AppendPiece(PPieceHeader piece) { FData->AppendPiece(piece); }
  void ReallocPiece(PPieceHeader& piece, int32_t size) { FData->ReallocPiece(piece, size); }
  void DeletePiece(PPieceHeader piece) { FData->DeletePiece(piece); }
  void RemovePiece(PPieceHeader piece) { FData->RemovePiece(piece); }
  void TrimPiece(PPieceHeader& piece) { FData->TrimPiece(piece); }
  void TrimPieces() { FData->TrimPieces(); }
  int32_t GetPieceSize() const { return FData->PieceSize(); }
  void SetPieceSize(int32_t v) { FData->SetPieceSize(v); }
  int32_t GetMaxPieceSize() const { return FData->GetMaxPieceSize(); }
  void SetLargePieceSize(int32_t v) { FData->SetLargePieceSize(v); }

  // Text and bytes. 8-bit content is text in the process code page (or
  // bytes); every 8-bit/UTF-16 conversion of a blob uses that code page.
  AnsiString GetAsString();
  AnsiString GetAsAnsiString() { return GetAsString(); }
  void SetAsString(const AnsiString& value);
  void SetAsAnsiString(const AnsiString& value) { SetAsString(value); }
  WideString GetAsWideString();
  void SetAsWideString(const WideString& value);
  std::vector<uint8_t> GetAsBytes();
  void SetAsBytes(const void* data, size_t size);
  void SetAsBytes(const std::vector<uint8_t>& value) { SetAsBytes(value.data(), value.size()); }

  // Replaces the content with the whole stream (from its start); a stream
  // that delivers fewer bytes than its size raises EReadError after what
  // was read is kept.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  void AddCR();
  void RemoveCR();

  uint32_t AnsiPosToWidePos(uint32_t position, bool roundUp = false);
  uint32_t WidePosToAnsiPos(uint32_t position, bool roundUp = false);

protected:
  ~TBlob() override;

private:
  void SaveRollbackIfNeeded() {
    if (FRollbackEnabled && !FRollback) SaveRollback();
  }

  TCRBlobData* FData = nullptr;
  bool FIsUnicode = false;
  bool FRollbackEnabled = false;
  TCRBlobData* FRollback = nullptr;
  TCRBlobData* FSavedData = nullptr;
  uint8_t FValidMark = 0;
};

// The blob class record sets create for blob fields; behaves as TBlob.
class TCompressedBlob : public TBlob {
public:
  explicit TCompressedBlob(bool isUnicode = false) : TBlob(isUnicode) {}
  const char* ClassName() const override { return "TCompressedBlob"; }
};

// Whether the process code page encodes characters in more than one byte.
bool IsMultiByteCodePage(int codePage);
