// Stand-ins for the video side of start-up and shutdown (graphics output drivers,
// palettes, screenshots), until those components are built.
#pragma once

int gfxoutput_resources_register(void);
int gfxoutput_options_register(void);
// The seven screenshot drivers.
int gfxoutput_register_drivers(void);
// Log channels of the graphics output layer, the palette layer and the screenshots.
int gfxoutput_init(void);
void palette_init(void);
void screenshot_init(void);
// Frees the graphics output driver list.
void gfxoutput_shutdown(void);
