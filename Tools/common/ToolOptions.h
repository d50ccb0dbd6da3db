#pragma once

#include "Platform/Text/UntrustedText.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>

namespace toolload
{
/** The command line of the load tools (corvel-soak, corvel-vst3-host): `--name value` options (whole numbers kept
    within their bounds, seeds, text) and `--name` switches, each written straight into the tool's variable. */
class ToolOptions
{
public:
    /** Exit statuses of `parse` besides going on. */
    static constexpr int helped = 0, wrongArguments = 2;

    ToolOptions& number (const juce::String& name, int& value, int lowest, int highest)
    {
        valued[name] = [&value, lowest, highest] (const juce::String& text) { value = juce::jlimit (lowest, highest, text.getIntValue()); };
        return *this;
    }

    ToolOptions& seed (const juce::String& name, unsigned& value)
    {
        valued[name] = [&value] (const juce::String& text) { value = (unsigned) text.getLargeIntValue(); };
        return *this;
    }

    ToolOptions& text (const juce::String& name, juce::String& value)
    {
        valued[name] = [&value] (const juce::String& text) { value = text; };
        return *this;
    }

    ToolOptions& flag (const juce::String& name, bool& value)
    {
        switches[name] = &value;
        return *this;
    }

    /** Reads the arguments into the variables. -1 to go on; otherwise the exit status, having printed `usage`: to
        stdout for --help or -h (`helped`), to stderr for an unknown option or one without its value
        (`wrongArguments`). */
    int parse (int argc, const char* const* argv, const char* usage) const
    {
        for (int i = 1; i < argc; ++i)
        {
            const auto arg = corvel::text::stringFromUntrustedUtf8 (argv[i]);
            if (auto v = valued.find (arg); v != valued.end() && i + 1 < argc)
                v->second (corvel::text::stringFromUntrustedUtf8 (argv[++i]));
            else if (auto s = switches.find (arg); s != switches.end())
                *s->second = true;
            else
            {
                const bool help = arg == "--help" || arg == "-h";
                std::fputs (usage, help ? stdout : stderr);
                return help ? helped : wrongArguments;
            }
        }
        return -1;
    }

private:
    std::map<juce::String, std::function<void (const juce::String&)>> valued;
    std::map<juce::String, bool*> switches;
};
/** The options both load tools take, with their bounds: N instances, C-minute clips, seed X, B busy loops, and
    --stacks. */
struct LoadRunOptions
{
    int instances, clipMinutes;
    int busy = 0;
    unsigned seed = (unsigned) std::random_device {}();
    bool stacks = false;

    ToolOptions& addTo (ToolOptions& options)
    {
        return options.number ("--instances", instances, 1, 32)
            .number ("--clip-minutes", clipMinutes, 1, 120)
            .seed ("--seed", seed)
            .number ("--busy", busy, 0, 256)
            .flag ("--stacks", stacks);
    }
};
} // namespace toolload
