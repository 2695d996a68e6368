// The page files as the build prepares them and the shell serves them: brotli, script hashes,
// inline scripts, the completed policy and the page server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webview/content_security_policy.hpp"
#include "platform/webview/page_compression.hpp"
#include "platform/webview/page_server.hpp"
#include "platform/webview/script_hash.hpp"

namespace orderlens::webview {
namespace {

TEST(PageCompression, RoundTripsTextsOfEverySize) {
    // Numbers with a CRLF after every thirteenth: long, repetitive enough to compress well, and
    // carrying Windows line ends that must come back unchanged.
    std::string large;
    for (int i = 0; i < 20000; ++i) {
        large += std::to_string(i * 7919 % 10007) + (i % 13 == 0 ? "\r\n" : " ");
    }
    // Zero bytes must still round-trip, and the accented and symbol characters check that bytes
    // above ASCII pass through untouched.
    for (const std::string& text : {std::string(), std::string("<p>é — ✓</p>"), large}) {
        const auto compressed = compress_page_file(text);
        const auto expanded = expand_page_file(compressed);
        ASSERT_TRUE(expanded.has_value()) << expanded.error().text;
        EXPECT_EQ(*expanded, text);
    }
    // Repeated digits and separators should let brotli more than halve the large text.
    EXPECT_LT(compress_page_file(large).size(), large.size() / 2);
}

TEST(PageCompression, RejectsDamagedData) {
    // The good data is damaged three ways: cut in half, one zero byte past its end, and four bytes
    // the compressor never writes; none of them may expand.
    const auto good = compress_page_file(std::string(5000, 'x') + "tail");
    auto cut = good;
    cut.resize(cut.size() / 2);
    auto extra = good;
    extra.push_back(0);
    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
    for (const auto& damaged : {cut, extra, garbage}) {
        EXPECT_FALSE(expand_page_file(damaged).has_value());
    }
}

TEST(ScriptHash, LineEndsBecomeLf) {
    // Only a CR directly before an LF is dropped, so "\r\r\n" keeps its first CR and loses the
    // second.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\nb", "a\nb"}, {"a\rb\r", "a\rb\r"},  // a lone CR stays
        {"\r\r\n", "\r\n"},       {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(with_lf_line_ends(text), expected);
    }
}

TEST(ScriptHash, IsQuotedBase64OfSha256) {
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // The length is fixed: 8 characters of opening quote and prefix, 44 of base64 for the 32-byte
    // digest, and a closing quote make 53.
    EXPECT_EQ(script_hash("anything at all").size(), 53u);
}

TEST(InlineScripts, FindsExactlyTheTextOfScriptsWithoutSrc) {
    struct Case {
        std::string html;
        std::vector<std::string> scripts;
    };
    // Rules in turn: scripts with src are skipped wherever the attribute sits, tag names match in
    // any case, a > inside a quoted value does not end the tag, commented-out scripts do not
    // count, <scripts> and <noscript> are not scripts, and an empty script yields an empty text.
    const Case cases[] = {
        {"<script src=\"main.js\"></script>\n<script>\n  go();\n</script>", {"\n  go();\n"}},
        {"<SCRIPT type='text/javascript'>a()</SCRIPT >", {"a()"}},
        {"<script data-x=\"a>b\" >x</script><script defer src=m.js>ignored</script>", {"x"}},
        {"<!-- <script>old()</script> --><script>new()</script>", {"new()"}},
        {"<scripts>not one</scripts><noscript>no</noscript>", {}},
        {"<script></script><script>b</script>", {"", "b"}},
        {"<p>no scripts</p>", {}},
    };
    for (const Case& c : cases) {
        const auto found = inline_scripts(c.html);
        ASSERT_TRUE(found.has_value()) << c.html;
        // The found texts are views into c.html and are copied to compare; line breaks inside the
        // tags are kept.
        EXPECT_EQ(std::vector<std::string>(found->begin(), found->end()), c.scripts) << c.html;
    }
}

TEST(InlineScripts, RejectsUnclosedScripts) {
    // No closing tag, a start tag that never ends, and a quoted value that never closes: each
    // makes the whole search fail.
    for (const char* html : {"<script>never closed", "<script src='a.js'", "<script a=\"b>"}) {
        EXPECT_FALSE(inline_scripts(html).has_value()) << html;
    }
}

TEST(ContentSecurityPolicy, AddsHashesToTheScriptSources) {
    const std::vector<std::string> hashes{"'sha256-A'", "'sha256-B'"};
    // Without a script-src, the sources come from default-src ('self' kept, 'none' dropped) and
    // the new rule goes last; an existing script-src gets the hashes after its sources, unless it
    // is 'none', which they replace; a changed policy ends with a semicolon.
    const std::pair<std::string, std::string> cases[] = {
        {"default-src 'self'; style-src 'self' 'unsafe-inline';",
         "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A' "
         "'sha256-B';"},
        {"script-src 'self' https://cdn; img-src *",
         "script-src 'self' https://cdn 'sha256-A' 'sha256-B'; img-src *;"},
        {"default-src 'none'", "default-src 'none'; script-src 'sha256-A' 'sha256-B';"},
        {"script-src 'none'; default-src 'self'",
         "script-src 'sha256-A' 'sha256-B'; "
         "default-src 'self';"},
        // Nothing restricts scripts, so nothing is added that would start to.
        {"style-src 'self'", "style-src 'self'"},
    };
    for (const auto& [policy, expected] : cases) {
        EXPECT_EQ(complete_policy(policy, hashes), expected) << policy;
    }
    // No hashes means no change, even with a default-src present.
    EXPECT_EQ(complete_policy("default-src 'self';", {}), "default-src 'self';");
}

class PageServerTest : public ::testing::Test {
  protected:
    static PageAsset asset(std::string path, const std::string& text) {
        return {std::move(path), keep(compress_page_file(text))};
    }
    // A PageAsset only refers to its bytes, so they live in a store for the whole program; moving
    // the inner vectors as the store grows keeps their buffers, so earlier spans stay valid.
    static std::span<const std::uint8_t> keep(std::vector<std::uint8_t> bytes) {
        static std::vector<std::vector<std::uint8_t>> kept;
        kept.push_back(std::move(bytes));
        return kept.back();
    }

