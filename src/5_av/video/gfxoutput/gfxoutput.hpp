// Registry of the graphics output drivers (screenshot file formats), found by name or
// display name.
#pragma once

typedef struct screenshot_s screenshot_t;

typedef struct gfxoutputdrv_s {
  const char *name;
  const char *displayname;
  const char *default_extension;
  int (*open)(screenshot_t *screenshot, const char *filename);
  int (*close)(screenshot_t *screenshot);
  int (*write)(screenshot_t *screenshot);  // the next line
  int (*save)(screenshot_t *screenshot, const char *filename);
  int (*record)(screenshot_t *screenshot);
} gfxoutputdrv_t;

// Registers BMP, GIF, IFF, JPEG, PCX, PNG and PPM, in this order. 0 or -1.
int gfxoutput_register_drivers(void);
int gfxoutput_register_driver(const gfxoutputdrv_t *drv);
// Exact match of name or display name; else logs the error and gives none.
const gfxoutputdrv_t *gfxoutput_find_driver(const char *name);
int gfxoutput_driver_count(void);
const gfxoutputdrv_t *gfxoutput_first_driver(void);
const gfxoutputdrv_t *gfxoutput_next_driver(void);
void gfxoutput_open_log(void);
// Start-up and shutdown: the log channel (result 0), then the driver list freed.
int gfxoutput_init(void);
void gfxoutput_shutdown(void);
void gfxoutput_free_drivers(void);
int gfxoutput_resources_register(void);
int gfxoutput_options_register(void);

// For the drivers: removes what a failed save left under this name (regular files only,
// never a device such as /dev/full).
void gfxoutput_discard_file(const char *filename);
