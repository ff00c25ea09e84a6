// Tape snapshots; see tape_snapshot.hpp.
#include "storage/tape/tape_snapshot.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "host/platform.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"

namespace {

// The major number gates TAPE: a module with another major number is refused on reading, while its
// minor number is handed to the reader without being compared here.
constexpr uint8_t image_major = 1, image_minor = 0;
constexpr uint8_t tape_major = 1, tape_minor = 0;
constexpr const char image_module[] = "TAPIMAGE";
constexpr const char tape_module[] = "TAPE";
constexpr unsigned int copy_piece = 256;

// Values of TAPE in file form. Each field is 32 bits unsigned, even those stored as one byte, so
// that on reading the full stored value can be range-checked before it is narrowed to the signed
// fields of the slot and the TAP image.
struct tape_body_t {
  uint32_t read_only;
  uint32_t type;
  uint32_t data_size;
  uint32_t version;
  uint32_t system;
  uint32_t tape_position;
  uint32_t data_offset;
  uint32_t counter_position;
  uint32_t tape_length;
  uint32_t counter;
  uint32_t mode;
  uint32_t image_read_only;
  uint32_t changed;
};

// One field list serves both the writer and the reader, so the order of these calls is the file
// layout: moving, adding or widening a field changes both directions at once and breaks snapshots
// already saved.
template <class IO>
void tape_fields(IO &io, tape_body_t &b) {
  io.byte(b.read_only);
  io.byte(b.type);
  // Any type other than TAP ends after two bytes. On reading, the type has just been filled in by
  // the call above, so it must come before this test; the remaining fields keep the zeros the
  // caller gave them.
  if (b.type != TAPE_TYPE_TAP) return;
  io.dword(b.data_size);
  io.byte(b.version);
  io.byte(b.system);
  io.dword(b.tape_position);
  io.dword(b.data_offset);
  io.dword(b.counter_position);
  io.dword(b.tape_length);
  io.dword(b.counter);
  io.dword(b.mode);
  io.dword(b.image_read_only);
  io.dword(b.changed);
}

// Copies the TAP file through the image's own open stream rather than opening it a second time.
// The image goes on using that stream, so its position is noted first and put back once the module
// has been started, whether the copy succeeds or not.
int write_image(snapshot_file_t *s, tap_image_t *tap) {
  FILE *f = tap->fd;
  if (f == nullptr) {
    log_error(LOG_CHANNEL_NONE, "Cannot open tapfile for reading");
    return -1;
  }
  const long pos = std::ftell(f);
  if (std::fseek(f, 0, SEEK_END) != 0) {
    log_error(LOG_CHANNEL_NONE, "Cannot move to end of tapfile");
    return -1;
  }
  const long length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    log_error(LOG_CHANNEL_NONE, "Cannot move to beginning of tapfile");
    return -1;
  }
  snapshot_module_handle_t *m = snapshot_module_new(s, image_module, image_major, image_minor);
  if (m == nullptr) {
    std::fseek(f, pos, SEEK_SET);
    return -1;
  }
  // A module that holds less than its length says would only fail when read again.
  bool ok = snapshot_module_put_dword(m, static_cast<uint32_t>(length)) == 0;
  if (!ok) log_error(LOG_CHANNEL_NONE, "Cannot write size of tap image");
  long copied = 0;
  uint8_t piece[copy_piece];
  while (ok && copied < length) {
    // The last piece is cut to what is left: 600 bytes go as 256, 256 and 88.
    const size_t want = static_cast<size_t>(length - copied < copy_piece ? length - copied : copy_piece);
    const size_t n = std::fread(piece, 1, want, f);
    // A short read is accepted and the loop goes on from there; only a read of nothing counts as a
    // failure, since the file then ends before the length already written.
    if (n == 0 || snapshot_module_put_bytes(m, piece, static_cast<unsigned int>(n)) < 0) {
      log_error(LOG_CHANNEL_NONE, "Cannot write tap image");
      ok = false;
      break;
    }
    copied += static_cast<long>(n);
  }
  // The module is finished after a failed copy as well, and a failure here makes the whole write
  // fail.
  if (snapshot_module_finish(m) < 0) ok = false;
  std::fseek(f, pos, SEEK_SET);
  return ok ? 0 : -1;
}

