// The SID player driver as an o65 relocatable image (text base $1000), assembled from
// psiddrv.a65 when the program is built. Its parameter block sits at the start of the
// text; see psid.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t psid_driver_image[];
extern const size_t psid_driver_image_size;
