// The start-up benchmark's probe, shared by the app and its bare peer so both
// are measured the same way: once the page is visible and has painted two
// frames, the process prints "VLR_FIRST_FRAME <CLOCK_MONOTONIC ns>" and ends.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vlr::shell {

inline void install_first_frame_probe(WebKitUserContentManager* content) {
  WebKitUserScript* probe = webkit_user_script_new(
      "(function wait() {"
      "  if (document.visibilityState !== 'visible') {"
      "    document.addEventListener('visibilitychange', wait, {once: true}); return; }"
      "  requestAnimationFrame(() => requestAnimationFrame(() => "
      "    window.webkit.messageHandlers.vlrbench.postMessage('')));"
      "})();",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  g_signal_connect(content, "script-message-received::vlrbench",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                     struct timespec ts;
                     clock_gettime(CLOCK_MONOTONIC, &ts);
                     std::printf("VLR_FIRST_FRAME %lld\n",
                                 static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                     std::fflush(stdout);
                     std::_Exit(0);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "vlrbench");
}

}  // namespace vlr::shell
