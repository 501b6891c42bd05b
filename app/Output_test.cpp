/*
 * Exercises the output set, its stream, the recovery of a folder and the saving of a single file
 * on real files in a temporary folder. Many checks compare all that a folder holds afterwards,
 * hidden files included, because a leftover temporary is as much a failure as wrong contents. A
 * killed process is imitated by hidden names that carry the id of a child that has already ended,
 * with a commit record beside them; RecoverFolder then runs as the next process would run it. The
 * tables for recovery and saving give each row a folder of its own, so that no row sees another's
 * files.
 */
#include "Output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here; tests that care about the difference ask fs::exists or compare a Listing.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file on
// return. An existing file is cut to the new text but keeps its mode.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The iterator also gives names that begin with a dot, so forgotten temporaries, backups and
// records show up in the result. Each entry is opened for reading, which would block on a FIFO.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = Read(e.path());
  return files;
}

// Gives each test an empty folder of its own and removes it afterwards with whatever the test left
// there.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp puts the final name in place of the X's, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/tintsep-output.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    TOutputSet::InitFileMode();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

void Put(TFdStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// Returns the id of a process that has ended.
pid_t DeadPid() {
  // The child leaves by _exit, so that it neither flushes stdio buffers copied from the parent nor
  // runs its exit handlers. Waiting for it matters: until then the ended child would still hold
  // its process id as a zombie.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A hidden name as tintsep's process pid makes them.
std::string Hidden(pid_t pid, unsigned tag, unsigned number) {
  // Each number is padded to eight hex digits, so the length is fixed at 35: process 4242 with tag
  // 0xabcd and number 0 gives .tintsep-00001092-0000abcd-00000000.
  char name[64];
  std::snprintf(name, sizeof name, ".tintsep-%08x-%08x-%08x", static_cast<unsigned>(pid), tag,
                number);
  return name;
}

TEST_F(OutputTest, CommitPutsEveryFileInPlaceAndReplacesOldOnes) {
  Write(dir_ / "b.txt", "old b");
  {
    TOutputSet set(dir_, {});
    set.CheckFolder();
    Put(set.Create("a.txt"), "new a");
    Put(set.Create("b.txt"), std::string(200000, 'b'));  // more than the buffer holds
    // Until the commit, only hidden temporary files exist beside the old one.
    EXPECT_EQ(Read(dir_ / "b.txt"), "old b");
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    set.Commit();
  }
  // The set has been destroyed by now, so the count of two covers both Commit and the destructor:
  // no temporary, backup or record may remain.
  const auto files = Listing(dir_);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("a.txt"), "new a");
  EXPECT_EQ(files.at("b.txt"), std::string(200000, 'b'));
}

TEST_F(OutputTest, WithoutCommitNothingNewIsLeftAndOldFilesStay) {
  Write(dir_ / "b.txt", "old b");
  {
    // The set leaves its scope without a Commit, and the destructor alone has to clean up.
    TOutputSet set(dir_, {});
    Put(set.Create("a.txt"), "new a");
    Put(set.Create("b.txt"), "new b");
  }
  EXPECT_EQ(Listing(dir_), (std::map<std::string, std::string>{{"b.txt", "old b"}}));
}

TEST_F(OutputTest, StreamsSeekReadAndWriteLikeAFile) {
  TOutputSet set(dir_, {});
  TFdStream& s = set.Create("t.bin");
  Put(s, "0123456789");
  // Ten bytes may still be in the buffer, so position and size have to count what has not reached
  // the descriptor yet.
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(s.GetSize(), 10);
  // Overwrites two bytes in the middle and reads from the start at once: the read must see the ab
  // just written, whether it was still buffered or not.
  s.SetPosition(2);
  Put(s, "ab");
  s.SetPosition(0);
  char back[10];
  s.ReadBuffer(back, 10);
  EXPECT_EQ(std::string(back, 10), "01ab456789");
  set.Commit();
  EXPECT_EQ(Read(dir_ / "t.bin"), "01ab456789");
}

TEST_F(OutputTest, AWriteErrorIsKeptWithItsReason) {
  // /dev/full can be opened like any file but fails each write with ENOSPC, a full disk without
  // filling one.
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  // The stream works on the descriptor; nothing exists at the path given here, and nothing needs
  // to.
  TFdStream stream(fd, "somewhere/x.png");
  const std::string text(100, 'x');
  EXPECT_EQ(stream.Write(text.data(), 100), 100);  // buffered
  // The 100 bytes leave the buffer only now, so this is the first point at which the device can
  // refuse them. Close has to report that failure although Write returned the full count.
  EXPECT_FALSE(stream.Close());
  EXPECT_EQ(stream.GetError(), ENOSPC);
  EXPECT_EQ(ErrnoText(stream.GetError()), "disk full");
  EXPECT_EQ(ErrnoText(EFBIG), "file too large (disk full or file size limit)");
}

TEST_F(OutputTest, RefusesToWriteOverAProtectedFile) {
  Write(dir_ / "input.png", "the input");
  TFileId id;
  ASSERT_TRUE(GetFileId(dir_ / "input.png", id));
  // A hard link is the same inode under a second name, so comparing paths would miss it; only the
  // device and inode in TFileId show that out-C.png is the input.
  fs::create_hard_link(dir_ / "input.png", dir_ / "out-C.png");
  fs::create_directory(dir_ / "out-M.png");
  TOutputSet set(dir_, {id});
  try {
    set.CheckTarget("out-C.png");
    // ADD_FAILURE records the failure without throwing, so the handler below cannot swallow it.
    ADD_FAILURE() << "not refused";
  } catch (const EOutputError& e) {
    EXPECT_NE(std::string(e.what()).find("would overwrite the input"), std::string::npos);
  }
  // Create has to refuse by itself too, for a caller that did not ask CheckTarget first.
  EXPECT_THROW(set.Create("out-C.png"), EOutputError);
  EXPECT_THROW(set.CheckTarget("out-M.png"), EOutputError);
  EXPECT_NO_THROW(set.CheckTarget("out-Y.png"));
  EXPECT_EQ(Read(dir_ / "input.png"), "the input");
}

TEST_F(OutputTest, FolderProblemsAreNamed) {
  Write(dir_ / "file", "x");
  struct Case {
    fs::path folder;
    const char* message;
  };
  for (const Case& c :
       {Case{dir_ / "missing", "does not exist"}, Case{dir_ / "file", "is not a folder"}}) {
    SCOPED_TRACE(c.folder);
    try {
      TOutputSet(c.folder, {}).CheckFolder();
      ADD_FAILURE() << "no error";
    } catch (const EOutputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(OutputTest, NewFilesGetTheUsualPermissions) {
  {
    TOutputSet set(dir_, {});
    Put(set.Create("p.txt"), "p");
    set.Commit();
  }
  // The mask can only be read by setting it, so it is set to 0 for a moment and put straight back.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "p.txt").c_str(), &st), 0);
  // With a mask of 022, for example, the file must end up as 0644, whatever mode its temporary
  // had.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutputTest, RefusesReadOnlyFilesAndWhatIsNoRegularFile) {
  Write(dir_ / "read-only.png", "keep");
  // Leaves mode 0440, without the owner's write bit. The test makes no exception for root, whom
  // that mode would not keep from opening the file, so the refusal has to come from the bit
  // itself.
  fs::permissions(dir_ / "read-only.png", fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0644), 0);
  const std::string too_long(256, 'n');  // beyond what its commit record would hold
  TOutputSet set(dir_, {});
  // The pairs hold plain pointers, so that all three have one type for the list; too_long
  // therefore has to outlive the loop.
  for (const auto& [name, why] :
       {std::pair{"read-only.png", "it is read-only"}, std::pair{"fifo.png", "not a regular file"},
        std::pair{too_long.c_str(), "file name too long"}}) {
    SCOPED_TRACE(name);
    try {
      set.CheckTarget(name);
      ADD_FAILURE() << "not refused";
    } catch (const EOutputError& e) {
      EXPECT_EQ(e.Message(), "cannot write " + (dir_ / name).string() + ": " + why);
    }
  }
  // And again at the commit: a file made read-only while its picture was worked on stays.
  Write(dir_ / "late.png", "old late");
  {
    TOutputSet late(dir_, {});
    Put(late.Create("new.png"), "new");
    Put(late.Create("late.png"), "new late");
    // The file was still writable when Create accepted it, so only a second check within Commit
    // can notice the change.
    fs::permissions(dir_ / "late.png", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_THROW(late.Commit(), EOutputError);
  }
  EXPECT_EQ(Read(dir_ / "late.png"), "old late");
  // new.png comes first in the set and nothing is wrong with it, yet it must not appear: the
  // refusal of late.png takes the whole set with it.
  EXPECT_FALSE(fs::exists(dir_ / "new.png"));
  // Listing would open the FIFO for reading and wait for a writer that never comes.
  fs::remove(dir_ / "fifo.png");
  // The two files are read-only.png and late.png. The outer set is still alive, but it never
  // created a file, so it adds none.
  EXPECT_EQ(Listing(dir_).size(), 2u);  // nothing hidden left
}

TEST_F(OutputTest, NoClobberHoldsAtTheRename) {
  // Of the two names only b.png gets taken, so the test also shows that a.png is held back along
  // with it.
  TOutputSet set(dir_, {}, /*noClobber=*/true);
  Put(set.Create("a.png"), "new a");
  Put(set.Create("b.png"), "new b");
  // Made by another process after the checks before the work.
  Write(dir_ / "b.png", "theirs");
  try {
    set.Commit();
    ADD_FAILURE() << "not refused";
  } catch (const EOutputError& e) {
    EXPECT_EQ(e.Message(), (dir_ / "b.png").string() + " exists (--no-clobber); nothing written");
  }
  // The set is still in scope, so Commit itself, not the destructor, must have removed the
  // temporaries by now.
  EXPECT_EQ(Listing(dir_), (std::map<std::string, std::string>{{"b.png", "theirs"}}));
}

// What a process killed half-way through renaming a set of 4,000 files (a form of a thousand
// pictures) leaves: a record of over a megabyte, read whole by the next run.
TEST_F(OutputTest, ARecordOfAnySizeIsRecovered) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const auto hidden = [&](unsigned number) {
    char name[64];
    std::snprintf(name, sizeof name, ".tintsep-%08x-0000abcd-%08x", static_cast<unsigned>(dead),
                  number);
    return std::string(name);
  };
  std::vector<std::pair<std::string, std::string>> set;
  for (unsigned i = 0; i < 4000; ++i) {
    // The long names make the record large: each entry has about 243 bytes of names, some 970,000
    // for 4,000 entries, and what is noted about each file takes it past the 1,048,576 bytes
    // asserted below.
    set.emplace_back(hidden(i), std::string(200, 'n') + std::to_string(i) + ".png");
    Write(dir_ / set.back().second, "old");
    Write(dir_ / set.back().first, "new");
  }
  const std::string record = hidden(4000) + ".commit";
  // Both files of each pair must exist by now and nothing may be renamed yet, since the record
  // notes what each name is at this moment.
  WriteCommitRecord(dir_, record, set);
  ASSERT_GT(fs::file_size(dir_ / record), 1u << 20);
  // Stops after 2,000 of 4,000 renames, as the killed process did. Recovery then meets both states
  // in one set: real names that are already new, their temporaries gone, and real names still as
  // recorded.
  for (std::size_t i = 0; i < set.size() / 2; ++i)
    fs::rename(dir_ / set[i].first, dir_ / set[i].second);

  const TRecovery recovery = RecoverFolder(dir_);
  EXPECT_EQ(recovery.SetsFinished, 1);
  const auto files = Listing(dir_);
  // Equal counts mean that the record and all temporaries are gone, while the next check shows
  // that no old contents survived.
  EXPECT_EQ(files.size(), set.size());
  EXPECT_EQ(
      std::count_if(files.begin(), files.end(), [](const auto& f) { return f.second == "new"; }),
      static_cast<std::ptrdiff_t>(set.size()));
}

// The largest set a record may list, every name as long as the system allows, is finished.
TEST_F(OutputTest, TheRecordOfTheLargestSetIsObeyed) {
  const pid_t dead = DeadPid();
  std::vector<std::pair<std::string, std::string>> set;
  for (unsigned i = 0; i < TOutputSet::kMaxFiles; ++i) {
    // Starting at 100000 keeps each number at six digits, up to 165535, so 249 letters and the
    // number make exactly 255 bytes and no two names are equal.
    const std::string number = std::to_string(100000 + i);
    set.emplace_back(Hidden(dead, 0xabcd, i), std::string(255 - number.size(), 'n') + number);
    // Creates empty files, and no real name exists beforehand, so this set consists wholly of new
    // outputs. None is renamed here: all 65,536 renames are left to RecoverFolder.
    const int fd = open((dir_ / set.back().first).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  const std::string record = Hidden(dead, 0xabcd, 1u << 20) + ".commit";
  WriteCommitRecord(dir_, record, set, /*sync=*/false);
  // One entry more makes 65,537, which the writer must refuse; it is taken off again because the
  // final count is compared with the size of the set.
  set.emplace_back(Hidden(dead, 0xabcd, 1u << 21), "one too many");
  EXPECT_THROW(WriteCommitRecord(dir_, "refused.commit", set, false), EOutputError);
  set.pop_back();

  const TRecovery recovery = RecoverFolder(dir_);
  EXPECT_EQ(recovery.SetsFinished, 1);
  EXPECT_EQ(recovery.Notes, std::vector<std::string>{});
  std::size_t placed = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // Counts the real names by their first letters, adding 0 or 1 for each entry, without opening
    // tens of thousands of files as Listing would.
    placed += entry.path().filename().string().starts_with("nnn");
  }
  EXPECT_EQ(placed, set.size());
}

// Whatever lies under a record's name that is no record tintsep wrote is set aside with a note,
// read no further than the largest record, and obeyed in no part: later runs go on.
TEST_F(OutputTest, WhatIsNoRecordIsSetAside) {
  const pid_t dead = DeadPid();
  struct Row {
    const char* name;
    // Puts something at path, where a temporary named temp is to become pic-K.png.
    std::function<void(const fs::path& path, const std::string& temp)> plant;
    // The beginning of the reason in the note. It is matched as a prefix, so a row can stop before
    // a detail it does not fix, such as the size limit in brackets.
    std::string why;
  };
  const std::vector<Row> rows = {
      {"a sparse file of 3 GB",
       [](const fs::path& path, const std::string&) {
         const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         // An ASSERT_ returns only from the function it stands in, here the lambda, so the row's
         // later checks still run after a failure.
         ASSERT_GE(fd, 0);
         // Sets the length without writing data, so the file takes up next to no disk space. The
         // shift is done in off_t because 3 << 30 does not fit a 32-bit int.
         EXPECT_EQ(ftruncate(fd, off_t{3} << 30), 0);
         close(fd);
       },
       "larger than any commit record ("},
      {"a folder", [](const fs::path& path, const std::string&) { fs::create_directory(path); },
       "not a regular file"},
      {"a FIFO",
       [](const fs::path& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to a record",
       [](const fs::path& path, const std::string& temp) {
         fs::create_directory(path.parent_path() / "elsewhere");
         // The record itself is well formed and names the right temporary, so nothing but the link
         // at the expected name can be the reason to refuse it.
         WriteCommitRecord(path.parent_path(), "elsewhere/r.commit", {{temp, "pic-K.png"}});
         fs::create_symlink("elsewhere/r.commit", path);
       },
       "not a regular file"},
      {"another file format",
       [](const fs::path& path, const std::string&) {
         // The length is given because the bytes contain zeros. The 22 bytes are six of another
         // format and the 16 of a record's opening text, which therefore occurs in the file but
         // not at its start.
         Write(path, std::string("PK\3\4\0\0tintsep commit 2\0", 22));
       },
       "not a commit record that tintsep wrote"},
      {"a record going on past its end",
       [](const fs::path& path, const std::string&) {
         // The literal is split so that the zero byte and the digit 0 after it are not read as one
         // octal escape. The 28 bytes are 17 for the opening line, 2 for 0, 4 for end and 5 for
         // more, the part that must not be there.
         Write(path, std::string("tintsep commit 2\0"
                                 "0\0end\0more\0",
                                 28));
       },
       "not a commit record that tintsep wrote"},
      {"a record naming what is no temporary",
       [](const fs::path& path, const std::string&) {
         Write(path.parent_path() / "theirs.png", "theirs");
         // Obeying this record would move the user's theirs.png over pic-K.png.
         WriteCommitRecord(path.parent_path(), path.filename(), {{"theirs.png", "pic-K.png"}});
       },
       "it names files that are not its own temporaries"},
      {"a record naming another run's temporary",
       [](const fs::path& path, const std::string&) {
         // This name has the right form and its process is gone as well; only the process id and
         // tag differ from those in the record's own name.
         const std::string other = Hidden(DeadPid(), 0xbad, 0);
         Write(path.parent_path() / other, "theirs");
         WriteCommitRecord(path.parent_path(), path.filename(), {{other, "pic-K.png"}});
       },
       "it names files that are not its own temporaries"},
      {"a record naming a file outside its folder",
       [](const fs::path& path, const std::string& temp) {
         fs::create_directory(path.parent_path() / "sub");
         Write(path.parent_path() / "sub/pic-K.png", "mine");
         // The temporary is the record's own this time, so the slash in the real name is all there
         // is to object to.
         WriteCommitRecord(path.parent_path(), path.filename(), {{temp, "sub/pic-K.png"}});
       },
       "it names files outside its folder or of tintsep's own"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's index comes from its address, which works because the loop binds a reference to
    // the element and not a copy.
    const fs::path folder = dir_ / ("case" + std::to_string(&row - rows.data()));
    fs::create_directory(folder);
    Write(folder / "pic-K.png", "mine");
    const std::string temp = Hidden(dead, 0x5eed, 0);
    Write(folder / temp, "new");
    // Temporary and record share process id and tag, as the files of one set do, and differ only
    // in the number. Without that, rows meant to fail for another reason would be refused for
    // naming a foreign temporary.
    const fs::path record = folder / (Hidden(dead, 0x5eed, 1) + ".commit");
    row.plant(record, temp);

    const TRecovery recovery = RecoverFolder(folder);
    EXPECT_EQ(recovery.SetsFinished + recovery.SetsRolledBack, 0);
    ASSERT_EQ(recovery.Notes.size(), 1u);
    const std::string& note = recovery.Notes[0];
    EXPECT_TRUE(note.starts_with(record.string() + ": " + row.why)) << note;
    EXPECT_TRUE(note.ends_with("; not obeyed, set aside as " + record.string() + ".bad")) << note;
    // symlink_status looks at the entry itself, where a plain exists would follow the link in the
    // row that plants one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(record.string() + ".bad")));
    EXPECT_EQ(Read(folder / "pic-K.png"), "mine");
    // The next run finds nothing to say.
    EXPECT_EQ(RecoverFolder(folder).Notes, std::vector<std::string>{});
  }
}

// In a shared folder (/tmp) a record that another user could have written, or that puts another
// user's file in place, would let them replace or remove this user's files: it is not obeyed.
TEST_F(OutputTest, ARecordThatMayNotBeThisUsersIsNotObeyed) {
  const pid_t dead = DeadPid();
  // An id other than root's and this user's is enough; root can give a file to any number, whether
  // or not an account has it.
  const uid_t nobody = 65534;
  struct Row {
    const char* name;
    // Changes the record at path, or the temporary of another user it names, theirs.
    std::function<void(const fs::path& path, const fs::path& theirs)> plant;
    bool as_root;      // needs root, to give a file to another user
    const char* note;  // after the record's path
  };
  // The first two rows set one foreign write bit each, 0620 and 0602, so that a check of only the
  // group or only the others would be caught. The third row changes the owner of the record, the
  // fourth only that of the temporary.
  const Row rows[] = {
      {"writable by its group",
       [](const fs::path& path, const fs::path&) { chmod(path.c_str(), 0620); }, false,
       ": writable by others than its owner; not obeyed, set aside as "},
      {"writable by anyone",
       [](const fs::path& path, const fs::path&) { chmod(path.c_str(), 0602); }, false,
       ": writable by others than its owner; not obeyed, set aside as "},
      {"another user's record",
       [&](const fs::path& path, const fs::path&) {
         ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
       },
       true, ": a commit record of another user; not obeyed, left as it is"},
      {"naming another user's temporary",
       [&](const fs::path&, const fs::path& theirs) {
         ASSERT_EQ(chown(theirs.c_str(), nobody, nobody), 0);
       },
       true, ": a temporary it names is another user's file; not obeyed, set aside as "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Skips the row and not the whole test, so the rows on write permission still run for an
    // ordinary user.
    if (row.as_root && geteuid() != 0) {
      std::printf("skipped without root: %s\n", row.name);
      continue;
    }
    const fs::path folder = dir_ / ("case" + std::to_string(&row - rows));
    fs::create_directory(folder);
    Write(folder / "pic-K.png", "mine");
    const std::string temp = Hidden(dead, 0x5eed, 0);
    Write(folder / temp, "theirs");
    const fs::path record = folder / (Hidden(dead, 0x5eed, 1) + ".commit");
    // As written here the record is in order and would be obeyed; the change planted next is the
    // only reason to refuse it.
    WriteCommitRecord(folder, record.filename(), {{temp, "pic-K.png"}});
    row.plant(record, folder / temp);

    // What to expect follows from the note's own ending: a record left as it is must still be
    // there after both runs, and any other note goes on with the name the record was moved to.
    const bool left = std::string(row.note).ends_with("left as it is");
    const std::string note = record.string() + row.note + (left ? "" : record.string() + ".bad");
    for (int run = 0; run < 2; ++run) {
      const TRecovery recovery = RecoverFolder(folder);
      EXPECT_EQ(recovery.SetsFinished + recovery.SetsRolledBack, 0);
      // Said again by every run while it is there; once set aside, it is not.
      EXPECT_EQ(recovery.Notes,
                run == 0 || left ? std::vector<std::string>{note} : std::vector<std::string>{});
      EXPECT_EQ(Read(folder / "pic-K.png"), "mine");
      EXPECT_EQ(fs::exists(record), left);
    }
  }
}

TEST_F(OutputTest, SaveWritesOnlyTheFileAskedFor) {
  struct Case {
    const char* name;
    // Prepares what is at and beside out; the save then writes "saved" to out.
    std::function<void(const fs::path& out)> setup;
    const char* refusal;  // empty: saved
    // Checks what must stay as it was.
    std::function<void(const fs::path& out)> check;
  };
  // Lies outside the rows' folders, so a link to it leads out of the folder being saved into.
  const fs::path theirs = dir_ / "theirs.txt";
  const std::vector<Case> cases = {
      {"a link where a fixed temporary name would be",
       [&](const fs::path& out) { fs::create_symlink(theirs, out.string() + ".tmp"); }, "",
       [&](const fs::path& out) {
         // A save that wrote through out.tmp would have followed the link and changed this file.
         EXPECT_EQ(Read(theirs), "the user's");
         EXPECT_TRUE(fs::is_symlink(out.string() + ".tmp"));
       }},
      {"the user's own file of that name",
       [&](const fs::path& out) { Write(out.string() + ".tmp", "mine"); }, "",
       [&](const fs::path& out) { EXPECT_EQ(Read(out.string() + ".tmp"), "mine"); }},
      {"a link at out: kept, the file it points to saved",
       [&](const fs::path& out) {
         // Mode 0600 differs from what a new file gets under a usual mask, so the check can tell a
         // kept mode from a fresh one.
         fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(theirs, out);
       },
       "",
       [&](const fs::path& out) {
         EXPECT_TRUE(fs::is_symlink(out));
         EXPECT_EQ(Read(theirs), "saved");
         EXPECT_EQ(fs::status(theirs).permissions(),
                   fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a FIFO at out", [&](const fs::path& out) { ASSERT_EQ(mkfifo(out.c_str(), 0644), 0); },
       "not a regular file",
       [&](const fs::path& out) { EXPECT_EQ(fs::status(out).type(), fs::file_type::fifo); }},
      {"a read-only file at out",
       [&](const fs::path& out) {
         Write(out, "keep");
         fs::permissions(out, fs::perms::owner_read);
       },
       "it is read-only", [&](const fs::path& out) { EXPECT_EQ(Read(out), "keep"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("case" + std::to_string(&c - cases.data()));
    fs::create_directory(folder);
    Write(theirs, "the user's");
    const fs::path out = folder / "form.dfm";
    c.setup(out);
    const std::string text = "saved";
    try {
      SaveFile(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      // Reached only when the save succeeded, so a row that expects a refusal fails here.
      EXPECT_STREQ(c.refusal, "");
      EXPECT_EQ(Read(out), "saved");
    } catch (const EOutputError& e) {
      // Also catches an unexpected refusal: a row with an empty reason cannot match a message that
      // gives one.
      EXPECT_EQ(e.Message(), "cannot write " + out.string() + ": " + c.refusal);
    }
    c.check(out);
    // Runs after refusals as well as saves, as neither may leave a hidden file behind.
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tintsep-")) << entry.path();
    }
    // Removed and not merely rewritten, because writing over it would carry the mode set by one
    // row into the next.
    fs::remove(theirs);
  }
}

}  // namespace
}  // namespace Tintsep
