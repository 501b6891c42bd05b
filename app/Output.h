#pragma once
// The output files of one input, written as a set: all of them complete, or none.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

// An output that cannot be written; Message() is a short text for "tintsep: FILE: ...".
class EOutputError : public Vcl::Exception {
  using Vcl::Exception::Exception;
};

// Returns a short lower-case text for an errno value ("disk full", "permission denied", ...).
std::string ErrnoText(int error);

// Identifies a file independently of the name it is reached by.
struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
};

// A file being written, buffered, that remembers the first system error instead of raising it,
// so that C codecs writing through it see a short count and the caller gets the real reason.
class TFdStream : public Vcl::TStream {
 public:
  TFdStream(int fd, std::string path);
  ~TFdStream() override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, Vcl::TSeekOrigin origin) override;
  std::int64_t GetSize() override;

  // Writes what is buffered, gives the file mode, puts it on the disk (fdatasync) when sync, and
  // closes it; false (with GetError) when anything failed.
  bool Close(mode_t mode, bool sync = true);
  bool Close();  // with the mode of new files, synced
  // Returns the first errno met while writing, reading or closing; 0 when none. A stop request
  // (Ctrl-C) fails the next write with EINTR, so that no encoder goes on for long.
  int GetError() const { return error_; }
  const std::string& GetPath() const { return path_; }
  int GetHandle() const { return fd_; }  // the descriptor, -1 once closed

 private:
  bool Flush();

  int fd_;
  std::string path_;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The new files of one input. Each is created as a hidden temporary file of a short fixed-length
// name, ".tintsep-PID-TAG-NUMBER", in the folder; Commit renames them all into place, and only
// then. Files not committed are removed when the set is destroyed, and an old file of the same name
// is then left as it was. An existing file without a write bit for its owner is read-only, the
// user's "do not touch": it is refused, as is anything but a regular file.
//
// Commit holds the folder's lock (flock on the folder) while it renames, as RecoverFolder does
// while it recovers, so that sets of processes writing the same names never mix. A process killed
// while renaming (SIGKILL, a power cut) leaves a commit record ".tintsep-PID-TAG-NUMBER.commit"
// that lists the set and what each real name was before; RecoverFolder, run by the next process
// that writes into the folder, finishes that set while every real name is still as recorded,
// otherwise removes what is left of it, and removes what dead processes left.
class TOutputSet {
 public:
  // The most files one set holds (a form of ten thousand pictures with every output), which
  // bounds the commit record, as the system's 255 bytes bound each name.
  static constexpr std::size_t kMaxFiles = std::size_t{1} << 16;

  // Writes into folder; refuses any output that is one of the protected files (the inputs). With
  // noClobber, refuses the set when any of its names exists at the moment of renaming.
  TOutputSet(std::string folder, std::vector<TFileId> protectedFiles, bool noClobber = false);

  // Whether every new file is put on the disk before its rename (--sync). Otherwise only a file
  // that replaces an existing one is, with the folder after it: a power cut then never loses what
  // existed, only files this run was making under new names; every failure of the process itself
  // (a kill, a crash, a full disk) still leaves whole sets through the commit record, which needs
  // no sync for that. Process-wide; set before any set is committed.
  static void SetSyncEveryFile(bool sync);
  // Has notice called with the folder's name when a commit or a recovery finds the folder's lock
  // held by another process and waits for it (a stopped tintsep holds it for good); once for each
  // folder in a process. Process-wide; set before any set is committed, and set empty before what
  // notice uses goes.
  static void SetWaitNotice(std::function<void(const std::string& folder)> notice);
  ~TOutputSet();
  TOutputSet(const TOutputSet&) = delete;
  TOutputSet& operator=(const TOutputSet&) = delete;

  // Raises EOutputError when the folder is missing, not a folder, or not writable.
  void CheckFolder() const;
  // Raises EOutputError when the output of that name would overwrite a protected file, a read-only
  // file, or anything but a regular file, or when the name is longer than 255 bytes.
  void CheckTarget(const std::string& name) const;
  // Creates the temporary file for the output of that name (no folder part) and returns its stream,
  // valid until Commit or destruction. Raises EOutputError, also for a file beyond kMaxFiles.
  TFdStream& Create(const std::string& name);
  // Raises EOutputError for the first stream that met an error while written.
  void CheckStreams() const;
  // Closes every file (each keeps the mode of the old file it replaces), puts each on the disk,
  // takes the folder's lock, records the set, and renames each into place; on any failure restores
  // every old file, removes every new one, and raises EOutputError. Raises EInterrupted, changing
  // nothing, when a stop was requested before the renaming began; once begun it is not cut short.
  void Commit();

