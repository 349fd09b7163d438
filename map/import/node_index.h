// Node locations kept in libosmium's file-backed (or anonymously mapped) index
// maps, for inputs whose nodes do not fit in memory. Included only by
// osm_read.cpp (the one libosmium translation unit).
//
// The staging refers to a node by a 32-bit number that grows with its id, as the
// in-memory store's does (the order of the junctions made from it follows that
// number, so every index gives the same files):
//   sparse  (id, location) pairs in a file, sorted at finish(); the number is the
//           position of the id's first pair
//   dense   id -> number + 1 in an array indexed by id, locations by number in a
//           second array; numbered again in id order at finish() when the ids did
//           not come in order
// Files live in the given directory and are unlinked as soon as they are open, so
// no exit, not even a killed process, leaves them behind.
#pragma once

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <osmium/index/detail/mmap_vector_anon.hpp>
#include <osmium/index/detail/mmap_vector_file.hpp>
#include <osmium/index/map/dense_file_array.hpp>
#include <osmium/index/map/dense_mmap_array.hpp>
#include <osmium/index/map/sparse_file_array.hpp>
#include <osmium/index/map/sparse_mmap_array.hpp>
#include <osmium/osm/location.hpp>

#include "map/import/import.h"

// A file of the node index could not be made or grown (a full disk).
struct node_index_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An open, already unlinked file in dir ("" for the system's temporary directory).
inline int node_index_tmpfile(const std::string& dir) {
  std::string tmpl = (dir.empty() ? std::string(P_tmpdir) : dir) + "/.varnel-nodes-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) throw node_index_error{"cannot create the node index in " + dir + ": " + strerror(errno)};
  unlink(buf.data());
  return fd;
}

// Space on disk for what a mapping of fd may hold: a write into a mapped page
// that the disk has no room for would end the program with SIGBUS, so the room
// is taken first and a full disk is an error with a message.
inline void node_index_allocate(int fd, size_t bytes, size_t& allocated) {
  if (fd < 0 || bytes <= allocated) return;
  // Beyond the end of the file: libosmium sets the size itself when it grows the mapping.
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0 && errno != EOPNOTSUPP)
    throw node_index_error{std::string("no room for the node index on disk: ") + strerror(errno)};
  allocated = bytes;
}

class sparse_node_index {
 public:
  sparse_node_index(bool file, const std::string& dir) {
    if (file) {
      fd_ = node_index_tmpfile(dir);
      file_ = std::make_unique<osmium::index::map::SparseFileArray<uint64_t, osmium::Location>>(fd_);
    } else {
      mmap_ = std::make_unique<osmium::index::map::SparseMmapArray<uint64_t, osmium::Location>>();
    }
  }
  ~sparse_node_index() {
    file_.reset();
    if (fd_ >= 0) close(fd_);
  }

  void add(int64_t id, osmium::Location l) {
    const uint64_t key = ordered(id);
    sorted_ = sorted_ && key >= last_;
    last_ = key;
    if (file_) {
      file_->set(key, l);
      // Room for the next growth of the mapping, in the steps libosmium grows it.
      const size_t step = osmium::detail::mmap_vector_size_increment;
      node_index_allocate(fd_, ((file_->size() + step) / step + 1) * step * sizeof(pair), allocated_);
    } else {
      mmap_->set(key, l);
    }
  }
  void finish() {
    if (!sorted_) file_ ? file_->sort() : mmap_->sort();
    sorted_ = true;
  }
  uint32_t find(int64_t id) const {
    const uint64_t key = ordered(id);
    const pair* b = begin();
    const pair* e = b + size();
    const pair* at = std::lower_bound(b, e, key, [](const pair& p, uint64_t v) { return p.first < v; });
    return at != e && at->first == key ? static_cast<uint32_t>(at - b) : UINT32_MAX;
  }
  osmium::Location at(uint32_t i) const { return begin()[i].second; }

 private:
  using pair = std::pair<uint64_t, osmium::Location>;
  // Signed ids in the order of their value.
  static uint64_t ordered(int64_t id) { return static_cast<uint64_t>(id) ^ (uint64_t{1} << 63); }
  const pair* begin() const { return file_ ? &*file_->cbegin() : &*mmap_->cbegin(); }
  size_t size() const { return file_ ? file_->size() : mmap_->size(); }

  int fd_ = -1;
  size_t allocated_ = 0;
  std::unique_ptr<osmium::index::map::SparseFileArray<uint64_t, osmium::Location>> file_;
  std::unique_ptr<osmium::index::map::SparseMmapArray<uint64_t, osmium::Location>> mmap_;
  bool sorted_ = true;
  uint64_t last_ = 0;
};

