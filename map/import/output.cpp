// The build of a map tree: everything is written into a temporary tree beside the
// output, read back and checked, and only then put into OUTDIR/varnel/map, file by
// file through the core replace helper, in two steps (all temporaries written,
// then all renamed) so that a failure while writing leaves the old map as it was.
// The map directory may be a link; files in it that the build does not write stay.
// Every failure, also a fatal one inside the map store, removes the temporary
// tree and ends with one message on the terminal.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/import/import.h"
#include "map/import/restrictions.h"
#include "map/map_file.h"
#include "map/search_index.h"
#include "map/turns_file.h"

namespace {

// State of the build in progress (one per process).
std::string out_tmp;       // OUTDIR/.varnel-build-XXXXXX; empty when no build runs
std::string out_map;       // OUTDIR/varnel/map, where the result goes
std::vector<std::string> out_made;  // directories this build created, outermost first
int saved_stderr = -1;     // the terminal's stderr while -q sends it to /dev/null

const char* const INDEX_NAME = "search.mapidx";

// The map store's log lines stay in its log file and off the terminal unless -v
// is given; with -q everything but our own messages (on the saved stderr) does.
void quiet_begin() {
  d_print_stderr = imp_verbose;
  if (!imp_quiet || saved_stderr >= 0) return;
  fflush(stderr);
  saved_stderr = dup(2);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_stderr >= 0 && devnull >= 0) dup2(devnull, 2);
  if (devnull >= 0) close(devnull);
}

void quiet_end() {
  d_print_stderr = true;
  if (saved_stderr < 0) return;
  fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  saved_stderr = -1;
}

// The command whose lines these are.
const char* say_command = "build";

// One line on the terminal, whatever -q says.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  const int fd = saved_stderr >= 0 ? saved_stderr : 2;
  fflush(stderr);
  dprintf(fd, "varnel-map %s: %s\n", say_command, msg);
}

// The last error line of the map store's log in the temporary tree, for the
// message of a failure that the store only logged.
std::string last_store_error() {
  std::ifstream f(out_tmp + "/logfile.txt", std::ios::binary);
  std::string line, last;
  while (std::getline(f, line))
    if (line.find("ERROR") != std::string::npos) last = line;
  const size_t at = last.find("ERROR");
  if (at == std::string::npos) return "";
  last = last.substr(at);
  while (!last.empty() && (last.back() == '\r' || last.back() == ' ')) last.pop_back();
  return last;
}

// Only empty directories go: a map put there meanwhile by anyone stays.
void remove_made() {
  for (auto d = out_made.rbegin(); d != out_made.rend(); ++d) rmdir(d->c_str());
  out_made.clear();
}

// Held while the temporary tree is removed or its files are put into place: a
// signal or the memory guard waits for that to end.
std::recursive_mutex tree_mu;

// clear_store: close the map store first (not inside a fatal exit of the store).
void remove_tmp(bool clear_store = true) {
  if (out_tmp.empty()) return;
  if (clear_store) map_clear();
  std::lock_guard<std::recursive_mutex> lock(tree_mu);
  std::error_code ec;
  // Workers may still write into it: what they made meanwhile goes on a second try.
  for (int i = 0; i < 3 && std::filesystem::exists(out_tmp, ec); i++) std::filesystem::remove_all(out_tmp, ec);
  out_tmp.clear();
  imp_tmp_dir.clear();
}

}  // namespace

void imp_build_abort(const char* reason) {
  if (out_tmp.empty()) return;
  remove_tmp(false);
  remove_made();
  std::string why = reason ? reason : "";
  why = why.substr(0, why.find_first_of("\r\n"));  // one line, whatever the log line held
  const size_t at = why.find("ERROR");
  if (at != std::string::npos) why = why.substr(at);  // without the log's time prefix
  say("stopped by a fatal error%s%s; %s is unchanged", why.empty() ? "" : ": ", why.c_str(), out_map.c_str());
  quiet_end();
}

