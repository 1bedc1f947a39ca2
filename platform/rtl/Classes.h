// Byte streams: the destination of a retrieval and the input of the digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtl {

enum class SeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes up to count bytes; returns how many were stored (fewer when the medium is full).
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // Cuts or extends the stream.
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Beginning); }
  int64_t Size();
  // Raise EWriteError "Stream write error" / EReadError "Stream read error" when short.
  void WriteBuffer(const void* buffer, size_t count);
  void ReadBuffer(void* buffer, size_t count);
};

class TMemoryStream : public TStream {
 public:
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::string AsString() const { return std::string(data_.begin(), data_.end()); }

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// File stream over the system's file API (backend: Files_posix.cpp / Files_win32.cpp).
class TFileStream : public TStream {
 public:
  enum class Mode {
    // Create or empty the file; read/write; not shared. Failure: EFCreateError
    // "Cannot create file "<full path>". <system text>".
    Create,
    // Open existing for read/write, others may read but not write; position at the end; a missing file
    // is created as with Create. Failure: EFOpenError "Cannot open file "<full path>". <system text>".
    Append,
    // Open existing read-only, shared for reading. Failure: EFOpenError.
    Read,
  };
  TFileStream(const std::string& path, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  // A file that refuses the bytes (full disk or quota, a failing device, the size limit) raises
  // EWriteError "Cannot write file "<full path>". <system text>"; a stream opened for reading stores
  // nothing (returns 0).
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return path_; }
  // The system's handle of the open file (POSIX descriptor, Windows HANDLE), for code that writes to
  // it directly; such code reports what it wrote with WroteThroughHandle.
  std::intptr_t NativeHandle() const;
  // Tells the stream that `count` bytes were written through NativeHandle() at its position.
  void WroteThroughHandle(size_t count);
  // For a file written once, front to back, and flushed with FlushToDisk at the end: from here on the
  // system writes each completed stretch of a few MiB to the disk while the writing goes on, and drops
  // it from its cache once it is there. The final flush then has little left to do, and a large file
  // neither fills the cache nor needs a fresh page of memory for every piece. A write-back failure
  // met on the way is raised by FlushToDisk. Where the system offers no such control (Windows), it
  // changes nothing.
  void SetWriteBehind(bool on);
  // Writes the file's data through to the storage device (fsync / FlushFileBuffers), so that it survives
  // a crash or power loss from here on. Failure: EWriteError "Cannot write file "<full path>". <system
  // text>".
  void FlushToDisk();
  // Closes the file now, reporting what the destructor cannot: some file systems report lost writes only
  // here (EWriteError as for FlushToDisk). Later calls do nothing; other operations then fail.
  void Close();

 protected:
  // Takes over an open handle (POSIX descriptor, Windows HANDLE) of a file opened for reading and
  // writing; `path` is the name its messages give.
  TFileStream(const std::string& path, std::intptr_t handle);

 private:
  struct Impl;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

// File-system operations (same backends).
std::string ExpandFileName(const std::string& path);   // absolute, normalised path
std::string ExtractFilePath(const std::string& path);  // directory part with trailing separator
bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path);  // false on failure, never raises
// Atomically replaces target by source by name (a download uses TReplacementFile, which does it by
// handle). POSIX, durably: source takes the target's permission bits (rwx for owner, group, others; a
// missing target leaves source's own), rename, then the folder is flushed. Windows: MoveFileEx with
// REPLACE_EXISTING (atomic on NTFS; WRITE_THROUGH makes only a move across volumes durable on return,
// not a rename). Flushing source's data first is the caller's part
// (TFileStream::FlushToDisk). Raises EFCreateError "Cannot create file "<full target>". <system text>";
// the target is unchanged then, unless only the folder flush failed (the rename is done, its
// durability unknown).
void ReplaceFile(const std::string& source, const std::string& target);
// Fails early when `target` could not be replaced by a new file beside it: a directory or a special
// file, a file its user may not write (read-only), or a folder that is missing or takes no new file.
// Creates, truncates and changes nothing (POSIX: the target is only looked at, never opened; a symbolic
// link counts as replaceable whatever it points to). Raises EFCreateError "Cannot create file "<full
// target>". <system text>". Windows: a file in use passes when it can be renamed aside (a running
// program, a file held open with delete sharing: TReplacementFile::Commit); one held without delete
// sharing is waited for, with back-off, for about 5 seconds, then raises EFileInUseError.
void ProbeReplaceable(const std::string& target);
// A new, empty, uniquely named file in the directory of `path` (created exclusively); returns its path.
// Raises EFCreateError naming `path` (expanded) when the directory cannot take a file.
std::string CreateSiblingTempFile(const std::string& path);
// The system's text for its last error / an error number, trailing blanks and periods removed.
std::string SysErrorMessage(int systemErrorNumber);
std::string PathDelimiter();

}  // namespace rtl
