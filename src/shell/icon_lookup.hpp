// File-type icons from the GTK icon theme for the platform layer.
#pragma once

namespace vlr::shell {

// Installs the icon-theme lookup behind the platform's file icons. Call once
// on the main thread after GTK is initialised; lookups then run on any thread.
void install_icon_lookup();

}  // namespace vlr::shell