namespace {

// Ends the process from a thread of its own (a signal, the memory guard): the
// temporary tree goes, unless the build has just put its files into place.
[[noreturn]] void stop_build(int status, const char* why) {
  tree_mu.lock();  // never released: the process ends here
  if (!out_tmp.empty()) {
    remove_tmp(false);
    remove_made();
    say("%s; %s is unchanged", why, out_map.c_str());
  }
  fflush(nullptr);
  _exit(status);
}

// SIGINT, SIGTERM and SIGHUP are taken by one thread (every other one blocks
// them), so that the temporary tree and the node index go with an interrupted build.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void signals_begin(sigset_t* old) {
  static std::once_flag started;
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, old);
  static bool running = false;
  std::call_once(started, [] {
    try {
      std::thread([] {
        const sigset_t set = stop_signals();
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        stop_build(128 + sig, sig == SIGINT ? "interrupted" : "stopped by a signal");
      }).detach();
      running = true;
    } catch (const std::system_error&) {
    }
  });
  if (!running) pthread_sigmask(SIG_SETMASK, old, nullptr);  // no thread to take them: as before
}

// Watches the build's memory; past the limit the build stops with a message
// before the machine runs out (and the kernel picks a process to kill).
class memory_guard {
 public:
  // Without a thread (memory so short that none starts) nothing is watched.
  explicit memory_guard(uint64_t limit_mb) : limit_(limit_mb) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~memory_guard() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_; })) {
      const uint64_t used = imp_anon_mb();
      if (limit_ && used > limit_) {
        char why[256];
        snprintf(why, sizeof(why), "stopped: the build needs more than %llu MB of memory (--memory)",
                 static_cast<unsigned long long>(limit_));
        stop_build(1, why);
      }
    }
  }

  uint64_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

int fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int fail(const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  remove_tmp();
  remove_made();
  say("%s", msg);
  quiet_end();
  return -1;
}

// Creates dir and its missing parents; those it made are noted in out_made, so
// that a failed build takes them back.
int mkdir_p(const std::string& dir, std::string* why) {
  std::error_code ec;
  std::vector<std::string> missing;
  std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  for (; !p.empty() && !std::filesystem::exists(p, ec) && p != p.parent_path(); p = p.parent_path())
    missing.push_back(p.string());
  std::filesystem::create_directories(dir, ec);
  for (auto m = missing.rbegin(); m != missing.rend(); ++m)
    if (std::filesystem::is_directory(*m)) out_made.push_back(*m);
  if (!ec && std::filesystem::is_directory(dir, ec)) return 0;
  *why = ec ? ec.message() : "it exists and is not a directory";
  return -1;
}

// Whether the process pid, which made something at time made, is gone: no such
// process, or one started after that (the number was given again).
bool maker_gone(long pid, time_t made) {
  if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return true;
  struct stat st;
  std::string proc = "/proc/" + std::to_string(pid);
  return stat(proc.c_str(), &st) == 0 && st.st_ctime > made + 1;
}

// Temporary trees ".varnel-build-PID-XXXXXX" that a build killed outright (no
// handler runs on SIGKILL or a power cut) left in outdir: removed when their maker
// is gone. Trees of builds still running, and names of any other kind, stay.
void remove_stale_trees(const char* outdir) {
  DIR* d = opendir(outdir);
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    long pid = 0;
    int used = 0;
    struct stat st;
    std::string path = std::string(outdir) + "/" + e->d_name;
    if (sscanf(e->d_name, ".varnel-build-%ld-%*6[A-Za-z0-9]%n", &pid, &used) == 1 && !e->d_name[used] &&
        lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && maker_gone(pid, st.st_mtime))
      stale.push_back(path);
  }
  closedir(d);
  for (const std::string& t : stale) {
    std::error_code ec;
    std::filesystem::remove_all(t, ec);
    say("removed %s, left by a build that did not finish", t.c_str());
  }
}

