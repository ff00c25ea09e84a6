// Per-chip display settings and options ("VICIIPaletteFile", "-VICIIextpal" ...): which
// exist is decided by the chip's description of what it and the platform offer.
#pragma once

typedef struct canvas_s canvas_t;

// The platform's part of a chip description.
typedef struct video_chip_platform_info_s {
  int num_fullscreen_devices;  // none on this platform: no fullscreen settings exist
  const char *default_fullscreen_device;
} video_chip_platform_info_t;

typedef struct video_chip_info_s {
  int dsize_allowed;          // double size offered
  int dsize_default;          // factory value of DoubleSize
  unsigned int dsize_limit_width;   // when non-zero, double size needs a canvas at most this wide
  unsigned int dscan_limit_height;  // when non-zero, double scan needs a canvas at most this high
  int dscan_allowed;
  int hwscale_allowed;
  int scale2x_allowed;
  int ext_palette;  // palette choice offered; when 0 the external palette is always used
  int pal_emulation;  // kept with the description
  int double_buffer_allowed;
  const char *palette_file_default;
  unsigned int single_size_x, single_size_y;
  int single_size_render_mode;
  unsigned int double_size_x, double_size_y;
  int double_size_render_mode;
  video_chip_platform_info_t platform;
} video_chip_info_t;

// One per chip, owned by the canvas.
typedef struct video_chip_settings_s {
  canvas_t *canvas;
  const video_chip_info_t *info;
  int double_scan;
  int double_size;
  int hwscale;
  int scale2x;
  int external_palette;
  char *palette_file_name;
  int double_buffer;
} video_chip_settings_t;

// Called by raster_resources_register once the canvas exists. -1 when a registration fails.
int video_chip_resources_register(const char *chip_name, canvas_t **canvas, const video_chip_info_t *info);
int video_chip_options_register(const char *chip_name, const video_chip_info_t *info);
void video_chip_resources_release(canvas_t *canvas);

// The platform's global video settings.
int video_resources_register(void);
