// Voice input: the sample pipeline (mix-down, resampling, WAV and multipart
// bytes), the upload against a loopback speech-to-text server, the
// recording's state machine with its watchdogs, and a real microphone path
// through a private PulseAudio server fed with synthetic speech.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "settings/credentials.hpp"
#include "settings/store.hpp"
#include "support.hpp"
#include "voice/capture.hpp"
#include "voice/engine.hpp"
#include "voice/recording.hpp"

namespace vlr::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vlr::test::ScopedEnv;
using vlr::test::TempDir;

constexpr const char* kKey = "sk-test-4f2a9c";

// Every event, in order.
class EventLog : public bridge::EventSink {
 public:
  void emit(std::string_view name, const json::Value& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(name) + " " + json::compact(payload));
    cv_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits until an event containing `text` has arrived.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (e.find(text) != std::string::npos) return true;
      return false;
    });
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A speech-to-text endpoint whose answer the test sets; it keeps the last
// request.
class SttServer {
 public:
  SttServer() {
    svr_.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
      int delay, status;
      std::string body;
      {
        std::lock_guard lock(mu_);
        last_ = req;
        ++count_;
        delay = delay_ms_;
        status = status_;
        body = body_;
      }
      if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      res.status = status;
      res.set_content(body, "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr_);
  }
  ~SttServer() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  void answer(int status, std::string body, int delay_ms = 0) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    delay_ms_ = delay_ms;
  }
  httplib::Request last() {
    std::lock_guard lock(mu_);
    return last_;
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  httplib::Request last_;
  int count_ = 0;
  int status_ = 200;
  std::string body_ = R"({"text":"hello"})";
  int delay_ms_ = 0;
};

class VoiceEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<ScopedEnv>("HOME", tmp_.path().string());
    xdg_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (tmp_ / "cfg").string());
    settings::set_credential_store(store_);
    bridge::set_event_sink(&log_);
    configure(" " + stt_.base() + "// ", "whisper-1", kKey);
  }
  void TearDown() override {
    (void)voice_finish_capture(true);
    bridge::set_event_sink(nullptr);
    set_capture_starter(nullptr);
    set_voice_timings({});
    set_stt_timeout_ms(30000);
    settings::set_credential_store(nullptr);
  }
  void configure(const std::string& url, const std::string& model, const std::string& key) {
    auto r = settings::settings_apply_patch(
        {{"power.sttBaseUrl", url}, {"power.sttModel", model}, {"power.sttApiKey", key}});
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Recordings come from a buffer the test fills.
  std::shared_ptr<SampleBuffer> fake_microphone(uint32_t rate = 16000) {
    auto buf = std::make_shared<SampleBuffer>();
    set_capture_starter([buf, rate]() -> CaptureStart {
      auto signals = std::make_shared<CaptureSignals>();
      {
        std::lock_guard lock(signals->mu);
        signals->done = true;
      }
      return CaptureHandle{StopSender(signals), DoneReceiver(signals), buf, rate};
    });
    return buf;
  }
  bridge::Answer call(const std::string& name) {
    return bridge::call_and_wait(bridge::Registry::global(), name, json::Value::object());
  }

  TempDir tmp_{"vlr-voice"};
  std::unique_ptr<ScopedEnv> home_, xdg_;
  std::shared_ptr<settings::MemoryCredentialStore> store_ = std::make_shared<settings::MemoryCredentialStore>();
  EventLog log_;
  SttServer stt_;
};

