#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace toolload
{
/** How late the message thread takes what is posted to it: a thread posts a message every `period`, and each is
    timed from its posting to its delivery. A host's window, its timers and every plug-in's messages wait as long. */
class MessageDelayProbe
{
public:
    /** `onPost`, if given, is called on the posting thread for each message; what it returns is called when the
        message is taken, until the probe is destroyed. */
    explicit MessageDelayProbe (std::function<std::function<void()>()> onPost = {},
                                std::chrono::milliseconds period = std::chrono::milliseconds (100))
        : shared (std::make_shared<Shared>())
    {
        poster = std::thread ([s = shared, period, onPost = std::move (onPost)]
                              {
                                  std::unique_lock<std::mutex> lock (s->mutex);
                                  while (! s->stopping)
                                  {
                                      lock.unlock();
                                      auto taken = onPost != nullptr ? onPost() : std::function<void()>();
                                      const auto posted = std::chrono::steady_clock::now();
                                      juce::MessageManager::callAsync ([s, posted, taken = std::move (taken)]
                                                                       {
                                                                           const auto late = std::chrono::steady_clock::now() - posted;
                                                                           std::lock_guard<std::mutex> l (s->mutex);
                                                                           if (s->stopping)
                                                                               return;
                                                                           s->delaysMs.push_back (std::chrono::duration<double, std::milli> (late).count());
                                                                           if (taken != nullptr)
                                                                               taken();
                                                                       });
                                      lock.lock();
                                      s->changed.wait_for (lock, period, [&s] { return s->stopping; });
                                  }
                              });
    }

    ~MessageDelayProbe()
    {
        {
            std::lock_guard<std::mutex> lock (shared->mutex);
            shared->stopping = true;
        }
        shared->changed.notify_all();
        poster.join();
    }

    /** The delays in ms of the messages delivered so far. */
    std::vector<double> delays() const
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        return shared->delaysMs;
    }

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopping = false;
        std::vector<double> delaysMs;
    };
    std::shared_ptr<Shared> shared;
    std::thread poster;

    MessageDelayProbe (const MessageDelayProbe&) = delete;
    MessageDelayProbe& operator= (const MessageDelayProbe&) = delete;
};
} // namespace toolload
