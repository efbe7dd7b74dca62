// Priority-inheriting pthread mutexes.
#include "platform/sys/pi_mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sys {

namespace {
void Check(int rc, const char* what) {
    if (rc == 0) return;
    // A lock that does not hold would let two threads share what it guards: nothing safe goes on.
    std::fprintf(stderr, "%s failed: error %d\n", what, rc);
    std::abort();
}
}  // namespace

PiMutex::PiMutex(bool recursive) {
    pthread_mutexattr_t attr;
    Check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
    if (recursive) Check(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE), "pthread_mutexattr_settype");
    Check(pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT), "pthread_mutexattr_setprotocol");
    Check(pthread_mutex_init(&mutex_, &attr), "pthread_mutex_init");
    pthread_mutexattr_destroy(&attr);
}

PiMutex::~PiMutex() { pthread_mutex_destroy(&mutex_); }

void PiMutex::lock() { Check(pthread_mutex_lock(&mutex_), "pthread_mutex_lock"); }

void PiMutex::unlock() { Check(pthread_mutex_unlock(&mutex_), "pthread_mutex_unlock"); }

bool PiMutex::try_lock() {
    const int rc = pthread_mutex_trylock(&mutex_);
    if (rc == EBUSY) return false;
    Check(rc, "pthread_mutex_trylock");
    return true;
}

}  // namespace sys
