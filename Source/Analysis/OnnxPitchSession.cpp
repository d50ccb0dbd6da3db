/*
 * Loads a transcription network into a session shared across the process and runs it over a whole
 * signal in overlapping chunks. createSessionFromMemory has to succeed before run will do
 * anything; run then makes zeroed blocks, and each chunk goes through the network and is copied
 * into them at a column derived from where the previous chunk ended. A stop travels two ways: the
 * `terminated` flag and `shouldStop` are polled between steps, while the run options carry the
 * request into a network run already under way.
 */
#include "Analysis/OnnxPitchSession.h"

#include "Analysis/AnalysisInput.h"

#include <juce_core/juce_core.h>

#include <algorithm>

// Sessions are made on the host's threads, where the runtime may still be loading: the runtime is first used by
// createSessionFromMemory, on the analysis's thread.
OnnxPitchSession::OnnxPitchSession() = default;

OnnxPitchSession::~OnnxPitchSession()
{
    // Resetting the session drops only this object's share, since the process's table of sessions
    // may hold it too. In a forked child getOrtApi answers null, so the run options are left
    // unreleased there.
    outputNameList.clear();
    session.reset();
    if (auto* options = runOptions.load())
        if (const OrtApi* api = getOrtApi())
            api->ReleaseRunOptions (options);
}

const std::vector<std::string>& OnnxPitchSession::getOutputNames()
{
    // The order matches `outputNames`, which runNetwork hands to the runtime, and
    // `outputNameList`, by which runChunk finds the block for output i.
    static const std::vector<std::string> names { "onset", "velocity", "note" };
    return names;
}

bool OnnxPitchSession::createSessionFromMemory (const void* networkBytes, size_t numBytes)
{
    const auto stopped = [this] { return terminated || (shouldStop && shouldStop()); };
    try
    {
        // False covers both a stop and a runtime that did not load; asking `stopped` again tells
        // them apart, so that only the second is logged.
        if (! waitForOnnxRuntime (stopped))
        {
            if (stopped())
                return false;
            throw OrtError (whyOnnxRuntimeIsUnavailable(), -1);
        }
        const OrtApi* api = getOrtApi();
        auto* options = runOptions.load();
        // The run options are made once and reused by later calls. They are published in
        // `runOptions` only after they are configured; until then the destructor cannot see them,
        // so a failure has to release them here.
        if (options == nullptr)
        {
            throwOnOrtError (api->CreateRunOptions (&options));
            try
            {
                configureRunOptions (options);
            }
            catch (const std::exception&)
            {
                api->ReleaseRunOptions (options);
                throw;
            }
            runOptions = options;
        }
        else
        {
            // Configuring clears the runtime's terminate flag, which would lose an earlier stop;
            // the check of `terminated` below sets it again.
            configureRunOptions (options);
        }
        // A terminate asked for before this point, on another thread, must still hold.
        if (terminated)
            requestTerminate();

        std::string error;
        auto shared = getSharedSession (networkBytes, numBytes, intraOpThreads, allowSpinning, stopped, error);
        if (shared != nullptr)
        {
            // The member changes only on success: after a failed load an earlier session stays in
            // place and hasSession still answers true.
            session = std::move (shared);
            return true;
        }
        if (stopped())
            return false; // stopped while it waited: nothing went wrong
        throw OrtError (error, -1);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("ERROR Loading the transcription network: " + juce::String (e.what()));
    }
    return false;
}

void OnnxPitchSession::requestTerminate()
{
    // The flag is set before `runOptions` is read, while createSessionFromMemory stores the
    // options before it reads the flag. Whichever thread comes second sees the other's write, so
    // the request reaches the options either way. Nothing here resets the flag.
    terminated = true;
    if (auto* options = runOptions.load())
        if (const OrtApi* api = getOrtApi())
            if (auto* status = api->RunOptionsSetTerminate (options))
                api->ReleaseStatus (status);
    // Callers waiting for a load look at their stop at once instead of at their next periodic
    // check.
    wakeSharedSessionWaiters();
}

