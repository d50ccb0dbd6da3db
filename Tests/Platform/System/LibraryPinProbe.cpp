#include "Platform/System/LibraryPin.h"

// A small shared library for the tests: it pins itself when asked, as the plug-in's library does.
extern "C" __attribute__ ((visibility ("default"))) bool corvelProbeKeepLoaded()
{
    return systeminfo::keepLibraryLoadedForTheProcess();
}
