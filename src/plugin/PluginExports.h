// The three symbols a plug-in library exports, over the registration
// tables `tables` (an expression giving a kx::RegistrationTables). Used
// once per library, at namespace scope of one of its files.
#pragma once

#include "plugin/PluginEntry.h"

#include "vexa/VPlugin.h"

// The host finds the entry points by their unmangled names; only C++ calls
// them, so the C++ return type is fine.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

#define NIMBAL_PLUGIN_EXPORTS(tables)                                                    \
    extern "C" {                                                                         \
    __attribute__((visibility("default"))) extern const char VApiVersion[];              \
    const char VApiVersion[] = VEXA_API_VERSION;                                         \
    __attribute__((visibility("default"))) VStatus initializePlugin(VObject plugin) {    \
        return kx::initializePlugin(plugin, tables);                                     \
    }                                                                                    \
    __attribute__((visibility("default"))) VStatus uninitializePlugin(VObject plugin) {  \
        return kx::uninitializePlugin(plugin, tables);                                   \
    }                                                                                    \
    }
