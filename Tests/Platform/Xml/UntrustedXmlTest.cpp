/*
 * Checks which documents parseUntrustedXml accepts, that it returns null for the rest, and that
 * accepted ones read back exactly. The refusals cover malformed characters, markup beyond plain
 * elements and attributes, and input beyond the limits on bytes, nesting depth and distinct names.
 * Each limit on depth and names is tried from both sides, with values that contain tag characters
 * so that a scan which ignores quotes would miscount. The last tests decode very long runs of
 * entities and compare the result character by character.
 */
#include "Platform/Xml/UntrustedXml.h"
#include "Support/HangGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A null result is how the parser refuses a document, so the tests for refusal need only this
// answer.
bool parses (const std::string& text)
{
    return corvel::xml::parseUntrustedXml (text.data(), text.size()) != nullptr;
}
} // namespace

TEST (UntrustedXml, AcceptsWhatJuceWritesIncludingEscapedText)
{
    juce::XmlElement root ("pluginState");
    // The value holds both kinds of quote, a line break and a two-byte character, so the writer
    // has to escape it and the parser has to undo that for the comparison below to hold.
    root.setAttribute ("name", "a<b>&\"c\" 'd'\r\n\xc3\xa9");
    root.createNewChildElement ("ui")->addTextElement ("x & y < z");

    for (const auto& text : { root.toString(), root.toString (juce::XmlElement::TextFormat().singleLine()),
                              root.toString (juce::XmlElement::TextFormat().withoutHeader()) })
    {
        SCOPED_TRACE (text);
        const auto utf8 = text.toStdString();
        auto parsed = corvel::xml::parseUntrustedXml (utf8.data(), utf8.size());
        ASSERT_NE (parsed, nullptr);
        // The false makes the order of attributes count as well.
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
        { "character data section", "<a><![CDATA[x &lt; y]]></a>" },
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
    // The explicit length is needed: built from the bare literal, the string would end at the zero
    // byte. The element takes 10 bytes, the zero 1 and the rest 9, which makes 20. What follows
    // the zero would be refused if it were read as markup.
    const std::string text ("<a x=\"1\"/>\0<?garbage", 20);
    auto parsed = corvel::xml::parseUntrustedXml (text.data(), text.size());
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getIntAttribute ("x"), 1);
}

TEST (UntrustedXml, RefusesNullAndOversizedInput)
{
    EXPECT_EQ (corvel::xml::parseUntrustedXml (nullptr, 10), nullptr);
    const char text[] = "<a/>";
    // The array holds only five bytes, so the refusal has to come from the size alone, before a
    // byte past the array is read.
    EXPECT_FALSE (corvel::xml::isSafeToParse (text, corvel::xml::maxUntrustedXmlBytes + 1));
}

// Deeply nested elements used to reach JUCE's recursive parser and overflow the host's stack.
TEST (UntrustedXml, RefusesDeeplyNestedElementsInsteadOfOverflowingTheStack)
{
    // Each level takes 7 bytes, 3 to open and 4 to close, so the text is 14,000,000 bytes long.
    // That is less than the documents of over 16 million bytes accepted in the last test, so it is
    // the depth and not the size that is refused here.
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
    // The attribute's value contains "/>" and ">" inside its quotes. A scan that took either for
    // the end of the tag would see a closed element and lose count of the depth.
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

    // The limit itself is still accepted; one level more is refused.
    const int limit = corvel::xml::maxUntrustedXmlDepth;
    EXPECT_TRUE (parses (nested (limit, "")));
    EXPECT_FALSE (parses (nested (limit + 1, "")));

    // Closed and self-closed siblings do not add up.
    std::string siblings = "<root>";
    // Four times the limit in elements, but never more than two open at once: the root and one
    // child. The slash in the quoted value must not make its element count as self-closed.
    for (int i = 0; i < limit * 4; ++i)
        siblings += (i % 2 == 0) ? "<b/>" : "<c x=\"/\"></c>";
    siblings += "</root>";
    EXPECT_TRUE (parses (siblings));
}

// Every new name moves JUCE's sorted pool of names: a few megabytes of distinct names took minutes.
TEST (UntrustedXml, RefusesMoreDistinctNamesThanTheLimitAndCountsEachNameOnce)
{
    const auto limit = (int) corvel::xml::maxUntrustedXmlNames;
    // Makes exactly count distinct names: "r" and count - 1 attributes, since the loop starts at
    // 1. The "w=1" inside each value looks like a further attribute and must not be counted.
    const auto attributes = [] (int count)
    {
        std::string text = "<r";
        for (int i = 1; i < count; ++i)
            text += " n" + std::to_string (i) + "=\"v w=1\"";
        return text + "/>";
    };
    // Makes count + 1 distinct names: "r", count - 1 elements and the shared attribute "k". With
    // limit - 1 the document therefore holds exactly limit names.
    const auto elements = [] (int count)
    {
        std::string text = "<r>";
        for (int i = 1; i < count; ++i)
            text += "<e" + std::to_string (i) + " k='/'/>";
        return text + "</r>";
    };

    EXPECT_TRUE (parses (attributes (limit)));
    EXPECT_FALSE (parses (attributes (limit + 1)));
    EXPECT_TRUE (parses (elements (limit - 1))); // and "k"
    EXPECT_FALSE (parses (elements (limit + 1)));

    // The same few names over and over count once each.
    std::string repeatedNames = "<r>";
    // Far more tags than the limit, yet only four names: r, b, x and y.
    for (int i = 0; i < limit * 8; ++i)
        repeatedNames += "<b x=\"1\" y='2'>t</b>";
    EXPECT_TRUE (parses (repeatedNames + "</r>"));
}

