// Ownerless slim reader-writer lock: any thread may release it, which
// std::shared_mutex and pthread_rwlock do not allow. Waiting writers hold
// back new readers so that writers are not starved.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kx::platform {

class SlimRWLock {
public:
    void acquireShared() {
        std::unique_lock<std::mutex> lock(mutex);
        readersCv.wait(lock, [this] { return !writer && waitingWriters == 0; });
        ++readers;
    }
    void releaseShared() {
        std::lock_guard<std::mutex> lock(mutex);
        if (--readers == 0 && waitingWriters > 0) writersCv.notify_one();
    }
    void acquireExclusive() {
        std::unique_lock<std::mutex> lock(mutex);
        ++waitingWriters;
        writersCv.wait(lock, [this] { return !writer && readers == 0; });
        --waitingWriters;
        writer = true;
    }
    void releaseExclusive() {
        std::lock_guard<std::mutex> lock(mutex);
        writer = false;
        if (waitingWriters > 0)
            writersCv.notify_one();
        else
            readersCv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable readersCv;
    std::condition_variable writersCv;
    int readers = 0;
    int waitingWriters = 0;
    bool writer = false;
};

} // namespace kx::platform
