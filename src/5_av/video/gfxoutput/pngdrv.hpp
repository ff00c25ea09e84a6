// The PNG screenshot writer.
#pragma once

// Open, then one write per row, then close produce a PNG file; save runs all three itself.
typedef struct screenshot_s screenshot_t;

int gfxoutput_png_open(screenshot_t *screenshot, const char *filename);
int gfxoutput_png_write(screenshot_t *screenshot);
int gfxoutput_png_close(screenshot_t *screenshot);
int gfxoutput_png_save(screenshot_t *screenshot, const char *filename);
int gfxoutput_register_png(void);
