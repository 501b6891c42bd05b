#include "Output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "Interrupt.h"

namespace Tintsep {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
std::atomic<mode_t> file_mode{0644};

// ---- Hidden names -----------------------------------------------------------------------------
// ".tintsep-PPPPPPPP-TTTTTTTT-NNNNNNNN" (process id, a random tag of this process, a counter) and
// the same with ".old" (a backup link) or ".commit" (a commit record): short and of fixed length,
// so that any legal name can be written, and telling which process made them.

constexpr std::string_view kPrefix = ".tintsep-";
constexpr std::string_view kOld = ".old";
constexpr std::string_view kRecord = ".commit";
constexpr std::size_t kHiddenSize = kPrefix.size() + 3 * 8 + 2;

std::string Hex8(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 15];
  return text;
}

std::uint32_t ProcessTag() {
  static const std::uint32_t tag = [] {
    std::random_device random;
    return static_cast<std::uint32_t>(random());
  }();
  return tag;
}

std::string NewHiddenName() {
  static std::atomic<std::uint32_t> counter{0};
  return std::string(kPrefix) + Hex8(static_cast<std::uint32_t>(getpid())) + "-" +
         Hex8(ProcessTag()) + "-" + Hex8(counter++);
}

bool ParseHex8(std::string_view text, std::uint32_t& value) {
  if (text.size() != 8) return false;
  value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

enum class THiddenKind { None, Temp, Backup, Record };

struct THidden {
  THiddenKind Kind = THiddenKind::None;
  std::uint32_t Pid = 0;
  std::uint32_t Tag = 0;
};

THidden ParseHidden(std::string_view name) {
  THidden hidden;
  if (name.size() < kHiddenSize || !name.starts_with(kPrefix)) return hidden;
  const std::string_view core = name.substr(kPrefix.size(), kHiddenSize - kPrefix.size());
  const std::string_view rest = name.substr(kHiddenSize);
  std::uint32_t number;
  if (core[8] != '-' || core[17] != '-' || !ParseHex8(core.substr(0, 8), hidden.Pid) ||
      !ParseHex8(core.substr(9, 8), hidden.Tag) || !ParseHex8(core.substr(18, 8), number)) {
    return hidden;
  }
  hidden.Kind = rest.empty()      ? THiddenKind::Temp
                : rest == kOld    ? THiddenKind::Backup
                : rest == kRecord ? THiddenKind::Record
                                  : THiddenKind::None;
  return hidden;
}

// True when the process that made a hidden file may still be running. NOTE: a process id is only
// known within its own machine and pid namespace; a folder shared with another machine or container
// may see that one's files as left by a dead process.
bool OwnerIsAlive(const THidden& hidden) {
  const auto self = static_cast<std::uint32_t>(getpid());
  if (hidden.Pid == self) return hidden.Tag == ProcessTag();  // else an earlier process's id
  if (hidden.Pid == 0 || hidden.Pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(hidden.Pid), 0) == 0 || errno == EPERM;
}

// ---- Durability -------------------------------------------------------------------------------

// Puts a file on the disk, where the file system can: some (and devices) cannot, which is no error
// of ours. Files need their bytes and size only (fdatasync); a folder needs its names (fsync).
int SyncError(int fd, bool folder = false) {
  if ((folder ? fsync(fd) : fdatasync(fd)) == 0) return 0;
  const int error = errno;
  return error == EINVAL || error == EROFS || error == ENOTSUP ? 0 : error;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  SyncError(fd, /*folder=*/true);
  close(fd);
}

// The commit record: "tintsep commit 1", the number of files, then each file's temporary and
// final names, then "end"; each field ends with a NUL (the one byte no name holds).
constexpr std::string_view kRecordMagic = "tintsep commit 1";

bool ReadRecord(const std::string& path, std::vector<std::pair<std::string, std::string>>& files) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < (1u << 20);) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return false;  // torn
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 3 || fields[0] != kRecordMagic || fields.back() != "end") return false;
  const std::size_t count = std::strtoul(fields[1].c_str(), nullptr, 10);
  if (fields.size() != 3 + 2 * count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& temp = fields[2 + 2 * i];
    const std::string& name = fields[3 + 2 * i];
    // Only names inside this folder, and only our temporaries as sources.
    if (ParseHidden(temp).Kind != THiddenKind::Temp || name.empty() || name == "." ||
        name == ".." || name.find('/') != std::string::npos) {
      return false;
    }
    files.emplace_back(temp, name);
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ErrnoText(int error) {
  switch (error) {
    case ENOSPC:
      return "disk full";
    case EFBIG:
      return "file too large (disk full or file size limit)";
    case EDQUOT:
      return "disk quota exceeded";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    case ENOENT:
      return "no such file or folder";
    case ENOTDIR:
      return "not a folder";
    case EISDIR:
      return "is a folder";
    case EIO:
      return "input/output error";
    case ENOMEM:
      return "out of memory";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
      return text;
    }
  }
}

