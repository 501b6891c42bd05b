#include "Output.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <type_traits>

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

// Writes all of bytes; 0 or the errno of the write that failed. Not cut short by a stop request:
// what calls it has begun what must finish.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// ---- Files and names --------------------------------------------------------------------------

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Why an existing file may not be replaced, empty when it may. A file without a write bit for its
// owner is the user's "do not touch", as cp and ImageMagick take it; the bits decide, since for
// root access() allows everything.
std::string RefusalOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if ((st.st_mode & S_IWUSR) == 0) return "it is read-only";
  return {};
}

// The mode a file replacing path gets: the old file's, as the platform's own SaveFile does, or that
// of new files.
mode_t ModeFor(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777
                                                             : file_mode.load();
}

// Creates a new hidden file in folder, never one reached through a link; returns its descriptor, or
// -1 with errno, and its path.
int CreateHidden(const std::string& folder, std::string& path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    path = folder + "/" + NewHiddenName();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Renames from to to. Without replace it fails with EEXIST when to exists, however new: the file
// system checks at the rename itself.
bool MoveInto(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without it: a new link cannot replace either.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP) return false;
  // Nor links: checked under the folder's lock, which is the best left.
  if (Exists(to)) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

// Holds the folder's lock while it lives: a folder's commits and its recovery, in any process, one
// at a time. Where the folder cannot be locked (some network file systems) nothing is held. Raises
// EInterrupted, holding nothing, when a stop is requested while it waits.
class TFolderLock {
 public:
  // NOTE: this process's own threads queue on a mutex first, since between them a polled flock
  // would only add waits.
  explicit TFolderLock(const std::string& folder)
      : threads_(ThreadsMutex()), fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    // Signals restart a blocking flock, so a stop is watched for beside it.
    const int stop = InterruptFd();
    bool waiting = false;
    for (;;) {
      if (flock(fd_, waiting && stop < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;
      if (!waiting) {
        // A stopped process holds it for good: without a word this run would seem to hang.
        waiting = true;
        TellWaiting(folder);
        continue;
      }
      pollfd wake{stop, POLLIN, 0};
      poll(&wake, 1, 10);
      if (Interrupted()) {
        close(fd_);
        throw EInterrupted();
      }
    }
    close(fd_);
    fd_ = -1;
  }
  ~TFolderLock() {
    if (fd_ >= 0) close(fd_);  // and with it the lock
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  static std::mutex& ThreadsMutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Guarded by ThreadsMutex.
  static std::function<void(const std::string&)>& WaitNotice() {
    static std::function<void(const std::string&)> notice;
    return notice;
  }

 private:
  // Once for each folder: a run that waits again there has been told why already.
  static void TellWaiting(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    static std::set<std::string> told;
    if (WaitNotice() && told.insert(folder).second) WaitNotice()(folder);
  }

  std::lock_guard<std::mutex> threads_;
  int fd_;
};

// ---- The commit record ------------------------------------------------------------------------
// "tintsep commit 2", the number of files, then for each file its temporary's name, its real name,
// the temporary's state and the real name's state before the set, then "end"; each field ends with
// a NUL (the one byte no name holds). A state is "-" for no file, else the inode, size and
// modification time (seconds and nanoseconds) of what the name reaches: a rename keeps them, a
// later writer changes them.

constexpr std::string_view kRecordMagic = "tintsep commit 2";

template <typename T>
constexpr std::size_t MaxDigits() {
  return static_cast<std::size_t>(std::numeric_limits<T>::digits10) + 1 + std::is_signed_v<T>;
}

constexpr std::size_t kMaxStateBytes = MaxDigits<ino_t>() + MaxDigits<off_t>() +
                                       MaxDigits<decltype(timespec::tv_sec)>() +
                                       MaxDigits<decltype(timespec::tv_nsec)>() + 3;

// The largest record WriteCommitRecord writes: its limits are the set's and the names'.
constexpr std::size_t kMaxRecordBytes =
    kRecordMagic.size() + 1 + MaxDigits<std::size_t>() + 1 +
    TOutputSet::kMaxFiles * (kHiddenSize + 1 + NAME_MAX + 1 + 2 * (kMaxStateBytes + 1)) + 4;

std::string StateOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "-" : "?";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec);
}

// True when path is as state says; a state that could not be seen ("?") never is.
bool IsInState(const std::string& path, const std::string& state) {
  return state != "?" && StateOf(path) == state;
}

struct TRecordFile {
  std::string Temp;
  std::string Name;
  std::string TempState;
  std::string NameState;  // before the set
};

// Unusable: this user's but not to be obeyed; Foreign: another user's, never touched.
enum class TRecordKind { Whole, Torn, Unusable, Foreign };

// What reading a record found; Why tells what makes an unusable one so.
struct TRecordRead {
  TRecordKind Kind = TRecordKind::Unusable;
  std::string Why;
};

TRecordRead Unusable(std::string why) { return {TRecordKind::Unusable, std::move(why)}; }

// What another user left in a shared folder (/tmp) must never make this run remove or replace a
// file; nor what another user could write.
bool IsOthers(const struct stat& st) { return st.st_uid != geteuid(); }
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// True for a name of a file in the folder itself that no hidden file of tintsep has.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && ParseHidden(name).Kind == THiddenKind::None;
}

