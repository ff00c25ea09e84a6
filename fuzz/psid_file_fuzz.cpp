// Tune files of any content: the reader refuses or fills the record, never reading past
// the input or writing past the record, and an accepted tune fits below $10000.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "c64/psid_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static auto tune = std::make_unique<psid_tune_t>();
  const char *error = nullptr;
  if (psid_parse(data, size, tune.get(), &error) == 0) {
    if (tune->load_addr + tune->data_size > 0x10000 || tune->data_size == 0) std::abort();
    if (tune->start_page == 0xff || tune->max_pages < 2) std::abort();
  }
  return 0;
}
