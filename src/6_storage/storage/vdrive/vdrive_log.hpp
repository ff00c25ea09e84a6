// The virtual drive's log channels, opened by vdrive_init.
#pragma once

#include "base/log.hpp"

extern log_channel_t vdrive_log;
extern log_channel_t vdrive_command_log;
extern log_channel_t vdrive_dir_log;
extern log_channel_t vdrive_iec_log;
extern log_channel_t vdrive_internal_log;
extern log_channel_t vdrive_rel_log;
extern log_channel_t vdrive_snapshot_log;
