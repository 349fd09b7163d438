// The map download over plain HTTP/1.0. One download runs synchronously and
// keeps the window alive by pumping once per second. The invariant: the local
// file is replaced only by a temporary file that holds the whole body (every
// announced byte, an orderly end, every write checked); on every other path the
// temporary file is removed and the socket closed.
#include "map/download.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_codec.h"
#include "map/block_store.h"
#include "map/map_check.h"
#include "map/map_file.h"
#include "map/search_index.h"
#include "map/turns_file.h"

int map_webload_timeout_ms = 30000;
int map_webload_total_ms = 60000;
char map_webload_error[256] = "";

namespace {

constexpr const char* WEBLOAD_REMOTEDIR = "/varnel/map/";
constexpr const char* WEBLOAD_VERSION = "0.0.1";
constexpr int WEBLOAD_RECV = (1 << 20) - 1;  // bytes per receive: 64 KiB receives took half as long again
constexpr int TCP_GET_WAIT_MS = 100;  // one wait for readability; data ends it at once

long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void webload_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void webload_fail(const char* fmt, ...) {
  if (map_webload_error[0]) return;  // the first reason is the one that counts
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(map_webload_error, sizeof map_webload_error, fmt, ap);
  va_end(ap);
}

// Connect with a bound on the wait, so an unreachable address cannot hang the
// program for minutes. 0 when connected.
int connect_bounded(int sock, const sockaddr* addr, socklen_t len) {
  int fl = fcntl(sock, F_GETFL);
  if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) < 0) return -1;
  int r = connect(sock, addr, len);
  if (r < 0 && errno == EINPROGRESS) {
    pollfd p = {sock, POLLOUT, 0};
    r = -1;
    if (poll(&p, 1, map_webload_timeout_ms) == 1) {
      int err = 0;
      socklen_t el = sizeof err;
      if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0) r = 0;
    }
  }
  if (r == 0 && fcntl(sock, F_SETFL, fl) < 0) r = -1;
  return r;
}

bool text_is_plain(const char* s) {
  if (!*s) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++)
    if (*p <= ' ' || *p == 0x7f || *p == '/' || *p == '?' || *p == '#' || *p == '@') return false;
  return true;
}

// What the body must be before it may take the local file's place.
enum webload_kind {
  WEBLOAD_RAW,    // any bytes (a side file)
  WEBLOAD_MAP,    // a sound .mapdata file of the requested cell
  WEBLOAD_INDEX,  // place index records, sorted into the index as they arrive whole
  WEBLOAD_TURNS,  // a well-formed side file of turn restrictions
};

constexpr long long WEBLOAD_TURNSMAX = 64LL << 20;  // far above any region's restrictions
bool webload_absent_ok = false;  // a 404 is an answer: the server has no such file

// The replacement of the local file, open from the first byte of the body on. An
// index body is gathered in memory instead: its sort writes the index.
struct webload_tmp {
  file_replace fr;
  bool open = false;
  webload_kind kind = WEBLOAD_RAW;
  int lon_deg = -1, lat_deg = -1;  // a map file's degree cell, from its name
  std::vector<char> head;          // a map file's first MAP_LS_HEADERSIZE bytes, as they came
  long long extent = -1;           // a map file's end as its index and free list tell, once known
  char* mem = nullptr;             // an index body, from ml_malloc, a NUL behind it
  long long cap = 0;
  long long len = 0;  // body bytes taken
};

webload_kind kind_of(const char* remotefn, webload_tmp* t) {
  int lon, lat, used = 0;
  if (!strcmp(remotefn, "search.mapidx")) return WEBLOAD_INDEX;
  if (sscanf(remotefn, "mlon%dlat%d.mapdata%n", &lon, &lat, &used) == 2 && !remotefn[used]) {
    t->lon_deg = lon;
    t->lat_deg = lat;
    return WEBLOAD_MAP;
  }
  if (sscanf(remotefn, "mlon%dlat%d.turns%n", &lon, &lat, &used) == 2 && !remotefn[used]) return WEBLOAD_TURNS;
  const size_t n = strlen(remotefn);
  return n >= 8 && !strcmp(remotefn + n - 8, ".mapdata") ? WEBLOAD_MAP : WEBLOAD_RAW;
}