bool GetFileId(const std::string& path, TFileId& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// ---- TFdStream ------------------------------------------------------------------------------

TFdStream::TFdStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  buffer_.reserve(kBufferSize);
}

TFdStream::~TFdStream() {
  if (fd_ >= 0) close(fd_);
}

bool TFdStream::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size() && error_ == 0) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  buffer_.clear();
  return error_ == 0;
}

std::int64_t TFdStream::Write(const void* buffer, std::int64_t count) {
  if (error_ == 0 && Interrupted()) error_ = EINTR;
  if (error_ != 0 || fd_ < 0 || count <= 0) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const auto size = static_cast<std::size_t>(count);
  if (buffer_.size() + size > kBufferSize) {
    if (!Flush()) return 0;
  }
  if (size >= kBufferSize) {
    // Large blocks go straight to the file.
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd_, bytes + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return count;
}

std::int64_t TFdStream::Read(void* buffer, std::int64_t count) {
  if (error_ != 0 || fd_ < 0 || count <= 0 || !Flush()) return 0;
  for (;;) {
    const ssize_t n = read(fd_, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) {
      error_ = errno;
      return 0;
    }
  }
}

std::int64_t TFdStream::Seek(std::int64_t offset, Vcl::TSeekOrigin origin) {
  if (fd_ < 0) return -1;
  if (origin == Vcl::TSeekOrigin::soCurrent && offset == 0) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? -1 : at + static_cast<std::int64_t>(buffer_.size());
  }
  if (!Flush()) return -1;
  const int whence = origin == Vcl::TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == Vcl::TSeekOrigin::soCurrent ? SEEK_CUR
                                                             : SEEK_END;
  const off_t at = lseek(fd_, offset, whence);
  if (at < 0 && error_ == 0) error_ = errno;
  return at;
}

std::int64_t TFdStream::GetSize() {
  if (fd_ < 0 || !Flush()) return -1;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    error_ = errno;
    return -1;
  }
  return st.st_size;
}

bool TFdStream::Close() { return Close(file_mode.load()); }

bool TFdStream::Close(mode_t mode) {
  if (fd_ < 0) return error_ == 0;
  Flush();
  if (error_ == 0 && fchmod(fd_, mode) != 0) error_ = errno;
  // On the disk before its name is: a crash must never leave an empty plate under a real name.
  if (error_ == 0) error_ = SyncError(fd_);
  if (close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_ == 0;
}

// ---- TOutputSet -----------------------------------------------------------------------------

void TOutputSet::InitFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  file_mode = 0666 & ~mask;
}

