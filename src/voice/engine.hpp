// Speech to text: the endpoint settings, the conversion of a recording to a
// 16 kHz 16-bit mono WAV file, and the multipart upload whose outcome
// reaches the page only as voice events.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::voice {

// The failure value of the voice operations; `status` is 0 for every error
// a command answers.
struct VoiceError {
  std::string code;
  std::string message;
  uint16_t status = 0;
  json::Value to_json() const;
};

inline constexpr const char* kNotConfigured = "stt base URL / model / API key must be configured first";

struct SttSettings {
  std::string base_url;  // trimmed, trailing "/" removed
  std::string model;
  std::string api_key;   // a credential: never logged or sent anywhere but the header
};
// Reads power.sttBaseUrl, power.sttModel and power.sttApiKey afresh.
Result<SttSettings, VoiceError> voice_stt_settings();

// Linear resampling to 16 kHz (unchanged at 16 kHz).
std::vector<float> resample_16k(const std::vector<float>& in, uint32_t rate);
// Clamped to [-1, 1], scaled by 32767, truncated; NaN gives 0.
int16_t to_pcm16(float s);
// The WAV file of 16 kHz 16-bit mono samples.
std::string wav_file(const std::vector<int16_t>& pcm);
inline constexpr const char* kMultipartBoundary = "vlr-voice-boundary-7f3a1c9d";
std::string multipart_body(std::string_view model, std::string_view wav);

using Clock = std::chrono::steady_clock;

// Converts, uploads and emits the transcript or the error, then "idle".
// Runs to the end on the caller's thread.
void voice_transcribe(std::vector<float> samples, uint32_t sample_rate, const std::string& source,
                      Clock::time_point started_at);

// Events of a recording.
void voice_emit_state(std::string_view state, std::string_view source);
void voice_emit_error(std::string_view code, std::string_view source, std::string_view message);

// The upload's overall time-out (tests shorten it).
void set_stt_timeout_ms(int64_t ms);

}  // namespace vlr::voice
