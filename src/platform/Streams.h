// Streams: a byte sequence with a position.
//
// Read and Write transfer up to count bytes and return how many they moved;
// a short read means the end of the data (a system failure raises, it is
// never reported as a short count). ReadBuffer and WriteBuffer insist on the
// whole count: EReadError "Stream read error" / EWriteError
// "Stream write error" otherwise. Positions and sizes are 64-bit; a seek to
// a negative position raises EStreamError "Invalid stream position".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from the source's position; count 0 copies the whole
  // source from its start. Raises EReadError when the source ends early.
  // Returns the count copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream in a growable memory block. Reads stop at Size (not at the
// capacity); writes beyond Size grow the content, and a gap left by seeking
// past the end reads as zero bytes.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }
  // Growing zero-fills the new bytes; a position beyond the new size moves
  // to the new end.
  void SetSize(int64_t newSize) override;

  // The content (Size bytes; nullptr while nothing was ever allocated).
  uint8_t* Memory() { return FMemory.get(); }
  const uint8_t* Memory() const { return FMemory.get(); }
  int64_t Capacity() const { return FCapacity; }
  // Never below Size.
  void SetCapacity(int64_t capacity);
  // Size and position 0, memory released.
  void Clear();

  // Replaces the content with the whole of source (from its start).
  void LoadFromStream(TStream& source);
  // Writes the whole content to dest at dest's position.
  void SaveToStream(TStream& dest) const;

private:
  void Grow(int64_t needed);

  std::unique_ptr<uint8_t[]> FMemory;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCapacity = 0;
};

// Open modes: one access mode, optionally or-ed with one share mode.
// fmCreate creates or truncates the file and opens it for reading and
// writing. Share modes take a whole-file lock that holds against other opens
// in this process too: fmShareExclusive an exclusive one, fmShareDenyWrite a
// shared one; fmShareDenyNone (and no share mode) takes none.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

// A stream over a POSIX file. Opening fails with EFOpenError
// "Unable to open file "<name>": <reason>" (also for a directory, and when
// the lock is held elsewhere); creating with "Unable to create file ...".
// Read and write failures of the system raise EReadError / EWriteError with
// the reason; a read at the end of the file returns a short count.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights = 0666);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Moves the position to newSize, then cuts or extends the file there.
  void SetSize(int64_t newSize) override;

  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
  int FHandle = -1;
};