// OUTDIR and OUTDIR/varnel/map exist (a link to a directory counts) and the
// temporary tree is made beside them; its name says which process made it.
int begin_tree(const char* outdir) {
  std::string why;
  if (mkdir_p(outdir, &why) != 0) return fail("cannot create %s: %s", outdir, why.c_str());
  out_map = std::string(outdir) + "/varnel/map";
  struct stat st;
  if (lstat(out_map.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(out_map.c_str(), &st) != 0)
    return fail("%s is a link to a missing directory", out_map.c_str());
  if (mkdir_p(out_map, &why) != 0) return fail("cannot create %s: %s", out_map.c_str(), why.c_str());
  remove_stale_trees(outdir);
  std::string tmpl = std::string(outdir) + "/.varnel-build-" + std::to_string(getpid()) + "-XXXXXX";
  if (tmpl.size() + 32 >= CONFIG_PATHLEN) return fail("output path too long: %s", outdir);
  std::vector<char> tbuf(tmpl.begin(), tmpl.end());
  tbuf.push_back('\0');
  if (!mkdtemp(tbuf.data())) return fail("cannot create a directory in %s: %s", outdir, strerror(errno));
  out_tmp = tbuf.data();
  imp_tmp_dir = out_tmp;
  if (mkdir_p(out_tmp + "/varnel/map", &why) != 0) return fail("cannot create the temporary tree: %s", why.c_str());
  // The map store writes below datapath; its log goes beside, into the temporary tree.
  snprintf(datapath, sizeof(datapath), "%s/varnel/map/", out_tmp.c_str());
  snprintf(logpath, sizeof(logpath), "%s/", out_tmp.c_str());
  return 0;
}

std::string file_name(int lon_deg, int lat_deg) {
  char fn[64];
  map_ls_get_filename_only(fn, sizeof(fn), lon_deg * MAP_LSHASHFACTOR, lat_deg * MAP_LSHASHFACTOR);
  return fn;
}

// The whole file; false with errno set when it cannot be read.
bool read_file(const std::string& fn, std::string& out) {
  out.clear();
  int fd = fd_open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof(buf))) != 0) {
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    out.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return true;
}

// Every block written is in its file's index, inside the file, and nothing else
// is: a failed index or block write that the store only logged shows here.
int verify_file(const imp_file& f) {
  const std::string fn = out_tmp + "/varnel/map/" + file_name(f.lon_deg, f.lat_deg);
  std::vector<char> header(MAP_LS_HEADERSIZE);
  int fd = fd_open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && pread(fd, header.data(), header.size(), 0) == MAP_LS_HEADERSIZE;
  close(fd);
  if (!ok) return -1;
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  std::vector<map_lshmap> index(MAP_LS_INDEXCNT), freelist(MAP_LS_FREECNT);
  map_ls_unpack_index(header.data(), index.data(), freelist.data());
  std::vector<bool> wanted(MAP_LS_INDEXCNT);
  for (uint16_t s : f.slot_nrs) wanted[s] = true;
  for (int nr = 0; nr < MAP_LS_INDEXCNT; nr++) {
    const map_lshmap& e = index[static_cast<size_t>(nr)];
    const bool ok = e.pos ? map_ls_entry_inside(e, length) : false;
    if (ok != wanted[static_cast<size_t>(nr)]) return -1;
  }
  return 0;
}

// The records of a place index: [begin, end) of each, complete ones only.
std::vector<std::pair<size_t, size_t>> index_records(const std::string& s, size_t* broken) {
  std::vector<std::pair<size_t, size_t>> out;
  *broken = 0;
  size_t at = 0;
  while (at < s.size()) {
    const size_t n1 = s.find('\0', at);
    const size_t n2 = n1 == std::string::npos ? n1 : s.find('\0', n1 + 1);
    const size_t lf = n2 == std::string::npos ? n2 : s.find('\n', n2 + 1);
    if (lf == std::string::npos) {
      (*broken)++;
      break;
    }
    out.emplace_back(at, lf + 1);
    at = lf + 1;
  }
  return out;
}