TOutputSet::TOutputSet(std::string folder, std::vector<TFileId> protectedFiles)
    : folder_(std::move(folder)), protected_(std::move(protectedFiles)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

TOutputSet::~TOutputSet() { RemoveTemps(); }

std::string TOutputSet::PathOf(const std::string& name) const {
  return folder_ == "." ? name : folder_ == "/" ? "/" + name : folder_ + "/" + name;
}

void TOutputSet::CheckFolder() const {
  struct stat st;
  if (stat(folder_.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) throw EOutputError("output folder " + folder_ + " does not exist");
    throw EOutputError("output folder " + folder_ + ": " + ErrnoText(error));
  }
  if (!S_ISDIR(st.st_mode)) throw EOutputError("output folder " + folder_ + " is not a folder");
  if (access(folder_.c_str(), W_OK | X_OK) != 0) {
    throw EOutputError("output folder " + folder_ + " is not writable (" + ErrnoText(errno) + ")");
  }
}

void TOutputSet::CheckTarget(const std::string& name) const {
  const std::string path = PathOf(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) throw EOutputError("cannot write " + path + ": it is a folder");
  const TFileId id{st.st_dev, st.st_ino};
  for (const TFileId& input : protected_) {
    if (input == id) throw EOutputError("writing " + path + " would overwrite the input");
  }
}

TFdStream& TOutputSet::Create(const std::string& name) {
  CheckTarget(name);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
    temp = folder_ + "/" + NewHiddenName();
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    throw EOutputError("cannot create a file in output folder " + folder_ + ": " +
                       ErrnoText(error));
  }
  entries_.push_back({name, temp, std::make_unique<TFdStream>(fd, PathOf(name))});
  return *entries_.back().Stream;
}

void TOutputSet::FailFrom(const TFdStream& stream) const {
  throw EOutputError("cannot write " + stream.GetPath() + ": " + ErrnoText(stream.GetError()));
}

void TOutputSet::CheckStreams() const {
  for (const TEntry& entry : entries_) {
    if (entry.Stream && entry.Stream->GetError() != 0) FailFrom(*entry.Stream);
  }
}

void TOutputSet::RemoveTemps() {
  for (TEntry& entry : entries_) {
    entry.Stream.reset();
    if (!entry.TempPath.empty()) unlink(entry.TempPath.c_str());
    entry.TempPath.clear();
  }
}

void TOutputSet::Commit() {
  CheckInterrupted();
  for (TEntry& entry : entries_) {
    // A replaced file keeps its mode, as the platform's own SaveFile does.
    struct stat st;
    const std::string target = PathOf(entry.Name);
    const mode_t mode = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777
                                                                              : file_mode.load();
    if (!entry.Stream->Close(mode)) FailFrom(*entry.Stream);
  }
  // Checked again just before renaming: the inputs may be reached by another name now.
  for (const TEntry& entry : entries_) CheckTarget(entry.Name);

  // The record of the set, on the disk before the first rename, lets the next run finish the set
  // should this process be killed half-way.
  const std::string record = folder_ + "/" + NewHiddenName() + std::string(kRecord);
  {
    std::string bytes = std::string(kRecordMagic) + '\0' + std::to_string(entries_.size()) + '\0';
    for (const TEntry& entry : entries_) {
      bytes += entry.TempPath.substr(entry.TempPath.find_last_of('/') + 1) + '\0';
      bytes += entry.Name + '\0';
    }
    bytes += std::string("end") + '\0';
    const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw EOutputError("cannot create a file in output folder " + folder_ + ": " +
                         ErrnoText(errno));
    }
    TFdStream stream(fd, record);
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (!stream.Close(0600)) {
      unlink(record.c_str());
      throw EOutputError("cannot write in output folder " + folder_ + ": " +
                         ErrnoText(stream.GetError()));
    }
    SyncFolder(folder_);
  }

  // Keep a hard link to each old file, so that a rename failing half-way can put every old file
  // back.
  struct TDone {
    std::string Target;
    std::string Backup;
  };
  std::vector<TDone> done;
  const auto drop_backups = [&] {
    for (const TDone& d : done) {
      if (!d.Backup.empty()) unlink(d.Backup.c_str());
    }
  };
  for (TEntry& entry : entries_) {
    const std::string target = folder_ + "/" + entry.Name;
    std::string backup;
    if (Exists(target)) {
      backup = entry.TempPath + std::string(kOld);
      if (link(target.c_str(), backup.c_str()) != 0) backup.clear();  // no links here: no way back
    }
    if (rename(entry.TempPath.c_str(), target.c_str()) != 0) {
      const int error = errno;
      if (!backup.empty()) unlink(backup.c_str());
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (!it->Backup.empty()) {
          rename(it->Backup.c_str(), it->Target.c_str());
        } else {
          unlink(it->Target.c_str());
        }
      }
      drop_backups();
      RemoveTemps();
      SyncFolder(folder_);
      unlink(record.c_str());
      throw EOutputError("cannot write " + PathOf(entry.Name) + ": " + ErrnoText(error));
    }
    entry.TempPath.clear();
    done.push_back({target, backup});
  }
  SyncFolder(folder_);
  drop_backups();
  unlink(record.c_str());
  RemoveTemps();
}