// The furthest byte any index or free-list entry names (at least the header): a
// body longer than that holds bytes no entry owns.
long long map_head_extent(const std::vector<char>& head) {
  std::vector<map_lshmap> index(MAP_LS_INDEXCNT), freelist(MAP_LS_FREECNT);
  map_ls_unpack_index(head.data(), index.data(), freelist.data());
  uint64_t end = MAP_LS_HEADERSIZE;
  for (const map_lshmap& e : index)
    if (e.pos && e.size <= MAP_LS_MAXBLOCK) end = std::max(end, e.pos + e.size);
  for (uint64_t i = 1; i <= freelist[0].pos && i < MAP_LS_FREECNT; i++)
    if (freelist[i].size <= MAP_LS_MAXBLOCK) end = std::max(end, freelist[i].pos + freelist[i].size);
  return end > (1ULL << 62) ? (1LL << 62) : static_cast<long long>(end);
}

// Whether a whole map body is what `varnel-map check` passes for the requested
// cell: a sound container, and every block decoding to records of that cell.
// The first problem goes to c.
void map_body_check(webload_tmp* t, map_check& c) {
  if (t->len < MAP_LS_HEADERSIZE) return c("too short for a map file");
  std::vector<map_lshmap> index(MAP_LS_INDEXCNT), freelist(MAP_LS_FREECNT);
  map_ls_unpack_index(t->head.data(), index.data(), freelist.data());
  std::vector<int> live;
  map_check_container(c, index.data(), freelist.data(), static_cast<uint64_t>(t->len), &live);
  if (c.problems) return;
  if (live.empty()) return c("a map file without any block");
  if (file_replace_flush(&t->fr) != 0) return c("%s", file_replace_error());
  std::vector<char> block;
  for (int nr : live) {
    block.resize(index[nr].size);
    if (pread(t->fr.fd, block.data(), block.size(), static_cast<off_t>(index[nr].pos)) !=
        static_cast<ssize_t>(block.size()))
      return c("cannot read back slot %d: %s", nr, strerror(errno));
    map_hash* mh = map_ls_data2hash(block.data(), static_cast<int>(block.size()));
    if (!mh) return c("slot %d: block does not decode", nr);
    if (t->lon_deg >= 0) {
      mh->pos = map_ls_slot_cell(t->lon_deg, t->lat_deg, nr);
      map_check_records(c, nr, mh, false);
    }
    ml_free(mh);
    if (c.problems) return;
  }
}