// The new place index holds this build's places, then the records of the old one
// that lie in cells this build did not write (another region's places stay
// searchable beside its cells).
int merge_index(const std::vector<imp_file>& files, size_t records, char* err, int errlen) {
  const std::string fn = out_tmp + "/varnel/map/" + INDEX_NAME;
  std::string mine, old;
  if (!read_file(fn, mine)) {
    snprintf(err, static_cast<size_t>(errlen), "cannot read back the place index: %s", strerror(errno));
    return -1;
  }
  size_t broken = 0;
  if (index_records(mine, &broken).size() != records || broken) {
    snprintf(err, static_cast<size_t>(errlen), "the place index was not written completely%s%s",
             last_store_error().empty() ? "" : ": ", last_store_error().c_str());
    return -1;
  }
  if (!read_file(out_map + "/" + INDEX_NAME, old)) {
    if (errno == ENOENT) return 0;
    snprintf(err, static_cast<size_t>(errlen), "cannot read the place index in %s: %s", out_map.c_str(),
             strerror(errno));
    return -1;
  }
  std::set<std::string> written;
  for (const imp_file& f : files) written.insert(file_name(f.lon_deg, f.lat_deg));
  std::string kept;
  for (const auto& [b, e] : index_records(old, &broken)) {
    const std::string rec = old.substr(b, e - b);
    const map_search_data r = map_search_line2data(rec.c_str());
    const map_hashpos c = map_pos2ipos({r.lon, r.lat});
    if (!written.count(file_name(c.ilon / MAP_LSHASHFACTOR, c.ilat / MAP_LSHASHFACTOR))) kept += rec;
  }
  if (broken) imp_warn("import: an incomplete record at the end of the old place index dropped");
  if (kept.empty()) return 0;
  int fd = fd_open(fn.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool ok = fd >= 0 && fd_write_all(fd, kept.data(), kept.size()) == kept.size();
  const int e = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    snprintf(err, static_cast<size_t>(errlen), "cannot write the place index: %s", strerror(errno));
    return -1;
  }
  if (!ok) {
    snprintf(err, static_cast<size_t>(errlen), "cannot write the place index: %s", strerror(e));
    return -1;
  }
  return 0;
}

// --cells: of this build's place index only the records in its cells stay (the
// places and streets are found on the whole input, so each is that of a whole
// build). *records becomes their number.
int index_to_cells(int* records, char* err, int errlen) {
  const std::string fn = out_tmp + "/varnel/map/" + INDEX_NAME;
  std::string all, kept;
  if (!read_file(fn, all)) {
    snprintf(err, static_cast<size_t>(errlen), "cannot read back the place index: %s", strerror(errno));
    return -1;
  }
  size_t broken = 0;
  const auto recs = index_records(all, &broken);
  if (recs.size() != static_cast<size_t>(*records) || broken) {
    snprintf(err, static_cast<size_t>(errlen), "the place index was not written completely");
    return -1;
  }
  *records = 0;
  for (const auto& [b, e] : recs) {
    const map_search_data r = map_search_line2data_n(all.data() + b, e - b);
    const map_hashpos c = map_pos2ipos({r.lon, r.lat});
    if (!imp_cells.has_block(c.ilon, c.ilat)) continue;
    kept.append(all, b, e - b);
    (*records)++;
  }
  if (file_replace_bytes(fn.c_str(), kept.data(), kept.size()) != 0) {
    snprintf(err, static_cast<size_t>(errlen), "cannot write the place index: %s", file_replace_error());
    return -1;
  }
  return 0;
}

// Enough descriptors for one temporary per file of the tree.
void allow_descriptors(size_t n) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= n + 64) return;
  rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, n + 64);
  setrlimit(RLIMIT_NOFILE, &rl);
}

// One file of the install: its replacement and a second name of the file it
// replaces, to put that back when a later file fails.
struct install_file {
  file_replace fr;
  std::string backup;  // empty: there was no old file
};

