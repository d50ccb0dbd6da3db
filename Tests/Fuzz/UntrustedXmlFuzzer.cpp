// The XML guard on arbitrary bytes: whatever passes it must parse without a crash, leak or hang.
#include "FuzzSupport.h"
#include "Platform/Xml/UntrustedXml.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    if (auto xml = corvel::xml::parseUntrustedXml (data, size))
        (void) xml->toString();
    return 0;
}
