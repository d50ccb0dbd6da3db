#include "Platform/Xml/UntrustedXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
bool parses (const std::string& text)
{
    return corvel::xml::parseUntrustedXml (text.data(), text.size()) != nullptr;
}
} // namespace

TEST (UntrustedXml, AcceptsWhatJuceWritesIncludingEscapedText)
{
    juce::XmlElement root ("pluginState");
    root.setAttribute ("name", "a<b>&\"c\" 'd'\r\n\xc3\xa9");
    root.createNewChildElement ("ui")->addTextElement ("x & y < z");

    for (const auto& text : { root.toString(), root.toString (juce::XmlElement::TextFormat().singleLine()),
                              root.toString (juce::XmlElement::TextFormat().withoutHeader()) })
    {
        SCOPED_TRACE (text);
        const auto utf8 = text.toStdString();
        auto parsed = corvel::xml::parseUntrustedXml (utf8.data(), utf8.size());
        ASSERT_NE (parsed, nullptr);
        EXPECT_TRUE (parsed->isEquivalentTo (&root, false));
    }
}

TEST (UntrustedXml, RefusesInputThatTrapsJucesParser)
{
    struct Case
    {
        const char* name;
        std::string text;
    };

    const Case cases[] = {
        { "truncated multi-byte character", std::string ("<xt\xeb", 4) },
        { "overlong '?' that JUCE decodes as markup", "<a><\xc0\xbf?>x</a>" },
        { "overlong three-byte '<'", "<a>\xe0\x80\xbc?x</a>" },
        { "surrogate half", "<a>\xed\xa0\x80</a>" },
        { "processing instruction in content", "<a><?>x</a>" },
        { "declaration not at the start", "<a/><?xml version=\"1.0\"?>" },
        { "unterminated declaration", "<?xml version=\"1.0\" <a/>" },
        { "document type with entities", "<!DOCTYPE a [<!ENTITY e \"<a>\">]><a>&e;</a>" },
        { "comment", "<a><!-- x --></a>" },
        { "declaration inside an unclosed tag", "<?xml version=\"1.0\"?><a><b c=\"2\"/<?xml v?>x</a>" },
        { "tag opened inside a tag", "<a <b/>>" },
        { "declaration inside a quoted value", "<a b=\"<?x?>\"/>" },
        { "numeric entity without semicolon at end", "<a>&#x" },
        { "unknown named entity", "<a>&nbsp;</a>" },
        { "bare ampersand", "<a>x & y</a>" },
        { "empty", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (parses (c.text));
    }
}

TEST (UntrustedXml, StopsAtTheFirstZeroByte)
{
    const std::string text ("<a x=\"1\"/>\0<?garbage", 20);
    auto parsed = corvel::xml::parseUntrustedXml (text.data(), text.size());
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getIntAttribute ("x"), 1);
}

TEST (UntrustedXml, RefusesNullAndOversizedInput)
{
    EXPECT_EQ (corvel::xml::parseUntrustedXml (nullptr, 10), nullptr);
    const char text[] = "<a/>";
    EXPECT_FALSE (corvel::xml::isSafeToParse (text, corvel::xml::maxUntrustedXmlBytes + 1));
}

// Deeply nested elements used to reach JUCE's recursive parser and overflow the host's stack.
TEST (UntrustedXml, RefusesDeeplyNestedElementsInsteadOfOverflowingTheStack)
{
    const int depth = 2000000;
    std::string text;
    text.reserve ((size_t) depth * 7 + 16);
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";

    EXPECT_FALSE (corvel::xml::isSafeToParse (text.data(), text.size()));
    EXPECT_FALSE (parses (text));
}

TEST (UntrustedXml, NestingLimitCountsOnlyOpenElements)
{
    auto nested = [] (int depth, const std::string& inner)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a k=\"x/>y>\">";
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };

    const int limit = corvel::xml::maxUntrustedXmlDepth;
    EXPECT_TRUE (parses (nested (limit, "")));
    EXPECT_FALSE (parses (nested (limit + 1, "")));

    // Closed and self-closed siblings do not add up.
    std::string siblings = "<root>";
    for (int i = 0; i < limit * 4; ++i)
        siblings += (i % 2 == 0) ? "<b/>" : "<c x=\"/\"></c>";
    siblings += "</root>";
    EXPECT_TRUE (parses (siblings));
}
