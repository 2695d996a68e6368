// A GLib structured-log writer: GLib routes its older g_log calls through it as well.
#include "platform/webview/toolkit_log.hpp"

#include <glib.h>

#include <mutex>
#include <optional>
#include <string_view>

#include "platform/log/log.hpp"

namespace orderlens::webview {
namespace {

// ERROR and CRITICAL become Error, and MESSAGE and INFO become Info. DEBUG, or any flag set with
// none of these, gives no level, so the record is dropped.
std::optional<log::Level> level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        return log::Level::Error;
    }
    if (flags & G_LOG_LEVEL_WARNING) {
        return log::Level::Warn;
    }
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        return log::Level::Info;
    }
    return std::nullopt;
}

// A negative length means the value is NUL-terminated text; otherwise exactly length bytes are
// taken, which need not end in a terminator.
std::string_view field_text(const GLogField& field) {
    const auto* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_our_log(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                  gpointer) {
    const std::optional<log::Level> level = level_of(flags);
    // Dropped records still report HANDLED, so GLib counts them as written.
    if (!level) {
        return G_LOG_WRITER_HANDLED;
    }
    // A record with no GLIB_DOMAIN field keeps the target "glib"; a later field with the same key
    // replaces an earlier one.
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN" && fields[i].value != nullptr) {
            domain = field_text(fields[i]);
        } else if (key == "MESSAGE" && fields[i].value != nullptr) {
            message = field_text(fields[i]);
        }
    }
    log::write(*level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_toolkit_logs() {
    static std::once_flag once;
    // GLib accepts g_log_set_writer_func only once per process, so call_once keeps later calls
    // from reaching it; no user data or destroy function is passed.
    std::call_once(once, [] { g_log_set_writer_func(write_to_our_log, nullptr, nullptr); });
}

}  // namespace orderlens::webview
