// The VIC-II's two colour descriptions (new and old luminances), from which the colour
// calculation makes its palette; VICIINewLuminances chooses between them.
#pragma once

#include "video/video_color.hpp"

extern const video_color_description_t vicii_color_description_new;
extern const video_color_description_t vicii_color_description_old;
