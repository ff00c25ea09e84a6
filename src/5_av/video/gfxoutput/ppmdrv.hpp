// The PPM screenshot writer.
#pragma once

// Open, then one write per row, then close produce a PPM file; save runs all three itself.
typedef struct screenshot_s screenshot_t;

int gfxoutput_ppm_open(screenshot_t *screenshot, const char *filename);
int gfxoutput_ppm_write(screenshot_t *screenshot);
int gfxoutput_ppm_close(screenshot_t *screenshot);
int gfxoutput_ppm_save(screenshot_t *screenshot, const char *filename);
int gfxoutput_register_ppm(void);
