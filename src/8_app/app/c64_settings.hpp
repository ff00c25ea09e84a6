// The C64's own settings and options: ROM image names and the Kernal revision, the video
// standard, the emulator identification, the keymap files and the second SID's address.
#pragma once

// "ChargenName", "KernalName", "BasicName", "KernalRev", the keymap files,
// "MachineVideoStandard", the ROM set choices, "EmuID", "KeymapIndex",
// "SidStereoAddressStart".
int c64_resources_register(void);
int c64_options_register(void);
// The colour and PAL settings, which come before the chip's own video settings.
int c64_video_resources_register(void);
// Frees the names the settings hold.
void c64_settings_release(void);

// Setter of "MachineVideoStandard" (MACHINE_VIDEO_STANDARD_*): re-times the machine.
int c64_set_video_standard(int value, void *param);
// Re-times the machine (clock guard step, VIC-II, speed control) for a video standard with
// the VIC-II border mode folded in (standard ^ mode * 4096) and asks for a hard reset.
void c64_apply_video_standard(int encoded);
