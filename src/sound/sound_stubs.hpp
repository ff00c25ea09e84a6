// Stand-ins for the sound core's hooks in the shutdown order, until the sound core is
// built.
#pragma once

// Closes the sound output device.
void sound_close(void);