TEST(VoiceSamples, BlocksAreMixedDownAndCapped) {
  struct Case {
    SampleFormat format;
    std::vector<uint8_t> bytes;  // raw block
    uint32_t channels;
    std::vector<float> appended;
  };
  auto f32 = [](std::vector<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto i16 = [](std::vector<int16_t> v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto u16 = [](std::vector<uint16_t> v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  for (const auto& c : std::vector<Case>{
           {SampleFormat::F32, f32({0.5f, -0.5f, 0.25f, 0.75f}), 2, {0.0f, 0.5f}},
           {SampleFormat::F32, f32({1.0f, 0.0f, 0.5f}), 2, {0.5f, 0.5f}},
           {SampleFormat::F32, f32({1.5f, -2.0f}), 1, {1.5f, -2.0f}},
           {SampleFormat::I16, i16({-32768, 32767}), 1, {-1.0f, 0.999969482421875f}},
           {SampleFormat::U16, u16({0, 32768}), 1, {-1.0f, 0.0f}},
       }) {
    SampleBuffer buf;
    std::size_t n = c.format == SampleFormat::F32 ? c.bytes.size() / 4 : c.bytes.size() / 2;
    append_block(buf, c.format, c.bytes.data(), n, c.channels, 100);
    EXPECT_EQ(buf.samples, c.appended);
  }
  EXPECT_EQ(capture_cap(48000), 4320000u);
  EXPECT_EQ(capture_cap(44100), 3969000u);
  EXPECT_EQ(capture_cap(16000), 1440000u);
  // Below the cap a whole block goes in; after that nothing does.
  SampleBuffer buf;
  buf.samples.assign(4319999, 0.0f);
  std::vector<float> block(512, 0.1f);
  append_block(buf, SampleFormat::F32, block.data(), block.size(), 1, capture_cap(48000));
  EXPECT_EQ(buf.samples.size(), 4319999u + 512u);
  append_block(buf, SampleFormat::F32, block.data(), block.size(), 1, capture_cap(48000));
  EXPECT_EQ(buf.samples.size(), 4319999u + 512u);
}

TEST(VoiceSamples, ResamplingPcmWavAndMultipartBytes) {
  std::vector<float> ramp48(48000);
  for (size_t i = 0; i < ramp48.size(); ++i) ramp48[i] = static_cast<float>(i) / 48000.0f;
  auto r48 = resample_16k(ramp48, 48000);
  ASSERT_EQ(r48.size(), 16000u);
  EXPECT_EQ(r48[5], ramp48[15]);
  EXPECT_EQ(resample_16k(std::vector<float>(44100, 0.1f), 44100).size(), 16000u);
  auto r8 = resample_16k({0.0f, 1.0f, 0.5f}, 8000);
  EXPECT_EQ(r8, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f}));

  struct Pcm {
    float in;
    int16_t out;
  };
  for (const auto& c : std::vector<Pcm>{{1.5f, 32767}, {-1.0f, -32767}, {0.99999f, 32766}, {NAN, 0}, {0.0f, 0}})
    EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;

  std::string wav = wav_file(std::vector<int16_t>(16000, 0x0102));
  ASSERT_EQ(wav.size(), 32044u);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
           uint32_t(uint8_t(wav[at + 3])) << 24;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), 32036u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(wav.substr(20, 4), std::string("\x01\x00\x01\x00", 4));
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(wav.substr(32, 4), std::string("\x02\x00\x10\x00", 4));
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 32000u);
  EXPECT_EQ(wav.substr(44, 2), std::string("\x02\x01", 2));

  std::string body = multipart_body("model", wav);
  EXPECT_EQ(body.size(), 32290u);
  EXPECT_EQ(body.rfind("--vlr-voice-boundary-7f3a1c9d\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nmodel\r\n", 0), 0u);
  EXPECT_TRUE(body.ends_with("\r\n--vlr-voice-boundary-7f3a1c9d--\r\n"));
}

