/*
 * Passes each timer tick to a stored function; an empty one is skipped.
 */
#include "Core/LambdaTimer.h"

LambdaTimer::LambdaTimer (std::function<void()> callbackToUse) : callback (std::move (callbackToUse)) {}

LambdaTimer::~LambdaTimer()
{
    stopTimer();
}

void LambdaTimer::timerCallback()
{
    if (callback)
        callback();
}
