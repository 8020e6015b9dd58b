// Rules of the main component that need no window: served resources, openSite addresses,
// the initial size.
#include "web/MainComponent.h"
#include "platform/HubSettings.h"
#include "web/PagePolicy.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <cstdlib>

namespace
{
    // The expected addresses in SiteAddressesForOpenSite spell this host out again, so a change
    // here has to be made in that table too.
    const char* site = "https://pelko.example";

    // Puts the site and support address in the process environment around each TEST_F that names
    // it. Plain TESTs in this file run without these values.
    struct SiteEnvironment : ::testing::Test
    {
        void SetUp() override
        {
            // The last argument, 1, overwrites a value the machine already has, so the expected
            // addresses hold on any developer's setup.
            setenv ("PELKO_HUB_SITE_URL", site, 1);
            setenv ("PELKO_HUB_SUPPORT_ADDRESS", "help@pelko.example", 1);
        }
        void TearDown() override
        {
            // The environment belongs to the whole process, so without this a later test would
            // still find this site and address.
            unsetenv ("PELKO_HUB_SITE_URL");
            unsetenv ("PELKO_HUB_SUPPORT_ADDRESS");
        }
    };
}

TEST (ResourceProvider, ServesExactlyTheFourPaths)
{
    struct Case { const char* path; const char* mime; const char* data; int size; };
    const Case served[] = {
        { "/", "text/html", BinaryData::index_html, BinaryData::index_htmlSize },
        { "/index.html", "text/html", BinaryData::index_html, BinaryData::index_htmlSize },
        { "/fonts/Inter.woff2", "font/woff2", BinaryData::Inter_woff2, BinaryData::Inter_woff2Size },
        { "/fonts/InterExt.woff2", "font/woff2", BinaryData::InterExt_woff2, BinaryData::InterExt_woff2Size },
    };

    for (const auto& c : served)
    {
        const auto resource = MainComponent::provideResource (c.path);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, juce::String (c.mime)) << c.path;
        // Also fatal: memcmp reads c.size bytes from the answer, which must be at least that long.
        ASSERT_EQ (resource->data.size(), (size_t) c.size) << c.path;
        EXPECT_EQ (std::memcmp (resource->data.data(), c.data, (size_t) c.size), 0) << c.path;
    }

    // Paths match exactly: a change of case, a trailing slash, a query or an empty path gives no
    // resource, not the index page.
    for (const char* path : { "/fonts/inter.woff2", "/fonts", "/fonts/", "/favicon.ico", "", "/INDEX.HTML",
                              "/index.html?x=1", "//", "/../index.html" })
        EXPECT_FALSE (MainComponent::provideResource (path).has_value()) << path;
}

TEST (ResourceProvider, EachAnswerIsAFreshCopy)
{
    auto first = MainComponent::provideResource ("/");
    // Spoils the first answer's opening byte. If answers shared their storage, the second request
    // would start with 0 instead of the page's own first byte.
    first->data[0] = std::byte { 0 };
    const auto second = MainComponent::provideResource ("/");
    EXPECT_EQ ((char) second->data[0], BinaryData::index_html[0]);
}

TEST_F (SiteEnvironment, SiteAddressesForOpenSite)
{
    const std::pair<const char*, juce::String> cases[] = {
        { "support", "mailto:help@pelko.example?subject=Pelko%20Hub" },
        { "https://pelko.example", "https://pelko.example" },
        { "https://pelko.example/news/1.html", "https://pelko.example/news/1.html" },
        { "store", "https://pelko.example/store.html" },
        { "radio", "https://pelko.example/radio.html" },
        { "Store", "https://pelko.example/account.html" },
        { "account", "https://pelko.example/account.html" },
        { "", "https://pelko.example/account.html" },
        { "https://pelko.example.evil.test/x", "https://pelko.example/account.html" },
        { "https://elsewhere.test/", "https://pelko.example/account.html" },
        { "file:///etc/passwd", "https://pelko.example/account.html" },
    };

    for (const auto& [argument, address] : cases)
        EXPECT_EQ (MainComponent::siteAddressFor (argument), address) << argument;
}

TEST (InitialSize, FollowsThePrimaryDisplaysUserArea)
{
    // A margin of 40 comes off each dimension, then 1440 x 900 caps the result: 1440 - 40 = 1400
    // and 875 - 40 = 835. On the larger display 2520 x 1375 is capped, and the area's offset of 25
    // is not carried over. Without a display the cap itself is the size.
    EXPECT_EQ (MainComponent::initialSizeFor (juce::Rectangle<int> (0, 0, 1440, 875)), juce::Rectangle<int> (1400, 835));
    EXPECT_EQ (MainComponent::initialSizeFor (juce::Rectangle<int> (0, 25, 2560, 1415)), juce::Rectangle<int> (1440, 900));
    EXPECT_EQ (MainComponent::initialSizeFor (std::nullopt), juce::Rectangle<int> (1440, 900));
}

TEST (PagePolicy, HashesThePagesOwnBlocksAndAllowsOnlyTheSitesPlainHttpImages)
{
    // sha256("a") and sha256("b"), base64.
    const juce::String html = "<html><script>a</script><SCRIPT src=\"x.js\"></SCRIPT><scripts>c</scripts>"
                              "<style media=\"all\">b</style></html>";
    // Only the text between the tags is hashed. The script with a src and the <scripts> element
    // must add nothing: the check below expects a semicolon right after this one hash.
    const juce::String scriptHash = "'sha256-ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs='";
    const juce::String styleHash = "'sha256-PiPoFgA5WUoziU9lZOGxNIu9egCI1CxKy3PurtWcAJ0='";

    struct Case { const char* site; const char* images; };
    // A plain http site adds its origin alone, in lower case, with the port but no path. An https
    // site is already covered by "https:". A semicolon would start a new directive, so that
    // address adds nothing.
    const Case cases[] = {
        { "https://pelko.example", "img-src https: data:;" },
        { "http://127.0.0.1:8787/site", "img-src https: data: http://127.0.0.1:8787;" },
        { "HTTP://Local.Test", "img-src https: data: http://local.test;" },
        { "http://evil.test;script-src *", "img-src https: data:;" },
        { "", "img-src https: data:;" },
    };

    for (const auto& c : cases)
    {
        const auto policy = PagePolicy::contentSecurityPolicy (html, c.site);
        EXPECT_TRUE (policy.contains ("script-src 'self' " + scriptHash + ";")) << policy;
        EXPECT_TRUE (policy.contains ("style-src 'self' " + styleHash + ";")) << policy;
        EXPECT_TRUE (policy.contains (c.images)) << policy;
        // These are matched without a closing semicolon, so they prove that the directive starts
        // this way, not that its list ends there.
        for (const char* directive : { "default-src 'none'", "frame-src 'none'", "object-src 'none'", "font-src 'self'" })
            EXPECT_TRUE (policy.contains (directive)) << directive;
    }
}
