// The GIF screenshot writer.
#pragma once

// Declares the open, write and close steps of GIF output, a save that runs them all, and the
// driver's registration.
typedef struct screenshot_s screenshot_t;

int gfxoutput_gif_open(screenshot_t *screenshot, const char *filename);
int gfxoutput_gif_write(screenshot_t *screenshot);
int gfxoutput_gif_close(screenshot_t *screenshot);
int gfxoutput_gif_save(screenshot_t *screenshot, const char *filename);
int gfxoutput_register_gif(void);
