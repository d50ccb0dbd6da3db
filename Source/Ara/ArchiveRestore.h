#pragma once

class CorvelDocumentController;

namespace corvel::ara
{
/** Joins what an archive read left pending (track tree, modification IDs, clip notes) to the host's live
    document: matches restored tracks to region sequences and stored clips to playback regions, rebuilds the
    pitch model's groups and stores the notes. Consumes the pending data; runs at the end of an edit cycle
    while the document is locked for writing. Records that match no region are dropped (and logged). */
void applyPendingArchiveData (CorvelDocumentController& controller);
} // namespace corvel::ara
