// The absent form of the image contents record; see image_contents_component.hpp.
#include "storage/image_contents_component.hpp"

#include "base/log.hpp"

namespace {

// Answers a listing request with null, logging only the first time; the working record starts as a
// copy of the constant absent form, from which it can be restored.
bool said = false;

imgcontents_t *absent_read(int, const char *, int) {
  if (!said) log_message(LOG_CHANNEL_DEFAULT, "Image contents: not available.");
  said = true;
  return nullptr;
}

void absent_free(imgcontents_t *) {}

}  // namespace

constexpr image_contents_component_t image_contents_component_absent = {
    .read = absent_read,
    .free = absent_free,
};

image_contents_component_t image_contents_component = image_contents_component_absent;
