// The SID player mode's option ("-sidtune"), registered by the machine in that mode. The
// tune loader itself is not built: a tune given on the command line goes to the storage
// side of the command line (core/cmdline_media.hpp), which refuses it.
#pragma once

int psid_options_register(void);