// Takes the fields of a record of the process that record tells of. A kill or a power cut while
// it was written leaves the start of one, torn: no file of its set was renamed yet.
TRecordRead ParseRecord(std::string_view all, const THidden& record,
                        std::vector<TRecordFile>& files) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  for (std::size_t end; (end = all.find('\0', at)) != std::string_view::npos; at = end + 1) {
    fields.push_back(all.substr(at, end - at));
  }
  const std::string_view rest = all.substr(at);  // a field cut short
  const auto torn = [] { return TRecordRead{TRecordKind::Torn, {}}; };
  const auto foreign = [] { return Unusable("not a commit record that tintsep wrote"); };
  if (fields.empty()) return kRecordMagic.starts_with(rest) ? torn() : foreign();
  if (fields[0] != kRecordMagic) return foreign();
  if (fields.size() < 2) return torn();
  std::size_t count = 0;
  const char* const last = fields[1].data() + fields[1].size();
  if (const auto [end, error] = std::from_chars(fields[1].data(), last, count);
      fields[1].empty() || error != std::errc() || end != last || count > TOutputSet::kMaxFiles) {
    return foreign();
  }
  for (std::size_t i = 0, first = 2; i < count; ++i, first += 4) {
    // Only its own process's temporaries, and only names inside this folder.
    if (fields.size() > first) {
      const THidden temp = ParseHidden(fields[first]);
      if (temp.Kind != THiddenKind::Temp || temp.Pid != record.Pid || temp.Tag != record.Tag) {
        return Unusable("it names files that are not its own temporaries");
      }
    }
    if (fields.size() > first + 1 && !IsPlainName(fields[first + 1])) {
      return Unusable("it names files outside its folder or of tintsep's own");
    }
    if (fields.size() < first + 4) return torn();
    files.push_back({std::string(fields[first]), std::string(fields[first + 1]),
                     std::string(fields[first + 2]), std::string(fields[first + 3])});
  }
  const std::size_t end = 2 + 4 * count;
  if (fields.size() == end) return std::string_view("end").starts_with(rest) ? torn() : foreign();
  if (fields.size() != end + 1 || fields[end] != "end" || !rest.empty()) return foreign();
  return {TRecordKind::Whole, {}};
}

