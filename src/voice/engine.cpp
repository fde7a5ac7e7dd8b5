/*
 * Turns a finished recording into text and reports the outcome as events. voice_transcribe drives
 * the path: samples are resampled to 16 kHz, converted to 16-bit PCM, wrapped as a WAV file and
 * posted as a multipart form to the configured endpoint. Settings are read when the upload is
 * about to start, so a change made during the recording takes effect. Failures travel back as
 * VoiceError values and become error events, and "idle" is emitted last on each path. The time-out
 * is the one piece of state kept here, atomic because it can be set while uploads run on other
 * threads.
 */
#include "voice/engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "bridge/bridge.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "settings/store.hpp"

namespace vlr::voice {

// The record a command answers with on failure. The error event carries code and message too, but
// its source in place of the status.
json::Value VoiceError::to_json() const {
  json::Value v = json::Value::object();
  v["code"] = code;
  v["message"] = message;
  v["status"] = status;
  return v;
}

// The three values are needed together: one that is blank after trimming gives the same
// "not-configured" error, which doesn't say which is missing.
Result<SttSettings, VoiceError> voice_stt_settings() {
  VoiceError not_configured{"not-configured", kNotConfigured, 0};
  std::string stored = settings::settings_get_string("power.sttBaseUrl");
  SttSettings s;
  // A stored value ending in "/v1// " becomes "/v1", so upload can append its path with a single
  // slash. A value of slashes alone ends up empty and counts as unset.
  s.base_url = std::string(trim(stored));
  while (!s.base_url.empty() && s.base_url.back() == '/') s.base_url.pop_back();
  if (s.base_url.empty()) return fail(not_configured);
  s.model = std::string(trim(settings::settings_get_string("power.sttModel")));
  s.api_key = std::string(trim(settings::settings_get_string("power.sttApiKey")));
  if (s.model.empty() || s.api_key.empty()) return fail(not_configured);
  return s;
}

// Each output sample j is read at position j * ratio of the input, between its two neighbours.
// From 48000 Hz the ratio is 3, so output 1 is input 3 exactly; from 8000 Hz it is 0.5, so output
// 1 is the midpoint of inputs 0 and 1.
std::vector<float> resample_16k(const std::vector<float>& in, uint32_t rate) {
  if (rate == 16000) return in;
  double ratio = static_cast<double>(rate) / 16000.0;
  double nd = std::floor(static_cast<double>(in.size()) / ratio);
  std::size_t n = nd > 0 ? static_cast<std::size_t>(nd) : 0;
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    double x = static_cast<double>(j) * ratio;
    std::size_t i = static_cast<std::size_t>(std::floor(x));
    // Guards the read below should rounding put the position past the end.
    if (i >= in.size()) break;
    float a = in[i];
    // The last sample has no right neighbour and is held, which keeps the interpolation inside the
    // vector.
    float b = i + 1 < in.size() ? in[i + 1] : a;
    float frac = static_cast<float>(x - static_cast<double>(i));
    out.push_back((b - a) * frac + a);
  }
  return out;
}

int16_t to_pcm16(float s) {
  // Must come first: clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(s)) return 0;
  // 0.5 gives 16383.5, stored as 16383. Full scale is symmetric: -1 gives -32767.
  float v = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<int16_t>(v);
}

namespace {
// Least significant byte first, as WAV requires, whatever the byte order of the machine: 32000
// (0x7D00) is written as 00 7D 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
}  // namespace

// A 44-byte header followed by the samples. One second is 16000 samples: data_len is 32000, the
// RIFF size 32036 and the whole file 32044 bytes.
std::string wav_file(const std::vector<int16_t>& pcm) {
  uint32_t data_len = static_cast<uint32_t>(pcm.size() * 2);
  std::string out;
  out.reserve(44 + data_len);
  out += "RIFF";
  // The RIFF size leaves out the 8 bytes of "RIFF" and of the size field itself, hence 36 and not
  // 44.
  put_u32(out, 36 + data_len);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  // From here: PCM, one channel, 16000 samples per second, 32000 bytes per second, 2 bytes per
  // frame, 16 bits per sample. These depend on each other, so a new rate or width has to change
  // all the fields derived from it.
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_len);
  for (int16_t s : pcm) put_u16(out, static_cast<uint16_t>(s));
  return out;
}

std::string multipart_body(std::string_view model, std::string_view wav) {
  const std::string b = kMultipartBoundary;
  std::string out;
  // The fixed text, with the boundary in it three times, is 241 bytes long. The number only sizes
  // the reservation; a longer boundary would cost a reallocation, not correctness.
  out.reserve(241 + model.size() + wav.size());
  out += "--" + b + "\r\n";
  out += "Content-Disposition: form-data; name=\"model\"\r\n\r\n";
  out += model;
  out += "\r\n--" + b + "\r\n";
  out += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
  out += "Content-Type: audio/wav\r\n\r\n";
  out += wav;
  // The two dashes after the boundary close the form; without them the receiver would wait for
  // another part.
  out += "\r\n--" + b + "--\r\n";
  return out;
}

