// Table lookup, brotli expansion and the policy for HTML pages.
#include "platform/webview/page_server.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/webview/content_security_policy.hpp"
#include "platform/webview/page_compression.hpp"

namespace orderlens::webview {
namespace {

std::string_view content_type_of(std::string_view path) {
    // rfind gives npos when there is no dot; min clamps it to the size, leaving an empty
    // extension. A dot in a directory name, as in "/a.b/c", gives ".b/c", which also ends as
    // octet-stream.
    const std::string_view extension = path.substr(std::min(path.rfind('.'), path.size()));
    if (extension == ".html" || extension == ".htm") {
        return "text/html";
    }
    if (extension == ".js") {
        return "text/javascript";
    }
    if (extension == ".css") {
        return "text/css";
    }
    return "application/octet-stream";
}

std::string_view table_path(std::string_view path) {
    // Only the bare root maps to the index page; "/dir/" is looked up as written.
    return path == "/" ? "/index.html" : path;
}

}  // namespace

PageServer::PageServer(PageAssets assets, std::string policy)
    : assets_(std::move(assets)), policy_(std::move(policy)) {}

bool PageServer::has(std::string_view path) const {
    // Linear scan, with the same "/" mapping as serve.
    return std::ranges::any_of(
        assets_.files, [&](const PageAsset& file) { return file.path == table_path(path); });
}

std::expected<ServedFile, Error> PageServer::serve(std::string_view requested) const {
    const std::string_view path = table_path(requested);
    // Looked up by the mapped path, while the error text names the path as requested.
    const auto file = std::ranges::find(assets_.files, path, &PageAsset::path);
    if (file == assets_.files.end()) {
        return std::unexpected(Error(fmt::format("no page file {}", requested)));
    }
    // Expanded again on every request; nothing is cached.
    auto body = expand_page_file(file->compressed);
    if (!body) {
        return std::unexpected(
            Error::wrap(fmt::format("page file {} is damaged", path), body.error()));
    }
    ServedFile served{std::string(content_type_of(path)), std::move(*body), {}};
    if (served.content_type == "text/html") {
        // Hashes shared by every page come first, then any listed for this path; a page without an
        // entry gets only the shared ones.
        std::vector<std::string> hashes = assets_.every_page_script_hashes;
        const auto own = std::ranges::find(assets_.page_script_hashes, path,
                                           [](const auto& entry) { return entry.first; });
        if (own != assets_.page_script_hashes.end()) {
            hashes.insert(hashes.end(), own->second.begin(), own->second.end());
        }
        // Only HTML gets a policy; every other type keeps the empty string.
        served.content_security_policy = complete_policy(policy_, hashes);
    }
    return served;
}

}  // namespace orderlens::webview