// Reads the record at path, of the process that record tells of: no more of it than one byte
// past the largest record tintsep writes, so that no file of that name can take all memory.
TRecordRead ReadRecord(const std::string& path, const THidden& record,
                       std::vector<TRecordFile>& files) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return {TRecordKind::Torn, {}};  // gone: nothing to finish
    if (lstat(path.c_str(), &st) == 0 && IsOthers(st)) return {TRecordKind::Foreign, {}};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return Unusable("not a regular file");
    }
    return Unusable("cannot be read (" + ErrnoText(error) + ")");
  }
  const std::string too_big =
      "larger than any commit record (" + std::to_string(kMaxRecordBytes) + " bytes)";
  std::string why;
  std::string bytes;
  if (fstat(fd, &st) != 0) {
    why = "cannot be read (" + ErrnoText(errno) + ")";
  } else if (IsOthers(st)) {
    close(fd);
    return {TRecordKind::Foreign, {}};
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if ((st.st_mode & kOthersWrite) != 0) {
    why = "writable by others than its owner";
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) {
    why = too_big;
  } else {
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buffer[65536];
    while (bytes.size() <= kMaxRecordBytes) {
      const std::size_t want = std::min(sizeof buffer, kMaxRecordBytes + 1 - bytes.size());
      const ssize_t n = read(fd, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = "cannot be read (" + ErrnoText(errno) + ")";
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (why.empty() && bytes.size() > kMaxRecordBytes) why = too_big;  // it grew
  }
  close(fd);
  if (!why.empty()) return Unusable(why);
  return ParseRecord(bytes, record, files);
}

// Why a set's temporaries may not be put in place, empty when they may: each that is there must be
// this user's own file.
std::string TemporariesRefusal(const std::string& folder, const std::vector<TRecordFile>& files) {
  for (const TRecordFile& f : files) {
    struct stat st;
    if (lstat((folder + "/" + f.Temp).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) return "a temporary it names is not a regular file";
    if (IsOthers(st)) return "a temporary it names is another user's file";
  }
  return {};
}

// Renames what lies under a record's name out of the way, so that later runs go on, and notes it.
void SetAside(const std::string& path, const std::string& why, TRecovery& recovery) {
  const std::string aside = path + ".bad";
  if (MoveInto(path, aside, /*replace=*/false)) {
    recovery.Notes.push_back(path + ": " + why + "; not obeyed, set aside as " + aside);
  } else {
    recovery.Notes.push_back(path + ": " + why + "; not obeyed, and it cannot be set aside (" +
                             ErrnoText(errno) + ")");
  }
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

bool TFdStream::Close(mode_t mode, bool sync) {
  if (fd_ < 0) return error_ == 0;
  Flush();
  if (error_ == 0 && fchmod(fd_, mode) != 0) error_ = errno;
  if (error_ == 0 && sync) error_ = SyncError(fd_);
  if (close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_ == 0;
}

// ---- TOutputSet -----------------------------------------------------------------------------

namespace {

std::atomic<bool> sync_every_file{false};

}  // namespace

void TOutputSet::SetSyncEveryFile(bool sync) { sync_every_file = sync; }

void TOutputSet::SetWaitNotice(std::function<void(const std::string& folder)> notice) {
  const std::lock_guard<std::mutex> lock(TFolderLock::ThreadsMutex());
  TFolderLock::WaitNotice() = std::move(notice);
}

void TOutputSet::InitFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  file_mode = 0666 & ~mask;
}

TOutputSet::TOutputSet(std::string folder, std::vector<TFileId> protectedFiles, bool noClobber)
    : folder_(std::move(folder)), protected_(std::move(protectedFiles)), noClobber_(noClobber) {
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
  // Refused before its commit record would hold it.
  if (name.size() > NAME_MAX) throw EOutputError("cannot write " + path + ": file name too long");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (const std::string refusal = RefusalOf(st); !refusal.empty()) {
    throw EOutputError("cannot write " + path + ": " + refusal);
  }
  const TFileId id{st.st_dev, st.st_ino};
  for (const TFileId& input : protected_) {
    if (input == id) throw EOutputError("writing " + path + " would overwrite the input");
  }
}

TFdStream& TOutputSet::Create(const std::string& name) {
  CheckTarget(name);
  if (entries_.size() >= kMaxFiles) {
    throw EOutputError("cannot write " + PathOf(name) + ": one input writes at most " +
                       std::to_string(kMaxFiles) + " files");
  }
  std::string temp;
  const int fd = CreateHidden(folder_, temp);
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
  CloseFiles();
  // From here until every file is in place, no other commit or recovery in this folder.
  const TFolderLock lock(folder_);
  // Checked again just before renaming: the inputs may be reached by another name now, and a file
  // may have become read-only.
  for (const TEntry& entry : entries_) CheckTarget(entry.Name);
  const std::string record = WriteRecord();
  std::vector<TRenamed> renamed;
  renamed.reserve(entries_.size());
  try {
    LinkAndRename(renamed);
  } catch (...) {
    RollBack(renamed);
    unlink(record.c_str());
    throw;
  }
  if (replaces_) SyncFolder(folder_);
  for (const TRenamed& r : renamed) {
    if (!r.Backup.empty()) unlink(r.Backup.c_str());
  }
  unlink(record.c_str());
  RemoveTemps();
}

void TOutputSet::CloseFiles() {
  for (TEntry& entry : entries_) {
    // A file that replaces one is on the disk before its name is: a power cut must never leave
    // an empty plate where a whole one was.
    const bool sync = sync_every_file || Exists(folder_ + "/" + entry.Name);
    replaces_ = replaces_ || sync;
    if (!entry.Stream->Close(ModeFor(PathOf(entry.Name)), sync)) FailFrom(*entry.Stream);
  }
}

// The record of the set, on the disk before the first rename, lets the next run finish the set
// should this process be killed half-way.
std::string TOutputSet::WriteRecord() const {
  const std::string name = NewHiddenName() + std::string(kRecord);
  std::vector<std::pair<std::string, std::string>> files;
  for (const TEntry& entry : entries_) {
    files.emplace_back(entry.TempPath.substr(entry.TempPath.find_last_of('/') + 1), entry.Name);
  }
  // A kill needs no sync for the record to be read; a power cut matters only where a file is
  // replaced.
  WriteCommitRecord(folder_, name, files, replaces_);
  return folder_ + "/" + name;
}

// Keeps a hard link to each old file, so that a rename failing half-way can put every old file
// back. With noClobber no old file may be there: the rename itself refuses one.
void TOutputSet::LinkAndRename(std::vector<TRenamed>& renamed) {
  for (TEntry& entry : entries_) {
    const std::string target = folder_ + "/" + entry.Name;
    std::string backup;
    if (!noClobber_ && Exists(target)) {
      backup = entry.TempPath + std::string(kOld);
      if (link(target.c_str(), backup.c_str()) != 0) backup.clear();  // no links here: no way back
    }
    if (!MoveInto(entry.TempPath, target, /*replace=*/!noClobber_)) {
      const int error = errno;
      if (!backup.empty()) unlink(backup.c_str());
      if (error == EEXIST && noClobber_) {
        throw EOutputError(PathOf(entry.Name) + " exists (--no-clobber); nothing written");
      }
      throw EOutputError("cannot write " + PathOf(entry.Name) + ": " + ErrnoText(error));
    }
    entry.TempPath.clear();
    renamed.push_back({target, backup});
  }
}

// Puts every old file back and removes every new one.
void TOutputSet::RollBack(const std::vector<TRenamed>& renamed) {
  for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
    if (!it->Backup.empty()) {
      rename(it->Backup.c_str(), it->Target.c_str());
    } else {
      unlink(it->Target.c_str());
    }
  }
  for (const TRenamed& r : renamed) {
    if (!r.Backup.empty()) unlink(r.Backup.c_str());
  }
  RemoveTemps();
  SyncFolder(folder_);
}

void WriteCommitRecord(const std::string& folder, const std::string& recordName,
                       const std::vector<std::pair<std::string, std::string>>& entries, bool sync) {
  // What the next run would not read is refused here.
  const bool fits = entries.size() <= TOutputSet::kMaxFiles &&
                    std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
                      return entry.first.size() <= kHiddenSize && entry.second.size() <= NAME_MAX;
                    });
  if (!fits) {
    throw EOutputError("cannot write in output folder " + folder +
                       ": a commit record holds at most " + std::to_string(TOutputSet::kMaxFiles) +
                       " files of names up to " + std::to_string(NAME_MAX) + " bytes");
  }
  std::string bytes = std::string(kRecordMagic) + '\0' + std::to_string(entries.size()) + '\0';
  for (const auto& [temp, name] : entries) {
    bytes += temp + '\0' + name + '\0';
    bytes += StateOf(folder + "/" + temp) + '\0' + StateOf(folder + "/" + name) + '\0';
  }
  bytes += std::string("end") + '\0';
  const std::string path = folder + "/" + recordName;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw EOutputError("cannot create a file in output folder " + folder + ": " + ErrnoText(errno));
  }
  int error = WriteAll(fd, bytes);
  if (error == 0 && sync) error = SyncError(fd);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(path.c_str());
    throw EOutputError("cannot write in output folder " + folder + ": " + ErrnoText(error));
  }
  if (sync) SyncFolder(folder);
}

