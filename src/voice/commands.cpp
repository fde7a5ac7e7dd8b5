// Commands of voice input. Each answers null or its error record.
#include "bridge/bridge.hpp"
#include "voice/recording.hpp"

namespace vlr::voice {

namespace {
bridge::Outcome answer(Status<VoiceError> s) {
  if (!s) return fail(bridge::Failure(s.error().to_json()));
  return json::Value(nullptr);
}
}  // namespace

void register_voice_commands(bridge::Registry& r) {
  r.async("voice_start", [](bridge::Call&) { return answer(voice_begin_recording("palette")); });
  r.async("voice_selftest", [](bridge::Call&) { return answer(voice_begin_recording("selftest")); });
  r.async("voice_stop", [](bridge::Call&) { return answer(voice_finish_capture(false)); });
  r.async("voice_cancel", [](bridge::Call&) { return answer(voice_finish_capture(true)); });
}

}  // namespace vlr::voice
