// Feeds arbitrary frame messages (the bytes after the length) of a net-play peer to the
// list parser: a damaged list is refused (-1) without reading past the message; an
// accepted one ends in its tail and every entry's data fits its type.
#include <cstdint>
#include <cstdlib>

#include "app/event.hpp"
#include "app/netplay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  event_chain_t list;
  event_list_init(&list);
  const int rc = netplay_list_deserialise(data, size, &list);
  if (rc == 0) {
    const event_entry_t *last = nullptr;
    for (const event_entry_t *e = list.first; e != list.current; e = e->next) {
      if (!event_data_valid(e->type, e->data, e->size)) abort();
      last = e;
    }
    if (!last || last->type != EVT_LIST_TAIL) abort();
  } else if (rc != -1) {
    abort();
  }
  event_list_clear(&list);
  return 0;
}
