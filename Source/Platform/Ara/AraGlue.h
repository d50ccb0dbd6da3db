#pragma once

/** The project's ARA layer (namespace araglue): the document-controller specialisation base with its hooks,
    the model objects and their listeners, renderers, the editor view, the processor and editor extensions,
    archive streams and filters, host readers, the factory configuration and record, and small utilities. */

#include "Platform/Ara/AraTypes.h"
#include "Platform/Ara/AraListenerList.h"
#include "Platform/Ara/AraModelObjects.h"
#include "Platform/Ara/AraHostInterfaces.h"
#include "Platform/Ara/AraContentReaders.h"
#include "Platform/Ara/AraArchive.h"
#include "Platform/Ara/AraRenderers.h"
#include "Platform/Ara/AraDocumentController.h"
#include "Platform/Ara/AraDocumentLock.h"
#include "Platform/Ara/AraExtensions.h"
#include "Platform/Ara/AraUtilities.h"
