// Answers a request of the program's own URI scheme from the compiled-in page files: the file
// expanded, its content type and, for an HTML page, the completed content security policy.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/runtime/error.hpp"
#include "platform/webview/app_context.hpp"

namespace orderlens::webview {

struct ServedFile {
    std::string content_type;
    std::string body;
    std::string content_security_policy;  // empty for anything but an HTML page
};

class PageServer {
  public:
    // The policy is sent with every HTML page, completed by that page's script hashes. The
    // shell's injected scripts need no hash: the webview runs them outside the policy.
    PageServer(PageAssets assets, std::string policy);

    bool has(std::string_view path) const;

    // A path of the table ("/main.js"); "/" stands for "/index.html". Fails for any other
    // path and for data that does not expand.
    std::expected<ServedFile, Error> serve(std::string_view path) const;

  private:
    PageAssets assets_;
    std::string policy_;
};

}  // namespace orderlens::webview