class dense_node_index {
 public:
  dense_node_index(bool file, const std::string& dir) : file_(file), dir_(dir) { open(); }
  ~dense_node_index() { close_all(); }

  void add(int64_t id, osmium::Location l) {
    if (id < 0) throw node_index_error{"negative node ids need a sparse node index (--index sparse_file_array)"};
    const uint64_t key = static_cast<uint64_t>(id);
    const uint32_t n = get(key);
    if (n) {  // read again: the last location wins
      set_loc(n - 1, l);
      return;
    }
    in_order_ = in_order_ && (count_ == 0 || key > last_);
    last_ = std::max(last_, key);
    set_number(key, static_cast<uint32_t>(++count_));
    push_loc(l);
  }
  void finish() {
    if (!in_order_) renumber();
    in_order_ = true;
  }
  uint32_t find(int64_t id) const { return id < 0 ? UINT32_MAX : get(static_cast<uint64_t>(id)) - 1; }
  osmium::Location at(uint32_t i) const { return file_ ? locs_file_->at(i) : locs_anon_->at(i); }

 private:
  using number_file = osmium::index::map::DenseFileArray<uint64_t, uint32_t>;
  using number_mmap = osmium::index::map::DenseMmapArray<uint64_t, uint32_t>;

  void open() {
    if (file_) {
      ids_fd_ = node_index_tmpfile(dir_);
      locs_fd_ = node_index_tmpfile(dir_);
      ids_file_ = std::make_unique<number_file>(ids_fd_);
      locs_file_ = std::make_unique<osmium::detail::mmap_vector_file<osmium::Location>>(locs_fd_);
    } else {
      ids_mmap_ = std::make_unique<number_mmap>();
      locs_anon_ = std::make_unique<osmium::detail::mmap_vector_anon<osmium::Location>>();
    }
  }
  void close_all() {
    ids_file_.reset();
    locs_file_.reset();
    if (ids_fd_ >= 0) close(ids_fd_);
    if (locs_fd_ >= 0) close(locs_fd_);
    ids_fd_ = locs_fd_ = -1;
    ids_alloc_ = locs_alloc_ = 0;
  }
  uint32_t get(uint64_t key) const { return file_ ? ids_file_->get_noexcept(key) : ids_mmap_->get_noexcept(key); }
  void set_number(uint64_t key, uint32_t n) {
    const size_t step = osmium::detail::mmap_vector_size_increment;
    if (file_) node_index_allocate(ids_fd_, (key / step + 3) * step * sizeof(uint32_t), ids_alloc_);
    file_ ? ids_file_->set(key, n) : ids_mmap_->set(key, n);
  }
  void push_loc(osmium::Location l) {
    if (!file_) {
      locs_anon_->push_back(l);
      return;
    }
    const size_t step = osmium::detail::mmap_vector_size_increment;
    node_index_allocate(locs_fd_, (locs_file_->size() / step + 3) * step * sizeof(l), locs_alloc_);
    locs_file_->push_back(l);
  }
  void set_loc(uint32_t i, osmium::Location l) {
    if (file_) (*locs_file_)[i] = l;
    else (*locs_anon_)[i] = l;
  }

  // Numbers in id order: a walk over the ids into fresh arrays.
  void renumber() {
    dense_node_index fresh(file_, dir_);
    const uint64_t end = last_ + 1;
    for (uint64_t key = 0; key < end; key++) {
      const uint32_t n = get(key);
      if (n) fresh.add(static_cast<int64_t>(key), at(n - 1));
    }
    close_all();
    ids_mmap_ = std::move(fresh.ids_mmap_);
    locs_anon_ = std::move(fresh.locs_anon_);
    ids_file_ = std::move(fresh.ids_file_);
    locs_file_ = std::move(fresh.locs_file_);
    std::swap(ids_fd_, fresh.ids_fd_);
    std::swap(locs_fd_, fresh.locs_fd_);
    std::swap(ids_alloc_, fresh.ids_alloc_);
    std::swap(locs_alloc_, fresh.locs_alloc_);
  }

  bool file_;
  std::string dir_;
  int ids_fd_ = -1, locs_fd_ = -1;
  size_t ids_alloc_ = 0, locs_alloc_ = 0;
  std::unique_ptr<number_file> ids_file_;
  std::unique_ptr<number_mmap> ids_mmap_;
  std::unique_ptr<osmium::detail::mmap_vector_file<osmium::Location>> locs_file_;
  std::unique_ptr<osmium::detail::mmap_vector_anon<osmium::Location>> locs_anon_;
  uint64_t count_ = 0, last_ = 0;
  bool in_order_ = true;
};
