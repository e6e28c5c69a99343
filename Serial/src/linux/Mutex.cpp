/*
 * Wraps a default pthread mutex, which is not recursive: a thread must Leave before it Enters
 * again, and before destruction.
 */
#include "Mutex.h"

#include <pthread.h>

namespace RovikSerialWrapper {

struct Mutex::Native {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

Mutex::Mutex() : native(std::make_unique<Native>()) {}

Mutex::~Mutex() { pthread_mutex_destroy(&native->lock); }

void Mutex::Enter() { pthread_mutex_lock(&native->lock); }

void Mutex::Leave() { pthread_mutex_unlock(&native->lock); }

}  // namespace RovikSerialWrapper
