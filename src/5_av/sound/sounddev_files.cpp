// The sound file devices: `wav`, `voc`, `iff` (8SVX), `aiff` and `mp3` (through LAME).
// Each writes a header at open whose length fields are patched at close, so a recording
// stopped at any time is a complete file.
#include <lame/lame.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/util.hpp"
#include "sound/sound.hpp"

namespace {

// VOC block lengths are 24-bit little-endian.
void le24_store(uint8_t *p, uint32_t v) {
  // The value's low 16 bits go first, then bits 16 to 23; the top eight bits are dropped, so
  // callers must stay below 0x1000000.
  le16_store(p, static_cast<uint16_t>(v));
  p[2] = static_cast<uint8_t>(v >> 16);
}

// Leaves the file position just behind the patched bytes, so a caller that goes on appending must
// seek to the end first.
bool write_at(FILE *f, long offset, const uint8_t *p, size_t n) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(p, 1, n, f) == n;
}

FILE *open_file(const char *param, const char *fallback) { return std::fopen(param ? param : fallback, "wb"); }

// Takes the handle by reference so that a failed write leaves the device's own pointer null; the
// later write and close calls then see a closed device.
bool write_header(FILE *&f, const uint8_t *p, size_t n) {
  if (std::fwrite(p, 1, n, f) == n) return true;
  std::fclose(f);
  f = nullptr;
  return false;
}

// Values go out in the host's byte order, which suits the little-endian WAV and VOC formats on a
// little-endian host. A short write gives 1.
int write_samples(FILE *f, const int16_t *pbuf, int nr) {
  if (!f) return 1;
  return std::fwrite(pbuf, sizeof(int16_t), static_cast<size_t>(nr), f) != static_cast<size_t>(nr);
}

// ---- wav
FILE *wav_file = nullptr;
// Counts single 16-bit values over all channels, not frames, so the data size in bytes is twice
// this.
uint32_t wav_values = 0;

