// Forwards what GLib, GTK and WebKitGTK log into the program's log writer, with the log domain
// as target and INFO as the highest level written.
#pragma once

namespace orderlens::webview {

// Once per process; later calls do nothing.
void forward_toolkit_logs();

}  // namespace orderlens::webview
