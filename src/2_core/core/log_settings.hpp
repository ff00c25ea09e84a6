// Registration of the log's setting LogFileName (option "-logfile"); the log itself is
// base/log.hpp.
#pragma once

int log_resources_register(void);
int log_options_register(void);