  // Records the process's file-creation mask, for the outputs' permissions. NOTE: call once before
  // any thread starts, since the mask can only be read by setting it.
  static void InitFileMode();

 private:
  struct TEntry {
    std::string Name;
    std::string TempPath;
    std::unique_ptr<TFdStream> Stream;
  };
  // A file renamed into place, and the link to the old file it replaced (empty when none).
  struct TRenamed {
    std::string Target;
    std::string Backup;
  };
  std::string PathOf(const std::string& name) const;
  [[noreturn]] void FailFrom(const TFdStream& stream) const;
  void RemoveTemps();
  // The steps of Commit.
  void CloseFiles();
  std::string WriteRecord() const;
  void LinkAndRename(std::vector<TRenamed>& renamed);
  void RollBack(const std::vector<TRenamed>& renamed);

  std::string folder_;
  std::vector<TFileId> protected_;
  bool noClobber_;
  bool replaces_ = false;  // a file of the set replaces one: synced, and the folder after
  std::vector<TEntry> entries_;
};

// Writes the commit record of a set about to be renamed, entries being pairs of a temporary's name
// and the real name it goes to (no folder part), and, when sync, puts it on the disk with the
// folder. Raises EOutputError, also for more than TOutputSet::kMaxFiles entries or a name longer
// than 255 bytes (a temporary's longer than tintsep's own), which no reader would take. NOTE: it
// notes what each temporary and each real name is now, so write it before the first rename.
void WriteCommitRecord(const std::string& folder, const std::string& recordName,
                       const std::vector<std::pair<std::string, std::string>>& entries,
                       bool sync = true);

// What RecoverFolder found and did.
struct TRecovery {
  int SetsFinished = 0;    // sets whose renaming a killed process had begun, now complete
  int SetsRolledBack = 0;  // such sets that could not be finished: the old files are back
  int FilesRemoved = 0;    // temporaries, backups and records of processes that are gone
  // A line for each record not obeyed, "PATH: why; what became of it".
  std::vector<std::string> Notes;
};

// Finishes every set left half-renamed in folder by a process that is gone, and removes the hidden
// files of processes that are gone. Files of running processes are left alone. Never raises.
//
// Only this user's own files are acted on, so that in a shared folder (/tmp) nobody else's file
// can make it remove or replace one: a record is obeyed only when it is a regular file that this
// (effective) user owns and nobody else may write, no larger than any record tintsep writes, and
// every temporary it names is one its own process named and this user owns. What else lies under a
// record's name is read no further: this user's is set aside (renamed to NAME.bad, so that later
// runs go on), another user's is left as it is; either way a note says so. Nor are another user's
// leftover temporaries and backups removed.
TRecovery RecoverFolder(const std::string& folder);

// Returns the identity of an existing file, following symbolic links; false when it has none.
bool GetFileId(const std::string& path, TFileId& id);

// Saves bytes as the whole file at path, as every save of a single file does: they go to a new
// hidden file beside it (created, never reached through a link), put on the disk and renamed over
// it, so that a failed save keeps the old file. A replaced file keeps its mode; a symbolic link at
// path stays and the file it points to is replaced. Raises EOutputError naming path when it is not
// a regular file, is read-only, or cannot be written.
void SaveFile(const std::string& path, std::span<const std::uint8_t> bytes);

// What a write to standard output does once a stop (Ctrl-C) is requested.
enum class TAfterStop {
  Stop,          // ends at once: a picture's bytes cut short are of no use anyway
  WriteWhatFits  // goes on while the reader takes bytes without waiting: a report's last lines
};

// Writes all of bytes to fd, standard output, never waiting in write() itself: a wait for a reader
// that does not read (a full pipe) ends when a stop is requested, as reads of standard input do.
// Returns 0, the errno of the write that failed, or EINTR when a stop ended it (part of bytes may
// be written then).
int WriteWatchingStop(int fd, std::string_view bytes, TAfterStop afterStop);

}  // namespace Tintsep
