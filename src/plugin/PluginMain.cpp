// The library the host loads: its only exported symbols are the two entry
// points and the API version text.
#include "plugin/PluginExports.h"

NIMBAL_PLUGIN_EXPORTS(kx::pluginRegistrations())
