// TReplacementFile: a new file that replaces another by handle (backends: Files_posix.cpp /
// Files_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/Classes.h"

namespace rtl {

void DiscardReplacementFiles();

// A new file that is to take the place of `target`: created once beside it (same folder, so the replace
// is a rename), written and read back through its one handle, and put in the target's place by that
// same handle, never reopened by name. So the bytes checked through it are the bytes installed, and
// the target itself is never opened for writing: until Commit it is the old file, after it the new one.
// As a TFileStream it takes the fast paths into files (bytes moved by the system, write-behind).
//
// POSIX: the folder is opened once. The file is unnamed where the file system allows (O_TMPFILE, mode
// 0600): a process that dies leaves nothing. Elsewhere, and for the moment between linking the
// unnamed file in and renaming it over the target, it has a name "<target name>.<pid>-<6 hex>.tmp",
// created with O_EXCL | O_NOFOLLOW | O_CLOEXEC and mode 0600 (a name someone planted, or a link, is
// never used); the rename checks first that the name still leads to this descriptor's file.
// Windows: "<target>.<pid>-<6 hex>.tmp", created with CREATE_NEW, shared for reading only (nobody
// else writes, deletes or renames it while it is open), and renamed by handle (FileRenameInfo,
// replace if exists).
// Creating one removes the named files of this kind beside the same target that were abandoned (their
// process killed during an earlier download); those still being written are left alone. POSIX: the
// file holds a write lock (open file description) while open, and one nobody holds is abandoned (where
// the file system has no such locks: one whose process is gone). Windows: one whose process is gone.
// Windows also removes the old files that earlier commits put aside ("<target>.old", "<target>.old.<n>",
// see Commit) once nobody uses them, and only while the target exists; one still in use stays.
// The new file is removed when the object goes without Commit.
class TReplacementFile : public TFileStream {
 public:
  // Raises EFCreateError "Cannot create file "<full target>". <system text>".
  explicit TReplacementFile(const std::string& target);
  ~TReplacementFile() override;
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // Writes the data through to the storage device, then puts the file in the target's place, durably.
  // POSIX: the permission bits of the old file (rwx of owner, group, others; set-id and sticky bits
  // dropped) or, without one, those a new file gets under the umask, set through the handle; then the
  // rename (a symbolic link at the target is replaced by the file, its referent left alone) and a
  // flush of the folder (a running program's file is renamed over; it keeps running). Windows: the
  // rename replaces the target; a target that refuses it as in use (a running program, a file another
  // program holds open) is renamed aside to the first free "<target>.old", "<target>.old.1" ..
  // "<target>.old.99" and the new file takes its name, the old one running on from there (put back
  // should the second rename fail). A target that can be neither replaced nor renamed (held open without
  // delete sharing) is tried again with back-off for about 5 seconds, then rtl::EFileInUseError
  // "Cannot create file "<full target>". It is in use by another program (<system text>)". A read-only
  // target or a folder is refused at once. The handle is flushed after the rename. A failure of the data
  // flush raises EWriteError "Cannot write file "<full target>". <system text>" and any other EFCreateError;
  // the target is then as it was, unless only the folder flush failed. Once committed the object only closes
  // its handle.
  void Commit();

 private:
  friend void DiscardReplacementFiles();
  struct Impl;
  static std::unique_ptr<Impl> Create(const std::string& target);
  TReplacementFile(const std::string& target, std::unique_ptr<Impl> impl);
  std::string target_;
  std::unique_ptr<Impl> impl_;
};

// Ends every uncommitted TReplacementFile of this process at once, for a process about to exit on a
// signal or console event: the named ones are removed (unnamed ones vanish with the process); a later
// Commit of one of them fails. Safe to call from any thread but not from a signal handler.
void DiscardReplacementFiles();

}  // namespace rtl
