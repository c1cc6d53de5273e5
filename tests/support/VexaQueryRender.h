// The query plug-in's render command, registered as "queryRender".
#pragma once

namespace querytest {

// A new command object for the host's command registry.
void* createQueryRenderCommand();

} // namespace querytest