// Copies the module's image into a new temporary file: its name, null when there is no
// module, or -1 in *failed.
char *read_image(snapshot_file_t *s, bool *failed, long *length_out) {
  *failed = false;
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, image_module, &major, &minor);
  if (m == nullptr) return nullptr;
  if (major != image_major || minor != image_minor)
    log_error(LOG_CHANNEL_NONE, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, image_major,
              image_minor);
  uint32_t length = 0;
  // The length comes from the file: it must fit in what the module holds before anything
  // is allocated for it.
  if (snapshot_module_get_dword(m, &length) < 0 || length > snapshot_module_bytes_left(m) ||
      length <= static_cast<uint32_t>(TAP_HEADER_SIZE + 2)) {
    snapshot_module_finish(m);
    *failed = true;
    return nullptr;
  }
  char *name = nullptr;
  FILE *f = platform_temp_file_create(&name, "wb");
  if (f == nullptr) {
    log_error(LOG_CHANNEL_NONE, "Could not create temporary file!");
    snapshot_module_finish(m);
    *failed = true;
    return nullptr;
  }
  bool ok = true;
  uint8_t piece[4096];
  // A length of 10000 is copied as 4096, 4096 and 1808 bytes. The first failed read or write
  // clears ok, which ends the loop.
  for (uint32_t done = 0; ok && done < length;) {
    const uint32_t n = length - done < sizeof piece ? length - done : static_cast<uint32_t>(sizeof piece);
    ok = snapshot_module_get_bytes(m, piece, n) == 0 && std::fwrite(piece, 1, n, f) == n;
    done += n;
  }
  // Buffered bytes may reach the disk only when the stream is closed, so a failing close counts as
  // a failed copy.
  if (std::fclose(f) != 0) ok = false;
  snapshot_module_finish(m);
  if (!ok) {
    log_error(LOG_CHANNEL_NONE, "Could not create temporary file");
    log_error(LOG_CHANNEL_NONE, "filename=%s", name);
    std::remove(name);
    mem_free(name);
    *failed = true;
    return nullptr;
  }
  *length_out = static_cast<long>(length);
  // The caller now owns both the string and the file on disk, and has to end both, by discard or
  // by handing the file to the tape slot.
  return name;
}

// The header bytes of a TAP file the snapshot re-creates, for the check of "TAPE".
bool read_tap_header(const char *name, uint8_t *version, uint8_t *system) {
  FILE *f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  uint8_t h[TAP_HEADER_SIZE];
  // A file shorter than the header leaves the outputs untouched; the caller then sets the type to
  // -1, which refuses the snapshot.
  const bool ok = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  if (!ok) return false;
  *version = h[12];
  *system = h[13];
  return true;
}

// Ends the temporary image on the ways out that do not keep it. Null is accepted because a
// snapshot without TAPIMAGE takes the same paths.
void discard(char *temp) {
  if (temp == nullptr) return;
  std::remove(temp);
  mem_free(temp);
}

}  // namespace

// Writes TAPIMAGE, TAPE and DATASETTE in that order, stopping at the first failure. With no tape
// it succeeds without a module, which tape_snapshot_read later takes as the sign to detach. If
// save_images is 0, a TAP's bytes are left out, and reading then needs a matching TAP in the slot
// already.
int tape_snapshot_write(snapshot_file_t *s, int save_images) {
  tape_image_handle_t *slot = tape_slot();
  if (slot == nullptr || slot->name == nullptr) return 0;
  if (save_images && slot->type == TAPE_TYPE_TAP && write_image(s, slot->tap) < 0) return -1;
  tape_body_t b = {};
  b.read_only = static_cast<uint32_t>(slot->read_only ? 1 : 0);
  b.type = static_cast<uint32_t>(slot->type);
  if (slot->type == TAPE_TYPE_TAP) {
    const tap_image_t *t = slot->tap;
    b.data_size = static_cast<uint32_t>(t->data_size);
    b.version = t->version;
    b.system = t->system;
    b.tape_position = static_cast<uint32_t>(t->tape_position);
    b.data_offset = static_cast<uint32_t>(t->data_offset);
    b.counter_position = static_cast<uint32_t>(t->counter_position);
    b.tape_length = static_cast<uint32_t>(t->tape_length);
    b.counter = static_cast<uint32_t>(t->counter);
    b.mode = static_cast<uint32_t>(t->mode);
    b.image_read_only = static_cast<uint32_t>(t->read_only);
    b.changed = static_cast<uint32_t>(t->changed);
  }
  if (snapshot_write_module(s, tape_module, tape_major, tape_minor, [&](snapshot_writer_t &io) { tape_fields(io, b); }) <
      0)
    return -1;
  return datasette_snapshot_write(s);
}

