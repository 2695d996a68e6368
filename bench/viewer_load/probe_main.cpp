// orderlens-gui-probe: the viewer exactly as orderlens-gui runs it, with one more script on its
// page that counts the "depth-update" events the page receives and reports the running count
// once a second; the count goes to standard output for the viewer-load benchmark.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/native/page_assets.hpp"
#include "app/native/src/startup.hpp"
#include "platform/webview/page_compression.hpp"
#include "platform/webview/script_hash.hpp"

namespace {

using namespace orderlens;

constexpr std::string_view kProbePath = "/viewer_probe.js";
constexpr std::string_view kProbeCommand = "probe_count";

// Listens as the page itself does, so it sees each event the page's own listener sees.
constexpr std::string_view kProbeScript = R"('use strict';
(function () {
  let count = 0;
  __SHELL__.event.listen('depth-update', () => { count += 1; });
  setInterval(() => {
    __SHELL__.core.invoke('probe_count', { count: count, at_ms: performance.now() });
  }, 1000);
})();
)";

// The page assets keep views of their bytes, so the changed files live as long as the program.
std::vector<std::uint8_t>& probe_file() {
    static std::vector<std::uint8_t> bytes = webview::compress_page_file(kProbeScript);
    return bytes;
}

std::vector<std::uint8_t>& index_file() {
    static std::vector<std::uint8_t> bytes;
    return bytes;
}

// The product's page files, with index.html loading the probe after the page's own scripts.
webview::PageAssets assets_with_probe() {
    webview::PageAssets assets = embedded_page_assets();
    for (webview::PageAsset& file : assets.files) {
        if (file.path != "/index.html") {
            continue;
        }
        auto html = webview::expand_page_file(file.compressed);
        const auto body_end = html ? html->rfind("</body>") : std::string::npos;
        if (body_end == std::string::npos) {
            std::fprintf(stderr, "orderlens-gui-probe: index.html has no </body>\n");
            std::exit(1);
        }
        html->insert(body_end,
                     "<script src=\"" + std::string(kProbePath.substr(1)) + "\"></script>\n");
        index_file() = webview::compress_page_file(*html);
        file.compressed = index_file();
    }
    assets.files.push_back({std::string(kProbePath), probe_file()});
    assets.every_page_script_hashes.push_back(webview::script_hash(kProbeScript));
    return assets;
}

// One line per report: "probe depth-update <count> <page clock in ms>".
bool report_probe_count(webview::Invocation& invocation) {
    if (invocation.command != kProbeCommand) {
        return false;
    }
    const auto* text = std::get_if<std::string>(&invocation.arguments);
    const auto report = nlohmann::json::parse(text ? *text : "", nullptr, false);
    if (!report.is_object() || !report.contains("count") || !report.contains("at_ms")) {
        invocation.reject("probe_count needs count and at_ms");
        return true;
    }
    std::printf("probe depth-update %llu %.3f\n", report["count"].get<unsigned long long>(),
                report["at_ms"].get<double>());
    std::fflush(stdout);
    invocation.resolve("null");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    orderlens::run(argc, argv, assets_with_probe, report_probe_count);
}
