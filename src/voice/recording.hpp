// The one recording of the process: its start and finish, the two watchdogs
// that guard it, and the voice commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "voice/capture.hpp"
#include "voice/engine.hpp"

namespace vlr::voice {

// Delays of a recording (tests shorten them).
struct VoiceTimings {
  std::chrono::milliseconds no_audio_check{1500};
  std::chrono::milliseconds auto_stop{60250};
  std::chrono::milliseconds stop_wait{2000};
  std::chrono::milliseconds start_wait{10000};  // for the input stream to run
};
void set_voice_timings(const VoiceTimings& t);
VoiceTimings voice_timings();

// Where the capture comes from (tests put a generator of their own in).
using CaptureStarter = std::function<CaptureStart()>;
void set_capture_starter(CaptureStarter starter);  // empty: the microphone

Status<VoiceError> voice_begin_recording(const std::string& source);
Status<VoiceError> voice_finish_capture(bool cancel);

// True while a recording is registered (tests).
bool voice_recording_active();

}  // namespace vlr::voice