// Works in two stages. First the image is unpacked to a temporary file and every value is checked
// against it, or against the attached tape when there is none, together with the deck module; then
// the image is attached and the values are stored. Keep new checks in the first stage, or a
// refused snapshot would leave the slot half changed.
int tape_snapshot_read(snapshot_file_t *s) {
  bool failed = false;
  long image_length = 0;
  char *temp = read_image(s, &failed, &image_length);
  if (failed) return -1;

  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, tape_module, &major, &minor);
  if (m == nullptr) {
    discard(temp);
    tape_detach_immediate(1);
    return 0;
  }
  tape_body_t b = {};
  snapshot_reader_t io(m, major, minor);
  // Marks the reader as failed, so the ok() test below refuses the module whatever the fields
  // contain.
  if (major != tape_major) io.fail();
  tape_fields(io, b);
  snapshot_module_finish(m);
  if (!io.ok() || b.read_only > 1) {
    discard(temp);
    return -1;
  }

  // The type must be that of the image the snapshot leaves attached.
  const tape_image_handle_t *slot = tape_slot();
  // Stays -1 when no tape is there to compare with. The stored type is a single byte and can never
  // equal it, so such a snapshot is refused.
  int type = -1;
  uint32_t image_size = 0;
  uint8_t version = 0, system = 0;
  if (temp) {
    type = TAPE_TYPE_TAP;
    // The TAP's data size leaves out the header, while image_length counts the whole file.
    image_size = static_cast<uint32_t>(image_length - TAP_HEADER_SIZE);
    if (!read_tap_header(temp, &version, &system)) type = -1;
  } else if (slot && slot->name) {
    type = slot->type;
    if (type == TAPE_TYPE_TAP) {
      image_size = static_cast<uint32_t>(slot->tap->data_size);
      version = slot->tap->version;
      system = slot->tap->system;
    }
  }
  if (static_cast<int>(b.type) != type) {
    log_error(LOG_CHANNEL_NONE, "No tape image attached or type not correct.");
    discard(temp);
    return -1;
  }
  // Version and system tie the values to this very image, and the position may equal the data
  // size, the end of the tape, but not pass it. Values up to INT32_MAX survive the casts to
  // int32_t below; 999 is the highest value accepted for the counter.
  if (type == TAPE_TYPE_TAP &&
      (b.data_offset != TAP_DATA_OFFSET || b.data_size > image_size || b.tape_position > b.data_size ||
       b.version != version || b.system != system || b.mode > DATASETTE_MODE_RECORD || b.counter > 999 ||
       b.counter_position > INT32_MAX || b.tape_length > INT32_MAX || b.image_read_only > 1 || b.changed > 1)) {
    discard(temp);
    return -1;
  }
  // Only checked here, while refusing is still possible; a result of 1 leads to the commit at the
  // end.
  const int deck = datasette_snapshot_check(s);
  if (deck < 0) {
    discard(temp);
    return -1;
  }

  if (temp) {
    if (tape_attach_immediate(1, temp) < 0) {
      discard(temp);
      return -1;
    }
    // Only the name string is freed here. The file itself must stay, as the attached image lives
    // in it.
    tape_remove_file_on_detach(temp);
    mem_free(temp);
  }
  // Fetched again, because the slot read earlier dates from before the attach.
  tape_image_handle_t *h = tape_slot();
  h->read_only = static_cast<int>(b.read_only);
  // These overwrite what opening the image set up, so they have to follow the attach.
  if (type == TAPE_TYPE_TAP) {
    tap_image_t *t = h->tap;
    t->data_size = static_cast<int32_t>(b.data_size);
    t->tape_position = static_cast<int32_t>(b.tape_position);
    t->data_offset = static_cast<int32_t>(b.data_offset);
    t->counter_position = static_cast<int32_t>(b.counter_position);
    t->tape_length = static_cast<int32_t>(b.tape_length);
    t->counter = static_cast<int32_t>(b.counter);
    t->mode = static_cast<int32_t>(b.mode);
    t->read_only = static_cast<int32_t>(b.image_read_only);
    t->changed = static_cast<int32_t>(b.changed);
  }
  if (deck == 1) datasette_snapshot_commit();
  return 0;
}