bool OnnxPitchSession::prepareOutputs (int numSamples, AAudioToPitch::OutputResults& results)
{
    results.activations.clear();
    // Rounds up, so a partial hop gets a column: 384 samples give 1 column, 385 give (385 + 383) /
    // 384 = 2. Zero or fewer samples give empty blocks.
    const int columns = numSamples > 0 ? (numSamples + hopSize - 1) / hopSize : 0;
    const auto stop = [this] { return terminated || (shouldStop && shouldStop()); };
    for (const auto& name : outputNameList)
    {
        // Cleared a piece at a time: the blocks of a long signal are large.
        auto block = std::make_shared<Block2d<float>>();
        if (columns > 0 && ! assignZerosInPieces (block->values, static_cast<size_t> (numPitches) * static_cast<size_t> (columns), stop))
        {
            results.activations.clear();
            return false;
        }
        block->rows = numPitches;
        block->cols = columns;
        results.activations[name] = std::move (block);
    }
    return true;
}

bool OnnxPitchSession::run (const float* samples, int numSamples, AAudioToPitch::OutputResults& results)
{
    if (! isReady())
        return false;

    try
    {
        if (! prepareOutputs (numSamples, results))
            return false;
        // A `previousEnd` of 0 also tells runChunk that this is the first chunk.
        int position = 0, previousEnd = 0;
        while (position < numSamples)
        {
            if (terminated || (shouldStop && shouldStop()))
                return false;

            const int length = std::min (numSamples - position, chunkSamples);
            // With 2,100,000 samples the second chunk starts at 1,036,800 and reaches the end; the
            // next start, 2,073,600, leaves 26,400 samples, which that chunk has already covered.
            if (position > 0 && length < minTailSamples)
                break;
            const int end = runChunk (samples + position, length, results, previousEnd);
            if (end == 0)
                return false;
            if (end == previousEnd)
                break;
            // A signal shorter than a chunk is done in one pass: the full step takes the position
            // past its end.
            position += numSamples < chunkSamples ? chunkSamples : chunkAdvance;
            previousEnd = end;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("ERROR Transcription network run: " + juce::String (*e.what() != 0 ? e.what() : "unknown exception"));
    }
    catch (...)
    {
        juce::Logger::writeToLog ("ERROR Transcription network run: unknown exception");
    }
    return false;
}

int OnnxPitchSession::runChunk (const float* chunk, int numChunkSamples, AAudioToPitch::OutputResults& results,
                                int previousEnd)
{
    ChunkOutput outputs[3];
    // Owns the memory that `outputs` points into, so it has to live until the copies below are
    // done.
    std::shared_ptr<void> keepAlive;
    if (! runNetwork (chunk, numChunkSamples, outputs, keepAlive))
        return 0;

    // A later chunk drops its first 150 frames and writes from 148 columns before the previous
    // end, replacing those columns. With `previousEnd` 3000, frame 150 goes to column 2852.
    const int skip = previousEnd != 0 ? 150 : 0;
    const int firstColumn = previousEnd != 0 ? previousEnd - 148 : 0;
    int64_t frames = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        auto& block = results.activations[outputNameList[i]];
        if (block == nullptr)
            block = std::make_shared<Block2d<float>>();
        const ChunkOutput& out = outputs[i];
        if (out.data == nullptr || out.batch < 1 || out.rows < 0 || out.frames < 0)
        {
            juce::Logger::writeToLog ("ERROR Transcription network output '" + juce::String (outputNameList[i]) + "' has an unexpected shape");
            return 0;
        }
        frames = out.frames;
        // Clipped to the block on both axes, so frames past the signal's last column are dropped.
        const int64_t count = std::min<int64_t> (out.frames - skip, block->cols - firstColumn);
        const int64_t rows = std::min<int64_t> (out.rows, block->rows);
        if (count <= 0 || firstColumn < 0)
            continue;
        // Each row's frames lie together, so row r starts at r * frames. Only the first batch is
        // read.
        for (int64_t r = 0; r < rows; ++r)
            std::copy_n (out.data + r * out.frames + skip, count, block->row (static_cast<int> (r)) + firstColumn);
    }
    // Counts the frames of the last output and is not clipped to the block: `previousEnd` 3000 and
    // 500 frames give 2852 + 500 - 150 = 3202.
    return static_cast<int> (firstColumn + frames - skip);
}

