// The jobs' stop: a flag under a mutex with a condition variable, so that
// every wait between tries ends when it is raised.
#include "live/ustavitev.h"

#include <chrono>

void ustavitev_sprozi(ustavitev *u) {
  {
    const std::lock_guard<std::mutex> zaklep(u->mutex);
    u->ustavljena = true;
  }
  u->zbudi.notify_all();
}

bool ustavitev_je(ustavitev *u) {
  const std::lock_guard<std::mutex> zaklep(u->mutex);
  return u->ustavljena;
}

bool ustavitev_cakaj(ustavitev *u, uint32_t sekund) {
  std::unique_lock<std::mutex> zaklep(u->mutex);
  return u->zbudi.wait_for(zaklep, std::chrono::seconds(sekund), [u] { return u->ustavljena; });
}
