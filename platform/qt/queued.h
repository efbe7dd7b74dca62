// Calls queued to the Qt thread. Qt's event queue orders a call after its queueing through locks
// ThreadSanitizer cannot see (Qt is not instrumented); a lock of our own, held while the call
// is queued and taken before it runs, shows that order, so every access of ours stays checked.
#pragma once
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace qtfront {

inline std::mutex& QueueOrder() {
    static std::mutex m;
    return m;
}

template <class F>
void QueueCall(QObject* target, F&& fn) {
    std::lock_guard lock(QueueOrder());
    QMetaObject::invokeMethod(
        target,
        [fn = std::forward<F>(fn)]() mutable {
            { std::lock_guard queued(QueueOrder()); }
            fn();
        },
        Qt::QueuedConnection);
}

}  // namespace qtfront
