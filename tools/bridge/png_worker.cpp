/*
 * Runs one encode at a time on its own thread: a job's pixels and callback pass through members
 * guarded by the mutex, while the encoding and the callback run unlocked.
 */
#include "png_worker.h"

#include "png.h"
#include "screen.h"

namespace bridge {

PngWorker::PngWorker() : thread_([this] { run(); }) {}

PngWorker::~PngWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool PngWorker::encode(std::vector<uint8_t> pixels, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_) return false;
        busy_ = true;
        pixels_ = std::move(pixels);
        done_ = std::move(done);
    }
    wake_.notify_one();
    return true;
}

void PngWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || done_; });
        if (quit_) return;
        std::vector<uint8_t> pixels = std::move(pixels_);
        Done done = std::move(done_);
        // A moved-from std::function may still test true, and the wait above would then see a job
        // that is not there.
        done_ = nullptr;
        lock.unlock();
        auto png = std::make_shared<const std::string>(
            encode_png(pixels.data(), SCREEN_WIDTH, SCREEN_HEIGHT));
        lock.lock();
        // Cleared before done runs, so the callback can already submit the next job.
        busy_ = false;
        lock.unlock();
        done(std::move(png));
        lock.lock();
    }
}

} // namespace bridge