// ---- Recovery -------------------------------------------------------------------------------

namespace {

enum class TFinish { Nothing, Finished, RolledBack };

// Finishes one recorded set: renames what is left of it into place, or, when that fails, puts the
// old files back.
TFinish FinishSet(const std::string& folder,
                  const std::vector<std::pair<std::string, std::string>>& files) {
  const auto path = [&](const std::string& name) { return folder + "/" + name; };
  TFinish result = TFinish::Nothing;
  for (const auto& [temp, name] : files) {
    if (!Exists(path(temp))) continue;  // renamed before the process died
    // A way back for this one too, should a later one fail.
    const std::string backup = path(temp + std::string(kOld));
    if (Exists(path(name)) && !Exists(backup)) link(path(name).c_str(), backup.c_str());
    if (rename(path(temp).c_str(), path(name).c_str()) != 0) {
      result = TFinish::RolledBack;
      break;
    }
    result = TFinish::Finished;
  }
  if (result == TFinish::RolledBack) {
    for (const auto& [temp, name] : files) {
      if (Exists(path(temp))) {
        unlink(path(temp).c_str());
      } else if (Exists(path(temp + std::string(kOld)))) {
        rename(path(temp + std::string(kOld)).c_str(), path(name).c_str());
      } else {
        unlink(path(name).c_str());  // new, with no old file before it
      }
    }
  }
  SyncFolder(folder);
  for (const auto& [temp, name] : files) unlink(path(temp + std::string(kOld)).c_str());
  return result;
}

std::vector<std::string> HiddenNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(kPrefix)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

}  // namespace

TRecovery RecoverFolder(const std::string& folder) {
  TRecovery recovery;
  // One recovering process at a time per folder; where folders cannot be locked, the second one
  // finds the work done or its renames fail harmlessly.
  const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock >= 0) flock(lock, LOCK_EX);
  // Records first, since they name the temporaries they still need.
  for (const std::string& name : HiddenNames(folder)) {
    const THidden hidden = ParseHidden(name);
    if (hidden.Kind != THiddenKind::Record || OwnerIsAlive(hidden)) continue;
    const std::string record = folder + "/" + name;
    std::vector<std::pair<std::string, std::string>> files;
    // A torn record was never complete on the disk, so no file of it was renamed yet.
    if (ReadRecord(record, files)) {
      const TFinish finish = FinishSet(folder, files);
      if (finish == TFinish::Finished) ++recovery.SetsFinished;
      if (finish == TFinish::RolledBack) ++recovery.SetsRolledBack;
    }
    if (unlink(record.c_str()) == 0) ++recovery.FilesRemoved;
  }
  for (const std::string& name : HiddenNames(folder)) {
    const THidden hidden = ParseHidden(name);
    if (hidden.Kind == THiddenKind::None || hidden.Kind == THiddenKind::Record ||
        OwnerIsAlive(hidden)) {
      continue;
    }
    if (unlink((folder + "/" + name).c_str()) == 0) ++recovery.FilesRemoved;
  }
  if (recovery.FilesRemoved > 0) SyncFolder(folder);
  if (lock >= 0) close(lock);  // and with it the lock
  return recovery;
}

}  // namespace Tintsep