bool OnnxPitchSession::runNetwork (const float* chunk, int numChunkSamples, ChunkOutput (&outputs)[3],
                                   std::shared_ptr<void>& keepAlive)
{
    const OrtApi* api = getOrtApi();
    if (api == nullptr || session == nullptr)
        return false;

    OrtMemoryInfo* memoryInfo = nullptr;
    OrtValue* inputs[2] = { nullptr, nullptr };
    // The deleter releases whatever output values exist, so a throw after the run, or a run that
    // fills only some, leaks none.
    auto values = std::shared_ptr<std::vector<OrtValue*>> (new std::vector<OrtValue*> (3, nullptr),
                                                           [api] (std::vector<OrtValue*>* v)
                                                           {
                                                               for (auto* value : *v)
                                                                   if (value != nullptr)
                                                                       api->ReleaseValue (value);
                                                               delete v;
                                                           });
    // A local copy, because the tensor below refers to this memory instead of copying it; like the
    // chunk's samples, it must outlive the run.
    float threshold = onsetThreshold;
    bool ok = false;
    try
    {
        throwOnOrtError (api->CreateCpuMemoryInfo (OrtDeviceAllocator, OrtMemTypeCPU, &memoryInfo));
        const int64_t inputShape[1] = { numChunkSamples };
        const int64_t thresholdShape[1] = { 1 };
        throwOnOrtError (api->CreateTensorWithDataAsOrtValue (memoryInfo, const_cast<float*> (chunk),
                                                              static_cast<size_t> (numChunkSamples) * sizeof (float),
                                                              inputShape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]));
        throwOnOrtError (api->CreateTensorWithDataAsOrtValue (memoryInfo, &threshold, sizeof (float), thresholdShape, 1,
                                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[1]));
        // The output slots go in as null, which makes the runtime allocate the outputs itself. The
        // run options let requestTerminate end this call from another thread.
        throwOnOrtError (api->Run (session.get(), runOptions.load(), inputNames, inputs, 2, outputNames, 3, values->data()));

        for (size_t i = 0; i < 3; ++i)
        {
            OrtTensorTypeAndShapeInfo* info = nullptr;
            throwOnOrtError (api->GetTensorTypeAndShape ((*values)[i], &info));
            size_t dimensions = 0;
            int64_t shape[3] = { 0, 0, 0 };
            auto* status = api->GetDimensionsCount (info, &dimensions);
            // The rank is checked first because `shape` has room for three dimensions only. An
            // error is held in `status` until `info` is released, since throwing earlier would
            // leak it.
            if (status == nullptr && dimensions == 3)
                status = api->GetDimensions (info, shape, 3);
            api->ReleaseTensorTypeAndShapeInfo (info);
            throwOnOrtError (status);
            if (dimensions != 3)
                throw OrtError ("output '" + outputNameList[i] + "' is not of rank 3", -1);

            void* data = nullptr;
            throwOnOrtError (api->GetTensorMutableData ((*values)[i], &data));
            outputs[i] = { static_cast<const float*> (data), shape[0], shape[1], shape[2] };
        }
        ok = true;
    }
    catch (const std::exception& e)
    {
        // A run stopped on request ends with the runtime's own "terminate flag" message: not a fault.
        if (terminated)
            juce::Logger::writeToLog ("Transcription network run stopped: " + juce::String (e.what()));
        else
            juce::Logger::writeToLog ("ERROR Transcription network run: " + juce::String (e.what()));
    }

    for (auto* input : inputs)
        if (input != nullptr)
            api->ReleaseValue (input);
    if (memoryInfo != nullptr)
        api->ReleaseMemoryInfo (memoryInfo);
    // On failure `keepAlive` stays untouched and the values are released on return, so pointers
    // already put in `outputs` must not be used.
    if (ok)
        keepAlive = values;
    return ok;
}
