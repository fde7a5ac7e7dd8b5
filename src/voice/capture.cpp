#include "voice/capture.hpp"

#include <portaudio.h>

#include <cstdio>
#include <future>
#include <limits>
#include <thread>

#include "core/shared_library.hpp"

namespace vlr::voice {

void StopSender::close() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    s_->stop = true;
  }
  s_->cv.notify_all();
  s_.reset();
}

bool DoneReceiver::wait_for(std::chrono::milliseconds limit) {
  if (!s_) return true;
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, limit, [&] { return s_->done; });
}

uint64_t capture_cap(uint32_t rate) {
  float v = static_cast<float>(rate) * 60.0f * 1.5f;
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

namespace {

float convert(SampleFormat f, const void* data, std::size_t i) {
  switch (f) {
    case SampleFormat::F32:
      return static_cast<const float*>(data)[i];
    case SampleFormat::I16:
      return static_cast<float>(static_cast<const int16_t*>(data)[i]) * 0.000030517578125f;
    case SampleFormat::U16:
      return (static_cast<float>(static_cast<const uint16_t*>(data)[i]) - 32768.0f) * 0.000030517578125f;
  }
  return 0.0f;
}

}  // namespace

void append_block(SampleBuffer& buf, SampleFormat format, const void* data, std::size_t samples,
                  uint32_t channels, uint64_t cap) {
  if (channels == 0) channels = 1;
  std::lock_guard lock(buf.mu);
  if (buf.samples.size() >= cap) return;
  for (std::size_t i = 0; i < samples; i += channels) {
    std::size_t n = std::min<std::size_t>(channels, samples - i);
    float sum = 0.0f;
    for (std::size_t k = 0; k < n; ++k) sum += convert(format, data, i + k);
    buf.samples.push_back(sum / static_cast<float>(n));
  }
}

namespace {

// PortAudio's set-up and tear-down are not safe from two threads at once.
std::mutex g_pa_mu;

struct CallbackState {
  std::shared_ptr<SampleBuffer> buffer;
  uint32_t channels = 1;
  uint64_t cap = 0;
};

int input_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags flags, void* user) {
  auto* st = static_cast<CallbackState*>(user);
  if (flags & paInputOverflow) std::fprintf(stderr, "voice capture stream error: input overflow\n");
  if (input) append_block(*st->buffer, SampleFormat::F32, input, frames * st->channels, st->channels, st->cap);
  return paContinue;
}

// The worker: opens, runs until stopped, releases. `started` receives the
// outcome once; the promise broken without a value reads as no device.
// PortAudio, with the sound libraries beneath it (ALSA, JACK), is loaded when
// the first recording starts rather than linked: otherwise every start of the
// app and of the command-line tool maps them.
//
// Every PortAudio function used here, named without its "Pa_" prefix.
#define VLR_PA_FUNCTIONS(X)                                                                        \
  X(Initialize) X(Terminate) X(GetDefaultInputDevice) X(GetDeviceInfo) X(OpenStream) X(StartStream) \
  X(StopStream) X(CloseStream) X(GetErrorText)

struct PortAudioApi {
  std::string error;  // empty once every entry point is resolved
#define VLR_PA_MEMBER(name) decltype(&::Pa_##name) name = nullptr;
  VLR_PA_FUNCTIONS(VLR_PA_MEMBER)
#undef VLR_PA_MEMBER
};

PortAudioApi load_portaudio() {
  PortAudioApi api;
  SharedLibrary lib("libportaudio.so.2", "the audio library");
#define VLR_PA_BIND(name) lib.bind(api.name, "Pa_" #name);
  VLR_PA_FUNCTIONS(VLR_PA_BIND)
#undef VLR_PA_BIND
  api.error = lib.error();
  return api;
}

// Loaded once, by whichever recording asks first.
const PortAudioApi& portaudio() {
  static const PortAudioApi api = load_portaudio();
  return api;
}

void capture_worker(std::promise<CaptureStart> started, std::shared_ptr<CaptureSignals> signals,
                    std::shared_ptr<SampleBuffer> buffer) {
  auto report_done = [&] {
    {
      std::lock_guard lock(signals->mu);
      signals->done = true;
    }
    signals->cv.notify_all();
  };
  const PortAudioApi& pa = portaudio();
  if (!pa.error.empty()) {
    started.set_value(CaptureFailed{pa.error});
    report_done();
    return;
  }
  std::unique_lock pa_lock(g_pa_mu);
  if (pa.Initialize() != paNoError) {
    started.set_value(NoDevice{});
    report_done();
    return;
  }
  PaDeviceIndex dev = pa.GetDefaultInputDevice();
  const PaDeviceInfo* info = dev == paNoDevice ? nullptr : pa.GetDeviceInfo(dev);
  if (!info || info->maxInputChannels <= 0) {
    pa.Terminate();
    started.set_value(NoDevice{});
    report_done();
    return;
  }
  CallbackState st;
  st.buffer = buffer;
  // A microphone is mono or stereo; devices that offer more (a sound
  // server's mixer) are read as stereo.
  st.channels = static_cast<uint32_t>(std::min(info->maxInputChannels, 2));
  uint32_t rate = static_cast<uint32_t>(info->defaultSampleRate);
  st.cap = capture_cap(rate);
  PaStreamParameters params{};
  params.device = dev;
  params.channelCount = static_cast<int>(st.channels);
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultLowInputLatency;
  PaStream* stream = nullptr;
  PaError err = pa.OpenStream(&stream, &params, nullptr, info->defaultSampleRate, paFramesPerBufferUnspecified,
                              paNoFlag, input_callback, &st);
  if (err != paNoError) {
    pa.Terminate();
    started.set_value(CaptureFailed{std::string("build input stream failed: ") + pa.GetErrorText(err)});
    report_done();
    return;
  }
  err = pa.StartStream(stream);
  if (err != paNoError) {
    pa.CloseStream(stream);
    pa.Terminate();
    started.set_value(CaptureFailed{std::string("input stream play failed: ") + pa.GetErrorText(err)});
    report_done();
    return;
  }
  bool given_up = false;
  {
    std::lock_guard lock(signals->mu);
    given_up = signals->stop;
  }
  if (given_up) {
    // The start stopped waiting while the library held this worker: the
    // stream goes before another capture can open one.
    pa.StopStream(stream);
    pa.CloseStream(stream);
    pa.Terminate();
    pa_lock.unlock();
    started.set_value(NoDevice{});
    report_done();
    return;
  }
  pa_lock.unlock();
  started.set_value(CaptureHandle{StopSender(nullptr), DoneReceiver(nullptr), buffer, rate});
  {
    std::unique_lock lock(signals->mu);
    while (!signals->stop) signals->cv.wait_for(lock, std::chrono::milliseconds(250));
  }
  pa_lock.lock();
  pa.StopStream(stream);
  pa.CloseStream(stream);  // no callback runs after this
  pa.Terminate();
  pa_lock.unlock();
  report_done();
}

}  // namespace

