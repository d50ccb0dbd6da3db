#pragma once

#include "UI/CorvelLookAndFeel.h"
#include <memory>

/**
    The process-wide holder of the one CorvelLookAndFeel. Every editor, and every GlobalState from its first
    editor on, keeps the shared pointer that getShared returns; the holder keeps only a weak one, so the look
    and feel goes when the last keeper does (JUCE's default is reset to none just before that). Message thread.
*/
class DefaultLookAndFeel final
{
public:
    /** The existing look and feel while anybody keeps it; otherwise a new one, installed as JUCE's default. */
    static std::shared_ptr<CorvelLookAndFeel> getShared();

private:
    DefaultLookAndFeel() = delete;
};
