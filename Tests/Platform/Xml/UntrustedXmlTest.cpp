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
        { "processing instruction in content", "<a><?>x</a>" },
        { "declaration not at the start", "<a/><?xml version=\"1.0\"?>" },
        { "unterminated declaration", "<?xml version=\"1.0\" <a/>" },
        { "document type with entities", "<!DOCTYPE a [<!ENTITY e \"<a>\">]><a>&e;</a>" },
        { "comment", "<a><!-- x --></a>" },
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
