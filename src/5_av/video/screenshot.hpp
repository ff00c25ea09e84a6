// Screenshots: the picture of one canvas frozen into a screenshot_t and handed to a
// graphics output driver, with the per-line conversion every driver reads pixels through.
#pragma once

#include <cstdint>

typedef struct palette_s palette_t;
typedef struct canvas_s canvas_t;

// Conversion modes of screenshot_convert_line.
#define SCREENSHOT_MODE_PALETTE 0  // one palette index per pixel
#define SCREENSHOT_MODE_RGB32 1    // red, green, blue, 0
#define SCREENSHOT_MODE_RGB24 2    // red, green, blue

typedef struct screenshot_s screenshot_t;
struct screenshot_s {
  int chipdata;  // not used here
  palette_t *palette;
  uint8_t *color_map;  // 256 bytes, frame-buffer byte to palette index
  uint8_t *draw_buffer;
  unsigned int draw_buffer_line_size;
  unsigned int width;
  unsigned int height;
  unsigned int max_width;
  unsigned int max_height;
  unsigned int first_displayed_line;
  unsigned int last_displayed_line;
  unsigned int x_offset;
  unsigned int y_offset;
  unsigned int size_width;  // pixel and line steps in the frame buffer
  unsigned int size_height;
  unsigned int dpi_x;
  unsigned int dpi_y;
  unsigned int gfx_position;
  void (*convert_line)(screenshot_t *screenshot, uint8_t *data, int line, int mode);
  void *gfxoutputdrv_data;
};

// The machine's filling of a screenshot for a canvas: 0, or -1 unless it is the chip's.
typedef int (*screenshot_fill_func_t)(screenshot_t *screenshot, canvas_t *canvas);
// The machine installs its filler (none: every save fails to retrieve the geometry).
void screenshot_set_fill_func(screenshot_fill_func_t func);

// Opens the log channel "Screenshot" and clears the recording state.
void screenshot_init(void);
// 0, or -1 for an unknown driver, a canvas the machine cannot picture or a failed write.
int screenshot_save(const char *drvname, const char *filename, canvas_t *canvas);
void screenshot_record_frame(void);
void screenshot_stop_recording(void);
int screenshot_is_recording(void);
void screenshot_mark_for_reopen(void);
void screenshot_reopen_if_marked(void);
void screenshot_convert_line(screenshot_t *screenshot, uint8_t *data, int line, int mode);
