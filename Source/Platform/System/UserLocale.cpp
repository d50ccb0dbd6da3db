/*
 * Reads the language and region names from the locale's identification data, repairing bytes that
 * are not valid UTF-8, and keeps one reading for the process.
 */
#include "Platform/System/UserLocale.h"

#include "Platform/Text/UntrustedText.h"

#include <cstring>

#include <langinfo.h>
#include <locale.h>

namespace systeminfo
{
namespace
{
    juce::String fromLocaleText (const char* text)
    {
        return text != nullptr ? corvel::text::stringFromUntrustedUtf8 (text, std::strlen (text)) : juce::String();
    }
} // namespace

juce::String UserLocale::displayLanguage() const
{
    return region.isEmpty() ? language : language + "-" + region;
}

UserLocale readUserLocale()
{
    UserLocale names;
    if (const auto environment = ::newlocale (LC_IDENTIFICATION_MASK, "", (locale_t) nullptr); environment != (locale_t) nullptr)
    {
        // Both texts belong to the locale object, so they are copied into strings before it is
        // freed.
        names.language = fromLocaleText (::nl_langinfo_l (_NL_IDENTIFICATION_LANGUAGE, environment));
        names.region = fromLocaleText (::nl_langinfo_l (_NL_IDENTIFICATION_TERRITORY, environment));
        ::freelocale (environment);
    }
    else
    {
        names.language = fromLocaleText (::nl_langinfo (_NL_IDENTIFICATION_LANGUAGE));
        names.region = fromLocaleText (::nl_langinfo (_NL_IDENTIFICATION_TERRITORY));
    }
    return names;
}

const UserLocale& userLocale()
{
    // Calls that arrive during the first reading wait for it; later changes to the environment go
    // unseen.
    static const UserLocale names = readUserLocale();
    return names;
}
} // namespace systeminfo