// Whether a whole side file body is one routing reads.
void turns_body_check(webload_tmp* t, map_check& c) {
  if (t->len > WEBLOAD_TURNSMAX) return c("a side file of turn restrictions larger than %lld bytes", WEBLOAD_TURNSMAX);
  if (file_replace_flush(&t->fr) != 0) return c("%s", file_replace_error());
  std::string bytes(static_cast<size_t>(t->len), '\0');
  if (pread(t->fr.fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return c("cannot read back the side file: %s", strerror(errno));
  char why[128];
  if (!map_turns_check(bytes.data(), bytes.size(), why, sizeof why)) c("not a side file of turn restrictions: %s", why);
}

// Whether a whole index body is made of records, and at least one.
void index_body_check(webload_tmp* t, map_check& c) {
  long long records = map_check_index(c, t->mem ? t->mem : "", static_cast<size_t>(t->len));
  if (!c.problems && records == 0) c("no place index: no record in it");
}

// A fatal end inside the download (nested handlers run in it) leaves no temporary.
void tmp_fatal(int, const char*, void* arg) { file_replace_abort(&static_cast<webload_tmp*>(arg)->fr); }

int tmp_open(webload_tmp* t, const char* remotefn, const char* localfn) {
  t->kind = kind_of(remotefn, t);
  if (t->kind == WEBLOAD_INDEX) {
    t->open = true;
    return 0;
  }
  if (file_replace_open(&t->fr, localfn) != 0) {
    webload_fail("%s", file_replace_error());
    return -1;
  }
  t->open = true;
  fatal_hook_add(tmp_fatal, t);
  return 0;
}

int mem_append(webload_tmp* t, const char* p, size_t n) {
  if (t->len + static_cast<long long>(n) + 1 > t->cap) {
    long long cap = std::max(t->cap * 2, t->len + static_cast<long long>(n) + 65536);
    if (cap > MAP_WEBLOAD_INDEXMAX + 1) cap = MAP_WEBLOAD_INDEXMAX + 1;
    if (t->len + static_cast<long long>(n) + 1 > cap) {
      webload_fail("a place index larger than %lld bytes", MAP_WEBLOAD_INDEXMAX);
      return -1;
    }
    char* m = static_cast<char*>(t->mem ? ml_realloc_try(t->mem, static_cast<int>(cap)) : ml_malloc(static_cast<int>(cap)));
    if (!m) {
      webload_fail("no memory for a place index of %lld bytes", cap);
      return -1;
    }
    ml_addinfo(m, "map_webload index");
    t->mem = m;
    t->cap = cap;
  }
  memcpy(t->mem + t->len, p, n);
  t->mem[t->len + static_cast<long long>(n)] = 0;
  return 0;
}

// (file_replace starts the write-back every few MiB as the body arrives.)
int tmp_write(webload_tmp* t, const char* p, size_t n) {
  if (t->kind == WEBLOAD_INDEX) {
    if (mem_append(t, p, n) != 0) return -1;
  } else if (file_replace_write(&t->fr, p, n) != 0) {
    webload_fail("%s", file_replace_error());
    return -1;
  }
  if (t->kind == WEBLOAD_MAP && t->head.size() < static_cast<size_t>(MAP_LS_HEADERSIZE)) {
    t->head.insert(t->head.end(), p, p + std::min(n, MAP_LS_HEADERSIZE - t->head.size()));
    if (t->head.size() == static_cast<size_t>(MAP_LS_HEADERSIZE)) t->extent = map_head_extent(t->head);
  }
  t->len += static_cast<long long>(n);
  // A stream longer than its own index can address is refused before it fills the disk.
  if (t->extent >= 0 && t->len > t->extent) {
    webload_fail("not a map file: more than the %lld bytes its index addresses", t->extent);
    return -1;
  }
  return 0;
}

// Puts the whole body in the local file's place, or drops it.
void tmp_finish(webload_tmp* t, bool keep) {
  if (!t->open) return;
  t->open = false;
  map_check c;
  if (keep && t->kind == WEBLOAD_MAP) map_body_check(t, c);
  if (keep && t->kind == WEBLOAD_INDEX) index_body_check(t, c);
  if (keep && t->kind == WEBLOAD_TURNS) turns_body_check(t, c);
  if (c.problems) {
    webload_fail("%s: %lld bytes", c.first, t->len);
    keep = false;
  }
  if (t->kind == WEBLOAD_INDEX) {
    // The download and its sort are one step: a sort that fails keeps the old index.
    if (keep && map_search_sort_raw(t->mem, t->len) != 0)
      webload_fail("the sort failed: %s", map_search_error);
    else if (!keep)
      ml_free(t->mem);
    t->mem = nullptr;
    return;
  }
  if (keep && file_replace_commit(&t->fr) != 0) webload_fail("%s", file_replace_error());
  if (!keep) file_replace_abort(&t->fr);
  fatal_hook_remove(tmp_fatal, t);
}

void webload_progress(const char* prefix, long long filelen, long long filesize) {
  char text[255];
  if (filesize > 0)
    snprintf(text, sizeof text, "%s%lld/%lldkb loaded", prefix, filelen / 1024, filesize / 1024);
  else
    snprintf(text, sizeof text, "%s%lldkb loaded", prefix, filelen / 1024);
  main_wnd_status(text, 0);
  main_wnd_update();
}

// Case-insensitive test for a header name at the start of a line.
bool head_name(const char* line, int len, const char* name, const char** value) {
  int n = static_cast<int>(strlen(name));
  if (len <= n || strncasecmp(line, name, static_cast<size_t>(n)) != 0 || line[n] != ':') return false;
  *value = line + n + 1;
  return true;
}

}  // namespace

int tcp_connect(const char* host, const char* port) {
  if (!text_is_plain(host)) {
    d_printf("Error: Could not get hostname (%s)", host);
    return -1;
  }
  char* end = nullptr;
  long p = strtol(port, &end, 10);
  if (!*port || *end || p < 1 || p > 65535) {
    d_printf("ERROR: bad port '%s'", port);
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  char portnum[8];
  snprintf(portnum, sizeof portnum, "%ld", p);
  if (getaddrinfo(host, portnum, &hints, &res) != 0 || !res) {
    d_printf("Error: Could not get hostname (%s)", host);
    return -1;
  }
  int sock = -1;
  for (addrinfo* a = res; a && sock < 0; a = a->ai_next) {
    sock = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (sock < 0) {
      d_printf("ERROR: could not get socket.");
      continue;
    }
    if (sock == 0) {  // descriptor 0 reads as "no socket" to the callers' state
      int moved = fcntl(sock, F_DUPFD_CLOEXEC, 1);
      close(sock);
      sock = moved;
      if (sock < 0) continue;
    }
    if (connect_bounded(sock, a->ai_addr, a->ai_addrlen) != 0) {
      close(sock);
      sock = -1;
    }
  }
  freeaddrinfo(res);
  if (sock < 0) d_printf("ERROR: could not connect.");
  return sock;
}

int tcp_send(int sock, const char* data, int len) {
  return static_cast<int>(send(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL));
}

int tcp_get(int sock, int len, char* data) {
  data[0] = 0;
  pollfd p = {sock, POLLIN, 0};
  int r = poll(&p, 1, TCP_GET_WAIT_MS);
  if (r == 0 || (r < 0 && errno == EINTR)) return 0;
  ssize_t n = r < 0 ? -1 : recv(sock, data, static_cast<size_t>(len), 0);
  if (n > 0) {
    data[n] = 0;
    return static_cast<int>(n);
  }
  if (n == 0) return -1;
  if (errno == EINTR || errno == EAGAIN) return 0;
  d_printf("%s:%d tcp_get returned something different than the expected. len_:%d", "map_webload", __LINE__,
           static_cast<int>(n));
  return -2;
}

void tcp_close(int sock) {
  if (sock >= 0) close(sock);
}

int map_webload_scanhead(const char* buf, int len, http_head* h) {
  static const char proto[] = "HTTP/";
  if (len <= 0) return 0;
  if (memcmp(buf, proto, static_cast<size_t>(len < 5 ? len : 5)) != 0) return -1;
  *h = {0, -1, 0, 0};
  int pos = 0;
  for (int line = 0;; line++) {
    const char* lf = static_cast<const char*>(memchr(buf + pos, '\n', static_cast<size_t>(len - pos)));
    if (!lf) return 0;
    const char* s = buf + pos;
    int n = static_cast<int>(lf - s);
    if (n > 0 && s[n - 1] == '\r') n--;
    pos = static_cast<int>(lf - buf) + 1;
    if (line == 0) {
      // "HTTP/x.y SSS reason": three digits behind the version and one blank
      if (n < 12 || s[6] != '.' || s[8] != ' ' || (n > 12 && s[12] != ' ')) return -1;
      for (int i : {5, 7, 9, 10, 11})
        if (s[i] < '0' || s[i] > '9') return -1;
      h->status = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
      continue;
    }
    if (n == 0) {
      h->headlen = pos;
      return 1;
    }
    const char* v;
    if (head_name(s, n, "Content-Length", &v)) {
      const char* e = s + n;
      while (v < e && (*v == ' ' || *v == '\t')) v++;
      long long val = 0;
      int digits = 0;
      for (; v < e && *v >= '0' && *v <= '9'; v++, digits++) {
        if (val > (1LL << 40)) return -1;  // far beyond any map file
        val = val * 10 + (*v - '0');
      }
      while (v < e && (*v == ' ' || *v == '\t')) v++;
      if (!digits || v != e || (h->length >= 0 && h->length != val)) return -1;
      h->length = val;
    } else if (head_name(s, n, "Transfer-Encoding", &v)) {
      const char* e = s + n;
      while (v < e && (*v == ' ' || *v == '\t')) v++;
      if (e - v != 8 || strncasecmp(v, "identity", 8) != 0) h->chunked = 1;
    }
  }
}

namespace {

// The end of a download in the log, the status line and, for a failure, the
// notice on the map. connected: a failed connect has said why already.
void webload_report(const char* remotefn, const char* localfn, bool connected) {
  if (!map_webload_error[0]) {
    d_printf("map_webload finished to %s", localfn);
    main_wnd_status("webload finished", -1);
    return;
  }
  if (connected) {
    d_printf("map_webload error: %s: %s", remotefn, map_webload_error);
    main_wnd_status("webload error", -1);
  }
  char text[320];
  snprintf(text, sizeof(text), "%s not loaded: %s", remotefn, map_webload_error);
  main_wnd_notice(text);
}

}  // namespace

namespace {

// One download in progress.
struct webload_run {
  const char* remotefn;
  const char* localfn;
  char prefix[255];
  int sock = -1;
  char head[MAP_WEBLOAD_HEADMAX];
  int headlen = 0;
  bool body = false;
  webload_tmp tmp;
  long long filesize = -1, filelen = 0;
  long long start_ms = 0, last_data = 0;
  time_t to = 0;
  bool absent = false;  // the server answered 404 where that is no error
};

bool webload_request(webload_run* w) {
  char req[4096];
  const char* hfmt = strchr(map_host, ':') ? "[%s]" : "%s";  // an IPv6 literal in brackets
  char hostfield[CONFIG_PATHLEN + 2];
  snprintf(hostfield, sizeof hostfield, hfmt, map_host);
  int rl = snprintf(req, sizeof req, "GET %s%s HTTP/1.0\nUser-Agent: varnel map-dl Version:%s\nHost: %s\n\n",
                    WEBLOAD_REMOTEDIR, w->remotefn, WEBLOAD_VERSION, hostfield);
  if (rl < 0 || rl >= static_cast<int>(sizeof req) || tcp_send(w->sock, req, rl) != rl) {
    webload_fail("could not send the request");
    return false;
  }
  return true;
}

// A header whose lines end in CR alone never shows the LF the scan looks for.
bool bare_cr(const char* head, int len) {
  for (const char* p = head; (p = static_cast<const char*>(memchr(p, '\r', static_cast<size_t>(head + len - p))));
       p++)
    if (p + 1 < head + len && p[1] != '\n') return true;
  return false;
}

// Gathers the response header from buf over as many receives as it takes; once it
// is whole and good, opens the body and takes what followed it. Returns the bytes
// of buf used by the header; sets the reason on a bad answer.
int webload_header(webload_run* w, const char* buf, int len) {
  int take = std::min(len, MAP_WEBLOAD_HEADMAX - w->headlen);
  memcpy(w->head + w->headlen, buf, static_cast<size_t>(take));
  w->headlen += take;
  http_head h;
  int r = map_webload_scanhead(w->head, w->headlen, &h);
  if (r <= 0 && bare_cr(w->head, w->headlen))
    webload_fail("malformed HTTP answer: its header lines end in a bare CR");
  else if (r < 0)
    webload_fail("malformed HTTP answer");
  else if (r == 0 && w->headlen == MAP_WEBLOAD_HEADMAX)
    webload_fail("response header longer than %d bytes", MAP_WEBLOAD_HEADMAX);
  else if (r == 1 && h.status == 404 && webload_absent_ok)
    w->absent = true;
  else if (r == 1 && h.status != 200)
    webload_fail("server answered %d", h.status);
  else if (r == 1 && h.chunked)
    webload_fail("server sent a transfer coding this client does not read");
  if (r != 1 || map_webload_error[0] || w->absent || tmp_open(&w->tmp, w->remotefn, w->localfn) != 0) return len;
  w->body = true;
  w->filesize = h.length;
  d_printf("download of file http://%s:%s%s%s started.", map_host, map_port, WEBLOAD_REMOTEDIR, w->remotefn);
  // What followed the blank line in the gathered header; the rest of buf follows.
  long long inhead = w->headlen - h.headlen;
  if (w->filesize >= 0 && inhead > w->filesize) inhead = w->filesize;
  if (inhead > 0 && tmp_write(&w->tmp, w->head + h.headlen, static_cast<size_t>(inhead)) == 0) w->filelen += inhead;
  return take;
}

void webload_body(webload_run* w, const char* p, long long n) {
  if (w->filesize >= 0 && w->filelen + n > w->filesize) n = w->filesize - w->filelen;  // past the announced end
  if (n > 0 && tmp_write(&w->tmp, p, static_cast<size_t>(n)) == 0) w->filelen += n;
}

// The time a download may take in all: the floor, and more for a larger file.
long long webload_deadline(const webload_run* w) {
  long long bytes = std::max(w->filesize, w->filelen);
  return w->start_ms + map_webload_total_ms + bytes / MAP_WEBLOAD_MINRATE * 1000;
}

// One receive and what follows from it. false once the download is over: the
// server closed (*len -1), the receive failed (-2), all announced bytes are
// here, or it failed.
bool webload_step(webload_run* w, char* buf, int* len) {
  *len = tcp_get(w->sock, WEBLOAD_RECV, buf);
  if (*len < 0) return false;
  long long now = now_ms();
  if (*len == 0 && now - w->last_data >= map_webload_timeout_ms) {
    webload_fail("no data for %d s", map_webload_timeout_ms / 1000);
    return false;
  }
  if (now > webload_deadline(w)) {
    webload_fail("not complete after %lld s", (now - w->start_ms) / 1000);
    return false;
  }
  if (*len > 0) w->last_data = now;
  int used = !w->body && *len > 0 ? webload_header(w, buf, *len) : 0;
  if (w->body && *len > used && !map_webload_error[0]) webload_body(w, buf + used, *len - used);
  if (map_webload_error[0] || w->absent) return false;
  if (w->body && w->filesize >= 0 && w->filelen >= w->filesize) return false;  // all announced bytes are here
  if (time(nullptr) != w->to) {
    w->to = time(nullptr);
    webload_progress(w->prefix, w->filelen, w->filesize);
  }
  return true;
}

// Receives the answer, then says why it is not whole, if it is not.
void webload_receive(webload_run* w) {
  char* buf = static_cast<char*>(ml_malloc(WEBLOAD_RECV + 1));
  if (!buf) {
    webload_fail("no memory to receive into");
    return;
  }
  w->start_ms = w->last_data = now_ms();
  int len = 0;
  while (webload_step(w, buf, &len)) {
  }
  ml_free(buf);
  if (map_webload_error[0] || w->absent) return;
  if (len == -2)
    webload_fail("receive failed");
  else if (!w->body && w->headlen == 0)
    webload_fail("the server closed the connection without an answer");
  else if (!w->body)
    webload_fail("the server closed the connection inside the response header");
  else if (w->filesize >= 0 && w->filelen < w->filesize)
    webload_fail("connection closed after %lld of %lld bytes", w->filelen, w->filesize);
}

}  // namespace

int map_webload(const char* remotefn, const char* localfn, const char* statustext) {
  webload_run w;
  w.remotefn = remotefn;
  w.localfn = localfn;
  snprintf(w.prefix, sizeof w.prefix, "%s", statustext ? statustext : "");
  map_webload_error[0] = 0;
  w.to = time(nullptr);
  d_printf("map_webload started");
  main_wnd_enable(0);
  app_status = APPSTATUS_loadfromweb;

  w.sock = tcp_connect(map_host, map_port);
  if (w.sock < 0) {
    d_printf("map_webload: could not load file '%s' from web", remotefn);
    webload_fail("could not connect to %s port %s", map_host, map_port);
    map_save_all();  // the cache is emptied below: changed blocks must not be lost
  } else {
    webload_request(&w);
    map_save_all();
    map_clear();
    if (!map_webload_error[0]) webload_receive(&w);
    tcp_close(w.sock);
    tmp_finish(&w.tmp, !map_webload_error[0]);
  }

  if (w.absent)
    d_printf("map_webload: the server has no %s (404): no turn restrictions there, %s kept as it is", remotefn, localfn);
  else
    webload_report(remotefn, localfn, w.sock >= 0);
  map_clear();
  app_status = APPSTATUS_nothing;
  main_wnd_enable(1);
  main_wnd_status(nullptr, -1);
  return map_webload_error[0] ? -1 : 0;
}

int map_webload_turns(const char* mapremote, const char* maplocal) {
  auto side = [](const char* fn) {
    const std::string s = fn;
    const size_t dot = s.rfind(".mapdata");
    return (dot == std::string::npos ? s : s.substr(0, dot)) + ".turns";
  };
  const std::string remote = side(mapremote), local = side(maplocal);
  webload_absent_ok = true;
  const int r = map_webload(remote.c_str(), local.c_str(), nullptr);
  webload_absent_ok = false;
  return r;
}

int map_refresh(float lon, float lat) {
  int ilon = map_geo2igeo(lon), ilat = map_geo2igeo(lat);
  char remote[128], local[128];
  map_ls_get_filename_only(remote, sizeof remote, ilon, ilat);
  map_ls_get_filename(local, sizeof local, ilon, ilat);
  return map_webload(remote, local, nullptr) == 0 ? map_webload_turns(remote, local) : -1;
}

std::vector<map_hashpos> map_refreshblock_cells(map_pos start, map_pos end, float delta) {
  std::vector<map_hashpos> cells;
  if (!std::isfinite(start.lon) || !std::isfinite(start.lat) || !std::isfinite(end.lon) || !std::isfinite(end.lat) ||
      !std::isfinite(delta) || delta < 0) {
    d_printf("map_refreshblock: bad area");
    return cells;
  }
  // The corners in km, each at its own latitude, as the log has always shown them.
  fPoint p1 = {map_lon2km(start.lon, start.lat), map_lat2km(start.lat)};
  fPoint p2 = {map_lon2km(end.lon, end.lat), map_lat2km(end.lat)};
  if (p1.x > p2.x) memswap(&p1.x, &p2.x, sizeof(float));
  if (p2.y > p1.y) memswap(&p1.y, &p2.y, sizeof(float));
  d_printf(" km %g,%g --> %g,%g", p1.x - delta, p1.y + delta, p2.x + delta, p2.y - delta);

  // The cells are found in degrees: a longitude taken to km at one latitude and
  // back at another lands elsewhere. The margin in degrees of longitude is that of
  // the row's edge nearer the pole, so every row is widened by at least delta km.
  double west = fmin(start.lon, end.lon), east = fmax(start.lon, end.lon);
  double dlat = map_km2lat(delta);
  double south = fmax(-90.0, fmin(start.lat, end.lat) - dlat);
  double north = fmin(89.9999, fmax(start.lat, end.lat) + dlat);
  int ilat_s = map_geo2igeo(static_cast<float>(south)) / MAP_LSHASHFACTOR;
  int ilat_e = map_geo2igeo(static_cast<float>(north)) / MAP_LSHASHFACTOR;
  for (int ilat = ilat_s; ilat <= ilat_e; ilat++) {
    double edge = fmax(fabs(map_igeo2geo(ilat * MAP_LSHASHFACTOR)), fabs(map_igeo2geo((ilat + 1) * MAP_LSHASHFACTOR)));
    double dlon = delta / (cos(fmin(edge, 89.0) * MAP_PI / 180.0) * MAP_PI * 6370.0 / 180.0);
    double w = west - dlon, e = east + dlon;
    int first = 0, count = 360;
    if (e - w < 359.0) {
      auto wrap = [](double d) { return static_cast<float>(d < -180.0 ? d + 360.0 : d >= 180.0 ? d - 360.0 : d); };
      first = map_geo2igeo(wrap(w)) / MAP_LSHASHFACTOR;
      count = (map_geo2igeo(wrap(e)) / MAP_LSHASHFACTOR - first + 360) % 360 + 1;
    }
    for (int k = 0; k < count; k++) cells.push_back({(first + k) % 360 * MAP_LSHASHFACTOR, ilat * MAP_LSHASHFACTOR});
  }
  return cells;
}

int map_refreshblock(map_pos start, map_pos end, float delta) {
  std::vector<map_hashpos> cells = map_refreshblock_cells(start, end, delta);
  std::string names, first_why;
  int failed = 0;
  for (const map_hashpos& c : cells) {
    char remote[128], local[128], prefix[64];
    map_ls_get_filename_only(remote, sizeof remote, c.ilon, c.ilat);
    map_ls_get_filename(local, sizeof local, c.ilon, c.ilat);
    snprintf(prefix, sizeof prefix, "%d,%d  ", c.ilat / MAP_LSHASHFACTOR, c.ilon / MAP_LSHASHFACTOR);
    if (map_webload(remote, local, prefix) == 0 && map_webload_turns(remote, local) == 0) continue;
    if (++failed == 1) first_why = map_webload_error;
    if (failed <= 3) names += std::string(failed > 1 ? ", " : "") + remote;
  }
  // Each failure stood in the notice for a moment; the last word is the count.
  if (failed > 1) {
    char text[320];
    snprintf(text, sizeof text, "%d of %zu files not loaded: %s%s (%s)", failed, cells.size(), names.c_str(),
             failed > 3 ? " and more" : "", first_why.c_str());
    main_wnd_notice(text);
  }
  return failed;
}
