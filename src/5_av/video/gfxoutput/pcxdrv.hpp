// The PCX screenshot writer.
#pragma once

// Open, then one write per row, then close produce a PCX file; save runs all three itself.
typedef struct screenshot_s screenshot_t;

int gfxoutput_pcx_open(screenshot_t *screenshot, const char *filename);
int gfxoutput_pcx_write(screenshot_t *screenshot);
int gfxoutput_pcx_close(screenshot_t *screenshot);
int gfxoutput_pcx_save(screenshot_t *screenshot, const char *filename);
int gfxoutput_register_pcx(void);
