#pragma once

#include "Platform/Ara/AraGlue.h"

/** The ARA main factory of the plug-in: built once per process on the first call, the same record on every
    later call. Creates and destroys CorvelDocumentController objects. */
const araglue::FactoryRecord* createARAFactory();

/** What the factory declares (identifiers, name, version, archive IDs, analysable content). */
araglue::FactorySettings getCorvelFactorySettings();
