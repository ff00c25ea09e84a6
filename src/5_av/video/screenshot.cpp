// Screenshots: the save operation, the per-line conversion and the recording hooks.
#include "video/screenshot.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"

namespace {

log_channel_t screenshot_log = LOG_CHANNEL_NONE;
// While this is null, machine_screenshot returns -1, so neither a save nor a recorded frame
// reaches a driver.
screenshot_fill_func_t machine_fill = nullptr;

// Recording state (no driver of this system records, so it stays empty).
struct recording_t {
  // A non-null driver is what marks a recording as running.
  const gfxoutputdrv_t *driver;
  canvas_t *canvas;
  char *driver_name;
  char *file_name;
  canvas_t *reopen_canvas;
  int reopen;
};
recording_t recording = {};

int machine_screenshot(screenshot_t *s, canvas_t *canvas) { return machine_fill ? machine_fill(s, canvas) : -1; }

// Serves both paths: a given drv saves to filename, a null drv passes the picture to the recording
// driver. If that driver has no record hook, nothing is written and the result is 0.
int screenshot_run_driver(screenshot_t *s, const gfxoutputdrv_t *drv, const char *filename) {
  // Rounds down to a multiple of four, so 383 becomes 380.
  s->width = s->max_width & ~3u;
  s->y_offset = s->first_displayed_line;
  // Every displayed line, the last one included.
  s->height = s->last_displayed_line >= s->first_displayed_line ? s->last_displayed_line - s->first_displayed_line + 1 : 0;
  // The map is the identity for indices the palette has, and the rest stay 0: with 16 entries,
  // byte 20 becomes index 0. It exists only during this call, so a driver must not keep the
  // pointer.
  s->color_map = static_cast<uint8_t *>(mem_calloc(256, 1));
  unsigned int n = s->palette ? s->palette->num_entries : 0;
  for (unsigned int i = 0; i < n && i < 256; i++) s->color_map[i] = static_cast<uint8_t>(i);
  s->convert_line = screenshot_convert_line;

  int rc = 0;
  if (drv) {
    if (drv->save(s, filename) < 0) {
      log_error(screenshot_log, "Saving failed...");
      rc = -1;
    }
  } else if (recording.driver && recording.driver->record) {
    if (recording.driver->record(s) < 0) {
      log_error(screenshot_log, "Recording failed...");
      rc = -1;
    }
  }
  mem_free(s->color_map);
  s->color_map = nullptr;
  return rc;
}

// Clears only what marks a running recording; the names, the reopen canvas and the reopen flag
// stay as they are.
void forget_recording(void) {
  recording.driver = nullptr;
  recording.canvas = nullptr;
}

}  // namespace

void screenshot_set_fill_func(screenshot_fill_func_t func) { machine_fill = func; }

void screenshot_init(void) {
  // The channel is opened once, however often this runs.
  if (screenshot_log == LOG_CHANNEL_NONE) screenshot_log = log_open("Screenshot");
  forget_recording();
  recording.reopen = 0;
}

int screenshot_save(const char *drvname, const char *filename, canvas_t *canvas) {
  const gfxoutputdrv_t *drv = gfxoutput_find_driver(drvname);
  if (!drv) return -1;
  // Only the driver that is recording is refused; a different one may still save a picture
  // meanwhile.
  if (drv == recording.driver) {
    // The user's error box belongs to the text UI; until it exists the log shows it.
    log_error(screenshot_log, "Sorry. Multiple recording is not supported.");
    return -1;
  }
  screenshot_t s;
  // Fields the machine's filler leaves alone are then null or zero, and a null palette is handled
  // as one without entries.
  std::memset(&s, 0, sizeof s);
  if (machine_screenshot(&s, canvas) < 0) {
    log_error(screenshot_log, "Retrieving screen geometry failed.");
    return -1;
  }
  if (drv->record) {
    recording.driver = drv;
    recording.canvas = canvas;
    mem_free(recording.driver_name);
    mem_free(recording.file_name);
    recording.driver_name = mem_strdup(drvname);
    recording.file_name = mem_strdup(filename ? filename : "");
    recording.reopen_canvas = canvas;
  }
  int rc = screenshot_run_driver(&s, drv, filename);
  if (rc < 0 && drv->record) forget_recording();  // a failed save leaves no recording behind
  return rc;
}

// Takes a new picture of the recorded canvas for the driver's record hook. A failure is only
// logged, and the recording stays on for the next frame.
void screenshot_record_frame(void) {
  if (!recording.driver) return;
  if (!recording.canvas) {
    log_error(screenshot_log, "Canvas is unknown.");
    return;
  }
  screenshot_t s;
  std::memset(&s, 0, sizeof s);
  if (machine_screenshot(&s, recording.canvas) < 0) {
    log_error(screenshot_log, "Retrieving screen geometry failed.");
    return;
  }
  screenshot_run_driver(&s, nullptr, nullptr);
}

void screenshot_stop_recording(void) {
  if (recording.driver && recording.driver->close) recording.driver->close(nullptr);
  forget_recording();
}

int screenshot_is_recording(void) { return recording.driver ? 1 : 0; }

// Must run before the recording is stopped, since it copies the current state; without a recording
// it clears an earlier mark.
void screenshot_mark_for_reopen(void) { recording.reopen = screenshot_is_recording(); }

void screenshot_reopen_if_marked(void) {
  if (recording.reopen) screenshot_save(recording.driver_name, recording.file_name, recording.reopen_canvas);
  recording.reopen = 0;
}

// Writes one, four or three bytes per pixel for width pixels, so data must have room for that. A
// bad line or mode is logged and leaves data untouched.
void screenshot_convert_line(screenshot_t *s, uint8_t *data, int line, int mode) {
  if (line < 0 || static_cast<unsigned int>(line) >= s->height) {
    log_error(screenshot_log, "Invalild line `%i' request.", line);
    return;
  }
  // Relies on the modes being consecutive numbers from palette to RGB24, so the final else below
  // can only mean RGB24.
  if (mode < SCREENSHOT_MODE_PALETTE || mode > SCREENSHOT_MODE_RGB24) {
    log_error(screenshot_log, "Invalid mode %i.", mode);
    return;
  }
  const uint8_t *row = s->draw_buffer + static_cast<size_t>(line + s->y_offset) * s->size_height * s->draw_buffer_line_size;
  unsigned int n = s->palette ? s->palette->num_entries : 0;
  for (unsigned int i = 0; i < s->width; i++) {
    // x_offset counts buffer bytes and is not multiplied by the pixel step: offset 32 and step 2
    // put pixel 3 at byte 38.
    uint8_t p = s->color_map[row[s->x_offset + i * s->size_width]];
    if (mode == SCREENSHOT_MODE_PALETTE) {
      data[i] = p;
      continue;
    }
    // An index beyond the palette shows black rather than reading past it.
    uint8_t r = 0, g = 0, b = 0;
    if (p < n) {
      r = s->palette->entries[p].red;
      g = s->palette->entries[p].green;
      b = s->palette->entries[p].blue;
    }
    if (mode == SCREENSHOT_MODE_RGB32) {
      data[4 * i] = r;
      data[4 * i + 1] = g;
      data[4 * i + 2] = b;
      data[4 * i + 3] = 0;
    } else {
      data[3 * i] = r;
      data[3 * i + 1] = g;
      data[3 * i + 2] = b;
    }
  }
}
