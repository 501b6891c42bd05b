#pragma once
// Byte streams: files and memory, with the host library's read/write-or-raise calls.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vcl {

// What a Seek offset counts from: the start, the current position or the end.
enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes read and written at a position: the base of files and memory streams.
class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end). A system error raises
  // EReadError with its reason.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns how many were written. A system error before anything was
  // written raises EWriteError with its reason.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves to offset from origin and returns the new position; an impossible position raises
  // EReadError "Stream seek error".
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  // The position (through Seek) and the size in bytes; GetSize seeks to the end and back.
  std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
  virtual std::int64_t GetSize();
  // Returns the open file this stream reads (a POSIX descriptor), for a reader that would rather
  // map the file than copy it; -1, as here, for a stream that is no plain file.
  virtual std::intptr_t GetFileHandle() { return -1; }
  // Read exactly count bytes or raise EReadError "Stream read error".
  void ReadBuffer(void* buffer, std::int64_t count);
  // Write exactly count bytes or raise EWriteError "Stream write error" (with the system's reason).
  void WriteBuffer(const void* buffer, std::int64_t count);
};

// How TFileStream opens its file.
enum TFileMode : unsigned {
  fmOpenRead = 0,
  fmOpenWrite = 1,
  fmOpenReadWrite = 2,
  fmCreate = 0xFF00
};

// A file; fmCreate creates or truncates it (read-write). Raises EFOpenError / EFCreateError with
// the path and the system's reason, e.g. "Cannot open file \"PATH\". No such file or directory";
// a directory fails at once ("Is a directory"). Reads and writes retry on EINTR.
class TFileStream : public TStream {
 public:
  // Opens path with a TFileMode; see above for what it raises.
  TFileStream(const std::string& path, unsigned mode);
  ~TFileStream() override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // The path the stream was opened with, and its file descriptor (a HANDLE on Windows).
  const std::string& GetFileName() const { return path_; }
  std::intptr_t GetHandle() const { return fd_; }
  std::intptr_t GetFileHandle() override { return fd_; }

 private:
  std::string path_;
  std::intptr_t fd_ = -1;  // a file descriptor, or a HANDLE on Windows
};

// A growable block of memory; writing past the end fills the gap with zeros.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  // A stream holding bytes, at position 0.
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Returns every byte the stream holds.
  const std::vector<std::uint8_t>& GetBytes() const { return data_; }
  // Replaces the contents with the file's bytes and goes to position 0; raises as TFileStream does.
  void LoadFromFile(const std::string& path);

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

}  // namespace Vcl
