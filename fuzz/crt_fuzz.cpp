// CRT images of any content: the reader refuses or fills the buffer, never reading past the
// input or writing past the buffer, and an accepted image names a type the port knows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "c64/cart/cart.hpp"
#include "c64/cart/crt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> buffer(CART_IMAGE_BUFFER_SIZE);
  crt_info_t info;
  if (crt_parse(data, size, buffer.data(), &info) == 0) {
    if (info.hardware_type < 0 || info.hardware_type > CART_CRT_TYPE_MAX) std::abort();
    if (!cart_type_name(info.active_type)) std::abort();
    for (const crt_socket_t &s : info.sockets)
      if (s.first_bank < 0 || s.first_bank > 31) std::abort();
  }
  return 0;
}
