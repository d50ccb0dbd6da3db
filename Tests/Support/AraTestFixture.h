/*
 * Gives each test a fresh host and recording controller, and lets a test call makeHost again for a
 * host with other options.
 */
#pragma once

#include "Support/AraTestHost.h"

#include <gtest/gtest.h>

namespace aratest
{
/** A host with a RecordingDocumentController whose notifications go to `log`. */
class AraRecordingFixture : public ::testing::Test
{
protected:
    void SetUp() override { makeHost ({}); }

    void TearDown() override
    {
        // The host goes first, so notifications sent during its teardown still have a log.
        host.reset();
        RecordingDocumentController::logTarget() = nullptr;
        RecordingDocumentController::hostTarget() = nullptr;
    }

    void makeHost (AraTestHost::Options options)
    {
        host.reset();
        host = std::make_unique<AraTestHost> (makeRecordingFactory(), options);
        // Set before the controller exists, so notifications during its creation are logged.
        RecordingDocumentController::logTarget() = &log;
        RecordingDocumentController::hostTarget() = host.get();
        host->createDocumentController();
        dc = host->getSpecialisation<RecordingDocumentController>();
    }

    NotificationLog log;
    std::unique_ptr<AraTestHost> host;
    RecordingDocumentController* dc = nullptr;
};
} // namespace aratest
