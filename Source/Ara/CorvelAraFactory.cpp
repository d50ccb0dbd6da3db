/*
 * Describes the plug-in to an ARA host and passes that description to the library template that
 * builds the factory for CorvelDocumentController.
 */
#include "Ara/CorvelAraFactory.h"

#include "Ara/CorvelDocumentController.h"
#include "Core/PluginVersion.h"

araglue::FactorySettings getCorvelFactorySettings()
{
    araglue::FactorySettings settings;
    settings.factoryID = "com.Halvorix.Corvel.factory.1.0.3";
    settings.plugInName = "Corvel";
    settings.manufacturerName = "Halvorix";
    settings.informationURL = "https://www.halvorix.com/corvel";
    settings.version = corvel::pluginVersion;
    settings.documentArchiveID = "com.Halvorix.Corvel.aradocumentarchive.1.0.3";
    // The adjacent literals join into one string with a newline between IDs and none after the
    // last, so an ID added at the end needs a newline before it. The current ID stands in
    // documentArchiveID, not here.
    settings.compatibleDocumentArchiveIDs = "com.Halvorix.Corvel.aradocumentarchive.1.0.0\n"
                                            "com.Halvorix.Corvel.aradocumentarchive.1.0.1\n"
                                            "com.Halvorix.Corvel.aradocumentarchive.1.0.2";
    settings.analyzeableContentTypesMask = 1; // notes only
    settings.supportedPlaybackTransformationFlags = araglue::kPlaybackTransformationNoChanges;
    settings.supportsStoringAudioFileChunks = false;
    return settings;
}

const araglue::FactoryRecord* createARAFactory()
{
    return araglue::ARADocumentControllerSpecialisation::createARAFactory<CorvelDocumentController> (getCorvelFactorySettings());
}
