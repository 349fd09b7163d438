// Shared pieces of the download tests: HTTP servers on loopback (a scripted
// fault server inside the test, python3 -m http.server and nginx as processes),
// a recorder of the status line, and a map server tree built by varnel-map build.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/hooks.h"

namespace net_test {

inline std::string slurp(const std::string& fn) {
  std::ifstream f(fn, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void spit(const std::string& fn, const std::string& s) {
  std::ofstream f(fn, std::ios::binary | std::ios::trunc);
  f << s;
}

inline bool exists(const std::string& fn) { return access(fn.c_str(), F_OK) == 0; }

// Every file name of dir, sorted.
inline std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

inline bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// One step of a scripted answer: wait, then send these bytes in one send.
struct fault_step {
  int pause_ms;
  std::string bytes;
};

// Answers exactly one connection with its script, then closes; with hold set it
// stays silent instead until the client goes away (at most 10 s).
struct fault_server {
  int lfd = -1;
  int port = 0;
  std::thread th;
  std::string request;

  fault_server(std::vector<fault_step> steps, bool hold = false) {
    lfd = socket(AF_INET6, SOCK_STREAM, 0);  // dual stack: answers ::1 and 127.0.0.1
    int off = 0, on = 1;
    setsockopt(lfd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin6_port);
    th = std::thread([this, steps = std::move(steps), hold] { serve(steps, hold); });
  }

  void serve(const std::vector<fault_step>& steps, bool hold) {
    pollfd p = {lfd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return;
    int c = accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buf[4096];
    while (request.find("\n\n") == std::string::npos) {
      pollfd q = {c, POLLIN, 0};
      if (poll(&q, 1, 5000) != 1) break;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    for (const fault_step& s : steps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pause_ms));
      if (send(c, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (hold) {
      pollfd q = {c, POLLIN, 0};
      while (poll(&q, 1, 10000) == 1 && recv(c, buf, sizeof buf, 0) > 0) {
      }
    }
    close(c);
  }

  ~fault_server() {
    if (th.joinable()) th.join();
    if (lfd >= 0) close(lfd);
  }
};

// A server process in a process group of its own, stopped by its id.
struct server_process {
  pid_t pid = -1;
  int port = 0;
  std::string what;

  bool start(const std::string& name, std::vector<std::string> argv) {
    what = name;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pid < 0) return false;
    setpgid(pid, pid);
    for (int i = 0; i < 200; i++) {  // up to 10 s for the server to listen
      if (port_answers(port)) return true;
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(50000);
    }
    return false;
  }

  void stop() {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; i++) {
      int st;
      if (waitpid(pid, &st, WNOHANG) != 0) {
        pid = -1;
        return;
      }
      usleep(50000);
      if (i == 30) kill(-pid, SIGKILL);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~server_process() { stop(); }
};

inline const char* python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : nullptr; }
inline const char* nginx() { return access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : nullptr; }

// python3 -m http.server serving root; false when python3 is missing or fails.
inline bool start_python(server_process& s, const std::string& root) {
  if (!python3()) return false;
  for (int tries = 0; tries < 3; tries++) {
    s.port = free_port();
    if (s.start("python3 -m http.server", {python3(), "-m", "http.server", std::to_string(s.port), "--bind",
                                           "127.0.0.1", "--directory", root}))
      return true;
    s.stop();
  }
  return false;
}

// nginx in the foreground, every path of it inside work.
inline bool start_nginx(server_process& s, const std::string& root, const std::string& work) {
  if (!nginx()) return false;
  std::filesystem::create_directories(work + "/tmp");
  for (int tries = 0; tries < 3; tries++) {
    s.port = free_port();
    spit(work + "/nginx.conf",
         "daemon off; master_process off; worker_processes 1; error_log " + work + "/error.log; pid " + work +
             "/nginx.pid;\nevents { worker_connections 64; }\nhttp { access_log off; client_body_temp_path " + work +
             "/tmp; proxy_temp_path " + work + "/tmp; fastcgi_temp_path " + work + "/tmp; uwsgi_temp_path " + work +
             "/tmp; scgi_temp_path " + work + "/tmp;\n  server { listen 127.0.0.1:" + std::to_string(s.port) +
             "; root " + root + "; } }\n");
    if (s.start("nginx", {nginx(), "-p", work, "-c", work + "/nginx.conf"})) return true;
    s.stop();
  }
  return false;
}

// What the status line was given, in order; a cleared line is "<none>".
inline std::vector<std::string> status_seen;
inline int pumps = 0;
inline void record_status(const char* text, int) { status_seen.push_back(text ? text : "<none>"); }
inline int count_pump() { return ++pumps, 0; }

inline void hook_status() {
  status_seen.clear();
  pumps = 0;
  shell.wnd_status = record_status;
  shell.wnd_update = count_pump;
}

inline void unhook_status() {
  shell.wnd_status = nullptr;
  shell.wnd_update = nullptr;
}

inline const std::string& varnel_map() {
  static const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";
  return tool;
}

// The demo town built into a map server tree below dir (dir/varnel/map/...).
inline bool build_tree(const std::string& dir) {
  std::string cmd = varnel_map() + " build -q " + VARNEL_SOURCE_DIR + "/demo/varnel-demo.osm -o " + dir +
                    " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

}  // namespace net_test
