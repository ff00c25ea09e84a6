// Snapshot modules described once: a component lists its module's fields in one function
// template over an adapter, and its write and read hooks both call that template, so the
// two directions cannot drift apart.
//
//   template <class IO> void body_fields(IO &io, body_t &b) {
//     io.byte(b.mode);
//     io.word(b.counter);
//     io.bytes(b.row, 40);
//     if (io.minor >= 1) io.dword(b.added_in_1_1);  // older modules keep the default
//   }
//
// snapshot_writer_t puts every field with the module helpers; snapshot_reader_t gets them,
// bounded by the module like every get helper. Both stop at the first failure and report
// it through ok(). The writer's version is the one being written, the reader's the
// module's own, so version-dependent fields sit in the template as `if (io.minor >= N)`.
//
// The reader fills the caller's body, never the component: the hook checks the body and
// commits it only when ok() and everything in it is valid.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/snapshot.hpp"

namespace snapshot_io_detail {

// A field of `bytes` bytes on disk held in a T: any integer but bool, wide enough that a
// value read back is never cut.
template <class T, unsigned int bytes>
constexpr bool field_fits = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) >= bytes;

}  // namespace snapshot_io_detail

class snapshot_writer_t {
 public:
  static constexpr bool reading = false;
  const uint8_t major, minor;

  snapshot_writer_t(snapshot_module_handle_t *module, uint8_t major_version, uint8_t minor_version)
      : major(major_version), minor(minor_version), m_(module) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

  template <class T>
  void byte(T &v) {
    static_assert(snapshot_io_detail::field_fits<T, 1>);
    put(snapshot_module_put_byte(m_, static_cast<uint8_t>(v)));
  }
  template <class T>
  void word(T &v) {
    static_assert(snapshot_io_detail::field_fits<T, 2>);
    put(snapshot_module_put_word(m_, static_cast<uint16_t>(v)));
  }
  template <class T>
  void dword(T &v) {
    static_assert(snapshot_io_detail::field_fits<T, 4>);
    put(snapshot_module_put_dword(m_, static_cast<uint32_t>(v)));
  }
  void bytes(const uint8_t *v, unsigned int count) { put(snapshot_module_put_bytes(m_, v, count)); }
  void words(const uint16_t *v, unsigned int count) { put(snapshot_module_put_words(m_, v, count)); }
  void dwords(const uint32_t *v, unsigned int count) { put(snapshot_module_put_dwords(m_, v, count)); }

  // Fields appended to a module without a new version, which older modules end before:
  // always written; true when they are there (on writing: when they were written).
  template <class T>
  bool trailing_byte(T &v) {
    byte(v);
    return ok_;
  }
  bool trailing_words(const uint16_t *v, unsigned int count) {
    words(v, count);
    return ok_;
  }
  bool trailing_dwords(const uint32_t *v, unsigned int count) {
    dwords(v, count);
    return ok_;
  }

 private:
  void put(int result) {
    if (result < 0) ok_ = false;
  }

  snapshot_module_handle_t *m_;
  bool ok_ = true;
};

class snapshot_reader_t {
 public:
  static constexpr bool reading = true;
  const uint8_t major, minor;

  snapshot_reader_t(snapshot_module_handle_t *module, uint8_t major_version, uint8_t minor_version)
      : major(major_version), minor(minor_version), m_(module) {}

  bool ok() const { return ok_; }
  // For a check in the middle of the list: nothing after it is read.
  void fail() { ok_ = false; }
  // What is left of the module, for a layout that follows from its length.
  unsigned int bytes_left() const { return ok_ ? snapshot_module_bytes_left(m_) : 0; }

  template <class T>
  void byte(T &v) {
    static_assert(snapshot_io_detail::field_fits<T, 1>);
    uint8_t x = 0;
    if (ok_ && snapshot_module_get_byte(m_, &x) == 0)
      v = static_cast<T>(x);
    else
      ok_ = false;
  }
  template <class T>
  void word(T &v) {
    static_assert(snapshot_io_detail::field_fits<T, 2>);
    uint16_t x = 0;
    if (ok_ && snapshot_module_get_word(m_, &x) == 0)
      v = static_cast<T>(x);
    else
      ok_ = false;
  }
  template <class T>
  void dword(T &v) {
    static_assert(snapshot_io_detail::field_fits<T, 4>);
    uint32_t x = 0;
    if (ok_ && snapshot_module_get_dword(m_, &x) == 0)
      v = static_cast<T>(x);
    else
      ok_ = false;
  }
  void bytes(uint8_t *v, unsigned int count) { get(ok_ && snapshot_module_get_bytes(m_, v, count) == 0); }
  void words(uint16_t *v, unsigned int count) { get(ok_ && snapshot_module_get_words(m_, v, count) == 0); }
  void dwords(uint32_t *v, unsigned int count) { get(ok_ && snapshot_module_get_dwords(m_, v, count) == 0); }

  // A module that ends before these fields is not damaged: false, and ok() stays as it was
  // (the value keeps what the caller put there).
  template <class T>
  bool trailing_byte(T &v) {
    static_assert(snapshot_io_detail::field_fits<T, 1>);
    uint8_t x = 0;
    if (!ok_ || snapshot_module_get_byte(m_, &x) < 0) return false;
    v = static_cast<T>(x);
    return true;
  }
  bool trailing_words(uint16_t *v, unsigned int count) {
    return ok_ && snapshot_module_get_words(m_, v, count) == 0;
  }
  bool trailing_dwords(uint32_t *v, unsigned int count) {
    return ok_ && snapshot_module_get_dwords(m_, v, count) == 0;
  }

 private:
  void get(bool success) {
    if (!success) ok_ = false;
  }

  snapshot_module_handle_t *m_;
  bool ok_ = true;
};

// Writes module `name` at the file's end with the fields `describe(io)` puts; -1 when the
// module cannot be started, a field cannot be written or the module not be finished.
template <class Describe>
int snapshot_write_module(snapshot_file_t *s, const char *name, uint8_t major, uint8_t minor,
                          Describe &&describe) {
  snapshot_module_handle_t *m = snapshot_module_new(s, name, major, minor);
  if (m == nullptr) return -1;
  snapshot_writer_t io(m, major, minor);
  describe(io);
  const int finished = snapshot_module_finish(m);
  return io.ok() && finished == 0 ? 0 : -1;
}