// Makes the temporary of each target from the temporary tree: the built file
// itself where it can be taken (one file system, a regular target), else a copy.
int install_prepare(const std::vector<std::string>& names, std::vector<install_file>& files, char* err, int errlen) {
  for (size_t k = 0; k < names.size(); k++) {
    const std::string built = out_tmp + "/varnel/map/" + names[k];
    file_replace& fr = files.emplace_back().fr;
    if (file_replace_open(&fr, (out_map + "/" + names[k]).c_str()) != 0) {
      files.pop_back();
      snprintf(err, static_cast<size_t>(errlen), "%s", file_replace_error());
      return -1;
    }
    const int taken = file_replace_adopt(&fr, built.c_str());
    if (taken == 0) continue;
    if (taken < 0) {
      snprintf(err, static_cast<size_t>(errlen), "%s", file_replace_error());
      return -1;
    }
    std::string bytes;
    if (!read_file(built, bytes)) {
      snprintf(err, static_cast<size_t>(errlen), "cannot read back %s: %s", names[k].c_str(), strerror(errno));
      return -1;
    }
    if (file_replace_write(&fr, bytes.data(), bytes.size()) != 0) {
      snprintf(err, static_cast<size_t>(errlen), "%s", file_replace_error());
      return -1;
    }
  }
  return 0;
}

// Renames every temporary over its target; when one fails, the files already
// replaced get their old contents back. 0 or -1.
int install_commit(std::vector<install_file>& files, char* err, int errlen) {
  size_t k = 0;
  for (; k < files.size(); k++) {
    install_file& f = files[k];
    struct stat st;
    if (!f.fr.direct && lstat(f.fr.target, &st) == 0 && S_ISREG(st.st_mode)) {
      f.backup = std::string(f.fr.tmp) + ".old";
      if (link(f.fr.target, f.backup.c_str()) != 0) f.backup.clear();  // no second name: no way back
    }
    if (file_replace_commit(&f.fr) != 0) break;
  }
  if (k == files.size()) {
    for (install_file& f : files)
      if (!f.backup.empty()) unlink(f.backup.c_str());
    return 0;
  }
  snprintf(err, static_cast<size_t>(errlen), "%s", file_replace_error());
  if (!files[k].backup.empty()) unlink(files[k].backup.c_str());
  for (size_t j = k + 1; j < files.size(); j++) file_replace_abort(&files[j].fr);
  size_t lost = 0;
  for (size_t j = 0; j < k; j++) {
    const install_file& f = files[j];
    const bool back = f.backup.empty() ? unlink(f.fr.target) == 0 : rename(f.backup.c_str(), f.fr.target) == 0;
    if (!back) lost++;
  }
  if (lost)
    snprintf(err + strlen(err), static_cast<size_t>(errlen) - strlen(err),
             "; %zu files of %s could not be put back", lost, out_map.c_str());
  return -1;
}

// Puts the checked tree into place, all files or none.
int install(const std::vector<std::string>& names, char* err, int errlen) {
  allow_descriptors(names.size());
  std::vector<install_file> files;
  files.reserve(names.size());
  if (install_prepare(names, files, err, errlen) != 0) {
    for (install_file& f : files) file_replace_abort(&f.fr);
    return -1;
  }
  return install_commit(files, err, errlen);
}

// Beside each map file the side file of its turn restrictions (a header alone when
// it has none, so a rebuild never leaves an old one behind).
int write_turns(const imp_data& d, const std::vector<imp_file>& files, std::vector<std::string>* names, char* err,
                int errlen) {
  std::map<std::string, std::vector<imp_turn>> by_file;
  for (const imp_turn& t : d.turns) by_file[imp_turn_file(t)].push_back(t);
  for (const imp_file& f : files) {
    const std::string map_name = file_name(f.lon_deg, f.lat_deg), name = imp_turns_name(map_name);
    const std::string text = imp_turns_text(by_file[map_name], map_name);
    if (file_replace_bytes((out_tmp + "/varnel/map/" + name).c_str(), text.data(), text.size()) != 0) {
      snprintf(err, static_cast<size_t>(errlen), "cannot write %s: %s", name.c_str(), file_replace_error());
      return -1;
    }
    names->push_back(name);
  }
  return 0;
}

