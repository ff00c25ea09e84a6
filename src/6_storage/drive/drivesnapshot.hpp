// The true drives in the machine's snapshot: "DRIVE" with the mechanism and rotation of
// units 8 and 9, "DRIVECPU%d" with each enabled unit's 6502 and RAM, the chip modules of
// each unit's families (c64_drive_write_chip_snapshots, in the families' order), and on
// request the disks as "GCRIMAGE%i" (the GCR tracks), "IMAGE%i" (the sectors of a D81, D80
// or D82, which come back as a copy in a temporary file) or "NOIMAGE%i" (no disk), and the
// DOS ROMs as "DRIVEROM%i" (the number is the unit index). The virtual drive's image modules
// are written and read from here too. Units 10 and 11 are never saved.
//
// Reading checks every module of the drive core before anything changes (head position
// against the track lengths, zone indexes, clock rates, types and their ROMs, sizes), so
// a damaged one is refused with the drives as they were; the chip modules are read after
// the units' CPUs, and the disks and ROMs last.
#pragma once

typedef struct snapshot_file_s snapshot_file_t;

// 0 or -1.
int drive_snapshot_write(snapshot_file_t *s, int save_disks, int save_roms);
int drive_snapshot_read(snapshot_file_t *s);

// The byte count of the DOS ROM part a type saves, and its start in the 32 KB image
// ($8000-$FFFF); 0 for a type without one.
unsigned int drive_snapshot_rom_size(int type, unsigned int *offset);
// The RAM bytes of a unit's CPU module for a type.
unsigned int drive_snapshot_ram_size(int type);
