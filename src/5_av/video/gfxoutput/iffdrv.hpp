// The IFF screenshot writer.
#pragma once

// Declares the IFF driver's entry points: open, write, close, save, and the call that registers
// it.
typedef struct screenshot_s screenshot_t;

int gfxoutput_iff_open(screenshot_t *screenshot, const char *filename);
int gfxoutput_iff_write(screenshot_t *screenshot);
int gfxoutput_iff_close(screenshot_t *screenshot);
int gfxoutput_iff_save(screenshot_t *screenshot, const char *filename);
int gfxoutput_register_iff(void);
