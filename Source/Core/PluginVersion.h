#pragma once

/** The plug-in's version as shown to users and hosts. */
namespace corvel
{
inline constexpr const char* pluginVersion = "1.3.00";
}
