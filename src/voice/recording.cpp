/*
 * Keeps at most one recording in a slot and moves it from start to transcription. Beginning opens
 * the capture, fills the slot and starts two detached watchdogs; a stop, a cancel or a watchdog
 * then ends it. Whoever takes the recording out of the slot under its lock owns it and is alone in
 * finishing it. Failures to start are returned to the caller, while what happens after that is
 * told by events.
 */
#include "voice/recording.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/bridge.hpp"

namespace vlr::voice {

namespace {

// Owns the capture through its stop sender: destroying a recording also signals its worker to end.
struct ActiveRecording {
  uint64_t id = 0;  // which recording this is; the watchdogs act only on their own
  StopSender stop;
  DoneReceiver done;
  std::string source;
  Clock::time_point started_at;
  std::shared_ptr<SampleBuffer> samples;
  uint32_t sample_rate = 0;
};

// Guards the slot and the id counter. Where the sample buffer's lock is needed as well, this one
// is taken first.
std::mutex g_slot_mu;
std::optional<ActiveRecording> g_slot;
uint64_t g_next_id = 1;

std::mutex g_config_mu;
VoiceTimings g_timings;
CaptureStarter g_starter;

constexpr const char* kBusy = "a voice recording is already active";
constexpr const char* kNoDevice = "no microphone input device available";

// The starter is copied so that it runs with the lock free: opening a device can take seconds, and
// voice_timings takes the same non-recursive mutex.
CaptureStart start_capture() {
  CaptureStarter starter;
  {
    std::lock_guard lock(g_config_mu);
    starter = g_starter;
  }
  return starter ? starter() : voice_capture_start(voice_timings().start_wait);
}

// The shortest recording worth uploading, 0.3 seconds in samples: 4800 at 16000 Hz.
uint64_t threshold(uint32_t rate) {
  float v = static_cast<float>(rate) * 0.3f;
  if (!(v > 0.0f)) return 0;
  return static_cast<uint64_t>(v);
}

// Takes the recording out of the slot; with an id, only that recording.
std::optional<ActiveRecording> take(std::optional<uint64_t> id) {
  std::lock_guard lock(g_slot_mu);
  if (!g_slot || (id && g_slot->id != *id)) return std::nullopt;
  std::optional<ActiveRecording> out = std::move(g_slot);
  // Moving from an optional leaves it engaged, so without the reset the slot would still read as
  // busy.
  g_slot.reset();
  return out;
}

// An empty slot, or one holding another recording, is success: a stop that arrives after a
// watchdog has acted does nothing.
Status<VoiceError> finish(std::optional<uint64_t> id, bool cancel) {
  auto rec = take(id);
  if (!rec) return Unit{};
  voice_capture_stop(rec->stop, rec->done, voice_timings().stop_wait);
  std::vector<float> samples;
  {
    // The stop waits only for a limited time, so the callback may still be appending; the lock
    // keeps the copy whole.
    std::lock_guard lock(rec->samples->mu);
    samples = rec->samples->samples;
  }
  if (cancel) {
    voice_emit_state("idle", rec->source);
    return Unit{};
  }
  uint64_t n = samples.size();
  // Tested before the threshold, which silence from a dead device would also fail, so that the two
  // get different messages.
  if (n == 0) {
    voice_emit_error("no-audio", rec->source, "capture produced no audio samples (blocked access or dead device)");
    voice_emit_state("idle", rec->source);
    return Unit{};
  }
  if (n < threshold(rec->sample_rate)) {
    voice_emit_error("empty", rec->source, "recording too short");
    voice_emit_state("idle", rec->source);
    return Unit{};
  }
  voice_emit_state("transcribing", rec->source);
  try {
    std::thread(voice_transcribe, std::move(samples), rec->sample_rate, rec->source, rec->started_at).detach();
  } catch (const std::system_error&) {
    voice_emit_error("server", rec->source, "transcription could not be started");
    voice_emit_state("idle", rec->source);
  }
  return Unit{};
}

// The emptiness test and the taking happen under one hold of the slot lock, so a stop arriving
// meanwhile can't finish the same recording twice.
void no_audio_watchdog(uint64_t id, std::string source, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  std::optional<ActiveRecording> rec;
  {
    std::lock_guard lock(g_slot_mu);
    if (!g_slot || g_slot->id != id) return;
    {
      std::lock_guard buf(g_slot->samples->mu);
      if (!g_slot->samples->samples.empty()) return;
    }
    rec = std::move(g_slot);
    g_slot.reset();
  }
  // Sent before the stop, which may wait up to stop_wait, so the page learns of the error without
  // that delay.
  voice_emit_error("no-audio", source, "microphone produced no audio samples (blocked access or dead device)");
  voice_capture_stop(rec->stop, rec->done, voice_timings().stop_wait);
  voice_emit_state("idle", source);
}

void auto_stop_watchdog(uint64_t id, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  (void)finish(id, false);
}

}  // namespace

// A running recording keeps the watchdog delays it began with, but its stop_wait is read when it
// is stopped.
void set_voice_timings(const VoiceTimings& t) {
  std::lock_guard lock(g_config_mu);
  g_timings = t;
}

VoiceTimings voice_timings() {
  std::lock_guard lock(g_config_mu);
  return g_timings;
}

void set_capture_starter(CaptureStarter starter) {
  std::lock_guard lock(g_config_mu);
  g_starter = std::move(starter);
}

bool voice_recording_active() {
  std::lock_guard lock(g_slot_mu);
  return g_slot.has_value();
}

Status<VoiceError> voice_begin_recording(const std::string& source) {
  // Checked before the microphone is opened, so an unconfigured service never starts a capture.
  if (auto s = voice_stt_settings(); !s) return fail(s.error());
  {
    // An early refusal only. The lock isn't held while the device opens, so the slot is tested
    // again before it is filled.
    std::lock_guard lock(g_slot_mu);
    if (g_slot) return fail(VoiceError{"busy", kBusy, 0});
  }
  CaptureStart started = start_capture();
  if (auto* none = std::get_if<NoDevice>(&started))
    return fail(VoiceError{"no-device", none->text.empty() ? kNoDevice : none->text, 0});
  if (auto* f = std::get_if<CaptureFailed>(&started)) return fail(VoiceError{"permission", f->text, 0});
  auto& handle = std::get<CaptureHandle>(started);
  uint64_t id = 0;
  {
    std::lock_guard lock(g_slot_mu);
    if (g_slot) {
      // Another start won; our capture ends when its handle goes.
      return fail(VoiceError{"busy", kBusy, 0});
    }
    id = g_next_id++;
    g_slot = ActiveRecording{id,           std::move(handle.stop), std::move(handle.done), source,
                             Clock::now(), handle.samples,         handle.sample_rate};
  }
  // Emitted once the slot is filled, so a stop sent in response finds the recording.
  voice_emit_state("recording", source);
  auto t = voice_timings();
  try {
    std::thread(no_audio_watchdog, id, source, t.no_audio_check).detach();
    std::thread(auto_stop_watchdog, id, t.auto_stop).detach();
  } catch (const std::system_error&) {
    // Without its guards the recording still ends by stop or cancel.
  }
  return Unit{};
}

// Without an id it ends whichever recording is in the slot.
Status<VoiceError> voice_finish_capture(bool cancel) { return finish(std::nullopt, cancel); }

}  // namespace vlr::voice
