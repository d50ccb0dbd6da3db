#include "Platform/System/UserLocale.h"

#include "Support/LocaleChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
/** Sets (or clears) an environment variable for one scope. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    std::optional<std::string> previous;
};

/** A real locale in a folder of the test's own, made from the C library's locale sources with localedef, for
    LOCPATH to name: a fresh system may have only C and POSIX, whose language and region are empty. */
struct OwnLocale
{
    OwnLocale (const char* source, const char* name)
    {
        if (! juce::File ("/usr/share/i18n/locales").getChildFile (source).existsAsFile())
        {
            problem = "no locale source for " + juce::String (source) + " (Debian package locales)";
            return;
        }
        folder.createDirectory();
        const auto target = folder.getChildFile (name);
        juce::ChildProcess localedef;
        if (! localedef.start (juce::StringArray { "localedef", "-i", source, "-f", "UTF-8", target.getFullPathName() },
                               juce::ChildProcess::wantStdErr))
        {
            problem = "localedef could not be started";
            return;
        }
        const auto output = localedef.readAllProcessOutput();
        if (! target.getChildFile ("LC_IDENTIFICATION").existsAsFile())
            problem = "localedef made no locale: " + output;
    }

    ~OwnLocale() { folder.deleteRecursively(); }

    bool made() const { return problem.isEmpty(); }

    juce::File folder = juce::File::createTempFile ("locales");
    juce::String problem;
};
} // namespace

TEST (UserLocale, NamesTheLanguageAndRegionAsJuceDoesWithoutChangingAnyLocale)
{
    struct Case
    {
        const char *all, *identification, *lang;
        const char *language, *region; // what the real locale names; null for C and POSIX (JUCE's answer only)
    };
    // The environment's locale in the order the C library looks: LC_ALL, LC_IDENTIFICATION, LANG; an unknown one
    // leaves the current locale to answer. The rows with a real locale come last.
    const Case cases[] {
        { nullptr, nullptr, nullptr, nullptr, nullptr },
        { nullptr, nullptr, "C.UTF-8", nullptr, nullptr },
        { "POSIX", nullptr, "C.UTF-8", nullptr, nullptr },
        { nullptr, "C", "C.UTF-8", nullptr, nullptr },
        { "xx_NOWHERE.UTF-8", nullptr, nullptr, nullptr, nullptr },
        { nullptr, nullptr, "de_AT.UTF-8", "Austrian German", "Austria" },
        { nullptr, "de_AT.UTF-8", "C.UTF-8", "Austrian German", "Austria" },
        { "de_AT.UTF-8", "C", "C.UTF-8", "Austrian German", "Austria" },
        { "C", "de_AT.UTF-8", "de_AT.UTF-8", nullptr, nullptr },
    };
    const OwnLocale own ("de_AT", "de_AT.UTF-8");
    const ScopedEnvironment locales ("LOCPATH", own.made() ? own.folder.getFullPathName().toRawUTF8() : nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.all ? c.all : "-") << " " << (c.identification ? c.identification : "-")
                                         << " " << (c.lang ? c.lang : "-"));
        const auto real = [] (const char* name) { return name != nullptr && juce::String (name).startsWith ("de_AT"); };
        if ((real (c.all) || real (c.identification) || real (c.lang)) && ! own.made())
            GTEST_SKIP() << "the rows with a real locale: " << own.problem;

        const ScopedEnvironment all ("LC_ALL", c.all), identification ("LC_IDENTIFICATION", c.identification),
            lang ("LANG", c.lang);

        const std::string processLocale = std::setlocale (LC_ALL, nullptr);
        const auto before = testsupport::localeChangeRequests();
        const auto names = systeminfo::readUserLocale();
        EXPECT_EQ (testsupport::localeChangeRequests(), before);
        EXPECT_EQ (std::setlocale (LC_ALL, nullptr), processLocale);
        if (c.language != nullptr)
        {
            EXPECT_EQ (names.language, juce::String (c.language));
            EXPECT_EQ (names.region, juce::String (c.region));
        }

        // JUCE's own answers, which leave the process's locale alone too.
        EXPECT_EQ (names.language, juce::SystemStats::getUserLanguage());
        EXPECT_EQ (names.region, juce::SystemStats::getUserRegion());
        EXPECT_EQ (names.displayLanguage(), juce::SystemStats::getDisplayLanguage());
        EXPECT_EQ (testsupport::localeChangeRequests(), before);
    }
}

TEST (UserLocale, ThreadsAskingTogetherShareOneAnswerAndNeverChangeTheProcessLocale)
{
    // Two plug-in instances starting together once switched the process's locale from two threads at once:
    // a use-after-free inside setlocale, and other threads ran under another locale meanwhile.
    const std::string processLocale = std::setlocale (LC_ALL, nullptr);
    const auto before = testsupport::localeChangeRequests();

    constexpr int threads = 16;
    std::vector<const systeminfo::UserLocale*> answers (threads, nullptr);
    std::vector<std::string> seenLocales (threads);
    std::atomic<int> waiting { threads };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
        {
            // All start at once.
            for (--waiting; waiting.load() > 0;)
                std::this_thread::yield();
            answers[(size_t) t] = &systeminfo::userLocale();
            seenLocales[(size_t) t] = std::setlocale (LC_ALL, nullptr);
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (testsupport::localeChangeRequests(), before);
    EXPECT_EQ (std::setlocale (LC_ALL, nullptr), processLocale);
    for (int t = 0; t < threads; ++t)
    {
        EXPECT_EQ (answers[(size_t) t], answers[0]);
        EXPECT_EQ (seenLocales[(size_t) t], processLocale);
    }
    EXPECT_EQ (answers[0]->language, systeminfo::readUserLocale().language);
    EXPECT_EQ (answers[0]->region, systeminfo::readUserLocale().region);
}
