// The BMP screenshot writer.
#pragma once

// Declares the open, write and close steps of BMP output, a save that runs them all, and the
// driver's registration.
typedef struct screenshot_s screenshot_t;

int gfxoutput_bmp_open(screenshot_t *screenshot, const char *filename);
int gfxoutput_bmp_write(screenshot_t *screenshot);
int gfxoutput_bmp_close(screenshot_t *screenshot);
int gfxoutput_bmp_save(screenshot_t *screenshot, const char *filename);
int gfxoutput_register_bmp(void);
