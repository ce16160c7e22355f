// PNG encoding off the I/O thread: one encoder thread, one job at a time,
// so a loop of screenshot requests costs one core at most and never holds
// up the screen updates.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bridge {

class PngWorker {
  public:
    using Done = std::function<void(std::shared_ptr<const std::string> png)>;

    PngWorker();
    ~PngWorker();
    PngWorker(const PngWorker&) = delete;
    PngWorker& operator=(const PngWorker&) = delete;

    // Encodes a screen's pixels and calls done on the encoder thread; the
    // caller hands the result back to its own thread. False while a job is
    // still running.
    bool encode(std::vector<uint8_t> pixels, Done done);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<uint8_t> pixels_;
    Done done_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace bridge
