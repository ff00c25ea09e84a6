// A disk image bound to a true drive: the image types a drive model takes, the conversion
// of a sector image into the drive's GCR tracks (or a G64's own tracks), and changed
// tracks written back into the image, growing a 35-track image to 40 tracks as the unit's
// extension policy says; the head over the tracks.
#pragma once

#include "base/log.hpp"

struct drive_state_t;
typedef struct disk_image_s disk_image_handle_t;

// Opened at drive start-up.
extern log_channel_t driveimage_log;

// 0 when the drive of the unit (index 0-3) takes images of this type.
int driveimage_check_type(unsigned int image_type, int unit_index);
// Unit numbers 8-11; 0 or -1.
int driveimage_attach_to_unit(disk_image_handle_t *image, int unit_number);
int driveimage_detach_from_unit(disk_image_handle_t *image, int unit_number);

// For a reader or writer of the unit's image behind its drive's back (the monitor's sector
// and DOS commands): 1 when a running true drive holds the unit's disk; and, after the
// image was changed, the drive's GCR tracks made afresh from it (a G64 shares its tracks
// with the image, the 1581 and the IEEE-488 drives read sectors as they go). 0 or -1.
int driveimage_unit_running(int unit_number);
int driveimage_reload_unit(int unit_number);

// Asked (policy 1) before a 35-track image grows to 40 tracks: nonzero for yes. Null
// answers no (a machine without a user interface never extends by asking).
typedef int (*drive_extend_question_t)(int unit_number);
extern drive_extend_question_t drive_extend_question;

// The head on a half track (2 is track 1), kept within the model's range, the byte under
// it scaled to the new track's length; stepped by a number of half tracks (the track left
// is written back first).
void drive_set_half_track(int half_track, drive_state_t *drive);
void drive_move_head(int step, drive_state_t *drive);

// A changed GCR track goes back into the bound image (every unit: before snapshots and
// before the virtual drive touches an image).
void drive_gcr_track_write_back(drive_state_t *drive);
void drive_gcr_flush_all(void);