void voice_emit_state(std::string_view state, std::string_view source) {
  json::Value v = json::Value::object();
  v["state"] = state;
  v["source"] = source;
  bridge::emit("voice://state", v);
}

void voice_emit_error(std::string_view code, std::string_view source, std::string_view message) {
  json::Value v = json::Value::object();
  v["code"] = code;
  v["source"] = source;
  v["message"] = message;
  bridge::emit("voice://error", v);
}

namespace {

std::atomic<int64_t> g_timeout_ms{30000};

// Bytes are read as unsigned so that those from 0x80 up pass; as signed chars they would be
// negative and fall below 0x20.
bool header_safe(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The upload and its answer; the transcript on success.
Result<std::string, VoiceError> upload(const SttSettings& s, const std::string& wav) {
  std::string url = s.base_url + "/audio/transcriptions";
  // Status 0 marks a request that got no HTTP answer. The URL is passed through
  // url_without_credentials because this message reaches the page.
  auto network = [&](std::string_view cause) {
    return VoiceError{"network",
                      "transcription request failed (" + url_without_credentials(url) + "): " + std::string(cause), 0};
  };
  // A key with line breaks would write headers of its own; it is refused
  // without being repeated.
  if (!header_safe(s.api_key)) return fail(network("the API key holds characters a header cannot carry"));
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + s.api_key},
                 {"Content-Type", std::string("multipart/form-data; boundary=") + kMultipartBoundary}};
  req.body = multipart_body(s.model, wav);
  req.timeout_ms = g_timeout_ms.load();
  req.max_body_bytes = 10485760;
  auto r = http_send(req);
  if (!r) {
    // An answer over the 10 MiB limit did come from the server, so it is reported as "server" and
    // not as a network failure.
    if (r.error().kind == HttpErrorKind::BodyTooLarge)
      return fail(VoiceError{"server", "transcription response decode failed: " + r.error().message, 0});
    return fail(network(r.error().message));
  }
  const HttpResponse& resp = r.value();
  uint16_t status = static_cast<uint16_t>(resp.status);
  auto doc = json::parse_document(resp.body);
  if (!doc) return fail(VoiceError{"server", "transcription response decode failed: " + doc.error(), status});
  if (resp.status == 401 || resp.status == 403)
    return fail(VoiceError{"unauthorized", "transcription service rejected the API key", status});
  if (resp.status >= 400)
    return fail(VoiceError{"server", "transcription failed with HTTP " + std::to_string(resp.status), status});
  const json::Value& v = doc.value().value();
  if (!v.is_object() || !v.contains("text") || !v["text"].is_string())
    return fail(VoiceError{"server", "transcription response missing text field", status});
  return v["text"].get<std::string>();
}

}  // namespace

void set_stt_timeout_ms(int64_t ms) { g_timeout_ms.store(ms); }

// Runs on a detached thread of its own when started by a recording, so its outcome can only be
// told by events.
void voice_transcribe(std::vector<float> samples, uint32_t sample_rate, const std::string& source,
                      Clock::time_point started_at) {
  auto resampled = resample_16k(samples, sample_rate);
  samples.clear();
  std::vector<int16_t> pcm;
  pcm.reserve(resampled.size());
  for (float s : resampled) pcm.push_back(to_pcm16(s));
  std::string wav = wav_file(pcm);
  auto settings = voice_stt_settings();
  if (!settings) {
    voice_emit_error(settings.error().code, source, settings.error().message);
    voice_emit_state("idle", source);
    return;
  }
  auto text = upload(settings.value(), wav);
  if (!text) {
    voice_emit_error(text.error().code, source, text.error().message);
  } else if (trim(text.value()).empty()) {
    // Trimming serves this test alone; a transcript with content is emitted with its surrounding
    // white space.
    voice_emit_error("no-speech", source, "transcription returned no speech content");
  } else {
    // Measured from the start of the recording, so elapsedMs covers speaking, conversion and
    // upload together.
    auto now = Clock::now();
    uint64_t ms = now > started_at
                      ? static_cast<uint64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(now - started_at).count())
                      : 0;
    json::Value v = json::Value::object();
    v["text"] = text.value();
    v["source"] = source;
    v["elapsedMs"] = ms;
    bridge::emit("voice://transcript", v);
  }
  voice_emit_state("idle", source);
}

}  // namespace vlr::voice
