// The start-up benchmark's probe, shared by the app and its bare peer so both
// are measured the same way: once the page has painted two frames while
// visible, the process prints "VLR_FIRST_FRAME_CPU <ms>" (the processor time
// its process tree has used so far: the web and network processes too) and
// "VLR_FIRST_FRAME <CLOCK_MONOTONIC ns>", and ends.
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>

namespace vlr::shell {

// User and system time of this process and all its descendants, in milliseconds, from /proc.
// The time counts the work done, which a machine busy with other work stretches less than the
// time on the clock.
inline double process_tree_cpu_ms() {
  std::map<long, std::pair<long, unsigned long long>> procs;  // pid -> (parent, ticks)
  DIR* dir = opendir("/proc");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    std::string path = std::string("/proc/") + e->d_name + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');  // the name may hold spaces and parentheses
    if (!p) continue;
    char state = 0;
    long ppid = 0;
    unsigned long long utime = 0, stime = 0;
    // after the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt,
    // cmajflt, utime, stime
    if (std::sscanf(p + 1, " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &ppid, &utime, &stime) == 4)
      procs[pid] = {ppid, utime + stime};
  }
  closedir(dir);
  std::map<long, bool> in_tree{{static_cast<long>(getpid()), true}};
  unsigned long long ticks = 0;
  for (auto& [pid, info] : procs) {
    // walk up to our process (or to the top): few levels, few processes
    long at = pid;
    bool mine = false;
    for (int depth = 0; depth < 16 && at > 0; ++depth) {
      auto known = in_tree.find(at);
      if (known != in_tree.end()) {
        mine = known->second;
        break;
      }
      auto up = procs.find(at);
      if (up == procs.end()) break;
      at = up->second.first;
    }
    in_tree[pid] = mine;
    if (mine) ticks += info.second;
  }
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline void install_first_frame_probe(WebKitUserContentManager* content) {
  // With VLR_STARTUP_TRACE set, the page's own timeline (marks, resources)
  // follows three seconds later and the process ends after it.
  //
  // Frames are counted from the first one painted while the page is visible. A page that
  // starts hidden (the app's) learns that it is visible only after its first visible frame, so
  // waiting for "visibilitychange" would count one frame more for it than for a page shown at
  // once; an animation frame itself is the sign, as hidden pages get none.
  std::string script =
      "(function () {"
      "  let frames = 0;"
      "  const tick = () => {"
      "    if (document.visibilityState === 'visible') frames++;"
      "    if (frames < 2) { requestAnimationFrame(tick); return; }"
      "    const post = (m) => window.webkit.messageHandlers.vlrbench.postMessage(m);"
      "    performance.mark('probe:second-frame');"
      "    post('');";
  if (g_getenv("VLR_STARTUP_TRACE"))
    script +=
        "    setTimeout(() => post(JSON.stringify({origin: performance.timeOrigin,"
        "      entries: performance.getEntries().map((e) => ({type: e.entryType, name: e.name, start: e.startTime,"
        "        duration: e.duration, responseEnd: e.responseEnd || 0}))})), 3000);";
  script +=
      "  };"
      "  requestAnimationFrame(tick);"
      "})();";
  WebKitUserScript* probe = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  g_signal_connect(content, "script-message-received::vlrbench",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     struct timespec ts;
                     struct timespec real;
                     clock_gettime(CLOCK_MONOTONIC, &ts);
                     clock_gettime(CLOCK_REALTIME, &real);
                     long long mono = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
                     gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     bool first = !text || !*text;
                     if (first) {
                       std::printf("VLR_FIRST_FRAME_CPU %.0f\n", process_tree_cpu_ms());
                       std::printf("VLR_FIRST_FRAME %lld\n", mono);
                     } else {
                       // The page's timeline, with the offset from its wall clock to ours.
                       long long realns = static_cast<long long>(real.tv_sec) * 1000000000LL + real.tv_nsec;
                       std::printf("VLR_PAGE_TIMELINE %lld %s\n", realns - mono, text);
                     }
                     g_free(text);
                     std::fflush(stdout);
                     if (!first || !g_getenv("VLR_STARTUP_TRACE")) std::_Exit(0);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "vlrbench");
}

}  // namespace vlr::shell
