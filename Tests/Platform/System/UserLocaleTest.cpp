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
} // namespace

TEST (UserLocale, NamesTheLanguageAndRegionAsJuceDoesWithoutChangingAnyLocale)
{
    struct Case
    {
        const char *all, *identification, *lang;
    };
    // The environment's locale in the order the C library looks: LC_ALL, LC_IDENTIFICATION, LANG; an unknown one
    // leaves the current locale to answer.
    const Case cases[] {
        { nullptr, nullptr, nullptr },
        { nullptr, nullptr, "C.UTF-8" },
        { "POSIX", nullptr, "C.UTF-8" },
        { nullptr, "C", "C.UTF-8" },
        { "xx_NOWHERE.UTF-8", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.all ? c.all : "-") << " " << (c.identification ? c.identification : "-")
                                         << " " << (c.lang ? c.lang : "-"));
        const ScopedEnvironment all ("LC_ALL", c.all), identification ("LC_IDENTIFICATION", c.identification),
            lang ("LANG", c.lang);

        const std::string processLocale = std::setlocale (LC_ALL, nullptr);
        const auto before = testsupport::localeChangeRequests();
        const auto names = systeminfo::readUserLocale();
        EXPECT_EQ (testsupport::localeChangeRequests(), before);
        EXPECT_EQ (std::setlocale (LC_ALL, nullptr), processLocale);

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
