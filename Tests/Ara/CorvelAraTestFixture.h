#pragma once

#include "Ara/CorvelAraFactory.h"
#include "Ara/CorvelDocumentController.h"
#include "Support/AraTestHost.h"

#include <memory>

namespace aratest
{
/** A test host with the plug-in's own document controller, made through its factory. */
struct CorvelAraDocument
{
    CorvelAraDocument() : host (std::make_unique<AraTestHost> (createARAFactory()))
    {
        host->createDocumentController();
        dc = host->getSpecialisation<CorvelDocumentController>();
    }

    ~CorvelAraDocument() { host.reset(); }

    /** The pitch model's group keys in group order. */
    std::vector<std::string> groupKeys() const
    {
        std::vector<std::string> keys;

        for (int i = 0; i < dc->pitchModel.GetNumGroups(); ++i)
            keys.push_back (dc->pitchModel.GetGroupName (i).toStdString());

        return keys;
    }

    std::unique_ptr<AraTestHost> host;
    CorvelDocumentController* dc = nullptr;
};
} // namespace aratest