CaptureStart voice_capture_start(std::chrono::milliseconds limit) {
  auto signals = std::make_shared<CaptureSignals>();
  auto buffer = std::make_shared<SampleBuffer>();
  std::promise<CaptureStart> promise;
  auto future = promise.get_future();
  // The stop sender exists before the worker starts, so a start that is
  // given up releases it and the worker ends.
  StopSender stop(signals);
  DoneReceiver done(signals);
  try {
    std::thread(capture_worker, std::move(promise), signals, buffer).detach();
  } catch (const std::system_error&) {
    return NoDevice{};
  }
  CaptureStart result = NoDevice{};
  // Given up, the stop sender goes with this call: a stream the worker
  // opens later is released at once.
  if (future.wait_for(limit) != std::future_status::ready)
    return NoDevice{"the audio input did not start in time (the sound server is not answering)"};
  try {
    result = future.get();
  } catch (const std::future_error&) {
    return NoDevice{};
  }
  if (auto* h = std::get_if<CaptureHandle>(&result)) {
    h->stop = std::move(stop);
    h->done = std::move(done);
  }
  return result;
}

void voice_capture_stop(StopSender& stop, DoneReceiver& done, std::chrono::milliseconds limit) {
  stop.send();
  (void)done.wait_for(limit);
}

}  // namespace vlr::voice
