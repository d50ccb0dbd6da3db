#pragma once

namespace systeminfo
{
/** Keeps the shared library that holds this code loaded for the rest of the process, whatever the host unloads
    later: for work of this library that may still run once every instance has gone. Reopens the loaded object by
    its own path with RTLD_NOLOAD | RTLD_NODELETE, so that nothing new is ever loaded and no later dlclose, the
    host's last one included, unmaps it; the reference it takes is never dropped. Nothing is pinned when the code
    is part of the executable, which is never unloaded. True once the code stays loaded. Any thread. */
bool keepLibraryLoadedForTheProcess();

/** For tests: how many calls of keepLibraryLoadedForTheProcess have returned in this process. Inside an executable
    the pin changes nothing, so a test sees through this that work which may outlive its instance asked for it
    before it ran. */
int libraryPinsAsked() noexcept;
} // namespace systeminfo
