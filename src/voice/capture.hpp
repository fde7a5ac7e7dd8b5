// Microphone capture: the default input device's stream runs on a worker
// thread of its own and every block it delivers is mixed down to mono float
// samples appended to a shared buffer, up to about 90 seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vlr::voice {

// Mono samples at the device's rate, shared by the worker, the stream
// callback and the recording.
struct SampleBuffer {
  std::mutex mu;
  std::vector<float> samples;
};

// The stop signal and the done signal of one capture worker.
struct CaptureSignals {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;            // a stop was sent, or the sender was released
  bool done = false;            // the worker released its stream
};

// The sending end of the stop signal; releasing it stops the worker too.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<CaptureSignals> s) : s_(std::move(s)) {}
  StopSender(StopSender&&) = default;
  StopSender& operator=(StopSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~StopSender() { close(); }
  void send() { close(); }

 private:
  void close();
  std::shared_ptr<CaptureSignals> s_;
};

// The receiving end of the done signal.
class DoneReceiver {
 public:
  explicit DoneReceiver(std::shared_ptr<CaptureSignals> s) : s_(std::move(s)) {}
  // True when the worker reported done within `limit`.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<CaptureSignals> s_;
};

struct CaptureHandle {
  StopSender stop;
  DoneReceiver done;
  std::shared_ptr<SampleBuffer> samples;
  uint32_t sample_rate = 0;
};

struct NoDevice {
  std::string text;  // why, when more is known than that there is none
};
struct CaptureFailed {
  std::string text;
};
using CaptureStart = std::variant<CaptureHandle, NoDevice, CaptureFailed>;

// Opens the default input device on a new detached worker thread and waits
// at most `limit` for its stream to run (or for the worker to give up). A
// sound server that stopped answering holds the worker in the audio library;
// past the limit the start counts as no device, and the worker ends on its
// own once the library lets it go.
CaptureStart voice_capture_start(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// Sends the stop signal and waits at most `limit` for the worker to finish.
void voice_capture_stop(StopSender& stop, DoneReceiver& done,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// ---- Pieces of the stream callback -------------------------------------------

// The most samples a buffer takes: 90 seconds at `rate` (32-bit float
// arithmetic, truncated).
uint64_t capture_cap(uint32_t rate);

enum class SampleFormat { F32, I16, U16 };
// Appends one interleaved block mixed down to mono: every frame of
// `channels` samples (the last frame may be shorter) becomes the mean of its
// converted samples. A buffer already holding `cap` samples drops the block.
void append_block(SampleBuffer& buf, SampleFormat format, const void* data, std::size_t samples,
                  uint32_t channels, uint64_t cap);

}  // namespace vlr::voice