int wav_init(const char *param, int *speed, int *, int *, int *channels) {
  wav_file = open_file(param, "okrasnd.wav");
  if (!wav_file) return 1;
  wav_values = 0;
  uint8_t h[44] = {};
  std::memcpy(h, "RIFF", 4);
  // The RIFF length leaves out its own first 8 bytes: 44 - 8 = 36 while there are no samples.
  // Closing replaces it and the zero data length at offset 40.
  le32_store(h + 4, 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  le32_store(h + 16, 16);
  le16_store(h + 20, 1);
  le16_store(h + 22, static_cast<uint16_t>(*channels));
  le32_store(h + 24, static_cast<uint32_t>(*speed));
  le32_store(h + 28, static_cast<uint32_t>(*speed * *channels * 2));
  le16_store(h + 32, static_cast<uint16_t>(*channels * 2));
  le16_store(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  return write_header(wav_file, h, sizeof h) ? 0 : 1;
}

int wav_write(int16_t *pbuf, int nr) {
  if (write_samples(wav_file, pbuf, nr)) return 1;
  wav_values += static_cast<uint32_t>(nr);
  return 0;
}

void wav_close(void) {
  if (!wav_file) return;
  uint8_t v[4];
  le32_store(v, 36 + 2 * wav_values);
  write_at(wav_file, 4, v, 4);
  le32_store(v, 2 * wav_values);
  write_at(wav_file, 40, v, 4);
  std::fclose(wav_file);
  wav_file = nullptr;
}

// ---- voc
constexpr uint32_t VOC_BLOCK_LIMIT = 0x6fbfff;
FILE *voc_file = nullptr;
// Values in the current block only; it starts again from 0 with each new block.
uint32_t voc_block_values = 0;
long voc_block_start = 26;  // the current block's type byte
bool voc_first_block = true;

// The length field follows the type byte. The first block also counts its 12 bytes of format
// fields, later ones hold samples alone: 1000 values give 2012 in the first block and 2000 in a
// later one.
bool voc_patch_block() {
  uint8_t v[3];
  le24_store(v, 2 * voc_block_values + (voc_first_block ? 12 : 0));
  return write_at(voc_file, voc_block_start + 1, v, 3);
}

int voc_init(const char *param, int *speed, int *, int *, int *channels) {
  voc_file = open_file(param, "okrasnd.voc");
  if (!voc_file) return 1;
  voc_block_values = 0;
  voc_block_start = 26;
  voc_first_block = true;
  uint8_t h[42] = {};
  std::memcpy(h, "Creative Voice File\x1a", 20);
  le16_store(h + 20, 26);
  le16_store(h + 22, 0x0114);
  // The VOC check word is the complement of the version plus 0x1234, in 16 bits: 0xfeeb + 0x1234
  // gives 0x111f. It must change along with the version.
  le16_store(h + 24, 0x111f);
  h[26] = 9;
  le24_store(h + 27, 12);
  le32_store(h + 30, static_cast<uint32_t>(*speed));
  h[34] = 16;
  h[35] = static_cast<uint8_t>(*channels);
  le16_store(h + 36, 4);
  return write_header(voc_file, h, sizeof h) ? 0 : 1;
}

int voc_write(int16_t *pbuf, int nr) {
  if (!voc_file) return 1;
  // The sum takes values already in the block plus bytes about to come, so ordinary small writes
  // keep a block within 0x6fbfff values. That is 14647294 bytes, or 14647306 with the format
  // fields, which still fits the 24-bit length.
  if (voc_block_values + 2u * static_cast<uint32_t>(nr) > VOC_BLOCK_LIMIT) {
    // Patching uses the old block's start and first-block flag, so it comes before both change.
    // The seek back to the end is needed because patching left the position inside the old header,
    // where new data would overwrite samples.
    if (!voc_patch_block() || std::fseek(voc_file, 0, SEEK_END) != 0) return 1;
    voc_block_start = std::ftell(voc_file);
    // Type 2 continues the sound with the format of the block before it; its length stays zero
    // until this block is patched in turn.
    const uint8_t block[4] = {2, 0, 0, 0};
    if (std::fwrite(block, 1, 4, voc_file) != 4) return 1;
    voc_first_block = false;
    voc_block_values = 0;
  }
  if (write_samples(voc_file, pbuf, nr)) return 1;
  voc_block_values += static_cast<uint32_t>(nr);
  return 0;
}

void voc_close(void) {
  if (!voc_file) return;
  // Only the last block is still open here; earlier ones got their lengths when the next block
  // began.
  voc_patch_block();
  std::fclose(voc_file);
  voc_file = nullptr;
}

// ---- iff (8SVX)
FILE *iff_file = nullptr;
uint32_t iff_values = 0;
// Kept from init because close gets no channel count, yet the header layout and the patch offsets
// depend on it.
int iff_channels = 1;

int iff_init(const char *param, int *speed, int *, int *, int *channels) {
  iff_file = open_file(param, "okrasnd.iff");
  if (!iff_file) return 1;
  iff_values = 0;
  iff_channels = *channels;
  const bool stereo = *channels > 1;
  uint8_t h[60] = {};
  std::memcpy(h, "FORM", 4);
  // Header size less 8: 48 bytes for mono, 60 with the 12-byte CHAN chunk, which also moves the
  // BODY length from offset 44 to 56.
  be32_store(h + 4, stereo ? 52 : 40);
  std::memcpy(h + 8, "8SVXVHDR", 8);
  be32_store(h + 16, 20);
  be16_store(h + 32, static_cast<uint16_t>(static_cast<uint32_t>(*speed) & 0xffff));
  h[34] = 1;
  h[35] = 0;
  be32_store(h + 36, 0x00010000);
  size_t at = 40;
  if (stereo) {
    std::memcpy(h + 40, "CHAN", 4);
    be32_store(h + 44, 4);
    be32_store(h + 48, 6);
    at = 52;
  }
  std::memcpy(h + at, "BODY", 4);
  return write_header(iff_file, h, at + 8) ? 0 : 1;
}

int iff_write(int16_t *pbuf, int nr) {
  if (!iff_file) return 1;
  uint8_t bytes[4096];
  for (int done = 0; done < nr;) {
    const int k = nr - done > 4096 ? 4096 : nr - done;
    // Keeps the high byte as a signed 8-bit sample: 0x1234 becomes 0x12, and -1 (0xffff) stays -1
    // (0xff). The caller's buffer is left unchanged.
    for (int i = 0; i < k; i++) bytes[i] = static_cast<uint8_t>(static_cast<uint16_t>(pbuf[done + i]) >> 8);
    if (std::fwrite(bytes, 1, static_cast<size_t>(k), iff_file) != static_cast<size_t>(k)) return 1;
    done += k;
  }
  iff_values += static_cast<uint32_t>(nr);
  return 0;
}

void iff_close(void) {
  if (!iff_file) return;
  const bool stereo = iff_channels > 1;
  uint8_t v[4];
  be32_store(v, (stereo ? 52 : 40) + iff_values);
  write_at(iff_file, 4, v, 4);
  // The VHDR count is per channel, while BODY counts bytes, one per value: 1000 stereo values give
  // 500 here and 1000 there.
  be32_store(v, stereo ? iff_values / 2 : iff_values);
  write_at(iff_file, 20, v, 4);
  be32_store(v, iff_values);
  write_at(iff_file, stereo ? 56 : 44, v, 4);
  std::fclose(iff_file);
  iff_file = nullptr;
}

// ---- aiff
FILE *aiff_file = nullptr;
uint32_t aiff_values = 0;
int aiff_channels = 1;

int aiff_init(const char *param, int *speed, int *, int *, int *channels) {
  // Checked before opening, so a refused rate neither creates nor truncates a file. It also rules
  // out a rate of zero, for which the search for the top bit below would not end.
  if (*speed < 8000 || *speed > 48000) return 1;
  aiff_file = open_file(param, "okrasnd.aiff");
  if (!aiff_file) return 1;
  aiff_values = 0;
  aiff_channels = *channels;
  uint8_t h[54] = {};
  std::memcpy(h, "FORM", 4);
  be32_store(h + 4, 46);
  std::memcpy(h + 8, "AIFFCOMM", 8);
  be32_store(h + 16, 18);
  be16_store(h + 20, static_cast<uint16_t>(*channels));
  be16_store(h + 26, 16);
  // The rate as an 80-bit extended number: exponent, then the rate at the top of the mantissa.
  const uint32_t rate = static_cast<uint32_t>(*speed);
  // Finds the highest set bit, which becomes the exponent. For 44100 (0xac44) it is bit 15, so the
  // exponent field is 0x3fff + 15 = 0x400e.
  int top = 31;
  while (!(rate & (1u << top))) top--;
  be16_store(h + 28, static_cast<uint16_t>(0x3fff + static_cast<uint32_t>(top)));
  // The format stores the leading 1 explicitly, so the rate is shifted until it fills bit 31:
  // 44100 gives 0xac440000. The lower mantissa half stays zero from the initialiser.
  be32_store(h + 30, rate << (31 - top));
  std::memcpy(h + 38, "SSND", 4);
  be32_store(h + 42, 8);
  return write_header(aiff_file, h, sizeof h) ? 0 : 1;
}

int aiff_write(int16_t *pbuf, int nr) {
  if (!aiff_file) return 1;
  uint8_t bytes[8192];
  for (int done = 0; done < nr;) {
    const int k = nr - done > 4096 ? 4096 : nr - done;
    // AIFF is big-endian, so each value is stored bytewise instead of going through write_samples.
    for (int i = 0; i < k; i++) be16_store(bytes + 2 * i, static_cast<uint16_t>(static_cast<uint16_t>(pbuf[done + i])));
    if (std::fwrite(bytes, 1, 2u * k, aiff_file) != 2u * k) return 1;
    done += k;
  }
  aiff_values += static_cast<uint32_t>(nr);
  return 0;
}

void aiff_close(void) {
  if (!aiff_file) return;
  uint8_t v[4];
  // For 1000 stereo values the three patches are 2046 for FORM, 500 frames for COMM, and 2008 for
  // SSND, whose 8 extra bytes are its offset and block size fields.
  be32_store(v, 46 + 2 * aiff_values);
  write_at(aiff_file, 4, v, 4);
  be32_store(v, aiff_values / static_cast<uint32_t>(aiff_channels));
  write_at(aiff_file, 22, v, 4);
  be32_store(v, 8 + 2 * aiff_values);
  write_at(aiff_file, 42, v, 4);
  std::fclose(aiff_file);
  aiff_file = nullptr;
}

// ---- mp3
constexpr int MP3_OUT_SIZE = 89120;
FILE *mp3_file = nullptr;
lame_global_flags *mp3_encoder = nullptr;
int mp3_channels = 1;
short mp3_staging[65536];
unsigned char mp3_out[MP3_OUT_SIZE];

int mp3_init(const char *param, int *speed, int *, int *, int *channels) {
  mp3_file = open_file(param, "okrasnd.mp3");
  if (!mp3_file) return 1;
  mp3_channels = *channels;
  mp3_encoder = lame_init();
  // The settings must precede lame_init_params, which acts on them. Any failure falls through to
  // the cleanup, which nulls both pointers so that write refuses and close does nothing.
  if (mp3_encoder && lame_set_num_channels(mp3_encoder, *channels) == 0 &&
      lame_set_in_samplerate(mp3_encoder, *speed) == 0 && lame_set_brate(mp3_encoder, 128) == 0 &&
      lame_set_quality(mp3_encoder, 2) == 0 && lame_init_params(mp3_encoder) >= 0)
    return 0;
  if (mp3_encoder) lame_close(mp3_encoder);
  mp3_encoder = nullptr;
  std::fclose(mp3_file);
  mp3_file = nullptr;
  return 1;
}

int mp3_write(int16_t *pbuf, int nr) {
  if (!mp3_file || !mp3_encoder) return 1;
  // At most half the staging buffer per call, so that a mono block fits doubled.
  for (int done = 0; done < nr;) {
    int k = nr - done > 16384 ? 16384 : nr - done;
    int frames;
    if (mp3_channels == 1) {
      // The interleaved encoder call reads left and right pairs, so each mono value is stored
      // twice and k values make k frames.
      for (int i = 0; i < k; i++) mp3_staging[2 * i] = mp3_staging[2 * i + 1] = pbuf[done + i];
      frames = k;
    } else {
      // Stereo needs whole pairs. An unpaired last value is dropped, and the break stops the loop
      // from repeating with k at 0: five values encode four, then end.
      k -= k % 2;
      if (k == 0) break;
      std::memcpy(mp3_staging, pbuf + done, sizeof(short) * k);
      frames = k / 2;
    }
    // LAME's worst case is 1.25 times the frames plus 7200 bytes: 27680 for 16384 frames, well
    // within the buffer. A result of 0 is normal, as the encoder holds back input until it has a
    // full frame.
    const int bytes = lame_encode_buffer_interleaved(mp3_encoder, mp3_staging, frames, mp3_out, MP3_OUT_SIZE);
    if (bytes < 0) return 1;
    if (std::fwrite(mp3_out, 1, static_cast<size_t>(bytes), mp3_file) != static_cast<size_t>(bytes)) return 1;
    done += k;
  }
  return 0;
}

void mp3_close(void) {
  if (mp3_encoder && mp3_file) {
    // Fetches the frames the encoder still holds, so it must run before lame_close and while the
    // file is open.
    const int bytes = lame_encode_flush(mp3_encoder, mp3_out, MP3_OUT_SIZE);
    if (bytes > 0) std::fwrite(mp3_out, 1, static_cast<size_t>(bytes), mp3_file);
  }
  if (mp3_encoder) lame_close(mp3_encoder);
  mp3_encoder = nullptr;
  if (mp3_file) std::fclose(mp3_file);
  mp3_file = nullptr;
}

// Builds a device record from the functions sharing a prefix, so a new format needs its _init,
// _write and _close defined above. The null bufferspace marks it as not real-time.
#define FILE_DEVICE(NAME, PREFIX)                                                                          \
  const sound_device_t PREFIX##_device = {                                                                 \
      .name = NAME, .init = PREFIX##_init, .write = PREFIX##_write, .dump = nullptr, .flush = nullptr,     \
      .bufferspace = nullptr, .close = PREFIX##_close, .suspend = nullptr, .resume = nullptr,             \
      .needs_attenuation = 0,                                                                              \
  };

FILE_DEVICE("wav", wav)
FILE_DEVICE("voc", voc)
FILE_DEVICE("iff", iff)
FILE_DEVICE("aiff", aiff)
FILE_DEVICE("mp3", mp3)

}  // namespace

// The records have static storage, so the pointers handed over stay valid for the whole run.
int sounddev_register_wav(void) { return sound_register_device(&wav_device); }
int sounddev_register_voc(void) { return sound_register_device(&voc_device); }
int sounddev_register_iff(void) { return sound_register_device(&iff_device); }
int sounddev_register_aiff(void) { return sound_register_device(&aiff_device); }
int sounddev_register_mp3(void) { return sound_register_device(&mp3_device); }