    // The last file is not compressed data; 'sha256-JS' is for every page and 'sha256-INLINE' for
    // index.html only; the base policy has no script-src.
    PageServer server{PageAssets{{asset("/index.html", "<html>page</html>"),
                                  asset("/main.js", "go();"),
                                  asset("/styles.css", "p{}"),
                                  asset("/other.html", "<p>other</p>"),
                                  {"/broken.css", keep({1, 2, 3})}},
                                 {"'sha256-JS'"},
                                 {{"/index.html", {"'sha256-INLINE'"}}}},
                      "default-src 'self';"};
};

TEST_F(PageServerTest, ServesHtmlWithItsCompletedPolicy) {
    const auto page = server.serve("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->body, "<html>page</html>");
    EXPECT_EQ(page->content_type, "text/html");
    // The every-page hashes come before the page's own.
    EXPECT_EQ(page->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-JS' 'sha256-INLINE';");
    EXPECT_EQ(server.serve("/")->body, "<html>page</html>");
    // A page without inline scripts gets only the every-page hashes.
    EXPECT_EQ(server.serve("/other.html")->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-JS';");
}

TEST_F(PageServerTest, ServesScriptsAndStylesWithoutPolicy) {
    const std::pair<std::string, std::string> cases[] = {{"/main.js", "text/javascript"},
                                                         {"/styles.css", "text/css"}};
    for (const auto& [path, type] : cases) {
        const auto file = server.serve(path);
        ASSERT_TRUE(file.has_value()) << path;
        EXPECT_EQ(file->content_type, type);
        // Only HTML carries a policy; other files get an empty one and a type taken from their
        // extension.
        EXPECT_TRUE(file->content_security_policy.empty());
    }
}

TEST_F(PageServerTest, RefusesUnknownAndDamagedFiles) {
    // A path must begin with a slash and match a listed file exactly; has() agrees with serve() on
    // each path.
    for (const char* path : {"/missing.js", "main.js", "/index.html/", "/../index.html"}) {
        EXPECT_FALSE(server.serve(path).has_value()) << path;
        EXPECT_FALSE(server.has(path)) << path;
    }
    // The file is listed but its bytes do not expand, so serving it fails with an error that names
    // the path.
    const auto broken = server.serve("/broken.css");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().text, "page file /broken.css is damaged");
}

}  // namespace
}  // namespace orderlens::webview