namespace {

[[noreturn]] void FailSave(const std::string& path, const std::string& why) {
  throw EOutputError("cannot write " + path + ": " + why);
}

}  // namespace

void SaveFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A link at path stays: the file it points to is the one saved.
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
      FailSave(path, errno == ENOENT ? "a symbolic link to nothing" : ErrnoText(errno));
    target = real;
    std::free(real);
  }
  if (stat(target.c_str(), &st) == 0) {
    if (const std::string refusal = RefusalOf(st); !refusal.empty()) FailSave(path, refusal);
  } else if (errno != ENOENT) {
    FailSave(path, ErrnoText(errno));
  }
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target.substr(0, slash);
  std::string temp;
  const int fd = CreateHidden(folder, temp);
  if (fd < 0) FailSave(path, ErrnoText(errno));
  TFdStream stream(fd, path);
  stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  if (!stream.Close(ModeFor(target)) || rename(temp.c_str(), target.c_str()) != 0) {
    const int error = stream.GetError() != 0 ? stream.GetError() : errno;
    unlink(temp.c_str());
    FailSave(path, ErrnoText(error));
  }
  SyncFolder(folder);
}

// ---- Recovery -------------------------------------------------------------------------------

namespace {

enum class TFinish { Nothing, Finished, RolledBack };

// Finishes one recorded set: renames what is left of it into place while every real name is as the
// record says, else takes the set back out: its temporaries go, and where a file of it is in place
// the old file returns. A file another process put there since is left alone either way.
TFinish FinishSet(const std::string& folder, const std::vector<TRecordFile>& files) {
  const auto path = [&](const std::string& name) { return folder + "/" + name; };
  const auto pending = [&](const TRecordFile& f) { return IsInState(path(f.Temp), f.TempState); };
  const auto placed = [&](const TRecordFile& f) { return IsInState(path(f.Name), f.TempState); };
  // A backup is a link to the old file: still that file, or at least this user's. Another user's
  // file put under its name never takes a real name.
  const auto backup_of = [&](const TRecordFile& f) {
    const std::string backup = path(f.Temp + std::string(kOld));
    struct stat st;
    const bool trusted = lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                         (!IsOthers(st) || IsInState(backup, f.NameState));
    return trusted ? backup : std::string();
  };
  bool left = false;
  bool forward = true;
  for (const TRecordFile& f : files) {
    if (pending(f)) {
      left = true;
      forward &= IsInState(path(f.Name), f.NameState);
    } else {
      forward &= placed(f);
    }
  }
  if (!left) return TFinish::Nothing;  // every rename done, or none of the set is left to place
  for (const TRecordFile& f : files) {
    if (!forward) break;
    if (!pending(f)) continue;
    // A way back for this one too, should a later one fail.
    const std::string backup = path(f.Temp + std::string(kOld));
    if (Exists(path(f.Name)) && !Exists(backup)) link(path(f.Name).c_str(), backup.c_str());
    forward = MoveInto(path(f.Temp), path(f.Name), /*replace=*/f.NameState != "-");
  }
  // Taken back only where a file of the set is in place: a set that another process's files have
  // all replaced since is just removed.
  bool taken_back = false;
  if (!forward) {
    for (const TRecordFile& f : files) {
      const std::string backup = backup_of(f);
      if (Exists(path(f.Temp))) {
        unlink(path(f.Temp).c_str());
      } else if (placed(f)) {
        taken_back = true;
        if (!backup.empty()) {
          rename(backup.c_str(), path(f.Name).c_str());
        } else if (f.NameState == "-") {
          unlink(path(f.Name).c_str());  // new, with no old file before it
        }
      }
    }
  }
  SyncFolder(folder);
  for (const TRecordFile& f : files) {
    if (const std::string backup = backup_of(f); !backup.empty()) unlink(backup.c_str());
  }
  return forward ? TFinish::Finished : taken_back ? TFinish::RolledBack : TFinish::Nothing;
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
  // No commit or other recovery meanwhile; where folders cannot be locked, a second recovery finds
  // the work done or its renames fail harmlessly.
  std::optional<TFolderLock> lock;
  try {
    lock.emplace(folder);
  } catch (const EInterrupted&) {
    return recovery;  // the run stops before any work anyway
  }
  // Records first, since they name the temporaries they still need.
  for (const std::string& name : HiddenNames(folder)) {
    const THidden hidden = ParseHidden(name);
    if (hidden.Kind != THiddenKind::Record || OwnerIsAlive(hidden)) continue;
    const std::string record = folder + "/" + name;
    std::vector<TRecordFile> files;
    TRecordRead read = ReadRecord(record, hidden, files);
    if (read.Kind == TRecordKind::Foreign) {
      recovery.Notes.push_back(record +
                               ": a commit record of another user; not obeyed, left as it is");
      continue;
    }
    if (read.Kind == TRecordKind::Whole) {
      if (std::string why = TemporariesRefusal(folder, files); !why.empty()) read = Unusable(why);
    }
    if (read.Kind == TRecordKind::Unusable) {
      SetAside(record, read.Why, recovery);
      continue;
    }
    if (read.Kind == TRecordKind::Whole) {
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
    // Another user's are theirs to remove.
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || IsOthers(st)) continue;
    if (unlink(path.c_str()) == 0) ++recovery.FilesRemoved;
  }
  if (recovery.FilesRemoved > 0) SyncFolder(folder);
  return recovery;
}

// ---- Standard output --------------------------------------------------------------------------

int WriteWatchingStop(int fd, std::string_view bytes, TAfterStop afterStop) {
  // A pipe or a socket that poll finds writable takes PIPE_BUF bytes without waiting; more could
  // wait there for the reader, where no stop is seen. A file or a disk waits for no reader.
  struct stat st;
  const bool waits = fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  const std::size_t most = waits ? PIPE_BUF : bytes.size();
  while (!bytes.empty()) {
    const bool stopped = Interrupted();
    if (stopped && afterStop == TAfterStop::Stop) return EINTR;
    if (waits) {
      // Once stopped, nothing is waited for: the wake-up descriptor stays readable from then on.
      pollfd fds[2] = {{fd, POLLOUT, 0}, {stopped ? -1 : InterruptFd(), POLLIN, 0}};
      if (poll(fds, 2, stopped ? 0 : -1) < 0 && errno != EINTR) return errno;
      if (fds[0].revents == 0) {
        if (stopped) return EINTR;
        continue;
      }
    }
    const ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), most));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace Tintsep
