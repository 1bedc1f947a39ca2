// TReplacementFile: a new file that replaces another by handle (backends: Files_posix.cpp /
// Files_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/Classes.h"

namespace rtl {

// A new file that is to take the place of `target`: created beside it (same folder, so the replace is a
// rename), written and read back through its one handle, and put in the target's place by that same
// handle, never reopened by name. So the bytes checked through it are the bytes installed.
// POSIX: the folder is opened once; the file is created in it with O_EXCL | O_NOFOLLOW (a name someone
// planted, or a link, is never used) and renamed within that folder after checking that the name still
// leads to this descriptor's file. Windows: created with CREATE_NEW, shared for reading only (nobody
// else writes, deletes or renames it while it is open), and renamed by handle
// (SetFileInformationByHandle, FileRenameInfo, replace if exists); a target in use refuses the rename.
// The file is removed when the object goes without Commit.
class TReplacementFile : public TStream {
 public:
  // Raises EFCreateError "Cannot create file "<full target>". <system text>".
  explicit TReplacementFile(const std::string& target);
  ~TReplacementFile() override;
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // Writes the data through to the storage device. EWriteError "Cannot write file "<full target>".
  // <system text>".
  void FlushToDisk();
  // Puts the file in the target's place, durably (POSIX: the target's permission bits carried over,
  // the folder flushed; Windows: the handle flushed). Raises EFCreateError; the target is then as it
  // was. Once committed the object only closes its handle.
  void Commit();

 private:
  struct Impl;
  std::string target_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rtl