namespace
{
std::string repeated (const std::string& piece, int times)
{
    std::string text;
    text.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}
} // namespace

// Values and text read back exactly however their entities and plain runs alternate, in either quote and at
// lengths where building the value piece by piece once took seconds.
TEST (UntrustedXml, ValuesAndTextFullOfEntitiesReadBackExactly)
{
    struct Case
    {
        const char* name;
        std::string escaped, expected;
    };
    // Longer pieces are repeated fewer times, which keeps the documents of all cases at a
    // comparable size.
    const int n = 100000;
    // Entities are decoded exactly once: in the last case "&amp;lt;" has to come back as "&lt;"
    // and not as "<". Decoded text that looks like elements or a character data section stays text
    // and is not parsed as markup, nor does it count towards the nesting depth.
    const Case cases[] {
        { "one entity over and over", repeated ("&lt;", n), repeated ("<", n) },
        { "every named entity", repeated ("&lt;&gt;&amp;&quot;&apos;", n / 5), repeated ("<>&\"'", n / 5) },
        { "entities between plain runs", repeated ("ab&amp;cd", n), repeated ("ab&cd", n) },
        { "numeric entities", repeated ("&#60;&#x3E;&#xe9;&#x1F3B5;", n / 4), repeated ("<>\xc3\xa9\xf0\x9f\x8e\xb5", n / 4) },
        { "an escaped character data section", repeated ("&lt;![CDATA[x]]&gt;", n / 4), repeated ("<![CDATA[x]]>", n / 4) },
        { "escaped elements nested deep", repeated ("&lt;a&gt;", n / 2) + repeated ("&lt;/a&gt;", n / 2),
          repeated ("<a>", n / 2) + repeated ("</a>", n / 2) },
        { "an escaped value escaped again", repeated ("&amp;lt;b x=&amp;quot;1&amp;quot;/&amp;gt;", n / 8),
          repeated ("&lt;b x=&quot;1&quot;/&gt;", n / 8) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = juce::String::fromUTF8 (c.expected.data(), (int) c.expected.size());
        // The same content as a value in double quotes, as a value in single quotes and as element
        // text.
        const std::string documents[] { "<a v=\"" + c.escaped + "\"/>", "<a v='" + c.escaped + "'/>", "<a>" + c.escaped + "</a>" };

        for (const auto& text : documents)
        {
            auto parsed = corvel::xml::parseUntrustedXml (text.data(), text.size());
            ASSERT_NE (parsed, nullptr);
            // Only the first two documents have the attribute; the third carries its content as
            // text.
            const auto value = parsed->hasAttribute ("v") ? parsed->getStringAttribute ("v") : parsed->getAllSubText();
            // Lengths are compared in characters, not bytes. The contents are then compared inside
            // EXPECT_TRUE so that a mismatch does not print two huge strings.
            ASSERT_EQ (value.length(), expected.length());
            EXPECT_TRUE (value == expected);
        }
    }
}

// A saved project or settings file with one value of millions of entities froze the host for many minutes.
TEST (UntrustedXml, AValueOfMillionsOfEntitiesIsReadWithoutStallingTheCaller)
{
    // 4,194,304 entities of four bytes each, so every document is a little over 16 million bytes
    // long and decodes to a quarter of that.
    const int n = 4 << 20;
    const auto entities = repeated ("&lt;", n);
    const std::string documents[] { "<a v=\"" + entities + "\"/>", "<a v='" + entities + "'/>", "<a>" + entities + "</a>" };

    for (const auto& text : documents)
    {
        std::unique_ptr<juce::XmlElement> parsed;
        testsupport::runOrEndHungTest ("reading a value of millions of entities",
                                       [&] { parsed = corvel::xml::parseUntrustedXml (text.data(), text.size()); });
        ASSERT_NE (parsed, nullptr);
        const auto value = parsed->hasAttribute ("v") ? parsed->getStringAttribute ("v") : parsed->getAllSubText();
        EXPECT_EQ (value.length(), n);
        EXPECT_TRUE (value.containsOnly ("<"));
    }
}
