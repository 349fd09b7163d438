// The build of a map tree: everything is written into a temporary tree beside the
// output, read back and checked, and only then put into OUTDIR/varnel/map, file by
// file through the core replace helper, in two steps (all temporaries written,
// then all renamed) so that a failure while writing leaves the old map as it was.
// The map directory may be a link; files in it that the build does not write stay.
// Every failure, also a fatal one inside the map store, removes the temporary
// tree and ends with one message on the terminal.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/import/import.h"
#include "map/map_file.h"
#include "map/search_index.h"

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
  dprintf(fd, "varnel-map build: %s\n", msg);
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

// clear_store: close the map store first (not inside a fatal exit of the store).
void remove_tmp(bool clear_store = true) {
  if (out_tmp.empty()) return;
  if (clear_store) map_clear();
  std::error_code ec;
  std::filesystem::remove_all(out_tmp, ec);
  out_tmp.clear();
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

// OUTDIR and OUTDIR/varnel/map exist (a link to a directory counts) and the
// temporary tree is made beside them.
int begin_tree(const char* outdir) {
  std::string why;
  if (mkdir_p(outdir, &why) != 0) return fail("cannot create %s: %s", outdir, why.c_str());
  out_map = std::string(outdir) + "/varnel/map";
  struct stat st;
  if (lstat(out_map.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(out_map.c_str(), &st) != 0)
    return fail("%s is a link to a missing directory", out_map.c_str());
  if (mkdir_p(out_map, &why) != 0) return fail("cannot create %s: %s", out_map.c_str(), why.c_str());
  std::string tmpl = std::string(outdir) + "/.varnel-build-XXXXXX";
  if (tmpl.size() + 32 >= CONFIG_PATHLEN) return fail("output path too long: %s", outdir);
  std::vector<char> tbuf(tmpl.begin(), tmpl.end());
  tbuf.push_back('\0');
  if (!mkdtemp(tbuf.data())) return fail("cannot create a directory in %s: %s", outdir, strerror(errno));
  out_tmp = tbuf.data();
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
  if (imp_write_map(d, st, &files) != 0) {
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
  if (merge_index(files, static_cast<size_t>(st->index_records), err, errlen) != 0) return -1;
  // Sorted by the navigator's own sort, so the server's copy is searched as it is.
  if (map_search_sort_path((out_tmp + "/varnel/map/" + INDEX_NAME).c_str()) != 0) {
    snprintf(err, static_cast<size_t>(errlen), "cannot sort the place index: %s", map_search_error);
    return -1;
  }
  map_search_init();
  names->push_back(INDEX_NAME);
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
  if (begin_tree(outdir) != 0) return -1;
  quiet_begin();
  map_init();
  char err[1024];
  imp_stats st;
  std::vector<std::string> names;
  if (build_tree(inputs, n, &st, &names, err, sizeof(err)) != 0) return fail("%s", err);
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
