#include "app/PelkoHubApplication.h"

#include <gtest/gtest.h>

namespace
{
    struct LinkCase { const char* link; const char* page; };

    // Case, trailing slashes, query and fragment do not matter. A plugin link with an unusable
    // slug falls back to "mine", while an unknown page gives an empty string.
    const LinkCase linkCases[] = {
        { "pelkohub://store", "store" },
        { "PELKOHUB://Updates/", "updates" },
        { "pelkohub://updates//", "updates" },
        { "pelkohub://settings", "settings" },
        { "pelkohub://store?from=site#top", "store" },
        { "pelkohub://store#top?x", "store" },
        { "pelkohub://plugin/Alpha_1", "plugin:alpha_1" },
        { "pelkohub://plugin/", "mine" },
        { "pelkohub://plugin/a.b", "mine" },
        { "pelkohub://plugin/a/b", "mine" },
        { "pelkohub://plugin/a%20b", "mine" },
        { "pelkohub://plugins", "mine" },
        { "pelkohub://home", "" },
        { "pelkohub://", "" },
        { "pelkohub:///store", "" },   // leading slashes are not removed
        { "pelkohub:store", "" },
    };
}

TEST (LinkRules, PageFromLinkTable)
{
    for (const auto& c : linkCases)
        EXPECT_EQ (PelkoHubApplication::pageFromLink (c.link), juce::String (c.page)) << c.link;
}

TEST (LinkRules, SlugLengthLimitIs64)
{
    const juce::String slug64 = juce::String::repeatedString ("a", 64);
    EXPECT_EQ (PelkoHubApplication::pageFromLink ("pelkohub://plugin/" + slug64), "plugin:" + slug64);
    EXPECT_EQ (PelkoHubApplication::pageFromLink ("pelkohub://plugin/" + slug64 + "a"), "mine");
}