TEST_F(VoiceEnv, UploadAnswersBecomeTranscriptsOrErrorsAndTheKeyNeverLeaks) {
  struct Case {
    int status;
    std::string body;
    int delay_ms;
    std::string event;  // the one event before "idle"
    // Generous by default, so a 10 MiB answer fits on a busy machine; the
    // slow answer gets a short limit it overruns by far.
    int64_t timeout_ms = 30000;
  };
  std::string big(10485761, ' ');
  for (const auto& c : std::vector<Case>{
           {200, R"({"text":" find the report "})", 0, R"(voice://transcript {"text":" find the report ","source":"selftest","elapsedMs":)"},
           {200, R"({"text":"   "})", 0, R"(voice://error {"code":"no-speech","source":"selftest","message":"transcription returned no speech content"})"},
           {401, R"({"error":"bad key"})", 0, R"(voice://error {"code":"unauthorized","source":"selftest","message":"transcription service rejected the API key"})"},
           {403, "not json", 0, R"(voice://error {"code":"server","source":"selftest","message":"transcription response decode failed: )"},
           {500, R"({"error":"x"})", 0, R"(voice://error {"code":"server","source":"selftest","message":"transcription failed with HTTP 500"})"},
           {200, R"({"result":"x"})", 0, R"(voice://error {"code":"server","source":"selftest","message":"transcription response missing text field"})"},
           {200, big, 0, R"(voice://error {"code":"server","source":"selftest","message":"transcription response decode failed: )"},
           {200, R"({"text":"late"})", 4000, R"(voice://error {"code":"network","source":"selftest","message":"transcription request failed (http://127.0.0.1:)", 500},
       }) {
    log_.clear();
    set_stt_timeout_ms(c.timeout_ms);
    stt_.answer(c.status, c.body, c.delay_ms);
    voice_transcribe(std::vector<float>(48000, 0.25f), 48000, "selftest", Clock::now());
    auto ev = log_.events();
    ASSERT_EQ(ev.size(), 2u) << c.body.substr(0, 40);
    EXPECT_EQ(ev[0].rfind(c.event, 0), 0u) << ev[0];
    EXPECT_EQ(ev[1], R"(voice://state {"state":"idle","source":"selftest"})");
    for (const auto& e : ev) EXPECT_EQ(e.find(kKey), std::string::npos) << e;
  }
  // The request: the trimmed base, the bearer key, one multipart body with
  // the model and the WAV file.
  auto req = stt_.last();
  EXPECT_EQ(req.get_header_value("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(req.get_header_value("Content-Type"), "multipart/form-data; boundary=vlr-voice-boundary-7f3a1c9d");
  ASSERT_TRUE(req.has_file("model"));
  EXPECT_EQ(req.get_file_value("model").content, "whisper-1");
  auto file = req.get_file_value("file");
  EXPECT_EQ(file.filename, "audio.wav");
  EXPECT_EQ(file.content_type, "audio/wav");
  EXPECT_EQ(file.content.size(), 44u + 2u * 16000u);
  EXPECT_EQ(file.content.substr(44, 2), std::string("\xff\x1f", 2));  // 0.25 * 32767 = 8191

  // Settings cleared before the upload: "not-configured", then idle.
  log_.clear();
  configure("", "whisper-1", kKey);
  voice_transcribe(std::vector<float>(16000, 0.1f), 16000, "palette", Clock::now());
  EXPECT_EQ(log_.events(), (std::vector<std::string>{
                               R"(voice://error {"code":"not-configured","source":"palette","message":"stt base URL / model / API key must be configured first"})",
                               R"(voice://state {"state":"idle","source":"palette"})"}));
  // A key that would add header lines is refused and not repeated.
  log_.clear();
  configure(stt_.base(), "m", "abc\r\nX-Injected: 1");
  int before = stt_.count();
  voice_transcribe(std::vector<float>(16000, 0.1f), 16000, "palette", Clock::now());
  EXPECT_EQ(stt_.count(), before);
  ASSERT_FALSE(log_.events().empty());
  EXPECT_NE(log_.events()[0].find("\"code\":\"network\""), std::string::npos);
  EXPECT_EQ(log_.events()[0].find("Injected"), std::string::npos);
  // Nor is a password written into the address.
  log_.clear();
  configure("http://me:pw-in-url@127.0.0.1:1", "m", kKey);
  voice_transcribe(std::vector<float>(16000, 0.1f), 16000, "palette", Clock::now());
  ASSERT_FALSE(log_.events().empty());
  EXPECT_NE(log_.events()[0].find(R"("code":"network")"), std::string::npos) << log_.events()[0];
  EXPECT_NE(log_.events()[0].find("(http://***@127.0.0.1:1/audio/transcriptions)"), std::string::npos)
      << log_.events()[0];
  for (const auto& e : log_.events()) EXPECT_EQ(e.find("pw-in-url"), std::string::npos) << e;
}

TEST_F(VoiceEnv, RecordingStatesThroughTheCommands) {
  auto buf = fake_microphone(16000);
  // Nothing running: stop and cancel answer null and say nothing.
  for (auto name : {"voice_stop", "voice_cancel"}) {
    auto a = call(name);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
  }
  EXPECT_TRUE(log_.events().empty());

  auto a = call("voice_start");
  ASSERT_TRUE(a.ok) << a.text;
  auto busy = call("voice_selftest");
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.text, R"({"code":"busy","message":"a voice recording is already active","status":0})");
  EXPECT_TRUE(call("voice_cancel").ok);
  EXPECT_EQ(log_.events(), (std::vector<std::string>{R"(voice://state {"state":"recording","source":"palette"})",
                                                    R"(voice://state {"state":"idle","source":"palette"})"}));
  EXPECT_EQ(stt_.count(), 0);

  // Too short, then long enough: 4,800 samples is the threshold at 16 kHz.
  struct Case {
    size_t samples;
    std::string event;
  };
  for (const auto& c : std::vector<Case>{
           {0, R"j(voice://error {"code":"no-audio","source":"selftest","message":"capture produced no audio samples (blocked access or dead device)"})j"},
           {4799, R"(voice://error {"code":"empty","source":"selftest","message":"recording too short"})"},
           {4800, R"(voice://state {"state":"transcribing","source":"selftest"})"}}) {
    log_.clear();
    ASSERT_TRUE(call("voice_selftest").ok);
    {
      std::lock_guard lock(buf->mu);
      buf->samples.assign(c.samples, 0.2f);
    }
    ASSERT_TRUE(call("voice_stop").ok);
    auto ev = log_.events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[1], c.event);
  }
  EXPECT_TRUE(log_.wait_for("voice://transcript {\"text\":\"hello\",\"source\":\"selftest\""));

  // Not configured: the microphone is never opened.
  configure(stt_.base(), "", kKey);
  bool opened = false;
  set_capture_starter([&]() -> CaptureStart {
    opened = true;
    return NoDevice{};
  });
  EXPECT_EQ(call("voice_start").text,
            R"({"code":"not-configured","message":"stt base URL / model / API key must be configured first","status":0})");
  EXPECT_FALSE(opened);
  configure(stt_.base(), "m", kKey);
  EXPECT_EQ(call("voice_start").text, R"({"code":"no-device","message":"no microphone input device available","status":0})");
  set_capture_starter([] { return CaptureStart(CaptureFailed{"build input stream failed: denied"}); });
  EXPECT_EQ(call("voice_start").text, R"({"code":"permission","message":"build input stream failed: denied","status":0})");
}

TEST_F(VoiceEnv, WatchdogsActOnlyOnTheRecordingThatStartedThem) {
  auto buf = fake_microphone(16000);
  // A silent microphone is given up after the check.
  set_voice_timings({50ms, 10s, 2s});
  ASSERT_TRUE(call("voice_start").ok);
  ASSERT_TRUE(log_.wait_for("\"state\":\"idle\""));
  EXPECT_EQ(log_.events()[1],
            R"j(voice://error {"code":"no-audio","source":"palette","message":"microphone produced no audio samples (blocked access or dead device)"})j");
  EXPECT_FALSE(voice_recording_active());
  EXPECT_TRUE(call("voice_stop").ok);
  EXPECT_EQ(log_.events().size(), 3u);

  // A recording left running is finished by its auto-stop.
  log_.clear();
  set_voice_timings({10s, 100ms, 2s});
  {
    std::lock_guard lock(buf->mu);
    buf->samples.assign(8000, 0.3f);
  }
  ASSERT_TRUE(call("voice_start").ok);
  ASSERT_TRUE(log_.wait_for("\"state\":\"transcribing\""));

  // The first recording's watchdogs wake while a second one runs with an
  // empty buffer: they leave it alone. (The first one has samples, so its
  // own silence check never acts on it, however late the cancel comes.)
  // Its upload ends with "idle" after the transcript; that comes first too.
  ASSERT_TRUE(log_.wait_for("voice://transcript"));
  ASSERT_TRUE(log_.wait_for("\"state\":\"idle\""));
  {
    std::lock_guard lock(buf->mu);
    buf->samples.assign(10, 0.1f);
  }
  set_voice_timings({100ms, 200ms, 2s});
  ASSERT_TRUE(call("voice_start").ok);
  ASSERT_TRUE(call("voice_cancel").ok);
  {
    std::lock_guard lock(buf->mu);
    buf->samples.clear();
  }
  set_voice_timings({10s, 10s, 2s});
  ASSERT_TRUE(call("voice_selftest").ok);
  size_t seen = log_.events().size();
  std::this_thread::sleep_for(500ms);  // past both watchdogs of the first
  EXPECT_TRUE(voice_recording_active());
  EXPECT_EQ(log_.events().size(), seen) << ::testing::PrintToString(log_.events());
  EXPECT_TRUE(call("voice_cancel").ok);
}

// The real microphone path: a PulseAudio server of the test's own with a
// null sink whose monitor is the default source; ALSA's default device
// reaches it, and so does PortAudio.
class PulseServer {
 public:
  explicit PulseServer(const fs::path& runtime) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    std::string cmd =
        "pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes "
        "-L module-native-protocol-unix -L 'module-null-sink sink_name=vsink' -L module-always-sink "
        ">/dev/null 2>&1 && pactl set-default-source vsink.monitor >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
    std::ifstream pidf(runtime / "pulse" / "pid");
    pidf >> pid_;
  }
  ~PulseServer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool ok() const { return ok_ && pid_ > 0; }

 private:
  bool ok_ = false;
  pid_t pid_ = 0;
};

// The capture streams open at the test's sound server, one line each.
std::string streams() {
  std::string out;
  FILE* p = ::popen("pactl list short source-outputs 2>/dev/null", "r");
  char b[256];
  while (p && fgets(b, sizeof b, p)) out += b;
  if (p) ::pclose(p);
  return out;
}

TEST_F(VoiceEnv, SpeechThroughARealMicrophoneReachesTheEndpointAsA16kWav) {
  TempDir runtime("vlr-pulse");
  ScopedEnv keep_runtime("XDG_RUNTIME_DIR", std::nullopt);
  PulseServer pulse(runtime.path());
  if (!pulse.ok()) GTEST_SKIP() << "PulseAudio cannot start in this environment";
  fs::path speech = tmp_ / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + speech.string() + "' 'search for the quarterly report'").c_str()), 0);

  stt_.answer(200, R"({"text":"search for the quarterly report"})");
  // A loaded machine may take a while to deliver the first block; the
  // silent-microphone check has its own test.
  set_voice_timings({10s, 60s, 2s});
  auto started = call("voice_selftest");
  ASSERT_TRUE(started.ok) << started.text;
  ASSERT_EQ(std::system(("paplay -d vsink '" + speech.string() + "'").c_str()), 0);
  ASSERT_TRUE(call("voice_stop").ok);
  ASSERT_TRUE(log_.wait_for("voice://transcript {\"text\":\"search for the quarterly report\",\"source\":\"selftest\""))
      << ::testing::PrintToString(log_.events());
  EXPECT_EQ(log_.events()[1], R"(voice://state {"state":"transcribing","source":"selftest"})");
  EXPECT_FALSE(voice_recording_active());

  // What arrived is a 16 kHz 16-bit mono WAV that sox reads with the same
  // sample count as its header, and it holds the speech, not silence.
  auto file = stt_.last().get_file_value("file");
  fs::path got = tmp_ / "got.wav";
  std::ofstream(got, std::ios::binary) << file.content;
  auto sox = [&](const std::string& args) {
    std::string out;
    FILE* p = ::popen(("sox " + args + " 2>&1").c_str(), "r");
    char b[256];
    while (p && fgets(b, sizeof b, p)) out += b;
    if (p) ::pclose(p);
    return out;
  };
  uint32_t data_len;
  std::memcpy(&data_len, file.content.data() + 40, 4);
  EXPECT_EQ(data_len, file.content.size() - 44);
  EXPECT_EQ(std::stoul(sox("--i -s '" + got.string() + "'")), data_len / 2);
  EXPECT_EQ(std::stoul(sox("--i -r '" + got.string() + "'")), 16000u);
  EXPECT_EQ(std::stoul(sox("--i -c '" + got.string() + "'")), 1u);
  EXPECT_EQ(std::stoul(sox("--i -b '" + got.string() + "'")), 16u);
  std::string stat = sox("'" + got.string() + "' -n stat");
  auto at = stat.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_GT(std::stod(stat.substr(at + 18)), 0.05) << stat;

  // Stop and cancel, in either order, leave no stream open at the server.
  EXPECT_EQ(streams(), "");
  for (auto order : {std::pair{"voice_cancel", "voice_stop"}, std::pair{"voice_stop", "voice_cancel"}}) {
    ASSERT_TRUE(call("voice_start").ok);
    EXPECT_NE(streams(), "");
    EXPECT_TRUE(call(order.first).ok);
    EXPECT_TRUE(call(order.second).ok);
    EXPECT_EQ(streams(), "") << order.first;
    EXPECT_FALSE(voice_recording_active());
  }
}

