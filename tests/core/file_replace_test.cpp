// The file replacement in a scratch directory: modes, links, the fixed ".tmp" name
// trap, FIFOs and device nodes written in place, refused paths, and injected
// faults (the fault shim, a file size limit) that must leave the old file and no
// temporary behind.
#include "core/file_replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core/config.h"
#include "tests/core/test_dir.h"
#include "tests/faults/faults.h"

namespace {

std::string slurp(const std::string& fn) {
  std::ifstream in(fn, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& fn, const std::string& text, mode_t mode = 0644) {
  std::ofstream(fn, std::ios::binary) << text;
  chmod(fn.c_str(), mode);
}

mode_t mode_of(const std::string& fn) {
  struct stat st;
  return stat(fn.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t type_of(const std::string& fn) {
  struct stat st;
  return lstat(fn.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

int replace(const std::string& fn, const std::string& text) {
  return file_replace_bytes(fn.c_str(), text.data(), text.size());
}

struct FileReplaceTest : ::testing::Test {
  test_dir dir;
  mode_t oldmask = umask(022);
  void TearDown() override { umask(oldmask); }
  std::string path(const std::string& name) const { return (dir.path / name).string(); }
  // The names in the scratch directory (or a subdirectory): a temporary left
  // behind shows up here.
  std::set<std::string> names(const std::string& sub = "") const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path / sub)) out.insert(e.path().filename());
    return out;
  }
};

TEST_F(FileReplaceTest, NewFileGetsTheUmaskMode) {
  const struct {
    mode_t mask, mode;
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
  for (const auto& c : cases) {
    unlink(path("out").c_str());
    umask(c.mask);
    ASSERT_EQ(replace(path("out"), "new"), 0) << file_replace_error();
    EXPECT_EQ(slurp(path("out")), "new");
    EXPECT_EQ(mode_of(path("out")), c.mode) << std::oct << c.mask;
    EXPECT_EQ(names(), std::set<std::string>{"out"});
  }
}

TEST_F(FileReplaceTest, ExistingFileKeepsItsModeAndOwner) {
  for (mode_t mode : {0600, 0640, 0751, 0444 | 0200}) {
    put(path("out"), "old", mode);
    ASSERT_EQ(replace(path("out"), "replaced"), 0) << file_replace_error();
    EXPECT_EQ(slurp(path("out")), "replaced");
    EXPECT_EQ(mode_of(path("out")), mode) << std::oct << mode;
    EXPECT_EQ(names(), std::set<std::string>{"out"});
  }
  if (geteuid() != 0) GTEST_SKIP() << "not root: the owner of another user's file is not checked";
  ASSERT_EQ(chown(path("out").c_str(), 1234, 2345), 0);
  ASSERT_EQ(replace(path("out"), "again"), 0) << file_replace_error();
  struct stat st;
  ASSERT_EQ(stat(path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
}

// Whatever form the link takes, it stays a link and the file it names is replaced.
TEST_F(FileReplaceTest, LinksAreFollowed) {
  std::filesystem::create_directory(dir.path / "sub");
  const struct {
    const char* what;
    std::string link;   // the link written to: link -> ... -> real
    std::string real;   // the file that must get the bytes
    bool exists;        // real exists before
  } cases[] = {
      {"absolute", path("abs"), path("sub/real1"), true},
      {"relative into a subdirectory", path("rel"), path("sub/real2"), true},
      {"chain of two", path("chain"), path("sub/real3"), true},
      {"dangling", path("dangling"), path("sub/new4"), false},
  };
  symlink(path("sub/real1").c_str(), path("abs").c_str());
  symlink("sub/real2", path("rel").c_str());
  symlink("real3", path("sub/mid3").c_str());
  symlink("sub/mid3", path("chain").c_str());
  symlink("sub/new4", path("dangling").c_str());
  for (const auto& c : cases) {
    if (c.exists) put(c.real, "old", 0600);
    char before[PATH_MAX] = "";
    ASSERT_GT(readlink(c.link.c_str(), before, sizeof(before) - 1), 0) << c.what;
    ASSERT_EQ(replace(c.link, "through the link"), 0) << c.what << ": " << file_replace_error();
    char after[PATH_MAX] = "";
    ASSERT_GT(readlink(c.link.c_str(), after, sizeof(after) - 1), 0) << c.what;
    EXPECT_EQ(type_of(c.link), static_cast<mode_t>(S_IFLNK)) << c.what;
    EXPECT_STREQ(after, before) << c.what;
    EXPECT_EQ(slurp(c.real), "through the link") << c.what;
    EXPECT_EQ(type_of(c.real), static_cast<mode_t>(S_IFREG)) << c.what;
    if (c.exists) {
      EXPECT_EQ(mode_of(c.real), 0600u) << c.what;
    }
  }
  EXPECT_EQ(names(), (std::set<std::string>{"abs", "chain", "dangling", "rel", "sub"}));
  EXPECT_EQ(names("sub"), (std::set<std::string>{"mid3", "new4", "real1", "real2", "real3"}));

  symlink("loop2", path("loop1").c_str());
  symlink("loop1", path("loop2").c_str());
  EXPECT_EQ(replace(path("loop1"), "x"), -1);
  EXPECT_NE(strstr(file_replace_error(), "symbolic links"), nullptr) << file_replace_error();
}

// The old export wrote through OUT.tmp; a link planted under that name must not
// carry the bytes anywhere.
TEST_F(FileReplaceTest, PlantedTemporaryNameIsNeverWrittenThrough) {
  put(path("victim"), "precious");
  symlink(path("victim").c_str(), path("out.tmp").c_str());
  symlink(path("victim").c_str(), path(".out.tmp").c_str());
  ASSERT_EQ(replace(path("out"), "export"), 0) << file_replace_error();
  EXPECT_EQ(slurp(path("victim")), "precious");
  EXPECT_EQ(slurp(path("out")), "export");
  EXPECT_EQ(names(), (std::set<std::string>{".out.tmp", "out", "out.tmp", "victim"}));
}

TEST_F(FileReplaceTest, FifoIsWrittenInPlace) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // nobody reads: an error at once, no wait and no regular file in its place
  EXPECT_EQ(replace(path("fifo"), "lost"), -1);
  EXPECT_NE(strstr(file_replace_error(), "FIFO"), nullptr) << file_replace_error();
  EXPECT_EQ(type_of(path("fifo")), static_cast<mode_t>(S_IFIFO));

  std::string got;
  std::thread reader([&] { got = slurp(path("fifo")); });
  // the reader's open may come after ours; retry until it is there
  int rc = -1;
  for (int i = 0; i < 500 && rc != 0; i++) {
    rc = replace(path("fifo"), std::string(20000, 'f'));
    if (rc != 0) usleep(2000);
  }
  reader.join();
  EXPECT_EQ(rc, 0) << file_replace_error();
  EXPECT_EQ(got, std::string(20000, 'f'));
  EXPECT_EQ(type_of(path("fifo")), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(names(), std::set<std::string>{"fifo"});
}

TEST_F(FileReplaceTest, DeviceNodesAreWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no device nodes can be made in the scratch directory";
  ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  EXPECT_EQ(replace(path("null"), "gone"), 0) << file_replace_error();
  EXPECT_EQ(replace(path("full"), std::string(100000, 'x')), -1);
  EXPECT_NE(strstr(file_replace_error(), strerror(ENOSPC)), nullptr) << file_replace_error();
  for (const char* n : {"null", "full"}) {
    struct stat st;
    ASSERT_EQ(stat(path(n).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << n;
  }
  EXPECT_EQ(names(), (std::set<std::string>{"full", "null"}));
}

TEST_F(FileReplaceTest, RefusedPathsChangeNothing) {
  std::filesystem::create_directory(dir.path / "adir");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path("sock").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {path("adir"), strerror(EISDIR)},
      {path("adir") + "/", strerror(EISDIR)},
      {path("no/such/out"), strerror(ENOENT)},
      {path("sock"), "not a regular file"},
      {"", "no file name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace(c.path, "x"), -1) << c.path;
    EXPECT_NE(strstr(file_replace_error(), c.reason), nullptr) << c.path << ": " << file_replace_error();
  }
  close(sock);
  EXPECT_EQ(type_of(path("adir")), static_cast<mode_t>(S_IFDIR));
  EXPECT_EQ(type_of(path("sock")), static_cast<mode_t>(S_IFSOCK));
  EXPECT_EQ(names(), (std::set<std::string>{"adir", "sock"}));
  EXPECT_TRUE(names("adir").empty());
}

TEST_F(FileReplaceTest, UnwritablePlacesAreRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere: the permission cases are not checked";
  put(path("ro"), "keep", 0444);
  EXPECT_EQ(replace(path("ro"), "x"), -1);
  EXPECT_NE(strstr(file_replace_error(), strerror(EACCES)), nullptr) << file_replace_error();
  EXPECT_EQ(slurp(path("ro")), "keep");
  EXPECT_EQ(mode_of(path("ro")), 0444u);
  std::filesystem::create_directory(dir.path / "rodir");
  chmod(path("rodir").c_str(), 0555);  // no temporary can be made in it
  EXPECT_EQ(replace(path("rodir/new"), "x"), -1);
  chmod(path("rodir").c_str(), 0755);
  EXPECT_TRUE(names("rodir").empty());
  EXPECT_EQ(names(), (std::set<std::string>{"ro", "rodir"}));
}

TEST_F(FileReplaceTest, HandleGathersWritesAndAbortKeepsTheOld) {
  put(path("out"), "old", 0640);
  file_replace fr;
  ASSERT_EQ(file_replace_open(&fr, path("out").c_str()), 0);
  std::string expect;
  for (int i = 0; i < 3000; i++) {
    ASSERT_EQ(file_replace_printf(&fr, "line %d\n", i), 0);
    expect += "line " + std::to_string(i) + "\n";
  }
  std::string big(70000, 'b');  // longer than the gathering buffer and the printf buffer
  ASSERT_EQ(file_replace_printf(&fr, "%s", big.c_str()), 0);
  ASSERT_EQ(file_replace_write(&fr, big.data(), big.size()), 0);
  expect += big + big;
  EXPECT_EQ(slurp(path("out")), "old");  // nothing shows before the commit
  ASSERT_EQ(file_replace_commit(&fr), 0) << file_replace_error();
  EXPECT_EQ(slurp(path("out")), expect);
  EXPECT_EQ(mode_of(path("out")), 0640u);

  ASSERT_EQ(file_replace_open(&fr, path("out").c_str()), 0);
  file_replace_write(&fr, "half", 4);
  file_replace_abort(&fr);
  file_replace_abort(&fr);  // twice is harmless
  EXPECT_EQ(slurp(path("out")), expect);
  EXPECT_EQ(names(), std::set<std::string>{"out"});
}

// A file built elsewhere takes the target's place without a copy: the target's
// mode (or the umask's), its link, its directory; a file that cannot be taken is
// left alone for the caller to write the bytes instead.
TEST_F(FileReplaceTest, AdoptedFileTakesTheTargetsPlace) {
  std::filesystem::create_directory(dir.path / "built");
  std::filesystem::create_directory(dir.path / "sub");
  symlink("sub/real", path("link").c_str());
  put(path("sub/real"), "old", 0640);
  put(path("kept"), "old", 0604);
  const struct {
    const char* what;
    std::string target, real;  // written to, and the file that gets the bytes
    mode_t mode;
  } cases[] = {
      {"existing file", path("kept"), path("kept"), 0604},
      {"new file", path("new"), path("new"), 0644},
      {"link", path("link"), path("sub/real"), 0640},
  };
  for (const auto& c : cases) {
    const std::string src = path("built/file");
    put(src, std::string("built for ") + c.what, 0600);
    file_replace fr;
    ASSERT_EQ(file_replace_open(&fr, c.target.c_str()), 0) << c.what;
    ASSERT_EQ(file_replace_adopt(&fr, src.c_str()), 0) << c.what << ": " << file_replace_error();
    ASSERT_EQ(file_replace_commit(&fr), 0) << c.what << ": " << file_replace_error();
    EXPECT_EQ(slurp(c.real), std::string("built for ") + c.what);
    EXPECT_EQ(mode_of(c.real), c.mode) << c.what;
    EXPECT_TRUE(names("built").empty()) << c.what;
  }
  EXPECT_EQ(type_of(path("link")), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(names(), (std::set<std::string>{"built", "kept", "link", "new", "sub"}));
  EXPECT_EQ(names("sub"), std::set<std::string>{"real"});

  // Aborted: the target stays, and the adopted file goes with the temporary.
  put(path("built/file"), "aborted");
  file_replace fr;
  ASSERT_EQ(file_replace_open(&fr, path("kept").c_str()), 0);
  ASSERT_EQ(file_replace_adopt(&fr, path("built/file").c_str()), 0);
  file_replace_abort(&fr);
  EXPECT_EQ(slurp(path("kept")), "built for existing file");
  EXPECT_EQ(names(), (std::set<std::string>{"built", "kept", "link", "new", "sub"}));
  EXPECT_TRUE(names("built").empty());

  // Not taken: bytes already written, a FIFO written in place, another file system.
  put(path("built/file"), "stays");
  ASSERT_EQ(file_replace_open(&fr, path("kept").c_str()), 0);
  ASSERT_EQ(file_replace_write(&fr, "w", 1), 0);
  EXPECT_EQ(file_replace_adopt(&fr, path("built/file").c_str()), 1);
  ASSERT_EQ(file_replace_commit(&fr), 0);
  EXPECT_EQ(slurp(path("kept")), "w");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_EQ(file_replace_open(&fr, path("fifo").c_str()), 0);
  EXPECT_EQ(file_replace_adopt(&fr, path("built/file").c_str()), 1);
  file_replace_abort(&fr);
  close(reader);
  EXPECT_EQ(slurp(path("built/file")), "stays");
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char other[] = "/dev/shm/varnel-adopt-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  const std::string elsewhere = std::string(other) + "/out";
  ASSERT_EQ(file_replace_open(&fr, elsewhere.c_str()), 0);
  EXPECT_EQ(file_replace_adopt(&fr, path("built/file").c_str()), 1);
  ASSERT_EQ(file_replace_write(&fr, "copied", 6), 0);
  ASSERT_EQ(file_replace_commit(&fr), 0);
  EXPECT_EQ(slurp(elsewhere), "copied");
  EXPECT_EQ(slurp(path("built/file")), "stays");
  std::filesystem::remove_all(other);
}

// A process that ends in the middle of a replacement (the window's Quit during a
// download calls exit; a tool gets SIGINT or SIGTERM) leaves no temporary behind.
TEST_F(FileReplaceTest, EndingInTheMiddleRemovesTheTemporary) {
  put(path("out"), "old", 0644);
  const struct {
    const char* what;
    int sig;     // 0: exit(0)
    int status;  // the child's exit status
  } cases[] = {{"exit", 0, 0}, {"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.sig) file_replace_stop_on_signals("test");
      static file_replace fr;
      if (file_replace_open(&fr, path("out").c_str()) != 0 || file_replace_write(&fr, "new", 3) != 0) _exit(9);
      if (c.sig) raise(c.sig);
      exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.status);
    EXPECT_EQ(slurp(path("out")), "old");
    EXPECT_EQ(names(), std::set<std::string>{"out"});
  }
}

// The configuration is written through the helper: a linked config.cfg stays a
// link, and its mode is kept.
TEST_F(FileReplaceTest, ConfigSaveKeepsLinkAndMode) {
  char oldpath[CONFIG_PATHLEN];
  snprintf(oldpath, sizeof(oldpath), "%s", configpath);
  snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
  put(path("real.cfg"), "old=1\n", 0600);
  symlink("real.cfg", path("config.cfg").c_str());
  config_key_add(&config_map_port_key);
  EXPECT_EQ(config_save(), 0);
  config_keys_clear();
  snprintf(configpath, sizeof(configpath), "%s", oldpath);
  EXPECT_EQ(type_of(path("config.cfg")), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(slurp(path("real.cfg")), "old=1\nmap_port=" + std::string(map_port) + "\n");
  EXPECT_EQ(mode_of(path("real.cfg")), 0600u);
  EXPECT_EQ(names(), (std::set<std::string>{"config.cfg", "real.cfg"}));
}

// Runs the replacement tool with env before it; its exit status, and its stderr in
// *why.
int run_tool(const std::string& env, const std::string& args, std::string* why) {
  fault_result r = fault_run(env + FILE_REPLACE_TOOL " " + args);
  *why = r.out;
  return r.status;
}

// The rename reaches the disk only with its directory: after it, the directory
// itself is synced once (the shim counts the fsync calls on the directory).
TEST_F(FileReplaceTest, TheDirectoryIsSyncedAfterTheRename) {
  put(path("out"), "old", 0640);
  std::string dirname = dir.path.string();
  while (dirname.size() > 1 && dirname.back() == '/') dirname.pop_back();
  const std::string report = path("report");
  std::string why;
  ASSERT_EQ(run_tool(fault_env_report(dirname, report), fault_quote(path("out")) + " new 1", &why), 0) << why;
  EXPECT_EQ(slurp(path("out")), "new");
  EXPECT_EQ(fault_counts(report)["fsync"], 1) << "the directory was not synced after the rename";
}

// Each failing step of a replacement: the old file stays as it was, nothing is
// left behind, and the reason is reported.
TEST_F(FileReplaceTest, InjectedFaultsKeepTheOldFile) {
  const std::string tmp = "*/.out.*";  // the temporary beside out
  auto half = [&] {
    fault f{"write", 1, tmp, "ENOSPC", 0};
    f.half = true;  // every write takes half, then the disk is full
    return f;
  };
  const struct {
    fault f;
    const char* reason;
  } cases[] = {
      {{"open", 1, tmp, "ENOSPC"}, "cannot create a temporary"},
      {{"write", 1, tmp, "ENOSPC"}, "cannot write"},
      {{"write", 2, tmp, "EIO"}, "cannot write"},
      {half(), "cannot write"},
      {{"fsync", 1, tmp, "EIO"}, "cannot sync"},
      {{"close", 1, tmp, "EIO"}, "cannot close"},
      {{"rename", 1, "*/out", "EIO"}, "cannot rename"},
  };
  // Small writes gathered in the buffer, and writes larger than it that go to the
  // file as they are: three of them are three calls.
  const struct {
    std::string text;
    int count;
    long writes;
  } runs[] = {{"new", 5000, 2}, {std::string(20000, 'L'), 3, 3}};
  std::string why;
  for (const auto& run : runs) {
    put(path("out"), "old", 0640);
    std::string args = fault_quote(path("out")) + " " + run.text + " " + std::to_string(run.count);
    const std::string report = path("report");
    ASSERT_EQ(run_tool(fault_env_report(tmp, report), args, &why), 0) << "the shim alone must not fail: " << why;
    std::string expect;
    for (int i = 0; i < run.count; i++) expect += run.text;
    EXPECT_EQ(slurp(path("out")), expect);
    EXPECT_EQ(fault_counts(report)["write"], run.writes) << run.text.size();
    unlink(report.c_str());
    for (const auto& c : cases) {
      put(path("out"), "old", 0640);
      std::string what =
          c.f.op + " " + std::to_string(c.f.nth) + (c.f.half ? " half" : "") + ", writes of " + std::to_string(run.text.size());
      EXPECT_EQ(run_tool(fault_env(c.f), args, &why), 1) << what;
      EXPECT_NE(why.find(c.reason), std::string::npos) << what << ": " << why;
      EXPECT_EQ(slurp(path("out")), "old") << what;
      EXPECT_EQ(mode_of(path("out")), 0640u) << what;
      EXPECT_EQ(names(), std::set<std::string>{"out"}) << what;
    }
  }

  // The same for a replacement by an adopted file: its taking over, its sync.
  const struct {
    fault f;
    const char* reason;
  } adopt_cases[] = {
      {{"open", 1, "*/built"}, "cannot open"},
      {{"rename", 1, "*/built"}, "cannot take over"},
      {{"fsync", 1, "*/built"}, "cannot sync"},
      {{"rename", 1, "*/out"}, "cannot rename"},
  };
  for (const auto& c : adopt_cases) {
    put(path("out"), "old", 0640);
    put(path("built"), "built");
    std::string what = "adopted, " + c.f.op + " " + c.f.path;
    EXPECT_EQ(run_tool(fault_env(c.f), "--adopt " + fault_quote(path("out")) + " " + fault_quote(path("built")), &why),
              1)
        << what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << what << ": " << why;
    EXPECT_EQ(slurp(path("out")), "old") << what;
    EXPECT_EQ(mode_of(path("out")), 0640u) << what;
    std::set<std::string> left = names();
    left.erase("built");  // still there when it was not taken
    EXPECT_EQ(left, std::set<std::string>{"out"}) << what;
  }
  unlink(path("built").c_str());

  // a file size limit: the write past 4 KiB fails with EFBIG
  put(path("out"), "old", 0640);
  EXPECT_EQ(run_tool("", "--fsize 4 " + fault_quote(path("out")) + " 0123456789 10000", &why), 1);
  EXPECT_NE(why.find(strerror(EFBIG)), std::string::npos) << why;
  EXPECT_EQ(slurp(path("out")), "old");
  EXPECT_EQ(names(), std::set<std::string>{"out"});
}

}  // namespace
