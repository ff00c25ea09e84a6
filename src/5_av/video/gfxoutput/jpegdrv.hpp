// The JPEG screenshot writer.
#pragma once

// Open, then one write per row, then close produce a JPEG file; save runs all three itself.
typedef struct screenshot_s screenshot_t;

int gfxoutput_jpeg_open(screenshot_t *screenshot, const char *filename);
int gfxoutput_jpeg_write(screenshot_t *screenshot);
int gfxoutput_jpeg_close(screenshot_t *screenshot);
int gfxoutput_jpeg_save(screenshot_t *screenshot, const char *filename);
int gfxoutput_register_jpeg(void);