// Reads, writes and checks the whole map into the temporary tree.
int build_tree(const char* const* inputs, int n, imp_stats* st, std::vector<std::string>* names, char* err,
               int errlen) {
  imp_data d;
  if (imp_read_osm(inputs, n, d, err, errlen) != 0) return -1;
  if (d.ways.empty() && d.areas.empty() && d.pois.empty() && d.places.empty() && d.coasts.empty()) {
    snprintf(err, static_cast<size_t>(errlen), "the input holds no ways, areas, points of interest or places to import");
    return -1;
  }
  if (d.missing_nodes * 2 > d.node_refs)
    say("warning: %llu of %llu node references have no location (nodes missing from the input)",
        static_cast<unsigned long long>(d.missing_nodes), static_cast<unsigned long long>(d.node_refs));
  else if (d.missing_nodes && !imp_quiet)
    fprintf(stderr, "%llu node references without a location skipped\n",
            static_cast<unsigned long long>(d.missing_nodes));
  if (d.road_ways && d.ways.empty()) {
    snprintf(err, static_cast<size_t>(errlen), "nothing routable is left: none of the %llu ways has two node locations",
             static_cast<unsigned long long>(d.road_ways));
    return -1;
  }
  std::vector<imp_file> files;
  int written = -1;
  try {
    written = imp_write_map(d, st, &files);
  } catch (const std::bad_alloc&) {
    snprintf(err, static_cast<size_t>(errlen), "out of memory while writing the map (a lower --memory cuts it in bands)");
    return -1;
  } catch (const std::exception& e) {
    snprintf(err, static_cast<size_t>(errlen), "writing the map failed: %s", e.what());
    return -1;
  }
  if (written != 0) {
    snprintf(err, static_cast<size_t>(errlen), "writing the map failed%s%s", last_store_error().empty() ? "" : ": ",
             last_store_error().c_str());
    return -1;
  }
  map_clear();
  if (st->areas_too_large) {
    std::string ids;
    for (int i = 0; i < std::min(st->areas_too_large, 3); i++) {
      const uint64_t id = st->too_large_ids[i];
      ids += std::string(i ? ", " : "") + (id & 1 ? "relation " : "way ") + std::to_string(id / 2);
    }
    say("warning: %d areas left out (%s%s): each would fill more than %d blocks", st->areas_too_large, ids.c_str(),
        st->areas_too_large > 3 ? ", ..." : "", IMP_MAX_AREA_BLOCKS);
  }
  for (const imp_file& f : files) {
    if (verify_file(f) != 0) {
      snprintf(err, static_cast<size_t>(errlen), "%s was not written completely%s%s",
               file_name(f.lon_deg, f.lat_deg).c_str(), last_store_error().empty() ? "" : ": ",
               last_store_error().c_str());
      return -1;
    }
    names->push_back(file_name(f.lon_deg, f.lat_deg));
  }
  if (write_turns(d, files, names, err, errlen) != 0) return -1;
  if (imp_cells.set && index_to_cells(&st->index_records, err, errlen) != 0) return -1;
  if (merge_index(files, static_cast<size_t>(st->index_records), err, errlen) != 0) return -1;
  // Sorted by the navigator's own sort, so the server's copy is searched as it is.
  const auto t0 = std::chrono::steady_clock::now();
  if (map_search_sort_path((out_tmp + "/varnel/map/" + INDEX_NAME).c_str()) != 0) {
    snprintf(err, static_cast<size_t>(errlen), "cannot sort the place index: %s", map_search_error);
    return -1;
  }
  map_search_init();
  d_printf("import: the place index sorted in %.3f s",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  names->push_back(INDEX_NAME);
  return 0;
}

int build_and_install(const char* const* inputs, int n, const char* outdir) {
  if (begin_tree(outdir) != 0) return -1;
  quiet_begin();
  map_init();
  char err[1024];
  imp_stats st;
  std::vector<std::string> names;
  {
    memory_guard guard(imp_memory_budget_mb());
    if (build_tree(inputs, n, &st, &names, err, sizeof(err)) != 0) return fail("%s", err);
  }
  std::lock_guard<std::recursive_mutex> lock(tree_mu);  // a signal now waits for the install to end
  if (install(names, err, sizeof(err)) != 0) return fail("%s", err);
  remove_tmp();
  out_made.clear();  // they hold the new map now
  quiet_end();
  if (!imp_quiet)
    fprintf(stderr,
            "%d ways (%d pieces, %d junctions), %d areas (%d pieces), %d POIs, %d places: %d blocks in %d files\n",
            st.ways, st.pieces, st.junctions, st.areas, st.area_pieces, st.pois, st.places, st.blocks, st.files);
  return 0;
}

// A map file of a part: its index readable and every block inside the file.
bool part_file_ok(const std::string& fn) {
  std::vector<char> header(MAP_LS_HEADERSIZE);
  int fd = fd_open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && pread(fd, header.data(), header.size(), 0) == MAP_LS_HEADERSIZE;
  close(fd);
  if (!ok) return false;
  std::vector<map_lshmap> index(MAP_LS_INDEXCNT), freelist(MAP_LS_FREECNT);
  map_ls_unpack_index(header.data(), index.data(), freelist.data());
  for (const map_lshmap& e : index)
    if (e.pos && !map_ls_entry_inside(e, static_cast<uint64_t>(st.st_size))) return false;
  return true;
}

bool is_map_name(const std::string& n, const char* ext = "mapdata") {
  int lon = 0, lat = 0, used = 0;
  const std::string form = std::string("mlon%dlat%d.") + ext + "%n";
  return sscanf(n.c_str(), form.c_str(), &lon, &lat, &used) == 2 && static_cast<size_t>(used) == n.size();
}

// A part's file is whole: a map file's blocks inside it, a side file well-formed.
bool part_entry_ok(const std::string& fn, bool turns) {
  if (!turns) return part_file_ok(fn);
  std::string bytes;
  char why[128];
  return read_file(fn, bytes) && map_turns_check(bytes.data(), bytes.size(), why, sizeof why);
}

// The map files of the parts copied into the temporary tree (a cell in two parts
// is an error); their names into names, and the records of their place indexes.
int merge_parts(const char* const* parts, int n, std::vector<std::string>& names, std::vector<std::string>& recs,
                char* err, int errlen) {
  std::map<std::string, const char*> from;
  for (int i = 0; i < n; i++) {
    const std::string dir = std::string(parts[i]) + "/varnel/map/";
    std::string index;
    if (!read_file(dir + INDEX_NAME, index)) {
      snprintf(err, static_cast<size_t>(errlen), "%s is no build output: cannot read %s%s: %s", parts[i], dir.c_str(),
               INDEX_NAME, strerror(errno));
      return -1;
    }
    size_t broken = 0;
    for (const auto& [b, e] : index_records(index, &broken)) recs.push_back(index.substr(b, e - b));
    if (broken) {
      snprintf(err, static_cast<size_t>(errlen), "%s%s ends in an incomplete record", dir.c_str(), INDEX_NAME);
      return -1;
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      const bool turns = is_map_name(name, "turns");
      if (!turns && !is_map_name(name)) continue;
      if (from.count(name)) {
        snprintf(err, static_cast<size_t>(errlen), "%s is in both %s and %s", name.c_str(), from[name], parts[i]);
        return -1;
      }
      from[name] = parts[i];
      if (!part_entry_ok(dir + name, turns)) {
        snprintf(err, static_cast<size_t>(errlen), "%s%s is no %s (damaged or cut)", dir.c_str(), name.c_str(),
                 turns ? "side file of turn restrictions" : "map file");
        return -1;
      }
      if (!std::filesystem::copy_file(e.path(), out_tmp + "/varnel/map/" + name, ec)) {
        snprintf(err, static_cast<size_t>(errlen), "cannot copy %s%s: %s", dir.c_str(), name.c_str(),
                 ec.message().c_str());
        return -1;
      }
      names.push_back(name);
    }
    if (ec) {
      snprintf(err, static_cast<size_t>(errlen), "cannot list %s: %s", dir.c_str(), ec.message().c_str());
      return -1;
    }
  }
  return 0;
}

// The records of the old index in OUTDIR whose cell no part brings stay (as a
// build keeps another region's places).
int keep_old_records(const std::vector<std::string>& names, std::vector<std::string>& recs, char* err, int errlen) {
  std::string old;
  if (!read_file(out_map + "/" + INDEX_NAME, old)) {
    if (errno == ENOENT) return 0;
    snprintf(err, static_cast<size_t>(errlen), "cannot read the place index in %s: %s", out_map.c_str(), strerror(errno));
    return -1;
  }
  const std::set<std::string> written(names.begin(), names.end());
  size_t broken = 0;
  for (const auto& [b, e] : index_records(old, &broken)) {
    const map_search_data r = map_search_line2data_n(old.data() + b, e - b);
    const map_hashpos c = map_pos2ipos({r.lon, r.lat});
    if (!written.count(file_name(c.ilon / MAP_LSHASHFACTOR, c.ilat / MAP_LSHASHFACTOR))) recs.push_back(old.substr(b, e - b));
  }
  return 0;
}

// All records into the temporary tree, sorted by the navigator's own sort as a
// build sorts its index (a total order: any order of the parts gives the same file).
int write_merged_index(std::vector<std::string>& recs, char* err, int errlen) {
  std::string all;
  for (const std::string& r : recs) all += r;
  const std::string fn = out_tmp + "/varnel/map/" + INDEX_NAME;
  if (file_replace_bytes(fn.c_str(), all.data(), all.size()) != 0) {
    snprintf(err, static_cast<size_t>(errlen), "cannot write the place index: %s", file_replace_error());
    return -1;
  }
  if (map_search_sort_path(fn.c_str()) != 0) {
    snprintf(err, static_cast<size_t>(errlen), "cannot sort the place index: %s", map_search_error);
    return -1;
  }
  map_search_init();
  return 0;
}

int merge_and_install(const char* outdir, const char* const* parts, int n) {
  say_command = "merge";
  if (begin_tree(outdir) != 0) return -1;
  quiet_begin();
  char err[1024];
  std::vector<std::string> names, recs;
  if (merge_parts(parts, n, names, recs, err, sizeof(err)) != 0) return fail("%s", err);
  if (keep_old_records(names, recs, err, sizeof(err)) != 0) return fail("%s", err);
  if (write_merged_index(recs, err, sizeof(err)) != 0) return fail("%s", err);
  names.push_back(INDEX_NAME);
  std::lock_guard<std::recursive_mutex> lock(tree_mu);
  if (install(names, err, sizeof(err)) != 0) return fail("%s", err);
  remove_tmp(false);
  out_made.clear();
  quiet_end();
  const auto maps = std::count_if(names.begin(), names.end(), [](const std::string& m) { return is_map_name(m); });
  if (!imp_quiet) fprintf(stderr, "%zu map files, %zu index records from %d parts\n", static_cast<size_t>(maps), recs.size(), n);
  return 0;
}

}  // namespace

int import_build(const char* const* inputs, int n, const char* outdir) {
  // Decoding and staging threads would each keep an arena of freed buffers, and
  // decoded data and staged batches come and go by the thousand: large blocks
  // are mapped singly so they go back when freed. 128 KiB measured best: 64 KiB
  // costs a third more time in page faults, 256 KiB some 40 MB more memory.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  starttime = time(nullptr);
  sigset_t old_mask;
  signals_begin(&old_mask);
  int r = -1;
  try {
    r = build_and_install(inputs, n, outdir);
  } catch (const std::exception& e) {  // a thread that cannot start, memory that runs out
    r = fail("%s", e.what());
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return r;
}

int import_merge(const char* outdir, const char* const* parts, int n) {
  sigset_t old_mask;
  signals_begin(&old_mask);
  const int r = merge_and_install(outdir, parts, n);
  say_command = "build";
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return r;
}
