// The page files of app/src compiled into the program: brotli-compressed, with the script hashes
// of main.js and of the inline script of index.html, all made when the program is built.
#pragma once

#include "platform/webview/app_context.hpp"

namespace orderlens {

webview::PageAssets embedded_page_assets();

}  // namespace orderlens
