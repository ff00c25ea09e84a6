// The tape slot in machine snapshots: module "TAPIMAGE" (the whole TAP file, when attached
// images are saved with the snapshot), "TAPE" (the slot and the TAP image's position, counter
// and deck mode) and "DATASETTE" (the deck). A T64 archive contributes only its type; it
// must be attached again from its own file.
//
// TAPIMAGE 1.0: dword length, then the file. TAPE 1.0: byte read-only, byte type (0 T64,
// 1 TAP); for a TAP then dword data size, byte version, byte system, dwords tape position,
// data offset, counter position, tape length, counter, deck mode, read-only, changed.
#pragma once

typedef struct snapshot_file_s snapshot_file_t;

// Nothing is written while no tape is attached. 0 or -1.
int tape_snapshot_write(snapshot_file_t *s, int save_images);
// A TAP image in the snapshot is re-created in a temporary file (removed again when the
// slot lets go of it) and attached; a snapshot without "TAPE" detaches the tape. Damaged
// modules are refused (-1) before anything changes.
int tape_snapshot_read(snapshot_file_t *s);