// A sound server that stopped answering holds the audio library inside its
// set-up; the start gives up, says so, and the microphone does not come on
// later by itself when the server wakes.
TEST_F(VoiceEnv, ASoundServerThatStoppedAnsweringFailsTheStartAndNeverOpensLater) {
  TempDir runtime("vlr-pulse");
  ScopedEnv keep_runtime("XDG_RUNTIME_DIR", std::nullopt);
  PulseServer pulse(runtime.path());
  if (!pulse.ok()) GTEST_SKIP() << "PulseAudio cannot start in this environment";
  pid_t pid = 0;
  std::ifstream(runtime / "pulse" / "pid") >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  set_voice_timings({10s, 60s, 2s, 1s});
  // Run apart, so a start that never answers fails here instead of holding
  // the test for ever.
  auto start = std::async(std::launch::async, [&] { return call("voice_selftest"); });
  bool answered = start.wait_for(60s) == std::future_status::ready;
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(answered) << "voice_selftest did not answer while the sound server was stopped";
  auto a = start.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, R"j({"code":"no-device","message":"the audio input did not start in time (the sound server is not answering)","status":0})j");
  EXPECT_FALSE(voice_recording_active());
  EXPECT_EQ(log_.events(), std::vector<std::string>{});
  // Awake again, the server serves the next recording; the stream the given
  // up start opened meanwhile was released, so only this one is open.
  set_voice_timings({10s, 60s, 2s, 30s});
  auto again = call("voice_selftest");
  ASSERT_TRUE(again.ok) << again.text;
  std::string open_now = streams();
  EXPECT_EQ(std::count(open_now.begin(), open_now.end(), '\n'), 1) << open_now;
  EXPECT_TRUE(call("voice_cancel").ok);
  EXPECT_EQ(streams(), "");
}

TEST(VoiceCapture, AMachineWithoutAnInputDeviceAnswersNoDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, with no sound server to reach.
  EXPECT_EXIT(
      {
        TempDir runtime("vlr-nosound");
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        auto r = voice_capture_start();
        std::_Exit(std::holds_alternative<NoDevice>(r) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vlr::voice
